// A host layer built without libtiff and libpng has no image files: the module has no save_tiff.
#include "bindings.h"

namespace zylpy {

void bind_files(py::module_ &) {}

}  // namespace zylpy

// The image files of zylcam grab are the host layer's recording store.
#ifndef ZYLCAM_IMAGE_FILES_H
#define ZYLCAM_IMAGE_FILES_H

#include "zyl_image_files.h"

namespace zylcam {

using zylhost::OutputFile;
using zylhost::page_record;
using zylhost::PageInfo;
using zylhost::PngPreview;
using zylhost::remove_temporary_files;
using zylhost::TiffWriter;

}  // namespace zylcam

#endif  // ZYLCAM_IMAGE_FILES_H

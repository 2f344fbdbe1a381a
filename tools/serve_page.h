// The live page's files (tools/web/), embedded into the tool at build time.
#ifndef ZYLCAM_SERVE_PAGE_H
#define ZYLCAM_SERVE_PAGE_H

#include <cstddef>

namespace zylcam {

struct PageFile {
    const char *path;  // "/index.html"
    const char *type;  // its Content-Type
    const unsigned char *data;
    std::size_t size;
};

extern const PageFile kPageFiles[];
extern const std::size_t kPageFileCount;

}  // namespace zylcam

#endif  // ZYLCAM_SERVE_PAGE_H

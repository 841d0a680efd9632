#pragma once
// The table of embedded documents that tools/embed generates at build time: entries sorted by
// path, each a Brotli stream.  Constant data of the program image; nothing is set up at run time.
#include <cstddef>

namespace app {

struct DocumentEntry {
    const char* path;
    const unsigned char* stored;
    std::size_t stored_size;
};

extern const DocumentEntry DOCUMENT_ENTRIES[];
extern const std::size_t DOCUMENT_COUNT;
extern const unsigned char DEFAULT_WINDOW_ICON[4096];

}  // namespace app

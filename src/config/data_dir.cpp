/*
 * Builds the data directory's path from `HOME` or the fallback by joining the fixed segments to
 * the base; the file system is not touched.
 */
#include "config/data_dir.h"

#include <cstdlib>

#include "config/utf8.h"

namespace config {

DataLocation locate_data_dir(const char* home) {
    DataLocation location;
    if (home != nullptr && utf8::valid(home)) {
        location.base = home;
    } else {
        location.base = "/tmp";
        location.shared_base = true;
    }
    location.path = location.base;
    for (const std::string_view segment : DATA_DIR_SEGMENTS) {
        // Avoids a double slash: "/Users/a/" gives "/Users/a/Library". An empty base gets none.
        if (!location.path.empty() && location.path.back() != '/')
            location.path += '/';
        location.path += segment;
    }
    return location;
}

DataLocation data_location() {
    return locate_data_dir(std::getenv("HOME"));
}

std::string config_dir() {
    return data_location().path;
}

}  // namespace config

// Any bytes as the update server's version file and as an image address: reading must not crash,
// every text it keeps must be valid UTF-8 (it goes out as JSON), and a stored file name is never
// empty, never hidden and never holds a path separator.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "services/version_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const services::UpdateStatus status = services::read_version_file(text, "35.1016", "https://u/x.dmg");
    (void)services::to_json(status).dump();  // throws on invalid UTF-8
    (void)services::version_key(text);
    const std::string name = services::image_file_name(text);
    if (name.empty() || name.front() == '.' || name.find('/') != std::string::npos || name.size() > 200)
        std::abort();
    return 0;
}

// surface.cfg text in, the parsed map out: every entry must keep the parser's promises.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "config/site_config.h"
#include "config/utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    // Input that is not UTF-8 is dropped here, so a trap further down means the parser itself
    // broke valid text, for instance by cutting a character in half.
    if (!config::utf8::valid(text))
        return 0;
    for (const auto& [key, value] : config::parse_cfg(text)) {
        // Values may contain capitals and an equals sign, which keys may not; a hash is barred
        // from values alone.
        const bool kept = !key.empty() && !value.empty() && config::utf8::trim(key) == key &&
                          config::utf8::trim(value) == value && config::utf8::valid(key) &&
                          config::utf8::valid(value) &&
                          key.find_first_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ=\n") == std::string::npos &&
                          value.find_first_of("#\n") == std::string::npos;
        if (!kept)
            __builtin_trap();
    }
    return 0;
}

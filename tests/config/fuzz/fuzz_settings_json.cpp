// settings.json text in: whatever the reader accepts must render, and read back to the same value
// and the same text.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "config/json_text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::optional<nlohmann::json> value = config::parse_json_text(text);
    if (!value)
        return 0;
    const config::RenderedJson rendered = config::render_json(*value);
    if (rendered.error)
        __builtin_trap();
    const std::optional<nlohmann::json> back = config::parse_json_text(rendered.text);
    if (!back || *back != *value || config::render_json(*back).text != rendered.text)
        __builtin_trap();
    return 0;
}

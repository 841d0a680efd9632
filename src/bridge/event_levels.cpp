#include "bridge/event_levels.h"

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

namespace bridge {
namespace {

using nlohmann::json;

// Pushes of a DHD core meter all faders at once; anything much larger is no meter push.
constexpr std::size_t MAX_PUSH_TEXT = 64 * 1024;
// The highest meter step an MCU page shows; the steps above it set or clear the overload lamp.
constexpr unsigned MCU_TOP_STEP = 12;

std::optional<json> parsed(std::string_view text) {
    json value = json::parse(text, nullptr, false);
    if (value.is_discarded() || !value.is_object())
        return std::nullopt;
    return value;
}

std::optional<std::string> text_of(const json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end() || !found->is_string())
        return std::nullopt;
    return found->get<std::string>();
}

std::optional<json> desktop_meter(const json& event, const std::string& core) {
    const auto levels = event.find("levels");
    if (event.size() != 3 || text_of(event, "type") != "levels" || levels == event.end() ||
        !levels->is_array())
        return std::nullopt;
    // Pair k belongs to the strip at position k: only a list of the same length replaces it whole.
    return json::array({"desktop", core, levels->size()});
}

std::optional<json> mcu_meter(const json& event, const std::string& core) {
    const auto bytes = event.find("bytes");
    if (event.size() != 3 || text_of(event, "type") != "midi" || bytes == event.end() || !bytes->is_array() ||
        bytes->size() != 2 || !(*bytes)[0].is_number_unsigned() || !(*bytes)[1].is_number_unsigned())
        return std::nullopt;
    const auto status = (*bytes)[0].get<std::uint64_t>();
    const auto data = (*bytes)[1].get<std::uint64_t>();
    if ((status & 0xF0) != 0xD0 || status > 0xFF || data > 0x7F || (data & 0x0F) > MCU_TOP_STEP)
        return std::nullopt;
    return json::array({"mcu", core, (data >> 4) & 7});
}

// {"method":"update","payload":{"<fader>":{"meter":{...}},...}} and nothing else; the key names
// every fader and meter it carries, in the sorted order the parser keeps them in.
std::optional<json> dhd_meter(const json& event, const std::string& core) {
    const auto text = text_of(event, "text");
    if (event.size() != 3 || text_of(event, "type") != "message" || !text || text->size() > MAX_PUSH_TEXT)
        return std::nullopt;
    const auto push = parsed(*text);
    if (!push || push->size() != 2 || text_of(*push, "method") != "update")
        return std::nullopt;
    const auto payload = push->find("payload");
    if (payload == push->end() || !payload->is_object() || payload->empty())
        return std::nullopt;
    json faders = json::array();
    for (const auto& [fader, value] : payload->items()) {
        const auto meter = value.is_object() && value.size() == 1 ? value.find("meter") : value.end();
        if (meter == value.end() || !meter->is_object())
            return std::nullopt;
        json meters = json::array();
        for (const auto& [name, level] : meter->items())
            meters.push_back(name);
        faders.push_back(json::array({fader, std::move(meters)}));
    }
    return json::array({"dhd", core, std::move(faders)});
}

}  // namespace

std::optional<std::string> level_meter(std::string_view name, std::string_view payload) {
    if (name != "desktop:event" && name != "mcu:event" && name != "dhd:event")
        return std::nullopt;
    const auto event = parsed(payload);
    const auto core = event ? text_of(*event, "coreId") : std::nullopt;
    if (!core)
        return std::nullopt;
    const std::optional<json> meter = name == "desktop:event" ? desktop_meter(*event, *core)
                                      : name == "mcu:event"   ? mcu_meter(*event, *core)
                                                              : dhd_meter(*event, *core);
    if (!meter)
        return std::nullopt;
    return meter->dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace bridge

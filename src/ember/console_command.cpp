/*
 * Turns a text into at most one typed channel write. Type and channel are read independently, then
 * the type decides which kind of value is accepted. For example,
 * {"type":"setFader","ch":3,"value":-10} gives a fader write for channel 3 at -10.0, with state
 * left false.
 */
#include "ember/console_command.h"

#include <nlohmann/json.hpp>

#include <limits>

namespace ember {
namespace {

using nlohmann::json;

std::optional<std::int32_t> channel_of(const json& command) {
    const auto found = command.find("ch");
    if (found == command.end())
        return std::nullopt;
    constexpr auto lowest = std::numeric_limits<std::int32_t>::min();
    constexpr auto highest = std::numeric_limits<std::int32_t>::max();
    // Unsigned numbers must be tested first, because is_number_integer() is true for them as well.
    // Read as signed, 18446744073709551615 would turn into -1 and pass the range check below.
    if (found->is_number_unsigned()) {
        const auto value = found->get<std::uint64_t>();
        if (value > static_cast<std::uint64_t>(highest))
            return std::nullopt;
        return static_cast<std::int32_t>(value);
    }
    // A number written with a fraction or exponent, such as 3.0, is stored as floating point and
    // is refused even when it is whole.
    if (found->is_number_integer()) {
        const auto value = found->get<std::int64_t>();
        if (value < lowest || value > highest)
            return std::nullopt;
        return static_cast<std::int32_t>(value);
    }
    return std::nullopt;
}

std::optional<Control> control_of(const json& command) {
    const auto found = command.find("type");
    if (found == command.end() || !found->is_string())
        return std::nullopt;
    const auto& type = found->get_ref<const std::string&>();
    if (type == "setFader")
        return Control::fader;
    if (type == "setOn")
        return Control::on;
    if (type == "setPfl")
        return Control::pfl;
    return std::nullopt;
}

}  // namespace

ConsoleCommand read_console_command(std::string_view text) {
    json command;
    try {
        command = json::parse(text);
    } catch (const json::exception& error) {
        return {error.what(), std::nullopt};
    }
    // Valid JSON such as [1] or 5 ends here, as a command without a write and without an error.
    if (!command.is_object())
        return {};
    const std::optional<Control> control = control_of(command);
    const std::optional<std::int32_t> channel = channel_of(command);
    const auto value = command.find("value");
    if (!control || !channel || value == command.end())
        return {};
    ChannelWrite write{*control, *channel};
    if (*control == Control::fader) {
        // Integers count as numbers here, so both 0 and 0.0 are accepted.
        if (!value->is_number())
            return {};
        write.level_db = value->get<double>();
    } else {
        if (!value->is_boolean())
            return {};
        write.state = value->get<bool>();
    }
    return {std::nullopt, write};
}

}  // namespace ember

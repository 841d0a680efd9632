/*
 * Reads a JSON console command into a ConsoleChange without touching the mixer, and separately
 * carries out such a change as one atomic store on one strip. The channel is checked before the
 * type, so a command wrong in both gets the channel error. A value of the wrong type is not
 * refused: the change then holds empty optionals and apply stores nothing.
 */
#include "desktop/command.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace desktop {

using nlohmann::json;

std::optional<float> fader_value(const json& value) {
    if (!value.is_number())
        return std::nullopt;
    const double asked = value.get<double>();
    // The negated comparison also catches NaN. A number beyond float range gives -60, not +10,
    // while 50 is clamped to +10 below.
    if (!(std::fabs(asked) <= static_cast<double>(FLT_MAX)))
        return -60.0F;
    return std::clamp(static_cast<float>(asked), -60.0F, 10.0F);
}

std::variant<ConsoleChange, std::string> read_console_command(const json& command, std::size_t strips) {
    // Static because member returns references; being null, it fails every type test below.
    static const json absent;
    const auto member = [&](const char* key) -> const json& {
        if (!command.is_object())
            return absent;
        const auto hit = command.find(key);
        return hit == command.end() ? absent : *hit;
    };
    const json& type_value = member("type");
    const std::string type = type_value.is_string() ? type_value.get<std::string>() : "";
    const json& ch_value = member("ch");
    if (!ch_value.is_number_unsigned())
        return std::string("ch required");
    const auto ch = ch_value.get<std::uint64_t>();
    // With 4 strips, 0 to 3 are inputs, 4 is the Master and 5 is refused.
    if (ch > strips)
        return std::string("no such channel");

    ConsoleChange change;
    change.ch = static_cast<std::size_t>(ch);
    const json& value = member("value");
    if (type == "setFader") {
        change.field = ConsoleChange::Field::fader;
        change.db = fader_value(value);
    } else if (type == "setOn" || type == "setPfl") {
        change.field = type == "setOn" ? ConsoleChange::Field::on : ConsoleChange::Field::pfl;
        if (value.is_boolean())
            change.flag = value.get<bool>();
    } else {
        return "unknown message type '" + type + "'";
    }
    return change;
}

void apply(const ConsoleChange& change, Shared& shared) {
    const bool master = change.ch >= shared.strips.size();
    Strip& strip = master ? shared.master : *shared.strips[change.ch];
    switch (change.field) {
        case ConsoleChange::Field::fader:
            if (change.db)
                strip.fader.store(*change.db);
            return;
        case ConsoleChange::Field::on:
            if (change.flag)
                strip.on.store(*change.flag);
            return;
        case ConsoleChange::Field::pfl:
            // PFL on the Master is dropped without an error.
            if (change.flag && !master)
                strip.pfl.store(*change.flag);
            return;
    }
}

}  // namespace desktop

#pragma once
// Console commands for the desktop mixer: {"type": "setFader" | "setOn" | "setPfl", "ch": strip
// position (the Master after the inputs), "value": dB or boolean}.  Pure reading, then one
// atomic store per change.
#include <nlohmann/json.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <variant>

#include "desktop/channels.h"

namespace desktop {

struct ConsoleChange {
    enum class Field { fader, on, pfl };
    Field field = Field::fader;
    std::size_t ch = 0;        // equal to the number of input strips for the Master
    std::optional<float> db;   // fader level, -60 … +10
    std::optional<bool> flag;  // ON or PFL
    // A value of the wrong type leaves both empty: nothing changes.
};

// The change a command asks for with `strips` input strips, or the error text.
[[nodiscard]] std::variant<ConsoleChange, std::string> read_console_command(const nlohmann::json& command,
                                                                            std::size_t strips);

// The fader level a JSON value asks for; empty when it is not a number.
[[nodiscard]] std::optional<float> fader_value(const nlohmann::json& value);

void apply(const ConsoleChange& change, Shared& shared);

}  // namespace desktop

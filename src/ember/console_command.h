#pragma once
// Reading the console command, the small JSON text {"type","ch","value"} with which the page asks
// for one change on one channel.  Pure functions.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ember {

enum class Control { fader, on, pfl };

struct ChannelWrite {
    Control control = Control::fader;
    std::int32_t channel = 0;
    double level_db = 0.0;  // for the fader
    bool state = false;     // for ON and PFL

    bool operator==(const ChannelWrite&) const = default;
};

struct ConsoleCommand {
    // The JSON reader's description when the text is not JSON; nothing else is set then.
    std::optional<std::string> parse_error;
    // The write the command asks for; absent when it changes nothing: a text that is not an object,
    // a type other than "setFader", "setOn" or "setPfl" (compared exactly), a `ch` that is not an
    // integer of the signed 32-bit range, or a `value` that is missing or of the wrong kind (a number
    // for the fader, a boolean for ON and PFL).  A wrong value never becomes 0 dB or OFF.
    std::optional<ChannelWrite> write;
};

[[nodiscard]] ConsoleCommand read_console_command(std::string_view text);

}  // namespace ember

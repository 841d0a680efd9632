#pragma once
// The console state text: one JSON object with link status, identity and every channel, in a
// fixed key order, written without a JSON library. Numbers never depend on the C locale.
// Pure functions, safe from any thread.
#include <string>
#include <string_view>
#include <vector>

#include "emberplus/ember_client.h"

namespace emberplus {

void append_escaped(std::string& out, std::string_view text);
// printf "%g" (six significant digits) with a full stop; non-finite values become -160.
[[nodiscard]] std::string format_number(double value);
[[nodiscard]] std::string build_state_text(const std::string& core_id,
                                           const std::vector<EmberChannelState>& channels, bool connected,
                                           bool scanning, const std::string& error,
                                           const DeviceIdentity& identity);

}  // namespace emberplus

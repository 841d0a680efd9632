#pragma once
// What the RTP-MIDI engine reports, turned into "mcu:event" payloads.  The engine calls these on the
// worker thread inside its entry points; none of them throws, and a null id makes each do nothing.
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace mcu {

void on_midi(const char* id, const std::uint8_t* bytes, std::size_t length);
void on_connected(const char* id, const char* peer_name);
void on_disconnected(const char* id);
// flag 0: an error reported every time; otherwise a rate-limited warning with its left-out count.
void on_error(const char* id, const char* code, int flag, std::uint32_t suppressed);

// A connect that failed before the engine took it on.
void emit_error(std::string_view id, std::string_view code);

}  // namespace mcu

// Recovery journals from a peer, replayed through every callback.

#include <cstddef>
#include <cstdint>

#include "rtpmidi/journal_receiver.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace rtpmidi::journal;
    JournalCallbacks cb;
    unsigned calls = 0;
    // Adding the channel to a captured counter makes each callback use its argument; the total is
    // not checked.
    cb.note_on = [&](std::uint8_t c, std::uint8_t, std::uint8_t) { calls += c; };
    cb.note_off = [&](std::uint8_t c, std::uint8_t, std::uint8_t) { calls += c; };
    cb.control_change = [&](std::uint8_t c, std::uint8_t, std::uint8_t) { calls += c; };
    cb.program_change = [&](std::uint8_t c, std::uint8_t) { calls += c; };
    cb.pitch_bend = [&](std::uint8_t c, std::int16_t) { calls += c; };
    cb.channel_pressure = [&](std::uint8_t c, std::uint8_t) { calls += c; };
    cb.system_reset = [&] { ++calls; };
    cb.tune_request = [&] { ++calls; };
    cb.active_sensing = [&] { ++calls; };
    JournalReceiver receiver;
    receiver.parse_journal({data, size}, cb);
    // The receiver keeps its counts between calls, so the second pass replays the same bytes
    // against whatever state the first left.
    receiver.parse_journal({data, size}, cb);
    // Two bytes form a big-endian sequence number, 0x12 0x34 giving 0x1234; shorter input skips
    // this step.
    if (size >= 2) {
        (void)receiver.accept_sequence(static_cast<std::uint16_t>(data[0] << 8 | data[1]));
    }
    return 0;
}

#include "rtpmidi/command_section.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_support.h"

namespace rtpmidi {
namespace {

using test::hex;
using test::to_hex;

// Writes every event as one short line, so a case reads as its expected lines.
class LineSink final : public CommandSink {
  public:
    std::vector<std::string> lines;
    int seen = 0;

    void on_midi_seen() override { ++seen; }
    void on_channel_message(std::uint8_t s, std::uint8_t a, std::uint8_t b) override {
        const std::uint8_t bytes[] = {s, a, b};
        lines.push_back("ch " + to_hex(bytes));
    }
    void on_realtime(std::uint8_t s) override { lines.push_back("rt " + to_hex({&s, 1})); }
    void on_time_code(std::uint8_t d) override { lines.push_back("tc " + std::to_string(d)); }
    void on_song_position(std::uint16_t p) override { lines.push_back("spp " + std::to_string(p)); }
    void on_song_select(std::uint8_t s) override { lines.push_back("song " + std::to_string(s)); }
    void on_tune_request() override { lines.push_back("tune"); }
    void on_sysex(std::span<const std::uint8_t> d) override { lines.push_back("sysex " + to_hex(d)); }
    void on_sysex_overflow() override { lines.push_back("overflow"); }
    void on_invalid_data() override { lines.push_back("invalid"); }
};

struct Packet {
    const char* list;
    bool z = false;
    bool p = false;
};

std::vector<std::string> walk(std::initializer_list<Packet> packets) {
    MidiStreamState state;
    LineSink sink;
    for (const auto& packet : packets) {
        dispatch_command_section(hex(packet.list), packet.z, packet.p, state, sink);
    }
    return sink.lines;
}

using Lines = std::vector<std::string>;

TEST(CommandSection, WalksMessagesAsTheWireGivesThem) {
    struct Case {
        const char* name;
        std::initializer_list<Packet> packets;
        Lines expected;
    };
    const Case cases[] = {
        {"one note on", {{"90 3C 64"}}, {"ch 90 3C 64"}},
        {"note on missing its velocity", {{"90 3C"}}, {}},
        {"delta times between commands", {{"90 3C 64 00 80 3C 00"}}, {"ch 90 3C 64", "ch 80 3C 00"}},
        {"first delta time with Z", {{"81 00 C2 05", true}}, {"ch C2 05 00"}},
        {"running status inside a packet", {{"90 3C 64 00 3E 64"}}, {"ch 90 3C 64", "ch 90 3E 64"}},
        {"running status across packets with P",
         {{"90 3C 64"}, {"3E 64", false, true}},
         {"ch 90 3C 64", "ch 90 3E 64"}},
        {"no running status without P", {{"90 3C 64"}, {"3E 64"}}, {"ch 90 3C 64"}},
        {"pitch bend", {{"E0 00 40"}}, {"ch E0 00 40"}},
        {"data byte of 0x80 stops the section", {{"90 3C 80 00 90 3E 64"}}, {"invalid"}},
        {"real time bytes", {{"F8 00 FA 00 FC"}}, {"rt F8", "rt FA", "rt FC"}},
        {"system common", {{"F1 05 00 F2 01 02 00 F3 07 00 F6"}}, {"tc 5", "spp 257", "song 7", "tune"}},
        {"song position cut short", {{"F2 01"}}, {}},
        {"whole sysex", {{"F0 01 02 F7"}}, {"sysex 01 02"}},
        {"sysex in two segments across packets", {{"F0 01 02 F0"}, {"F7 03 F7"}}, {"sysex 01 02 03"}},
        {"clock inside a sysex", {{"F0 01 F8 02 F7"}}, {"rt F8", "sysex 01 02"}},
        {"cancelled sysex", {{"F0 01 02 F4"}, {"F7 03 F7"}}, {}},
        {"channel status abandons an open sysex", {{"F0 01 02 F0"}, {"90 3C 64"}}, {"ch 90 3C 64"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(walk(c.packets), c.expected) << c.name;
    }
}

// Running status belongs to channel messages alone: a system exclusive message ends it, so each
// SysEx of a packet brings its own F0. The second list is what npm rtpmidi 1.0.0 sends for two
// SysEx given to it in one turn of its event loop (it drops the second F0): its bytes are no message.
TEST(CommandSection, EachSysExOfAPacketNeedsItsOwnStatus) {
    struct Case {
        const char* name;
        const char* list;
        Lines expected;
    };
    const Case cases[] = {
        {"two sysex with their status bytes",
         "00 F0 00 00 66 14 0C 00 F7 00 F0 00 00 66 14 0C 01 F7",
         {"sysex 00 00 66 14 0C 00", "sysex 00 00 66 14 0C 01"}},
        {"the second without its F0",
         "00 F0 00 00 66 14 0C 00 F7 00 00 00 66 14 0C 01 F7",
         {"sysex 00 00 66 14 0C 00"}},
        {"a channel message after a sysex keeps its status",
         "00 F0 01 F7 00 90 3C 64 00 3E 64",
         {"sysex 01", "ch 90 3C 64", "ch 90 3E 64"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(walk({{c.list, true}}), c.expected) << c.name;
    }
}

TEST(CommandSection, SysExOverflowIsReportedOnceAndDropped) {
    MidiStreamState state;
    LineSink sink;
    std::vector<std::uint8_t> list;
    // 70,000 data bytes in segments of up to 4,000 bytes, as a peer would send them.
    std::size_t left = 70000;
    bool first = true;
    while (left > 0) {
        const std::size_t n = std::min<std::size_t>(left, 4000);
        left -= n;
        list.assign(1, first ? 0xF0 : 0xF7);
        list.insert(list.end(), n, 0x11);
        list.push_back(left == 0 ? 0xF7 : 0xF0);
        dispatch_command_section(list, false, false, state, sink);
        first = false;
    }
    EXPECT_EQ(sink.lines, Lines{"overflow"});
    EXPECT_FALSE(state.sysex_active());
    EXPECT_LE(state.sysex_capacity(), kSysExKeepCapacity);

    dispatch_command_section(hex("F0 01 F7"), false, false, state, sink);
    EXPECT_EQ(sink.lines.back(), "sysex 01");
}

TEST(CommandSection, LargeSysExBufferGivesItsStorageBack) {
    MidiStreamState state;
    LineSink sink;
    std::vector<std::uint8_t> list{0xF0};
    list.insert(list.end(), 20000, 0x22);
    list.push_back(0xF7);
    dispatch_command_section(list, false, false, state, sink);
    ASSERT_EQ(sink.lines.size(), 1u);
    EXPECT_EQ(state.sysex_capacity(), 0u);
}

}  // namespace
}  // namespace rtpmidi

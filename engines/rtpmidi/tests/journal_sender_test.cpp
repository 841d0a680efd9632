#include "rtpmidi/journal_sender.h"

#include <gtest/gtest.h>

#include "test_support.h"

namespace rtpmidi::journal {
namespace {

using test::to_hex;
using Kind = JournalSender::Kind;
using Cmd = JournalSender::Cmd;

// Plays the packet writer: each packet asks for the journal, then applies what it queued.
class Stream {
  public:
    std::string packet(std::initializer_list<Cmd> commands) {
        for (const auto& c : commands) {
            sender.queue(c);
        }
        const auto journal = sender.serialize(++seq);
        sender.apply_pending();
        return to_hex(journal);
    }
    std::string next_journal() {
        const auto journal = sender.serialize(static_cast<std::uint16_t>(seq + 1));
        return to_hex(journal);
    }
    JournalSender sender;
    std::uint16_t seq = 0;
};

Cmd note_on(std::uint8_t note, std::uint8_t velocity, std::uint8_t channel = 1) {
    return {Kind::NoteOn, channel, note, velocity, 0};
}
Cmd note_off(std::uint8_t note) {
    return {Kind::NoteOff, 1, note, 0, 0};
}
Cmd cc(std::uint8_t controller, std::uint8_t value) {
    return {Kind::ControlChange, 1, controller, value, 0};
}

TEST(JournalSender, FirstPacketCarriesNoJournal) {
    Stream s;
    EXPECT_EQ(s.packet({note_on(60, 100)}), "");
}

TEST(JournalSender, ChapterNForANoteOnAndItsAging) {
    Stream s;
    s.packet({note_on(60, 100)});
    // The checkpoint is the first packet after the reset (1), whatever packet carries it.
    EXPECT_EQ(s.packet({}), "20 00 01 00 07 08 81 F0 3C E4");
    EXPECT_EQ(s.packet({}), "A0 00 01 80 07 08 81 F0 BC 64");
}

TEST(JournalSender, ChapterNOffBits) {
    Stream s;
    s.packet({note_on(60, 100)});
    s.packet({note_off(60)});
    EXPECT_EQ(s.next_journal(), "20 00 01 00 06 08 00 77 08");
}

TEST(JournalSender, ChapterPCarriesTheBankAndChapterCLeavesItOut) {
    Stream s;
    s.packet({cc(0, 2)});
    s.packet({cc(32, 5)});
    s.packet({{Kind::ProgramChange, 1, 10, 0, 0}});
    EXPECT_EQ(s.next_journal(), "20 00 01 00 06 80 0A 82 05");
    s.packet({});
    EXPECT_EQ(s.next_journal(), "A0 00 01 80 06 80 8A 82 05");
    s.packet({cc(0, 3)});
    EXPECT_EQ(s.next_journal(), "20 00 01 00 09 C0 8A 82 05 00 00 03");
}

TEST(JournalSender, ParameterDataEntryIsNotJournaledWhileAParameterIsSelected) {
    Stream s;
    s.packet({cc(101, 0), cc(100, 0), cc(6, 12)});
    EXPECT_EQ(s.next_journal(), "");
    s.packet({cc(101, 127), cc(100, 127), cc(6, 12)});
    EXPECT_EQ(s.next_journal(), "20 00 01 00 06 40 00 06 0C");
}

TEST(JournalSender, AllNotesOffClearsChapterNAndCountsInChapterC) {
    Stream s;
    s.packet({note_on(60, 100), note_on(62, 90)});
    s.packet({cc(123, 0)});
    EXPECT_EQ(s.next_journal(), "20 00 01 00 06 40 00 7B C1");
}

TEST(JournalSender, ResetAllControllersDropsChaptersWAndT) {
    Stream s;
    s.packet({{Kind::PitchWheel, 1, 0, 0, 0x2000}, {Kind::ChannelPressure, 1, 40, 0, 0}});
    EXPECT_EQ(s.next_journal(), "20 00 01 00 06 12 00 40 28");
    s.packet({cc(121, 0)});
    EXPECT_EQ(s.next_journal(), "20 00 01 00 06 40 00 79 C1");
}

TEST(JournalSender, ChapterWAndTAndSeveralChannels) {
    Stream s;
    s.packet({{Kind::PitchWheel, 3, 0, 0, 0x3FFF}, {Kind::ChannelPressure, 16, 5, 0, 0}});
    EXPECT_EQ(s.next_journal(), "21 00 01 10 05 10 7F 7F 78 04 02 05");
}

TEST(JournalSender, ChapterNLengthCodingAt127And128Logs) {
    Stream all;
    for (int n = 0; n < 128; ++n) {
        all.sender.queue(note_on(static_cast<std::uint8_t>(n), 1));
    }
    all.packet({});
    const auto j128 = all.next_journal();
    EXPECT_EQ(j128.substr(0, 23), "20 00 01 01 05 08 FF F0");  // LENGTH 3 + 2 + 256

    Stream some;
    for (int n = 0; n < 127; ++n) {
        some.sender.queue(note_on(static_cast<std::uint8_t>(n), 1));
    }
    some.packet({});
    const auto j127 = some.next_journal();
    EXPECT_EQ(j127.substr(0, 23), "20 00 01 01 03 08 FF F1");
}

TEST(JournalSender, AFullQueueIsAppliedBeforeTheNextCommand) {
    JournalSender sender;
    for (int i = 0; i < 65; ++i) {
        sender.queue(note_on(static_cast<std::uint8_t>(i), 10));
    }
    // The first 64 are state now and form the previous range; the 65th waits.
    EXPECT_EQ(sender.channel(0).velocity[63], 10);
    EXPECT_EQ(sender.channel(0).velocity[64], 0);
    const auto journal = sender.serialize(1);
    EXPECT_EQ(journal[0] & 0x80, 0);  // recent information: the 64 just applied
}

TEST(JournalSender, ResetReturnsToTheInitialState) {
    Stream s;
    s.packet({note_on(60, 100)});
    s.packet({});
    s.sender.reset();
    s.seq = 40;
    EXPECT_EQ(s.packet({}), "");
    EXPECT_EQ(s.sender.channel(0).pitch, 0x2000);
}

}  // namespace
}  // namespace rtpmidi::journal

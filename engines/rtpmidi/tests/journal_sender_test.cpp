#include "rtpmidi/journal_sender.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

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

// Channels are re-encoded only when their bytes may change: every packet's journal must equal the
// one a writer that never encoded before gives after the same history (checkpoint aside).
TEST(JournalSender, KeptChannelJournalsMatchAFreshEncodingEveryPacket) {
    std::mt19937 random(16);
    const auto pick = [&random](int low, int high) {
        return static_cast<std::uint8_t>(std::uniform_int_distribution<int>(low, high)(random));
    };
    // Controllers that touch several chapters: bank select, parameter numbers, resets.
    const std::vector<std::uint8_t> controllers{0, 1, 6, 7, 32, 38, 98, 99, 100, 101, 120, 121, 123, 127};
    std::vector<std::vector<Cmd>> history;
    Stream stream;
    for (int packet = 0; packet < 400; ++packet) {
        std::vector<Cmd> commands;
        const int count = packet % 7 == 0 ? 0 : pick(1, packet % 50 == 0 ? 70 : 3);
        for (int i = 0; i < count; ++i) {
            const std::uint8_t channel = pick(1, 4);
            switch (pick(0, 5)) {
                case 0:
                    commands.push_back({Kind::NoteOn, channel, pick(58, 66), pick(0, 127), 0});
                    break;
                case 1:
                    commands.push_back({Kind::NoteOff, channel, pick(58, 66), 0, 0});
                    break;
                case 2:
                    commands.push_back({Kind::ControlChange, channel,
                                        controllers[pick(0, static_cast<int>(controllers.size()) - 1)],
                                        pick(0, 127), 0});
                    break;
                case 3:
                    commands.push_back({Kind::ProgramChange, channel, pick(0, 127), 0, 0});
                    break;
                case 4:
                    commands.push_back(
                        {Kind::PitchWheel, channel, 0, 0, static_cast<std::uint16_t>(pick(0, 127) << 7)});
                    break;
                default:
                    commands.push_back({Kind::ChannelPressure, channel, pick(0, 127), 0, 0});
                    break;
            }
        }
        for (const auto& c : commands) {
            stream.sender.queue(c);
        }
        const auto kept = stream.sender.serialize(++stream.seq);
        stream.sender.apply_pending();

        JournalSender fresh;
        for (const auto& earlier : history) {
            for (const auto& c : earlier) {
                fresh.queue(c);
            }
            fresh.apply_pending();
        }
        for (const auto& c : commands) {
            fresh.queue(c);
        }
        const auto expected = fresh.serialize(stream.seq);
        history.push_back(commands);
        ASSERT_EQ(kept.size(), expected.size()) << "packet " << packet;
        if (kept.empty()) {
            continue;
        }
        EXPECT_EQ(kept[0], expected[0]) << "packet " << packet;
        EXPECT_EQ(to_hex(std::vector(kept.begin() + 3, kept.end())),
                  to_hex(std::vector(expected.begin() + 3, expected.end())))
            << "packet " << packet;
    }
}

}  // namespace
}  // namespace rtpmidi::journal

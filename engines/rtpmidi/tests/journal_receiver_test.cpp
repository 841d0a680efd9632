#include "rtpmidi/journal_receiver.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rtpmidi/journal_sender.h"
#include "test_support.h"

namespace rtpmidi::journal {
namespace {

using test::hex;

struct Replay {
    std::vector<std::string> lines;
    JournalCallbacks callbacks() {
        JournalCallbacks cb;
        cb.note_on = [this](auto c, auto n, auto v) { add("on", c, n, v); };
        cb.note_off = [this](auto c, auto n, auto v) { add("off", c, n, v); };
        cb.control_change = [this](auto c, auto n, auto v) { add("cc", c, n, v); };
        cb.program_change = [this](auto c, auto p) { add("pc", c, p); };
        cb.pitch_bend = [this](auto c, auto v) { add("pb", c, v); };
        cb.channel_pressure = [this](auto c, auto p) { add("at", c, p); };
        cb.system_reset = [this] { lines.push_back("reset"); };
        cb.tune_request = [this] { lines.push_back("tune"); };
        cb.active_sensing = [this] { lines.push_back("sensing"); };
        return cb;
    }
    template <typename... A>
    void add(const char* what, A... values) {
        std::string line = what;
        ((line += ' ', line += std::to_string(static_cast<int>(values))), ...);
        lines.push_back(line);
    }
};

using Lines = std::vector<std::string>;

Lines replay(const char* journal) {
    JournalReceiver receiver;
    Replay r;
    receiver.parse_journal(hex(journal), r.callbacks());
    return r.lines;
}

TEST(JournalReceiver, ReplaysChapters) {
    struct Case {
        const char* name;
        const char* journal;
        Lines expected;
    };
    const Case cases[] = {
        {"P and W on channel index 2",
         "20 00 01 10 08 90 0A 82 05 00 40",
         {"cc 3 0 2", "cc 3 32 5", "pc 3 10", "pb 3 0"}},
        {"N: a log with Y and one without", "20 00 01 00 09 08 02 F0 3C E4 3E 40", {"on 1 60 100"}},
        {"N: off bits", "20 00 01 00 06 08 00 77 08", {"off 1 60 0"}},
        {"N: 0xF3 stops the chapter", "20 00 01 00 07 08 01 F3 3C E4", {}},
        {"C: value and count forms", "20 00 01 00 08 40 01 07 64 7B C1", {"cc 1 7 100", "cc 1 123 0"}},
        {"M is stepped over before W",
         "20 00 01 00 0F 30 00 0A 00 00 00 00 00 00 00 00 7F 7F",
         {"pb 1 8191"}},
        {"E is stepped over before T", "20 00 01 00 07 06 00 3C 40 22", {"at 1 34"}},
        {"channel LENGTH of 2 stops", "20 00 01 00 02 10 00 40", {}},
        {"journal of 2 bytes", "20 00", {}},
        {"TOTCHAN 0 reads one channel", "20 00 01 00 04 02 05 08 04 02 06", {"at 1 5"}},
        {"TOTCHAN 1 reads two", "21 00 01 00 04 02 05 08 04 02 06", {"at 1 5", "at 2 6"}},
        {"system journal D with reset and tune counts, then V",
         "60 00 01 60 06 60 01 02 03 00 04 02 05",
         {"reset", "tune", "sensing", "at 1 5"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(replay(c.journal), c.expected) << c.name;
    }
}

TEST(JournalReceiver, CountsReplayOnlyWhatWasMissed) {
    JournalReceiver receiver;
    Replay r;
    const auto count_log = hex("20 00 01 00 06 40 00 7B C1");
    receiver.parse_journal(count_log, r.callbacks());
    receiver.parse_journal(count_log, r.callbacks());
    EXPECT_EQ(r.lines, (Lines{"cc 1 123 0"}));

    // A live all-notes-off already seen means the journal's count 1 is not news.
    JournalReceiver live;
    Replay r2;
    live.count_control(1, 123);
    live.parse_journal(count_log, r2.callbacks());
    EXPECT_TRUE(r2.lines.empty());

    const auto reset = hex("40 00 01 40 04 40 01");
    JournalReceiver system;
    Replay r3;
    system.count_control(1, 123);
    system.parse_journal(reset, r3.callbacks());
    EXPECT_EQ(system.control_count(1, 123), 0);
    system.parse_journal(reset, r3.callbacks());
    EXPECT_EQ(r3.lines, (Lines{"reset"}));
}

TEST(JournalReceiver, Chapter128And127Logs) {
    std::string j128 = "20 00 01 01 05 08 FF F0";
    std::string j127 = "20 00 01 01 03 08 FF F1";
    for (int n = 0; n < 128; ++n) {
        char log[8];
        std::snprintf(log, sizeof log, " %02X 81", n);
        j128 += log;
        if (n < 127)
            j127 += log;
    }
    EXPECT_EQ(replay(j128.c_str()).size(), 128u);
    EXPECT_EQ(replay(j127.c_str()).size(), 127u);
}

TEST(JournalReceiver, SequenceRule) {
    struct Case {
        const char* name;
        std::vector<std::uint16_t> seqs;
        std::vector<SequenceVerdict> verdicts;
    };
    using V = SequenceVerdict;
    const Case cases[] = {
        {"first after reset replays", {7}, {V::Replay}},
        {"in order", {7, 8}, {V::Replay, V::InOrder}},
        {"gap, then late", {10, 12, 11}, {V::Replay, V::Replay, V::Drop}},
        {"repeat", {10, 10}, {V::Replay, V::Drop}},
        {"99 behind is dropped", {200, 101}, {V::Replay, V::Drop}},
        {"a jump is confirmed by its successor",
         {1000, 5, 6, 7},
         {V::Replay, V::Drop, V::Replay, V::InOrder}},
        {"wrap at 16 bits", {65535, 0}, {V::Replay, V::InOrder}},
    };
    for (const auto& c : cases) {
        JournalReceiver receiver;
        std::vector<SequenceVerdict> got;
        for (const auto s : c.seqs)
            got.push_back(receiver.accept_sequence(s));
        EXPECT_EQ(got, c.verdicts) << c.name;
    }
}

// Whatever the sender writes, the receiver reads back as the same state.
TEST(JournalReceiver, ReadsWhatTheSenderWrites) {
    JournalSender sender;
    using K = JournalSender::Kind;
    sender.queue({K::NoteOn, 2, 64, 90, 0});
    sender.queue({K::ControlChange, 2, 7, 100, 0});
    sender.queue({K::PitchWheel, 2, 0, 0, 0x1000});
    sender.queue({K::ProgramChange, 5, 3, 0, 0});
    sender.queue({K::ChannelPressure, 2, 17, 0, 0});
    (void)sender.serialize(1);
    sender.apply_pending();
    JournalReceiver receiver;
    Replay r;
    receiver.parse_journal(sender.serialize(2), r.callbacks());
    EXPECT_EQ(r.lines, (Lines{"cc 2 7 100", "pb 2 -4096", "on 2 64 90", "at 2 17", "pc 5 3"}));
}

}  // namespace
}  // namespace rtpmidi::journal

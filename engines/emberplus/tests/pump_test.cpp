// The pump over a scripted byte stream: no sockets.
#include <gtest/gtest.h>

#include <deque>

#include "emberplus/glow_commands.h"
#include "emberplus/s101_pump.h"
#include "hex.h"

namespace emberplus::net {
namespace {

using test::hex;
using test::to_hex;

// Each receive hands out the next scripted chunk; an empty script times out.
class ScriptedStream final : public ByteStream {
  public:
    std::deque<std::vector<std::uint8_t>> chunks;
    bool closed = false;
    bool broken = false;
    std::vector<std::vector<std::uint8_t>> sent;

    // Keeps each call's bytes as an entry of their own, so a test can count and compare whole
    // packets.
    std::size_t send_bytes(const std::uint8_t* d, std::size_t n) override {
        sent.emplace_back(d, d + n);
        return n;
    }
    std::size_t receive_bytes(std::uint8_t* buffer, std::size_t size) override {
        // The order sets the priorities: a broken stream throws even with chunks left, while a
        // closed one hands out its remaining chunks before it returns 0 for the end.
        if (broken) {
            throw NetException("recv failed");
        }
        if (chunks.empty()) {
            if (closed) {
                return 0;
            }
            throw TimeoutException("receive timeout");
        }
        auto c = std::move(chunks.front());
        chunks.pop_front();
        // A chunk is handed over whole, so a script has to keep it within the pump's buffer.
        EXPECT_LE(c.size(), size);
        std::copy(c.begin(), c.end(), buffer);
        return c.size();
    }
    void set_receive_timeout(int) override {}
};

// Time moves only when a test adds to now or something sleeps, and a sleep returns at once, so
// tests of intervals take no real time.
class ManualClock final : public Clock {
  public:
    std::int64_t now_ms() override { return now; }
    void sleep_ms(int ms) override { now += ms; }
    std::int64_t now = 0;
};

// The pump is declared last because members are built in this order, and it takes the other three
// in its constructor.
struct PumpFixture : ::testing::Test {
    ScriptedStream stream;
    ManualClock clock;
    glow::CapturingDomReader reader;
    S101Pump pump{reader, stream, clock};
};

// The smallest useful message, for tests where the content does not matter: a root with one node,
// in one frame.
std::vector<std::uint8_t> answer_frame() {
    return s101::wrap_in_s101(glow::encode_glow(glow::make_root({glow::make_node(1, "one")})));
}

TEST_F(PumpFixture, KeepAliveRequestIsAnsweredAtOnce) {
    stream.chunks.push_back(hex("FE 00 0E 01 01 94 E4 FF"));
    // False means that no message was completed; the keep-alive is still answered within this same
    // call.
    EXPECT_FALSE(pump.pump_once(100, nullptr));
    EXPECT_TRUE(pump.keep_alive_seen());
    ASSERT_EQ(stream.sent.size(), 1u);
    EXPECT_EQ(to_hex(stream.sent[0]), "FE 00 0E 02 01 FD DC CE FF");
}

TEST_F(PumpFixture, KeepAliveResponseOnlyMarksItSeen) {
    stream.chunks.push_back(hex("FE 00 0E 02 01 FD DC CE FF"));
    EXPECT_FALSE(pump.pump_once(100, nullptr));
    EXPECT_TRUE(pump.keep_alive_seen());
    // Answering a response would make two peers answer each other without end.
    EXPECT_TRUE(stream.sent.empty());
}

// The frame is cut into chunks of 5 bytes, one for each receive.
TEST_F(PumpFixture, FrameInPiecesCompletesOnTheLastReceive) {
    const auto frame = answer_frame();
    for (std::size_t at = 0; at < frame.size(); at += 5) {
        stream.chunks.emplace_back(
            frame.begin() + static_cast<std::ptrdiff_t>(at),
            frame.begin() + static_cast<std::ptrdiff_t>(std::min(frame.size(), at + 5)));
    }
    int falses = 0;
    while (!pump.pump_once(50, nullptr)) {
        ++falses;
        // Stops the test if the frame never completes, as an empty script keeps timing out.
        ASSERT_LT(falses, 100);
    }
    // The number of chunks, rounded up, less the last one, which returns true. A frame of 23 bytes
    // makes 27 / 5 = 5 chunks and so 4 falses.
    EXPECT_EQ(static_cast<std::size_t>(falses), (frame.size() + 4) / 5 - 1);
    EXPECT_EQ(reader.size(), 1u);
}

TEST_F(PumpFixture, MessageSplitOverTwoPacketsIsOneRoot) {
    const auto payload =
        glow::encode_glow(glow::make_root({glow::make_node(1, "one"), glow::make_node(2, "two")}));
    const std::size_t half = payload.size() / 2;
    const auto packet = [](std::uint8_t flags, std::span<const std::uint8_t> part) {
        s101::StreamEncoder e;
        // The seventh byte announces two application bytes, which end the header; the payload part
        // follows them.
        const std::uint8_t header[] = {0x00, 0x0E, 0x00, 0x01, flags, 0x01, 0x02, 0x32, 0x02};
        e.append(header);
        e.append(part);
        return e.finish();
    };
    // 0x80 marks the first packet of a message and 0x40 the last. Each packet is a complete frame
    // with its own checksum, but the payload is cut at any byte, so neither half decodes alone.
    stream.chunks.push_back(packet(0x80, std::span(payload).first(half)));
    stream.chunks.push_back(packet(0x40, std::span(payload).subspan(half)));
    EXPECT_FALSE(pump.pump_once(50, nullptr));
    EXPECT_TRUE(pump.pump_once(50, nullptr));
    ASSERT_EQ(reader.size(), 1u);
    EXPECT_EQ(reader.front().children.size(), 2u);
}

TEST_F(PumpFixture, BadCrcIsDroppedAndTheNextFrameDecodes) {
    auto bad = answer_frame();
    // The last byte closes the frame, so this changes the end of the checksum and leaves the
    // content as it was.
    bad[bad.size() - 2] ^= 0x01;
    stream.chunks.push_back(bad);
    stream.chunks.push_back(answer_frame());
    EXPECT_FALSE(pump.pump_once(50, nullptr));
    EXPECT_EQ(pump.frame_stats().bad_crc, 1u);
    EXPECT_TRUE(pump.pump_once(50, nullptr));
    EXPECT_EQ(reader.size(), 1u);
}

TEST_F(PumpFixture, ApplicationBytesAndOtherPackets) {
    // 0 application bytes: the payload starts at offset 7.
    s101::StreamEncoder e;
    // 0xC0 is 0x80 and 0x40 together: first and last packet in one. Even a root without children
    // counts as a message.
    const std::uint8_t header[] = {0x00, 0x0E, 0x00, 0x01, 0xC0, 0x01, 0x00};
    e.append(header);
    e.append(glow::encode_glow(glow::make_root({})));
    stream.chunks.push_back(e.finish());
    EXPECT_TRUE(pump.pump_once(50, nullptr));
    // Emptied so that the final check speaks only of the packets below.
    reader.pop_front();
    // More application bytes announced than the packet holds: no payload. Another message type: ignored.
    s101::StreamEncoder f;
    // 0x40 announces 64 application bytes, but only two follow.
    const std::uint8_t header2[] = {0x00, 0x0E, 0x00, 0x01, 0xC0, 0x01, 0x40, 0x60, 0x00};
    f.append(header2);
    stream.chunks.push_back(f.finish());
    s101::StreamEncoder g;
    // The second byte is 0x0F where the EmBER packets have 0x0E.
    const std::uint8_t other[] = {0x00, 0x0F, 0x00, 0x01, 0xC0, 0x01, 0x00, 0x60, 0x00};
    g.append(other);
    stream.chunks.push_back(g.finish());
    EXPECT_FALSE(pump.pump_once(50, nullptr));
    EXPECT_FALSE(pump.pump_once(50, nullptr));
    EXPECT_TRUE(reader.empty());
}

// Global because the lambda passed to set_log_callback captures nothing.
std::vector<std::string> g_warnings;

TEST_F(PumpFixture, UnusablePacketsAreCountedAndReportedRateLimited) {
    g_warnings.clear();
    set_log_callback([](int level, const char* text) {
        if (level == 2) {
            g_warnings.emplace_back(text);
        }
    });
    const auto packet = [](std::vector<std::uint8_t> content) {
        s101::StreamEncoder e;
        e.append(content);
        return e.finish();
    };
    // The rows depend on their order: totals build up over the loop, so the second packet that is
    // not EmBER expects "1, 2 in total", one since the last warning and two overall.
    const struct {
        std::vector<std::uint8_t> content;
        const char* warning;
    } cases[] = {
        {{0x00, 0x0F, 0x00, 0x01, 0xC0, 0x01, 0x00},
         "dropped S101 packets that are not EmBER (1, 1 in total"},
        {{0x00, 0x0E, 0x00}, "dropped S101 packets that are not EmBER (1, 2 in total"},
        {{0x00, 0x0E, 0x07, 0x01}, "dropped S101 packets with an unknown command (1, 1 in total"},
        {{0x00, 0x0E, 0x00, 0x01, 0xC0}, "dropped EmBER packets too short for their header (1, 1 in total"},
    };
    for (const auto& c : cases) {
        g_warnings.clear();
        pump.feed(packet(c.content));
        // Moves past the interval, or the second row, of the same kind as the first, would log
        // nothing.
        clock.now += RateLimitedWarnings::kIntervalMs;
        ASSERT_EQ(g_warnings.size(), 1u) << c.warning;
        EXPECT_NE(g_warnings[0].find(c.warning), std::string::npos) << g_warnings[0];
    }
    EXPECT_EQ(pump.packet_stats().not_ember, 2u);
    EXPECT_EQ(pump.packet_stats().unknown_command, 1u);
    EXPECT_EQ(pump.packet_stats().short_ember, 1u);
    // Within the interval a second one of a kind is counted but not logged.
    g_warnings.clear();
    // The loop left the clock a full interval on, so the first of these logs and the second, at
    // the same time, does not. Both count: 1 + 2 = 3.
    pump.feed(packet({0x00, 0x0E, 0x07, 0x01}));
    pump.feed(packet({0x00, 0x0E, 0x07, 0x01}));
    EXPECT_EQ(g_warnings.size(), 1u);
    EXPECT_EQ(pump.packet_stats().unknown_command, 3u);
    EXPECT_TRUE(reader.empty());
    // Removes the callback, so later tests do not add to the list.
    set_log_callback(nullptr);
}

// True also means that the connection has ended. The error text tells the cases apart: it stays
// empty after an orderly close and holds the exception's message after a failure.
TEST_F(PumpFixture, ClosedAndBrokenConnections) {
    std::string error;
    EXPECT_FALSE(pump.pump_once(50, &error));  // time-out
    stream.closed = true;
    EXPECT_TRUE(pump.pump_once(50, &error));
    EXPECT_EQ(error, "");
    // closed is still set, but the stream checks broken first.
    stream.broken = true;
    EXPECT_TRUE(pump.pump_once(50, &error));
    EXPECT_EQ(error, "recv failed");
}

}  // namespace
}  // namespace emberplus::net

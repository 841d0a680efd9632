#include "rtpmidi/mackie.h"

#include <gtest/gtest.h>

#include "test_support.h"

namespace rtpmidi::mackie {
namespace {

using test::hex;
using test::to_hex;

TEST(Mackie, FixedMessagesHaveTheirLayout) {
    EXPECT_EQ(to_hex(std::span(kHostConnectionQuery).first(6)), "F0 00 00 66 14 01");
    EXPECT_EQ(to_hex(std::span(kHostConnectionReply).first(6)), "F0 00 00 66 14 02");
    // The serial number is the same in the query and in the reply.
    EXPECT_EQ(to_hex(std::span(kHostConnectionQuery).subspan(6, 7)),
              to_hex(std::span(kHostConnectionReply).subspan(6, 7)));
    for (const auto message : {std::span<const std::uint8_t>(kHostConnectionQuery),
                               std::span<const std::uint8_t>(kHostConnectionReply),
                               std::span<const std::uint8_t>(kConnectionConfirmation),
                               std::span<const std::uint8_t>(kVersionReply)}) {
        EXPECT_EQ(message.back(), 0xF7);
        for (const auto b : message.subspan(1, message.size() - 2)) {
            EXPECT_LT(b, 0x80);
        }
    }
    for (const auto c : std::span(kVersionReply).subspan(6, 4)) {
        EXPECT_TRUE(c >= 0x20 && c < 0x7F);
    }
}

TEST(Mackie, AnswersOnlyTheMainUnitsQueries) {
    struct Case {
        const char* data;
        std::size_t answer_length;
        std::uint8_t answer_id;
    };
    const Case cases[] = {
        {"00 00 66 14 00", 18, 0x02},    {"00 00 66 14 01 01 02 03 04 05 06 07 08 09 0A 0B", 18, 0x02},
        {"00 00 66 14 13 00", 11, 0x14}, {"00 00 66 14 02 01 02 03 04 05 06 07 08 09 0A 0B", 7, 0x03},
        {"00 00 66 14 12 00", 0, 0},     {"00 00 66 15 00", 0, 0},
        {"00 00 66 14", 0, 0},
    };
    for (const auto& c : cases) {
        const auto answer = device_answer(hex(c.data));
        EXPECT_EQ(answer.size(), c.answer_length) << c.data;
        if (!answer.empty()) {
            EXPECT_EQ(answer[5], c.answer_id) << c.data;
        }
    }
}

TEST(Mackie, PitchBendHandOver) {
    EXPECT_EQ(to_hex(pitch_bend_bytes(1, -8192)), "E0 00 00");
    EXPECT_EQ(to_hex(pitch_bend_bytes(1, 0)), "E0 00 40");
    EXPECT_EQ(to_hex(pitch_bend_bytes(1, 8191)), "E0 7F 7F");
    EXPECT_EQ(to_hex(pitch_bend_bytes(16, 1)), "EF 01 40");
    EXPECT_EQ(status(0x90, 16), 0x9F);
}

}  // namespace
}  // namespace rtpmidi::mackie

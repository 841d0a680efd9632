#include <gtest/gtest.h>

#include "dhd/events.h"

namespace dhd {
namespace {

TEST(DhdEvents, PayloadsAreCompactWithSortedKeys) {
    EXPECT_EQ(payload_text(connected_event("dhd-1")), R"({"coreId":"dhd-1","type":"connected"})");
    EXPECT_EQ(payload_text(message_event("dhd-1", R"({"msgID":1, "success":true})")),
              R"({"coreId":"dhd-1","text":"{\"msgID\":1, \"success\":true}","type":"message"})");
    EXPECT_EQ(payload_text(disconnected_event("dhd-1", std::nullopt)),
              R"({"coreId":"dhd-1","type":"disconnected"})");
    EXPECT_EQ(payload_text(disconnected_event("dhd-1", "connect failed: Connection refused")),
              R"({"coreId":"dhd-1","error":"connect failed: Connection refused","type":"disconnected"})");
}

TEST(DhdEvents, TextsThatAreNotUtf8StillMakeAPayload) {
    EXPECT_EQ(payload_text(message_event("a",
                                         "x\xff"
                                         "y")),
              "{\"coreId\":\"a\",\"text\":\"x\xEF\xBF\xBDy\",\"type\":\"message\"}");
}

TEST(DhdEvents, NoHandleMeansNoEvent) {
    emit(nullptr, connected_event("a"));
}

}  // namespace
}  // namespace dhd

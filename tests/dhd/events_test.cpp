/*
 * Pins down the exact JSON text of each kind of event and how delivery copes with a missing or
 * failing application handle. The builder functions make an event, payload_text shows its text,
 * and emit passes that same text to the handle under a single event name. Everything runs on the
 * test's own thread, so results are checked directly after the call.
 */
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

#include "dhd/events.h"
#include "support.h"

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
    // FF cannot occur in UTF-8, so the one bad byte becomes U+FFFD, written EF BF BD, and its
    // neighbours x and y stay.
    EXPECT_EQ(payload_text(message_event("a",
                                         "x\xff"
                                         "y")),
              "{\"coreId\":\"a\",\"text\":\"x\xEF\xBF\xBDy\",\"type\":\"message\"}");
}

// A handle that refuses every delivery, as a shell that is closing down may.
class RefusingApp : public test::RecordingApp {
  public:
    void emit(std::string_view, std::string) override {
        ++asked;
        throw std::runtime_error("window gone");
    }
    int asked = 0;
};

TEST(DhdEvents, NoHandleMeansNoEvent) {
    EXPECT_NO_THROW(emit(nullptr, connected_event("a")));

    const auto refusing = std::make_shared<RefusingApp>();
    EXPECT_NO_THROW(emit(refusing, connected_event("a")));
    // A count of one shows that the handle was really asked and its exception was swallowed, with
    // no second try.
    EXPECT_EQ(refusing->asked, 1);

    const auto recorder = std::make_shared<test::RecordingApp>();
    emit(recorder, connected_event("a"));
    const auto events = recorder->events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].name, "dhd:event");
    EXPECT_EQ(events[0].payload, R"({"coreId":"a","type":"connected"})");
}

}  // namespace
}  // namespace dhd

// The "mcu:event" payloads as the page receives them, built from what the engine reports.
#include <gtest/gtest.h>

#include "mcu/callbacks.h"
#include "mcu/events.h"
#include "recording_app.h"

namespace mcu {
namespace {

// Routes the module's events to the shared recorder and empties it before each test, so payloads()
// holds what the running test caused.
class McuEvents : public ::testing::Test {
  protected:
    void SetUp() override {
        set_app(test::recorder());
        test::recorder()->clear();
    }
    std::vector<std::string> payloads() const { return test::recorder()->payloads(); }
};

// Payloads are compared as text: keys stand in alphabetical order and bytes in decimal, so 0xF0
// appears as 240 and 0x66 as 102. For on_error, a third argument of 0 gives type "error" and 1
// gives "warning", and the fourth becomes "suppressed". emit_error writes no "suppressed" key at
// all.
TEST_F(McuEvents, EachReportBecomesItsPayload) {
    const std::uint8_t pitch_bend[] = {224, 0, 64};
    const std::uint8_t sysex[] = {0xF0, 0x00, 0x00, 0x66, 0x14, 0x00, 0xF7};
    on_connected("desktop-1", "Workstation");
    on_connected("desktop-1", nullptr);
    on_disconnected("desktop-1");
    on_midi("desktop-1", pitch_bend, sizeof pitch_bend);
    on_midi("dhd-17", sysex, sizeof sysex);
    on_error("desktop-1", "no-response", 0, 0);
    on_error("desktop-1", "invalid-midi", 1, 6);
    emit_error("desktop-1", "bad-params");
    EXPECT_EQ(payloads(),
              (std::vector<std::string>{
                  R"({"coreId":"desktop-1","peer":"Workstation","type":"connected"})",
                  R"({"coreId":"desktop-1","peer":"","type":"connected"})",
                  R"({"coreId":"desktop-1","type":"disconnected"})",
                  R"({"bytes":[224,0,64],"coreId":"desktop-1","type":"midi"})",
                  R"({"bytes":[240,0,0,102,20,0,247],"coreId":"dhd-17","type":"midi"})",
                  R"({"code":"no-response","coreId":"desktop-1","suppressed":0,"type":"error"})",
                  R"({"code":"invalid-midi","coreId":"desktop-1","suppressed":6,"type":"warning"})",
                  R"({"code":"bad-params","coreId":"desktop-1","type":"error"})",
              }));
}

// A null id, code or data pointer, or a length of 0, ends the report without an event. A null peer
// name is different: the test above expects it as an empty string.
TEST_F(McuEvents, ReportsWithoutAnIdOrDataAreDropped) {
    const std::uint8_t note[] = {0x90, 0x68, 0x7F};
    on_connected(nullptr, "Workstation");
    on_disconnected(nullptr);
    on_midi(nullptr, note, sizeof note);
    on_midi("desktop-1", nullptr, 3);
    on_midi("desktop-1", note, 0);
    on_error(nullptr, "no-port", 0, 0);
    on_error("desktop-1", nullptr, 0, 0);
    EXPECT_TRUE(payloads().empty());
}

// The byte FF can't occur in UTF-8, so U+FFFD (EF BF BD) takes its place and the letters around it
// stay.
TEST_F(McuEvents, NamesThatAreNotUtf8AreRepaired) {
    on_connected("desktop-1", "Work\xFFstation");
    EXPECT_EQ(payloads(),
              (std::vector<std::string>{
                  "{\"coreId\":\"desktop-1\",\"peer\":\"Work\xEF\xBF\xBDstation\",\"type\":\"connected\"}"}));
}

}  // namespace
}  // namespace mcu

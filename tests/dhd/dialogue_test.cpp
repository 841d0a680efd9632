// The scripted DHD core answers the page's dialogue, relayed by the real commands, in the shapes
// the DHD adapter reads: auth outcomes, fader lists, range, uptime, subscription pushes and echoes.
#include <gtest/gtest.h>

#include "support.h"

namespace dhd::test {
namespace {

using nlohmann::json;

// One surface connected to its own scripted core; `ask` sends a text and returns the next reply.
class Dialogue {
  public:
    // `cfg` holds the settings that shape the core's answers; an instance keeps the same script
    // for its whole life.
    explicit Dialogue(const json& cfg) : core_(cfg) {}

    // Must succeed before `send` is of use. Acceptance of the command is not enough: the surface
    // also has to see the "connected" event.
    [[nodiscard]] bool open() {
        if (!core_.running() || !call("dhd_connect", {{"coreId", ID}, {"addr", core_.address()}}, app_).ok)
            return false;
        return app_->wait_type(ID, "connected").has_value();
    }
    // Runs before the members are destroyed, so the core and the app still exist when the
    // disconnect is issued. The next instance uses the same `ID`.
    ~Dialogue() { (void)call("dhd_disconnect", {{"coreId", ID}}); }

    // The result is dropped, so a failed send shows up only as a reply that `received` never
    // finds.
    void send(const std::string& text) { (void)call("dhd_send", {{"coreId", ID}, {"text", text}}); }

    // The `index`-th text message the surface received (from 0), parsed; null when none came.
    [[nodiscard]] json received(std::size_t index, std::chrono::milliseconds timeout = 3s) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            // Rebuilt on each pass, so `index` counts all messages so far and reading one does not
            // use it up.
            std::vector<json> texts;
            for (const Event& e : app_->events_of(ID)) {
                // Other events, such as "connected", take no index. The text is JSON inside a JSON
                // string and needs its own parse; with exceptions off, malformed text becomes a
                // discarded value that still takes its place in the count.
                if (e.parsed["type"] == "message")
                    texts.push_back(json::parse(e.parsed["text"].get<std::string>(), nullptr, false));
            }
            if (texts.size() > index)
                return texts[index];
            // Tested after the search, so the events are looked at once even with a zero timeout.
            if (std::chrono::steady_clock::now() > deadline)
                return nullptr;
            std::this_thread::sleep_for(10ms);
        }
    }

    ScriptedCore& core() { return core_; }

  private:
    static constexpr const char* ID = "t-dialogue";
    ScriptedCore core_;
    std::shared_ptr<RecordingApp> app_ = std::make_shared<RecordingApp>();
};

TEST(DhdDialogue, AuthAnswersEveryShapeTheAdapterReads) {
    struct Case {
        const char* name;
        json cfg;
        const char* token;
        json reply;  // null: no answer at all
    };
    // `authReply` supplies the fields of the answer, and the core adds the `msgID` of the request.
    // Codes arrive as a number inside `error` or as text at the top level, and success as a
    // boolean or as text.
    const Case cases[] = {
        {"right token", {{"token", "abc"}}, "abc", {{"msgID", 1}, {"success", true}}},
        {"wrong token",
         {{"token", "abc"}},
         "abd",
         {{"msgID", 1}, {"success", false}, {"error", {{"code", 1281}, {"message", "invalid token"}}}}},
        {"code as text",
         {{"authReply", {{"success", false}, {"code", "1290"}}}},
         "abc",
         {{"msgID", 1}, {"success", false}, {"code", "1290"}}},
        {"success as text",
         {{"authReply", {{"success", "True"}}}},
         "abc",
         {{"msgID", 1}, {"success", "True"}}},
        {"no answer", {{"authDelay", -1}}, "abc", nullptr},
    };
    for (const Case& c : cases) {
        Dialogue dialogue(c.cfg);
        ASSERT_TRUE(dialogue.open()) << c.name;
        dialogue.send(json({{"msgID", 1}, {"method", "auth"}, {"token", c.token}}).dump());
        // When no answer is expected, the wait must run out for the case to pass, so it is
        // shortened to 1.7 s. The null returned then equals the expected null, and a reply that
        // did arrive would fail the comparison.
        EXPECT_EQ(dialogue.received(0, c.reply.is_null() ? 1700ms : 3s), c.reply) << c.name;
    }
}

// The indices follow the order of traffic within one connection: 0 the list, 1 the subscription, 2
// and 3 the uptimes, 4 the reply to the set, 5 and 6 the pushes. An extra request in between
// shifts all later ones.
TEST(DhdDialogue, ScanRangeUptimeAndPushes) {
    for (const char* shape : {"object", "array"}) {
        Dialogue dialogue(json{{"mixersShape", shape}, {"frozenUptime", true}});
        ASSERT_TRUE(dialogue.open()) << shape;
        dialogue.send(R"({"msgID":1,"method":"get","path":"/audio/mixers/0/faders/"})");
        const json list = dialogue.received(0);
        const json& mixers = list["payload"]["audio"]["mixers"];
        EXPECT_EQ(mixers.is_array(), std::string(shape) == "array");
        // Only the mixers change shape; the faders are keyed by text in both.
        const json& faders = mixers.is_array() ? mixers[0]["faders"] : mixers["0"]["faders"];
        EXPECT_EQ(faders["0"]["label"], "Mic 1") << shape;
        EXPECT_EQ(faders["4"], json({{"fader", -12.5}})) << shape;

        dialogue.send(R"({"msgID":2,"method":"subscribe","path":"/audio/mixers/0/faders/"})");
        EXPECT_EQ(dialogue.received(1), json({{"msgID", 2}, {"success", true}}));
        dialogue.send(R"({"msgID":3,"method":"get","path":"/general/_uptime"})");
        dialogue.send(R"({"msgID":4,"method":"get","path":"/general/_uptime"})");
        // Only the payloads are compared, since the `msgID` values differ.
        EXPECT_EQ(dialogue.received(2)["payload"], dialogue.received(3)["payload"]) << "a frozen uptime";

        dialogue.send(R"({"msgID":5,"method":"set","path":"/audio/mixers/0/faders/2/fader","payload":-6})");
        EXPECT_EQ(dialogue.received(4), json({{"msgID", 5}, {"success", true}}));
        // Pushes carry no `msgID`, and their keys are relative to the subscribed path: fader 2
        // appears as "2", without `/audio/mixers/0/faders/`.
        EXPECT_EQ(dialogue.received(5), json({{"method", "update"}, {"payload", {{"2", {{"fader", -6}}}}}}))
            << "a set is confirmed by a push";
        // A change made at the core itself, with no request from the surface before it.
        dialogue.core().command({{"push", {{"0", {{"on", false}}}}}});
        EXPECT_EQ(dialogue.received(6), json({{"method", "update"}, {"payload", {{"0", {{"on", false}}}}}}));
    }
}

// The delay of 800 ms holds back the fader list but not the range asked for after it, so replies
// have to be matched by `msgID` and not by the order of the requests.
TEST(DhdDialogue, SlowAnswersComeLate) {
    Dialogue dialogue(json{{"faderListDelay", 800}});
    ASSERT_TRUE(dialogue.open());
    dialogue.send(R"({"msgID":1,"method":"get","path":"/audio/mixers/0/faders/"})");
    dialogue.send(R"({"msgID":2,"method":"get","path":"/range/audio/mixers/0/faders/0/fader"})");
    EXPECT_EQ(dialogue.received(0)["msgID"], 2) << "the range is answered first";
    EXPECT_EQ(dialogue.received(1)["msgID"], 1);
}

}  // namespace
}  // namespace dhd::test

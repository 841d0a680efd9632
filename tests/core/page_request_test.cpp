/*
 * Follows a page request from its JSON text to its answer. parse_page_request() yields the command
 * name, payload, token and id; answer_after_events() makes a responder that posts a job to the
 * transport's loop, and that job hands the page the earlier events first and the answer after
 * them. Transport plays such a loop without a thread of its own, so a test decides when the jobs
 * run and can see what has reached the page by then.
 */
#include "bridge/page_request.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using nlohmann::json;

TEST(PageRequest, ReadsTheCommandItsPayloadTokenAndId) {
    struct Case {
        const char* name;
        const char* text;
        bool parsed;
        const char* command;
        bool raw;
        // JSON text, parsed before it is compared, so spacing and key order do not matter. For
        // texts that must be refused, this and the other result columns are not read.
        const char* value;
        std::optional<std::string> token;
        // nullptr means that the request has no id, the text "null" that its id is JSON null. The
        // two must stay apart, since the second is an id.
        const char* id;
    };
    // Only missing args turn into an empty object; null and arrays pass through. raw counts only
    // as the boolean true, and then the args are dropped and the value is null. A text is refused
    // when it is no JSON object or its cmd is no string, but an empty string is still a name.
    const Case cases[] = {
        {"window request", R"({"token":"abc","cmd":"app_version","args":{"x":1}})", true, "app_version",
         false, R"({"x":1})", "abc", nullptr},
        {"socket request", R"({"id":7,"cmd":"mcu_status","args":{}})", true, "mcu_status", false, "{}",
         std::nullopt, "7"},
        {"no args: an empty object", R"({"cmd":"a"})", true, "a", false, "{}", std::nullopt, nullptr},
        {"args of another kind pass as they are", R"({"cmd":"a","args":[1,2]})", true, "a", false, "[1,2]",
         std::nullopt, nullptr},
        {"null args pass as null", R"({"cmd":"a","args":null})", true, "a", false, "null", std::nullopt,
         nullptr},
        {"raw true: bytes", R"({"cmd":"a","raw":true,"args":{"x":1}})", true, "a", true, "null", std::nullopt,
         nullptr},
        {"raw false: args", R"({"cmd":"a","raw":false,"args":{"x":1}})", true, "a", false, R"({"x":1})",
         std::nullopt, nullptr},
        {"raw 1 is no boolean", R"({"cmd":"a","raw":1})", true, "a", false, "{}", std::nullopt, nullptr},
        {"raw \"true\" is no boolean", R"({"cmd":"a","raw":"true"})", true, "a", false, "{}", std::nullopt,
         nullptr},
        {"a token of another kind is none", R"({"cmd":"a","token":123})", true, "a", false, "{}",
         std::nullopt, nullptr},
        {"an id of any kind", R"({"cmd":"a","id":{"n":1}})", true, "a", false, "{}", std::nullopt,
         R"({"n":1})"},
        {"a null id is an id", R"({"cmd":"a","id":null})", true, "a", false, "{}", std::nullopt, "null"},
        {"empty command name", R"({"cmd":""})", true, "", false, "{}", std::nullopt, nullptr},
        {"no cmd", R"({"id":1,"args":{}})", false, "", false, "", std::nullopt, nullptr},
        {"cmd of another kind", R"({"cmd":5})", false, "", false, "", std::nullopt, nullptr},
        {"an array", R"(["cmd","a"])", false, "", false, "", std::nullopt, nullptr},
        {"a string", R"("cmd")", false, "", false, "", std::nullopt, nullptr},
        {"broken JSON", R"({"cmd":"a")", false, "", false, "", std::nullopt, nullptr},
        {"empty text", "", false, "", false, "", std::nullopt, nullptr},
    };
    for (const Case& c : cases) {
        const std::optional<bridge::PageRequest> request = bridge::parse_page_request(c.text);
        ASSERT_EQ(request.has_value(), c.parsed) << c.name;
        if (!request)
            continue;
        EXPECT_EQ(request->name, c.command) << c.name;
        EXPECT_EQ(request->payload.raw_bytes, c.raw) << c.name;
        EXPECT_EQ(request->payload.value, json::parse(c.value)) << c.name;
        EXPECT_EQ(request->token, c.token) << c.name;
        EXPECT_EQ(request->id.has_value(), c.id != nullptr) << c.name;
        if (c.id != nullptr && request->id) {
            EXPECT_EQ(*request->id, json::parse(c.id)) << c.name;
        }
    }
}

TEST(PageRequest, TokensAreThirtyTwoHexDigitsAndDiffer) {
    const std::string first = bridge::random_token();
    const std::string second = bridge::random_token();
    for (const std::string& token : {first, second}) {
        EXPECT_EQ(token.size(), 32u) << token;
        EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos) << token;
    }
    // 32 hex digits hold 128 bits, so two random tokens will not be equal by chance in practice.
    EXPECT_NE(first, second);
}

// A transport whose loop runs the posted jobs when asked, and which writes down what reaches its page.
struct Transport {
    bridge::EventBatch events;
    std::vector<std::function<void()>> posted;
    std::vector<std::string> page;

    // The callbacks capture this, so the transport has to stay in place and outlive its responders
    // and the jobs they post.
    bridge::Responder responder(const std::string& label) {
        return bridge::answer_after_events(
            events, [this](std::function<void()> job) { posted.push_back(std::move(job)); },
            [this](const std::vector<bridge::PageEvent>& handed) {
                for (const bridge::PageEvent& event : handed)
                    page.push_back("event " + event.name);
            },
            [this, label](bridge::Outcome outcome) {
                page.push_back(label +
                               (outcome.ok ? " ok " + outcome.value.dump() : " err " + outcome.error));
            });
    }
    // The delay from add() is dropped: no delivery gets scheduled here, so an event reaches the
    // page only along with an answer.
    void emit(const char* name) { (void)events.add(name, "{}"); }
    void run_loop() {
        // exchange() empties the list before the first job runs. A job that posts another one then
        // does not disturb the vector being walked, and the new job waits for the next run.
        for (auto& job : std::exchange(posted, {}))
            job();
    }
};

TEST(PageRequest, EventsEmittedBeforeTheAnswerReachThePageBeforeIt) {
    Transport transport;
    bridge::Responder respond = transport.responder("answer");
    transport.emit("dhd:event");
    transport.emit("ember:event");
    // The border is set by this call, not by the job: mcu:event is emitted before the loop runs
    // and still stays behind in the batch.
    respond(bridge::Outcome::success(1));
    transport.emit("mcu:event");
    EXPECT_TRUE(transport.page.empty()) << "nothing reaches the page outside its loop";
    transport.run_loop();
    EXPECT_EQ(transport.page,
              (std::vector<std::string>{"event dhd:event", "event ember:event", "answer ok 1"}));
    const std::vector<bridge::PageEvent> later = transport.events.take();
    ASSERT_EQ(later.size(), 1u) << "the later event waits for its own delivery";
    EXPECT_EQ(later[0].name, "mcu:event");
}

TEST(PageRequest, OnlyTheFirstAnswerGoesAndAnswersMayComeFromAnotherThread) {
    Transport transport;
    bridge::Responder first = transport.responder("first");
    bridge::Responder second = transport.responder("second");
    transport.emit("dhd:event");
    // second answers first although it was made last. Its job takes dhd:event along, so nothing is
    // left for the job of first; the join fixes this order.
    std::thread worker([&] {
        second(bridge::Outcome::failure("Command x not found"));
        second(bridge::Outcome::success(2));
    });
    worker.join();
    first(bridge::Outcome::success(1));
    first(bridge::Outcome::failure("again"));
    // Four calls but two jobs: a repeated answer is dropped before it is posted.
    ASSERT_EQ(transport.posted.size(), 2u);
    transport.run_loop();
    EXPECT_EQ(transport.page,
              (std::vector<std::string>{"event dhd:event", "second err Command x not found", "first ok 1"}));
}

}  // namespace

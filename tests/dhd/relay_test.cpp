/*
 * Runs the relay commands end to end against a scripted core in a child process. A test connects
 * through the command table, then follows the session from three sides: the events the recording
 * app receives, the lines the core prints about its connections, and the names of the threads in
 * this process. Connecting, failing and ending are reported as events, so tests wait for these
 * before they judge anything. The numbers in the core's lines tell its connections apart.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "dhd/registry.h"
#include "dhd/session.h"
#include "setup.h"
#include "support.h"

namespace dhd::test {
namespace {

using nlohmann::json;

// Each test gets a new core and a new recorder, but the registry behind sessions() is not part of
// the fixture, so every test uses ids of its own.
class DhdRelay : public ::testing::Test {
  protected:
    // A fatal failure in SetUp makes the framework skip the test body, so no test runs against a
    // core without ports.
    void SetUp() override { ASSERT_TRUE(core.running()) << "run 'npm ci' in " << DHD_PEERS_DIR; }

    // An ok outcome only means that the attempt was started; even a refused address gets one, and
    // the result follows as an event.
    bridge::Outcome connect(const std::string& id, const std::string& addr) {
        return call("dhd_connect", {{"coreId", id}, {"addr", addr}}, app);
    }
    // A fatal assertion leaves only this helper: the failure is recorded, but the calling test
    // carries on.
    void send(const std::string& id, const std::string& text) {
        ASSERT_TRUE(call("dhd_send", {{"coreId", id}, {"text", text}}).ok);
    }
    void disconnect(const std::string& id) { ASSERT_TRUE(call("dhd_disconnect", {{"coreId", id}}).ok); }

    // The texts of the "message" events of `id`, parsed.
    std::vector<json> messages(const std::string& id) const {
        std::vector<json> found;
        for (const Event& event : app->events_of(id)) {
            // Parsing with exceptions off turns a text that is not JSON into a discarded value
            // instead of throwing.
            if (event.parsed["type"] == "message")
                found.push_back(json::parse(event.parsed["text"].get<std::string>(), nullptr, false));
        }
        return found;
    }

    ScriptedCore core;
    std::shared_ptr<RecordingApp> app = std::make_shared<RecordingApp>();
};

TEST_F(DhdRelay, RelaysTextsBothWaysOnItsOwnThread) {
    ASSERT_TRUE(connect("t-relay", core.address()).ok);
    const auto connected = app->wait_type("t-relay", "connected");
    ASSERT_TRUE(connected);
    EXPECT_EQ(connected->name, "dhd:event");
    EXPECT_EQ(connected->payload, R"({"coreId":"t-relay","type":"connected"})");
    // The address has no path, so /api/ws is what the program fills in.
    EXPECT_TRUE(core.wait_prefix("OPEN 1 /api/ws"));
    EXPECT_EQ(threads_named("dhd-ws-t-relay"), 1);

    const std::vector<std::string> scan = {
        R"({"msgID":1,"method":"get","path":"/audio/mixers/0/faders/"})",
        R"({"msgID":2,"method":"subscribe","path":"/audio/mixers/0/faders/"})",
        R"({"msgID":3,"method":"get","path":"/range/audio/mixers/0/faders/0/fader"})",
    };
    for (const std::string& text : scan)
        send("t-relay", text);
    // Waiting for the last text is enough, since one connection delivers in order and the earlier
    // two must already be listed.
    ASSERT_TRUE(core.wait_prefix("RECV 1 " + scan[2]));
    EXPECT_EQ(core.lines_after("RECV 1 "), scan) << "each text is its own message, in call order";

    ASSERT_TRUE(app->wait([](const json& p) {
        return p["type"] == "message" &&
               p["text"].get<std::string>().find("\"msgID\":3") != std::string::npos;
    }));
    const std::vector<json> replies = messages("t-relay");
    ASSERT_EQ(replies.size(), 3u);
    EXPECT_EQ(replies[0]["msgID"], 1);
    EXPECT_TRUE(replies[0]["payload"]["audio"]["mixers"]["0"]["faders"].contains("0"));
    EXPECT_EQ(replies[1], json({{"msgID", 2}, {"success", true}}));
    EXPECT_EQ(replies[2]["payload"], json({{"_max", 10}, {"_min", -100}}));

    // A ping is answered with its payload; a binary message is passed over; any text is relayed
    // unchanged, JSON or not.
    core.command({{"ping", "keep-me"}});
    EXPECT_TRUE(core.wait_prefix("PONG 1 keep-me"));
    // The binary message goes out before the raw text. Once that text has arrived the binary one
    // has been handled too, so the count of five below proves that it made no event.
    core.command({{"binary", "\x01\x02"}});
    core.command({{"send", "not json {"}});
    // The default value matters here: the predicate also sees the connected event, which has no
    // text.
    const auto raw = app->wait([](const json& p) { return p.value("text", "") == "not json {"; });
    ASSERT_TRUE(raw);
    EXPECT_EQ(app->events_of("t-relay").size(), 5u) << "connected, three replies, the raw text";

    disconnect("t-relay");
    EXPECT_TRUE(core.wait_prefix("CLOSED 1"));
    // The thread has to be gone before the events are counted again, or a late one could still
    // slip in after the check.
    EXPECT_TRUE(wait_threads_named("dhd-ws-t-relay", 0, 3s));
    EXPECT_EQ(app->events_of("t-relay").size(), 5u) << "no event follows a stop";
    EXPECT_EQ(sessions().find("t-relay"), nullptr);
}

TEST_F(DhdRelay, AnEstablishedSessionThatEndsByItselfSaysSoWithoutError) {
    // One ending has a closing handshake and the other cuts the connection; both must look the
    // same to the page.
    for (const char* fault : {"close", "reset"}) {
        const std::string id = std::string("t-") + fault;
        ASSERT_TRUE(connect(id, core.address()).ok);
        ASSERT_TRUE(app->wait_type(id, "connected"));
        core.command({{fault, true}});
        const auto ended = app->wait_type(id, "disconnected");
        ASSERT_TRUE(ended) << fault;
        // Comparing the whole payload also proves that there is no error key.
        EXPECT_EQ(ended->payload, R"({"coreId":")" + id + R"(","type":"disconnected"})") << fault;
        EXPECT_TRUE(wait_threads_named("dhd-ws-" + id, 0, 3s)) << fault;
        EXPECT_EQ(sessions().find(id), nullptr) << fault;
        // The session is over and its entry gone, yet the send still has to answer ok.
        send(id, "dropped without notice");
    }
}

TEST_F(DhdRelay, AFailedAttemptReportsConnectFailed) {
    struct Case {
        const char* id;
        std::string addr;
        json cfg;
        const char* error;         // after "connect failed: "; nullptr: any description
        std::size_t requests = 0;  // how many requests the core saw, when it matters
    };
    // Same port and path as the core's own address, with only the host spelled differently. It
    // shows that hosts are compared by name, although localhost normally leads to the same
    // machine.
    const std::string other_host = "ws://localhost:" + std::to_string(core.port()) + "/api/ws";
    const Case cases[] = {
        {"t-refused", "127.0.0.1:" + std::to_string(unused_port()), json::object(), nullptr},
        {"t-empty", "", json::object(), "empty host name"},
        {"t-port", "127.0.0.1:http", json::object(), "invalid port"},
        {"t-redir4",
         core.address(),
         {{"redirectHops", 4}},
         "too many redirects",
         4},  // first and three redirects
        {"t-elsewhere", core.address(), {{"redirectTo", other_host}}, "redirect to another host refused", 1},
        {"t-404", core.address() + "/nowhere", json::object(), "handshake declined with HTTP status 404"},
    };
    for (const Case& c : cases) {
        // The core keeps its settings between cases, so both redirect settings are cleared before
        // a case applies its own.
        core.command({{"cfg", {{"redirectHops", 0}, {"redirectTo", nullptr}}}});
        if (!c.cfg.empty())
            core.command({{"cfg", c.cfg}});
        // The core's lines pile up over the cases, so only the growth from here counts. For
        // t-redir4 that is 4, and the fourth redirect is never followed.
        const std::size_t requests = core.lines_after("REQUEST ").size();
        ASSERT_TRUE(connect(c.id, c.addr).ok) << c.id;
        const auto failed = app->wait_type(c.id, "disconnected");
        ASSERT_TRUE(failed) << c.id;
        const std::string error = failed->parsed.value("error", "");
        EXPECT_EQ(error.rfind("connect failed: ", 0), 0u) << c.id << ": " << error;
        // Guards the case without a fixed text, t-refused: something must still follow the prefix.
        EXPECT_GT(error.size(), std::string("connect failed: ").size()) << c.id;
        if (c.error != nullptr) {
            EXPECT_EQ(error, std::string("connect failed: ") + c.error) << c.id;
        }
        EXPECT_EQ(app->events_of(c.id).size(), 1u) << c.id;
        EXPECT_EQ(sessions().find(c.id), nullptr) << c.id;
        // Zero stands for a case that does not look at the number of requests.
        if (c.requests > 0) {
            // The core's report lines can trail the failure event; give them a moment.
            const auto deadline = std::chrono::steady_clock::now() + 2s;
            while (core.lines_after("REQUEST ").size() < requests + c.requests &&
                   std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(10ms);
            }
            EXPECT_EQ(core.lines_after("REQUEST ").size(), requests + c.requests) << c.id;
        }
    }
}

TEST_F(DhdRelay, FollowsUpToThreeRedirectsOnTheSameHost) {
    // Three is the largest number of hops that still connects: one first request plus three
    // redirects give the four lines expected below, and the last one opens.
    core.command({{"cfg", {{"redirectHops", 3}}}});
    ASSERT_TRUE(connect("t-redir3", core.address()).ok);
    ASSERT_TRUE(app->wait_type("t-redir3", "connected"));
    // The core's report lines can arrive after our "connected"; its last one says all are in.
    EXPECT_TRUE(core.wait_prefix("OPEN 4 /hop/3"));
    const std::vector<std::string> expected = {"1 /api/ws", "2 /hop/1", "3 /hop/2", "4 /hop/3"};
    EXPECT_EQ(core.lines_after("REQUEST "), expected);
    disconnect("t-redir3");
}

// The listener accepts the TCP connection and never answers the opening handshake.
TEST_F(DhdRelay, ASilentListenerDoesNotPinTheThread) {
    ASSERT_TRUE(connect("t-silent", core.silent_address()).ok);
    ASSERT_TRUE(core.wait_prefix("SILENT-ACCEPT"));
    // Seeing the thread once keeps the later wait for zero from passing merely because it had not
    // started yet.
    ASSERT_TRUE(wait_threads_named("dhd-ws-t-silent", 1, 2s));
    const auto before = std::chrono::steady_clock::now();
    disconnect("t-silent");
    EXPECT_LT(std::chrono::steady_clock::now() - before, 500ms) << "disconnect does not wait for the attempt";
    EXPECT_TRUE(wait_threads_named("dhd-ws-t-silent", 0, 2s)) << "the stop ends the pending attempt";
    EXPECT_TRUE(core.wait_prefix("SILENT-CLOSED"));
    EXPECT_TRUE(app->events_of("t-silent").empty()) << "a stopped attempt reports nothing";
}

TEST_F(DhdRelay, TheOpeningHandshakeHasATimeLimit) {
    ASSERT_TRUE(connect("t-limit", core.silent_address()).ok);
    // The wait has to outlast the limit under test; the extra five seconds are slack for a busy
    // machine.
    const auto failed = app->wait_type("t-limit", "disconnected", ATTEMPT_LIMIT + 5s);
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->parsed["error"], "connect failed: connection attempt timed out");
    EXPECT_TRUE(wait_threads_named("dhd-ws-t-limit", 0, 2s));
}

TEST_F(DhdRelay, OnlyTheCurrentSessionOfASurfaceReports) {
    // Replacing a pending attempt: the old attempt never reports.
    ASSERT_TRUE(connect("t-sup", core.silent_address()).ok);
    // The first attempt must really be pending on the silent listener before it is replaced, or
    // there would be nothing to supersede.
    ASSERT_TRUE(core.wait_prefix("SILENT-ACCEPT"));
    ASSERT_TRUE(connect("t-sup", core.address()).ok);
    ASSERT_TRUE(app->wait_type("t-sup", "connected"));
    // Coming back to one thread means that the superseded attempt has ended and only the new
    // session is left.
    EXPECT_TRUE(wait_threads_named("dhd-ws-t-sup", 1, 2s));

    // Replacing an established session: the old one closes silently and the new one carries on.
    ASSERT_TRUE(connect("t-sup", core.address()).ok);
    // The silent listener's connection is not part of this numbering, so 1 is the session just
    // replaced and 2 is its successor.
    ASSERT_TRUE(core.wait_prefix("OPEN 2 "));
    EXPECT_TRUE(core.wait_prefix("CLOSED 1"));
    EXPECT_TRUE(wait_threads_named("dhd-ws-t-sup", 1, 3s));
    // wait_type searches from the first event and would be content with the earlier connected, so
    // the second one has to be counted.
    const auto connected_twice = [&] {
        int count = 0;
        for (const Event& event : app->events_of("t-sup"))
            count += event.parsed["type"] == "connected" ? 1 : 0;
        return count == 2;
    };
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!connected_twice() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    send("t-sup", R"({"msgID":1,"method":"get","path":"/general/_uptime"})");
    ASSERT_TRUE(core.wait_prefix("RECV 2 "));
    ASSERT_TRUE(app->wait_type("t-sup", "message"));
    // Leaves time for a stray event of the replaced session to show up before the full list is
    // compared.
    std::this_thread::sleep_for(200ms);
    std::vector<std::string> types;
    for (const Event& event : app->events_of("t-sup"))
        types.push_back(event.parsed["type"]);
    EXPECT_EQ(types, (std::vector<std::string>{"connected", "connected", "message"}));
    EXPECT_TRUE(core.lines_after("RECV 1 ").empty()) << "the replaced session wrote nothing";
    disconnect("t-sup");
}

TEST_F(DhdRelay, APeerThatTakesNothingEndsTheSessionAfterTheWriteLimit) {
    ASSERT_TRUE(connect("t-stall", core.address()).ok);
    ASSERT_TRUE(app->wait_type("t-stall", "connected"));
    core.command({{"pause", true}});
    // 64 texts of 256 KiB make 16 MiB, meant to overfill the socket buffers so that a write stalls
    // while the core is paused.
    const std::string big(256 * 1024, 'x');
    for (int i = 0; i < 64; ++i)
        send("t-stall", big);
    const auto ended = app->wait_type("t-stall", "disconnected", WRITE_LIMIT + 5s);
    ASSERT_TRUE(ended);
    // The session had been established, so its end carries no error even though a time limit
    // caused it.
    EXPECT_FALSE(ended->parsed.contains("error"));
    EXPECT_TRUE(wait_threads_named("dhd-ws-t-stall", 0, 3s));
}

TEST_F(DhdRelay, UnknownSurfacesAreNoError) {
    EXPECT_TRUE(call("dhd_disconnect", {{"coreId", "t-nobody"}}).ok);
    EXPECT_TRUE(call("dhd_send", {{"coreId", "t-nobody"}, {"text", "{}"}}).ok);
    // Neither command may leave an entry behind for an id it did not find.
    EXPECT_EQ(sessions().find("t-nobody"), nullptr);
}

TEST_F(DhdRelay, LongSurfaceIdsNameTheThreadWithTheFirstFifteenBytes) {
    ASSERT_TRUE(connect("dhd-1700000000000", core.address()).ok);
    ASSERT_TRUE(app->wait_type("dhd-1700000000000", "connected"));
    // Linux keeps 15 bytes of a thread name: the 7 of "dhd-ws-" leave room for 8 of the id, here
    // "dhd-1700".
    EXPECT_EQ(threads_named("dhd-ws-dhd-1700"), 1);
    disconnect("dhd-1700000000000");
    EXPECT_TRUE(wait_threads_named("dhd-ws-dhd-1700", 0, 3s));
}

TEST_F(DhdRelay, TheExitClosesEverySessionAndEndsItsThreadWithinItsWait) {
    for (const char* id : {"t-exit-1", "t-exit-2"}) {
        ASSERT_TRUE(connect(id, core.address()).ok);
        ASSERT_TRUE(app->wait_type(id, "connected"));
    }
    // Both connections must be open on the core's side too, so that the exit has two real sessions
    // to close.
    ASSERT_TRUE(core.wait_prefix("OPEN 2 /api/ws"));
    const auto started = std::chrono::steady_clock::now();
    setup::run_exit_hook();
    // The exit may wait up to 500 ms; the other 100 ms allow for scheduling.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 500ms + 100ms);
    // Counted once, without polling, because the threads must already have ended when the hook
    // returns.
    EXPECT_EQ(threads_named("dhd-ws-t-exit-1") + threads_named("dhd-ws-t-exit-2"), 0)
        << "the exit waited for both threads";
    EXPECT_TRUE(core.wait_prefix("CLOSED 1"));
    EXPECT_TRUE(core.wait_prefix("CLOSED 2"));
    // The two events are the connected ones, one for each session.
    EXPECT_EQ(app->events_of("t-exit-1").size() + app->events_of("t-exit-2").size(), 2u)
        << "no event follows the stop";
    EXPECT_EQ(sessions().find("t-exit-1"), nullptr);
    EXPECT_EQ(sessions().find("t-exit-2"), nullptr);
}

}  // namespace
}  // namespace dhd::test

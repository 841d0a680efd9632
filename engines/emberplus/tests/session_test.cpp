// The worker's whole session against a scripted provider on a fake clock: phases, time limits,
// retries, the request budget and a provider that dies in each phase. No sockets, no real waits.
#include <gtest/gtest.h>

#include <thread>

#include "client/phases.h"
#include "emberplus/ember_client.h"
#include "fake_provider.h"

namespace emberplus::test {
namespace {

using detail::Ending;
using detail::Phase;
using detail::PhaseResult;
using detail::Transition;
using Kind = Request::Kind;

// A failure leads to the pause, with an ending that names what went wrong. A stop ends the session
// directly from Connecting, Steady and Pause, but from Discovery it goes through the pause first.
// Only a stop in Steady carries Disconnected, because only there was a running session lost.
TEST(Phases, TransitionRule) {
    const struct {
        Phase from;
        PhaseResult result;
        Transition to;
    } cases[] = {
        {Phase::Connecting, PhaseResult::Done, {Phase::RootRequest, Ending::None}},
        {Phase::Connecting, PhaseResult::Failed, {Phase::Pause, Ending::ConnectFailed}},
        {Phase::Connecting, PhaseResult::Stopped, {Phase::Ended, Ending::None}},
        {Phase::RootRequest, PhaseResult::Done, {Phase::Discovery, Ending::None}},
        {Phase::RootRequest, PhaseResult::Failed, {Phase::Pause, Ending::DiscoveryFailed}},
        {Phase::Discovery, PhaseResult::Done, {Phase::Subscribe, Ending::None}},
        {Phase::Discovery, PhaseResult::Failed, {Phase::Pause, Ending::DiscoveryFailed}},
        {Phase::Discovery, PhaseResult::Stopped, {Phase::Pause, Ending::DiscoveryFailed}},
        {Phase::Subscribe, PhaseResult::Done, {Phase::Drain, Ending::None}},
        {Phase::Subscribe, PhaseResult::Failed, {Phase::Pause, Ending::SubscribeFailed}},
        {Phase::Drain, PhaseResult::Done, {Phase::Steady, Ending::None}},
        {Phase::Drain, PhaseResult::Failed, {Phase::Pause, Ending::SubscribeFailed}},
        {Phase::Steady, PhaseResult::Failed, {Phase::Pause, Ending::Disconnected}},
        {Phase::Steady, PhaseResult::Stopped, {Phase::Ended, Ending::Disconnected}},
        {Phase::Pause, PhaseResult::Done, {Phase::Connecting, Ending::None}},
        {Phase::Pause, PhaseResult::Stopped, {Phase::Ended, Ending::None}},
        {Phase::Drain, PhaseResult::InternalError, {Phase::Pause, Ending::InternalError}},
        {Phase::Connecting, PhaseResult::InternalError, {Phase::Pause, Ending::InternalError}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(detail::transition(c.from, c.result), c.to)
            << static_cast<int>(c.from) << " " << static_cast<int>(c.result);
    }
}

// One call of the client's listener, stamped with the fake clock. Tests subtract these stamps to
// check waits to the millisecond.
struct Report {
    std::int64_t at_ms;
    bool connected;
    bool scanning;
    std::string error;
    std::size_t channels;
};

// The log callback captures nothing, so its lines go to a global. The mutex is needed because the
// worker can log while the test thread searches.
std::mutex g_log_mu;
std::vector<std::string> g_log;

class SessionTest : public ::testing::Test {
  protected:
    // Clears the lines of the previous test before the callback is set, so log_lines() counts only
    // this session. ProviderDyingInEachPhase calls it again for each of its cases for the same
    // reason.
    void SetUp() override {
        {
            std::lock_guard lock(g_log_mu);
            g_log.clear();
        }
        set_log_callback([](int, const char* text) {
            std::lock_guard lock(g_log_mu);
            g_log.emplace_back(text);
        });
    }
    // The worker is stopped first, so that it no longer logs or reports when the callback is
    // removed and the fixture's members go.
    void TearDown() override {
        finish();
        set_log_callback(nullptr);
    }

    // Starts the client; `on_report` runs on the worker thread with every report.
    void start(std::function<void(EmberPlusClient&, const Report&)> on_report = {}) {
        client = std::make_unique<EmberPlusClient>("s", "console", provider.environment(time));
        // The listener is set before start(), so the very first report, "Connecting...", is not
        // missed.
        client->set_listener([this, on_report](const std::vector<EmberChannelState>& channels, bool connected,
                                               bool scanning, const std::string& error) {
            const Report r{time->now_ms(), connected, scanning, error, channels.size()};
            {
                // The lock covers only the push. on_report runs after it is released, so it may
                // call the client or all_reports() without locking `mu` a second time on the same
                // thread.
                std::lock_guard lock(mu);
                reports.push_back(r);
            }
            if (on_report) {
                on_report(*client, r);
            }
        });
        client->start();
    }
    // Moves the fake clock on to `ms`, an absolute time and not a step. The ASSERT leaves only
    // this helper: after a failure the test itself goes on.
    void run_until(std::int64_t ms) { ASSERT_TRUE(time->run_until(ms)) << "the worker never waited"; }
    // Stops the worker while it may be sitting in a wait on the fake clock. stop() gets a thread
    // of its own so that this one can release the clock meanwhile, and the release comes only once
    // the stop is requested, so the freed worker finds the request already there. With no client
    // it does nothing, so a second call is harmless.
    void finish() {
        if (!client) {
            return;
        }
        std::thread stopper([&] { client->stop(); });
        while (!client->stop_requested()) {
            std::this_thread::yield();
        }
        time->release();
        stopper.join();
        client.reset();
    }
    // Returns a copy, so the caller can walk through the reports while the worker adds more.
    std::vector<Report> all_reports() {
        std::lock_guard lock(mu);
        return reports;
    }
    // Puts each report into one word or text: a connected one reads "connected" whatever its error
    // text is, the others give their error. The expected lists in the tests are written in this
    // form.
    std::vector<std::string> errors() {
        std::vector<std::string> out;
        for (const auto& r : all_reports()) {
            out.push_back(r.connected ? "connected" : r.error);
        }
        return out;
    }
    static std::vector<std::string> log_lines(const std::string& needle) {
        std::lock_guard lock(g_log_mu);
        std::vector<std::string> out;
        for (const auto& l : g_log) {
            if (l.find(needle) != std::string::npos) {
                out.push_back(l);
            }
        }
        return out;
    }
    // Keeps the order in which the provider lists its requests; the tests rely on it to check
    // which path was asked first.
    std::vector<Request> requests_of(Kind kind) {
        std::vector<Request> out;
        for (const auto& r : provider.requests()) {
            if (r.kind == kind) {
                out.push_back(r);
            }
        }
        return out;
    }

    // The clock is declared before the provider because the provider's initializer uses it. `mu`
    // and `reports` come after the client and are therefore destroyed before it, so finish() must
    // have ended the worker by then.
    std::shared_ptr<FakeTime> time = std::make_shared<FakeTime>();
    FakeProvider provider{*time};
    std::unique_ptr<EmberPlusClient> client;
    std::mutex mu;
    std::vector<Report> reports;
};

TEST_F(SessionTest, AWholeSessionGoesThroughEveryPhase) {
    add_console(provider);
    start();
    run_until(3000);
    // "connected" appears twice: once when discovery has found the channels, before the Subscribes
    // go out, and once at the end of the drain with the initial values.
    EXPECT_EQ(errors(), (std::vector<std::string>{"Connecting...", "Scanning...", "connected", "connected"}));
    const auto rs = all_reports();
    ASSERT_EQ(rs.size(), 4u);
    EXPECT_TRUE(rs[0].scanning);
    EXPECT_TRUE(rs[1].scanning);
    EXPECT_EQ(rs[2].channels, 1u);
    // Values that come back during the subscribe are applied there, but the drain still waits for
    // them: only the label's value arrives inside the drain, which then runs its full second. The
    // subscribe itself waits for nothing.
    EXPECT_EQ(rs[3].at_ms - rs[2].at_ms, 1000);
    EXPECT_EQ(client->identity().vendor, EmberVendor::Lawo);

    std::vector<glow::Oid> dirs;
    for (const auto& r : requests_of(Kind::GetDirectory)) {
        dirs.push_back(r.path);
    }
    // The walk begins at the root, the empty path, and asks each node once, parents before
    // children. The entries below {0, 1} are not asked for a directory; they are the paths
    // subscribed to below.
    EXPECT_EQ(dirs, (std::vector<glow::Oid>{{}, {0}, {0, 0}, {0, 1}}));
    std::vector<glow::Oid> subscribed;
    for (const auto& r : requests_of(Kind::Subscribe)) {
        subscribed.push_back(r.path);
    }
    EXPECT_EQ(subscribed, (std::vector<glow::Oid>{{0, 1, 0}, {0, 1, 1}, {0, 1, 2}}));
    EXPECT_EQ(log_lines("drain done (2 of 3 OIDs never reported)").size(), 1u);

    // Steady state: a write goes out, its echo changes the channel and is reported.
    client->set_fader(0, -6);
    run_until(3500);
    const auto writes = requests_of(Kind::Write);
    ASSERT_EQ(writes.size(), 1u);
    // The fader goes out as an integer in hundredths: -6 becomes -600.
    EXPECT_EQ(writes[0].value, glow::Value{std::int64_t{-600}});
    EXPECT_EQ(client->channels().at(0).fader, -6.0);
    EXPECT_EQ(all_reports().size(), 5u);

    // The provider goes away: "Disconnected", the pause, and the next connection attempt.
    provider.refuse = true;
    // The opening keep-alive has already passed, so the one at 10000 ms is what kills the
    // provider. With the 5000 ms pause the next attempt falls at 15000 ms, well before the 20000
    // ms run below ends.
    provider.dies_after = [](const Request& r) { return r.kind == Kind::KeepAlive; };
    run_until(20000);
    const auto after = errors();
    // A lower bound, because further attempts may follow within the time. The first five reports
    // belong to the session above, so the loss starts at index 5.
    ASSERT_GE(after.size(), 8u);
    EXPECT_EQ(std::vector<std::string>(after.begin() + 5, after.begin() + 8),
              (std::vector<std::string>{"Disconnected", "Connecting...", "connect console:9000 failed"}));
    const auto rs2 = all_reports();
    // The loss empties the channel list at once, before the pause begins, and the device identity
    // is forgotten too.
    EXPECT_EQ(rs2[5].channels, 0u);
    EXPECT_EQ(rs2[6].at_ms - rs2[5].at_ms, 5000) << "pause of 50 x 100 ms";
    EXPECT_EQ(client->identity().vendor, EmberVendor::Unknown);
}

TEST_F(SessionTest, RootRequestGivesUpAfter4000Milliseconds) {
    add_console(provider);
    provider.answer_keep_alive = false;
    provider.answer_root = false;
    start();
    // The failure comes at 4750 ms and the pause ends at 9750 ms, so 9800 ms just takes in the
    // second "Connecting...". Sixteen receives would make exactly 4000 ms, which is not yet past
    // the limit; hence the seventeenth.
    run_until(9800);
    const auto rs = all_reports();
    ASSERT_GE(rs.size(), 4u);
    EXPECT_EQ(rs[2].error, "Discovery failed");
    // 500 ms waiting for the keep-alive answer, then 17 receives of 250 ms (the limit is passed
    // at 4001 ms).
    EXPECT_EQ(rs[2].at_ms, 500 + 17 * 250);
    EXPECT_EQ(rs[3].error, "Connecting...");
    EXPECT_EQ(rs[3].at_ms, rs[2].at_ms + 5000);
    EXPECT_EQ(log_lines("KA drain done (ceiling reached)").size(), 1u);
    EXPECT_EQ(log_lines("no response to root GetDirectory").size(), 1u);
}

TEST_F(SessionTest, SilentNodesWaitOutTheBatchAndAreRetriedOnce) {
    for (int i = 0; i < 40; ++i) {
        provider.directories[{}].push_back(glow::make_node(i, 'n' + std::to_string(i)));
    }
    for (int i = 0; i < 8; ++i) {
        provider.silent.insert({i});
    }
    start();
    run_until(20000);
    const auto dirs = requests_of(Kind::GetDirectory);
    // One request for the root, one for each of the 40 nodes and a second one for each of the 8
    // silent nodes. The log line below says 48 because it leaves out the root.
    ASSERT_EQ(dirs.size(), 1u + 40u + 8u);
    const std::int64_t first_batch = dirs[1].at_ms;
    // Index 0 is the root request, so 1 to 32 are the first batch, all sent at the same instant.
    // The 8 silent nodes are among them and hold back what follows.
    EXPECT_EQ(dirs[32].at_ms, first_batch);
    // The second batch waits for the first one's limit: 17 receives of 250 ms.
    EXPECT_EQ(dirs[33].path, (glow::Oid{32}));
    EXPECT_EQ(dirs[33].at_ms, first_batch + 4250);
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(dirs[41 + i].path, (glow::Oid{i}));
        EXPECT_EQ(dirs[41 + i].at_ms, first_batch + 4250);
    }
    EXPECT_EQ(log_lines("timed out twice — skipping node and its subtree").size(), 8u);
    EXPECT_EQ(log_lines("48 GetDirectory requests, depth 1/24, 0 recovered on retry, 8 lost").size(), 1u);
    const auto rs = all_reports();
    ASSERT_GE(rs.size(), 3u);
    EXPECT_TRUE(rs[2].connected);
    // The retries stay unanswered as well and cost a second 4250 ms. Lost nodes do not fail the
    // discovery: the client still connects.
    EXPECT_EQ(rs[2].at_ms, first_batch + 8500);
}

TEST_F(SessionTest, RequestBudgetEndsTheWalk) {
    provider.directories[{}] = {glow::make_node(0, "wide")};
    for (int i = 0; i < 5100; ++i) {
        provider.directories[{0}].push_back(glow::make_node(i, 'w' + std::to_string(i)));
    }
    start();
    run_until(1000);
    // The budget is checked between batches, so it can be overrun by part of one. After node {0}
    // and 156 batches, 1 + 4992 = 4993 requests are out, still below 5000, so a 157th batch goes
    // and makes 5025. The root request is counted here but not in the log.
    EXPECT_EQ(requests_of(Kind::GetDirectory).size(), 1u + 1u + 157u * 32u);
    EXPECT_EQ(log_lines("GetDirectory budget (5000) exhausted — stopping discovery").size(), 1u);
    EXPECT_EQ(log_lines("5025 GetDirectory requests, depth 2/24").size(), 1u);
    // Running out of budget ends the walk but is no failure: the client connects with what it has
    // found.
    EXPECT_EQ(errors().at(2), "connected");
}

TEST_F(SessionTest, ProviderDyingInEachPhase) {
    // `dies_after` picks the request after which the provider is gone, and `reports` lists only
    // the first reports expected. In the steady-state case `at_ms > 0` lets the opening keep-alive
    // at 0 pass, which would otherwise end the session much too early.
    const struct {
        const char* phase;
        std::function<bool(const Request&)> dies_after;
        bool refuse;
        std::vector<std::string> reports;
        const char* log;
    } cases[] = {
        {"connecting",
         {},
         true,
         {"Connecting...", "connect console:9000 failed"},
         "EmberPlus connect console"},
        {"root request",
         [](const Request& r) { return r.kind == Kind::GetDirectory && r.path.empty(); },
         false,
         {"Connecting...", "Scanning...", "Discovery failed"},
         "no response to root GetDirectory"},
        {"discovery",
         [](const Request& r) {
             return r.kind == Kind::GetDirectory && r.path == glow::Oid{0, 1};
         },
         false,
         {"Connecting...", "Scanning...", "Discovery failed"},
         "socket died during discovery"},
        {"subscribe",
         [](const Request& r) { return r.kind == Kind::Subscribe; },
         false,
         {"Connecting...", "Scanning...", "connected", "Subscribe failed"},
         "connection closed by peer during subscribe"},
        {"drain",
         [](const Request& r) {
             // This is the last of the three Subscribes. All of them get out, so the loss shows up
             // in the drain; dying after the first one is noticed during the subscribe itself.
             return r.kind == Kind::Subscribe && r.path == glow::Oid{0, 1, 2};
         },
         false,
         {"Connecting...", "Scanning...", "connected", "Subscribe failed"},
         "connection closed by peer during drain"},
        {"steady state",
         [](const Request& r) { return r.kind == Kind::KeepAlive && r.at_ms > 0; },
         false,
         {"Connecting...", "Scanning...", "connected", "connected", "Disconnected"},
         "connection closed by peer (steady-state)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.phase);
        SetUp();
        reports.clear();
        // Each case gets a new clock, so its times start again at 0, and a provider of its own
        // tied to that clock. That is why the client is built here and not by start(), which uses
        // the fixture's provider.
        time = std::make_shared<FakeTime>();
        FakeProvider dying(*time);
        add_console(dying);
        dying.refuse = c.refuse;
        dying.dies_after = c.dies_after;
        client = std::make_unique<EmberPlusClient>("s", "console", dying.environment(time));
        client->set_listener([this](const std::vector<EmberChannelState>& channels, bool connected,
                                    bool scanning, const std::string& error) {
            std::lock_guard lock(mu);
            reports.push_back({time->now_ms(), connected, scanning, error, channels.size()});
        });
        client->start();
        // Long enough for the slowest case, in which the provider dies at the keep-alive at 10000
        // ms.
        EXPECT_TRUE(time->run_until(14000));
        auto seen = errors();
        EXPECT_GE(seen.size(), c.reports.size());
        // Cuts off the reports of later connection attempts. A list that is too short is filled up
        // with empty texts and then fails the comparison.
        seen.resize(c.reports.size());
        EXPECT_EQ(seen, c.reports);
        EXPECT_EQ(all_reports().at(c.reports.size() - 1).channels, 0u);
        EXPECT_FALSE(log_lines(c.log).empty()) << c.log;
        finish();  // before `dying` goes
    }
}

TEST_F(SessionTest, WriteBetweenConnectedAndTheEndOfTheDrainGoesOutInSteadyState) {
    add_console(provider);
    // With no values coming back, the last "connected" report can only be the echo of the write.
    provider.report_on_subscribe = false;
    std::int64_t written_at = -1;
    start([&](EmberPlusClient& c, const Report& r) {
        // The user moves the fader as soon as the strip appears, before the initial values.
        if (r.connected && written_at < 0) {
            written_at = r.at_ms;
            c.set_fader(0, -10.5);
        }
    });
    run_until(3000);
    const auto rs = all_reports();
    // The fifth report is the provider's echo of the write.
    ASSERT_EQ(errors(), (std::vector<std::string>{"Connecting...", "Scanning...", "connected", "connected",
                                                  "connected"}));
    EXPECT_EQ(client->channels().at(0).fader, -10.5);
    // No value came back, so the drain waited its full second right after the subscribe.
    EXPECT_EQ(rs[3].at_ms - rs[2].at_ms, 1000);
    EXPECT_EQ(log_lines("drain done (3 of 3 OIDs never reported)").size(), 1u);
    const auto writes = requests_of(Kind::Write);
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].path, (glow::Oid{0, 1, 0}));
    EXPECT_EQ(writes[0].value, glow::Value{std::int64_t{-1050}});
    EXPECT_EQ(writes[0].at_ms, rs[3].at_ms) << "sent at the first steady-state pass";
    // The write was made at the first "connected" report but sent only 1000 ms later, so it was
    // kept through the subscribe and the drain.
    EXPECT_EQ(written_at, rs[2].at_ms);
}

// A console of `channels` strips, each with fader, channel_on and label.
void add_wide_console(FakeProvider& provider, int channels) {
    // add_console() supplies strip 1, whose directory is copied for strips 2 and up. A copied
    // strip c is then subscribed to as {0, c, 0} to {0, c, 2}.
    add_console(provider);
    for (int c = 2; c <= channels; ++c) {
        const std::string name = "Ch " + std::to_string(c);
        provider.directories[{0}].push_back(glow::make_node(c, name));
        provider.directories[{0, c}] = provider.directories[{0, 1}];
    }
}

TEST_F(SessionTest, SubscribeSendsEveryPathAtOnceAndAppliesWhatArrivedBetween) {
    add_wide_console(provider, 40);
    start();
    run_until(3000);
    const auto rs = all_reports();
    ASSERT_EQ(errors(), (std::vector<std::string>{"Connecting...", "Scanning...", "connected", "connected"}));
    const auto subscribes = requests_of(Kind::Subscribe);
    ASSERT_EQ(subscribes.size(), 120u);
    for (std::size_t i = 0; i < subscribes.size(); ++i) {
        SCOPED_TRACE(i);
        // Three paths per strip, with strips counted from 1: index 7 gives 7 / 3 + 1 = 3 and 7 % 3
        // = 1, so {0, 3, 1}.
        const int strip = i < 3 ? 1 : static_cast<int>(i / 3) + 1;
        EXPECT_EQ(subscribes[i].path, (glow::Oid{0, strip, static_cast<std::int32_t>(i % 3)}));
        EXPECT_EQ(subscribes[i].at_ms, rs[2].at_ms) << "no wait between two Subscribes";
    }
    // Each answer was taken by the turn before the next send; only the last one is left for the
    // drain, which then runs its full second for the others.
    EXPECT_EQ(log_lines("drain done (119 of 120 OIDs never reported)").size(), 1u);
    EXPECT_EQ(rs[3].at_ms - rs[2].at_ms, 1000);
}

TEST_F(SessionTest, IdleSteadyStateWakesOnlyForKeepAlives) {
    add_console(provider);
    start();
    run_until(5000);
    ASSERT_EQ(errors().size(), 4u);
    const int receives_before = provider.empty_receives();
    // Ends in the middle of an interval, so that neither the keep-alive at 40000 ms nor the one
    // due at 50000 ms lies on the edge of the count.
    run_until(45000);
    // From the opening keep-alive at 0 on, one every 10 seconds to the millisecond.
    std::vector<std::int64_t> keep_alives;
    for (const auto& r : requests_of(Kind::KeepAlive)) {
        keep_alives.push_back(r.at_ms);
    }
    EXPECT_EQ(keep_alives, (std::vector<std::int64_t>{0, 10000, 20000, 30000, 40000}));
    // One wait per keep-alive interval: those begun at 10, 20, 30 and 40 seconds (the answer to
    // each keep-alive is read without waiting for it).
    EXPECT_EQ(provider.empty_receives() - receives_before, 4);
    EXPECT_EQ(errors().size(), 4u) << "no report while nothing changes";
}

TEST_F(SessionTest, SteadyStateSendsAWriteAtOnceAndReportsAtTheEndOfTheWindow) {
    add_console(provider);
    start();
    run_until(5000);
    ASSERT_EQ(errors().size(), 4u);
    // The worker waits for the next keep-alive; the user's moves end that wait.
    client->set_fader(0, -6);
    run_until(5010);
    client->set_fader(0, -7);
    // The second echo arrives at 5010 ms, inside the window opened by the report at 5000 ms, and
    // is held until 5000 + 40 = 5040 ms. The first had no recent report before it and went out
    // immediately.
    run_until(5100);
    const auto writes = requests_of(Kind::Write);
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[0].at_ms, 5000);
    EXPECT_EQ(writes[1].at_ms, 5010);
    const auto rs = all_reports();
    ASSERT_EQ(rs.size(), 6u);
    EXPECT_EQ(rs[4].at_ms, 5000) << "the first echo is reported at once";
    EXPECT_EQ(rs[5].at_ms, 5040) << "the second waits out the 40 ms report window, no longer";
    EXPECT_EQ(client->channels().at(0).fader, -7.0);
}

}  // namespace
}  // namespace emberplus::test

/*
 * Tests the client without a provider: setters are called on a client that was never started, and
 * the frames they queue are taken back and decoded to see what would be written. Other tests run
 * the client's own thread against a connect function that throws, and drive the C interface
 * through its callbacks. Reports that come from a client thread are collected under a mutex, and
 * tests that set global callbacks or key names reset them before they end.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <string>
#include <vector>

#include "emberplus/ember_client.h"
#include "emberplus/ember_ffi.h"
#include "emberplus/glow_tree.h"
#include "emberplus/s101.h"
#include "ffi/registry.h"

namespace emberplus {
namespace {

// Decodes the value written by one queued frame.
glow::Value written_value(const PendingFrame& frame, glow::Oid* path = nullptr) {
    // The frame is undone in the reverse order of sending: the S101 decoder removes framing and
    // CRC, then the nine header bytes that wrap_in_s101 puts before the payload are skipped. A
    // frame that holds no element gives an empty value and leaves path as it was.
    glow::CapturingDomReader reader;
    s101::S101Decoder decoder([&](std::span<const std::uint8_t> p) { (void)reader.feed(p.subspan(9)); });
    decoder.feed(frame.bytes);
    if (reader.empty() || reader.front().children.empty()) {
        return {};
    }
    const auto& qp = reader.front().children[0];
    if (path != nullptr && qp.path) {
        *path = *qp.path;
    }
    return qp.contents ? qp.contents->value : glow::Value{};
}

// The connect function throws at once, so no socket is opened, and its text is what the client
// later reports as the error. The clock is a real one.
ClientEnvironment no_network() {
    ClientEnvironment env;
    env.connect = [](const net::SocketAddress& a) -> std::unique_ptr<net::ByteStream> {
        throw net::NetException("connect " + a.host + ":" + std::to_string(a.port) + " failed");
    };
    env.clock = std::make_shared<SteadyClock>();
    return env;
}

// Sets up one channel for each way of writing. Channel 0 has an integer fader and a switch written
// directly, channel 1 a real fader and separate write paths for its switches, and channel 2 has no
// paths at all.
EmberPlusClient& with_channels(EmberPlusClient& client) {
    std::vector<EmberChannelState> list;
    for (int i = 0; i < 3; ++i) {
        list.push_back(EmberChannelState::make(i));
    }
    list[0].fader_oid = {1, 0, 0};
    list[0].fader_type = "integer";
    list[0].on_oid = {1, 0, 1};
    list[1].fader_oid = {1, 1, 0};
    list[1].fader_type = "real";
    list[1].on_oid = {1, 1, 1};
    list[1].on_write_oid = {1, 1, 9, 0};
    list[1].pfl_write_oid = {1, 1, 8, 0};
    client.replace_channels(std::move(list));
    return client;
}

TEST(ClientSetters, FaderWritesWithinRangeOnly) {
    EmberPlusClient client("c", "127.0.0.1", no_network());
    with_channels(client);
    // Not finite, or just outside the range; -1000 itself is still accepted below.
    const double nothing[] = {std::nan(""), std::numeric_limits<double>::infinity(), 1000.5, -1000.01};
    for (double level : nothing) {
        client.set_fader(0, level);
    }
    // Indexes past either end of the list are ignored.
    client.set_fader(5, 0);
    client.set_fader(-1, 0);
    client.set_fader(2, 0);  // no fader path
    EXPECT_EQ(client.pending_count(), 0u);

    // An integer fader is written in hundredths: -10.5 becomes -1050, and 0.004 becomes 0.4, which
    // is written as 0. The real fader of channel 1 gets the level unscaled.
    client.set_fader(0, -1000);
    client.set_fader(0, -10.5);
    client.set_fader(0, 0.004);
    client.set_fader(1, -10.5);
    const auto frames = client.take_pending();
    // Three writes to the same fader stay three frames in call order; a later one does not replace
    // an earlier one.
    ASSERT_EQ(frames.size(), 4u);
    glow::Oid path;
    EXPECT_EQ(written_value(frames[0], &path), glow::Value{std::int64_t{-100000}});
    EXPECT_EQ(path, (glow::Oid{1, 0, 0}));
    EXPECT_EQ(written_value(frames[1]), glow::Value{std::int64_t{-1050}});
    EXPECT_EQ(written_value(frames[2]), glow::Value{std::int64_t{0}});
    EXPECT_EQ(written_value(frames[3]), glow::Value{-10.5});
    EXPECT_TRUE(client.channels()[0].fader == -60);  // unchanged until the provider reports
}

TEST(ClientSetters, DirectSwitchWriteChangesNothingLocally) {
    EmberPlusClient client("c", "127.0.0.1", no_network());
    with_channels(client);
    int reports = 0;
    client.set_listener([&](const auto&, bool, bool, const std::string&) { ++reports; });
    client.set_on(0, true);
    const auto frames = client.take_pending();
    ASSERT_EQ(frames.size(), 1u);
    glow::Oid path;
    EXPECT_EQ(written_value(frames[0], &path), glow::Value{true});
    EXPECT_EQ(path, (glow::Oid{1, 0, 1}));
    // With a direct path the local state waits for the provider to report the change, so neither
    // the channel nor the listener sees anything yet.
    EXPECT_FALSE(client.channels()[0].on);
    EXPECT_EQ(reports, 0);
    client.set_pfl(0, true);  // no PFL path at all
    EXPECT_EQ(client.pending_count(), 0u);
}

// A channel with a separate write path is switched by a simulated key: true for the press, then
// false for the release. The client changes its own state at once, without waiting for the
// provider.
TEST(ClientSetters, MfKeyPressQueuesPressAndReleaseAndReportsAtOnce) {
    EmberPlusClient client("c", "127.0.0.1", no_network());
    with_channels(client);
    std::vector<std::pair<bool, std::string>> reports;
    client.set_listener(
        [&](const std::vector<EmberChannelState>& ch, bool connected, bool scanning,
            const std::string& error) { reports.emplace_back(ch[1].on && connected && !scanning, error); });
    client.set_on(1, true);
    auto frames = client.take_pending();
    ASSERT_EQ(frames.size(), 2u);
    glow::Oid path;
    EXPECT_EQ(written_value(frames[0], &path), glow::Value{true});
    EXPECT_EQ(path, (glow::Oid{1, 1, 9, 0}));
    EXPECT_EQ(written_value(frames[1]), glow::Value{false});
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_TRUE(reports[0].first);
    EXPECT_EQ(reports[0].second, "");
    EXPECT_TRUE(client.channels()[1].on);
    // A key press toggles, so sending one for a state already reached would switch the channel off
    // again.
    client.set_on(1, true);  // already on: no key press
    EXPECT_EQ(client.pending_count(), 0u);
    EXPECT_EQ(reports.size(), 1u);
    client.set_pfl(1, true);
    frames = client.take_pending();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_TRUE(client.channels()[1].pfl);
}

// An exception from the listener must not leave the client, whether the report comes from a setter
// or from a direct notification.
TEST(ClientSetters, ThrowingListenerIsContained) {
    EmberPlusClient client("c", "127.0.0.1", no_network());
    with_channels(client);
    client.set_listener(
        [](const auto&, bool, bool, const std::string&) { throw std::runtime_error("boom"); });
    EXPECT_NO_THROW(client.set_on(1, true));
    EXPECT_NO_THROW(client._notify_listener(false, false, "x"));
}

TEST(ClientLifecycle, StopWithoutStartAndRestart) {
    EmberPlusClient client("c", "example.invalid", no_network());
    // Stopping a client that was never started must return without harm.
    client.stop();
    std::mutex mu;
    std::vector<std::string> errors;
    client.set_listener([&](const auto&, bool, bool, const std::string& e) {
        std::lock_guard lock(mu);
        errors.push_back(e);
    });
    client.start();
    // The second start must not add a second worker, whose reports would break the count of two
    // below.
    client.start();
    for (int i = 0; i < 100; ++i) {
        {
            // The lock is held only for the check, so that the client thread can add its reports
            // while this one sleeps.
            std::lock_guard lock(mu);
            if (errors.size() >= 2) {
                break;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const auto t0 = std::chrono::steady_clock::now();
    // By now the client is pausing before its next attempt, and stop has to cut that pause short.
    // It must also come before the end of the test, because the listener refers to mu and errors,
    // which are destroyed before client.
    client.stop();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(300));
    std::lock_guard lock(mu);
    ASSERT_EQ(errors.size(), 2u);  // no report after the stop during the pause
    EXPECT_EQ(errors[0], "Connecting...");
    EXPECT_EQ(errors[1], "connect example.invalid:9000 failed");
}

// Only a valid port after a single colon or after a closing bracket is split off. Otherwise the
// whole text stays the host, brackets included, and the port is 9000. A bare ::1 is therefore a
// host and not a host with port 1.
TEST(Address, Parsing) {
    const struct {
        const char* text;
        const char* host;
        int port;
    } cases[] = {
        {"console", "console", 9000},
        {"10.0.0.5:9092", "10.0.0.5", 9092},
        {"console:", "console:", 9000},
        {"console:abc", "console:abc", 9000},
        {"[::1]:9001", "::1", 9001},
        {"::1", "::1", 9000},
        {"[::1]", "[::1]", 9000},
        {"[::1]:x", "[::1]:x", 9000},
        {"host:99999999999", "host:99999999999", 9000},
        // Beyond 16 bits is an invalid port, never a wrapped one (70000 would be 4464).
        {"host:70000", "host:70000", 9000},
        {"host:65535", "host", 65535},
        {"", "", 9000},
    };
    for (const auto& c : cases) {
        const auto a = parse_address(c.text);
        EXPECT_EQ(a.host, c.host) << c.text;
        EXPECT_EQ(a.port, c.port) << c.text;
    }
}

// Letters become lower case, and spaces, hyphens and underscores are dropped. If nothing remains,
// the default applies: mf3 for the on key and mf4 for the PFL key.
TEST(Settings, LawoKeyNamesAreNormalised) {
    const std::pair<const char*, const char*> on_cases[] = {
        {nullptr, "mf3"}, {"", "mf3"}, {"_- _", "mf3"}, {"MF5a", "mf5a"}, {"mf 3", "mf3"}, {"MF_7", "mf7"}};
    for (const auto& [in, out] : on_cases) {
        ember_set_lawo_on_key(in);
        EXPECT_EQ(lawo_on_key(), out);
    }
    ember_set_lawo_pfl_key("");
    EXPECT_EQ(lawo_pfl_key(), "mf4");
    ember_set_lawo_pfl_key("MF-6");
    EXPECT_EQ(lawo_pfl_key(), "mf6");
    // The key names are shared by the whole process, so they are cleared for the tests that
    // follow.
    ember_set_lawo_on_key(nullptr);
    ember_set_lawo_pfl_key(nullptr);
}

// The callbacks are plain function pointers and cannot capture, so what they collect has to be
// global.
std::vector<std::pair<std::string, std::string>> g_states;
std::vector<std::string> g_logs;

TEST(Ffi, FailureToStartAClientIsLoggedAndReported) {
    g_states.clear();
    g_logs.clear();
    ember_init([](const char* id, const char* text) { g_states.emplace_back(id, text); });
    ember_log_init([](int level, const char* text) {
        // Messages of other levels are left out so that they cannot upset the count of one below.
        if (level == 2) {
            g_logs.emplace_back(text);
        }
    });
    // The factory fails in the way std::thread does when the system has no thread to give.
    // replace_client must catch this, tell the surface only "Internal error" and keep the details
    // for the log.
    detail::replace_client("ember-9", []() -> std::shared_ptr<EmberPlusClient> {
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                                "thread constructor failed");
    });
    ember_init(nullptr);
    ember_log_init(nullptr);
    ASSERT_EQ(g_states.size(), 1u);
    EXPECT_EQ(g_states[0].first, "ember-9");
    EXPECT_NE(g_states[0].second.find(R"("connected":false,"scanning":false,"error":"Internal error")"),
              std::string::npos)
        << g_states[0].second;
    ASSERT_EQ(g_logs.size(), 1u);
    // Only the start of the text is compared, because system_error appends a description that
    // differs between platforms.
    EXPECT_EQ(
        g_logs[0].rfind("EmberPlus: could not start the client of ember-9: thread constructor failed", 0), 0u)
        << g_logs[0];
    ember_set_fader("ember-9", 0, 0.0);  // no client was registered
}

// The surfaces that the state callback has heard of, in the order of their first report.
struct StateReports {
    std::mutex mu;
    std::condition_variable cv;
    std::vector<std::string> surfaces;
};
StateReports g_reports;

// Runs on client threads, hence the lock; the id is copied into the list, which then no longer
// depends on the caller's text.
void record_state(const char* core_id, const char*) {
    std::lock_guard lock(g_reports.mu);
    g_reports.surfaces.emplace_back(core_id);
    g_reports.cv.notify_all();
}

TEST(Ffi, AbsentTextsAndUnknownSurfacesDoNothing) {
    ember_init(record_state);
    ember_connect(nullptr, "127.0.0.1:1");
    ember_connect("absent-address", nullptr);
    ember_disconnect(nullptr);
    ember_disconnect("unknown");
    ember_set_fader(nullptr, 0, 1.0);
    ember_set_on("unknown", 0, true);
    ember_set_pfl("unknown", -1, true);

    // A surface that does connect reports at once; by then a client started by any call above would
    // have reported too, under its own id.
    ember_connect("probe", "127.0.0.1:1");
    {
        std::unique_lock lock(g_reports.mu);
        // The predicate is checked before waiting, so a report that arrived before this line is
        // not missed.
        ASSERT_TRUE(g_reports.cv.wait_for(lock, std::chrono::seconds(10), [] {
            return std::find(g_reports.surfaces.begin(), g_reports.surfaces.end(), "probe") !=
                   g_reports.surfaces.end();
        }));
    }
    // The lock is released by now, since a client that is still reporting needs it in
    // record_state. The second call finds nothing left to stop and must do no harm.
    ember_shutdown();
    ember_shutdown();
    ember_init(nullptr);
    std::lock_guard lock(g_reports.mu);
    // Any other id would mean that one of the calls with a null or unknown argument had started a
    // client.
    for (const auto& surface : g_reports.surfaces)
        EXPECT_EQ(surface, "probe");
}

}  // namespace
}  // namespace emberplus

// The whole mixer through its module interface, against the sound server of the test
// environment: Sine_A (440 Hz, 48 kHz) and Sine_B (1 kHz, 44.1 kHz) become strips 0 and 1, the
// Master is strip 2; PGM_Out (48 kHz, the default) and PFL_Out (44.1 kHz) are the outputs.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "desktop/desktop.h"
#include "pulse_probe.h"
#include "recording_app.h"
#include "warm_sink.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;

probe::RecordingApp& app() {
    static const auto recording = [] {
        auto handle = std::make_shared<probe::RecordingApp>();
        desktop::APP.set_once(handle);
        return handle;
    }();
    return *recording;
}

bool is_state(const json& event) {
    return event.value("type", "") == "state";
}
bool is_connected(const json& event) {
    return is_state(event) && event.value("connected", false);
}

// One session for the length of a test.
class Session {
  public:
    explicit Session(desktop::Outputs outputs = {}, std::string id = "desktop-1") : id_(std::move(id)) {
        app().clear();
        const auto error = desktop::connect(id_, outputs);
        EXPECT_EQ(error, std::nullopt);
    }
    ~Session() { desktop::disconnect(id_); }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    json connected() {
        auto state = app().wait_for(is_connected);
        if (!state)
            throw std::runtime_error("no connected state");
        return *state;
    }
    // The test server's null sinks and sine sources work in 2 s chunks until low-latency streams
    // have been attached for one chunk, so the sources arrive in a burst and then pause once.
    // Waits until both sources have metered a steady -6.0 for 400 ms.
    void flowing() {
        const auto until = std::chrono::steady_clock::now() + 6s;
        while (std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(50ms);
            const auto events = app().events();
            const auto times = app().times();
            std::optional<std::size_t> last_steady;
            std::optional<std::chrono::steady_clock::time_point> last_unsteady;
            for (std::size_t i = 0; i < events.size(); ++i) {
                if (events[i].value("type", "") != "levels")
                    continue;
                const json& levels = events[i]["levels"];
                if (levels[0] == json{-6.0, -6.0} && levels[1] == json{-6.0, -6.0})
                    last_steady = i;
                else
                    last_unsteady = times[i];
            }
            const auto now = std::chrono::steady_clock::now();
            if (last_steady && (!last_unsteady ||
                                (*last_unsteady < times[*last_steady] && now - times[*last_steady] > 400ms)))
                return;
        }
        throw std::runtime_error("the sources never flowed steadily");
    }
    // The first connected state from the mark on that matches.
    json next_state(const std::function<bool(const json&)>& match, std::chrono::milliseconds limit = 3s) {
        auto state = app().wait_for([&](const json& event) { return is_connected(event) && match(event); },
                                    limit, mark_);
        if (!state)
            throw std::runtime_error("no such state");
        return *state;
    }
    void mark() { mark_ = app().count(); }
    void send(const std::string& text) { EXPECT_EQ(desktop::send(id_, text), std::nullopt) << text; }
    void outputs(const desktop::Outputs& outputs) {
        mark();
        desktop::set_outputs(id_, outputs);
    }

  private:
    std::string id_;
    std::size_t mark_ = 0;
};

std::string on(int ch, bool value) {
    return R"({"type":"setOn","ch":)" + std::to_string(ch) + R"(,"value":)" + (value ? "true" : "false") +
           "}";
}
std::string pfl(int ch, bool value) {
    return R"({"type":"setPfl","ch":)" + std::to_string(ch) + R"(,"value":)" + (value ? "true" : "false") +
           "}";
}
std::string fader(int ch, double db) {
    return R"({"type":"setFader","ch":)" + std::to_string(ch) + R"(,"value":)" + std::to_string(db) + "}";
}

TEST(Mixer, StartsScanningThenConnectsWithAStripPerSource) {
    std::vector<json> events;
    {
        Session session;
        const json state = session.connected();
        EXPECT_EQ(app().texts().front(),
                  R"({"connected":false,"coreId":"desktop-1","error":"","scanning":true,"type":"state"})");
        EXPECT_EQ(app().events().at(1), state);
        const json& faders = state["faders"];
        ASSERT_EQ(faders.size(), 3U);
        EXPECT_EQ(faders[0], json::parse(R"({"channels":1,"fader":0.0,"id":0,"label":"Sine_A","master":false,
            "offline":false,"on":false,"pfl":false,"rate":48000})"));
        EXPECT_EQ(faders[1]["label"], "Sine_B");
        EXPECT_EQ(faders[1]["rate"], 44100);
        EXPECT_EQ(faders[2], json::parse(R"({"channels":2,"fader":0.0,"id":2,"label":"Master","master":true,
            "offline":false,"on":true,"pfl":false,"rate":48000})"));
        json output = state["output"];
        EXPECT_TRUE(output["block"] == 0 || output["block"] == 480) << output;  // the outputs open first
        output.erase("block");
        EXPECT_EQ(output, json::parse(R"({"channels":2,"name":"PGM_Out","rate":48000})"));
        EXPECT_EQ(
            state["pfl"],
            json::parse(R"({"block":0,"channels":0,"name":"","pgmOnPfl":false,"rate":0,"route":"off"})"));
        EXPECT_EQ(state["scanning"], false);
        // The output callbacks report their block size within a cycle or two.
        EXPECT_EQ(
            session.next_state([](const json& s) { return s["output"]["block"] != 0; })["output"]["block"],
            480);
        // module-sine-source plays at amplitude 0.5: -6.0 dB on both sides; the Master hears nothing.
        const auto levels = app().wait_for([](const json& event) {
            return event.value("type", "") == "levels" && event["levels"][0] == json{-6.0, -6.0} &&
                   event["levels"][1] == json{-6.0, -6.0};
        });
        ASSERT_TRUE(levels.has_value());
        EXPECT_EQ((*levels)["levels"][2], json({-160.0, -160.0}));
        EXPECT_EQ((*levels)["coreId"], "desktop-1");
    }
    events = app().events();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(),
              json::parse(R"({"connected":false,"coreId":"desktop-1","error":"","scanning":false,
        "type":"state"})"));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(app().events().size(), events.size());
}

TEST(Mixer, OnFaderAndMasterShapeTheProgramme) {
    const probe::WarmSink warm("pgm_out");
    Session session;
    session.connected();
    session.flowing();
    session.send(on(1, true));
    const probe::Recording on_air = probe::record_steady("pgm_out", 48000, 0.5, 0.25);
    EXPECT_NEAR(probe::steady_tone_db(on_air, 1000), -6.0, 0.3);
    EXPECT_NEAR(probe::steady_tone_db(on_air, 1000, 1), -6.0, 0.3);
    EXPECT_LT(probe::steady_tone_db(on_air, 440), -60.0);
    EXPECT_TRUE(app().wait_for([](const json& event) {
        return event.value("type", "") == "levels" && event["levels"][2] == json{-6.0, -6.0};
    }));

    session.send(fader(1, -6));
    const probe::Recording lower = probe::record_steady("pgm_out", 48000, 0.5, 0.1);
    EXPECT_NEAR(probe::steady_tone_db(lower, 1000), -12.0, 0.3);

    session.send(on(2, false));  // the Master
    const probe::Recording silent = probe::record_monitor("pgm_out", 48000, 0.3, 0.1);
    EXPECT_LT(probe::peak_db(silent), -90.0);
    EXPECT_LT(probe::peak_db(silent, 1), -90.0);
}

TEST(Mixer, PflListensOnItsOwnDeviceWhateverOnAndFaderSay) {
    const probe::WarmSink warm_pgm("pgm_out");
    const probe::WarmSink warm_pfl("pfl_out");
    Session session({"", "PFL_Out", false, 0});
    const json state = session.connected();
    json route = state["pfl"];
    route.erase("block");
    EXPECT_EQ(
        route,
        json::parse(R"({"channels":2,"name":"PFL_Out","pgmOnPfl":false,"rate":44100,"route":"device"})"));
    session.flowing();
    session.send(fader(0, -60));
    session.send(pfl(0, true));
    const probe::Recording listen = probe::record_steady("pfl_out", 44100, 0.5, 0.25);
    EXPECT_NEAR(probe::steady_tone_db(listen, 440), -6.0, 0.3);
    EXPECT_LT(probe::steady_tone_db(listen, 1000), -60.0);
    EXPECT_LT(probe::tone_db(probe::record_monitor("pgm_out", 48000, 0.3), 440), -60.0);

    // PGM on PFL: the programme while no PFL is lit, the PFL source while one is.
    session.send(on(1, true));
    session.outputs({"", "PFL_Out", true, 0});
    const json switched = session.next_state([](const json& s) { return s["pfl"]["pgmOnPfl"] == true; });
    EXPECT_EQ(switched["pfl"]["route"], "device");
    const probe::Recording still_pfl = probe::record_steady("pfl_out", 44100, 0.3, 0.1);
    EXPECT_NEAR(probe::steady_tone_db(still_pfl, 440), -6.0, 0.3);
    EXPECT_LT(probe::steady_tone_db(still_pfl, 1000), -60.0);
    session.send(pfl(0, false));
    const probe::Recording programme = probe::record_steady("pfl_out", 44100, 0.5, 0.15);
    EXPECT_NEAR(probe::steady_tone_db(programme, 1000), -6.0, 0.3);
    EXPECT_LT(probe::steady_tone_db(programme, 440), -60.0);

    session.outputs({"", "PGM_Out", true, 0});
    json conflict = session.next_state([](const json&) { return true; })["pfl"];
    conflict.erase("block");  // keeps the last PFL block size
    EXPECT_EQ(conflict,
              json::parse(R"({"channels":0,"name":"PGM_Out","pgmOnPfl":true,"rate":0,"route":"conflict"})"));
    session.outputs({"", "Nope", false, 0});
    const json missing = session.next_state([](const json&) { return true; });
    EXPECT_EQ(missing["pfl"]["route"], "missing");
    EXPECT_EQ(missing["pfl"]["name"], "Nope");
    EXPECT_EQ(missing["output"]["name"], "PGM_Out");
}

TEST(Mixer, LostPflDeviceLeavesTheProgrammePlaying) {
    probe::Module spare(
        "module-null-sink sink_name=spare_pfl rate=48000 sink_properties=device.description=Spare_PFL");
    ASSERT_TRUE(probe::wait_for_sink("spare_pfl", true, 2s));
    const probe::WarmSink warm("pgm_out");
    Session session({"", "Spare_PFL", false, 0});
    EXPECT_EQ(session.connected()["pfl"]["route"], "device");
    session.flowing();
    session.send(on(1, true));
    session.mark();
    spare.unload();
    const json lost = session.next_state([](const json& s) { return s["pfl"]["route"] != "device"; });
    EXPECT_EQ(lost["pfl"]["route"], "lost");
    EXPECT_EQ(lost["pfl"]["name"], "Spare_PFL");
    EXPECT_EQ(lost["connected"], true);
    EXPECT_NEAR(probe::steady_tone_db(probe::record_steady("pgm_out", 48000, 0.4), 1000), -6.0, 0.3);
}

TEST(Mixer, UnpluggedInputKeepsItsStripOffline) {
    probe::Module source(probe::silent_source_module("gone_in", "Gone_In"));
    ASSERT_TRUE(probe::wait_for_source("gone_in", true, 2s));
    Session session;
    const json state = session.connected();
    ASSERT_EQ(state["faders"].size(), 4U);
    EXPECT_EQ(state["faders"][2]["label"], "Gone_In");
    EXPECT_EQ(state["faders"][2]["offline"], false);
    EXPECT_EQ(state["faders"][3]["id"], 3);
    session.mark();
    source.unload();
    const json offline = session.next_state([](const json& s) { return s["faders"][2]["offline"] == true; });
    EXPECT_EQ(offline["connected"], true);
    EXPECT_EQ(offline["faders"][0]["offline"], false);
    EXPECT_EQ(offline["faders"][3]["label"], "Master");
}

TEST(Mixer, LostPgmDeviceEndsTheSessionWithOneState) {
    probe::Module spare(
        "module-null-sink sink_name=spare_pgm rate=48000 sink_properties=device.description=Spare_PGM");
    ASSERT_TRUE(probe::wait_for_sink("spare_pgm", true, 2s));
    Session session({"Spare_PGM", "", false, 0});
    EXPECT_EQ(session.connected()["output"]["name"], "Spare_PGM");
    EXPECT_EQ(desktop::connect("dhd-2", {}), "busy");
    session.mark();
    spare.unload();
    ASSERT_TRUE(
        app().wait_for([](const json& event) { return is_state(event) && event["error"] == "output-lost"; }));
    std::this_thread::sleep_for(300ms);
    int lost = 0;
    for (const json& event : app().events())
        lost += is_state(event) && event["error"] == "output-lost" ? 1 : 0;
    EXPECT_EQ(lost, 1);
    EXPECT_EQ(app().events().back(),
              json::parse(R"({"connected":false,"coreId":"desktop-1","error":"output-lost",
        "scanning":false,"type":"state"})"));
    const std::size_t before = app().count();
    desktop::set_outputs("desktop-1", {"", "", false, 0});
    std::this_thread::sleep_for(150ms);
    EXPECT_EQ(app().count(), before);
    // The ended session no longer holds the mixer for another surface.
    EXPECT_EQ(desktop::connect("dhd-2", {}), std::nullopt);
    EXPECT_TRUE(
        app().wait_for([](const json& event) { return is_connected(event) && event["coreId"] == "dhd-2"; }));
    desktop::disconnect("dhd-2");
}

TEST(Mixer, OneSurfaceAtATimeAndReconnectRestarts) {
    Session session;
    session.connected();
    EXPECT_EQ(desktop::connect("dhd-2", {}), "busy");
    desktop::disconnect("dhd-2");
    desktop::disconnect("unknown");
    session.mark();
    EXPECT_EQ(desktop::connect("desktop-1", {}), std::nullopt);
    const auto events = app().events();
    ASSERT_GE(events.size(), 3U);
    // The old session's stopped state comes before the new one's scanning state.
    const auto stopped = std::find_if(events.begin(), events.end(), [](const json& event) {
        return is_state(event) && !event["connected"].get<bool>() && !event["scanning"].get<bool>();
    });
    ASSERT_NE(stopped, events.end());
    EXPECT_EQ((*stopped)["error"], "");
    const auto after = static_cast<std::size_t>(stopped - events.begin()) + 1;
    const auto next = app().wait_for([](const json&) { return true; }, 3s, after);
    ASSERT_TRUE(next.has_value());
    EXPECT_EQ((*next)["scanning"], true);
    EXPECT_TRUE(app().wait_for([](const json& event) { return is_connected(event); }, 3s, after));
}

TEST(Mixer, SendTextsAndClamps) {
    app();
    const auto parse_error = desktop::send("desktop-1", "not json");
    ASSERT_TRUE(parse_error.has_value());
    EXPECT_EQ(parse_error->rfind("[json.exception.parse_error", 0), 0U) << *parse_error;
    EXPECT_EQ(desktop::send("desktop-1", fader(0, 3)), std::nullopt);  // no session: nothing happens

    Session session;
    session.connected();
    EXPECT_EQ(desktop::send("desktop-1", R"({"type":"setOn","ch":3,"value":true})"), "no such channel");
    EXPECT_EQ(desktop::send("desktop-1", R"({"type":"setOn","ch":1.5,"value":true})"), "ch required");
    EXPECT_EQ(desktop::send("desktop-1", R"({"type":"mute","ch":0})"), "unknown message type 'mute'");
    EXPECT_EQ(desktop::send("other", R"({"type":"setOn","ch":3,"value":true})"), std::nullopt);
    session.send(R"({"type":"setFader","ch":0,"value":25})");
    session.send(R"({"type":"setFader","ch":1,"value":-100})");
    session.send(R"({"type":"setFader","ch":2,"value":-12.35})");
    session.send(R"({"type":"setOn","ch":0,"value":1})");
    session.outputs({});  // a state follows the applied request
    const json state = session.next_state([](const json&) { return true; });
    EXPECT_EQ(state["faders"][0]["fader"], 10.0);
    EXPECT_EQ(state["faders"][1]["fader"], -60.0);
    EXPECT_EQ(state["faders"][2]["fader"], -12.4);
    EXPECT_EQ(state["faders"][0]["on"], false);
}

TEST(Mixer, BlockSizeRequestsAndRenamedDefaultReopenNothing) {
    Session session({"", "", false, 256});
    session.connected();
    session.mark();
    EXPECT_EQ(session.next_state([](const json& s) { return s["output"]["block"] != 0; })["output"]["block"],
              256);
    session.outputs({"", "", false, 1024});
    EXPECT_EQ(session.next_state([](const json&) { return true; })["output"]["block"], 256);
    session.outputs({"PGM_Out", "", false, 1024});  // the default by its name: the same stream
    EXPECT_EQ(session.next_state([](const json&) { return true; })["output"]["block"], 256);
    std::this_thread::sleep_for(200ms);
    for (const json& event : app().events()) {
        if (is_connected(event)) {
            EXPECT_NE(event["output"]["block"], 1024);
        }
    }
}

TEST(Mixer, MissingPgmDeviceEndsTheStart) {
    Session session({"Nope", "", false, 0});
    const auto ended =
        app().wait_for([](const json& event) { return is_state(event) && event["error"] != ""; });
    ASSERT_TRUE(ended.has_value());
    EXPECT_EQ(*ended,
              json::parse(R"({"connected":false,"coreId":"desktop-1","error":"pgm-missing","scanning":false,
        "type":"state"})"));
    EXPECT_EQ(app().events().size(), 2U);
}

// Puts the default sink back, whatever a test made it.
struct DefaultSink {
    ~DefaultSink() { (void)probe::pactl("set-default-sink pgm_out"); }
};

TEST(Mixer, OutputDevicesAndTheDefaultByIdentity) {
    auto listed = desktop::output_devices();
    ASSERT_TRUE(listed.ok()) << listed.error();
    EXPECT_EQ(listed.value(), json::parse(R"([{"channels":2,"isDefault":true,"name":"PGM_Out","rate":48000},
        {"channels":2,"isDefault":false,"name":"PFL_Out","rate":44100}])"));

    probe::Module first(
        "module-null-sink sink_name=twin_a rate=48000 sink_properties=device.description=Twin");
    probe::Module second(
        "module-null-sink sink_name=twin_b rate=48000 sink_properties=device.description=Twin");
    ASSERT_TRUE(probe::wait_for_sink("twin_b", true, 2s));
    const DefaultSink restore;
    (void)probe::pactl("set-default-sink twin_b");
    listed = desktop::output_devices();
    ASSERT_TRUE(listed.ok());
    ASSERT_EQ(listed.value().size(), 4U);
    EXPECT_EQ(listed.value()[2],
              json::parse(R"({"channels":2,"isDefault":false,"name":"Twin","rate":48000})"));
    EXPECT_EQ(listed.value()[3],
              json::parse(R"x({"channels":2,"isDefault":true,"name":"Twin (2)","rate":48000})x"));
    EXPECT_EQ(listed.value()[0]["isDefault"], false);

    const probe::WarmSink warm("twin_b");
    Session session;
    EXPECT_EQ(session.connected()["output"]["name"], "Twin (2)");
    session.flowing();
    session.send(on(1, true));
    EXPECT_NEAR(probe::steady_tone_db(probe::record_steady("twin_b", 48000, 0.4, 0.25), 1000), -6.0, 0.3);
    EXPECT_LT(probe::peak_db(probe::record_monitor("twin_a", 48000, 0.2)), -90.0);
}

TEST(Mixer, DisconnectAndSendNeverHangOnAStoppedServer) {
    Session session;
    session.connected();
    {
        const probe::ServerPause pause;
        std::this_thread::sleep_for(50ms);
        const auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(desktop::send("desktop-1", on(0, true)), std::nullopt);
        desktop::disconnect("desktop-1");
        EXPECT_LT(std::chrono::steady_clock::now() - started, 500ms);
    }
    const json last = app().events().back();
    EXPECT_EQ(last["connected"], false);
    EXPECT_EQ(last["error"], "");
}

// What one stretch of playback lost, stream by stream ("" when nothing).
std::string losses(const desktop::StreamCounts& before, const desktop::StreamCounts& after) {
    std::string lost;
    for (std::size_t i = 0; i < after.streams.size(); ++i) {
        const auto underruns = after.streams[i].underruns - before.streams[i].underruns;
        const auto overruns = after.streams[i].overruns - before.streams[i].overruns;
        if (underruns != 0 || overruns != 0)
            lost += after.streams[i].name + ": " + std::to_string(underruns) + " underruns, " +
                    std::to_string(overruns) + " overruns; ";
    }
    return lost;
}

// A stretch of steady playback of both sources into PGM and PFL loses nothing anywhere: no strip's
// queue runs short or is cut, and neither the server's outputs nor its inputs run out or over.
// A fault of the mixer (a wrong block size, rate or fill control) loses more than once a second,
// so in every stretch of a second. A loaded machine stalls the sound server now and then, and on a
// virtual machine whose host is busy every thread, real-time ones too, stalls again and again for
// tens of seconds; a stall longer than the server's cycle loses a cycle of the inputs for every
// client, which the strip's queue cannot make up. So a stretch that lost something is followed by
// another, and the test fails when 24 in a row lost, naming what each lost.
TEST(Mixer, SteadyPlaybackCountsNoUnderrunsOrOverruns) {
    const probe::WarmSink warm_pgm("pgm_out");
    const probe::WarmSink warm_pfl("pfl_out");
    Session session({"", "PFL_Out", true, 480});
    session.connected();
    session.flowing();
    session.send(on(0, true));
    session.send(on(1, true));
    // A capture opening on PipeWire's pulse server holds up what that server hands its other
    // clients for 30 to 60 ms, 0.1 s after it opens, more than a strip's queue holds between two
    // blocks: the listener on PGM opens before the first stretch, not inside one.
    const probe::SourceWatch listener("pgm_out.monitor", 48000, -60.0);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    std::vector<std::string> lost;
    for (int stretch = 0; stretch < 24; ++stretch) {
        const desktop::StreamCounts before = desktop::stream_counts();
        ASSERT_EQ(before.streams.size(), 4U);  // Sine_A, Sine_B, PGM, PFL
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const desktop::StreamCounts after = desktop::stream_counts();
        ASSERT_EQ(after.streams.size(), before.streams.size());
        lost.push_back(losses(before, after));
        if (lost.back().empty())
            break;
    }
    std::string every;
    for (const std::string& stretch : lost)
        every += stretch + "| ";
    EXPECT_TRUE(lost.back().empty()) << "every stretch lost: " << every;
}

// A source the mixer listens to, by its server name, rate and its strip's label.
struct Heard {
    std::string source;
    std::uint32_t rate;
    std::string label;
};

// Many sessions one after another, while a capture of its own listens to every listed input: in
// each session, every input is heard by the mixer (its strip meters sound), by that capture after
// the session connected, and (on PipeWire) by a new capture joining the session.  A source silenced for every
// client while the mixer holds it shows in some sessions only, so the failure names each session and whom the
// source was silent for.
std::vector<std::string> silent_sessions(const std::vector<Heard>& inputs, int sessions) {
    constexpr double AUDIBLE_DB = -30.0;
    const probe::WarmSink warm("pgm_out");
    std::vector<std::unique_ptr<probe::SourceWatch>> watches;
    for (const Heard& input : inputs)
        watches.push_back(std::make_unique<probe::SourceWatch>(input.source, input.rate, AUDIBLE_DB));
    std::vector<std::string> silent;
    for (int round = 0; round < sessions; ++round) {
        Session session;
        const json state = session.connected();
        const auto connected = std::chrono::steady_clock::now();
        std::vector<std::size_t> strips;
        for (const Heard& input : inputs) {
            const json& faders = state["faders"];
            const auto strip = std::find_if(faders.begin(), faders.end(),
                                            [&](const json& fader) { return fader["label"] == input.label; });
            if (strip == faders.end())
                throw std::runtime_error("no strip " + input.label);
            strips.push_back(static_cast<std::size_t>(strip - faders.begin()));
        }
        std::vector<bool> metered(inputs.size(), false);
        (void)app().wait_for(
            [&](const json& event) {
                if (event.value("type", "") != "levels")
                    return false;
                bool all = true;
                for (std::size_t i = 0; i < strips.size(); ++i) {
                    metered[i] = metered[i] || event["levels"][strips[i]][0].get<double>() > AUDIBLE_DB;
                    all = all && metered[i];
                }
                return all;
            },
            3s);
        for (std::size_t i = 0; i < inputs.size(); ++i) {
            // PulseAudio hands a new capture of a sine source its first audio only with the
            // source's next chunk, seconds later; there the held capture stands for it.
            const bool captured =
                watches[i]->heard_after(connected, std::chrono::steady_clock::now() + 1s) &&
                (!probe::on_pipewire() || probe::hears(inputs[i].source, inputs[i].rate, 1.0, AUDIBLE_DB));
            if (!metered[i] || !captured)
                silent.push_back("session " + std::to_string(round + 1) + ": " + inputs[i].label +
                                 " silent for " +
                                 (!metered[i] && !captured ? "both"
                                  : !metered[i]            ? "the mixer"
                                                           : "the capture"));
        }
    }
    return silent;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines)
        text += line + "\n";
    return text;
}

// PipeWire's pulse server is where a held capture silenced sources; on PulseAudio, whose sine
// sources take seconds to settle into each new session, fewer sessions keep the test short.
int sessions() {
    return probe::on_pipewire() ? 50 : 10;
}

// The environment's sources, which drive their own timing as sound cards do (PulseAudio's sine
// sources, PipeWire's driving tones).
TEST(Mixer, TheSourcesAreHeardInEverySession) {
    const std::vector<std::string> silent =
        silent_sessions({{"sine_a", 48000, "Sine_A"}, {"sine_b", 44100, "Sine_B"}}, sessions());
    EXPECT_TRUE(silent.empty()) << silent.size() << " silent:\n" << joined(silent);
}

// Virtual sources fed by a client, as a desktop's virtual devices are, at both rates (PipeWire
// only); the driving sources are there too.
TEST(Mixer, FedVirtualSourcesAreHeardInEverySession) {
    const probe::FedSource feed_a("feed_a", "Feed_A", 440, 48000);
    const probe::FedSource feed_b("feed_b", "Feed_B", 1000, 44100);
    const std::vector<std::string> silent =
        silent_sessions({{"feed_a", 48000, "Feed_A"}, {"feed_b", 44100, "Feed_B"}}, sessions());
    EXPECT_TRUE(silent.empty()) << silent.size() << " silent:\n" << joined(silent);
}

// Without a sound server the commands say so, rather than passing on the socket's complaint.
TEST(Mixer, WithoutASoundServerTheTextSaysSo) {
    app();
    const std::string server = std::getenv("PULSE_SERVER") != nullptr ? std::getenv("PULSE_SERVER") : "";
    setenv("PULSE_SERVER", "unix:/nonexistent/tavilorne/native", 1);
    const auto listed = desktop::output_devices();
    {
        Session session;
        const auto ended = app().wait_for(
            [](const json& event) { return is_state(event) && !event["scanning"].get<bool>(); });
        ASSERT_TRUE(ended.has_value());
        EXPECT_EQ((*ended)["error"], "no sound server is running");
        EXPECT_EQ((*ended)["connected"], false);
    }
    setenv("PULSE_SERVER", server.c_str(), 1);
    ASSERT_FALSE(listed.ok());
    EXPECT_EQ(listed.error(), "no sound server is running");
    EXPECT_TRUE(desktop::output_devices().ok());
}

}  // namespace

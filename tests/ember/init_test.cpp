// What init does once per process: the first handle stays, reports before it are dropped, and
// the Lawo key names come from the site configuration.  Its own program, as init happens once.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>

#include "command_call.h"
#include "config/data_dir.h"
#include "ember/ember.h"
#include "peer.h"
#include "recording_app.h"
#include "temp_home.h"

namespace ember::test {
namespace {

using namespace std::chrono_literals;
using emberplus::test::NodePeer;
using nlohmann::json;

// A home whose surface.cfg swaps the keys: ON on MF4, PFL on MF3.
void write_swapped_keys(const TempHome& home) {
    ASSERT_TRUE(home.made());
    std::string path = home.path();
    for (std::string_view segment : config::DATA_DIR_SEGMENTS) {
        path += '/';
        path += segment;
        ASSERT_EQ(::mkdir(path.c_str(), 0700), 0) << path;
    }
    std::ofstream(path + "/surface.cfg") << "lawo_on = MF4\nlawo_pfl = MF3\n";
}

TEST(EmberInit, KeepsTheFirstHandleAndTheSiteConfigsKeys) {
    ASSERT_TRUE(emberplus::test::peers_installed());
    const TempHome home;
    write_swapped_keys(home);
    const std::string report = R"({"type":"state","coreId":"early"})";
    ember::on_state("early", report.c_str());  // nobody to tell yet: dropped, not kept for later

    auto first = std::make_shared<RecordingApp>();
    auto second = std::make_shared<RecordingApp>();
    ember::init(first);
    ember::init(second);
    EXPECT_TRUE(first->emitted().empty());
    ember::on_state("later", R"({"type":"state","coreId":"later"})");
    ASSERT_EQ(first->emitted().size(), 1u);
    EXPECT_EQ(first->emitted()[0].payload, R"({"type":"state","coreId":"later"})");
    EXPECT_TRUE(second->emitted().empty());
    std::ifstream cfg(config::config_dir() + "/surface.cfg");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(cfg), std::istreambuf_iterator<char>()),
              "lawo_on = MF4\nlawo_pfl = MF3\n")
        << "a file that has its keys stays as it is";

    NodePeer provider("provider.js", {"--tree", "trees/lawo.json"});
    ASSERT_TRUE(provider.listening());
    ASSERT_TRUE(call("ember_connect", {{"coreId", "ember-1"}, {"addr", provider.address()}}, first).ok);
    // The second live report ends the drain: from then on writes go out at once.
    const auto live = [](const json& s) { return s["connected"] == true && !s["faders"].empty(); };
    ASSERT_TRUE(first->wait_state("ember-1", live, 15s));
    ASSERT_TRUE(first->wait_state("ember-1", live, 2, 5s)) << "no end of the drain";
    ASSERT_TRUE(call("ember_send",
                     {{"coreId", "ember-1"}, {"text", R"({"type":"setOn","ch":0,"value":true})"}}, first)
                    .ok);
    EXPECT_TRUE(provider.wait_prefix("CHANGE 0.1.0.3.1.0 true", 5s)) << "ON goes to MF4";
    ASSERT_TRUE(call("ember_send",
                     {{"coreId", "ember-1"}, {"text", R"({"type":"setPfl","ch":0,"value":true})"}}, first)
                    .ok);
    EXPECT_TRUE(provider.wait_prefix("CHANGE 0.1.0.3.0.0 true", 5s)) << "PFL goes to MF3";
    EXPECT_TRUE(second->emitted().empty());
    ember::shutdown();
}

}  // namespace
}  // namespace ember::test

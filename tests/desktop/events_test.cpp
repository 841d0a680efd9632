#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "desktop/events.h"

namespace {

using nlohmann::json;

std::unique_ptr<desktop::Engine> engine_with(std::size_t inputs) {
    std::vector<std::unique_ptr<desktop::Strip>> strips;
    for (std::size_t i = 0; i < inputs; ++i)
        strips.push_back(std::make_unique<desktop::Strip>("Mic " + std::to_string(i), 48000, 1, false));
    return std::make_unique<desktop::Engine>(std::make_shared<desktop::Shared>(std::move(strips)));
}

TEST(Events, StateWithoutEngineHasFiveKeys) {
    const std::string text = desktop::compact_text(desktop::state_json("desktop-1", nullptr, true, ""));
    EXPECT_EQ(text, R"({"connected":false,"coreId":"desktop-1","error":"","scanning":true,"type":"state"})");
    EXPECT_EQ(desktop::compact_text(desktop::state_json("d", nullptr, false, "output-lost")),
              R"({"connected":false,"coreId":"d","error":"output-lost","scanning":false,"type":"state"})");
}

TEST(Events, StateWithEngineListsStripsThenMaster) {
    auto engine = engine_with(2);
    desktop::Shared& shared = *engine->shared;
    shared.strips[1]->fader.store(-12.35F);
    shared.strips[1]->on.store(true);
    shared.strips[1]->offline.store(true);
    shared.master.fader.store(-59.96F);
    shared.slots[desktop::PFL].block.store(512);
    engine->pfl_route = desktop::PflRoute::problem("PGM_Out", "conflict");
    const std::string text = desktop::compact_text(desktop::state_json("desktop-1", engine.get(), true, "x"));
    EXPECT_EQ(
        text,
        R"({"connected":true,"coreId":"desktop-1","error":"","faders":[)"
        R"({"channels":1,"fader":0.0,"id":0,"label":"Mic 0","master":false,"offline":false,"on":false,"pfl":false,"rate":48000},)"
        R"({"channels":1,"fader":-12.4,"id":1,"label":"Mic 1","master":false,"offline":true,"on":true,"pfl":false,"rate":48000},)"
        R"({"channels":0,"fader":-60.0,"id":2,"label":"Master","master":true,"offline":false,"on":true,"pfl":false,"rate":0}],)"
        R"("output":{"block":0,"channels":0,"name":"","rate":0},)"
        R"("pfl":{"block":512,"channels":0,"name":"PGM_Out","pgmOnPfl":false,"rate":0,"route":"conflict"},)"
        R"("scanning":false,"type":"state"})");
}

TEST(Events, MasterAloneWithoutInputs) {
    auto engine = engine_with(0);
    const json state = desktop::state_json("c", engine.get(), false, "");
    ASSERT_EQ(state["faders"].size(), 1U);
    EXPECT_EQ(state["faders"][0]["id"], 0);
    EXPECT_EQ(state["faders"][0]["label"], "Master");
    EXPECT_EQ(state["pfl"]["route"], "off");
}

TEST(Events, LevelsAndDevices) {
    const std::vector<std::array<double, 2>> levels{{-6.0, -160.0}, {0.0, -12.5}};
    EXPECT_EQ(desktop::compact_text(desktop::levels_json("desktop-1", levels)),
              R"({"coreId":"desktop-1","levels":[[-6.0,-160.0],[0.0,-12.5]],"type":"levels"})");
    EXPECT_EQ(desktop::compact_text(desktop::device_json("PFL_Out", false, 44100, 2)),
              R"({"channels":2,"isDefault":false,"name":"PFL_Out","rate":44100})");
}

TEST(Events, CompactTextEdgeCases) {
    EXPECT_EQ(desktop::compact_text(json{{"b", 1e21}, {"a", -0.5}, {"c", "\"q\"\n"}}),
              R"({"a":-0.5,"b":1e+21,"c":"\"q\"\n"})");
    EXPECT_EQ(desktop::compact_text(json(std::numeric_limits<double>::quiet_NaN())), "null");
    EXPECT_EQ(desktop::compact_text(json(std::string("\xff"
                                                     "ab"))),
              "\"\xEF\xBF\xBD"
              "ab\"");
    EXPECT_EQ(desktop::compact_text(json::array({-3, 4U, true, nullptr})), "[-3,4,true,null]");
}

TEST(Events, NumbersIgnoreTheProcessLocale) {
    ASSERT_EQ(setenv("LOCPATH", DESKTOP_TEST_LOCALES, 1), 0);
    ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr) << "the test locale was not generated";
    char probe[16];
    std::snprintf(probe, sizeof probe, "%.1f", -12.5);
    EXPECT_STREQ(probe, "-12,5");  // the locale is really in force
    const std::vector<std::array<double, 2>> levels{{-12.5, -160.0}};
    EXPECT_EQ(desktop::compact_text(desktop::levels_json("d", levels)),
              R"({"coreId":"d","levels":[[-12.5,-160.0]],"type":"levels"})");
    std::setlocale(LC_ALL, "C");
}

}  // namespace

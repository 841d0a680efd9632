#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/geometry_memory.h"
#include "platform/single_instance.h"
#include "startup_guard.h"

namespace {

TEST(GeometryMemory, RoundTripsAndForgivesBrokenEntries) {
    platform::GeometryRecord record;
    record["main"] = {1400, 900, 10, -20, true, false};
    const platform::GeometryRecord back = platform::parse_geometry(platform::format_geometry(record));
    ASSERT_EQ(back.count("main"), 1u);
    EXPECT_EQ(back.at("main").width, 1400);
    EXPECT_EQ(back.at("main").y, -20);
    EXPECT_TRUE(back.at("main").maximized);

    EXPECT_TRUE(platform::parse_geometry("not json").empty());
    EXPECT_TRUE(platform::parse_geometry(R"({"main":{"width":"x","height":2}})").empty());
    EXPECT_TRUE(platform::parse_geometry(R"({"main":{"width":-5,"height":2}})").empty());
    const auto partial = platform::parse_geometry(R"({"main":{"width":1300,"height":820}})");
    EXPECT_FALSE(partial.at("main").x.has_value());
}

TEST(GeometryMemory, SavesAtomicallyIntoItsFolder) {
    const auto folder = std::filesystem::temp_directory_path() / ("geometry-" + std::to_string(::getpid()));
    const auto file = folder / "nested" / "window-state.json";
    platform::GeometryRecord record;
    record["main"] = {1280, 800, std::nullopt, std::nullopt, false, true};
    ASSERT_TRUE(platform::save_geometry(file, record));
    EXPECT_TRUE(platform::load_geometry(file).at("main").fullscreen);
    std::filesystem::remove_all(folder);
}

TEST(SingleInstance, SecondLaunchIsHandedToTheFirst) {
    const std::string identifier = "tavilorne.test." + std::to_string(::getpid());
    platform::SingleInstanceGuard first(identifier);
    ASSERT_EQ(first.claim({}), platform::SingleInstanceGuard::Outcome::first_instance);
    std::atomic<int> launches{0};
    std::string seen_directory;
    first.listen([&](platform::SecondLaunch launch) {
        seen_directory = launch.working_directory;
        ++launches;
    });
    platform::SingleInstanceGuard second(identifier);
    EXPECT_EQ(second.claim({{"--ignored"}, "/some/where"}),
              platform::SingleInstanceGuard::Outcome::handed_over);
    for (int i = 0; i < 200 && launches == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(launches, 1);
    EXPECT_EQ(seen_directory, "/some/where");

    first.release();
    platform::SingleInstanceGuard third(identifier);
    EXPECT_EQ(third.claim({}), platform::SingleInstanceGuard::Outcome::first_instance);
}

TEST(StartupGuard, MessageNamesTheProductAndTheDelay) {
    const std::string message = startup_guard::watchdog_message("Tavilorne Surface", 45);
    EXPECT_EQ(message.substr(0, message.find('\n')),
              "Tavilorne Surface could not bring up its window within 45 seconds and will close.");
    EXPECT_NE(message.find("\n\nPlease start it again."), std::string::npos);
    EXPECT_EQ(message.back(), '\n');
}

}  // namespace

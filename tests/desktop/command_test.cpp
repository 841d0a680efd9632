/*
 * Feeds JSON console messages through parsing and applying, then checks the resulting channel
 * state or the error text. Each message is read against the number of strips and yields either an
 * error, which leaves the state untouched, or a change that is applied to the shared state. A
 * wrongly typed value is not an error: it is accepted and changes nothing.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "desktop/command.h"

namespace {

using nlohmann::json;

// Two strips fix the numbering used by the tests: 0 and 1 are strips, 2 is the Master, and 3 is
// the first number out of range.
struct Console {
    Console() {
        std::vector<std::unique_ptr<desktop::Strip>> strips;
        strips.push_back(std::make_unique<desktop::Strip>("A", 48000, 2, false));
        strips.push_back(std::make_unique<desktop::Strip>("B", 48000, 2, false));
        shared = std::make_unique<desktop::Shared>(std::move(strips));
    }
    // The error text, or "" when the command was taken.
    std::string send(const char* text) {
        // Text that is not JSON throws here instead of giving an error string, so the cases must
        // be well-formed.
        auto change = desktop::read_console_command(json::parse(text), shared->strips.size());
        if (auto* error = std::get_if<std::string>(&change))
            return *error;
        desktop::apply(std::get<desktop::ConsoleChange>(change), *shared);
        return "";
    }
    std::unique_ptr<desktop::Shared> shared;
};

TEST(ConsoleCommand, FaderValuesAreClamped) {
    struct Case {
        const char* text;
        float db;
    };
    // No expected value equals the fader's starting 0, so a command that did nothing would fail.
    // Values too large for a float go to the bottom, -60, whatever their sign: 1e300 must not
    // become full gain, although 25 is clamped to 10.
    for (const Case& c : {Case{R"({"type":"setFader","ch":0,"value":25})", 10.0F},
                          Case{R"({"type":"setFader","ch":0,"value":-100})", -60.0F},
                          Case{R"({"type":"setFader","ch":0,"value":-12.25})", -12.25F},
                          Case{R"({"type":"setFader","ch":0,"value":1e300})", -60.0F},
                          Case{R"({"type":"setFader","ch":0,"value":-1e300})", -60.0F},
                          Case{R"({"type":"setFader","ch":0,"value":3})", 3.0F}}) {
        Console console;
        EXPECT_EQ(console.send(c.text), "");
        EXPECT_EQ(console.shared->strips[0]->fader.load(), c.db) << c.text;
    }
}

TEST(ConsoleCommand, WrongValueTypesChangeNothing) {
    Console console;
    desktop::Strip& a = *console.shared->strips[0];
    // All three differ from a fresh strip's values, so a bad message that reset a control would be
    // noticed.
    a.fader.store(-3.0F);
    a.on.store(true);
    a.pfl.store(true);
    for (const char* text :
         {R"({"type":"setFader","ch":0,"value":"x"})", R"({"type":"setFader","ch":0})",
          R"({"type":"setFader","ch":0,"value":null})", R"({"type":"setOn","ch":0,"value":1})",
          R"({"type":"setOn","ch":0})", R"({"type":"setPfl","ch":0,"value":"true"})"}) {
        EXPECT_EQ(console.send(text), "") << text;
    }
    EXPECT_EQ(a.fader.load(), -3.0F);
    EXPECT_TRUE(a.on.load());
    EXPECT_TRUE(a.pfl.load());
}

TEST(ConsoleCommand, ChannelsAndMaster) {
    Console console;
    desktop::Shared& shared = *console.shared;
    EXPECT_EQ(console.send(R"({"type":"setOn","ch":1,"value":true})"), "");
    EXPECT_TRUE(shared.strips[1]->on.load());
    EXPECT_EQ(console.send(R"({"type":"setPfl","ch":0,"value":true})"), "");
    EXPECT_TRUE(shared.strips[0]->pfl.load());
    EXPECT_EQ(console.send(R"({"type":"setOn","ch":2,"value":false})"), "");  // the Master
    EXPECT_FALSE(shared.master.on.load());
    EXPECT_EQ(console.send(R"({"type":"setFader","ch":2,"value":-6})"), "");
    EXPECT_EQ(shared.master.fader.load(), -6.0F);
    // The Master has no pre-fade listen to switch: the command is taken without an error, yet the
    // flag stays false.
    EXPECT_EQ(console.send(R"({"type":"setPfl","ch":2,"value":true})"), "");
    EXPECT_FALSE(shared.master.pfl.load());
}

TEST(ConsoleCommand, ErrorTexts) {
    // The channel is checked before the type, so "nope" on channel 3 reports the channel. A whole
    // number written as 2.0 is still refused, since JSON parsing stores it as floating point. The
    // largest 64-bit unsigned number must count as out of range, not turn into -1. A type that is
    // missing or not a string is reported as empty.
    struct Case {
        const char* text;
        const char* error;
    };
    for (const Case& c :
         {Case{R"({"type":"setOn","ch":1.5,"value":true})", "ch required"},
          Case{R"({"type":"setOn","ch":-1,"value":true})", "ch required"},
          Case{R"({"type":"setOn","ch":"2","value":true})", "ch required"},
          Case{R"({"type":"setOn","value":true})", "ch required"},
          Case{R"({"type":"setOn","ch":2.0,"value":true})", "ch required"}, Case{R"([1,2])", "ch required"},
          Case{R"({"type":"setOn","ch":3,"value":true})", "no such channel"},
          Case{R"({"type":"nope","ch":3})", "no such channel"},
          Case{R"({"type":"setOn","ch":18446744073709551615})", "no such channel"},
          Case{R"({"type":"mute","ch":0})", "unknown message type 'mute'"},
          Case{R"({"type":7,"ch":0})", "unknown message type ''"},
          Case{R"({"ch":0})", "unknown message type ''"}}) {
        Console console;
        EXPECT_EQ(console.send(c.text), c.error) << c.text;
    }
}

}  // namespace

/*
 * Checks how read_console_command turns the text of a console command into a ConsoleCommand. Three
 * results are told apart: a write, neither write nor error for JSON that names no valid write, and
 * a parse error for text the JSON reader rejects. The first test covers the first two with one
 * table, the second covers the last. No console or client is needed, as the function works on the
 * text alone.
 */
#include "ember/console_command.h"

#include <gtest/gtest.h>

namespace ember {
namespace {

// An empty write means that the text is accepted but changes nothing; parse errors have their own
// test below.
struct Case {
    const char* text;
    std::optional<ChannelWrite> write;
};

TEST(ConsoleCommand, WritesOnlyWhatTheCommandNamesWithAValueOfItsKind) {
    // A ChannelWrite lists control, channel, level and switch state. The member a control doesn't
    // use is expected at 0.0 or false, since the comparison takes in the whole value. Channel -1
    // passes: the reader checks the 32-bit range, not whether the channel exists. Cut to 32 bits,
    // 4294967297 would become 1 and 18446744073709551615 would become -1. The forms 2.0 and 1e1
    // are whole numbers in value, but JSON floats to the reader.
    const Case cases[] = {
        {R"({"type":"setFader","ch":2,"value":-6.5})", ChannelWrite{Control::fader, 2, -6.5, false}},
        {R"({"type":"setFader","ch":2,"value":-6})", ChannelWrite{Control::fader, 2, -6.0, false}},
        {R"({"type":"setFader","ch":0,"value":-160})", ChannelWrite{Control::fader, 0, -160.0, false}},
        {R"({"value":3,"ch":7,"type":"setFader"})", ChannelWrite{Control::fader, 7, 3.0, false}},
        {R"({"type":"setOn","ch":1,"value":true})", ChannelWrite{Control::on, 1, 0.0, true}},
        {R"({"type":"setOn","ch":1,"value":false})", ChannelWrite{Control::on, 1, 0.0, false}},
        {R"({"type":"setPfl","ch":3,"value":true})", ChannelWrite{Control::pfl, 3, 0.0, true}},
        {R"({"type":"setPfl","ch":-1,"value":true})", ChannelWrite{Control::pfl, -1, 0.0, true}},
        {R"({"type":"setFader","ch":2147483647,"value":1})",
         ChannelWrite{Control::fader, 2147483647, 1.0, false}},
        {R"({"type":"setFader","ch":-2147483648,"value":1})",
         ChannelWrite{Control::fader, -2147483647 - 1, 1.0, false}},
        // A value of the wrong kind, or none, changes nothing: never 0 dB, never OFF.
        {R"({"type":"setFader","ch":2,"value":"x"})", std::nullopt},
        {R"({"type":"setFader","ch":2,"value":null})", std::nullopt},
        {R"({"type":"setFader","ch":2,"value":true})", std::nullopt},
        {R"({"type":"setFader","ch":2,"value":[-6]})", std::nullopt},
        {R"({"type":"setFader","ch":2})", std::nullopt},
        {R"({"type":"setOn","ch":1})", std::nullopt},
        {R"({"type":"setOn","ch":1,"value":0})", std::nullopt},
        {R"({"type":"setOn","ch":1,"value":"false"})", std::nullopt},
        {R"({"type":"setPfl","ch":1,"value":null})", std::nullopt},
        // A channel that is not an integer of the 32-bit range names no channel (2^32 must not reach 0).
        {R"({"type":"setFader","ch":4294967296,"value":-30})", std::nullopt},
        {R"({"type":"setOn","ch":4294967297,"value":true})", std::nullopt},
        {R"({"type":"setFader","ch":-4294967296,"value":-30})", std::nullopt},
        {R"({"type":"setFader","ch":2147483648,"value":-30})", std::nullopt},
        {R"({"type":"setFader","ch":-2147483649,"value":-30})", std::nullopt},
        {R"({"type":"setFader","ch":18446744073709551615,"value":-30})", std::nullopt},
        {R"({"type":"setFader","ch":2.0,"value":-30})", std::nullopt},
        {R"({"type":"setFader","ch":1e1,"value":-30})", std::nullopt},
        {R"({"type":"setFader","ch":"2","value":-30})", std::nullopt},
        {R"({"type":"setFader","value":-30})", std::nullopt},
        // Types are compared exactly.
        {R"({"type":"setfader","ch":2,"value":-30})", std::nullopt},
        {R"({"type":"SetOn","ch":2,"value":true})", std::nullopt},
        {R"({"type":"setOn ","ch":2,"value":true})", std::nullopt},
        {R"({"type":1,"ch":2,"value":true})", std::nullopt},
        {R"({"ch":2,"value":true})", std::nullopt},
        // JSON that is not an object is accepted and does nothing.
        {R"([{"type":"setOn","ch":2,"value":true}])", std::nullopt},
        {"42", std::nullopt},
        {"null", std::nullopt},
        {R"("setOn")", std::nullopt},
    };
    for (const Case& c : cases) {
        const ConsoleCommand command = read_console_command(c.text);
        EXPECT_FALSE(command.parse_error) << c.text << ": " << command.parse_error.value_or("");
        // Compares two optionals, so an unwanted write fails against an empty expectation just as
        // a wrong one does.
        EXPECT_EQ(command.write, c.write) << c.text;
    }
}

// The texts fail in different ways: empty, no JSON at all, a missing brace, a byte that is not
// UTF-8 inside a string, text after the object, and 1e400, which is too large for a double.
TEST(ConsoleCommand, TextThatIsNotJsonGivesTheReadersDescription) {
    for (const char* text : {"", "not json", R"({"type":"setOn","ch":1,"value":true)", "{\"type\":\"\xFF\"}",
                             R"({"type":"setOn"} trailing)", R"({"type":"setFader","ch":2,"value":1e400})"}) {
        const ConsoleCommand command = read_console_command(text);
        // Has to be an ASSERT, because the next line dereferences the optional.
        ASSERT_TRUE(command.parse_error) << text;
        // Checks just the prefix that the JSON library's exceptions share: the number too large is
        // reported as out_of_range, the others as parse_error.
        EXPECT_EQ(command.parse_error->rfind("[json.exception.", 0), 0u) << *command.parse_error;
        EXPECT_FALSE(command.write) << text;
    }
}

}  // namespace
}  // namespace ember

/*
 * Checks how command arguments are read from a payload and how a bad one is reported. Each read
 * goes through an ArgumentReader, which gets the command name for its messages and throws
 * ArgumentError on failure; failure_of turns that into text to compare. The remaining tests cover
 * payloads of raw bytes, the optional kinds and values that must come through unchanged.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "bridge/arguments.h"

namespace {

using bridge::ArgumentError;
using bridge::ArgumentReader;
using bridge::Payload;
using nlohmann::json;

// The false marks a payload that holds JSON. Raw bytes are marked with true, as in the test for
// them below.
Payload object(const char* text) {
    return {false, json::parse(text)};
}

// Gives the message of the failed read, or an empty text if nothing was thrown, so a read that
// wrongly succeeds cannot match an expected message. Other kinds of exception are not caught here
// and fail the test by themselves.
std::string failure_of(const std::function<void(const ArgumentReader&)>& read, const Payload& payload) {
    const ArgumentReader reader("cmd", payload);
    try {
        read(reader);
    } catch (const ArgumentError& error) {
        return error.what();
    }
    return "";
}

struct FailureCase {
    const char* name;
    const char* args;
    // The value read is thrown away, since only the failure counts.
    std::function<void(const ArgumentReader&)> read;
    const char* expected;
};

// The first half of each message names the key and the command, the second half gives the reason.
// A wrong type and a right type out of range are worded differently: 1.5 for a u32 is an invalid
// type, while -1 and 4294967296, one more than a u32 can hold, are invalid values. For a list the
// message names the offending element, as with 256. Arguments that are not an object count as
// lacking the key.
TEST(Arguments, FailuresCarryKeyCommandAndReason) {
    const FailureCase cases[] = {
        {"missing text", "{}", [](auto& r) { (void)r.text("coreId"); },
         "invalid args `coreId` for command `cmd`: command cmd missing required key coreId"},
        {"null text", R"({"coreId":null})", [](auto& r) { (void)r.text("coreId"); },
         "invalid args `coreId` for command `cmd`: invalid type: null, expected a string"},
        {"number for text", R"({"coreId":5})", [](auto& r) { (void)r.text("coreId"); },
         "invalid args `coreId` for command `cmd`: invalid type: integer `5`, expected a string"},
        {"text for boolean", R"({"pgmOnPfl":"true"})", [](auto& r) { (void)r.boolean("pgmOnPfl"); },
         "invalid args `pgmOnPfl` for command `cmd`: invalid type: string \"true\", expected a boolean"},
        {"negative u32", R"({"bufferFrames":-1})", [](auto& r) { (void)r.optional_u32("bufferFrames"); },
         "invalid args `bufferFrames` for command `cmd`: invalid value: integer `-1`, expected u32"},
        {"fraction u32", R"({"bufferFrames":1.5})", [](auto& r) { (void)r.optional_u32("bufferFrames"); },
         "invalid args `bufferFrames` for command `cmd`: invalid type: floating point `1.5`, expected u32"},
        {"text u32", R"({"bufferFrames":"256"})", [](auto& r) { (void)r.optional_u32("bufferFrames"); },
         "invalid args `bufferFrames` for command `cmd`: invalid type: string \"256\", expected u32"},
        {"u32 overflow", R"({"bufferFrames":4294967296})",
         [](auto& r) { (void)r.optional_u32("bufferFrames"); },
         "invalid args `bufferFrames` for command `cmd`: invalid value: integer `4294967296`, expected u32"},
        {"byte over 255", R"({"bytes":[144,256,127]})", [](auto& r) { (void)r.bytes("bytes"); },
         "invalid args `bytes` for command `cmd`: invalid value: integer `256`, expected u8"},
        {"bytes not a list", R"({"bytes":"90"})", [](auto& r) { (void)r.bytes("bytes"); },
         "invalid args `bytes` for command `cmd`: invalid type: string \"90\", expected a sequence"},
        {"missing json value", "{}", [](auto& r) { (void)r.value("settings"); },
         "invalid args `settings` for command `cmd`: command cmd missing required key settings"},
        {"array instead of object", "[1,2]", [](auto& r) { (void)r.text("coreId"); },
         "invalid args `coreId` for command `cmd`: command cmd missing required key coreId"},
        {"string instead of object", R"("x")", [](auto& r) { (void)r.text("coreId"); },
         "invalid args `coreId` for command `cmd`: command cmd missing required key coreId"},
    };
    for (const FailureCase& c : cases) {
        EXPECT_EQ(failure_of(c.read, object(c.args)), c.expected) << c.name;
    }
}

// Raw bytes have no keys, yet this is not treated as an absent argument: even an optional read
// throws instead of returning nothing.
TEST(Arguments, RawBytesFailEveryKindOptionalOnesIncluded) {
    const Payload raw{true, nullptr};
    const std::string expected =
        "invalid args `pgm` for command `cmd`: command cmd expected a value for key pgm but the IPC call "
        "used a "
        "bytes payload";
    EXPECT_EQ(failure_of([](auto& r) { (void)r.optional_text("pgm"); }, raw), expected);
    EXPECT_EQ(failure_of([](auto& r) { (void)r.text("pgm"); }, raw), expected);
}

TEST(Arguments, OptionalKindsTreatNullAndAbsenceAsNotGiven) {
    // Zero is a given value and must stay distinct from nothing, and 4294967295 is the largest
    // u32. The key "extra" is never read and causes no error.
    const Payload payload = object(R"({"pgm":null,"bufferFrames":0,"max":4294967295,"extra":1})");
    const ArgumentReader reader("desktop_connect", payload);
    EXPECT_EQ(reader.optional_text("pgm"), std::nullopt);
    EXPECT_EQ(reader.optional_text("pfl"), std::nullopt);
    EXPECT_EQ(reader.optional_boolean("pgmOnPfl"), std::nullopt);
    EXPECT_EQ(reader.optional_u32("bufferFrames"), 0u);
    EXPECT_EQ(reader.optional_u32("max"), 4294967295u);
}

TEST(Arguments, ValuesPassUnchanged) {
    const Payload payload = object(R"({"settings":null,"bytes":[],"list":[0,255],"text":"  x "})");
    const ArgumentReader reader("cmd", payload);
    // value() tells null from absence: a null that is present is returned as it is, while a
    // missing key fails in the table above. A text read refuses null.
    EXPECT_TRUE(reader.value("settings").is_null());
    EXPECT_TRUE(reader.bytes("bytes").empty());
    EXPECT_EQ(reader.bytes("list"), (std::vector<std::uint8_t>{0, 255}));
    // Text is not trimmed, so its blanks arrive too.
    EXPECT_EQ(reader.text("text"), "  x ");
}

}  // namespace

#pragma once
// Reading a command's arguments by kind.  Each read either returns the decoded value or throws
// ArgumentError carrying the page's failure text
// "invalid args `KEY` for command `COMMAND`: REASON"; the dispatcher stops at the first one.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace bridge {

class ArgumentError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// What a request carries: a JSON value (normally an object) or raw bytes.
struct Payload {
    bool raw_bytes = false;
    nlohmann::json value;
};

class ArgumentReader {
  public:
    ArgumentReader(std::string_view command, const Payload& payload);

    [[nodiscard]] std::string text(std::string_view key) const;
    [[nodiscard]] bool boolean(std::string_view key) const;
    [[nodiscard]] std::optional<std::string> optional_text(std::string_view key) const;
    [[nodiscard]] std::optional<bool> optional_boolean(std::string_view key) const;
    [[nodiscard]] std::optional<std::uint32_t> optional_u32(std::string_view key) const;
    [[nodiscard]] std::vector<std::uint8_t> bytes(std::string_view key) const;
    // Any JSON value; null is passed on as null.
    [[nodiscard]] nlohmann::json value(std::string_view key) const;
    // An object whose shape `check` verifies; `check` returns a mismatch description or nothing.
    [[nodiscard]] nlohmann::json record(std::string_view key,
                                        std::optional<std::string> (*check)(const nlohmann::json&)) const;

  private:
    // The value under key; nullptr when absent.  Throws for a bytes payload.
    const nlohmann::json* find(std::string_view key) const;
    const nlohmann::json& required(std::string_view key) const;
    [[noreturn]] void fail(std::string_view key, std::string_view reason) const;

    std::string command_;
    const Payload& payload_;
};

// The reader's description of a value that is not of the expected kind, e.g.
// "invalid type: integer `5`, expected a string".
std::string mismatch(const nlohmann::json& found, std::string_view expected);

// Reads a whole number of the range [0, maximum]; a description of the mismatch otherwise.
std::optional<std::string> check_unsigned(const nlohmann::json& value, std::uint64_t maximum,
                                          std::string_view expected, std::uint64_t& out);

}  // namespace bridge

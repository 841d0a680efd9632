/*
 * Turns the JSON payload of a command into C++ values, or into one failure text. Reads go through
 * find, directly where an argument may be left out and by way of required where it may not, and
 * then test the JSON kind strictly: nothing is converted, so the string "5" is no number. Each
 * refusal ends in fail, which wraps the reason with key and command and throws. The whole-number
 * reads share check_unsigned, which returns its complaint instead of throwing and so needs no
 * reader.
 */
#include "bridge/arguments.h"

#include <limits>

namespace bridge {
namespace {

// Scalars are shown with their value, while arrays and objects are only named, which keeps the
// text short for large arguments. A string goes through dump, so it appears quoted and escaped.
std::string describe(const nlohmann::json& value) {
    switch (value.type()) {
        case nlohmann::json::value_t::null:
            return "null";
        case nlohmann::json::value_t::boolean:
            return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
        case nlohmann::json::value_t::number_integer:
        case nlohmann::json::value_t::number_unsigned:
            return "integer `" + value.dump() + "`";
        case nlohmann::json::value_t::number_float:
            return "floating point `" + value.dump() + "`";
        case nlohmann::json::value_t::string:
            return "string " + value.dump();
        case nlohmann::json::value_t::array:
            return "sequence";
        case nlohmann::json::value_t::object:
            return "map";
        default:
            return "value";
    }
}

}  // namespace

std::string mismatch(const nlohmann::json& found, std::string_view expected) {
    return "invalid type: " + describe(found) + ", expected " + std::string(expected);
}

// Writes `out` only on success. The wording separates a whole number out of range ("invalid
// value") from another kind ("invalid type"): with maximum 255, 256 gives "invalid value: integer
// `256`, expected u8", while 5.0 is a floating point value and gives "invalid type".
std::optional<std::string> check_unsigned(const nlohmann::json& value, std::uint64_t maximum,
                                          std::string_view expected, std::uint64_t& out) {
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        if (number > maximum)
            return "invalid value: " + describe(value) + ", expected " + std::string(expected);
        out = number;
        return std::nullopt;
    }
    // The parser stores whole numbers from zero up as unsigned, so a parsed number that gets here
    // is negative, such as -1.
    if (value.is_number_integer()) {
        return "invalid value: " + describe(value) + ", expected " + std::string(expected);
    }
    return mismatch(value, expected);
}

// The command name is copied but the payload is held by reference, so it must outlive the reader.
ArgumentReader::ArgumentReader(std::string_view command, const Payload& payload)
    : command_(command), payload_(payload) {}

void ArgumentReader::fail(std::string_view key, std::string_view reason) const {
    throw ArgumentError("invalid args `" + std::string(key) + "` for command `" + command_ +
                        "`: " + std::string(reason));
}

const nlohmann::json* ArgumentReader::find(std::string_view key) const {
    // Tested before the lookup, so that even an optional read fails on a bytes payload instead of
    // passing for an absent argument.
    if (payload_.raw_bytes) {
        fail(key, "command " + command_ + " expected a value for key " + std::string(key) +
                      " but the IPC call used a bytes payload");
    }
    // A payload that is no object holds no keys: optional reads give nothing, required ones report
    // the key as missing.
    if (!payload_.value.is_object())
        return nullptr;
    const auto hit = payload_.value.find(key);
    return hit == payload_.value.end() ? nullptr : &*hit;
}

// Refuses only absence. A key holding null passes, and the typed readers then reject it as a wrong
// kind.
const nlohmann::json& ArgumentReader::required(std::string_view key) const {
    const nlohmann::json* value = find(key);
    if (value == nullptr)
        fail(key, "command " + command_ + " missing required key " + std::string(key));
    return *value;
}

std::string ArgumentReader::text(std::string_view key) const {
    const nlohmann::json& value = required(key);
    if (!value.is_string())
        fail(key, mismatch(value, "a string"));
    return value.get<std::string>();
}

bool ArgumentReader::boolean(std::string_view key) const {
    const nlohmann::json& value = required(key);
    if (!value.is_boolean())
        fail(key, mismatch(value, "a boolean"));
    return value.get<bool>();
}

std::optional<std::string> ArgumentReader::optional_text(std::string_view key) const {
    const nlohmann::json* value = find(key);
    // Absent and null mean the same here; any other kind is still an error, not a missing value.
    if (value == nullptr || value->is_null())
        return std::nullopt;
    if (!value->is_string())
        fail(key, mismatch(*value, "a string"));
    return value->get<std::string>();
}

std::optional<bool> ArgumentReader::optional_boolean(std::string_view key) const {
    const nlohmann::json* value = find(key);
    if (value == nullptr || value->is_null())
        return std::nullopt;
    if (!value->is_boolean())
        fail(key, mismatch(*value, "a boolean"));
    return value->get<bool>();
}

std::optional<std::uint32_t> ArgumentReader::optional_u32(std::string_view key) const {
    const nlohmann::json* value = find(key);
    if (value == nullptr || value->is_null())
        return std::nullopt;
    std::uint64_t number = 0;
    if (auto problem = check_unsigned(*value, std::numeric_limits<std::uint32_t>::max(), "u32", number)) {
        fail(key, *problem);
    }
    // Lossless, since check_unsigned has already refused anything above the 32-bit maximum.
    return static_cast<std::uint32_t>(number);
}

std::vector<std::uint8_t> ArgumentReader::bytes(std::string_view key) const {
    const nlohmann::json& value = required(key);
    if (!value.is_array())
        fail(key, mismatch(value, "a sequence"));
    std::vector<std::uint8_t> out;
    out.reserve(value.size());
    for (const nlohmann::json& element : value) {
        std::uint64_t number = 0;
        // One bad element fails the whole read, so no partial list comes back; an empty array
        // gives an empty vector.
        if (auto problem = check_unsigned(element, 255, "u8", number))
            fail(key, *problem);
        out.push_back(static_cast<std::uint8_t>(number));
    }
    return out;
}

nlohmann::json ArgumentReader::value(std::string_view key) const {
    return required(key);
}

nlohmann::json ArgumentReader::record(std::string_view key,
                                      std::optional<std::string> (*check)(const nlohmann::json&)) const {
    const nlohmann::json& value = required(key);
    // The check sees the value in place, and it is copied out only once accepted.
    if (auto problem = check(value))
        fail(key, *problem);
    return value;
}

}  // namespace bridge

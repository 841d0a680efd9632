/*
 * Turns JSON values into text and text into JSON values, both bounded by MAX_JSON_DEPTH. The
 * writing functions append to one output string: write_value picks the form by type, and the
 * object and array writers call it again one level deeper. A failure anywhere in that recursion is
 * thrown as RenderFailure and caught in render_json, which hands back an error and no text. The
 * reader first checks the raw text, then lets the library parse it, and answers each failure with
 * an empty optional.
 */
#include "config/json_text.h"

#include <charconv>
#include <cmath>
#include <cstdint>

#include "config/utf8.h"

namespace config {
namespace {

using nlohmann::json;

constexpr char HEX_DIGITS[] = "0123456789abcdef";

// Ends the render: the writer's message travels up as this exception and never leaves the file.
struct RenderFailure {
    std::string message;
};

// The check covers object keys as well as values, since both are written here. Bytes from 0x80 up
// pass through unescaped, so non-ASCII text stays as UTF-8.
void write_string(std::string_view text, std::string& out) {
    if (!utf8::valid(text))
        throw RenderFailure{"invalid UTF-8 in a string"};
    out += '"';
    for (const char c : text) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                // Control characters without a short escape become four hex digits: 0x1F gives 1
                // and f, so the escape ends in 001f. The cast matters where char is signed,
                // because bytes from 0x80 up would be negative there and compare as below 0x20.
                if (static_cast<unsigned char>(c) < 0x20) {
                    out += "\\u00";
                    out += HEX_DIGITS[static_cast<unsigned char>(c) >> 4];
                    out += HEX_DIGITS[static_cast<unsigned char>(c) & 0x0F];
                } else {
                    out += c;
                }
        }
    }
    out += '"';
}

template <typename Integer>
void write_integer(Integer value, std::string& out) {
    // The longest 64-bit integer, -9223372036854775808, takes 20 characters, so the conversion
    // cannot run out of room and its error code needs no look.
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr);
}

void write_value(const json& value, std::size_t depth, std::string& out);

void open_line(std::size_t depth, std::string& out) {
    out += '\n';
    out.append(2 * depth, ' ');
}

void write_object(const json& value, std::size_t depth, std::string& out) {
    if (value.empty()) {
        out += "{}";
        return;
    }
    out += '{';
    // The comma goes before each member but the first, so none trails the last one, which JSON
    // forbids.
    bool first = true;
    // The object's map keeps its keys in ascending byte order already.
    for (const auto& [key, member] : value.items()) {
        if (!first)
            out += ',';
        first = false;
        open_line(depth + 1, out);
        write_string(key, out);
        out += ": ";
        write_value(member, depth + 1, out);
    }
    // The closing bracket returns to the container's own indent, two spaces less than its members.
    open_line(depth, out);
    out += '}';
}

void write_array(const json& value, std::size_t depth, std::string& out) {
    if (value.empty()) {
        out += "[]";
        return;
    }
    out += '[';
    bool first = true;
    for (const json& element : value) {
        if (!first)
            out += ',';
        first = false;
        open_line(depth + 1, out);
        write_value(element, depth + 1, out);
    }
    open_line(depth, out);
    out += ']';
}

void write_value(const json& value, std::size_t depth, std::string& out) {
    // The depth counts the containers around this value. The outermost one has depth 0, so a
    // container at 511 is the 512th and last level allowed, while a plain value inside it at 512
    // is still written. The test also bounds the recursion, and it refuses an empty container that
    // lies too deep.
    if (depth >= MAX_JSON_DEPTH && (value.is_object() || value.is_array()))
        throw RenderFailure{"nesting deeper than " + std::to_string(MAX_JSON_DEPTH) + " levels"};
    switch (value.type()) {
        case json::value_t::null:
            out += "null";
            return;
        case json::value_t::boolean:
            out += value.get<bool>() ? "true" : "false";
            return;
        case json::value_t::number_integer:
            write_integer(value.get<std::int64_t>(), out);
            return;
        // Signed and unsigned integers are kept apart so that values above the signed range, up to
        // 18446744073709551615, print unchanged.
        case json::value_t::number_unsigned:
            write_integer(value.get<std::uint64_t>(), out);
            return;
        case json::value_t::number_float: {
            const std::optional<std::string> text = format_double(value.get<double>());
            if (!text)
                throw RenderFailure{"a number that is not finite cannot be written as JSON"};
            out += *text;
            return;
        }
        case json::value_t::string:
            write_string(value.get_ref<const std::string&>(), out);
            return;
        case json::value_t::object:
            write_object(value, depth, out);
            return;
        case json::value_t::array:
            write_array(value, depth, out);
            return;
        case json::value_t::binary:
        case json::value_t::discarded:
            break;
    }
    throw RenderFailure{std::string("a ") + value.type_name() + " value cannot be written as JSON"};
}

// The deepest nesting of brackets outside strings, counted before the text is parsed.
bool nesting_within_limit(std::string_view text) {
    // Both bracket kinds share one counter. Whether they match is left to the parser.
    std::size_t depth = 0;
    bool in_string = false;
    bool escaped = false;
    for (const char c : text) {
        if (in_string) {
            // A backslash covers just the next character. In "a\"[" the escaped quotation mark
            // does not end the string, so the bracket after it is not counted.
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > MAX_JSON_DEPTH)
                return false;
        } else if ((c == ']' || c == '}') && depth > 0) {
            // Only reached with a depth above zero: a stray closing bracket must not wrap the
            // unsigned counter round to a huge value.
            --depth;
        }
    }
    return true;
}

}  // namespace

std::optional<std::string> format_double(double value) {
    if (!std::isfinite(value))
        return std::nullopt;
    // The shortest form that reads back exactly has at most 24 characters: a sign, 17 digits, a
    // point and an exponent such as e-308.
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    std::string text(buffer, result.ptr);
    // Whole numbers come out bare, so 1 becomes "1.0" and negative zero "-0.0". Without the suffix
    // they would be read back as integers. "1e+21" already has its mark.
    if (text.find_first_of(".e") == std::string::npos)
        text += ".0";
    return text;
}

RenderedJson render_json(const json& value) {
    RenderedJson rendered;
    try {
        write_value(value, 0, rendered.text);
    } catch (RenderFailure& failure) {
        // A failure deep inside leaves half a document in the text, which must not reach the
        // caller.
        rendered.text.clear();
        rendered.error = std::move(failure.message);
    }
    return rendered;
}

std::optional<json> parse_json_text(std::string_view text) {
    // The reader would skip a byte-order mark; the file format has none.
    if (!utf8::valid(text) || text.starts_with("\xEF\xBB\xBF") || !nesting_within_limit(text))
        return std::nullopt;
    // Without a callback and with exceptions turned off, a syntax error yields a discarded value,
    // which is tested next.
    json value = json::parse(text, nullptr, false);
    if (value.is_discarded())
        return std::nullopt;
    return value;
}

}  // namespace config

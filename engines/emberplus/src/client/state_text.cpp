/*
 * Builds the JSON text that describes one client's state: connection flags, error, device identity
 * and a list of channels. The text is appended piece by piece to one string, with the fixed parts
 * written as literals. Strings pass through the escaping helper and levels through the number
 * formatter, so names from the device and non-finite values still give valid JSON syntax.
 */
#include "emberplus/ember_state_text.h"

#include <charconv>
#include <cmath>

namespace emberplus {

// Adds the surrounding quotes itself, so callers append only the key before it. Bytes from 0x20 up
// that need no escape are copied unchanged, which keeps multi-byte UTF-8 characters whole.
void append_escaped(std::string& out, std::string_view text) {
    static const char* digits = "0123456789abcdef";
    out += '"';
    for (char ch : text) {
        // Where char is signed, bytes from 0x80 up would be negative, pass the test for control
        // characters and index the digit table out of range.
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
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
                if (c < 0x20) {
                    out += "\\u00";
                    out += digits[c >> 4];
                    out += digits[c & 0x0F];
                } else {
                    out += ch;
                }
        }
    }
    out += '"';
}

// JSON has no NaN or infinity, so these become -160. Others keep six significant digits:
// -12.3456789 gives -12.3457. to_chars ignores the locale, so the decimal separator is a point
// everywhere.
std::string format_number(double value) {
    if (!std::isfinite(value)) {
        value = -160;
    }
    // Six significant digits need at most 13 characters, as in -1.23457e-308, so the conversion
    // cannot run out of room.
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof(buffer), value, std::chars_format::general, 6);
    return std::string(buffer, result.ptr);
}

std::string build_state_text(const std::string& core_id, const std::vector<EmberChannelState>& channels,
                             bool connected, bool scanning, const std::string& error,
                             const DeviceIdentity& identity) {
    std::string out;
    // Only an estimate that saves reallocations, 2256 bytes for 10 channels; longer text still
    // grows the string.
    out.reserve(256 + channels.size() * 200);
    out += "{\"type\":\"state\",\"coreId\":";
    append_escaped(out, core_id);
    out += connected ? ",\"connected\":true" : ",\"connected\":false";
    out += scanning ? ",\"scanning\":true" : ",\"scanning\":false";
    out += ",\"error\":";
    append_escaped(out, error);
    out += ",\"vendor\":";
    append_escaped(out, vendor_word(identity.vendor));
    out += ",\"company\":";
    append_escaped(out, identity.company);
    out += ",\"product\":";
    append_escaped(out, identity.product);
    out += ",\"fwVersion\":";
    append_escaped(out, identity.fw_version);
    out += ",\"faders\":[";
    bool first = true;
    for (const EmberChannelState& c : channels) {
        if (!first) {
            out += ',';
        }
        first = false;
        out += "{\"id\":";
        out += std::to_string(c.id);
        out += ",\"label\":";
        append_escaped(out, c.label);
        out += ",\"fader\":";
        out += format_number(c.fader);
        out += c.on ? ",\"on\":true" : ",\"on\":false";
        out += c.pfl ? ",\"pfl\":true" : ",\"pfl\":false";
        out += ",\"faderMin\":";
        out += format_number(c.fader_min);
        out += ",\"faderMax\":";
        out += format_number(c.fader_max);
        out += c.fader_writable ? ",\"faderWritable\":true" : ",\"faderWritable\":false";
        out += c.on_writable ? ",\"onWritable\":true" : ",\"onWritable\":false";
        out += c.pfl_writable ? ",\"pflWritable\":true" : ",\"pflWritable\":false";
        out += '}';
    }
    out += "]}";
    return out;
}

}  // namespace emberplus

#include "emberplus/ember_state_text.h"

#include <charconv>
#include <cmath>

namespace emberplus {

void appendEscaped(std::string& out, std::string_view text) {
    static const char* digits = "0123456789abcdef";
    out += '"';
    for (char ch : text) {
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

std::string format_number(double value) {
    if (!std::isfinite(value)) {
        value = -160;
    }
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof(buffer), value, std::chars_format::general, 6);
    return std::string(buffer, result.ptr);
}

std::string build_state_text(const std::string& core_id, const std::vector<EmberChannelState>& channels,
                             bool connected, bool scanning, const std::string& error,
                             const DeviceIdentity& identity) {
    std::string out;
    out.reserve(256 + channels.size() * 200);
    out += "{\"type\":\"state\",\"coreId\":";
    appendEscaped(out, core_id);
    out += connected ? ",\"connected\":true" : ",\"connected\":false";
    out += scanning ? ",\"scanning\":true" : ",\"scanning\":false";
    out += ",\"error\":";
    appendEscaped(out, error);
    out += ",\"vendor\":";
    appendEscaped(out, vendor_word(identity.vendor));
    out += ",\"company\":";
    appendEscaped(out, identity.company);
    out += ",\"product\":";
    appendEscaped(out, identity.product);
    out += ",\"fwVersion\":";
    appendEscaped(out, identity.fwVersion);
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
        appendEscaped(out, c.label);
        out += ",\"fader\":";
        out += format_number(c.fader);
        out += c.on ? ",\"on\":true" : ",\"on\":false";
        out += c.pfl ? ",\"pfl\":true" : ",\"pfl\":false";
        out += ",\"faderMin\":";
        out += format_number(c.faderMin);
        out += ",\"faderMax\":";
        out += format_number(c.faderMax);
        out += c.faderWritable ? ",\"faderWritable\":true" : ",\"faderWritable\":false";
        out += c.onWritable ? ",\"onWritable\":true" : ",\"onWritable\":false";
        out += c.pflWritable ? ",\"pflWritable\":true" : ",\"pflWritable\":false";
        out += '}';
    }
    out += "]}";
    return out;
}

}  // namespace emberplus

/*
 * Turns hex text into bytes for test fixtures and bytes back into text for comparison.
 */
#include "hex.h"

#include <stdexcept>

namespace emberplus::test {

std::vector<std::uint8_t> hex(std::string_view text) {
    std::vector<std::uint8_t> out;
    // Holds the first digit of a pair, or -1 when none is pending. "6B" gives 6 * 16 + 11 = 107.
    int high = -1;
    for (char c : text) {
        int v = -1;
        if (c >= '0' && c <= '9') {
            v = c - '0';
        } else if (c >= 'a' && c <= 'f') {
            v = c - 'a' + 10;
        } else if (c >= 'A' && c <= 'F') {
            v = c - 'A' + 10;
        } else if (c == ' ' || c == '\n') {
            // Skipped without touching high, so a break may even fall between the two digits of a
            // byte.
            continue;
        } else {
            throw std::invalid_argument("bad hex fixture");
        }
        if (high < 0) {
            high = v;
        } else {
            out.push_back(static_cast<std::uint8_t>(high * 16 + v));
            high = -1;
        }
    }
    // A digit without a partner means a mistyped fixture.
    if (high >= 0) {
        throw std::invalid_argument("odd hex fixture");
    }
    return out;
}

std::string to_hex(std::span<const std::uint8_t> bytes) {
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i > 0) {
            out += ' ';
        }
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 0x0F];
    }
    return out;
}

}  // namespace emberplus::test

/*
 * Trims white space and repairs UTF-8. utf8_lossy walks the bytes, asking valid_sequence at each
 * position either for a length to copy or for the number of bytes to replace.
 */
#include "services/text.h"

namespace services {
namespace {

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

bool is_continuation(unsigned char byte) {
    return (byte & 0xc0) == 0x80;
}

// The length of the valid sequence starting at `at`, or 0 when the byte there starts none; `bad`
// gets how many bytes the invalid start spans (1 at least).
std::size_t valid_sequence(std::string_view bytes, std::size_t at, std::size_t& bad) {
    const auto first = static_cast<unsigned char>(bytes[at]);
    bad = 1;
    if (first < 0x80)
        return 1;
    std::size_t length = 0;
    // The second byte alone rules out overlong forms (after 0xe0 and 0xf0), surrogates (after
    // 0xed) and values above U+10FFFF (after 0xf4).
    unsigned char low = 0x80, high = 0xbf;  // the allowed range of the second byte
    if (first >= 0xc2 && first <= 0xdf) {
        length = 2;
    } else if (first >= 0xe0 && first <= 0xef) {
        length = 3;
        if (first == 0xe0)
            low = 0xa0;
        if (first == 0xed)
            high = 0x9f;
    } else if (first >= 0xf0 && first <= 0xf4) {
        length = 4;
        if (first == 0xf0)
            low = 0x90;
        if (first == 0xf4)
            high = 0x8f;
    } else {
        return 0;
    }
    for (std::size_t i = 1; i < length; ++i) {
        if (at + i >= bytes.size())
            return 0;
        const auto byte = static_cast<unsigned char>(bytes[at + i]);
        const bool fits = i == 1 ? (byte >= low && byte <= high) : is_continuation(byte);
        if (!fits)
            return 0;
        // Counts the bytes that fitted so far. For e2 82 41 it is 2 when 41 fails, so one
        // replacement covers e2 82 and 41 is read afresh.
        bad = i + 1;
    }
    return length;
}

}  // namespace

std::string_view trim(std::string_view text) {
    while (!text.empty() && is_space(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && is_space(text.back()))
        text.remove_suffix(1);
    return text;
}

std::string utf8_lossy(std::string_view bytes) {
    std::string out;
    // Only a starting size: a single bad byte grows to three.
    out.reserve(bytes.size());
    std::size_t at = 0;
    while (at < bytes.size()) {
        std::size_t bad = 1;
        const std::size_t length = valid_sequence(bytes, at, bad);
        if (length > 0) {
            out.append(bytes.substr(at, length));
            at += length;
        } else {
            out.append("\xef\xbf\xbd");
            // `bad` is at least 1, so the loop always moves on.
            at += bad;
        }
    }
    return out;
}

}  // namespace services

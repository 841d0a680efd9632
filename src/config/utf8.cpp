/*
 * Checks and trims UTF-8 by decoding it by hand. Validation settles the lead byte, the length and
 * the continuation bytes before it decodes a sequence, then judges the resulting code point.
 * Trimming uses the same decoder without those checks and so relies on text that has passed
 * validation.
 */
#include "config/utf8.h"

#include <cstddef>
#include <cstdint>

namespace config::utf8 {
namespace {

bool is_continuation(unsigned char byte) {
    return (byte & 0xC0) == 0x80;
}

bool is_white_space(std::uint32_t code_point) {
    return (code_point >= 0x09 && code_point <= 0x0D) || code_point == 0x20 || code_point == 0x85 ||
           code_point == 0xA0 || code_point == 0x1680 || (code_point >= 0x2000 && code_point <= 0x200A) ||
           code_point == 0x2028 || code_point == 0x2029 || code_point == 0x202F || code_point == 0x205F ||
           code_point == 0x3000;
}

// The code point of the valid sequence of `length` bytes at `text`.
std::uint32_t decode(std::string_view text, std::size_t at, std::size_t length) {
    const auto lead = static_cast<unsigned char>(text[at]);
    if (length == 1)
        return lead;
    // The mask keeps the payload of the lead byte: five bits for two bytes, four for three, three
    // for four. E2 80 A8 starts with 2, becomes 0x80 and then 0x2028.
    std::uint32_t code_point = lead & (0xFF >> (length + 1));
    for (std::size_t i = 1; i < length; ++i)
        code_point = (code_point << 6) | (static_cast<unsigned char>(text[at + i]) & 0x3F);
    return code_point;
}

std::size_t sequence_length(unsigned char lead) {
    if (lead < 0x80)
        return 1;
    if ((lead & 0xE0) == 0xC0)
        return 2;
    if ((lead & 0xF0) == 0xE0)
        return 3;
    // Any other lead byte counts as four, even one that cannot start a sequence, so valid sorts
    // those out first.
    return 4;
}

}  // namespace

bool valid(std::string_view text) {
    std::size_t at = 0;
    while (at < text.size()) {
        const auto lead = static_cast<unsigned char>(text[at]);
        if (lead < 0x80) {
            ++at;
            continue;
        }
        // 0x80 to 0xBF are continuation bytes without a lead, 0xC0 and 0xC1 could only start
        // overlong forms, and from 0xF5 on the result would lie above U+10FFFF.
        if (lead < 0xC2 || lead > 0xF4)
            return false;
        const std::size_t length = sequence_length(lead);
        // A sequence cut off by the end of the text is refused before its bytes are read.
        if (text.size() - at < length)
            return false;
        for (std::size_t i = 1; i < length; ++i)
            if (!is_continuation(static_cast<unsigned char>(text[at + i])))
                return false;
        const std::uint32_t code_point = decode(text, at, length);
        // E0 80 80 is refused as overlong, ED A0 80 as the surrogate 0xD800 and F4 90 80 80 as
        // 0x110000. Two-byte overlong forms have already failed at the lead byte.
        if ((length == 3 && code_point < 0x800) || (length == 4 && code_point < 0x10000) ||
            (code_point >= 0xD800 && code_point <= 0xDFFF) || code_point > 0x10FFFF)
            return false;
        at += length;
    }
    return true;
}

std::string_view trim(std::string_view text) {
    while (!text.empty()) {
        const std::size_t length = sequence_length(static_cast<unsigned char>(text.front()));
        if (length > text.size() || !is_white_space(decode(text, 0, length)))
            break;
        text.remove_prefix(length);
    }
    while (!text.empty()) {
        std::size_t start = text.size() - 1;
        // Walks back to the lead byte of the last character: for E3 80 80 (U+3000) that is two
        // steps.
        while (start > 0 && is_continuation(static_cast<unsigned char>(text[start])))
            --start;
        if (!is_white_space(decode(text, start, text.size() - start)))
            break;
        text.remove_suffix(text.size() - start);
    }
    return text;
}

}  // namespace config::utf8

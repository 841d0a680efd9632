/*
 * Repairs text by walking it once: each step copies an ASCII byte, copies a complete sequence or
 * writes one replacement for the bytes it consumed. lead_of supplies the sequence length and the
 * limits for the second byte, where the special cases of UTF-8 lie; later bytes share one range.
 * The log level mapping stands apart from this.
 */
#include "ember/reports.h"

#include <cstddef>
#include <cstdint>

namespace ember {
namespace {

constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";

struct Lead {
    std::size_t length;                 // bytes in the whole sequence; 0 for a byte that starts none
    std::uint8_t second_lo, second_hi;  // the range the second byte must lie in
};

// The well-formed byte sequences of UTF-8 (Unicode table 3-7), keyed by their first byte.
Lead lead_of(std::uint8_t byte) {
    // C0 and C1 are left out because they could only start overlong forms of ASCII.
    if (byte >= 0xC2 && byte <= 0xDF)
        return {2, 0x80, 0xBF};
    // A second byte below A0 would encode a value that fits in two bytes.
    if (byte == 0xE0)
        return {3, 0xA0, 0xBF};
    // Stopping at 9F keeps out the surrogates U+D800 to U+DFFF.
    if (byte == 0xED)
        return {3, 0x80, 0x9F};
    if (byte >= 0xE1 && byte <= 0xEF)
        return {3, 0x80, 0xBF};
    if (byte == 0xF0)
        return {4, 0x90, 0xBF};
    if (byte >= 0xF1 && byte <= 0xF3)
        return {4, 0x80, 0xBF};
    // Anything above 8F would lie beyond U+10FFFF.
    if (byte == 0xF4)
        return {4, 0x80, 0x8F};
    return {0, 0, 0};
}

}  // namespace

std::string lossy_utf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t at = 0;
    while (at < text.size()) {
        const auto first = static_cast<std::uint8_t>(text[at]);
        if (first < 0x80) {
            out.push_back(static_cast<char>(first));
            ++at;
            continue;
        }
        const Lead lead = lead_of(first);
        // Starting at 1 guarantees progress even on a byte that begins no sequence.
        std::size_t taken = 1;
        while (lead.length != 0 && taken < lead.length && at + taken < text.size()) {
            const auto next = static_cast<std::uint8_t>(text[at + taken]);
            const std::uint8_t lo = taken == 1 ? lead.second_lo : 0x80;
            const std::uint8_t hi = taken == 1 ? lead.second_hi : 0xBF;
            // The offending byte is not consumed, since it may start a character itself: E2 82 41
            // gives one replacement for E2 82, then "A".
            if (next < lo || next > hi)
                break;
            ++taken;
        }
        if (lead.length != 0 && taken == lead.length)
            out.append(text.substr(at, taken));
        else
            out.append(REPLACEMENT);
        at += taken;
    }
    return out;
}

logging::Level log_level_for(int engine_level) {
    switch (engine_level) {
        case 1:
            return logging::Level::error;
        case 2:
            return logging::Level::warn;
        case 4:
            return logging::Level::debug;
        default:
            return logging::Level::info;
    }
}

}  // namespace ember

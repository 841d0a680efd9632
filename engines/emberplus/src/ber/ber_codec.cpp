/*
 * Converts the content octets of single BER values to and from C++ types; tags and lengths are
 * handled elsewhere. The functions share no state: a decoder takes one complete content span and
 * returns nullopt when it cannot accept it, while an encoder returns a new byte vector. Integers
 * and OID parts are written in their shortest form, and reals follow the Ember+ reading of the
 * mantissa on both sides, so encode_real and decode_real must change together.
 */
#include "emberplus/ber.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

namespace emberplus::ber {

std::optional<bool> decode_boolean(std::span<const std::uint8_t> content) {
    if (content.size() != 1) {
        return std::nullopt;
    }
    return content[0] != 0;
}

// Accepts 1 to 8 octets of big-endian two's complement; redundant leading sign octets are
// tolerated.
std::optional<std::int64_t> decode_integer(std::span<const std::uint8_t> content) {
    if (content.empty() || content.size() > 8) {
        return std::nullopt;
    }
    // Seeding with the sign makes short values extend correctly: 80 gives -128, while 00 80 gives
    // 128. With 8 octets the seed is shifted out completely.
    std::uint64_t value = (content[0] & 0x80) ? ~std::uint64_t{0} : 0;
    for (std::uint8_t byte : content) {
        value = (value << 8) | byte;
    }
    return static_cast<std::int64_t>(value);
}

std::vector<std::uint8_t> encode_boolean(bool value) {
    return {static_cast<std::uint8_t>(value ? 0xFF : 0x00)};
}

std::vector<std::uint8_t> encode_integer(std::int64_t value) {
    std::vector<std::uint8_t> out;
    int bytes = 8;
    // Drop leading bytes that only repeat the sign of the next one.
    while (bytes > 1) {
        // The top 9 bits of the remaining width are the leading octet plus the sign bit of the
        // next one. All zeros or all ones means the octet is redundant. 128 stops at two octets
        // (00 80) because bit 7 is set under a zero octet; 127 shrinks to 7F.
        const auto top9 = static_cast<std::uint64_t>(value) >> (8 * bytes - 9);
        const auto mask = std::uint64_t{0x1FF};
        if ((top9 & mask) != 0 && (top9 & mask) != mask) {
            break;
        }
        --bytes;
    }
    for (int i = bytes - 1; i >= 0; --i) {
        out.push_back(static_cast<std::uint8_t>(static_cast<std::uint64_t>(value) >> (8 * i)));
    }
    return out;
}

// Ember+ REAL: first octet 1 S 00 00 LL (binary, base 2, no scaling), exponent in two's
// complement, then the mantissa as an unsigned number whose leading 1 stands for 2^0; the
// value is 1.xxx * 2^exponent. Providers decode it this way, so -10.5 is C0 03 15.
std::vector<std::uint8_t> encode_real(double value) {
    // Zero has no leading 1 to normalise, so it must leave before the bit scans below. -0.0
    // compares equal to 0.0 and also becomes empty content.
    if (value == 0.0) {
        return {};
    }
    if (std::isnan(value)) {
        return {0x42};
    }
    // NaN and infinity share the exponent field 0x7FF, which the split below would otherwise turn
    // into an ordinary exponent of 1024.
    if (std::isinf(value)) {
        return {static_cast<std::uint8_t>(value > 0 ? 0x40 : 0x41)};
    }
    const auto bits = std::bit_cast<std::uint64_t>(value);
    const bool negative = (bits >> 63) != 0;
    const auto biased = static_cast<int>((bits >> 52) & 0x7FF);
    std::uint64_t mantissa = bits & ((std::uint64_t{1} << 52) - 1);
    int exponent = 0;
    if (biased == 0) {
        // Subnormal: the top set bit of the fraction plays the role of the implicit 1.
        const int top = 63 - std::countl_zero(mantissa);
        // The lowest fraction bit of a subnormal weighs 2^-1074, so a top bit at position 0 gives
        // exponent -1074.
        exponent = top - 1074;
    } else {
        mantissa |= std::uint64_t{1} << 52;
        exponent = biased - 1023;
    }
    // Trailing zero bits carry no value under the 1.xxx reading, so dropping them leaves the
    // exponent unchanged. For 10.5 the mantissa becomes binary 10101, or 0x15, with exponent 3.
    // The mantissa is nonzero here, which keeps the shift below 64.
    mantissa >>= std::countr_zero(mantissa);

    std::vector<std::uint8_t> exp_bytes;
    if (exponent >= -128 && exponent <= 127) {
        exp_bytes.push_back(static_cast<std::uint8_t>(exponent));
    } else {
        // Double exponents run from -1074 to 1023, so two octets are enough; 200 becomes 00 C8.
        exp_bytes.push_back(static_cast<std::uint8_t>(static_cast<std::uint16_t>(exponent) >> 8));
        exp_bytes.push_back(static_cast<std::uint8_t>(exponent));
    }
    std::vector<std::uint8_t> out;
    // The low two bits hold the exponent length minus one: 0 for one octet, 1 for two.
    out.push_back(static_cast<std::uint8_t>(0x80 | (negative ? 0x40 : 0) | (exp_bytes.size() - 1)));
    out.insert(out.end(), exp_bytes.begin(), exp_bytes.end());
    const int mantissa_bytes = (64 - std::countl_zero(mantissa) + 7) / 8;
    for (int i = mantissa_bytes - 1; i >= 0; --i) {
        out.push_back(static_cast<std::uint8_t>(mantissa >> (8 * i)));
    }
    return out;
}

// Inverse of encode_real that also takes forms the encoder does not produce, such as longer
// exponents, unnormalised mantissas and 0x43 for minus zero.
std::optional<double> decode_real(std::span<const std::uint8_t> content) {
    if (content.empty()) {
        return 0.0;
    }
    const std::uint8_t first = content[0];
    if ((first & 0x80) == 0) {
        if (content.size() != 1) {
            return std::nullopt;  // decimal forms are not used by Ember+
        }
        switch (first) {
            case 0x40:
                return std::numeric_limits<double>::infinity();
            case 0x41:
                return -std::numeric_limits<double>::infinity();
            case 0x42:
                return std::numeric_limits<double>::quiet_NaN();
            case 0x43:
                return -0.0;
            default:
                return std::nullopt;
        }
    }
    if (((first >> 4) & 0x03) != 0) {
        return std::nullopt;  // only base 2
    }
    std::size_t at = 1;
    std::size_t exp_len = (first & 0x03) + 1;
    // Length code 3 moves the exponent length into an octet of its own, so the exponent starts one
    // position later.
    if ((first & 0x03) == 0x03) {
        if (content.size() < 2) {
            return std::nullopt;
        }
        exp_len = content[1];
        at = 2;
    }
    if (exp_len == 0 || exp_len > 4 || content.size() < at + exp_len) {
        return std::nullopt;
    }
    // Sign extension as in decode_integer: the exponent is signed, the mantissa after it is not.
    std::int64_t exponent = (content[at] & 0x80) ? -1 : 0;
    for (std::size_t i = 0; i < exp_len; ++i) {
        exponent = static_cast<std::int64_t>(static_cast<std::uint64_t>(exponent) << 8) | content[at + i];
    }
    at += exp_len;
    const std::size_t mantissa_len = content.size() - at;
    if (mantissa_len == 0 || mantissa_len > 8) {
        return std::nullopt;
    }
    std::uint64_t mantissa = 0;
    for (std::size_t i = at; i < content.size(); ++i) {
        mantissa = (mantissa << 8) | content[i];
    }
    const bool negative = (first & 0x40) != 0;
    if (mantissa == 0) {
        return negative ? -0.0 : 0.0;
    }
    // The scaling factor F is meaningless under the 1.xxx convention: normalising removes it.
    const int top = 63 - std::countl_zero(mantissa);
    // Subtracting top places the leading mantissa bit at 2^exponent. For C0 03 15 the mantissa is
    // 21 and top is 4, so 21 * 2^(3-4) gives 10.5 before the sign.
    const double magnitude = std::ldexp(static_cast<double>(mantissa), static_cast<int>(exponent - top));
    return negative ? -magnitude : magnitude;
}

std::optional<std::vector<std::uint32_t>> decode_relative_oid(std::span<const std::uint8_t> content) {
    std::vector<std::uint32_t> oid;
    std::uint64_t current = 0;
    int bytes = 0;
    for (std::uint8_t byte : content) {
        if (bytes == 0 && byte == 0x80) {
            return std::nullopt;  // a sub-identifier may not start with a padding byte
        }
        current = (current << 7) | (byte & 0x7F);
        // Five groups of 7 bits can hold 35 bits, so the value is checked against 32 bits as well
        // as the octet count.
        if (++bytes > 5 || current > 0xFFFFFFFFu) {
            return std::nullopt;
        }
        if ((byte & 0x80) == 0) {
            oid.push_back(static_cast<std::uint32_t>(current));
            current = 0;
            bytes = 0;
        }
    }
    // Content that ends on an octet with its continuation bit set is truncated. Empty content
    // passes and yields an empty OID.
    if (bytes != 0) {
        return std::nullopt;
    }
    return oid;
}

std::vector<std::uint8_t> encode_relative_oid(std::span<const std::uint32_t> oid) {
    std::vector<std::uint8_t> out;
    for (std::uint32_t sub : oid) {
        std::uint8_t groups[5];
        int n = 0;
        // Groups are collected lowest first and written highest first, with 0x80 on every octet
        // but the last: 300 becomes 82 2C. The do-while gives a zero its single 00 octet.
        do {
            groups[n++] = static_cast<std::uint8_t>(sub & 0x7F);
            sub >>= 7;
        } while (sub != 0);
        for (int i = n - 1; i >= 0; --i) {
            out.push_back(static_cast<std::uint8_t>(groups[i] | (i > 0 ? 0x80 : 0)));
        }
    }
    return out;
}

// The returned texts are string literals, so callers need not copy or free them.
const char* describe(ReadError error) {
    switch (error) {
        case ReadError::None:
            return "no error";
        case ReadError::BadTag:
            return "tag number too large";
        case ReadError::BadLength:
            return "invalid length";
        case ReadError::LengthOverflow:
            return "length beyond its container or the message limit";
        case ReadError::TooDeep:
            return "nesting too deep";
        case ReadError::UnexpectedEnd:
            return "misplaced end-of-contents";
        case ReadError::TooMany:
            return "too many elements in one message";
    }
    return "unknown";
}

}  // namespace emberplus::ber

/*
 * Checks or rewrites the pieces of a mail before they are placed in it. Addresses and content
 * types are scanned from left to right and accepted or refused whole, while names and subjects are
 * cleaned or encoded instead. mailbox builds on header_text, which cuts UTF-8 with boundary and
 * encodes the pieces with base64. No state is kept between calls, but utf8_lossy has to run before
 * boundary, which expects valid UTF-8.
 */
#include "services/mail_format.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "services/text.h"

namespace services::mail {
namespace {

constexpr std::size_t WORD_BYTES = 45;  // 60 base64 characters: each encoded word stays under 75

bool is_alnum(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool is_atext(char c) {
    return is_alnum(c) || std::string_view("!#$%&'*+-/=?^_`{|}~").find(c) != std::string_view::npos;
}

bool is_tchar(char c) {
    return is_alnum(c) || std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// ASCII text holding "=?" counts as not plain, since a mail reader could take it for the start of
// an encoded word and decode it.
bool is_plain(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c <= 0x7e; }) &&
           text.find("=?") == std::string_view::npos;
}

bool valid_local_part(std::string_view local) {
    if (local.empty() || local.size() > 64 || local.front() == '.' || local.back() == '.' ||
        local.find("..") != std::string_view::npos)
        return false;
    return std::all_of(local.begin(), local.end(), [](char c) { return c == '.' || is_atext(c); });
}

bool valid_domain(std::string_view domain) {
    if (domain.size() >= 2 && domain.front() == '[' && domain.back() == ']') {
        // inet_pton needs a terminated string, hence the copy. is_valid_address has already
        // refused NUL bytes, which would end the text early here.
        std::string inner(domain.substr(1, domain.size() - 2));
        unsigned char scratch[16];
        if (inner.starts_with("IPv6:"))
            return ::inet_pton(AF_INET6, inner.c_str() + 5, scratch) == 1;
        return ::inet_pton(AF_INET, inner.c_str(), scratch) == 1;
    }
    if (domain.empty() || domain.size() > 253)
        return false;
    // Takes one label per round. "a..b" and a trailing dot leave an empty label and fail, while
    // "localhost" passes in the first round.
    for (;;) {
        const auto dot = domain.find('.');
        const std::string_view label = domain.substr(0, dot);
        if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-' ||
            !std::all_of(label.begin(), label.end(), [](char c) { return is_alnum(c) || c == '-'; }))
            return false;
        if (dot == std::string_view::npos)
            return true;
        domain.remove_prefix(dot + 1);
    }
}

std::string base64(std::string_view bytes) {
    static constexpr char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        // Three bytes become four digits of 6 bits; missing bytes count as zero and their digits
        // become "=". "Ma" is 0x4d6100, which gives "TWE=".
        std::uint32_t group = static_cast<unsigned char>(bytes[i]) << 16;
        if (i + 1 < bytes.size())
            group |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        if (i + 2 < bytes.size())
            group |= static_cast<unsigned char>(bytes[i + 2]);
        out += digits[(group >> 18) & 63];
        out += digits[(group >> 12) & 63];
        out += i + 1 < bytes.size() ? digits[(group >> 6) & 63] : '=';
        out += i + 2 < bytes.size() ? digits[group & 63] : '=';
    }
    return out;
}

// Cuts `text` (valid UTF-8) at most `limit` bytes in, on a character boundary.
std::size_t boundary(std::string_view text, std::size_t limit) {
    if (text.size() <= limit)
        return text.size();
    // The size check above makes text[limit] a valid index. With limit 45 and a two-byte character
    // at 44 and 45, text[45] is a continuation byte, so the cut moves back to 44.
    std::size_t cut = limit;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xc0) == 0x80)
        --cut;
    return cut;
}

bool is_ows(char c) {
    return c == ' ' || c == '\t';
}

std::size_t token_end(std::string_view text, std::size_t at) {
    while (at < text.size() && is_tchar(text[at]))
        ++at;
    return at;
}

}  // namespace

bool is_valid_address(std::string_view address) {
    if (address.size() > 254 ||
        !std::all_of(address.begin(), address.end(), [](char c) { return c > 0x20 && c < 0x7f; }))
        return false;
    const auto at = address.find('@');
    if (at == std::string_view::npos || address.find('@', at + 1) != std::string_view::npos)
        return false;
    return valid_local_part(address.substr(0, at)) && valid_domain(address.substr(at + 1));
}

std::string header_text(std::string_view text) {
    // With a header name in front, 900 bytes still fit the 998 characters a mail line may have.
    // Longer text is encoded even when plain, because the encoded form can be folded.
    if (is_plain(text) && text.size() <= 900)
        return std::string(text);
    const std::string valid = utf8_lossy(text);
    std::string_view rest = valid;
    std::string out;
    while (!rest.empty()) {
        // The cut is never 0, because a UTF-8 character has at most 4 bytes, so the loop ends. No
        // character is split, so each word decodes by itself.
        const std::size_t cut = boundary(rest, WORD_BYTES);
        // A line break followed by a space continues the header. Readers drop the white space
        // between neighbouring encoded words, so the pieces join without a gap.
        if (!out.empty())
            out += "\r\n ";
        // The frame adds 12 characters, so a full word is 72 long.
        out += "=?utf-8?B?" + base64(rest.substr(0, cut)) + "?=";
        rest.remove_prefix(cut);
    }
    return out;
}

std::string mailbox(std::string_view display_name, std::string_view address) {
    if (display_name.empty())
        return std::string(address);
    std::string name(display_name);
    for (char& c : name) {
        // Where char is signed, UTF-8 bytes from 0x80 up are negative; without the c >= 0 test
        // they would be replaced as control bytes.
        if ((c >= 0 && c < 0x20) || c == 0x7f)
            c = ' ';
    }
    // The view now points at the cleaned copy, which lives until the function returns.
    display_name = name;
    if (!is_plain(display_name) || display_name.size() > 200)
        return header_text(display_name) + " <" + std::string(address) + ">";
    std::string quoted = "\"";
    for (const char c : display_name) {
        // A quote or backslash would otherwise end the quoted string or escape the next character:
        // A"B goes out as "A\"B".
        if (c == '"' || c == '\\')
            quoted += '\\';
        quoted += c;
    }
    return quoted + "\" <" + std::string(address) + ">";
}

// Walks the trimmed text once with `at` as the cursor. The result is that text unchanged or the
// whole fallback, never a repaired mixture.
std::string content_type_or_text(std::string_view mime) {
    const std::string_view fallback = "text/plain; charset=utf-8";
    const std::string_view text = trim(mime);
    std::size_t at = token_end(text, 0);
    if (at == 0 || at >= text.size() || text[at] != '/')
        return std::string(fallback);
    const std::size_t subtype = at + 1;
    at = token_end(text, subtype);
    if (at == subtype)
        return std::string(fallback);
    while (at < text.size()) {
        while (at < text.size() && is_ows(text[at]))
            ++at;
        // Reached after the subtype and again after each parameter, so anything but ";" there, as
        // in "text/html charset=x", gives the fallback.
        if (at == text.size() || text[at] != ';')
            return std::string(fallback);
        ++at;
        while (at < text.size() && is_ows(text[at]))
            ++at;
        const std::size_t name = at;
        at = token_end(text, name);
        // A ";" must be followed by a complete name=value, so "text/plain;" falls back, and so
        // does white space before the "=".
        if (at == name || at == text.size() || text[at] != '=')
            return std::string(fallback);
        ++at;
        if (at < text.size() && text[at] == '"') {
            ++at;
            for (;;) {
                // An unclosed quote runs into the end of the text and falls back. Where char is
                // signed, bytes from 0x80 up are negative and fall back too.
                if (at >= text.size() || text[at] < 0x20 || text[at] == 0x7f)
                    return std::string(fallback);
                if (text[at] == '"')
                    break;
                // A backslash takes the next byte with it, so an escaped quote does not close the
                // string.
                if (text[at] == '\\' && (++at >= text.size() || text[at] < 0x20 || text[at] == 0x7f))
                    return std::string(fallback);
                ++at;
            }
            ++at;
        } else {
            const std::size_t value = at;
            at = token_end(text, value);
            if (at == value)
                return std::string(fallback);
        }
    }
    return std::string(text);
}

std::string attachment_name(std::string_view name) {
    std::string out = utf8_lossy(name);
    // The limit is 200 bytes, not characters; the cut may fall up to 3 bytes short to keep the
    // last character whole.
    out.resize(boundary(out, 200));
    for (char& c : out) {
        if ((c >= 0 && c < 0x20) || c == 0x7f)
            c = '_';
    }
    return out.empty() ? "attachment" : out;
}

std::string settings_attachment(const nlohmann::json& settings) {
    // Works on a copy, so the caller's settings keep their tokens.
    nlohmann::json copy = settings;
    if (copy.is_object()) {
        const auto cores = copy.find("coresList");
        if (cores != copy.end() && cores->is_array()) {
            for (nlohmann::json& entry : *cores) {
                // Erasing a key that is absent does nothing; entries that are not objects stay as
                // they are.
                if (entry.is_object())
                    entry.erase("token");
            }
        }
    }
    // dump throws when a string in the settings is not valid UTF-8.
    try {
        return copy.dump(2);
    } catch (const nlohmann::json::exception&) {
        return "{}";
    }
}

std::string rfc5322_date(std::time_t when) {
    static constexpr const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                             "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::tm utc{};
    ::gmtime_r(&when, &utc);
    char text[40];
    // Fixed name tables are used because strftime would take the names from the locale. tm_wday
    // counts from Sunday as 0, tm_mon from January as 0 and tm_year from 1900.
    std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d +0000", days[utc.tm_wday], utc.tm_mday,
                  months[utc.tm_mon], utc.tm_year + 1900, utc.tm_hour, utc.tm_min, utc.tm_sec);
    return text;
}

}  // namespace services::mail

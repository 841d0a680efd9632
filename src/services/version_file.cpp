/*
 * Turns the text of a version file into an update status and works out the file name for an image
 * address. read_version_file splits the body, puts both version strings through version_key and
 * compares the numbers, since plain text would rank "2.10.0" below "2.9.0". A version that gives
 * no key means "no update" rather than an error. The functions share no state.
 */
#include "services/version_file.h"

#include <vector>

#include "numbers/decimal.h"
#include "services/text.h"

namespace services {
namespace {

constexpr std::string_view FALLBACK_NAME = "Tavilorne_Surface_Update.dmg";
constexpr std::size_t LONGEST_NAME = 200;

std::optional<std::uint64_t> combine(std::uint64_t a, std::uint64_t b, std::uint64_t c) {
    std::uint64_t key = 0, middle = 0;
    // Each step stores its result even on overflow, so key may be used only once all four have
    // reported none.
    if (__builtin_mul_overflow(a, 10000u, &key) || __builtin_mul_overflow(b, 100u, &middle) ||
        __builtin_add_overflow(key, middle, &key) || __builtin_add_overflow(key, c, &key))
        return std::nullopt;
    return key;
}

}  // namespace

nlohmann::ordered_json to_json(const UpdateStatus& status) {
    nlohmann::ordered_json out;
    out["available"] = status.available;
    out["current"] = status.current;
    out["latest"] = status.latest;
    out["url"] = status.url;
    out["sha256"] = status.sha256;
    return out;
}

std::optional<std::uint64_t> version_key(std::string_view version) {
    version = trim(version);
    std::vector<std::string_view> parts;
    for (;;) {
        const auto dot = version.find('.');
        // Without a dot, substr(0, npos) takes the whole rest. Empty parts are kept: "1.2." gives
        // three parts, the last one empty.
        parts.push_back(version.substr(0, dot));
        if (dot == std::string_view::npos)
            break;
        version.remove_prefix(dot + 1);
    }
    if (parts.size() == 3) {
        const auto a = numbers::read_decimal(parts[0]), b = numbers::read_decimal(parts[1]),
                   c = numbers::read_decimal(parts[2]);
        if (!a || !b || !c)
            return std::nullopt;
        return combine(*a, *b, *c);
    }
    if (parts.size() == 2 && parts[1].size() == 4) {
        const auto a = numbers::read_decimal(parts[0]);
        // The digits are checked by hand because the arithmetic below subtracts '0' from each one.
        // "2.0304" gives 2, 3 and 4, so 20304, the same key as "2.3.4".
        for (const char c : parts[1]) {
            if (c < '0' || c > '9')
                return std::nullopt;
        }
        if (!a)
            return std::nullopt;
        const auto digit = [&](std::size_t i) { return static_cast<std::uint64_t>(parts[1][i] - '0'); };
        return combine(*a, digit(0) * 10 + digit(1), digit(2) * 10 + digit(3));
    }
    return std::nullopt;
}

UpdateStatus read_version_file(std::string_view body, std::string_view current,
                               std::string_view default_url) {
    UpdateStatus status;
    status.current = std::string(current);
    status.url = std::string(default_url);
    const std::string text = utf8_lossy(body);
    std::vector<std::string> lines;
    // rest is a view into text, so text has to outlive the loop; the lines themselves are copies.
    std::string_view rest = text;
    while (lines.size() < 3) {
        const auto end = rest.find('\n');
        lines.emplace_back(trim(rest.substr(0, end)));
        if (end == std::string_view::npos)
            break;
        rest.remove_prefix(end + 1);
    }
    // The loop appends before it looks for the end, so lines[0] exists even for an empty body.
    status.latest = lines[0];
    if (lines.size() > 1 && !lines[1].empty())
        status.url = lines[1];
    if (lines.size() > 2)
        status.sha256 = lines[2];
    const auto latest = version_key(status.latest), running = version_key(status.current);
    // Both keys must exist, and an equal version is not an update.
    status.available = latest && running && *latest > *running;
    return status;
}

std::string image_file_name(std::string_view url) {
    const auto slash = url.rfind('/');
    std::string_view last = slash == std::string_view::npos ? url : url.substr(slash + 1);
    if (last.empty() || last.find('?') != std::string_view::npos)
        return std::string(FALLBACK_NAME);
    // The cut counts bytes. It cannot leave half a character behind, because each byte of a
    // non-ASCII character becomes its own "_".
    std::string name(last.substr(0, LONGEST_NAME));
    for (char& c : name) {
        const bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                          c == '.' || c == '-' || c == '_' || c == '+';
        if (!kept)
            c = '_';
    }
    if (name.front() == '.')
        name.front() = '_';
    return name;
}

}  // namespace services

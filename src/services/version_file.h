#pragma once
// The update server's version file and the rules around it: comparable version keys, the status
// the check answers with, and the name an installer image is stored under.  Pure functions; safe
// from any thread.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace services {

struct UpdateStatus {
    bool available = false;
    std::string current;
    std::string latest;
    std::string url;
    std::string sha256;
};

// Keys in the fixed order available, current, latest, url, sha256.
[[nodiscard]] nlohmann::ordered_json to_json(const UpdateStatus& status);

// "a.b.c" -> a*10000 + b*100 + c; "a.BBCC" (exactly four digits) -> a*10000 + BB*100 + CC.
// Nothing for any other shape, a part that is not a decimal number, or a key that would overflow.
[[nodiscard]] std::optional<std::uint64_t> version_key(std::string_view version);

// The status for a version-file body (lines: latest, image address, SHA-256); empty or missing
// lines keep the defaults.
[[nodiscard]] UpdateStatus read_version_file(std::string_view body, std::string_view current,
                                             std::string_view default_url);

// The file name an image is stored under: the last path segment, or
// "Tavilorne_Surface_Update.dmg" when it is empty or holds a "?"; bytes other than letters, digits,
// ".", "-", "_" and "+" become "_", and a leading "." becomes "_".
[[nodiscard]] std::string image_file_name(std::string_view url);

}  // namespace services

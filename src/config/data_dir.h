#pragma once
// The program's data directory, `$HOME/Library/Application Support/Sorvendale/Tavilorne/Surface`,
// with "/tmp" in place of a `HOME` that is unset or not UTF-8.  `HOME` is read again on every call;
// nothing is cached or created here.  Safe from any thread.
#include <array>
#include <string>
#include <string_view>

namespace config {

inline constexpr std::array<std::string_view, 5> DATA_DIR_SEGMENTS = {"Library", "Application Support",
                                                                      "Sorvendale", "Tavilorne", "Surface"};

// Where the data directory lies and how its folders are to be made.
struct DataLocation {
    std::string path;          // the data directory as text
    std::string base;          // `HOME` as given, or "/tmp"
    bool shared_base = false;  // the "/tmp" fallback: a folder every user may write to
};

// The rule behind config_dir, for a given `HOME` value (null when unset).
[[nodiscard]] DataLocation locate_data_dir(const char* home);

[[nodiscard]] DataLocation data_location();

[[nodiscard]] std::string config_dir();

}  // namespace config

#pragma once
// The site configuration file `surface.cfg` in the data directory: plain `key = value` lines that
// whoever sets the program up at a site edits by hand.  Keys are case-insensitive (the map holds
// them in lower case), values keep their case; a missing or unreadable file reads as empty.
// Every call reads the file again and nothing is kept between calls; safe from any thread.
// Other modules read their own keys through load_cfg, with their own defaults.
#include <map>
#include <string>
#include <string_view>

namespace config {

using SiteConfig = std::map<std::string, std::string>;

// The parsing rules on a file's text: comment lines start with "#" or ";", "#" also ends a value,
// quotation marks and apostrophes around a value go, a later line wins.  `text` is valid UTF-8.
[[nodiscard]] SiteConfig parse_cfg(std::string_view text);

// Creates the data directory and writes the default text when the file is absent, or adds the
// `lawo_on` block to a file that lacks it.  Failures are logged, never reported.
void ensure_cfg();

[[nodiscard]] SiteConfig load_cfg();

// The Lawo MF key names for channel ON ("MF3" when unset) and for PFL ("MF4" when unset).
[[nodiscard]] std::string lawo_on_key();
[[nodiscard]] std::string lawo_pfl_key();

}  // namespace config

/*
 * Holds two fixed texts in the format parse_cfg reads; the literals of each join into one string,
 * so every line needs its own \n.
 */
#pragma once
// The texts written into surface.cfg: the whole file for a fresh start, and the block added to an
// older file that has no `lawo_on` line.
#include <string_view>

namespace config {

// Only the last two lines are settings; parse_cfg skips the rest as comments or blanks and gets
// lawo_on = MF3 and lawo_pfl = MF4.
inline constexpr std::string_view DEFAULT_CFG_TEXT =
    "# Tavilorne Surface \u2014 site configuration\n"
    "#\n"
    "# Plain `key = value`; `#` starts a comment. Read once at startup, so restart\n"
    "# Surface after editing. Deleting this file restores the defaults below.\n"
    "\n"
    "# Which multi-function keys are wired to channel ON and to PFL on a Lawo\n"
    "# console.\n"
    "#\n"
    "# On a Lawo the operator's ON and PFL buttons ARE multi-function keys, so\n"
    "# pressing the key is what the physical surface does. The strip's own\n"
    "# `Channel On` / `PFL1 active` parameters stay the state readback (and\n"
    "# `PFL1 active` is READ-ONLY anyway, so writing it is silently dropped). The\n"
    "# writable control is the key itself, whose `Key` parameter is Access=ReadWrite:\n"
    "#\n"
    "#     <Source> -> MF Keys -> <this key> -> Key\n"
    "#\n"
    "# Which key carries which function is a console-side choice, so it has to be\n"
    "# configurable. Name the MF key node exactly as the console exposes it (MF1a,\n"
    "# MF1b, MF2a, MF2b, MF3, MF4, MF5a, MF5b, MF6, MF7, MF8, MF9). The key whose\n"
    "# sibling `Label` reads `btOn` is the one assigned to ON, and `btPF` to PFL.\n"
    "#\n"
    "# Only affects Ember+ cores that expose an MF Keys node; DHD is unaffected.\n"
    "lawo_on  = MF3\n"
    "lawo_pfl = MF4\n";

// The leading line feed keeps the block off the last line of a file that does not end in one. Its
// value matches the default above, so both should change together. The wording "above" holds only
// when the block is added at the end.
inline constexpr std::string_view ADDED_CFG_BLOCK =
    "\n"
    "# Added in 35.0822 \u2014 the MF key wired to channel ON on a Lawo\n"
    "# console (its sibling `Label` reads `btOn`). See lawo_pfl above.\n"
    "lawo_on = MF3\n";

}  // namespace config

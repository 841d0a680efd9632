#pragma once
// The settings file `settings.json` in the data directory: the user interface's settings object,
// stored whole in one fixed JSON layout and replaced atomically (a temporary file beside it, synced,
// then renamed over it).  The DHD access tokens (`token` of the `coresList` elements) never stand in
// the file: they live in the credential store under kind "dhd-token", account the surface id.
// Calls block on the file system and the credential store.  Saves of one process must not overlap
// (they share one temporary name); the commands run them on the main thread.
#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace config {

// The file's value without access tokens, or an empty object when the file is missing, unreadable
// or not valid JSON.  Never fails, writes nothing, logs nothing.
[[nodiscard]] nlohmann::json load();

// The file's value with every surface's access token put back from the credential store.  Tokens
// still found in the file are moved to the store first (the file is rewritten only when the store
// took them).  Never fails.
[[nodiscard]] nlohmann::json load_settings();

// Moves the value's access tokens to the credential store (removing those of surfaces the list no
// longer names) and replaces the file with the value less its tokens.  Nothing on success, otherwise
// the error text.  When the credential store cannot be reached the file is still written, without
// tokens, and the store's error is returned.
[[nodiscard]] std::optional<std::string> save_settings(nlohmann::json settings);

}  // namespace config

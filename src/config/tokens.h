#pragma once
// Where the DHD access tokens stand in a settings value: the `token` member of the object elements
// of its `coresList` array, the element's text `id` being the surface id.  These rules take them out
// before a value is written and put the stored ones back after it is read.  Pure functions.
#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace config::tokens {

// One change for the credential store: an empty token removes the surface's stored one.
struct TokenChange {
    std::string surface_id;
    std::string token;
};

struct TakenOut {
    bool has_surface_list = false;         // the value is an object whose `coresList` is an array
    std::vector<TokenChange> changes;      // in the order of the list; a later one wins
    std::vector<std::string> surface_ids;  // every text `id` the list names
};

// Removes every `token` member of the list's object elements, whatever their `id`; a text token
// under a text `id` becomes a change.
[[nodiscard]] TakenOut take_out(nlohmann::json& settings);

// The text ids the list names; empty when the value has no surface list.
[[nodiscard]] std::vector<std::string> surface_ids(const nlohmann::json& settings);

// True when an element of the list still carries a token other than the empty text, as files
// written before tokens moved to the credential store do.
[[nodiscard]] bool holds_tokens(const nlohmann::json& settings);

// Gives every element with a text `id` the token that `stored` finds for it; when it finds none,
// a non-empty text token the element already carries stays, otherwise the token is the empty text.
void put_back(nlohmann::json& settings,
              const std::function<std::optional<std::string>(const std::string& surface_id)>& stored);

}  // namespace config::tokens

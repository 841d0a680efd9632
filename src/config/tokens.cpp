/*
 * Takes tokens out of a settings value, looks for them and puts them back, changing that value in
 * place. The functions share one way to the list and one to an element's id, and they skip
 * whatever has another shape, so odd settings pass through without an error. The store itself is
 * not touched here: changes leave as data, and stored tokens come in through a callback.
 */
#include "config/tokens.h"

namespace config::tokens {
namespace {

using nlohmann::json;

constexpr const char* LIST_KEY = "coresList";
constexpr const char* ID_KEY = "id";
constexpr const char* TOKEN_KEY = "token";

// The `coresList` array of an object, const or not; null when there is none.
template <typename Json>
Json* surface_list(Json& settings) {
    if (!settings.is_object())
        return nullptr;
    const auto found = settings.find(LIST_KEY);
    // The pointer leads into the settings themselves, so edits through it change the caller's
    // value.
    return found != settings.end() && found->is_array() ? &*found : nullptr;
}

const std::string* text_id(const json& element) {
    const auto found = element.find(ID_KEY);
    return found != element.end() && found->is_string() ? &found->get_ref<const std::string&>() : nullptr;
}

}  // namespace

TakenOut take_out(json& settings) {
    TakenOut taken;
    json* list = surface_list(settings);
    if (list == nullptr)
        return taken;
    taken.has_surface_list = true;
    for (json& element : *list) {
        if (!element.is_object())
            continue;
        const std::string* id = text_id(element);
        // Noted even without a token, so that the surface counts as still listed and keeps its
        // stored one.
        if (id != nullptr)
            taken.surface_ids.push_back(*id);
        const auto token = element.find(TOKEN_KEY);
        if (token == element.end())
            continue;
        // An empty text also becomes a change, which asks for removal. A token that is not text,
        // or has no text id beside it, is erased below without a change and is lost.
        if (id != nullptr && token->is_string())
            taken.changes.push_back({*id, token->get<std::string>()});
        element.erase(token);
    }
    return taken;
}

std::vector<std::string> surface_ids(const json& settings) {
    std::vector<std::string> ids;
    if (const json* list = surface_list(settings))
        for (const json& element : *list)
            if (element.is_object())
                if (const std::string* id = text_id(element))
                    ids.push_back(*id);
    return ids;
}

// A token of null or a number counts too, as it differs from the empty text.
bool holds_tokens(const json& settings) {
    if (const json* list = surface_list(settings))
        for (const json& element : *list)
            if (element.is_object())
                if (const auto token = element.find(TOKEN_KEY); token != element.end() && *token != "")
                    return true;
    return false;
}

void put_back(json& settings, const std::function<std::optional<std::string>(const std::string&)>& stored) {
    json* list = surface_list(settings);
    if (list == nullptr)
        return;
    for (json& element : *list) {
        if (!element.is_object())
            continue;
        const std::string* id = text_id(element);
        if (id == nullptr)
            continue;
        // An empty text from the callback still counts as found and replaces the element's token.
        if (std::optional<std::string> token = stored(*id)) {
            element[TOKEN_KEY] = std::move(*token);
            continue;
        }
        const auto kept = element.find(TOKEN_KEY);
        // With nothing stored, "abc" stays, while a missing token, null or 5 becomes the empty
        // text. Each element with a text id thus ends up with a text token.
        if (kept == element.end() || !kept->is_string() || kept->get_ref<const std::string&>().empty())
            element[TOKEN_KEY] = "";
    }
}

}  // namespace config::tokens

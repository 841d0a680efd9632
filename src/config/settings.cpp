/*
 * Loads and saves the settings by joining the JSON text, the token rules, the directory helpers
 * and the credential store. A save notes the surface ids of the old file, takes the tokens out of
 * the new value, renders it, updates the store and then writes and renames the file. That order
 * lets an unwritable value or, where asked, a refusing store stop the save while the old file
 * still stands. Loading may itself run a save, to move tokens found in the file, before it fills
 * in the stored ones.
 */
#include "config/settings.h"

#include <unistd.h>

#include <algorithm>

#include "config/data_dir.h"
#include "config/file_io.h"
#include "config/json_text.h"
#include "config/settings_leftovers.h"
#include "config/tokens.h"
#include "logging/log.h"
#include "platform/credential_store.h"

namespace config {
namespace {

using nlohmann::json;
namespace credentials = platform::credentials;

constexpr std::string_view LOG_TARGET = "config";
constexpr std::string_view TOKEN_KIND = "dhd-token";
const std::string SETTINGS_NAME = "settings.json";

// What a save does when the credential store refuses a change.
enum class StoreRefusal {
    write_without_tokens,  // the value came from the page, which still holds its tokens
    write_nothing,         // the file is the only copy of its tokens
};

std::optional<json> read_settings_at(int directory) {
    const files::FileContent content = files::read_file(directory, SETTINGS_NAME);
    if (!content.bytes)
        return std::nullopt;
    return parse_json_text(*content.bytes);
}

// Falls back to an empty object at each failure. Valid JSON of another type, such as an array, is
// returned as it is, and the token functions then find no surface list in it.
json read_settings() {
    const files::OpenedDirectory directory = files::open_data_dir(data_location(), files::Missing::leave);
    if (!directory.fd.valid())
        return json::object();
    return read_settings_at(directory.fd.get()).value_or(json::object());
}

// Applies the changes, then removes the tokens of surfaces that were listed before and are not
// now.  Stops at the first refusal: a store that refuses once mostly refuses every call.
std::optional<std::string> move_tokens(const tokens::TakenOut& taken,
                                       const std::vector<std::string>& previous) {
    // Without a list nothing tells which surfaces are gone, so the stored tokens all stay.
    if (!taken.has_surface_list)
        return std::nullopt;
    // The list order is kept, so when an id occurs twice its later token is the one that remains.
    for (const tokens::TokenChange& change : taken.changes) {
        const std::optional<std::string> error =
            change.token.empty() ? credentials::remove(TOKEN_KIND, change.surface_id)
                                 : credentials::store(TOKEN_KIND, change.surface_id, change.token);
        if (error)
            return error;
    }
    // With a and b listed before and a and c now, the token of b is removed. A surface still
    // listed without a token member keeps its stored token, because it caused no change above.
    for (const std::string& id : previous) {
        if (std::find(taken.surface_ids.begin(), taken.surface_ids.end(), id) != taken.surface_ids.end())
            continue;
        if (auto error = credentials::remove(TOKEN_KIND, id))
            return error;
    }
    return std::nullopt;
}

std::optional<std::string> save(json settings, StoreRefusal on_refusal) {
    const DataLocation location = data_location();
    const files::OpenedDirectory directory = files::open_data_dir(location, files::Missing::create);
    if (!directory.fd.valid())
        return "create " + location.path + ": " + directory.error;
    const int folder = directory.fd.get();
    const std::string path = location.path + "/" + SETTINGS_NAME;
    const std::string temporary_name = settings_temporary_name(::getpid());
    const std::string temporary_path = location.path + "/" + temporary_name;

    // Has to be read before the rename, which destroys the old list. If the old file cannot be
    // read, the list is empty and no token is removed on its account.
    const std::vector<std::string> previous_ids =
        tokens::surface_ids(read_settings_at(folder).value_or(json::object()));
    const tokens::TakenOut taken = tokens::take_out(settings);
    // Rendered before the store is touched, so a value that cannot be written changes nothing.
    const RenderedJson rendered = render_json(settings);
    if (rendered.error)
        return rendered.error;
    const std::optional<std::string> store_error = move_tokens(taken, previous_ids);
    // Tokens not yet moved still stand in the old file, which is left untouched here.
    if (store_error && on_refusal == StoreRefusal::write_nothing)
        return store_error;

    // The contents are synced before the rename, since otherwise a crash could leave the final
    // name on an incomplete file.
    if (auto error = files::write_file(folder, temporary_name, rendered.text,
                                       files::Creation::create_or_empty, files::Durability::synced))
        return "write " + temporary_path + ": " + *error;
    if (auto error = files::replace_file(folder, temporary_name, SETTINGS_NAME))
        return "rename to " + path + ": " + *error;
    logging::info(LOG_TARGET, "settings saved to " + path);
    // An error here comes from the store alone: the file has been replaced all the same.
    return store_error;
}

}  // namespace

// The changes taken out are dropped, so neither the file nor the store is altered.
json load() {
    json settings = read_settings();
    (void)tokens::take_out(settings);
    return settings;
}

json load_settings() {
    json settings = read_settings();
    // Works on a copy, so this value keeps its tokens for the step below. If the store refuses,
    // the file keeps them too and the next load tries again.
    if (tokens::holds_tokens(settings))
        (void)save(settings, StoreRefusal::write_nothing);
    // A stored token replaces one from the file. Where the store has none, the file's non-empty
    // text token stays.
    tokens::put_back(settings, [](const std::string& surface_id) {
        return credentials::load(TOKEN_KIND, surface_id).secret;
    });
    return settings;
}

std::optional<std::string> save_settings(json settings) {
    return save(std::move(settings), StoreRefusal::write_without_tokens);
}

}  // namespace config

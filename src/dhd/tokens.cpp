/*
 * Keeps one access token per core id in the platform's credential store, logging failures under
 * that id without the token itself.
 */
#include "dhd/dhd.h"
#include "logging/log.h"
#include "platform/credential_store.h"

namespace dhd {
namespace {

constexpr std::string_view TOKEN_KIND = "dhd-token";

}  // namespace

std::string token_load(const std::string& core_id) {
    platform::credentials::Lookup found = platform::credentials::load(TOKEN_KIND, core_id);
    if (found.error)
        logging::warn("dhd", core_id + ": the access token could not be read: " + *found.error);
    // A failed read and an absent token both come back as an empty string; only the log tells them
    // apart.
    return found.secret.value_or("");
}

std::optional<std::string> token_store(const std::string& core_id, const std::string& token) {
    // An empty token deletes the stored entry.
    std::optional<std::string> error = token.empty()
                                           ? platform::credentials::remove(TOKEN_KIND, core_id)
                                           : platform::credentials::store(TOKEN_KIND, core_id, token);
    if (error)
        logging::warn("dhd", core_id + ": the access token could not be saved: " + *error);
    return error;
}

}  // namespace dhd

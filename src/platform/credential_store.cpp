/*
 * Keeps secrets in the desktop's secret service through libsecret, one for each pair of kind and
 * account. Storing, loading and removing pass the same schema and attributes, so each finds what
 * another wrote. The calls are synchronous and block their thread until the service answers.
 * Errors come back as text.
 */
#include "platform/credential_store.h"

#include <libsecret/secret.h>

namespace platform::credentials {
namespace {

// Static, so the pointer stays valid between calls. Lookups match the schema's name as well as the
// attributes, so changing either hides the secrets already stored.
const SecretSchema* schema() {
    static const SecretSchema value = {"ch.sorvendale.tavilorne.surface",
                                       SECRET_SCHEMA_NONE,
                                       {{"kind", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                        {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                        {nullptr, {}}},
                                       0,
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       nullptr};
    return &value;
}

// Takes ownership of the error; the text is copied before the error is freed.
std::string take_error(GError* error) {
    std::string text =
        error != nullptr && error->message != nullptr ? error->message : "credential store failed";
    if (error != nullptr)
        g_error_free(error);
    return text;
}

}  // namespace

// Storing a pair again replaces its secret. The views are copied because libsecret needs
// zero-terminated strings.
std::optional<std::string> store(std::string_view kind, std::string_view account, std::string_view secret) {
    const std::string kind_text(kind), account_text(account), secret_text(secret);
    const std::string label = "Tavilorne Surface " + kind_text + " " + account_text;
    GError* error = nullptr;
    const gboolean stored = secret_password_store_sync(
        schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), secret_text.c_str(), nullptr, &error, "kind",
        kind_text.c_str(), "account", account_text.c_str(), nullptr);
    if (!stored || error != nullptr)
        return take_error(error);
    return std::nullopt;
}

// Neither error nor secret set means that nothing is stored for the pair.
Lookup load(std::string_view kind, std::string_view account) {
    const std::string kind_text(kind), account_text(account);
    GError* error = nullptr;
    gchar* secret = secret_password_lookup_sync(schema(), nullptr, &error, "kind", kind_text.c_str(),
                                                "account", account_text.c_str(), nullptr);
    Lookup result;
    if (error != nullptr) {
        result.error = take_error(error);
    } else if (secret != nullptr) {
        result.secret = secret;
    }
    // The result holds its own copy by now; libsecret's buffer needs its own free function.
    if (secret != nullptr)
        secret_password_free(secret);
    return result;
}

std::optional<std::string> remove(std::string_view kind, std::string_view account) {
    const std::string kind_text(kind), account_text(account);
    GError* error = nullptr;
    // The return value is ignored because it is also false when nothing matched; removing an
    // absent secret thus counts as success.
    secret_password_clear_sync(schema(), nullptr, &error, "kind", kind_text.c_str(), "account",
                               account_text.c_str(), nullptr);
    if (error != nullptr)
        return take_error(error);
    return std::nullopt;
}

}  // namespace platform::credentials

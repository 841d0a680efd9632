#pragma once
// The system's credential store (Secret Service through libsecret; gnome-keyring in tests).
// Each secret is filed under a kind ("dhd-token", "mail-password") and an account (a surface id,
// a mail account).  Secrets never pass through a log.  Calls block on D-Bus briefly; safe from
// any thread.
#include <optional>
#include <string>
#include <string_view>

namespace platform::credentials {

struct Lookup {
    std::optional<std::string> secret;  // nothing when the store holds none
    std::optional<std::string> error;   // set when the store could not be asked
};

// Stores or replaces a secret.  Nothing on success, otherwise the store's error text.
[[nodiscard]] std::optional<std::string> store(std::string_view kind, std::string_view account,
                                               std::string_view secret);

[[nodiscard]] Lookup load(std::string_view kind, std::string_view account);

// Removes a secret; a secret that is not there is not an error.
[[nodiscard]] std::optional<std::string> remove(std::string_view kind, std::string_view account);

}  // namespace platform::credentials

#pragma once
// The feedback mail: the form's HTML text, its attachments and, last, the user's settings
// (without access tokens) as settings.json, submitted over SMTP with implicit TLS (verified against
// the system trust store and the server name) and PLAIN or LOGIN authentication.  The password
// comes only from the credential store (kind "mail-password", account = the mail account name)
// and goes into no log and no error text.  Blocks the caller until the server has answered
// (connecting within 10 seconds, the whole exchange within 60); no shared state.
#include <nlohmann/json.hpp>

#include <optional>
#include <string>

#include "services/feedback_payload.h"
#include "services/site.h"

namespace services {

inline constexpr const char* MAIL_PASSWORD_KIND = "mail-password";

// Nothing once the server has accepted the mail, otherwise one error text.
[[nodiscard]] std::optional<std::string> send_feedback(const FeedbackPayload& payload,
                                                       const ServiceEndpoints& endpoints,
                                                       const nlohmann::json& settings);

// The same with the configured mail server and the current settings file.
[[nodiscard]] std::optional<std::string> send_feedback(const FeedbackPayload& payload);

}  // namespace services

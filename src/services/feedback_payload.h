#pragma once
// The feedback form's content as the page sends it (argument `payload` of send_feedback): an object
// with displayName, fromEmail, subject, htmlBody and attachments (each {name, mime, data}), or the
// same values as arrays in that order.  Pure; safe from any thread.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace services {

struct FeedbackAttachment {
    std::string name;
    std::string mime;
    std::vector<std::uint8_t> data;
};

struct FeedbackPayload {
    std::string display_name;
    std::string from_email;
    std::string subject;
    std::string html_body;
    std::vector<FeedbackAttachment> attachments;
};

// The argument reader's check: nothing when every key is there with the right kind, otherwise
// the description of the first mismatch ("missing field `attachments`", "invalid type: ...").
[[nodiscard]] std::optional<std::string> check_feedback_payload(const nlohmann::json& value);

// The payload of a value that check_feedback_payload accepted.
[[nodiscard]] FeedbackPayload feedback_payload_from(const nlohmann::json& value);

}  // namespace services

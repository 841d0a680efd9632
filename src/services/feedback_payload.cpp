/*
 * Checks a JSON value against the shape of the feedback form and converts it into a
 * FeedbackPayload. Both steps resolve a record through fields(), which leaves one pointer per
 * field, so the object and the array form are handled alike from there on. The check stops at the
 * first mismatch, and the conversion repeats only the record lookup, so it relies on the check
 * having settled the kinds of the values first.
 */
#include "services/feedback_payload.h"

#include <array>
#include <stdexcept>
#include <string_view>

#include "bridge/arguments.h"

namespace services {
namespace {

// The order is the array form's and also fixes the indexes used below: 0 to 3 are texts, 4 is the
// attachment list.
constexpr std::array<std::string_view, 5> PAYLOAD_KEYS = {"displayName", "fromEmail", "subject", "htmlBody",
                                                          "attachments"};
constexpr std::array<std::string_view, 3> ATTACHMENT_KEYS = {"name", "mime", "data"};

// The fields of a record given as an object (by key) or as an array (by position).
template <std::size_t N>
std::optional<std::string> fields(const nlohmann::json& value, const std::array<std::string_view, N>& keys,
                                  std::string_view type, std::array<const nlohmann::json*, N>& out) {
    // Keys beyond the expected ones are ignored. The pointers lead into value, which must outlive
    // their use.
    if (value.is_object()) {
        for (std::size_t i = 0; i < N; ++i) {
            const auto hit = value.find(keys[i]);
            if (hit == value.end())
                return "missing field `" + std::string(keys[i]) + "`";
            out[i] = &*hit;
        }
        return std::nullopt;
    }
    if (value.is_array()) {
        // The length must match exactly: a payload array of four gives "invalid length 4, expected
        // struct FeedbackPayload with 5 elements".
        if (value.size() != N) {
            return "invalid length " + std::to_string(value.size()) + ", expected struct " +
                   std::string(type) + " with " + std::to_string(N) + " elements";
        }
        for (std::size_t i = 0; i < N; ++i)
            out[i] = &value[i];
        return std::nullopt;
    }
    return bridge::mismatch(value, "struct " + std::string(type));
}

std::optional<std::string> check_text(const nlohmann::json& value) {
    if (!value.is_string())
        return bridge::mismatch(value, "a string");
    return std::nullopt;
}

std::optional<std::string> check_attachment(const nlohmann::json& value) {
    std::array<const nlohmann::json*, 3> field{};
    if (auto problem = fields(value, ATTACHMENT_KEYS, "FeedbackAttachment", field))
        return problem;
    for (std::size_t i = 0; i < 2; ++i) {
        if (auto problem = check_text(*field[i]))
            return problem;
    }
    if (!field[2]->is_array())
        return bridge::mismatch(*field[2], "a sequence");
    // The limit matches the std::uint8_t elements read by feedback_payload_from, where the JSON
    // library would narrow a larger number silently (256 would become 0).
    for (const nlohmann::json& byte : *field[2]) {
        std::uint64_t number = 0;
        if (auto problem = bridge::check_unsigned(byte, 255, "u8", number))
            return problem;
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> check_feedback_payload(const nlohmann::json& value) {
    std::array<const nlohmann::json*, 5> field{};
    if (auto problem = fields(value, PAYLOAD_KEYS, "FeedbackPayload", field))
        return problem;
    for (std::size_t i = 0; i < 4; ++i) {
        if (auto problem = check_text(*field[i]))
            return problem;
    }
    if (!field[4]->is_array())
        return bridge::mismatch(*field[4], "a sequence");
    for (const nlohmann::json& attachment : *field[4]) {
        if (auto problem = check_attachment(attachment))
            return problem;
    }
    return std::nullopt;
}

FeedbackPayload feedback_payload_from(const nlohmann::json& value) {
    std::array<const nlohmann::json*, 5> field{};
    // A record that does not resolve throws std::invalid_argument; a text field of the wrong kind
    // would surface as the JSON library's own exception from get.
    if (auto problem = fields(value, PAYLOAD_KEYS, "FeedbackPayload", field))
        throw std::invalid_argument(*problem);
    FeedbackPayload payload;
    payload.display_name = field[0]->get<std::string>();
    payload.from_email = field[1]->get<std::string>();
    payload.subject = field[2]->get<std::string>();
    payload.html_body = field[3]->get<std::string>();
    for (const nlohmann::json& entry : *field[4]) {
        std::array<const nlohmann::json*, 3> part{};
        if (auto problem = fields(entry, ATTACHMENT_KEYS, "FeedbackAttachment", part))
            throw std::invalid_argument(*problem);
        payload.attachments.push_back({part[0]->get<std::string>(), part[1]->get<std::string>(),
                                       part[2]->get<std::vector<std::uint8_t>>()});
    }
    return payload;
}

}  // namespace services

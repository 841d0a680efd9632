#pragma once
// The rules a feedback mail is written by: address syntax, header values that cannot carry a
// line break (display names and subjects go out as RFC 2047 encoded words when they are not plain
// printable ASCII), content types, attachment names and the settings attachment.  Pure; safe
// from any thread.
#include <nlohmann/json.hpp>

#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace services::mail {

// local@domain: a dot-atom local part (at most 64 bytes) and a host name of letter, digit and
// hyphen labels or a bracketed IP address; ASCII only, 254 bytes at most.
[[nodiscard]] bool is_valid_address(std::string_view address);

// A header value holding `text` unchanged for the reader: as it stands when it is printable ASCII
// (and looks like no encoded word), otherwise as base64 encoded words folded onto lines of their own.
[[nodiscard]] std::string header_text(std::string_view text);

// "Name <address>" (the name quoted or encoded, its control bytes turned into spaces), or the bare
// address when the name is empty.
[[nodiscard]] std::string mailbox(std::string_view display_name, std::string_view address);

// `mime` when it is a valid content type (type/subtype with token or quoted parameters),
// otherwise "text/plain; charset=utf-8".
[[nodiscard]] std::string content_type_or_text(std::string_view mime);

// An attachment's file name with control bytes replaced, so it cannot break its header line.
[[nodiscard]] std::string attachment_name(std::string_view name);

// The settings object without the `token` of any coresList entry, pretty-printed with two-space
// indentation and sorted keys; "{}" when it cannot be written.
[[nodiscard]] std::string settings_attachment(const nlohmann::json& settings);

// An RFC 5322 date in UTC, e.g. "Tue, 04 Mar 2025 09:05:01 +0000", whatever the locale.
[[nodiscard]] std::string rfc5322_date(std::time_t when);

}  // namespace services::mail

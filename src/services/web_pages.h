#pragma once
// The maker's pages outside the program: their addresses, opening one in the desktop's browser and
// probing whether one answers.  probe_url blocks for the network (2.5 seconds per step at most).
// No shared state; safe from any thread.
#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

#include "platform/opener.h"

namespace services {

// {"newsUrl", "faqUrl", "websiteUrl"} from the site configuration.
[[nodiscard]] nlohmann::json service_urls();

// Only "http://" and "https://" addresses (lower case, byte-exact) without spaces or control bytes
// are handed to the opener.
[[nodiscard]] bool is_openable(std::string_view url);

// Nothing once the opener has started, otherwise "only http(s) URLs are allowed" or the system's
// description of why it could not be started.
[[nodiscard]] std::optional<std::string> open_url(const std::string& url,
                                                  const platform::Opener& opener = platform::Opener());

// True when a GET answers with a status from 200 to 399; false for anything else.
[[nodiscard]] bool probe_url(std::string_view url);

}  // namespace services

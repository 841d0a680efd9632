/*
 * Builds page addresses from the site configuration, hands addresses to the desktop's opener and
 * tests whether one answers. open_url asks is_openable first, so a refused address does not reach
 * the opener, while probe_url makes no such check.
 */
#include "services/web_pages.h"

#include <algorithm>
#include <chrono>

#include "services/http_client.h"
#include "services/site.h"

namespace services {

nlohmann::json service_urls() {
    const ServiceEndpoints endpoints = site_endpoints();
    return {{"newsUrl", endpoints.web_server + "/news/index.html"},
            {"faqUrl", endpoints.web_server + "/appdata/surface_faq.html"},
            {"websiteUrl", endpoints.web_site}};
}

bool is_openable(std::string_view url) {
    const bool plain = std::none_of(url.begin(), url.end(), [](char c) {
        // Where char is signed, bytes from 0x80 up are negative and would pass for control bytes
        // without the cast.
        const auto byte = static_cast<unsigned char>(c);
        return byte <= 0x20 || byte == 0x7f;
    });
    return plain && (url.starts_with("http://") || url.starts_with("https://"));
}

std::optional<std::string> open_url(const std::string& url, const platform::Opener& opener) {
    if (!is_openable(url))
        return "only http(s) URLs are allowed";
    return opener.open(url);
}

bool probe_url(std::string_view url) {
    const auto response = http::request(url, std::chrono::milliseconds(2500));
    return response && response->status >= 200 && response->status <= 399;
}

}  // namespace services

/*
 * Turns the configuration map into a filled-in set of endpoints. site_endpoints loads the map and
 * endpoints_from looks up each key through setting, which trims the value or supplies the default.
 * The three web addresses then pass through base_address, so that a path starting with "/" can be
 * appended directly.
 */
#include "services/site.h"

#include "config/site_config.h"
#include "numbers/decimal.h"
#include "services/text.h"

namespace services {
namespace {

std::string setting(const std::map<std::string, std::string>& cfg, const std::string& key,
                    std::string_view fallback) {
    const auto hit = cfg.find(key);
    // A value of white space alone counts as absent.
    if (hit == cfg.end() || trim(hit->second).empty())
        return std::string(fallback);
    return std::string(trim(hit->second));
}

}  // namespace

std::string base_address(std::string_view configured) {
    std::string base(trim(configured));
    if (base.find("://") == std::string::npos)
        base.insert(0, "https://");
    while (base.ends_with('/'))
        base.pop_back();
    return base;
}

ServiceEndpoints endpoints_from(const std::map<std::string, std::string>& cfg) {
    ServiceEndpoints endpoints;
    endpoints.update_server = base_address(setting(cfg, "update_server", "https://updates.sorvendale.ch"));
    endpoints.web_server = base_address(setting(cfg, "web_server", "https://www.sorvendale.ch"));
    endpoints.web_site = base_address(setting(cfg, "web_site", "https://www.sorvendale.ch"));
    endpoints.mail_server = setting(cfg, "mail_server", "mail.sorvendale.ch");
    const auto port = numbers::read_u16(setting(cfg, "mail_port", "465"));
    // Port 0 reads as a number but cannot be connected to, so it gets the default like an
    // unreadable value.
    endpoints.mail_port = port && *port != 0 ? *port : 465;
    endpoints.mail_account = setting(cfg, "mail_account", "surface@sorvendale.ch");
    endpoints.feedback_address = setting(cfg, "feedback_address", "feedback@sorvendale.ch");
    return endpoints;
}

ServiceEndpoints site_endpoints() {
    return endpoints_from(config::load_cfg());
}

}  // namespace services

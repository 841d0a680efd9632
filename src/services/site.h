#pragma once
// Where the maker's services are: keys of the site configuration file (surface.cfg), each with a
// built-in default when it is absent or empty.  Read afresh on every call; safe from any thread.
//
//   update_server     base address of the update server    https://updates.sorvendale.ch
//   web_server        base address of the web server       https://www.sorvendale.ch
//   web_site          the maker's web site                 https://www.sorvendale.ch
//   mail_server       SMTP submission host (implicit TLS)  mail.sorvendale.ch
//   mail_port         its port                             465
//   mail_account      SMTP user name                       surface@sorvendale.ch
//   feedback_address  mailbox that receives feedback       feedback@sorvendale.ch
//
// The mail account's password is not a setting: it lives in the credential store under kind
// "mail-password" and the account name.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace services {

struct ServiceEndpoints {
    std::string update_server;  // base addresses carry a scheme and no trailing "/"
    std::string web_server;
    std::string web_site;
    std::string mail_server;
    std::uint16_t mail_port = 465;
    std::string mail_account;
    std::string feedback_address;
};

// A base address as used below: https:// put in front when no scheme is given, trailing "/"
// removed.
[[nodiscard]] std::string base_address(std::string_view configured);

[[nodiscard]] ServiceEndpoints endpoints_from(const std::map<std::string, std::string>& cfg);

// endpoints_from the current surface.cfg.
[[nodiscard]] ServiceEndpoints site_endpoints();

}  // namespace services

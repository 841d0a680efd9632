/*
 * Sends a feedback message over SMTPS with a libcurl that is loaded on first use. send_feedback
 * checks the addresses and the server name, builds the MIME parts, headers and recipient list,
 * reads the password from the credential store and only then connects. A failing step returns a
 * text that says why, and an empty result means the mail was accepted. The curl objects sit in
 * unique_ptrs whose deleter calls through the same table of loaded functions, so early returns
 * free them.
 */
#include "services/feedback_mail.h"

#include <curl/curl.h>
#include <dlfcn.h>
#include <openssl/crypto.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <ctime>
#include <memory>
#include <optional>
#include <random>

#include "config/settings.h"
#include "platform/credential_store.h"
#include "services/mail_format.h"
#include "services/text.h"

namespace services {
namespace {

// The second limit covers the whole transfer, connecting included: a connection that takes 8
// seconds leaves 52 for the rest.
constexpr long CONNECT_TIMEOUT_MS = 10'000;
constexpr long TRANSFER_TIMEOUT_MS = 60'000;
constexpr std::string_view PRODUCT_NAME = "Tavilorne Surface";

// libcurl is opened on the first mail instead of being linked: linked, it and what it needs in
// turn (GnuTLS, LDAP, SSH, Kerberos...) load and initialise at every start and stay resident, for
// a message most runs never send.  The name is the ABI the headers describe.
constexpr const char* CURL_LIBRARY = "libcurl.so.4";

// The curl functions used here, each typed from curl's header by decltype, so a call through the
// table has the declared signature. A new curl call needs a field here and a lookup in
// curl_library.
struct Curl {
    decltype(&curl_global_init) global_init = nullptr;
    decltype(&curl_easy_init) easy_init = nullptr;
    decltype(&curl_easy_setopt) easy_setopt = nullptr;
    decltype(&curl_easy_perform) easy_perform = nullptr;
    decltype(&curl_easy_strerror) easy_strerror = nullptr;
    decltype(&curl_easy_cleanup) easy_cleanup = nullptr;
    decltype(&curl_mime_init) mime_init = nullptr;
    decltype(&curl_mime_addpart) mime_addpart = nullptr;
    decltype(&curl_mime_data) mime_data = nullptr;
    decltype(&curl_mime_type) mime_type = nullptr;
    decltype(&curl_mime_encoder) mime_encoder = nullptr;
    decltype(&curl_mime_filename) mime_filename = nullptr;
    decltype(&curl_mime_free) mime_free = nullptr;
    decltype(&curl_slist_append) slist_append = nullptr;
    decltype(&curl_slist_free_all) slist_free_all = nullptr;
};

// The cast takes its type from the field passed in, so name and field must belong together; the
// compiler cannot notice a mismatch.
template <typename Function>
bool find_symbol(void* library, const char* name, Function& function) {
    function = reinterpret_cast<Function>(dlsym(library, name));
    return function != nullptr;
}

// The library, opened and initialised once; nothing when it is not installed.
const Curl* curl_library() {
    // A static local is initialised once even when several threads arrive together, which also
    // keeps curl's global initialisation to one call. A failure is remembered as well: a library
    // installed later is found only by the next run.
    static const std::optional<Curl> loaded = []() -> std::optional<Curl> {
        // RTLD_NOW resolves the library's own symbols here, so an unusable one fails at this point
        // and not in the middle of a mail. RTLD_LOCAL keeps its symbols out of the process's
        // global lookup.
        void* library = dlopen(CURL_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr)
            return std::nullopt;
        Curl curl;
        // The || chain stops at the first missing symbol, so global_init, which stands last, is
        // called only when the table is complete.
        if (!find_symbol(library, "curl_global_init", curl.global_init) ||
            !find_symbol(library, "curl_easy_init", curl.easy_init) ||
            !find_symbol(library, "curl_easy_setopt", curl.easy_setopt) ||
            !find_symbol(library, "curl_easy_perform", curl.easy_perform) ||
            !find_symbol(library, "curl_easy_strerror", curl.easy_strerror) ||
            !find_symbol(library, "curl_easy_cleanup", curl.easy_cleanup) ||
            !find_symbol(library, "curl_mime_init", curl.mime_init) ||
            !find_symbol(library, "curl_mime_addpart", curl.mime_addpart) ||
            !find_symbol(library, "curl_mime_data", curl.mime_data) ||
            !find_symbol(library, "curl_mime_type", curl.mime_type) ||
            !find_symbol(library, "curl_mime_encoder", curl.mime_encoder) ||
            !find_symbol(library, "curl_mime_filename", curl.mime_filename) ||
            !find_symbol(library, "curl_mime_free", curl.mime_free) ||
            !find_symbol(library, "curl_slist_append", curl.slist_append) ||
            !find_symbol(library, "curl_slist_free_all", curl.slist_free_all) ||
            curl.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
            return std::nullopt;
        return curl;
    }();
    return loaded ? &*loaded : nullptr;
}

// Carries the function table because the freeing functions exist only in the loaded library; the
// pointer's type picks the right one. unique_ptr does not call it for a null pointer.
struct CurlFree {
    const Curl* curl;
    void operator()(CURL* handle) const { curl->easy_cleanup(handle); }
    void operator()(curl_mime* mime) const { curl->mime_free(mime); }
    void operator()(curl_slist* list) const { curl->slist_free_all(list); }
};

// Holds a secret and wipes it when it goes.
class Secret {
  public:
    explicit Secret(std::string value) : value_(std::move(value)) {}
    // OPENSSL_cleanse is used because a compiler may drop an ordinary memset on storage that is
    // about to be freed.
    ~Secret() { OPENSSL_cleanse(value_.data(), value_.size()); }
    Secret(const Secret&) = delete;
    Secret& operator=(const Secret&) = delete;
    // The reference is good only while this object lives.
    [[nodiscard]] const std::string& text() const { return value_; }

  private:
    std::string value_;
};

// The same trust store as the HTTP client: OpenSSL's defaults (SSL_CERT_FILE and SSL_CERT_DIR
// when set).
CURLcode use_default_trust(CURL*, void* context, void*) {
    // OpenSSL reports success as 1; for anything else the returned error makes curl give up the
    // connection.
    return SSL_CTX_set_default_verify_paths(static_cast<SSL_CTX*>(context)) == 1 ? CURLE_OK
                                                                                 : CURLE_SSL_CACERT_BADFILE;
}

// The server part of an smtps:// address, or nothing for a name that could change what the
// address means.
std::optional<std::string> server_authority(const std::string& host, std::uint16_t port) {
    // Letters, digits, dots and hyphens leave no room for '/', '@' or ':', which would add a path,
    // a user or a second port. "mail.example" with port 465 gives "mail.example:465".
    const bool name = !host.empty() && std::all_of(host.begin(), host.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
               c == '-';
    });
    // Looser than the IPv6 grammar: it only keeps out characters that could end the brackets.
    // "::1" with port 465 gives "[::1]:465". Plain digits and dots pass both tests, and the name
    // test, taken first, leaves them without brackets.
    const bool ipv6 = !host.empty() && std::all_of(host.begin(), host.end(), [](char c) {
        return (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || (c >= '0' && c <= '9') || c == ':' ||
               c == '.';
    });
    if (name)
        return host + ":" + std::to_string(port);
    if (ipv6)
        return "[" + host + "]:" + std::to_string(port);
    return std::nullopt;
}

// Makes 32 random hexadecimal digits, 128 bits, followed by the address's domain: for an address
// at mail.example the id ends in "@mail.example>". The caller has already validated the address,
// so there is an '@' to cut at.
std::string message_id(const std::string& address) {
    std::random_device device;
    static constexpr char digits[] = "0123456789abcdef";
    std::string id = "<";
    for (int i = 0; i < 32; ++i)
        id += digits[device() % 16];
    return id + "@" + address.substr(address.find('@') + 1) + ">";
}

// A server may echo what it was sent; the password never leaves in an error text.
std::string without_secret(std::string text, const std::string& secret) {
    if (secret.size() < 4)  // shorter ones would only garble the text
        return text;
    // Each replacement puts three characters in place of at least four, so the text shrinks and
    // the loop ends even though the search goes on from the marker itself.
    for (auto at = text.find(secret); at != std::string::npos; at = text.find(secret, at))
        text.replace(at, secret.size(), "***");
    return text;
}

// curl copies the data, type and name into the part, so callers may pass temporaries. The length
// is passed along, so zero bytes in an attachment survive. A null file_name leaves the part
// without one, as the message text needs. A part that fails halfway stays with the mime and is
// freed with it.
std::optional<std::string> add_part(const Curl& curl, curl_mime* mime, std::string_view data,
                                    const std::string& type, const char* encoder,
                                    const std::string* file_name) {
    curl_mimepart* part = curl.mime_addpart(mime);
    if (part == nullptr || curl.mime_data(part, data.data(), data.size()) != CURLE_OK ||
        curl.mime_type(part, type.c_str()) != CURLE_OK || curl.mime_encoder(part, encoder) != CURLE_OK ||
        (file_name != nullptr && curl.mime_filename(part, file_name->c_str()) != CURLE_OK))
        return "cannot build the feedback message";
    return std::nullopt;
}

// The message's parts: the HTML text, the user's attachments, then the settings file.
std::optional<std::string> add_message_parts(const Curl& api, curl_mime* mime, const FeedbackPayload& payload,
                                             const nlohmann::json& settings) {
    if (auto error =
            add_part(api, mime, payload.html_body, "text/html; charset=utf-8", "quoted-printable", nullptr))
        return error;
    for (const FeedbackAttachment& attachment : payload.attachments) {
        const std::string name = mail::attachment_name(attachment.name);
        const std::string_view bytes(reinterpret_cast<const char*>(attachment.data.data()),
                                     attachment.data.size());
        if (auto error =
                add_part(api, mime, bytes, mail::content_type_or_text(attachment.mime), "base64", &name))
            return error;
    }
    // A named string, because add_part takes the file name by pointer in order to tell "no name"
    // from a name.
    const std::string settings_name = "settings.json";
    return add_part(api, mime, mail::settings_attachment(settings), "application/json; charset=utf-8",
                    "base64", &settings_name);
}

// Appends each line to the list; false when the list could not grow, which keeps what it held.
bool append_lines(const Curl& api, std::unique_ptr<curl_slist, CurlFree>& list,
                  const std::vector<std::string>& lines) {
    for (const std::string& line : lines) {
        // curl copies the line and, for a list that already has entries, returns the same head.
        // The list therefore lets go of its pointer before taking the result; a bare reset would
        // free the list just extended.
        curl_slist* grown = api.slist_append(list.get(), line.c_str());
        if (grown == nullptr)
            return false;
        (void)list.release();
        list.reset(grown);
    }
    return true;
}

// What one transfer sends, and where curl writes its error text.
struct Transfer {
    // Owns nothing. curl copies the string options but keeps the pointers to the error buffer,
    // both lists and the mime, so the caller's objects must live until easy_perform has returned.
    const std::string& url;
    const std::string& envelope_from;
    const std::string& account;
    const std::string& password;
    char* error_text;
    curl_slist* recipients;
    curl_slist* headers;
    curl_mime* mime;
};

// SMTPS only, TLS 1.2 or later with the peer and its name verified against the default trust.
void set_transfer_options(const Curl& api, CURL* handle, const Transfer& transfer) {
    api.easy_setopt(handle, CURLOPT_ERRORBUFFER, transfer.error_text);
    api.easy_setopt(handle, CURLOPT_URL, transfer.url.c_str());
    api.easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "smtps");
    // easy_setopt is variadic and reads numbers as long, so they need the L suffix or a cast; a
    // plain int would be misread where long is wider. NOSIGNAL keeps curl from using signals for
    // its timeouts, which would disturb the process's other threads.
    api.easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    api.easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, CONNECT_TIMEOUT_MS);
    api.easy_setopt(handle, CURLOPT_TIMEOUT_MS, TRANSFER_TIMEOUT_MS);
    api.easy_setopt(handle, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    api.easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
    api.easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
    // Clears the certificate paths built into curl, so the trust comes from use_default_trust,
    // which curl calls while it sets up the TLS context.
    api.easy_setopt(handle, CURLOPT_CAINFO, nullptr);
    api.easy_setopt(handle, CURLOPT_CAPATH, nullptr);
    api.easy_setopt(handle, CURLOPT_SSL_CTX_FUNCTION, use_default_trust);
    api.easy_setopt(handle, CURLOPT_USERNAME, transfer.account.c_str());
    api.easy_setopt(handle, CURLOPT_PASSWORD, transfer.password.c_str());
    // Both mechanisms hand the server the password itself, so its secrecy on the way rests on the
    // TLS settings above.
    api.easy_setopt(handle, CURLOPT_LOGIN_OPTIONS, "AUTH=PLAIN;AUTH=LOGIN");
    api.easy_setopt(handle, CURLOPT_MAIL_FROM, transfer.envelope_from.c_str());
    api.easy_setopt(handle, CURLOPT_MAIL_RCPT, transfer.recipients);
    // Despite its name, this option also carries a mail's own header lines when the body is a MIME
    // structure.
    api.easy_setopt(handle, CURLOPT_HTTPHEADER, transfer.headers);
    api.easy_setopt(handle, CURLOPT_MIMEPOST, transfer.mime);
}

}  // namespace

std::optional<std::string> send_feedback(const FeedbackPayload& payload, const ServiceEndpoints& endpoints,
                                         const nlohmann::json& settings) {
    // The sender's address is optional: blanks alone count as none, and the mail then goes out
    // under the feedback address. These checks come before curl is loaded, so bad input never
    // opens the library.
    const std::string from_email(trim(payload.from_email));
    if (!from_email.empty() && !mail::is_valid_address(from_email))
        return "Invalid e-mail address: '" + from_email + "'";
    if (!mail::is_valid_address(endpoints.feedback_address))
        return "Invalid e-mail address: '" + endpoints.feedback_address + "'";
    const auto authority = server_authority(endpoints.mail_server, endpoints.mail_port);
    if (!authority)
        return "unusable mail server name: '" + endpoints.mail_server + "'";

    const std::string maker = mail::mailbox(PRODUCT_NAME, endpoints.feedback_address);
    // Used only when the user gave an address; otherwise From takes the maker's mailbox and
    // Reply-To is left out.
    const std::string user = mail::mailbox(trim(payload.display_name), from_email);
    const std::string sender = from_email.empty() ? endpoints.feedback_address : from_email;

    const Curl* library = curl_library();
    if (library == nullptr)
        return "cannot start the mail client";
    const Curl& api = *library;
    const std::unique_ptr<CURL, CurlFree> curl(api.easy_init(), CurlFree{library});
    // Without a handle mime_init is not called, and the check below catches both failures.
    // Declared after curl, the mime is freed before the handle it was made for.
    const std::unique_ptr<curl_mime, CurlFree> mime(curl ? api.mime_init(curl.get()) : nullptr,
                                                    CurlFree{library});
    if (!curl || !mime)
        return "cannot start the mail client";

    if (auto error = add_message_parts(api, mime.get(), payload, settings))
        return error;

    std::vector<std::string> header_lines = {
        "Date: " + mail::rfc5322_date(std::time(nullptr)),
        "From: " + (from_email.empty() ? maker : user),
        "To: " + maker,
        "Subject: " + mail::header_text(payload.subject),
        "Message-ID: " + message_id(endpoints.feedback_address),
    };
    if (!from_email.empty())
        header_lines.push_back("Reply-To: " + user);
    std::unique_ptr<curl_slist, CurlFree> headers(nullptr, CurlFree{library});
    if (!append_lines(api, headers, header_lines))
        return "cannot build the feedback message";
    // The envelope decides where the mail is delivered, the To line only what is displayed; both
    // name the feedback address.
    const std::unique_ptr<curl_slist, CurlFree> recipients(
        api.slist_append(nullptr, ("<" + endpoints.feedback_address + ">").c_str()), CurlFree{library});
    if (!recipients)
        return "cannot build the feedback message";

    // Read only once the message is complete, so a message that cannot be built never asks for the
    // password. A store that fails and a store without an entry give different texts, since the
    // remedy differs.
    const auto lookup = platform::credentials::load(MAIL_PASSWORD_KIND, endpoints.mail_account);
    if (lookup.error)
        return "cannot read the mail password from the credential store: " + *lookup.error;
    if (!lookup.secret)
        return "no mail password in the credential store for account '" + endpoints.mail_account + "'";
    const Secret password(*lookup.secret);

    const std::string url = "smtps://" + *authority;
    const std::string envelope_from = "<" + sender + ">";
    // Starts zeroed, so an empty first byte after a failure means that curl wrote no detail and
    // its general text for the code is used instead.
    char error_text[CURL_ERROR_SIZE] = {};
    set_transfer_options(api, curl.get(),
                         Transfer{url, envelope_from, endpoints.mail_account, password.text(), error_text,
                                  recipients.get(), headers.get(), mime.get()});

    // Blocks the calling thread until the mail is handed over or fails, for up to the 60 seconds
    // of the transfer limit.
    const CURLcode result = api.easy_perform(curl.get());
    if (result == CURLE_OK)
        return std::nullopt;
    const std::string detail = error_text[0] != '\0' ? std::string(error_text) : api.easy_strerror(result);
    return without_secret(detail, password.text());
}

// Reads the settings at the time of the call; they are also what goes out as the settings
// attachment.
std::optional<std::string> send_feedback(const FeedbackPayload& payload) {
    return send_feedback(payload, site_endpoints(), config::load());
}

}  // namespace services

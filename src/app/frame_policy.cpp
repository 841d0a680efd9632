/*
 * Decides by plain string comparison what a navigation may reach and which policy a document is
 * served with. Checks on URIs first reduce them to a path through document_path, while checks on
 * documents take stored keys that are already resolved. Nothing is kept between calls.
 */
#include "app/frame_policy.h"

#include "app/context.h"

namespace app {
namespace {

constexpr std::string_view HISTORY_KEY = "/history.html";
constexpr std::string_view MANUAL_FOLDER = "/manual/";
constexpr std::string_view HTML = ".html";
// Scripts may run, in an origin of their own; nothing else the frame attribute could grant.
constexpr std::string_view SANDBOXED = "sandbox allow-scripts";

}  // namespace

bool is_framed_document(std::string_view key) {
    if (key == HISTORY_KEY)
        return true;
    if (!key.starts_with(MANUAL_FOLDER) || !key.ends_with(HTML))
        return false;
    const std::string_view name = key.substr(MANUAL_FOLDER.size());
    // The name must be more than the bare extension and lie directly in the folder:
    // "/manual/intro.html" passes, "/manual/.html" and "/manual/a/b.html" do not.
    return name.size() > HTML.size() && name.find('/') == std::string_view::npos;
}

bool may_enter_document(std::string_view key, std::string_view main_page_key, bool loaded_by_shell) {
    // The main page is settled first, so the framed-document rule can never admit it.
    if (key == main_page_key)
        return loaded_by_shell;
    return is_framed_document(key);
}

bool is_main_page(std::string_view uri, std::string_view main_page_key) {
    const std::optional<std::string> path = document_path(uri);
    return path && *path == main_page_key;
}

bool is_navigable_target(std::string_view target) {
    const std::string_view origin = DOCUMENT_ORIGIN;
    // The slash after the origin is required, since a longer host name could begin with the same
    // text.
    const bool own_document = target.starts_with(origin) && target.substr(origin.size()).starts_with('/');
    return own_document || target.starts_with("https://") || target.starts_with("http://") ||
           target == "about:blank" || target == "about:srcdoc";
}

std::string_view document_policy(std::string_view key, std::string_view main_page_key) {
    return key == main_page_key ? std::string_view() : SANDBOXED;
}

std::optional<std::string> document_path(std::string_view uri) {
    const std::string_view origin = DOCUMENT_ORIGIN;
    if (!uri.starts_with(origin))
        return std::nullopt;
    std::string_view rest = uri.substr(origin.size());
    if (!rest.empty() && rest.front() != '/' && rest.front() != '?' && rest.front() != '#')
        return std::nullopt;
    rest = rest.substr(0, rest.find_first_of("?#"));
    // A bare origin, or one followed directly by a query or fragment, gives "/". The path is not
    // percent-decoded.
    return std::string(rest.empty() ? "/" : rest);
}

}  // namespace app

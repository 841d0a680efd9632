#pragma once
// Which of the program's own documents a navigation may enter, and in which sandbox each is served.
// The main page belongs to the top frame alone, and only when the window shell itself loads it; a
// frame, a panel's or a remote page's, may only ever enter the documents that the panels frame.
// Every document but the main page is served in a sandbox with an opaque origin: whatever frame
// holds it and whatever it carries, its scripts neither share the program's origin nor reach the
// page above them, where the command bridge and its token live.  Pure functions, any thread.
#include <optional>
#include <string>
#include <string_view>

namespace app {

// The documents the panels frame: the version history and the pages of the user manual.
[[nodiscard]] bool is_framed_document(std::string_view key);

// Whether a navigation may enter the document stored under `key` (as `answering_key` resolves a
// request path): the main page only when the shell loads it, otherwise only a framed document.
[[nodiscard]] bool may_enter_document(std::string_view key, std::string_view main_page_key,
                                      bool loaded_by_shell);

// Whether a URI names the main page itself, the one document that may ever be the window's top
// document: its exact path, whatever query or fragment follows; no other path that falls back to it.
[[nodiscard]] bool is_main_page(std::string_view uri, std::string_view main_page_key);

// Whether any frame may navigate to `target` at all: the app's own documents (which
// may_enter_document judges further), remote pages and the empty documents; never a local file or
// another scheme.
[[nodiscard]] bool is_navigable_target(std::string_view target);

// The Content-Security-Policy header a served document carries; empty for the main page.
[[nodiscard]] std::string_view document_policy(std::string_view key, std::string_view main_page_key);

// The request path of a URI of the document origin ("tavilorne://app/a?b#c" gives "/a"); nothing
// for a URI of any other origin.
[[nodiscard]] std::optional<std::string> document_path(std::string_view uri);

}  // namespace app

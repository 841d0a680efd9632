#pragma once
// The embedded user-interface documents and the rules by which a request path finds one.
// Every function is safe to call from any thread: each call decompresses into its own buffer.
#include <optional>
#include <string>
#include <string_view>

namespace app {

struct ServedDocument {
    std::string body;
    std::string content_type;
    // The stored key that answered, such as "/index.html" for a path that fell back to the page.
    std::string key;
};

// The document stored under an absolute key such as "/index.html", decompressed; nothing when the
// store has no such key.
std::optional<std::string> lookup_document(std::string_view key);

// The stored key that answers a request path (below), or empty when the store lacks even the page.
std::string answering_key(std::string_view request_path);

// Answers a request path: trailing "/" dropped, percent-decoded, then the key, key + ".html",
// key + "/index.html" and finally the page itself, so every request finds a document.
ServedDocument serve_document(std::string_view request_path);

// Percent-decodes a path; byte sequences that are not valid UTF-8 become U+FFFD.
std::string percent_decode(std::string_view path);

// Content type of a served document: by extension for ".svg", otherwise by the content's signature,
// falling back to the extension when the signature says nothing.
std::string content_type_for(std::string_view name, std::string_view body);

}  // namespace app

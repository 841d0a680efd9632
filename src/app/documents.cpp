/*
 * Finds, decompresses and labels the documents embedded in the program. A request path is trimmed,
 * decoded and turned into candidate keys, and the first key in the table answers; its Brotli
 * stream is then expanded into a string, given a content type and, for HTML, repaired to valid
 * UTF-8. The table is constant and each call works on its own buffers, so no state is shared
 * between calls. Failures travel as empty optionals or empty strings.
 */
#include "app/documents.h"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include "app/document_table.h"

namespace app {
namespace {

bool ends_with(std::string_view text, std::string_view tail) {
    return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

// Returns -1 for a character that is no hex digit, which percent_decode takes as a sign to leave
// the percent sign as it is.
int hex_value(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Length of the valid UTF-8 sequence starting at text[i], or 0 when it is not one.
std::size_t utf8_sequence_length(std::string_view text, std::size_t i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    std::size_t length = 0;
    unsigned minimum = 0;
    unsigned code = 0;
    if (lead < 0x80)
        return 1;
    // The top bits of the lead byte give the sequence length and its remaining bits start the code
    // point; minimum is the smallest code point that needs that length.
    if ((lead & 0xE0) == 0xC0) {
        length = 2, minimum = 0x80, code = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, minimum = 0x800, code = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, minimum = 0x10000, code = lead & 0x07;
    } else {
        return 0;
    }
    // Checked before the loop so that a sequence cut off by the end of the text is never read past
    // it.
    if (i + length > text.size())
        return 0;
    for (std::size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80)
            return 0;
        code = (code << 6) | (byte(i + k) & 0x3F);
    }
    // Refuses overlong forms, surrogates and values beyond Unicode. For example C0 AF decodes to
    // 0x2F, which is below the two-byte minimum of 0x80.
    if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        return 0;
    return length;
}

std::string to_valid_utf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t length = utf8_sequence_length(text, i);
        if (length == 0) {
            // One U+FFFD replaces one bad byte and the scan resumes at the very next byte, so a
            // valid character right after the damage survives.
            out += "\xEF\xBF\xBD";
            ++i;
        } else {
            out.append(text.substr(i, length));
            i += length;
        }
    }
    return out;
}

// Binary search, so the table must stay sorted by path in plain byte order; an entry out of order
// could be missed. The result points into the constant table and needs no release.
const DocumentEntry* find_entry(std::string_view key) {
    const DocumentEntry* begin = DOCUMENT_ENTRIES;
    const DocumentEntry* end = DOCUMENT_ENTRIES + DOCUMENT_COUNT;
    const DocumentEntry* hit = std::lower_bound(
        begin, end, key, [](const DocumentEntry& entry, std::string_view k) { return entry.path < k; });
    return hit != end && hit->path == key ? hit : nullptr;
}

std::optional<std::string> decompress(const DocumentEntry& entry) {
    BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (state == nullptr)
        return std::nullopt;
    std::string out;
    std::array<std::uint8_t, 65536> chunk{};
    const std::uint8_t* next_in = entry.stored;
    std::size_t available_in = entry.stored_size;
    BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
    // Each round offers a fresh 64 KiB chunk and appends only the part that was written: a
    // document of 150000 bytes fills two chunks and 18928 bytes of a third. The input pointer and
    // count are advanced by the decoder and carry over between rounds.
    while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
        std::uint8_t* next_out = chunk.data();
        std::size_t available_out = chunk.size();
        result =
            BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out, &next_out, nullptr);
        out.append(reinterpret_cast<const char*>(chunk.data()), chunk.size() - available_out);
    }
    BrotliDecoderDestroyInstance(state);
    // The whole stream is supplied at once, so a request for more input means it is cut short;
    // that counts as a failure and the partial output is dropped.
    if (result != BROTLI_DECODER_RESULT_SUCCESS)
        return std::nullopt;
    return out;
}

std::string key_for(std::string_view name) {
    if (!name.empty() && name.front() == '/')
        return std::string(name);
    // Appended rather than `"/" + std::string(name)`: GCC 12 at -O3 reports a false overlap
    // (-Wrestrict) inside the inlined operator+.
    std::string key;
    key.reserve(name.size() + 1);
    key += '/';
    key += name;
    return key;
}

std::string_view type_by_extension(std::string_view name) {
    static constexpr std::pair<std::string_view, std::string_view> table[] = {
        {".html", "text/html"}, {".js", "text/javascript"}, {".mjs", "text/javascript"},
        {".css", "text/css"},   {".svg", "image/svg+xml"},  {".woff2", "font/woff2"},
        {".woff", "font/woff"}, {".png", "image/png"},      {".json", "application/json"},
        {".txt", "text/plain"}, {".ico", "image/x-icon"},
    };
    for (const auto& [extension, type] : table) {
        if (ends_with(name, extension))
            return type;
    }
    return "application/octet-stream";
}

}  // namespace

std::optional<std::string> lookup_document(std::string_view key) {
    const DocumentEntry* entry = find_entry(key);
    if (entry == nullptr)
        return std::nullopt;
    return decompress(*entry);
}

std::string percent_decode(std::string_view path) {
    std::string raw;
    raw.reserve(path.size());
    for (std::size_t i = 0; i < path.size(); ++i) {
        // An escape needs two characters after the percent sign. An incomplete or non-hex one is
        // copied literally, so "100%" stays "100%" and "%zz" stays "%zz".
        if (path[i] == '%' && i + 2 < path.size()) {
            const int high = hex_value(path[i + 1]);
            const int low = hex_value(path[i + 2]);
            if (high >= 0 && low >= 0) {
                raw += static_cast<char>(high * 16 + low);
                i += 2;
                continue;
            }
        }
        raw += path[i];
    }
    // Repair waits until all escapes are decoded, because one character can span several of them:
    // "%C3%A9" is valid only once both bytes stand together.
    return to_valid_utf8(raw);
}

std::string content_type_for(std::string_view name, std::string_view body) {
    if (ends_with(name, ".svg"))
        return "image/svg+xml";
    // substr clamps to the body's length, so a body shorter than the signature simply does not
    // match.
    const auto starts = [&](std::string_view signature) {
        return body.substr(0, signature.size()) == signature;
    };
    // Both font signatures give this type, so the table's own font types apply only to a body that
    // lacks them.
    if (starts("wOF2") || starts("wOFF"))
        return "application/font-woff";
    if (starts("\x89PNG\r\n\x1a\n"))
        return "image/png";
    if (starts("GIF87a") || starts("GIF89a"))
        return "image/gif";
    if (starts("\xFF\xD8\xFF"))
        return "image/jpeg";
    return std::string(type_by_extension(name));
}

std::string answering_key(std::string_view request_path) {
    std::string_view trimmed = request_path;
    if (!trimmed.empty() && trimmed.back() == '/')
        trimmed.remove_suffix(1);
    // The trailing slash was dropped before decoding, so one written as "%2F" at the end stays
    // part of the name.
    const std::string decoded = percent_decode(trimmed);
    std::string name = decoded.empty() ? "index.html" : decoded;
    if (!decoded.empty() && name.front() == '/')
        name.erase(0, 1);
    // The order is the precedence. "/manual/intro" tries "/manual/intro", "/manual/intro.html",
    // "/manual/intro/index.html" and then "/index.html".
    const std::string candidates[] = {key_for(name), key_for(name + ".html"), key_for(name + "/index.html"),
                                      key_for("index.html")};
    for (const std::string& key : candidates) {
        if (find_entry(key) != nullptr)
            return key;
    }
    return std::string();
}

ServedDocument serve_document(std::string_view request_path) {
    std::string key = answering_key(request_path);
    // An empty key or a failed decompression skips this block and yields an empty body with an
    // empty key, which is how a caller can tell that nothing answered.
    if (std::optional<std::string> body = lookup_document(key)) {
        std::string type = content_type_for(key, *body);
        if (ends_with(key, ".html"))
            *body = to_valid_utf8(*body);
        // The key is moved last, after the type and the HTML check have read it.
        return {std::move(*body), std::move(type), std::move(key)};
    }
    return {std::string(), "text/html", std::string()};
}

}  // namespace app

/*
 * Checks how a request path becomes a served document: it is percent-decoded, matched to a key and
 * answered with a body, a content type and that key, and the main page stands in where nothing
 * matches. One test walks the built UI folder on disk and compares it with what is served, so
 * folder and program must come from the same build. The last test pins the fixed start values of
 * the application context.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "app/context.h"
#include "app/documents.h"

namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A path is also tried with .html added before the main page takes over: /history finds
// /history.html, while a missing script ends at /index.html with type text/html. answering_key()
// has to agree with the key that serve_document() reports.
TEST(Documents, PathsFallBackToThePage) {
    struct Case {
        const char* path;
        const char* document;
        const char* type;
    };
    const Case cases[] = {
        {"/", "/index.html", "text/html"},
        {"", "/index.html", "text/html"},
        {"/history", "/history.html", "text/html"},
        {"/manual/", "/index.html", "text/html"},
        {"/favicon%2Esvg", "/favicon.svg", "image/svg+xml"},
        {"/favicon%2esvg", "/favicon.svg", "image/svg+xml"},
        {"/assets/index-missing.js", "/index.html", "text/html"},
        {"/manual/user_manual_xx.html", "/index.html", "text/html"},
        {"/manual/user_manual_en", "/manual/user_manual_en.html", "text/html"},
    };
    for (const Case& c : cases) {
        const app::ServedDocument served = app::serve_document(c.path);
        // The lookup is dereferenced unchecked, so the document column may hold only keys that
        // exist.
        EXPECT_EQ(served.body, *app::lookup_document(c.document)) << c.path;
        EXPECT_EQ(served.content_type, c.type) << c.path;
        EXPECT_EQ(served.key, c.document) << c.path;
        EXPECT_EQ(app::answering_key(c.path), c.document) << c.path;
    }
}

TEST(Documents, BuiltFilesComeBackByteForByte) {
    const fs::path dist = TAVILORNE_UI_DIST;
    int fonts = 0;
    int scripts = 0;
    for (const auto& item : fs::recursive_directory_iterator(dist)) {
        if (!item.is_regular_file())
            continue;
        const std::string key = '/' + fs::relative(item.path(), dist).generic_string();
        const app::ServedDocument served = app::serve_document(key);
        EXPECT_EQ(served.body, read_file(item.path())) << key;
        if (item.path().extension() == ".woff2") {
            EXPECT_EQ(served.content_type, "application/font-woff") << key;
            ++fonts;
        }
        if (item.path().extension() == ".js") {
            EXPECT_EQ(served.content_type, "text/javascript") << key;
            ++scripts;
        }
        if (item.path().extension() == ".css") {
            EXPECT_EQ(served.content_type, "text/css") << key;
        }
    }
    // The counts guard the loop above: an empty folder would pass it without one comparison. A
    // font or script added to the build has to be counted here too.
    EXPECT_EQ(fonts, 2);
    // The page's first script, the feature modules it loads once the window is asked for, and the
    // framed pages' link to their panels.
    EXPECT_EQ(scripts, 3);
}

TEST(Documents, PercentDecodingReplacesInvalidUtf8) {
    EXPECT_EQ(app::percent_decode("/a%20b"), "/a b");
    EXPECT_EQ(app::percent_decode("/%C3%A9"), "/\xC3\xA9");
    // A lone FF and a C3 without its second byte each become one U+FFFD (EF BF BD), while %zz and
    // the cut-off %4 are no escapes and stay as text.
    EXPECT_EQ(app::percent_decode("/%FF"), "/\xEF\xBF\xBD");
    EXPECT_EQ(app::percent_decode("/%zz%4"), "/%zz%4");
    EXPECT_EQ(app::percent_decode("/%C3"), "/\xEF\xBF\xBD");
}

TEST(Documents, ContentTypeBySignatureThenExtension) {
    EXPECT_EQ(app::content_type_for("/x.svg", "<svg/>"), "image/svg+xml");
    EXPECT_EQ(app::content_type_for("/font.bin", "wOF2rest"), "application/font-woff");
    EXPECT_EQ(app::content_type_for("/a.css", "body{}"), "text/css");
    EXPECT_EQ(app::content_type_for("/a.js", "export{}"), "text/javascript");
}

TEST(Context, BuildsFromTheFixedValues) {
    const app::AppContext context = app::build_context();
    EXPECT_EQ(context.product_name, "Tavilorne Surface");
    EXPECT_EQ(context.version.major, 35u);
    EXPECT_EQ(context.version.minor, 10u);
    EXPECT_EQ(context.version.patch, 16u);
    EXPECT_EQ(context.main_window.width, 1280);
    EXPECT_EQ(context.main_window.min_height, 800);
    EXPECT_FALSE(context.main_window.visible);
    // A version needs all three numbers: a missing patch, a suffix and a leading zero each give
    // none.
    EXPECT_FALSE(app::parse_semantic_version("35.10"));
    EXPECT_FALSE(app::parse_semantic_version("35.10.16-beta"));
    EXPECT_FALSE(app::parse_semantic_version("35.010.16"));
}

}  // namespace

/*
 * Pins the rules on which documents a frame may enter, in which origin a document runs and where a
 * frame may navigate. may_enter_document() and document_policy() work on a document key, while
 * document_path(), is_main_page() and is_navigable_target() judge a whole address. The tables are
 * mostly near misses, such as a host that merely begins with app, because a loose prefix or suffix
 * test would let those through.
 */
#include "app/frame_policy.h"

#include <gtest/gtest.h>

namespace {

constexpr std::string_view PAGE = "/index.html";

TEST(FramePolicy, OnlyTheDocumentsThePanelsFrameMayBeEnteredByAFrame) {
    struct Case {
        const char* key;
        bool loaded_by_shell;
        bool allowed;
    };
    // The main page is refused to a frame and let in only when the shell loads it. Under /manual/
    // a page needs a name of its own directly in that folder and the ending .html, which rules out
    // /manual/.html, the nested page and the .svg.
    const Case cases[] = {
        {"/history.html", false, true},
        {"/manual/user_manual_en.html", false, true},
        {"/manual/user_manual_pt.html", false, true},
        {"/index.html", false, false},
        {"/index.html", true, true},
        {"/favicon.svg", false, false},
        {"/start_colours.json", false, false},
        {"/frame_link.js", false, false},
        {"/assets/index.js", false, false},
        {"/manual/.html", false, false},
        {"/manual/nested/page.html", false, false},
        {"/manual/user_manual_en.svg", false, false},
        {"/history.html.bak", false, false},
        {"", false, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(app::may_enter_document(c.key, PAGE, c.loaded_by_shell), c.allowed) << c.key;
}

// A sandbox without allow-same-origin gives the document an opaque origin: its scripts run, but
// they cannot reach into the main page. The main page gets no policy, and even an empty key is
// sandboxed.
TEST(FramePolicy, EveryDocumentButTheMainPageIsServedInItsOwnOrigin) {
    EXPECT_EQ(app::document_policy("/index.html", PAGE), "");
    for (const char* key :
         {"/history.html", "/manual/user_manual_de.html", "/favicon.svg", "/frame_link.js", ""})
        EXPECT_EQ(app::document_policy(key, PAGE), "sandbox allow-scripts") << key;
}

TEST(FramePolicy, DocumentPathsComeOnlyFromTheDocumentOrigin) {
    struct Case {
        const char* uri;
        std::optional<std::string> path;
    };
    // Query and fragment are cut off, and a missing path reads as /. The host has to end right
    // after app, or application and app.example would pass.
    const Case cases[] = {
        {"tavilorne://app/index.html", "/index.html"},
        {"tavilorne://app/", "/"},
        {"tavilorne://app", "/"},
        {"tavilorne://app/history.html?x=1#top", "/history.html"},
        {"tavilorne://app#top", "/"},
        {"tavilorne://application/index.html", std::nullopt},
        {"tavilorne://app.example/index.html", std::nullopt},
        {"https://app/index.html", std::nullopt},
        {"about:blank", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(app::document_path(c.uri), c.path) << c.uri;
}

TEST(FramePolicy, OnlyTheMainPageByItsOwnPathIsATopDocument) {
    struct Case {
        const char* uri;
        bool main_page;
    };
    // The path is compared as written, without decoding or fallback. / and /%69ndex.html would
    // both be served as the main page, yet neither counts as its own path.
    const Case cases[] = {
        {"tavilorne://app/index.html", true},
        {"tavilorne://app/index.html?lang=pt#top", true},
        {"tavilorne://app/", false},
        {"tavilorne://app", false},
        {"tavilorne://app/no-such-page", false},
        {"tavilorne://app/index", false},
        {"tavilorne://app/%69ndex.html", false},
        {"tavilorne://app/index.html/", false},
        {"tavilorne://app/history.html", false},
        {"tavilorne://app/manual/user_manual_en.html", false},
        {"tavilorne://app.example/index.html", false},
        {"http://127.0.0.1/index.html", false},
        {"about:blank", false},
        {"", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(app::is_main_page(c.uri, PAGE), c.main_page) << c.uri;
}

TEST(FramePolicy, FramesNavigateOnlyToTheAppsDocumentsRemotePagesAndEmptyDocuments) {
    struct Case {
        const char* target;
        bool navigable;
    };
    const Case cases[] = {
        {"tavilorne://app/index.html", true},
        {"tavilorne://app/manual/user_manual_en.html", true},
        {"tavilorne://app/", true},
        {"tavilorne://app", false},
        {"tavilorne://app.example/index.html", false},
        {"tavilorne://other/index.html", false},
        {"https://example.com/news", true},
        {"http://127.0.0.1:8080/", true},
        {"about:blank", true},
        {"about:srcdoc", true},
        {"about:blank#x", false},
        {"file:///etc/passwd", false},
        {"data:text/html,<p>x</p>", false},
        {"javascript:alert(1)", false},
        {"blob:tavilorne://app/1234", false},
        {"HTTPS://example.com/", false},
        {"", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(app::is_navigable_target(c.target), c.navigable) << c.target;
}

}  // namespace

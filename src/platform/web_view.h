#pragma once
// The main window's web view: the embedded documents served from the app's own scheme, each but
// the main page in a sandbox of its own (app/frame_policy.h); the stored appearance handed to the
// page for its first paint; no developer tools, no windows opened by scripts, no context menu.
// Main thread only.
#include <webkit2/webkit2.h>

#include <string>

#include "app/window_appearance.h"

namespace platform {

// The default web context, with the app's scheme registered on it, secure and open to CORS.
[[nodiscard]] WebKitWebContext* serve_documents(std::string main_page_key);

// The view over `content`, which it holds from now on.
[[nodiscard]] WebKitWebView* new_web_view(WebKitWebContext* context, WebKitUserContentManager* content);

// The page paints first in the appearance that the window shows (app/window_appearance.h); the
// script is set anew whenever the stored appearance changes, for a later load of the page.
class PageAppearance {
  public:
    explicit PageAppearance(WebKitUserContentManager* content) : content_(content) {}
    ~PageAppearance();
    PageAppearance(const PageAppearance&) = delete;
    PageAppearance& operator=(const PageAppearance&) = delete;

    void show(const app::WindowAppearance& appearance);

  private:
    WebKitUserContentManager* content_;
    WebKitUserScript* script_ = nullptr;
};

}  // namespace platform

#pragma once
// What the window's web view may load.  The main page is the window's only top document, entered
// only as this policy loads it; frames may show remote pages and the documents the panels frame
// (app/frame_policy.h); nothing opens a new window, a local file or another scheme.  Main thread.
#include <webkit2/webkit2.h>

#include <string>

namespace platform {

class NavigationPolicy {
  public:
    explicit NavigationPolicy(std::string main_page_key) : main_page_key_(std::move(main_page_key)) {}
    NavigationPolicy(const NavigationPolicy&) = delete;
    NavigationPolicy& operator=(const NavigationPolicy&) = delete;

    // Guards the view's loads from now on; the policy outlives the view.
    void guard(WebKitWebView* view);

    // The only way into the main page: every other navigation there is refused.
    void load_main_page();

    // Whether the top frame's committed document is the main page: the bridge serves nothing else.
    [[nodiscard]] bool main_page_on_top() const { return main_page_on_top_; }

    [[nodiscard]] const std::string& main_page_key() const { return main_page_key_; }

  private:
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                     WebKitPolicyDecisionType type, gpointer self);
    static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
    [[nodiscard]] bool may_become_top_document(WebKitResponsePolicyDecision* decision) const;
    [[nodiscard]] bool may_enter_documents(std::string_view target);

    std::string main_page_key_;
    WebKitWebView* view_ = nullptr;
    // Loads of the main page this policy has started and the decisions have not yet seen.
    int main_page_loads_ = 0;
    bool main_page_on_top_ = false;
};

}  // namespace platform

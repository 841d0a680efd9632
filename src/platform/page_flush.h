#pragma once
// The first step of the window's exit: the page saves what it still holds (a preference whose
// delayed save has not run yet).  It is asked to, and the exit goes on at its answer or after a
// short wait, whichever comes first, once.  The page's save reaches the command handler on the
// main thread while the loop waits.  Main thread only.
#include <webkit2/webkit2.h>

#include <functional>

namespace platform {

// Asks the page in `view` to save, then runs `next`; at once without a view.
void flush_page_then(WebKitWebView* view, std::function<void()> next);

}  // namespace platform

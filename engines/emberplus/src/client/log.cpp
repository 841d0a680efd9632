/*
 * Holds the library's process-wide settings, the log callback and the two Lawo key names, along
 * with its steady clock and the throttling of repeated warnings. Log text goes through
 * ember_log_safe, which swallows exceptions, to the callback; the key names are normalised when
 * set and handed out as copies under a mutex.
 */
#include <atomic>
#include <mutex>
#include <thread>

#include "emberplus/ember_log.h"
#include "emberplus/glow_tree.h"

namespace emberplus {

namespace {
std::atomic<LogCallback> g_log_cb{nullptr};

struct Keys {
    std::mutex mu;
    std::string on = "mf3";
    std::string pfl = "mf4";
};
Keys& keys() {
    static Keys* k = new Keys;  // never destroyed: worker threads may read it during exit
    return *k;
}

// A null name, or one that normalises to nothing, restores the fallback, so a stored key is not
// empty.
std::string normalised_or(const char* name, const char* fallback) {
    std::string n = glow::normalize_id(name != nullptr ? name : "");
    return n.empty() ? fallback : n;
}
}  // namespace

void set_log_callback(LogCallback callback) {
    g_log_cb.store(callback);
}

void ember_log_emit(int level, const char* text) {
    // Loaded once, so the pointer tested is the pointer called even if another thread clears it
    // meanwhile.
    LogCallback cb = g_log_cb.load();
    if (text == nullptr || cb == nullptr) {
        return;
    }
    cb(level, text);
}

void ember_log_safe(int level, const std::string& text) noexcept {
    try {
        ember_log_emit(level, text.c_str());
    } catch (...) {
    }
}

void ember_set_lawo_on_key(const char* name) {
    std::string n = normalised_or(name, "mf3");
    std::lock_guard lock(keys().mu);
    keys().on = std::move(n);
}

void ember_set_lawo_pfl_key(const char* name) {
    std::string n = normalised_or(name, "mf4");
    std::lock_guard lock(keys().mu);
    keys().pfl = std::move(n);
}

std::string lawo_on_key() {
    std::lock_guard lock(keys().mu);
    return keys().on;
}

std::string lawo_pfl_key() {
    std::lock_guard lock(keys().mu);
    return keys().pfl;
}

std::int64_t SteadyClock::now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void SteadyClock::sleep_ms(int milliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

// Throttles per `kind`: the first warning is written, those within kIntervalMs of it are only
// counted, and the next one after that adds, say, "(3 more suppressed)". Takes no lock, so calls
// must not overlap.
void RateLimitedWarnings::warn(const std::string& kind, const std::string& text, std::int64_t now_ms) {
    Entry& e = entries_[kind];
    if (e.seen && now_ms - e.last_ms < kIntervalMs) {
        ++e.suppressed;
        return;
    }
    std::string line = text;
    if (e.suppressed > 0) {
        line += " (" + std::to_string(e.suppressed) + " more suppressed)";
    }
    e.seen = true;
    e.last_ms = now_ms;
    e.suppressed = 0;
    ember_log_safe(2, line);
}

}  // namespace emberplus

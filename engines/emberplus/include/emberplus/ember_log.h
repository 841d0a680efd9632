#pragma once
// Diagnostics of the engine and its process-wide settings. Log lines go to the callback the host
// registered (levels 1 error, 2 warning, 3 information, 4 debug) on the calling thread, or nowhere.
// The settings are safe to read and write from any thread.
#include <chrono>
#include <cstdint>
#include <map>
#include <string>

namespace emberplus {

using LogCallback = void (*)(int level, const char* text);

void set_log_callback(LogCallback callback);
void ember_log_emit(int level, const char* text);
// ember_log_emit with the string; never throws.
void ember_log_safe(int level, const std::string& text) noexcept;

// Normalised Lawo MF key names ("mf3" and "mf4" unless configured).
void ember_set_lawo_on_key(const char* name);
void ember_set_lawo_pfl_key(const char* name);
[[nodiscard]] std::string lawo_on_key();
[[nodiscard]] std::string lawo_pfl_key();

class Clock {
  public:
    virtual ~Clock() = default;
    [[nodiscard]] virtual std::int64_t now_ms() = 0;
    virtual void sleep_ms(int milliseconds) = 0;
};

class SteadyClock final : public Clock {
  public:
    std::int64_t now_ms() override;
    void sleep_ms(int milliseconds) override;
};

// One warning per kind every 5 seconds; the next one says how many were suppressed meanwhile.
class RateLimitedWarnings {
  public:
    static constexpr std::int64_t kIntervalMs = 5000;
    void warn(const std::string& kind, const std::string& text, std::int64_t now_ms);

  private:
    struct Entry {
        std::int64_t last_ms = 0;
        std::uint64_t suppressed = 0;
        bool seen = false;
    };
    std::map<std::string, Entry> entries_;
};

}  // namespace emberplus

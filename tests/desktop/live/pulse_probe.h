#pragma once
// Test helpers against the real PulseAudio server of the test environment: recording a sink's
// monitor, measuring tones, loading modules that stand for plugged and unplugged devices, and
// pausing the server.
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace probe {

// Interleaved stereo floats recorded from "<sink>.monitor" at `rate`.
struct Recording {
    std::uint32_t rate = 0;
    std::vector<float> samples;
    [[nodiscard]] std::size_t frames() const { return samples.size() / 2; }
};

// Records `seconds` of a sink's monitor after dropping `settle` seconds.
[[nodiscard]] Recording record_monitor(const std::string& sink, std::uint32_t rate, double seconds,
                                       double settle = 0.15);

// The mixer's fill control may move the pitch by up to 0.2 %.
inline constexpr double TONE_SPREAD = 0.003;

// Level in dB (full scale 1.0 = 0 dB) of the loudest component within ±0.3 % of `frequency` on
// one side (0 left, 1 right), measured with a Hann window.
[[nodiscard]] double tone_db(const Recording& recording, double frequency, int side = 0);
// Peak level in dB of one side.
[[nodiscard]] double peak_db(const Recording& recording, int side = 0);

// Runs pactl with the arguments; its standard output, trimmed.
std::string pactl(const std::string& arguments);

// A loaded module, unloaded when it goes (or earlier, with unload()).
class Module {
  public:
    explicit Module(const std::string& arguments);
    ~Module();
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;
    void unload();
    [[nodiscard]] int index() const { return index_; }

  private:
    int index_ = -1;
};

// Waits until `sink` is listed by the server (or no longer is), at most `limit`.
bool wait_for_sink(const std::string& sink, bool present, std::chrono::milliseconds limit);
// The same for a source.
bool wait_for_source(const std::string& source, bool present, std::chrono::milliseconds limit);

// Stops the server process (SIGSTOP) until the pause goes.
class ServerPause {
  public:
    ServerPause();
    ~ServerPause();
    ServerPause(const ServerPause&) = delete;
    ServerPause& operator=(const ServerPause&) = delete;

  private:
    int pid_ = 0;
};

}  // namespace probe

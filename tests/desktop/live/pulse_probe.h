#pragma once
// Test helpers against the real sound server of the test environment (PulseAudio, or PipeWire's
// pulse server): recording a sink's monitor or a source, measuring tones, loading modules that
// stand for plugged and unplugged devices, and pausing the server.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "platform/audio/audio.h"

namespace probe {

// Interleaved stereo floats recorded from "<sink>.monitor" at `rate`.
struct Recording {
    std::uint32_t rate = 0;
    std::vector<float> samples;
    [[nodiscard]] std::size_t frames() const { return samples.size() / 2; }
};

// Records `seconds` of a source after dropping `settle` seconds, as a client of its own.
[[nodiscard]] Recording record_source(const std::string& source, std::uint32_t rate, double seconds,
                                      double settle = 0.15);
// Whether a new capture of its own hears a source above `level_db` (peak) within `seconds`: it
// listens until it does.
[[nodiscard]] bool hears(const std::string& source, std::uint32_t rate, double seconds, double level_db);

// A capture of its own that listens to a source for as long as it lives, on a thread of its own,
// and notes when it last heard it above a level.  Held open, it also keeps a source that works
// in large chunks while nobody listens closely delivering in small ones.
class SourceWatch {
  public:
    SourceWatch(const std::string& source, std::uint32_t rate, double level_db);
    ~SourceWatch();
    SourceWatch(const SourceWatch&) = delete;
    SourceWatch& operator=(const SourceWatch&) = delete;

    // Whether it hears the source above the level after `since`, waiting until `until` at most.
    [[nodiscard]] bool heard_after(std::chrono::steady_clock::time_point since,
                                   std::chrono::steady_clock::time_point until) const;

  private:
    std::atomic<bool> stop_{false};
    std::atomic<std::int64_t> last_heard_{0};  // steady clock, nanoseconds; 0: never
    std::thread thread_;
};
// The same of a sink's monitor.
[[nodiscard]] Recording record_monitor(const std::string& sink, std::uint32_t rate, double seconds,
                                       double settle = 0.15);

// The mixer's fill control may move the pitch by up to 0.2 %.
inline constexpr double TONE_SPREAD = 0.003;

// Level in dB (full scale 1.0 = 0 dB) of the loudest component within ±0.3 % of `frequency` on
// one side (0 left, 1 right), measured with a Hann window.
[[nodiscard]] double tone_db(const Recording& recording, double frequency, int side = 0);
// The level of a steady tone: the median of tone_db over the 100 ms pieces of the recording in
// which the audio does not break off (see breaks_off), at least three of them.  A break (a stream
// that ran out on a busy machine, in the recording or before it) lowers that tone in its piece and
// spreads some of its energy over every other frequency there, so those pieces are left out; a
// short stall that leaves no silence moves one piece, which the median leaves out, while a wrong
// gain or a tone that should not be there, which every piece has, moves it.  Throws when fewer
// than three pieces are whole.
[[nodiscard]] double steady_tone_db(const Recording& recording, double frequency, int side = 0);
// Whether the `frames` frames from `first` hold a break: 2 ms or more of digital silence (below
// -80 dB on both sides), what a stream that ran dry plays.  A tone never has one.
[[nodiscard]] bool breaks_off(const Recording& recording, std::size_t first, std::size_t frames);
// A recording of a sink's monitor for steady_tone_db: at least 0.5 s after `settle`, recorded
// again (five recordings at most) while fewer than three of its 100 ms pieces are whole.  The last
// one when none has enough.
[[nodiscard]] Recording record_steady(const std::string& sink, std::uint32_t rate, double seconds,
                                      double settle = 0.15);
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

// Whether the server is PipeWire's pulse server (asked once).
[[nodiscard]] bool on_pipewire();

// The sample format the server gives its null sinks: 16-bit on PulseAudio, float on PipeWire.
[[nodiscard]] platform::audio::SampleFormat sink_format();

// A source with no sound, for a device that can be plugged and unplugged: a module of the server.
[[nodiscard]] std::string silent_source_module(const std::string& name, const std::string& description);

// Waits until `sink` is listed by the server (or no longer is), at most `limit`.
bool wait_for_sink(const std::string& sink, bool present, std::chrono::milliseconds limit);
// The same for a source.
bool wait_for_source(const std::string& source, bool present, std::chrono::milliseconds limit);

// A virtual source fed by a client of its own (scripts/pipewire-feed.sh, PipeWire only) for as
// long as it lives: a mono tone at amplitude 0.5.  Built once the source is heard; it goes with
// its feed and its module.
class FedSource {
  public:
    FedSource(const std::string& name, const std::string& description, int frequency, std::uint32_t rate);
    ~FedSource();
    FedSource(const FedSource&) = delete;
    FedSource& operator=(const FedSource&) = delete;

  private:
    void stop();  // ends the script, which ends its feed and unloads the source
    int pid_ = 0;
};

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

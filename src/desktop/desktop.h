#pragma once
// The desktop mixer: every audio input becomes a strip; ON strips are mixed through their faders
// and the Master onto the programme output (PGM), and strips with PFL lit are heard before their
// faders on a separate PFL output, which can carry the programme while no PFL is lit.  One
// session at a time in the process, tied to one surface id; its engine runs on the
// "desktop-audio" thread and reports through "desktop:event".
//
// Threads: every function may be called from any thread.  connect and disconnect wait for an
// old engine thread to end (about one 40 ms cycle, plus closing its streams, which never waits
// for the audio server); send and set_outputs wait only for that, never for the audio system.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bridge/app_handle.h"
#include "platform/audio/audio.h"

namespace desktop {

// The application handle through which every "desktop:event" leaves; set once at set-up.
extern bridge::AppHandleSlot APP;

// Emits the object as the compact payload of a "desktop:event"; dropped while APP is empty.
void app_emit(const nlohmann::json& event);

// One output request, as the page sends it.
struct Outputs {
    std::string pgm;  // label of the PGM device; "" for the system's default output
    std::string pfl;  // label of the PFL device; "" for none
    bool pgm_on_pfl = false;
    std::uint32_t buffer_frames = 0;  // 0 for the devices' own block size
    bool operator==(const Outputs&) const = default;
};

// Starts a session for the surface; the error text when it cannot ("busy": another surface's
// engine still runs).  A running session of the same surface is stopped first.
[[nodiscard]] std::optional<std::string> connect(const std::string& core_id, const Outputs& initial);

// Stops the surface's session and waits for its engine; anything else is left alone.
void disconnect(const std::string& core_id);

// Switches PGM on PFL at once and leaves the rest of the request to the engine.
void set_outputs(const std::string& core_id, const Outputs& request);

// Applies a console command ({"type","ch","value"}); the error text when it is refused.
[[nodiscard]] std::optional<std::string> send(const std::string& core_id, const std::string& text);

// Glitch counts of the running session's streams: each input strip (its label) and each output
// slot ("PGM", "PFL").  An underrun is audio that was not there when it was due: a strip's queue
// found short while it flowed, or the server running out of an output.  An overrun is audio
// thrown away: a strip's queue cut back, or the server dropping capture that was not read.
struct StreamCount {
    std::string name;
    std::uint64_t underruns = 0;
    std::uint64_t overruns = 0;
};
struct StreamCounts {
    std::vector<StreamCount> streams;
    [[nodiscard]] std::uint64_t underruns() const;
    [[nodiscard]] std::uint64_t overruns() const;
};

// The counts of the session's engine since it started (empty without one).
[[nodiscard]] StreamCounts stream_counts();

// How the running session's queues and streams went since the last call, in frames, for
// following the mixer over time.  A queue per input strip and running slot.
struct QueueLevel {
    std::string name;  // the strip's label, a blank and the slot's name
    std::uint32_t most_fill = 0;
    std::uint32_t least_fill = 0;  // after a pull while flowing; UINT32_MAX when it never flowed
    std::uint32_t target = 0;
    std::uint32_t producer_block = 0;
    std::uint32_t consumer_block = 0;
    std::uint64_t underruns = 0;      // these three counted since the engine started
    std::uint64_t cuts = 0;           // every cut of the queue, trims among them
    std::uint64_t trims = 0;          // cuts of a standing excess
    std::uint32_t held = 0;           // audio the input stream holds back until its time
    std::uint32_t largest_piece = 0;  // largest the server handed the input at once
};
struct OutputLevel {
    std::string name;                   // "PGM", "PFL"
    std::uint32_t largest_request = 0;  // largest the server asked for at once
    std::uint64_t server_underruns = 0;
};
struct MixerLevels {
    std::vector<QueueLevel> queues;
    std::vector<OutputLevel> outputs;
};
[[nodiscard]] MixerLevels take_levels();

// The output devices: [{"channels","isDefault","name","rate"}], or the audio layer's error.
[[nodiscard]] platform::audio::Result<nlohmann::json> output_devices();

}  // namespace desktop

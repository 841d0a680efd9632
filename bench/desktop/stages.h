#pragma once
// The stages of desktop_process_bench (what each measures: process_bench.cpp's head).
#include <array>

#include "process_shared.h"

namespace desktop_bench {

// Where the tone comes from.  PulseAudio's sine source keeps time of its own, and on a busy
// machine it can run a little apart from the null sinks that consume it; a sine played into a
// null sink and taken from that sink's monitor (remapped, as the mixer lists no monitors) keeps
// a sink's time, as an input and an output of one sound card do.  Two null sinks are no one
// card, though: on a busy machine they too can run apart, each by the pieces it renders.
// On PipeWire the source is a virtual source fed by a client, as a desktop's virtual devices are,
// or the test environment's Sine_A, which drives its own graph as a sound card does.
// (PipeWire 0.3.65's audiotestsrc node, a source that drives the graph itself, is no source to
// measure by: pw-cli sets its frequency as an integer, which it ignores, and once a loopback has
// joined it to a sink's graph, captures linked to it later get no data at all.)
struct ToneSource {
    const char* name;
    bool pipewire;  // the server it runs on: PipeWire, or PulseAudio
    const char* title;
    double frequency;
    const char* modules;
    const char* bus;              // the null sink the sine plays into, or none
    bool fed;                     // the source is fed by a client of this process (bench::PipeWireFeed)
    const char* source = "tone";  // its name and its label
    const char* label = "Tone";
};

inline constexpr std::array TONE_SOURCES{
    ToneSource{"own", false, "a sine source, on a clock of its own", 1000.0,
               "load-module module-sine-source source_name=tone frequency=1000 rate=48000 "
               "source_properties=device.description=Tone\n",
               nullptr, false},
    ToneSource{"sink", false, "a sine played into a null sink, from its monitor, on a sink's clock", 1000.0,
               "load-module module-null-sink sink_name=tone_bus rate=48000 "
               "sink_properties=device.description=Tone_Bus\n"
               "load-module module-sine sink=tone_bus frequency=1000\n"
               "load-module module-remap-source source_name=tone master=tone_bus.monitor "
               "source_properties=device.description=Tone\n",
               "tone_bus", false},
    ToneSource{"feed", true, "a virtual source fed by a client (sox's sine through pw-cat)", 1000.0,
               "load-module module-null-sink media.class=Audio/Source/Virtual sink_name=tone rate=48000 "
               "channels=1 channel_map=mono sink_properties=device.description=Tone\n",
               nullptr, true},
    ToneSource{"drive", true,
               "the test environment's Sine_A, a source that drives its graph on a timer of its own", 440.0,
               "", nullptr, false, "sine_a", "Sine_A"},
};

void cpu_stage(const Settings& settings);
void strips_stage(const Settings& settings);
void tone_stage(const Settings& settings, const ToneSource& source);
void latency_stage(const Settings& settings);

}  // namespace desktop_bench

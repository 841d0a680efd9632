#pragma once
// A null sink of the test server renders in 2 s chunks until a low-latency stream has been
// attached for one chunk; before that it takes nothing from a new stream.  A WarmSink holds a
// silent low-latency stream on the sink and waits until the sink renders in real time, so that
// the mixer's outputs are consumed from their first block.
#include <algorithm>
#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>

#include "platform/audio/audio.h"
#include "pulse_probe.h"

namespace probe {

class WarmSink {
  public:
    explicit WarmSink(const std::string& sink) {
        namespace audio = platform::audio;
        auto devices = audio::default_host().devices();
        if (!devices.ok())
            throw std::runtime_error(devices.error());
        for (const audio::Device& device : devices.value()) {
            if (device.id() != "sink:" + sink)
                continue;
            auto config = device.default_output_config().value();
            config.format = audio::SampleFormat::f32;
            auto built = audio::build_output_stream<float>(
                device, config, std::nullopt,
                [](std::span<float> out) { std::fill(out.begin(), out.end(), 0.0F); }, nullptr);
            if (!built.ok() || built.value().play())
                throw std::runtime_error("cannot warm " + sink);
            stream_.emplace(std::move(built.value()));
            (void)record_monitor(sink, config.sample_rate, 0.02, 0.0);
            return;
        }
        throw std::runtime_error("no sink " + sink);
    }

  private:
    std::optional<platform::audio::Stream> stream_;
};

}  // namespace probe

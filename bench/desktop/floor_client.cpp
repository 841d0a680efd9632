// The floor of desktop_process_bench's cpu stage: the least a libpulse client spends to do what
// the mixer's streams do, run as a process of its own so that its CPU is measured apart from the
// mixer's against the same server and sources.  One threaded main loop and one context, its
// thread asking for real-time priority as the mixer's does; a record stream per source whose
// every fragment is read and added onto one running sum; one playback stream on the sink that
// plays the next block of that sum at each request.  Samples convert as the mixer's do
// (desktop/samples.h); no resampling, no queue per strip, no fill control, no meters, no ramps.
//
// Its streams are those the mixer opens at its default block size: the audio layer's build() in
// src/platform/audio/pulse_stream.cpp, at each device's own sample spec and channel map, with the
// format the layer asks for and its own block size (10 ms), and the flags and buffer attributes of
// the layer's own stream_setup().
// So the server does the same work for either client, and what the mixer spends beyond this is
// its own.
// Usage: desktop_floor_client SINK SOURCE...   (runs until SIGTERM or SIGINT)
#include <pulse/pulseaudio.h>
#include <signal.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "desktop/samples.h"
#include "platform/audio/pulse_device.h"
#include "platform/audio/stream_setup.h"
#include "platform/real_time.h"

namespace {

namespace audio = platform::audio;

// The format the mixer asks of a device of the given one: the server converts the others.
pa_sample_format_t asked_format(pa_sample_format_t format) {
    return *audio::pulse::server_format(audio::pulse::layer_format(format));
}

// Calls `run` with a null pointer of the sample type of `format` (one the mixer asks for).
template <class Run>
void with_type(pa_sample_format_t format, Run run) {
    switch (format) {
        case PA_SAMPLE_U8:
            return run(static_cast<std::uint8_t*>(nullptr));
        case PA_SAMPLE_S16NE:
            return run(static_cast<std::int16_t*>(nullptr));
        case PA_SAMPLE_S32NE:
            return run(static_cast<std::int32_t*>(nullptr));
        default:
            return run(static_cast<float*>(nullptr));
    }
}

struct Device {
    pa_sample_spec spec{};
    pa_channel_map map{};
    bool found = false;
};

// The sum of every source in a ring of frames of the output's width, as long as the mixer's
// inputs hold (four seconds: these sources deliver two at once).  Each source adds its frames
// where its own stretch goes on; the output plays from the front and clears what it played.
struct Sum {
    static constexpr std::size_t HELD_SECONDS = 4;

    std::vector<float> ring;
    std::size_t width = 0;
    std::size_t frames = 0;
    std::uint64_t played = 0;  // frames, since the start

    void size_for(const pa_sample_spec& spec) {
        width = spec.channels;
        frames = HELD_SECONDS * spec.rate;
        ring.assign(frames * width, 0.0F);
    }
};

struct Input {
    pa_stream* stream = nullptr;
    pa_sample_spec spec{};
    Sum* sum = nullptr;
    std::uint64_t next = 0;  // the frame of the sum the next one goes to
    std::uint64_t overflows = 0;

    // Adds a fragment onto the sum; what the output has played is behind it, and what goes
    // beyond the ring is dropped.
    void add(const std::byte* data, std::size_t bytes) {
        const std::size_t channels = spec.channels;
        const std::size_t width = sum->width;
        next = std::max(next, sum->played);
        std::size_t frames =
            std::min<std::size_t>(bytes / pa_frame_size(&spec), sum->played + sum->frames - next);
        with_type(spec.format, [&]<class T>(T*) {
            const auto at = [&data](std::size_t i) {
                T x;
                std::memcpy(&x, data + i * sizeof(T), sizeof(T));
                return desktop::to_float(x);
            };
            while (frames > 0) {
                const std::size_t start = next % sum->frames;
                const std::size_t piece = std::min(frames, sum->frames - start);
                float* into = sum->ring.data() + start * width;
                if (channels == width) {
                    for (std::size_t i = 0; i < piece * width; ++i)
                        into[i] += at(i);
                } else if (channels == 1) {
                    for (std::size_t f = 0; f < piece; ++f) {
                        const float x = at(f);
                        for (std::size_t c = 0; c < width; ++c)
                            into[f * width + c] += x;
                    }
                } else {
                    for (std::size_t f = 0; f < piece; ++f) {
                        for (std::size_t c = 0; c < width; ++c)
                            into[f * width + c] += at(f * channels + std::min(c, channels - 1));
                    }
                }
                data += piece * channels * sizeof(T);
                frames -= piece;
                next += piece;
            }
        });
    }
};

struct Output {
    pa_stream* stream = nullptr;
    pa_sample_spec spec{};
    std::size_t block_frames = 0;
    std::size_t block_bytes = 0;
    std::vector<std::byte> staging;
    std::uint64_t underflows = 0;
};

class Floor {
  public:
    Floor(const std::string& sink, const std::vector<std::string>& sources) {
        loop_ = pa_threaded_mainloop_new();
        if (loop_ == nullptr)
            throw std::runtime_error("cannot create the main loop");
        pa_threaded_mainloop_set_name(loop_, "audio-io");
        context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "Tavilorne floor");
        pa_context_set_state_callback(context_, &Floor::signal, loop_);
        if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0 ||
            pa_threaded_mainloop_start(loop_) < 0)
            throw std::runtime_error(error_text());
        pa_threaded_mainloop_lock(loop_);
        try {
            pa_threaded_mainloop_once_unlocked(
                loop_, [](pa_threaded_mainloop*, void*) { platform::ask_for_real_time(); }, nullptr);
            wait([this] { return pa_context_get_state(context_) == PA_CONTEXT_READY; });
            open_output(sink);
            inputs_.reserve(sources.size());
            for (const std::string& source : sources)
                open_input(source);
        } catch (...) {
            pa_threaded_mainloop_unlock(loop_);
            throw;
        }
        pa_threaded_mainloop_unlock(loop_);
    }

    ~Floor() {
        pa_threaded_mainloop_lock(loop_);
        for (Input& input : inputs_)
            close(input.stream);
        close(output_.stream);
        pa_context_disconnect(context_);
        pa_context_unref(context_);
        pa_threaded_mainloop_unlock(loop_);
        pa_threaded_mainloop_stop(loop_);
        pa_threaded_mainloop_free(loop_);
    }

    Floor(const Floor&) = delete;
    Floor& operator=(const Floor&) = delete;

    // The output's underflows and the inputs' overflows so far.
    [[nodiscard]] std::pair<std::uint64_t, std::uint64_t> xruns() const {
        pa_threaded_mainloop_lock(loop_);
        std::uint64_t overflows = 0;
        for (const Input& input : inputs_)
            overflows += input.overflows;
        const std::pair counts{output_.underflows, overflows};
        pa_threaded_mainloop_unlock(loop_);
        return counts;
    }

  private:
    static void signal(pa_context*, void* loop) {
        pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0);
    }

    [[nodiscard]] std::string error_text() const { return pa_strerror(pa_context_errno(context_)); }

    template <class Done>
    void wait(Done done) {
        while (!done()) {
            const pa_context_state_t state = pa_context_get_state(context_);
            if (state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED)
                throw std::runtime_error(error_text());
            pa_threaded_mainloop_wait(loop_);
        }
    }

    void finish(pa_operation* operation) {
        if (operation == nullptr)
            throw std::runtime_error(error_text());
        wait([operation] { return pa_operation_get_state(operation) != PA_OPERATION_RUNNING; });
        pa_operation_unref(operation);
    }

    template <class Info>
    static void found(pa_context*, const Info* info, int eol, void* data) {
        auto* lookup = static_cast<std::pair<Device*, pa_threaded_mainloop*>*>(data);
        if (info != nullptr && eol == 0)
            *lookup->first = {info->sample_spec, info->channel_map, true};
        pa_threaded_mainloop_signal(lookup->second, 0);
    }

    // The spec and map the mixer asks of the device.
    Device asked(bool sink, const std::string& name) {
        Device device;
        std::pair<Device*, pa_threaded_mainloop*> lookup{&device, loop_};
        finish(sink ? pa_context_get_sink_info_by_name(context_, name.c_str(), &found<pa_sink_info>, &lookup)
                    : pa_context_get_source_info_by_name(context_, name.c_str(), &found<pa_source_info>,
                                                         &lookup));
        if (!device.found)
            throw std::runtime_error("no device " + name);
        device.spec.format = asked_format(device.spec.format);
        return device;
    }

    pa_stream* connect(const Device& device, const char* name) {
        pa_stream* stream = pa_stream_new(context_, name, &device.spec, &device.map);
        if (stream == nullptr)
            throw std::runtime_error(error_text());
        pa_stream_set_state_callback(
            stream,
            [](pa_stream*, void* loop) {
                pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0);
            },
            loop_);
        return stream;
    }

    void settle_and_start(pa_stream* stream, int connected) {
        if (connected < 0)
            throw std::runtime_error(error_text());
        wait([stream] {
            const pa_stream_state_t state = pa_stream_get_state(stream);
            if (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED)
                throw std::runtime_error("a stream failed");
            return state == PA_STREAM_READY;
        });
        if (pa_operation* operation = pa_stream_cork(stream, 0, nullptr, nullptr))
            pa_operation_unref(operation);
    }

    void open_output(const std::string& sink) {
        const Device device = asked(true, sink);
        output_.spec = device.spec;
        const std::uint32_t frames = audio::pulse::own_block_frames(device.spec.rate);
        const auto bytes = static_cast<std::uint32_t>(frames * pa_frame_size(&device.spec));
        output_.block_frames = frames;
        output_.block_bytes = bytes;
        sum_.size_for(device.spec);
        output_.staging.resize(bytes);
        const audio::pulse::StreamSetup setup =
            audio::pulse::stream_setup(audio::Direction::output, bytes, device.spec);
        output_.stream = connect(device, "Tavilorne floor output");
        pa_stream_set_write_callback(output_.stream, &Floor::writable, this);
        pa_stream_set_underflow_callback(
            output_.stream, [](pa_stream*, void* self) { ++static_cast<Output*>(self)->underflows; },
            &output_);
        settle_and_start(output_.stream,
                         pa_stream_connect_playback(output_.stream, sink.c_str(), &setup.attributes,
                                                    setup.flags, nullptr, nullptr));
        play();
    }

    void open_input(const std::string& source) {
        const Device device = asked(false, source);
        Input& input = inputs_.emplace_back();
        input.spec = device.spec;
        input.sum = &sum_;
        const audio::pulse::StreamSetup setup = audio::pulse::stream_setup(
            audio::Direction::input,
            static_cast<std::uint32_t>(audio::pulse::own_block_frames(device.spec.rate) *
                                       pa_frame_size(&device.spec)),
            device.spec);
        input.stream = connect(device, "Tavilorne floor input");
        pa_stream_set_read_callback(input.stream, &Floor::readable, &input);
        pa_stream_set_overflow_callback(
            input.stream, [](pa_stream*, void* self) { ++static_cast<Input*>(self)->overflows; }, &input);
        settle_and_start(input.stream, pa_stream_connect_record(input.stream, source.c_str(),
                                                                &setup.attributes, setup.flags));
    }

    static void readable(pa_stream* stream, std::size_t, void* self) {
        auto* input = static_cast<Input*>(self);
        while (pa_stream_readable_size(stream) > 0) {
            const void* data = nullptr;
            std::size_t bytes = 0;
            if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0)
                return;
            if (data != nullptr)
                input->add(static_cast<const std::byte*>(data), bytes);
            pa_stream_drop(stream);
        }
    }

    static void writable(pa_stream*, std::size_t, void* self) { static_cast<Floor*>(self)->play(); }

    // Writes the next block of the sum while the server has room for one.
    void play() {
        while (true) {
            const std::size_t room = pa_stream_writable_size(output_.stream);
            if (room == static_cast<std::size_t>(-1) || room < output_.block_bytes)
                return;
            with_type(output_.spec.format, [this]<class T>(T*) {
                std::byte* out = output_.staging.data();
                for (std::size_t done = 0; done < output_.block_frames;) {
                    const std::size_t start = sum_.played % sum_.frames;
                    const std::size_t piece = std::min(output_.block_frames - done, sum_.frames - start);
                    float* from = sum_.ring.data() + start * sum_.width;
                    for (std::size_t i = 0; i < piece * sum_.width; ++i) {
                        const T x = desktop::from_float<T>(from[i]);
                        std::memcpy(out + i * sizeof(T), &x, sizeof(T));
                    }
                    std::fill(from, from + piece * sum_.width, 0.0F);
                    out += piece * sum_.width * sizeof(T);
                    done += piece;
                    sum_.played += piece;
                }
            });
            if (pa_stream_write(output_.stream, output_.staging.data(), output_.block_bytes, nullptr, 0,
                                PA_SEEK_RELATIVE) < 0)
                return;
        }
    }

    static void close(pa_stream* stream) {
        if (stream == nullptr)
            return;
        pa_stream_set_state_callback(stream, nullptr, nullptr);
        pa_stream_set_read_callback(stream, nullptr, nullptr);
        pa_stream_set_write_callback(stream, nullptr, nullptr);
        pa_stream_set_underflow_callback(stream, nullptr, nullptr);
        pa_stream_set_overflow_callback(stream, nullptr, nullptr);
        pa_stream_disconnect(stream);
        pa_stream_unref(stream);
    }

    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    Output output_;
    Sum sum_;
    std::vector<Input> inputs_;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: desktop_floor_client SINK SOURCE...\n");
        return 2;
    }
    // Blocked before the loop thread starts, so that only sigwait below takes them.
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGTERM);
    sigaddset(&stops, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stops, nullptr);
    try {
        const Floor floor(argv[1], std::vector<std::string>(argv + 2, argv + argc));
        int taken = 0;
        sigwait(&stops, &taken);
        if (const auto [underflows, overflows] = floor.xruns(); underflows + overflows > 0) {
            std::fprintf(stderr, "desktop floor: %llu underflows, %llu overflows\n",
                         static_cast<unsigned long long>(underflows),
                         static_cast<unsigned long long>(overflows));
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "desktop floor: %s\n", error.what());
        return 1;
    }
    return 0;
}

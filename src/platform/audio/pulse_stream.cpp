// Streams over the PulseAudio server.  All streams of the process share one connection and its
// loop thread (at real-time priority when the system grants it), so every routine runs on that
// thread, one at a time, and a block costs one wake-up rather than one per stream thread.  A
// failing device touches only its own streams; a failed connection is replaced for new streams.
// Streams never move to another device (a lost PFL device must not start playing on the
// programme's), and the server's fragments are re-cut into blocks of exactly the asked size.
// Input blocks are handed on in real time, on release ticks all inputs share (input_pacer.h).
// An output releases the blocks due before it renders, so its requests carry the ticks and the
// loop does not wake for them in between.
#include <pulse/rtclock.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "platform/audio/audio.h"
#include "platform/audio/byte_ring.h"
#include "platform/audio/input_pacer.h"
#include "platform/audio/input_timer.h"
#include "platform/audio/pulse_connection.h"
#include "platform/audio/pulse_device.h"
#include "platform/audio/pulse_device_watch.h"
#include "platform/audio/stream_setup.h"

namespace platform::audio {

namespace {

// How much early input a stream holds: seconds of audio.
constexpr std::size_t HELD_SECONDS = 4;

// The inputs' release ticks, in blocks: a block goes at most a tick early, and the inputs of one
// block size wake the loop once per tick between them rather than once per input.
constexpr double RELEASE_TICK_BLOCKS = 1.0;

// The connection every stream uses: the one in use while it works, otherwise a new one.
Result<std::shared_ptr<pulse::Connection>> stream_connection() {
    static std::mutex lock;
    static std::weak_ptr<pulse::Connection> current;
    const std::lock_guard guard(lock);
    if (auto held = current.lock()) {
        const pulse::Connection::Lock loop(*held);
        if (!held->failed())
            return held;
    }
    auto opened = pulse::Connection::open("audio-io", true);
    if (!opened.ok())
        return Result<std::shared_ptr<pulse::Connection>>::failure(opened.error());
    std::shared_ptr<pulse::Connection> connection = std::move(opened.value());
    current = connection;
    return connection;
}

}  // namespace

struct StreamCore final : TimedInput {
    std::shared_ptr<pulse::Connection> connection;
    pa_stream* stream = nullptr;
    Direction direction = Direction::output;
    std::uint32_t block_frames = 0;
    std::size_t block_bytes = 0;
    std::size_t block_samples = 0;
    std::byte silence{0};
    std::unique_ptr<std::byte[]> staging;
    RawInputRoutine input;
    RawRequestRoutine output;
    ErrorRoutine error;
    bool ready = false;
    bool started = false;
    bool lost_reported = false;
    bool device_went = false;  // before the stream was ready
    std::atomic<std::uint64_t> xruns{0};
    std::size_t frame_bytes = 1;
    std::atomic<std::uint32_t> largest_piece{0};  // frames, since last taken
    std::atomic<std::uint32_t> held_frames{0};

    void note_piece(std::size_t bytes) {
        const auto frames = static_cast<std::uint32_t>(bytes / frame_bytes);
        if (frames > largest_piece.load(std::memory_order_relaxed))
            largest_piece.store(frames, std::memory_order_relaxed);
    }

    // Input pacing, on the loop thread.
    ByteRing held;
    InputPacer pacer{1.0};
    double tick_usec = 1.0;
    std::shared_ptr<InputTimer> timer;
    std::shared_ptr<pulse::DeviceWatch> watch;

    StreamCore() = default;
    StreamCore(const StreamCore&) = delete;
    StreamCore& operator=(const StreamCore&) = delete;

    ~StreamCore() {
        if (!connection)
            return;
        {
            const pulse::Connection::Lock lock(*connection);
            if (timer) {
                if (direction == Direction::input)
                    timer->remove(this);
                else
                    timer->remove_output();
                timer.reset();
            }
            stop_watching();
            if (stream != nullptr) {
                pa_stream_set_state_callback(stream, nullptr, nullptr);
                pa_stream_set_read_callback(stream, nullptr, nullptr);
                pa_stream_set_write_callback(stream, nullptr, nullptr);
                pa_stream_set_underflow_callback(stream, nullptr, nullptr);
                pa_stream_set_overflow_callback(stream, nullptr, nullptr);
                pa_stream_disconnect(stream);
                pa_stream_unref(stream);
                stream = nullptr;
            }
        }
        connection.reset();
    }

    // Until the stream is ready, by the listed device's index; the build fails if it goes.
    void start_watching(std::uint32_t index) {
        watch = pulse::device_watch(connection);
        watch->watch(this, direction, index, [this] { device_gone(); });
    }

    // Once ready: whether the stream sits on the device it asked for and that device is still
    // there, watched from now on by the index the server gave it.  PipeWire's pulse server (1.x)
    // makes a stream for a device that has gone ready on the default device instead.
    [[nodiscard]] bool on_device(const std::string& name) {
        const std::uint32_t index = pa_stream_get_device_index(stream);
        const char* placed = pa_stream_get_device_name(stream);
        if (device_went || index == PA_INVALID_INDEX || placed == nullptr || name != placed)
            return false;
        watch->watch(this, direction, index, [this] { device_gone(); });
        return true;
    }

    void stop_watching() {
        if (watch) {
            watch->forget(this);
            watch.reset();
        }
    }

    // The stream is ended as PulseAudio ends it, so that the server moves it nowhere later.
    void device_gone() {
        if (!ready) {
            device_went = true;
            connection->signal();
            return;
        }
        report(StreamErrorKind::device_not_available, {});
        if (pa_stream_get_state(stream) == PA_STREAM_READY)
            pa_stream_disconnect(stream);
    }

    void report(StreamErrorKind kind, std::string description) {
        if (kind == StreamErrorKind::device_not_available) {
            if (lost_reported)
                return;
            lost_reported = true;
        }
        if (error) {
            try {
                error(StreamError{kind, std::move(description)});
            } catch (...) {
                // The routine's owner learns nothing more from an error about an error.
            }
        }
    }

    // Input: releases every whole block whose tick has come, and sets the timer for the next one.
    void release() override {
        const auto now = static_cast<double>(pa_rtclock_now());
        while (held.size() >= block_bytes) {
            const double tick = release_tick(pacer.due(now, held.size() / block_bytes), tick_usec);
            if (now < tick) {
                wake_at(tick);
                return;
            }
            const std::byte* block = held.front(block_bytes, staging.get());
            pacer.released(now, (held.size() - block_bytes) / block_bytes);
            try {
                input(block, block_samples);
            } catch (...) {
                // A block the routine could not take is lost; the next one comes as usual.
            }
            held.drop(block_bytes);
        }
        held_frames.store(static_cast<std::uint32_t>(held.size() / frame_bytes), std::memory_order_relaxed);
    }

    void wake_at(double when) { timer->wake(this, static_cast<pa_usec_t>(when) + 1); }

    // Output: writes whole blocks while the server has room for one, after the inputs have
    // handed on what is due.
    void fill() {
        timer->serve();
        bool first = true;
        while (true) {
            const std::size_t writable = pa_stream_writable_size(stream);
            if (writable == static_cast<std::size_t>(-1) || writable < block_bytes)
                return;
            if (first)
                note_piece(writable);
            first = false;
            try {
                output(staging.get(), block_samples, writable / frame_bytes);
            } catch (...) {
                std::memset(staging.get(), static_cast<int>(silence), block_bytes);
            }
            if (pa_stream_write(stream, staging.get(), block_bytes, nullptr, 0, PA_SEEK_RELATIVE) < 0) {
                report(StreamErrorKind::backend, connection->error_text());
                return;
            }
        }
    }

    static void state_changed(pa_stream* stream, void* self) {
        auto* core = static_cast<StreamCore*>(self);
        const pa_stream_state_t state = pa_stream_get_state(stream);
        if (state == PA_STREAM_READY)
            core->ready = true;
        else if ((state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) && core->ready)
            core->report(StreamErrorKind::device_not_available, {});
        core->connection->signal();
    }

    static void readable(pa_stream* stream, std::size_t, void* self) {
        auto* core = static_cast<StreamCore*>(self);
        // What fell due before this data came goes first, as at its own tick: the pacer judges
        // a backlog by what waited at each release.
        if (core->started)
            core->release();
        while (pa_stream_readable_size(stream) > 0) {
            const void* data = nullptr;
            std::size_t bytes = 0;
            if (pa_stream_peek(stream, &data, &bytes) < 0) {
                core->report(StreamErrorKind::backend, core->connection->error_text());
                return;
            }
            if (bytes == 0)
                return;
            core->note_piece(bytes);
            core->held.push(static_cast<const std::byte*>(data), bytes, core->silence);
            pa_stream_drop(stream);
        }
        if (core->started)
            core->release();
    }

    // Capture the server dropped, or an output it ran out of.
    static void xrun(pa_stream*, void* self) {
        static_cast<StreamCore*>(self)->xruns.fetch_add(1, std::memory_order_relaxed);
    }

    static void writable(pa_stream*, std::size_t, void* self) {
        auto* core = static_cast<StreamCore*>(self);
        if (core->started)
            core->fill();
    }
};

namespace {

// The server's sample spec and channel map for a stream of the configuration on the device.
Result<std::pair<pa_sample_spec, pa_channel_map>> stream_format(Direction direction, const DeviceInfo& info,
                                                                const StreamConfig& config) {
    using Format = std::pair<pa_sample_spec, pa_channel_map>;
    if (info.direction != direction) {
        return Result<Format>::failure(direction == Direction::input ? "not an input device"
                                                                     : "not an output device");
    }
    const auto format = pulse::server_format(config.format);
    if (!format) {
        return Result<Format>::failure("sample format " + std::string(format_name(config.format)) +
                                       " is not supported");
    }
    pa_sample_spec spec{*format, config.sample_rate, static_cast<std::uint8_t>(config.channels)};
    if (config.channels > PA_CHANNELS_MAX || !pa_sample_spec_valid(&spec))
        return Result<Format>::failure("stream configuration not supported");
    pa_channel_map map = info.map;
    if (map.channels != spec.channels)
        pa_channel_map_init_extend(&map, spec.channels, PA_CHANNEL_MAP_DEFAULT);
    return Format{spec, map};
}

// A stream's state before it connects: its blocks, its silence and, for an input, its store.
std::unique_ptr<StreamCore> make_core(Direction direction, const StreamConfig& config, BlockFrames block) {
    auto core = std::make_unique<StreamCore>();
    core->direction = direction;
    core->block_frames = block.value_or(0) != 0 ? *block : pulse::own_block_frames(config.sample_rate);
    core->block_samples = std::size_t{core->block_frames} * config.channels;
    core->block_bytes = core->block_samples * sample_bytes(config.format);
    core->frame_bytes = std::max<std::size_t>(std::size_t{config.channels} * sample_bytes(config.format), 1);
    core->silence = config.format == SampleFormat::u8 ? std::byte{0x80} : std::byte{0};
    core->staging = std::make_unique<std::byte[]>(core->block_bytes);
    const double block_usec = static_cast<double>(core->block_frames) * PA_USEC_PER_SEC / config.sample_rate;
    core->pacer = InputPacer(block_usec);
    core->tick_usec = block_usec * RELEASE_TICK_BLOCKS;
    if (direction == Direction::input) {
        const std::size_t frame_bytes = std::size_t{config.channels} * sample_bytes(config.format);
        const std::size_t frames =
            std::max<std::size_t>(HELD_SECONDS * config.sample_rate, 4 * core->block_frames);
        core->held = ByteRing(frames, frame_bytes);
    }
    return core;
}

// Connects the core's new stream to the device; nothing once the server has it ready, otherwise
// the error text.  The loop lock is held.
std::optional<std::string> connect(StreamCore& core, const DeviceInfo& info, const pa_sample_spec& spec) {
    pulse::Connection& server = *core.connection;
    const pulse::StreamSetup setup =
        pulse::stream_setup(core.direction, static_cast<std::uint32_t>(core.block_bytes), spec);
    int connected = 0;
    if (core.direction == Direction::output) {
        pa_stream_set_write_callback(core.stream, &StreamCore::writable, &core);
        pa_stream_set_underflow_callback(core.stream, &StreamCore::xrun, &core);
        connected = pa_stream_connect_playback(core.stream, info.server_name.c_str(), &setup.attributes,
                                               setup.flags, nullptr, nullptr);
    } else {
        pa_stream_set_read_callback(core.stream, &StreamCore::readable, &core);
        pa_stream_set_overflow_callback(core.stream, &StreamCore::xrun, &core);
        connected =
            pa_stream_connect_record(core.stream, info.server_name.c_str(), &setup.attributes, setup.flags);
    }
    if (connected < 0)
        return server.error_text();
    pa_stream* stream = core.stream;
    // A device that goes while the stream is being built ends the wait as a failure would.
    const auto settled = [stream, went = &core.device_went] {
        const pa_stream_state_t state = pa_stream_get_state(stream);
        return *went || state == PA_STREAM_READY || state == PA_STREAM_FAILED ||
               state == PA_STREAM_TERMINATED;
    };
    if (!server.wait_locked(settled))
        return server.failed() ? server.error_text() : pulse::NO_ANSWER;
    if (pa_stream_get_state(stream) != PA_STREAM_READY && !core.device_went)
        return server.error_text();
    return std::nullopt;
}

Result<Stream> build(Direction direction, const Device& device, const StreamConfig& config, BlockFrames block,
                     RawInputRoutine input, RawRequestRoutine output, ErrorRoutine error) {
    const DeviceInfo& info = device.info();
    auto format = stream_format(direction, info, config);
    if (!format.ok())
        return Result<Stream>::failure(format.error());
    const auto& [spec, map] = format.value();

    auto core = make_core(direction, config, block);
    core->input = std::move(input);
    core->output = std::move(output);
    core->error = std::move(error);

    auto connection = stream_connection();
    if (!connection.ok())
        return Result<Stream>::failure(connection.error());
    core->connection = std::move(connection.value());
    pulse::Connection& server = *core->connection;

    const pulse::Connection::Lock lock(server);
    core->timer = input_timer(core->connection);
    if (direction == Direction::input)
        core->timer->add(core.get());
    else
        core->timer->add_output();
    core->stream =
        pa_stream_new(server.context(),
                      direction == Direction::input ? "Tavilorne input" : "Tavilorne output", &spec, &map);
    if (core->stream == nullptr)
        return Result<Stream>::failure(server.error_text());
    pa_stream_set_state_callback(core->stream, &StreamCore::state_changed, core.get());
    core->start_watching(info.index);
    if (auto failed = connect(*core, info, spec))
        return Result<Stream>::failure(*failed);
    if (!core->on_device(info.server_name))
        return Result<Stream>::failure(StreamError{StreamErrorKind::device_not_available, {}}.text());
    return Stream(std::move(core));
}

}  // namespace

Stream::Stream(std::unique_ptr<StreamCore> core) : core_(std::move(core)) {}
Stream::Stream(Stream&&) noexcept = default;
Stream& Stream::operator=(Stream&&) noexcept = default;
Stream::~Stream() = default;

std::optional<std::string> Stream::play() {
    pulse::Connection& server = *core_->connection;
    const pulse::Connection::Lock lock(server);
    if (pa_stream_get_state(core_->stream) != PA_STREAM_READY)
        return core_->lost_reported ? "device no longer available" : server.error_text();
    core_->started = true;
    if (core_->direction == Direction::input) {
        core_->release();
        return std::nullopt;
    }
    if (pa_operation* operation = pa_stream_cork(core_->stream, 0, nullptr, nullptr))
        pa_operation_unref(operation);
    core_->fill();
    return std::nullopt;
}

std::uint32_t Stream::block_frames() const {
    return core_->block_frames;
}

std::uint64_t Stream::server_xruns() const {
    return core_->xruns.load(std::memory_order_relaxed);
}

std::uint32_t Stream::take_largest_piece() {
    return core_->largest_piece.exchange(0, std::memory_order_relaxed);
}

std::uint32_t Stream::held_frames() const {
    return core_->held_frames.load(std::memory_order_relaxed);
}

Result<Stream> build_raw_input_stream(const Device& device, const StreamConfig& config, BlockFrames block,
                                      RawInputRoutine data, ErrorRoutine error) {
    return build(Direction::input, device, config, block, std::move(data), nullptr, std::move(error));
}

Result<Stream> build_raw_output_stream(const Device& device, const StreamConfig& config, BlockFrames block,
                                       RawOutputRoutine data, ErrorRoutine error) {
    return build_raw_output_stream(
        device, config, block,
        [data = std::move(data)](void* samples, std::size_t count, std::size_t) { data(samples, count); },
        std::move(error));
}

Result<Stream> build_raw_output_stream(const Device& device, const StreamConfig& config, BlockFrames block,
                                       RawRequestRoutine data, ErrorRoutine error) {
    return build(Direction::output, device, config, block, nullptr, std::move(data), std::move(error));
}

}  // namespace platform::audio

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

#include "platform/audio/audio.h"
#include "platform/audio/input_pacer.h"
#include "platform/audio/pulse_connection.h"
#include "platform/audio/pulse_device.h"
#include "platform/audio/pulse_device_watch.h"

namespace platform::audio {

namespace {

// Bytes waiting to be released, oldest first.  When it overflows the oldest whole frames give
// way, so that the samples stay aligned.
class ByteRing {
  public:
    ByteRing() = default;
    // The store is left uninitialised: a page of it becomes resident only once input reaches it.
    ByteRing(std::size_t frames, std::size_t frame_bytes)
        : store_(new std::byte[frames * frame_bytes]), capacity_(frames * frame_bytes), frame_(frame_bytes) {}
    [[nodiscard]] std::size_t size() const { return size_; }

    // `bytes` is a whole number of frames; without data, silence is stored.
    void push(const std::byte* data, std::size_t bytes, std::byte silence) {
        if (capacity_ == 0)
            return;
        if (bytes > capacity_) {
            const std::size_t skipped = bytes - capacity_;
            data = data != nullptr ? data + skipped : nullptr;
            bytes = capacity_;
        }
        if (size_ + bytes > capacity_)
            drop(std::min(size_, whole_frames(size_ + bytes - capacity_)));
        std::size_t tail = (head_ + size_) % capacity_;
        while (bytes > 0) {
            const std::size_t chunk = std::min(bytes, capacity_ - tail);
            if (data != nullptr) {
                std::memcpy(store_.get() + tail, data, chunk);
                data += chunk;
            } else {
                std::memset(store_.get() + tail, static_cast<int>(silence), chunk);
            }
            size_ += chunk;
            bytes -= chunk;
            tail = (tail + chunk) % capacity_;
        }
    }

    // The oldest `bytes` (at most size()) in one piece: where they are stored, or copied into
    // `spare` where they wrap.  They stay stored until dropped.
    [[nodiscard]] const std::byte* front(std::size_t bytes, std::byte* spare) const {
        const std::size_t first = std::min(bytes, capacity_ - head_);
        if (first == bytes)
            return store_.get() + head_;
        std::memcpy(spare, store_.get() + head_, first);
        std::memcpy(spare + first, store_.get(), bytes - first);
        return spare;
    }

    // `bytes` must not exceed size().
    void drop(std::size_t bytes) {
        head_ = (head_ + bytes) % capacity_;
        size_ -= bytes;
        // Down to a remnant, the ring starts over at its front, so input that keeps up with its
        // release touches only the first blocks of the store instead of cycling through all of it.
        if (size_ <= REMNANT_BYTES && head_ >= size_ && head_ + size_ <= capacity_) {
            std::memcpy(store_.get(), store_.get() + head_, size_);
            head_ = 0;
        }
    }

  private:
    static constexpr std::size_t REMNANT_BYTES = 4096;

    [[nodiscard]] std::size_t whole_frames(std::size_t bytes) const {
        return (bytes + frame_ - 1) / frame_ * frame_;
    }

    std::unique_ptr<std::byte[]> store_;
    std::size_t capacity_ = 0;
    std::size_t frame_ = 1;
    std::size_t head_ = 0;
    std::size_t size_ = 0;
};

// How much early input a stream holds: seconds of audio.
constexpr std::size_t HELD_SECONDS = 4;

// The inputs' release ticks, in blocks: a block goes at most a tick early, and the inputs of one
// block size wake the loop once per tick between them rather than once per input.
constexpr double RELEASE_TICK_BLOCKS = 1.0;

// While an output is open, the timer only stands in for its requests: it rings this long after a
// tick, later than the output's next request, yet well before data counts as late (input_pacer.h).
constexpr pa_usec_t STAND_IN_USEC = 25 * PA_USEC_PER_MSEC;
static_assert(STAND_IN_USEC < InputPacer::LATE_LIMIT_USEC);

// How much audio the server holds for an output.  It stays the same after the output ran dry:
// a larger buffer would be filled with silence or with the mixer's queued audio, and either way
// would keep the latency of one bad moment for the rest of the session.
constexpr pa_usec_t OUTPUT_HELD_USEC = 60 * PA_USEC_PER_MSEC;

// An output starts corked, so that the server waits for its first blocks.  An input starts at
// once, and what comes before play() waits in the stream as it would in the server: on PipeWire's
// pulse server, captures started corked and uncorked at once went with their sources falling
// silent for other clients more often than captures started running.
pa_stream_flags_t connect_flags(Direction direction) {
    const auto shared = static_cast<pa_stream_flags_t>(PA_STREAM_DONT_MOVE | PA_STREAM_ADJUST_LATENCY);
    return direction == Direction::output ? static_cast<pa_stream_flags_t>(shared | PA_STREAM_START_CORKED)
                                          : shared;
}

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

// The release ticks of every input on one connection come from one timer.  Arming a timer
// writes to the loop's wake-up pipe, so one timer costs a tick one write, not one per input.
// The outputs of the connection release what is due at each request (release_due), and the
// timer rings only when no output asked in time.  Loop thread, or the loop lock held.
class InputTimer {
  public:
    explicit InputTimer(std::shared_ptr<pulse::Connection> connection) : connection_(std::move(connection)) {}
    InputTimer(const InputTimer&) = delete;
    InputTimer& operator=(const InputTimer&) = delete;
    ~InputTimer() {
        if (event_ != nullptr)
            pa_threaded_mainloop_get_api(connection_->loop())->time_free(event_);
    }

    void add(StreamCore* input) { waiting_.push_back({input, 0}); }
    void remove(StreamCore* input) {
        std::erase_if(waiting_, [input](const Waiting& w) { return w.input == input; });
    }
    void add_output() { ++outputs_; }
    void remove_output() { --outputs_; }

    // The input's release() is to run at `at` or later; a later call replaces an earlier one.
    void wake(StreamCore* input, pa_usec_t at) {
        for (Waiting& w : waiting_) {
            if (w.input == input)
                w.at = at;
        }
        const pa_usec_t ring_at = ring_time(at);
        if (armed_ == 0 || ring_at < armed_)
            arm(ring_at);
    }

    // An output is about to render: the inputs hand on what is due, and the timer moves past
    // the output's next request.
    void serve() {
        release_due();
        rearm();
    }

  private:
    struct Waiting {
        StreamCore* input;
        pa_usec_t at;  // 0: not waiting
    };

    [[nodiscard]] pa_usec_t ring_time(pa_usec_t at) const { return outputs_ > 0 ? at + STAND_IN_USEC : at; }

    // Runs the release() of every input whose time has come.
    void release_due();
    // Sets the timer for the earliest input still waiting.
    void rearm();

    void arm(pa_usec_t at) {
        armed_ = at;
        if (event_ != nullptr)
            pa_context_rttime_restart(connection_->context(), event_, at);
        else
            event_ = pa_context_rttime_new(connection_->context(), at, &InputTimer::rang, this);
    }

    static void rang(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* self);

    std::shared_ptr<pulse::Connection> connection_;
    std::vector<Waiting> waiting_;
    pa_time_event* event_ = nullptr;
    pa_usec_t armed_ = 0;  // 0: not armed
    int outputs_ = 0;      // outputs that release at their requests
};

struct StreamCore {
    std::shared_ptr<pulse::Connection> connection;
    pa_stream* stream = nullptr;
    Direction direction = Direction::output;
    std::uint32_t block_frames = 0;
    std::size_t block_bytes = 0;
    std::size_t block_samples = 0;
    std::byte silence{0};
    std::unique_ptr<std::byte[]> staging;
    RawInputRoutine input;
    RawOutputRoutine output;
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
    void release() {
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
                output(staging.get(), block_samples);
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

void InputTimer::release_due() {
    const pa_usec_t now = pa_rtclock_now();
    // By index: a release re-arms through wake(), which changes entries but never their number.
    for (std::size_t i = 0; i < waiting_.size(); ++i) {
        Waiting& w = waiting_[i];
        if (w.at != 0 && w.at <= now) {
            w.at = 0;
            w.input->release();
        }
    }
}

void InputTimer::rearm() {
    pa_usec_t next = 0;
    for (const Waiting& w : waiting_) {
        if (w.at != 0 && (next == 0 || w.at < next))
            next = w.at;
    }
    if (next != 0 && ring_time(next) != armed_)
        arm(ring_time(next));
}

void InputTimer::rang(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* self) {
    auto* timer = static_cast<InputTimer*>(self);
    timer->armed_ = 0;
    timer->release_due();
    timer->rearm();
}

namespace {

// The input timer of a connection: the one its streams use while any is open, otherwise a new one.
// The caller holds that connection's loop lock, so no stream of it is closing meanwhile.
std::shared_ptr<InputTimer> input_timer(const std::shared_ptr<pulse::Connection>& connection) {
    static std::mutex lock;
    static const pulse::Connection* current_connection = nullptr;
    static std::weak_ptr<InputTimer> current;
    const std::lock_guard guard(lock);
    if (current_connection == connection.get()) {
        if (auto held = current.lock())
            return held;
    }
    auto made = std::make_shared<InputTimer>(connection);
    current_connection = connection.get();
    current = made;
    return made;
}

Result<Stream> build(Direction direction, const Device& device, const StreamConfig& config, BlockFrames block,
                     RawInputRoutine input, RawOutputRoutine output, ErrorRoutine error) {
    const DeviceInfo& info = device.info();
    if (info.direction != direction) {
        return Result<Stream>::failure(direction == Direction::input ? "not an input device"
                                                                     : "not an output device");
    }
    const auto format = pulse::server_format(config.format);
    if (!format) {
        return Result<Stream>::failure("sample format " + std::string(format_name(config.format)) +
                                       " is not supported");
    }
    pa_sample_spec spec{*format, config.sample_rate, static_cast<std::uint8_t>(config.channels)};
    if (config.channels > PA_CHANNELS_MAX || !pa_sample_spec_valid(&spec))
        return Result<Stream>::failure("stream configuration not supported");
    pa_channel_map map = info.map;
    if (map.channels != spec.channels)
        pa_channel_map_init_extend(&map, spec.channels, PA_CHANNEL_MAP_DEFAULT);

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
    const pa_stream_flags_t flags = connect_flags(direction);
    const auto bytes = static_cast<std::uint32_t>(core->block_bytes);
    pa_buffer_attr attributes{};
    attributes.maxlength = static_cast<std::uint32_t>(-1);
    int connected = 0;
    if (direction == Direction::output) {
        const auto blocks_of = [bytes, &spec](pa_usec_t usec) {
            const auto wanted = static_cast<std::uint32_t>(pa_usec_to_bytes(usec, &spec));
            return (wanted + bytes - 1) / bytes * bytes;
        };
        attributes.tlength = std::max(3 * bytes, blocks_of(OUTPUT_HELD_USEC));
        attributes.prebuf = bytes;
        attributes.minreq = bytes;
        attributes.fragsize = static_cast<std::uint32_t>(-1);
        pa_stream_set_write_callback(core->stream, &StreamCore::writable, core.get());
        pa_stream_set_underflow_callback(core->stream, &StreamCore::xrun, core.get());
        connected = pa_stream_connect_playback(core->stream, info.server_name.c_str(), &attributes, flags,
                                               nullptr, nullptr);
    } else {
        attributes.tlength = attributes.prebuf = attributes.minreq = static_cast<std::uint32_t>(-1);
        attributes.fragsize = bytes;
        pa_stream_set_read_callback(core->stream, &StreamCore::readable, core.get());
        pa_stream_set_overflow_callback(core->stream, &StreamCore::xrun, core.get());
        connected = pa_stream_connect_record(core->stream, info.server_name.c_str(), &attributes, flags);
    }
    if (connected < 0)
        return Result<Stream>::failure(server.error_text());
    pa_stream* stream = core->stream;
    const auto settled = [stream, went = &core->device_went] {
        const pa_stream_state_t state = pa_stream_get_state(stream);
        return *went || state == PA_STREAM_READY || state == PA_STREAM_FAILED ||
               state == PA_STREAM_TERMINATED;
    };
    if (!server.wait_locked(settled))
        return Result<Stream>::failure(server.failed() ? server.error_text() : pulse::NO_ANSWER);
    if (pa_stream_get_state(stream) != PA_STREAM_READY && !core->device_went)
        return Result<Stream>::failure(server.error_text());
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
    return build(Direction::output, device, config, block, nullptr, std::move(data), std::move(error));
}

}  // namespace platform::audio

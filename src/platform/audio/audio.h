#pragma once
// The audio device and stream layer: the default host, its devices in a stable order, default
// devices, each device's name and stream configurations, and input and output streams whose data
// routine sees interleaved samples of exactly the stream's sample format, in blocks of exactly the
// size asked for (or the device's own).
//
// Threads: Host and Device calls block the caller for at most a few seconds (every wait on the
// audio server has a deadline) and may run on any thread.  The data and error routines of every
// stream run on the layer's one audio thread (real-time when the system grants it), one routine
// at a time, so a routine must never wait; closing a stream (destroying it) never waits for the
// server.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace platform::audio {

// A value or an error text.
template <class T>
class [[nodiscard]] Result {
  public:
    Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
    static Result failure(std::string error) { return Result(Failure{std::move(error)}); }

    [[nodiscard]] bool ok() const { return state_.index() == 0; }
    [[nodiscard]] T& value() { return std::get<0>(state_); }
    [[nodiscard]] const T& value() const { return std::get<0>(state_); }
    [[nodiscard]] const std::string& error() const { return std::get<1>(state_).text; }

  private:
    struct Failure {
        std::string text;
    };
    explicit Result(Failure failure) : state_(std::in_place_index<1>, std::move(failure)) {}
    std::variant<T, Failure> state_;
};

enum class SampleFormat { i8, i16, i32, i64, u8, u16, u32, u64, f32, f64 };

[[nodiscard]] std::string_view format_name(SampleFormat format);
[[nodiscard]] std::size_t sample_bytes(SampleFormat format);

template <class T>
constexpr SampleFormat format_of() {
    if constexpr (std::is_same_v<T, std::int8_t>)
        return SampleFormat::i8;
    else if constexpr (std::is_same_v<T, std::int16_t>)
        return SampleFormat::i16;
    else if constexpr (std::is_same_v<T, std::int32_t>)
        return SampleFormat::i32;
    else if constexpr (std::is_same_v<T, std::int64_t>)
        return SampleFormat::i64;
    else if constexpr (std::is_same_v<T, std::uint8_t>)
        return SampleFormat::u8;
    else if constexpr (std::is_same_v<T, std::uint16_t>)
        return SampleFormat::u16;
    else if constexpr (std::is_same_v<T, std::uint32_t>)
        return SampleFormat::u32;
    else if constexpr (std::is_same_v<T, std::uint64_t>)
        return SampleFormat::u64;
    else if constexpr (std::is_same_v<T, float>)
        return SampleFormat::f32;
    else {
        static_assert(std::is_same_v<T, double>, "not a sample type");
        return SampleFormat::f64;
    }
}

// Frames per block a device accepts.
struct BlockSizeRange {
    std::uint32_t min = 0;
    std::uint32_t max = 0;
    bool operator==(const BlockSizeRange&) const = default;
};

struct StreamConfig {
    std::uint16_t channels = 0;
    std::uint32_t sample_rate = 0;
    std::optional<BlockSizeRange> block_size;  // unknown when empty
    SampleFormat format = SampleFormat::f32;
    bool operator==(const StreamConfig&) const = default;
};

struct ConfigRange {
    std::uint16_t channels = 0;
    std::uint32_t min_rate = 0;
    std::uint32_t max_rate = 0;
    std::optional<BlockSizeRange> block_size;
    SampleFormat format = SampleFormat::f32;

    [[nodiscard]] StreamConfig at_rate(std::uint32_t rate) const {
        return {channels, rate, block_size, format};
    }
};

enum class StreamErrorKind { device_not_available, backend };

struct StreamError {
    StreamErrorKind kind = StreamErrorKind::backend;
    std::string description;  // for backend errors

    // "device no longer available", or the backend's description.
    [[nodiscard]] std::string text() const;
};

struct DeviceInfo;

// One input or output device as the server listed it.  A snapshot: it does not follow later
// changes, and streams built on a device that has gone fail to build.
class Device {
  public:
    explicit Device(std::shared_ptr<const DeviceInfo> info) : info_(std::move(info)) {}

    [[nodiscard]] Result<std::string> name() const;
    // The server's own key for the device; two devices of one name still differ here.
    [[nodiscard]] const std::string& id() const;
    [[nodiscard]] bool supports_input() const;
    [[nodiscard]] bool supports_output() const;
    [[nodiscard]] Result<StreamConfig> default_input_config() const;
    [[nodiscard]] Result<std::vector<ConfigRange>> supported_input_configs() const;
    [[nodiscard]] Result<StreamConfig> default_output_config() const;
    [[nodiscard]] Result<std::vector<ConfigRange>> supported_output_configs() const;

    [[nodiscard]] const DeviceInfo& info() const { return *info_; }

  private:
    std::shared_ptr<const DeviceInfo> info_;
};

class Host {
  public:
    // Outputs first, then inputs, each in the server's creation order.  Monitors of outputs are
    // not inputs.
    [[nodiscard]] Result<std::vector<Device>> devices() const;
    [[nodiscard]] std::optional<Device> default_input_device() const;
    [[nodiscard]] std::optional<Device> default_output_device() const;
};

[[nodiscard]] Host default_host();

// Block size of a stream: a fixed number of frames, or the device's own when empty.
using BlockFrames = std::optional<std::uint32_t>;

using ErrorRoutine = std::function<void(const StreamError&)>;
// Raw forms of the data routines: a sample buffer of the stream's format and its sample count.
using RawInputRoutine = std::function<void(const void* samples, std::size_t count)>;
using RawOutputRoutine = std::function<void(void* samples, std::size_t count)>;
// An output routine that also learns how much the server asks for at this request: the frames
// it has room for, this block's included.  After it ran dry, the server asks for its whole buffer.
using RawRequestRoutine = std::function<void(void* samples, std::size_t count, std::size_t asked_frames)>;

struct StreamCore;

// A built stream.  It does nothing until play(); destroying it closes it without waiting for the
// server, and no routine runs after the destructor has returned.
class Stream {
  public:
    explicit Stream(std::unique_ptr<StreamCore> core);
    Stream(Stream&&) noexcept;
    Stream& operator=(Stream&&) noexcept;
    ~Stream();

    // Nothing on success, otherwise the error text.
    [[nodiscard]] std::optional<std::string> play();
    // Frames per block the data routine is called with.
    [[nodiscard]] std::uint32_t block_frames() const;
    // Times the server ran out of an output's audio, or dropped an input's audio that was not
    // read in time, since the stream was built.  Any thread.
    [[nodiscard]] std::uint64_t server_xruns() const;
    // The largest piece of audio the server handed an input, or asked of an output, at once since
    // the last call, in frames; and the frames an input holds back until their time.  For the
    // mixer's counters.  Any thread.
    [[nodiscard]] std::uint32_t take_largest_piece();
    [[nodiscard]] std::uint32_t held_frames() const;

  private:
    std::unique_ptr<StreamCore> core_;
};

[[nodiscard]] Result<Stream> build_raw_input_stream(const Device& device, const StreamConfig& config,
                                                    BlockFrames block, RawInputRoutine data,
                                                    ErrorRoutine error);
[[nodiscard]] Result<Stream> build_raw_output_stream(const Device& device, const StreamConfig& config,
                                                     BlockFrames block, RawOutputRoutine data,
                                                     ErrorRoutine error);
[[nodiscard]] Result<Stream> build_raw_output_stream(const Device& device, const StreamConfig& config,
                                                     BlockFrames block, RawRequestRoutine data,
                                                     ErrorRoutine error);

// Typed streams: T must be the sample type of config.format.
template <class T>
[[nodiscard]] Result<Stream> build_input_stream(const Device& device, const StreamConfig& config,
                                                BlockFrames block,
                                                std::function<void(std::span<const T>)> data,
                                                ErrorRoutine error) {
    if (config.format != format_of<T>())
        return Result<Stream>::failure("sample type does not match the stream's format");
    return build_raw_input_stream(
        device, config, block,
        [data = std::move(data)](const void* samples, std::size_t count) {
            data(std::span<const T>(static_cast<const T*>(samples), count));
        },
        std::move(error));
}

template <class T>
[[nodiscard]] Result<Stream> build_output_stream(const Device& device, const StreamConfig& config,
                                                 BlockFrames block, std::function<void(std::span<T>)> data,
                                                 ErrorRoutine error) {
    if (config.format != format_of<T>())
        return Result<Stream>::failure("sample type does not match the stream's format");
    return build_raw_output_stream(
        device, config, block,
        [data = std::move(data)](void* samples, std::size_t count) {
            data(std::span<T>(static_cast<T*>(samples), count));
        },
        std::move(error));
}

template <class T>
[[nodiscard]] Result<Stream> build_output_stream(
    const Device& device, const StreamConfig& config, BlockFrames block,
    std::function<void(std::span<T>, std::size_t asked_frames)> data, ErrorRoutine error) {
    if (config.format != format_of<T>())
        return Result<Stream>::failure("sample type does not match the stream's format");
    return build_raw_output_stream(
        device, config, block,
        [data = std::move(data)](void* samples, std::size_t count, std::size_t asked_frames) {
            data(std::span<T>(static_cast<T*>(samples), count), asked_frames);
        },
        std::move(error));
}

}  // namespace platform::audio

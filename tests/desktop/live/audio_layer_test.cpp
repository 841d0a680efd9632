// The audio layer against the sound server of the test environment.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>
#include <numbers>
#include <set>
#include <thread>

#include "platform/audio/audio.h"
#include "pulse_probe.h"

namespace {

namespace audio = platform::audio;
using namespace std::chrono_literals;

std::vector<std::string> names(const std::vector<audio::Device>& devices) {
    std::vector<std::string> out;
    for (const audio::Device& device : devices)
        out.push_back(device.name().value());
    return out;
}

audio::Device find(const std::string& name) {
    auto devices = audio::default_host().devices();
    EXPECT_TRUE(devices.ok()) << devices.error();
    for (const audio::Device& device : devices.value()) {
        if (device.name().value() == name)
            return device;
    }
    throw std::runtime_error("no device " + name);
}

TEST(AudioLayer, OutputsThenInputsAndNoMonitors) {
    const audio::Host host = audio::default_host();
    auto first = host.devices();
    ASSERT_TRUE(first.ok()) << first.error();
    EXPECT_EQ(names(first.value()), (std::vector<std::string>{"PGM_Out", "PFL_Out", "Sine_A", "Sine_B"}));
    EXPECT_TRUE(first.value()[0].supports_output());
    EXPECT_FALSE(first.value()[0].supports_input());
    EXPECT_TRUE(first.value()[2].supports_input());
    EXPECT_EQ(first.value()[0].id(), "sink:pgm_out");
    EXPECT_EQ(first.value()[3].id(), "source:sine_b");
    auto again = host.devices();
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(names(again.value()), names(first.value()));
    EXPECT_EQ(host.default_output_device()->id(), "sink:pgm_out");
    EXPECT_EQ(host.default_input_device()->id(), "source:sine_a");
}

TEST(AudioLayer, Configurations) {
    const audio::Device pfl = find("PFL_Out");
    const audio::BlockSizeRange blocks{64, 8192};
    EXPECT_EQ(pfl.default_output_config().value(),
              (audio::StreamConfig{2, 44100, blocks, probe::sink_format()}));
    const auto ranges = pfl.supported_output_configs().value();
    ASSERT_EQ(ranges.size(), 4U);
    std::set<audio::SampleFormat> formats;
    for (const audio::ConfigRange& range : ranges) {
        EXPECT_EQ(range.min_rate, 44100U);
        EXPECT_EQ(range.max_rate, 44100U);
        EXPECT_EQ(range.channels, 2U);
        formats.insert(range.format);
    }
    EXPECT_EQ(formats, (std::set{audio::SampleFormat::u8, audio::SampleFormat::i16, audio::SampleFormat::i32,
                                 audio::SampleFormat::f32}));
    EXPECT_FALSE(pfl.default_input_config().ok());
    const audio::Device sine = find("Sine_B");
    EXPECT_EQ(sine.default_input_config().value(),
              (audio::StreamConfig{1, 44100, blocks, audio::SampleFormat::f32}));
    EXPECT_FALSE(sine.supported_output_configs().ok());
}

// Collects the sizes of the blocks a stream's routine sees.
struct Blocks {
    std::mutex lock;
    std::set<std::size_t> sizes;
    std::atomic<int> calls{0};
    std::atomic<float> peak{0.0F};
    void note(std::size_t size) {
        const std::lock_guard guard(lock);
        sizes.insert(size);
        ++calls;
    }
};

TEST(AudioLayer, InputBlocksAreCutToTheAskedSize) {
    const audio::Device sine = find("Sine_A");
    const audio::StreamConfig config = sine.default_input_config().value();
    for (const audio::BlockFrames block :
         {audio::BlockFrames{256}, audio::BlockFrames{1000}, audio::BlockFrames{}}) {
        Blocks blocks;
        auto stream = audio::build_input_stream<float>(
            sine, config, block,
            [&](std::span<const float> samples) {
                blocks.note(samples.size());
                for (float x : samples)
                    blocks.peak = std::max(blocks.peak.load(), std::fabs(x));
            },
            nullptr);
        ASSERT_TRUE(stream.ok()) << stream.error();
        const std::uint32_t expected = block.value_or(480);
        EXPECT_EQ(stream.value().block_frames(), expected);
        ASSERT_EQ(stream.value().play(), std::nullopt);
        std::this_thread::sleep_for(300ms);
        const std::lock_guard guard(blocks.lock);
        EXPECT_EQ(blocks.sizes, std::set<std::size_t>{expected});
        EXPECT_GE(blocks.calls.load(), 3);
        EXPECT_NEAR(blocks.peak.load(), 0.5F, 0.01F);
    }
}

TEST(AudioLayer, OutputStreamsPlayEachServerFormat) {
    probe::Module sink(
        "module-null-sink sink_name=layer_out rate=48000 sink_properties=device.description=Layer_Out");
    ASSERT_TRUE(probe::wait_for_sink("layer_out", true, 2s));
    const audio::Device device = find("Layer_Out");
    const audio::StreamConfig own = device.default_output_config().value();
    // A fresh null sink renders in 2 s chunks until a low-latency stream joins it; a silent one
    // stays for the whole test so that only the first recording waits for that.
    audio::StreamConfig keep = own;
    keep.format = audio::SampleFormat::i16;
    auto keeper = audio::build_output_stream<std::int16_t>(
        device, keep, std::nullopt,
        [](std::span<std::int16_t> samples) { std::fill(samples.begin(), samples.end(), 0); }, nullptr);
    ASSERT_TRUE(keeper.ok()) << keeper.error();
    ASSERT_EQ(keeper.value().play(), std::nullopt);
    const auto play_tone = [&]<class T>(T, auto convert) {
        audio::StreamConfig config = own;
        config.format = audio::format_of<T>();
        auto blocks = std::make_shared<Blocks>();
        auto position = std::make_shared<std::size_t>(0);
        auto stream = audio::build_output_stream<T>(
            device, config, 240,
            [blocks, position, convert](std::span<T> samples) {
                blocks->note(samples.size());
                for (std::size_t i = 0; i < samples.size(); i += 2) {
                    const double t = static_cast<double>((*position)++) / 48000.0;
                    samples[i] = samples[i + 1] = convert(0.5 * std::sin(2 * std::numbers::pi * 1000 * t));
                }
            },
            nullptr);
        EXPECT_TRUE(stream.ok()) << stream.error();
        EXPECT_EQ(stream.value().play(), std::nullopt);
        const probe::Recording heard = probe::record_steady("layer_out", 48000, 0.3);
        EXPECT_NEAR(probe::steady_tone_db(heard, 1000), -6.02, 0.3) << audio::format_name(config.format);
        EXPECT_NEAR(probe::steady_tone_db(heard, 1000, 1), -6.02, 0.3) << audio::format_name(config.format);
        const std::lock_guard guard(blocks->lock);
        EXPECT_EQ(blocks->sizes, std::set<std::size_t>{480}) << audio::format_name(config.format);
    };
    play_tone(std::uint8_t{}, [](double x) { return static_cast<std::uint8_t>(std::lround(x * 127) + 128); });
    play_tone(std::int16_t{}, [](double x) { return static_cast<std::int16_t>(std::lround(x * 32767)); });
    play_tone(std::int32_t{},
              [](double x) { return static_cast<std::int32_t>(std::lround(x * 2147483647.0)); });
    play_tone(float{}, [](double x) { return static_cast<float>(x); });
}

TEST(AudioLayer, FormatsTheServerLacksAreRefused) {
    const audio::Device device = find("PGM_Out");
    for (audio::SampleFormat format :
         {audio::SampleFormat::i8, audio::SampleFormat::u16, audio::SampleFormat::u32,
          audio::SampleFormat::i64, audio::SampleFormat::u64, audio::SampleFormat::f64}) {
        audio::StreamConfig config = device.default_output_config().value();
        config.format = format;
        auto stream = audio::build_raw_output_stream(
            device, config, std::nullopt, [](void*, std::size_t) {}, nullptr);
        ASSERT_FALSE(stream.ok());
        EXPECT_EQ(stream.error(),
                  "sample format " + std::string(audio::format_name(format)) + " is not supported");
    }
    auto typed = audio::build_output_stream<double>(
        device, device.default_output_config().value(), std::nullopt, [](std::span<double>) {}, nullptr);
    EXPECT_EQ(typed.error(), "sample type does not match the stream's format");
    audio::StreamConfig sixteen = device.default_output_config().value();
    sixteen.format = audio::SampleFormat::i16;
    auto wrong_way = audio::build_input_stream<std::int16_t>(
        device, sixteen, std::nullopt, [](std::span<const std::int16_t>) {}, nullptr);
    EXPECT_EQ(wrong_way.error(), "not an input device");
}

TEST(AudioLayer, UnpluggedDeviceIsReportedAndNothingMovesToTheDefault) {
    probe::Module sink(
        "module-null-sink sink_name=gone_out rate=48000 sink_properties=device.description=Gone_Out");
    probe::Module source(probe::silent_source_module("gone_in", "Gone_In"));
    ASSERT_TRUE(probe::wait_for_sink("gone_out", true, 2s));
    ASSERT_TRUE(probe::wait_for_source("gone_in", true, 2s));
    std::atomic<int> output_lost{0};
    std::atomic<int> input_lost{0};
    const auto counter = [](std::atomic<int>& count) {
        return [&count](const audio::StreamError& error) {
            if (error.kind == audio::StreamErrorKind::device_not_available &&
                error.text() == "device no longer available")
                ++count;
        };
    };
    auto position = std::make_shared<std::size_t>(0);
    const audio::Device out = find("Gone_Out");
    auto playing = audio::build_output_stream<float>(
        out,
        out.default_output_config().value().channels == 2
            ? audio::StreamConfig{2, 48000, {}, audio::SampleFormat::f32}
            : audio::StreamConfig{},
        std::nullopt,
        [position](std::span<float> samples) {
            for (std::size_t i = 0; i < samples.size(); i += 2) {
                const double t = static_cast<double>((*position)++) / 48000.0;
                samples[i] = samples[i + 1] =
                    static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * 1000 * t));
            }
        },
        counter(output_lost));
    ASSERT_TRUE(playing.ok()) << playing.error();
    ASSERT_EQ(playing.value().play(), std::nullopt);
    const audio::Device in = find("Gone_In");
    auto recording = audio::build_input_stream<float>(
        in, in.default_input_config().value(), std::nullopt, [](std::span<const float>) {},
        counter(input_lost));
    ASSERT_TRUE(recording.ok()) << recording.error();
    ASSERT_EQ(recording.value().play(), std::nullopt);
    std::this_thread::sleep_for(100ms);

    sink.unload();
    source.unload();
    const auto until = std::chrono::steady_clock::now() + 2s;
    while ((output_lost == 0 || input_lost == 0) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(output_lost.load(), 1);
    EXPECT_EQ(input_lost.load(), 1);
    // The killed stream did not move to the default sink.
    const probe::Recording pgm = probe::record_monitor("pgm_out", 48000, 0.3);
    EXPECT_LT(probe::tone_db(pgm, 1000), -90.0);
    const audio::Device gone = out;
    auto rebuilt = audio::build_output_stream<float>(
        gone, {2, 48000, {}, audio::SampleFormat::f32}, std::nullopt, [](std::span<float>) {}, nullptr);
    EXPECT_FALSE(rebuilt.ok());
}

TEST(AudioLayer, ClosingNeverWaitsForTheServer) {
    const audio::Device device = find("PGM_Out");
    audio::StreamConfig config = device.default_output_config().value();
    config.format = audio::SampleFormat::i16;
    auto stream = audio::build_output_stream<std::int16_t>(
        device, config, std::nullopt, [](std::span<std::int16_t>) {}, nullptr);
    ASSERT_TRUE(stream.ok()) << stream.error();
    ASSERT_EQ(stream.value().play(), std::nullopt);
    std::optional<audio::Stream> held(std::move(stream.value()));
    {
        const probe::ServerPause pause;
        const auto started = std::chrono::steady_clock::now();
        held.reset();
        EXPECT_LT(std::chrono::steady_clock::now() - started, 200ms);
        // A listing while the server is stopped gives up at its deadline.
        const auto listing_started = std::chrono::steady_clock::now();
        auto devices = audio::default_host().devices();
        const auto waited = std::chrono::steady_clock::now() - listing_started;
        EXPECT_FALSE(devices.ok());
        EXPECT_LT(waited, 2500ms);
    }
    EXPECT_TRUE(audio::default_host().devices().ok());
}

}  // namespace

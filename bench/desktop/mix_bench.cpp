// Cost of the real-time paths per 10 ms block at 48 kHz, as a share of one core's real time:
// every strip's capture (conversion, metering, resampling to both outputs, queue push) and the
// PGM and PFL renders (queue pulls, gains, sums, soft clip), for 2, 8 and 24 strips, counted in
// the CPU time of the measuring thread.
#include <time.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <numbers>
#include <vector>

#include "desktop/capture.h"
#include "desktop/render.h"

namespace {

// The CPU time of this thread, so that other work on the machine does not count.
struct ThreadClock {
    using duration = std::chrono::nanoseconds;
    using time_point = std::chrono::time_point<ThreadClock>;
    static time_point now() {
        timespec spec{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &spec);
        return time_point(std::chrono::seconds(spec.tv_sec) + std::chrono::nanoseconds(spec.tv_nsec));
    }
};

constexpr std::uint32_t RATE = 48000;
constexpr std::size_t BLOCK = 480;
constexpr int BLOCKS = 3000;  // 30 s of audio

struct Figures {
    double capture = 0.0;
    double pgm = 0.0;
    double pfl = 0.0;
};

Figures measure(std::size_t strips, std::uint32_t input_rate) {
    std::vector<std::unique_ptr<desktop::Strip>> inputs;
    for (std::size_t i = 0; i < strips; ++i)
        inputs.push_back(std::make_unique<desktop::Strip>("In", input_rate, 2, true));
    desktop::Shared shared(std::move(inputs));
    for (std::size_t slot : {desktop::PGM, desktop::PFL}) {
        desktop::reset_queues(shared, slot, RATE);
        shared.slots[slot].rate.store(RATE);
    }
    for (std::size_t i = 0; i < strips; ++i) {
        shared.strips[i]->fader.store(-6.0F - static_cast<float>(i % 7));
        shared.strips[i]->pfl.store(i % 4 == 0);
    }
    shared.pgm_on_pfl.store(true);

    const std::size_t in_block = BLOCK * input_rate / RATE;
    std::vector<std::int16_t> samples(2 * in_block);
    for (std::size_t f = 0; f < in_block; ++f) {
        const auto x =
            static_cast<std::int16_t>(12000 * std::sin(2 * std::numbers::pi * 997.0 * f / input_rate));
        samples[2 * f] = samples[2 * f + 1] = x;
    }
    std::vector<desktop::Feed> feeds;
    for (std::size_t i = 0; i < strips; ++i)
        feeds.emplace_back(i, input_rate);
    desktop::Render pgm(desktop::PGM, strips);
    desktop::Render pfl(desktop::PFL, strips);
    std::vector<float> out(2 * BLOCK);

    using Clock = ThreadClock;
    Clock::duration capture{};
    Clock::duration pgm_time{};
    Clock::duration pfl_time{};
    for (int block = 0; block < BLOCKS; ++block) {
        const auto start = Clock::now();
        for (std::size_t i = 0; i < strips; ++i)
            desktop::capture_block<std::int16_t>(samples, 2, feeds[i], shared);
        const auto captured = Clock::now();
        desktop::render_block<float>(out, 2, desktop::PGM, pgm, shared);
        const auto rendered = Clock::now();
        // Alternate the PFL between the PFL sum and a crossfade to the programme.
        shared.strips[0]->pfl.store(block % 50 < 25);
        desktop::render_block<float>(out, 2, desktop::PFL, pfl, shared);
        const auto done = Clock::now();
        capture += captured - start;
        pgm_time += rendered - captured;
        pfl_time += done - rendered;
    }
    const double audio = static_cast<double>(BLOCKS) * BLOCK / RATE;
    const auto share = [audio](Clock::duration spent) {
        return std::chrono::duration<double>(spent).count() / audio;
    };
    return {share(capture), share(pgm_time), share(pfl_time)};
}

}  // namespace

int main() {
    std::printf("desktop mixer, %zu-frame blocks at %u Hz, share of one core's real time\n", BLOCK, RATE);
    std::printf("%-8s %-10s %10s %10s %10s %10s\n", "strips", "inputs", "capture", "PGM", "PFL", "total");
    for (std::uint32_t input_rate : {48000U, 44100U}) {
        for (std::size_t strips : {2U, 8U, 24U}) {
            const Figures f = measure(strips, input_rate);
            std::printf("%-8zu %-10s %9.3f%% %9.3f%% %9.3f%% %9.3f%%\n", strips,
                        input_rate == RATE ? "48 kHz" : "44.1 kHz", 100 * f.capture, 100 * f.pgm, 100 * f.pfl,
                        100 * (f.capture + f.pgm + f.pfl));
        }
    }
    std::printf("goal: 24 strips under 2 %% of one core\n");
    return 0;
}

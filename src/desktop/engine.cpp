/*
 * Runs one mixer session from device listing to shutdown on its own thread. Each input device
 * becomes one strip, the outputs are opened before the inputs, and the strips are then published
 * so that commands can change them while the loop runs. The loop compares flags and block sizes in
 * Shared with the values it last reported and emits a state only on a difference; meter levels go
 * out separately. On its normal ways out the engine is destroyed before the disconnected state is
 * emitted.
 */
#include "desktop/engine.h"

#include <pthread.h>

#include <chrono>
#include <exception>
#include <utility>
#include <vector>

#include "desktop/capture.h"
#include "desktop/events.h"
#include "desktop/labels.h"
#include "desktop/meters.h"
#include "desktop/outputs.h"
#include "logging/log.h"
#include "platform/thread_name.h"

namespace desktop {

namespace audio = platform::audio;

namespace {

constexpr std::chrono::nanoseconds CYCLE{40'000'000};

struct InputDevice {
    audio::Device device;
    std::string label;
    std::optional<audio::StreamConfig> config;
};

// Nothing comes back both when no request waits and when the guard is broken, so the caller treats
// the two alike.
std::optional<Outputs> take_pending(Control& control) {
    auto pending = control.pending.lock();
    if (!pending)
        return std::nullopt;
    std::optional<Outputs>& waiting = **pending;
    std::optional<Outputs> request = std::move(waiting);
    // A moved-from optional still counts as holding a value; without the reset the same request
    // would be taken again on the next cycle.
    waiting.reset();
    return request;
}

// A device without a usable default configuration stays in the list with an empty config, so it
// still gets a strip and the page can show it as offline. If only the supported ranges cannot be
// read, pick_config works from the default and an empty list.
std::vector<InputDevice> find_inputs(const std::vector<audio::Device>& devices) {
    std::vector<audio::Device> recording;
    for (const audio::Device& device : devices) {
        if (device.supports_input())
            recording.push_back(device);
    }
    std::vector<InputDevice> inputs;
    for (LabelledDevice& labelled : label_devices(recording)) {
        InputDevice input{labelled.device, labelled.label, std::nullopt};
        auto fallback = input.device.default_input_config();
        if (!fallback.ok()) {
            logging::warn("desktop", "desktop: no input config for " + input.label + ": " + fallback.error());
        } else {
            auto ranges = input.device.supported_input_configs();
            const std::vector<audio::ConfigRange> none;
            input.config = pick_config(fallback.value(), ranges.ok() ? ranges.value() : none);
        }
        inputs.push_back(std::move(input));
    }
    return inputs;
}

// Strips are built in the order of inputs, so index i means the same device in both; open_inputs
// depends on this. A device without a configuration gets rate 0 and 0 channels.
std::shared_ptr<Shared> build_shared(const std::vector<InputDevice>& inputs) {
    std::vector<std::unique_ptr<Strip>> strips;
    for (const InputDevice& input : inputs) {
        strips.push_back(std::make_unique<Strip>(input.label, input.config ? input.config->sample_rate : 0,
                                                 input.config ? input.config->channels : 0, false));
    }
    return std::make_shared<Shared>(std::move(strips));
}

// A device that fails to open or to play only marks its own strip offline and logs a warning; the
// session goes on with the others.
void open_inputs(Engine& engine, const std::vector<InputDevice>& inputs, std::uint32_t frames) {
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        const InputDevice& input = inputs[i];
        Strip& strip = *engine.shared->strips[i];
        if (!input.config) {
            strip.offline.store(true);
            continue;
        }
        // Result needs some content from the start; both branches below replace this failure
        // before it is read.
        auto stream = audio::Result<audio::Stream>::failure("no block size");
        if (frames != 0) {
            // The requested size is first fitted to the device by clamp_block. If the device still
            // refuses it, a second attempt without a size lets it run at its own, so an unsuitable
            // request does not cost the input.
            const std::uint32_t asked = clamp_block(frames, input.config->block_size);
            stream = input_for(input.device, *input.config, engine.shared, i, block_request(asked));
            if (!stream.ok()) {
                logging::warn("desktop", "desktop: input " + std::to_string(i) + " refused " +
                                             std::to_string(asked) + " frames (" + stream.error() +
                                             "); opening at its own block size");
                stream = input_for(input.device, *input.config, engine.shared, i, std::nullopt);
            }
        } else {
            stream = input_for(input.device, *input.config, engine.shared, i, std::nullopt);
        }
        std::optional<std::string> error;
        if (!stream.ok())
            error = stream.error();
        else
            error = stream.value().play();
        if (error) {
            logging::warn("desktop", "desktop: could not open " + input.label + ": " + *error);
            strip.offline.store(true);
        } else {
            // The strip index travels with the stream because skipped devices make positions in
            // engine.inputs differ from strip positions: if strip 0 is offline, the first entry
            // here belongs to strip 1.
            engine.inputs.push_back({i, std::move(stream.value())});
        }
    }
}

std::vector<bool> offline_flags(const Shared& shared) {
    std::vector<bool> flags;
    for (const auto& strip : shared.strips)
        flags.push_back(strip->offline.load());
    flags.push_back(shared.master.offline.load());
    return flags;
}

// Holds two meter sides per strip, with the Master at the last index, so it must be built for one
// more than the number of input strips.
class Meters {
  public:
    explicit Meters(std::size_t strips) : sides_(strips), levels_(strips) {}

    // One cycle over every strip, inputs first, the Master last; true when a level changed.
    bool step(Shared& shared, float dt) {
        bool changed = false;
        for (std::size_t i = 0; i < sides_.size(); ++i) {
            Strip& strip = i < shared.strips.size() ? *shared.strips[i] : shared.master;
            for (std::size_t side = 0; side < 2; ++side) {
                // The step stands before the ||, so it runs even after a change was found. The
                // other way round, later sides would skip their step, leaving their peaks untaken
                // and their fall delayed.
                changed = sides_[i][side].step(strip.peaks[side].take(), dt) || changed;
                levels_[i][side] = sides_[i][side].emitted;
            }
        }
        return changed;
    }

    [[nodiscard]] const std::vector<std::array<double, 2>>& levels() const { return levels_; }

  private:
    std::vector<std::array<MeterSide, 2>> sides_;
    std::vector<std::array<double, 2>> levels_;
};

}  // namespace

void run(const std::string& core_id, const std::shared_ptr<Control>& control, const Emitter& emit) {
    emit(state_json(core_id, nullptr, true, ""));
    // Without a waiting request the session starts on default Outputs: the system's default
    // output, no PFL and the devices' own block size.
    const Outputs initial = take_pending(*control).value_or(Outputs{});

    std::optional<std::string> failure;
    std::unique_ptr<Engine> engine;
    std::vector<InputDevice> inputs;
    auto listing = audio::default_host().devices();
    if (!listing.ok()) {
        failure = listing.error();
    } else {
        inputs = find_inputs(listing.value());
        engine = std::make_unique<Engine>(build_shared(inputs));
        failure = engine->set_outputs(initial);
    }
    if (failure) {
        logging::warn("desktop", "desktop: engine did not start: " + *failure);
        engine.reset();
        emit(state_json(core_id, nullptr, false, *failure));
        return;
    }
    // This runs once per session, so only the first request's buffer_frames decides the block size
    // asked of the inputs here.
    open_inputs(*engine, inputs, initial.buffer_frames);
    const std::shared_ptr<Shared> shared = engine->shared;
    // Published only after the inputs were opened. The lock lasts for this one assignment.
    if (auto published = control->shared.lock())
        **published = shared;
    emit(state_json(core_id, engine.get(), false, ""));

    Meters meters(shared->strips.size() + 1);
    std::vector<bool> offline = offline_flags(*shared);
    // Starting from zero makes the first non-zero block size count as a change, so the page gets a
    // new state once a stream reports one.
    std::pair<std::uint32_t, std::uint32_t> blocks{0, 0};
    auto cycle_time = std::chrono::steady_clock::now();

    while (!control->stop.load()) {
        std::this_thread::sleep_for(CYCLE);
        const auto now = std::chrono::steady_clock::now();
        // The cycle is a sleep plus the work after it, so it lasts longer than 40 ms; measuring
        // the real time keeps the meters' fall rate right.
        const float dt = std::chrono::duration<float>(now - cycle_time).count();
        cycle_time = now;

        // An error from a new request ends the whole session, just as it would at the start.
        if (const auto request = take_pending(*control)) {
            if (auto error = engine->set_outputs(*request)) {
                logging::warn("desktop", "desktop: PGM output unavailable, stopping: " + *error);
                engine.reset();
                emit(state_json(core_id, nullptr, false, *error));
                return;
            }
            emit(state_json(core_id, engine.get(), false, ""));
        }
        if (shared->slots[PGM].lost.load()) {
            engine.reset();
            emit(state_json(core_id, nullptr, false, "output-lost"));
            return;
        }
        // The exchange comes first so that the flag is cleared even when no PFL stream is open; a
        // stale flag would otherwise drop a PFL output opened later. Losing PFL leaves the session
        // running, unlike losing PGM above.
        if (shared->slots[PFL].lost.exchange(false) && engine->pfl) {
            engine->drop_lost_pfl();
            emit(state_json(core_id, engine.get(), false, ""));
        }
        if (std::vector<bool> now_offline = offline_flags(*shared); now_offline != offline) {
            offline = std::move(now_offline);
            emit(state_json(core_id, engine.get(), false, ""));
        }
        const std::pair now_blocks{shared->slots[PGM].block.load(), shared->slots[PFL].block.load()};
        if (now_blocks != blocks) {
            blocks = now_blocks;
            emit(state_json(core_id, engine.get(), false, ""));
        }
        engine->note_server_counts();
        if (meters.step(*shared, dt))
            emit(levels_json(core_id, meters.levels()));
    }
    engine.reset();
    emit(state_json(core_id, nullptr, false, ""));
}

// The thread owns its copies of the id, the control and the emitter, so the caller may let go of
// its own.
std::thread start(std::string core_id, std::shared_ptr<Control> control, Emitter emit) {
    return std::thread([core_id = std::move(core_id), control = std::move(control), emit = std::move(emit)] {
        platform::name_thread(pthread_self(), "desktop-audio");
        try {
            run(core_id, control, emit);
        } catch (const std::exception& error) {
            logging::error("desktop", std::string("desktop: engine failed: ") + error.what());
        } catch (...) {
            logging::error("desktop", "desktop: engine failed");
        }
        // Reached after a normal return and after an exception, which must not leave the thread
        // body or the process would terminate. By now run has unwound and destroyed its engine, so
        // ended also tells that run no longer holds one.
        control->ended.store(true);
    });
}

}  // namespace desktop

/*
 * Picks a stream configuration for an output device, opens a slot's stream with it, and brings the
 * engine's PGM and PFL streams in line with a request. Engine::set_outputs drives the rest: it
 * lists and labels the devices, settles PGM first, then judges PFL against the PGM device in use.
 * A slot's rate in the shared state doubles as its open flag: zero while closed or opening, set
 * after play succeeds. A PGM failure is returned as an error, while a PFL failure is recorded in
 * pfl_route and the call still succeeds.
 */
#include "desktop/outputs.h"

#include <algorithm>

#include "desktop/labels.h"
#include "desktop/render.h"
#include "logging/log.h"

namespace desktop {

namespace audio = platform::audio;

namespace {

constexpr std::uint32_t PREFERRED_RATE = 48000;

int format_score(audio::SampleFormat format) {
    switch (format) {
        case audio::SampleFormat::f32:
            return 3;
        case audio::SampleFormat::i32:
        case audio::SampleFormat::f64:
            return 2;
        case audio::SampleFormat::i16:
            return 1;
        default:
            return 0;
    }
}

// Channel steps are 10 apart and format scores stop at 3, so the channel count outweighs the
// format: stereo i16 scores 30 + 1 = 31 and beats six-channel f32 at 20 + 3 = 23.
int channel_score(std::uint16_t channels) {
    if (channels == 2)
        return 30;
    return channels > 2 ? 20 : 10;
}

// The pointer returned points into the vector passed in, so it is valid only while that vector
// lives unchanged; null means no device has the label.
const LabelledDevice* find_label(const std::vector<LabelledDevice>& devices, const std::string& label) {
    const auto hit = std::find_if(devices.begin(), devices.end(),
                                  [&](const LabelledDevice& device) { return device.label == label; });
    return hit == devices.end() ? nullptr : &*hit;
}

}  // namespace

std::string PflRoute::word() const {
    switch (kind) {
        case Kind::off:
            return "off";
        case Kind::device:
            return "device";
        case Kind::problem:
            return reason;
    }
    return "off";
}

audio::StreamConfig pick_config(const audio::StreamConfig& fallback,
                                std::span<const audio::ConfigRange> ranges) {
    if (fallback.sample_rate == PREFERRED_RATE)
        return fallback;
    const audio::ConfigRange* best = nullptr;
    int best_score = -1;
    for (const audio::ConfigRange& range : ranges) {
        // The range must contain 48000, ends included: 44100 to 96000 qualifies, 44100 to 44100
        // does not.
        if (range.min_rate > PREFERRED_RATE || range.max_rate < PREFERRED_RATE)
            continue;
        const int score = format_score(range.format) + channel_score(range.channels);
        // An equal score replaces the best so far, so of two ranges with the same score the later
        // one wins.
        if (score >= best_score) {
            best = &range;
            best_score = score;
        }
    }
    return best != nullptr ? best->at_rate(PREFERRED_RATE) : fallback;
}

std::uint32_t clamp_block(std::uint32_t requested, const std::optional<audio::BlockSizeRange>& range) {
    if (requested == 0 || !range || range->max < range->min || range->max == 0)
        return requested;
    // The lower bound is raised to 1 so that a range starting at 0 cannot turn a request into 0,
    // which means the device's own size. With a range of 64 to 1024, a request for 32 becomes 64
    // and one for 4096 becomes 1024.
    return std::clamp(requested, std::max(range->min, std::uint32_t{1}), range->max);
}

audio::BlockFrames block_request(std::uint32_t frames) {
    return frames == 0 ? audio::BlockFrames{} : audio::BlockFrames{frames};
}

audio::Result<audio::StreamConfig> output_config(const audio::Device& device) {
    auto fallback = device.default_output_config();
    if (!fallback.ok())
        return fallback;
    auto ranges = device.supported_output_configs();
    const std::vector<audio::ConfigRange> none;
    // A device that cannot list its ranges is still usable: the empty list makes pick_config
    // settle on the default configuration.
    return pick_config(fallback.value(), ranges.ok() ? ranges.value() : none);
}

audio::Result<OpenOutput> open_slot(const std::shared_ptr<Shared>& shared, std::size_t slot,
                                    const audio::Device& device, const std::string& label,
                                    std::uint32_t frames) {
    auto config = output_config(device);
    if (!config.ok())
        return audio::Result<OpenOutput>::failure(config.error());
    const audio::StreamConfig& chosen = config.value();
    SlotState& state = shared->slots[slot];
    // The slot is marked closed before anything can fail, so each error return below leaves its
    // rate at zero. Clearing the lost flag keeps a loss reported by the previous stream from being
    // charged to this one.
    state.rate.store(0);
    state.lost.store(false);
    state.block.store(0);
    // The queues are reset for the chosen rate before the new stream is built, so its callback
    // starts from them in that state.
    reset_queues(*shared, slot, chosen.sample_rate);

    const std::string name(slot_name(slot));
    // A Result needs a value or an error from the start; both branches below replace this
    // placeholder.
    auto stream = audio::Result<audio::Stream>::failure("no block size");
    if (frames != 0) {
        const std::uint32_t asked = clamp_block(frames, chosen.block_size);
        stream = output_for(device, chosen, shared, slot, block_request(asked));
        if (!stream.ok()) {
            logging::warn("desktop", "desktop: " + name + " output refused " + std::to_string(asked) +
                                         " frames (" + stream.error() + "); opening at its own block size");
            // A refused block size is not fatal. The second attempt passes no size at all, and its
            // error, if any, is the one returned.
            stream = output_for(device, chosen, shared, slot, std::nullopt);
        }
    } else {
        stream = output_for(device, chosen, shared, slot, std::nullopt);
    }
    if (!stream.ok())
        return audio::Result<OpenOutput>::failure(stream.error());
    if (auto error = stream.value().play())
        return audio::Result<OpenOutput>::failure(*error);
    state.rate.store(chosen.sample_rate);
    logging::info("desktop", "desktop: " + name + " on " + label + " (" + std::to_string(chosen.sample_rate) +
                                 " Hz, " + std::to_string(chosen.channels) + " ch)");
    return OpenOutput{std::move(stream.value()), {label, chosen.sample_rate, chosen.channels}};
}

void Engine::close_pfl() {
    // The rate drops to zero before the stream is destroyed, so code that treats zero as closed
    // stops counting the slot first. pfl_route is left alone, and callers that change the route do
    // so afterwards.
    shared->slots[PFL].rate.store(0);
    pfl.reset();
}

void Engine::drop_lost_pfl() {
    close_pfl();
    // The device name is carried over into the problem. A route that is already off or a problem
    // keeps its own state.
    if (pfl_route.kind == PflRoute::Kind::device)
        pfl_route = PflRoute::problem(pfl_route.name, "lost");
}

void Engine::note_server_counts() {
    for (InputStream& input : inputs) {
        Strip& strip = *shared->strips[input.strip];
        strip.server_overruns.store(input.stream.server_xruns());
        // Raised rather than stored, so that a smaller piece seen in this round does not hide a
        // larger one that has not been read yet.
        strip.largest_piece.raise(input.stream.take_largest_piece());
        strip.held.store(input.stream.held_frames(), std::memory_order_relaxed);
    }
    if (pgm) {
        shared->slots[PGM].server_underruns.store(pgm->stream.server_xruns());
        shared->slots[PGM].largest_request.raise(pgm->stream.take_largest_piece());
    }
    if (pfl) {
        shared->slots[PFL].server_underruns.store(pfl->server_xruns());
        shared->slots[PFL].largest_request.raise(pfl->take_largest_piece());
    }
}

std::optional<std::string> Engine::set_outputs(const Outputs& request) {
    // The exchange yields the old value, so a line is logged only on a real change. The flag takes
    // effect even if the device listing below fails.
    if (shared->pgm_on_pfl.exchange(request.pgm_on_pfl) != request.pgm_on_pfl)
        logging::info("desktop", request.pgm_on_pfl ? "desktop: PGM on PFL on" : "desktop: PGM on PFL off");

    const audio::Host host = audio::default_host();
    auto listing = host.devices();
    if (!listing.ok())
        return listing.error();
    std::vector<audio::Device> playable;
    for (const audio::Device& device : listing.value()) {
        if (device.supports_output())
            playable.push_back(device);
    }
    const std::vector<LabelledDevice> outputs = label_devices(playable);

    // The comparison is with the request as made, not the device it resolved to. While PGM is
    // open, repeating an empty request therefore does not look up the default device again.
    if (!pgm || request.pgm != requested_pgm) {
        std::string wanted = request.pgm;
        if (!wanted.empty()) {
            if (find_label(outputs, wanted) == nullptr)
                return "pgm-missing";
        } else {
            // The default is found by identity and then labelled, so that of two devices sharing
            // a name the right one plays.
            const auto fallback = host.default_output_device();
            const auto hit = fallback ? std::find_if(outputs.begin(), outputs.end(),
                                                     [&](const LabelledDevice& device) {
                                                         return device.device.id() == fallback->id();
                                                     })
                                      : outputs.end();
            if (hit == outputs.end())
                return "no-output";
            wanted = hit->label;
        }
        // A new request can resolve to the device already playing, for instance naming the default
        // outright; the stream then runs on without a gap.
        if (!pgm || pgm->info.name != wanted) {
            // PFL gives up the device before PGM opens it. The PFL section below then sees an
            // empty pfl and chooses a new route.
            if (pfl_route.kind == PflRoute::Kind::device && pfl_route.name == wanted)
                close_pfl();
            // The old PGM stream is closed before the new one opens, because both use the same
            // slot state and queues.
            shared->slots[PGM].rate.store(0);
            pgm.reset();
            const LabelledDevice* device = find_label(outputs, wanted);
            if (device == nullptr)
                return "pgm-missing";
            auto opened = open_slot(shared, PGM, device->device, wanted, request.buffer_frames);
            if (!opened.ok())
                return opened.error();
            pgm.emplace(std::move(opened.value()));
        }
        // Recorded only once PGM is settled; the error returns above leave the earlier request in
        // place.
        requested_pgm = request.pgm;
    }

    // pgm holds a value here: either it was open already or it was just emplaced, and each failure
    // has returned.
    const std::string& pgm_name = pgm->info.name;
    if (request.pfl.empty()) {
        close_pfl();
        pfl_route = PflRoute::off();
    } else if (request.pfl == pgm_name) {
        // PGM has priority, so a PFL request for the same device closes PFL instead of opening a
        // second stream there.
        close_pfl();
        pfl_route = PflRoute::problem(request.pfl, "conflict");
    } else if (const LabelledDevice* device = find_label(outputs, request.pfl); device == nullptr) {
        close_pfl();
        pfl_route = PflRoute::problem(request.pfl, "missing");
    } else if (!(pfl && pfl_route.kind == PflRoute::Kind::device && pfl_route.name == request.pfl)) {
        // Reached unless this very device is already playing PFL. A route marked "failed" or
        // "lost" is not of kind device, so repeating the same request tries to open it again.
        close_pfl();
        auto opened = open_slot(shared, PFL, device->device, request.pfl, request.buffer_frames);
        if (opened.ok()) {
            pfl.emplace(std::move(opened.value().stream));
            pfl_route = PflRoute::device(std::move(opened.value().info));
        } else {
            logging::warn("desktop",
                          "desktop: PFL output " + request.pfl + " did not open: " + opened.error());
            pfl_route = PflRoute::problem(request.pfl, "failed");
        }
    }
    return std::nullopt;
}

}  // namespace desktop

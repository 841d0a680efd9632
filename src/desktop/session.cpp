// The one desktop session of the process and the five operations the commands hand on.
#include <system_error>
#include <thread>

#include "desktop/command.h"
#include "desktop/desktop.h"
#include "desktop/engine.h"
#include "desktop/events.h"
#include "desktop/labels.h"
#include "desktop/outputs.h"
#include "logging/log.h"

namespace desktop {

namespace audio = platform::audio;
using nlohmann::json;

// Defined before the session so that it outlives the session's last event at process exit.
bridge::AppHandleSlot APP;

namespace {

struct Session {
    std::string core_id;
    std::shared_ptr<Control> control;
    std::thread thread;

    Session(std::string id, std::shared_ptr<Control> link, std::thread engine)
        : core_id(std::move(id)), control(std::move(link)), thread(std::move(engine)) {}
    // A moved-from Session has a null control and a thread that is not joinable, so stop() in its
    // destructor does nothing. There is no move assignment, which is why a record is replaced by
    // moving it out, resetting it and emplacing a new one.
    Session(Session&&) = default;
    ~Session() { stop(); }

    // The flag must be set before the join, or the join would wait for an engine that was not told
    // to end. A second call finds nothing to join, so an explicit stop followed by the destructor
    // is fine.
    void stop() {
        if (control)
            control->stop.store(true);
        if (thread.joinable())
            thread.join();
    }
};

Guarded<std::optional<Session>> SESSION;

constexpr const char* POISONED = "session lock poisoned";

// Returns its own reference, so callers can go on using the mixer after the locks are released.
// Null means the lock failed or no mixer is published.
std::shared_ptr<Shared> published(Control& control) {
    auto shared = control.shared.lock();
    return shared ? **shared : nullptr;
}

}  // namespace

// At most one session exists. A live session of another core refuses the call with "busy"; one of
// the same core, or one that has ended, is stopped and replaced.
std::optional<std::string> connect(const std::string& core_id, const Outputs& initial) {
    auto session = SESSION.lock();
    if (!session)
        return POISONED;
    std::optional<Session>& record = **session;
    if (record) {
        if (record->core_id != core_id && !record->control->ended.load())
            return "busy";
        Session old = std::move(*record);
        record.reset();
        // The join runs with the session lock held, so the next engine starts after the old one is
        // gone. The engine thread must therefore not take this lock, or both would wait forever.
        old.stop();
    }
    auto control = std::make_shared<Control>();
    if (auto pending = control->pending.lock())
        **pending = initial;
    try {
        std::thread engine = start(core_id, control, app_emit);
        record.emplace(core_id, std::move(control), std::move(engine));
    } catch (const std::system_error& error) {
        // A thread that cannot be created is reported as text, and the record stays empty, so a
        // later connect starts afresh.
        return error.what();
    }
    return std::nullopt;
}

void disconnect(const std::string& core_id) {
    auto session = SESSION.lock();
    if (!session)
        return;
    std::optional<Session>& record = **session;
    // A disconnect from a core that does not own the session is ignored, so a late call cannot end
    // someone else's session.
    if (!record || record->core_id != core_id)
        return;
    Session old = std::move(*record);
    record.reset();
    old.stop();
}

void set_outputs(const std::string& core_id, const Outputs& request) {
    auto session = SESSION.lock();
    if (!session)
        return;
    std::optional<Session>& record = **session;
    if (!record || record->core_id != core_id || record->control->ended.load())
        return;
    if (const auto shared = published(*record->control)) {
        // The flag is applied at once instead of waiting for the engine to take up the request.
        // When the engine exchanges the same value later it sees no change, so the switch is
        // logged once.
        if (shared->pgm_on_pfl.exchange(request.pgm_on_pfl) != request.pgm_on_pfl)
            logging::info("desktop",
                          request.pgm_on_pfl ? "desktop: PGM on PFL on" : "desktop: PGM on PFL off");
    }
    if (auto pending = record->control->pending.lock())
        **pending = request;
}

std::optional<std::string> send(const std::string& core_id, const std::string& text) {
    json command;
    try {
        // Parsing comes before the lock, so malformed text holds nobody up and is reported even
        // without a session.
        command = json::parse(text);
    } catch (const json::exception& error) {
        return error.what();
    }
    auto session = SESSION.lock();
    if (!session)
        return POISONED;
    const std::optional<Session>& record = **session;
    // A command for an absent or different session is dropped without an error, as is one sent
    // while no mixer is published.
    if (!record || record->core_id != core_id)
        return std::nullopt;
    const auto shared = published(*record->control);
    if (!shared)
        return std::nullopt;
    // The strip count is passed along so that the command can be read against the strips that
    // exist. On an error nothing has been applied.
    auto change = read_console_command(command, shared->strips.size());
    if (auto* error = std::get_if<std::string>(&change))
        return *error;
    apply(std::get<ConsoleChange>(change), *shared);
    return std::nullopt;
}

std::uint64_t StreamCounts::underruns() const {
    std::uint64_t total = 0;
    for (const StreamCount& count : streams)
        total += count.underruns;
    return total;
}

std::uint64_t StreamCounts::overruns() const {
    std::uint64_t total = 0;
    for (const StreamCount& count : streams)
        total += count.overruns;
    return total;
}

StreamCounts stream_counts() {
    std::shared_ptr<Shared> shared;
    // The guard lives only as long as this if statement; the counting below works on the copied
    // reference and does not hold up connect or disconnect.
    if (auto session = SESSION.lock(); session && **session)
        shared = published(*(**session)->control);
    StreamCounts counts;
    if (!shared)
        return counts;
    for (const auto& strip : shared->strips) {
        // A strip feeds both slots, so its counts are summed: 2 overruns for PGM, 1 for PFL and 3
        // at the server give 6.
        counts.streams.push_back(
            {strip->name, strip->underruns[PGM].load() + strip->underruns[PFL].load(),
             strip->overruns[PGM].load() + strip->overruns[PFL].load() + strip->server_overruns.load()});
    }
    // Both slots are listed even when closed. They have no overrun count, hence the fixed 0.
    for (std::size_t slot : {PGM, PFL})
        counts.streams.push_back(
            {std::string(slot_name(slot)), shared->slots[slot].server_underruns.load(), 0});
    return counts;
}

MixerLevels take_levels() {
    std::shared_ptr<Shared> shared;
    if (auto session = SESSION.lock(); session && **session)
        shared = published(*(**session)->control);
    MixerLevels levels;
    if (!shared)
        return levels;
    std::vector<std::uint32_t> pieces;
    // A strip can appear in two rows, one per slot, but has one largest piece. It is taken once up
    // front so that both rows show the same value.
    for (const auto& strip : shared->strips)
        pieces.push_back(strip->largest_piece.take());
    for (std::size_t slot : {PGM, PFL}) {
        // A rate of zero means the slot has no playing stream, so its queues and output are left
        // out.
        if (shared->slots[slot].rate.load() == 0)
            continue;
        for (std::size_t i = 0; i < shared->strips.size(); ++i) {
            const auto& strip = shared->strips[i];
            QueueLevels& queue = strip->levels[slot];
            levels.queues.push_back({strip->name + " " + std::string(slot_name(slot)), queue.most.take(),
                                     queue.least.take(), queue.target.load(), queue.producer_block.load(),
                                     queue.consumer_block.load(), strip->underruns[slot].load(),
                                     strip->overruns[slot].load(), queue.trims.load(), strip->held.load(),
                                     pieces[i]});
        }
        levels.outputs.push_back({std::string(slot_name(slot)), shared->slots[slot].largest_request.take(),
                                  shared->slots[slot].server_underruns.load()});
    }
    return levels;
}

// Uses the same filter and labelling as Engine::set_outputs, so for the same device list a label
// returned here can be sent back as a request.
audio::Result<json> output_devices() {
    const audio::Host host = audio::default_host();
    const auto fallback = host.default_output_device();
    auto listing = host.devices();
    if (!listing.ok())
        return audio::Result<json>::failure(listing.error());
    std::vector<audio::Device> playable;
    for (const audio::Device& device : listing.value()) {
        if (device.supports_output())
            playable.push_back(device);
    }
    json devices = json::array();
    for (const LabelledDevice& output : label_devices(playable)) {
        const auto config = output_config(output.device);
        // Compared by identity, since names can be shared. Without a default device no entry is
        // marked.
        const bool is_default = fallback && fallback->id() == output.device.id();
        // A device whose configuration cannot be read stays in the list, with rate and channels
        // given as 0.
        devices.push_back(device_json(output.label, is_default, config.ok() ? config.value().sample_rate : 0,
                                      config.ok() ? config.value().channels : 0));
    }
    return devices;
}

}  // namespace desktop

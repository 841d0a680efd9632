// Device listing over the PulseAudio server: sinks are outputs, sources are inputs, monitors of
// sinks are left out.
#include <algorithm>

#include "platform/audio/audio.h"
#include "platform/audio/pulse_connection.h"
#include "platform/audio/pulse_device.h"

namespace platform::audio {
namespace {

// Passed to all three callbacks as their data pointer, and living in take_snapshot's frame: they
// fill it while that function waits on each request in turn.
struct Listing {
    pulse::Connection* connection;
    std::vector<DeviceInfo> sinks;
    std::vector<DeviceInfo> sources;
    std::string default_sink;
    std::string default_source;
    bool failed = false;
};

// `name` must not be null, as it is the fallback for a null or an empty description.
std::string description_of(const char* description, const char* name) {
    return description != nullptr && *description != '\0' ? description : name;
}

// PulseAudio calls this once for each sink with eol 0, then once more with a null sink and a
// positive eol, or with a negative eol on error. The sink's strings last only for the call, so
// they are copied into the listing. The "sink:" prefix keeps its id apart from that of a source
// with the same name.
void on_sink(pa_context*, const pa_sink_info* sink, int eol, void* data) {
    auto* listing = static_cast<Listing*>(data);
    if (eol < 0)
        listing->failed = true;
    if (sink != nullptr && eol == 0) {
        listing->sinks.push_back({Direction::output, std::string("sink:") + sink->name, sink->name,
                                  description_of(sink->description, sink->name), sink->index,
                                  sink->sample_spec, sink->channel_map});
    }
    listing->connection->signal();
}

void on_source(pa_context*, const pa_source_info* source, int eol, void* data) {
    auto* listing = static_cast<Listing*>(data);
    if (eol < 0)
        listing->failed = true;
    // A monitor carries its sink's index in this field, so only a source that monitors nothing
    // passes.
    if (source != nullptr && eol == 0 && source->monitor_of_sink == PA_INVALID_INDEX) {
        listing->sources.push_back({Direction::input, std::string("source:") + source->name, source->name,
                                    description_of(source->description, source->name), source->index,
                                    source->sample_spec, source->channel_map});
    }
    listing->connection->signal();
}

// A null server means the request failed. The two default names then stay as they were, and
// `failed` is not set.
void on_server(pa_context*, const pa_server_info* server, void* data) {
    auto* listing = static_cast<Listing*>(data);
    if (server != nullptr) {
        // The server may have no default, and a std::string cannot be assigned from a null
        // pointer.
        listing->default_sink = server->default_sink_name != nullptr ? server->default_sink_name : "";
        listing->default_source = server->default_source_name != nullptr ? server->default_source_name : "";
    }
    listing->connection->signal();
}

// Devices and default ids from one round of requests. A default id may match none of the devices,
// for instance when the server's default source is a monitor.
struct Snapshot {
    std::vector<Device> devices;
    std::string default_output_id;
    std::string default_input_id;
};

// Opens a connection of its own for each call, so two calls may see different devices. The
// requests run one after another under the loop lock; the sorting comes after it is released, when
// the listing is complete.
Result<Snapshot> take_snapshot() {
    auto connection = pulse::Connection::open("audio-list");
    if (!connection.ok())
        return Result<Snapshot>::failure(connection.error());
    pulse::Connection& server = *connection.value();
    Listing listing{&server, {}, {}, {}, {}};
    {
        const pulse::Connection::Lock lock(server);
        pa_context* context = server.context();
        // The chain stops at the first request that does not finish, so a later one is not sent
        // after a failure.
        if (!server.finish_locked(pa_context_get_server_info(context, &on_server, &listing)) ||
            !server.finish_locked(pa_context_get_sink_info_list(context, &on_sink, &listing)) ||
            !server.finish_locked(pa_context_get_source_info_list(context, &on_source, &listing))) {
            return Result<Snapshot>::failure(server.failed() ? server.error_text() : pulse::NO_ANSWER);
        }
        // A list request can finish and still have ended in an error, which only the callback sees
        // through its negative eol.
        if (listing.failed)
            return Result<Snapshot>::failure(server.error_text());
    }
    // Sinks and sources are numbered separately, so each list is sorted by itself: sinks 7, 2 and
    // 5 come out as 2, 5, 7, whatever the sources' numbers are.
    const auto by_index = [](const DeviceInfo& a, const DeviceInfo& b) { return a.index < b.index; };
    std::stable_sort(listing.sinks.begin(), listing.sinks.end(), by_index);
    std::stable_sort(listing.sources.begin(), listing.sources.end(), by_index);
    Snapshot snapshot;
    // Outputs go in before inputs. Each info is moved out of the listing, which is not read for
    // devices again.
    for (auto* group : {&listing.sinks, &listing.sources}) {
        for (DeviceInfo& info : *group)
            snapshot.devices.emplace_back(std::make_shared<const DeviceInfo>(std::move(info)));
    }
    // Must use the same prefixes as on_sink and on_source, since find compares whole ids.
    snapshot.default_output_id = "sink:" + listing.default_sink;
    snapshot.default_input_id = "source:" + listing.default_source;
    return snapshot;
}

// Returns a copy of the device, so the result may outlive the snapshot.
std::optional<Device> find(const Snapshot& snapshot, const std::string& id) {
    for (const Device& device : snapshot.devices) {
        if (device.id() == id)
            return device;
    }
    return std::nullopt;
}

StreamConfig own_config(const DeviceInfo& info) {
    return {info.spec.channels, info.spec.rate, pulse::BLOCK_RANGE, pulse::layer_format(info.spec.format)};
}

// The server converts between formats itself, so every format it knows is offered, at the
// device's own rate and channel count (the mixer resamples on its own).
std::vector<ConfigRange> offered_configs(const DeviceInfo& info) {
    // A device at 48000 Hz with 2 channels yields four ranges, each from 48000 to 48000 Hz with 2
    // channels, differing only in format.
    std::vector<ConfigRange> ranges;
    for (SampleFormat format : {SampleFormat::u8, SampleFormat::i16, SampleFormat::i32, SampleFormat::f32})
        ranges.push_back({info.spec.channels, info.spec.rate, info.spec.rate, pulse::BLOCK_RANGE, format});
    return ranges;
}

}  // namespace

Result<std::string> Device::name() const {
    return info_->description;
}

const std::string& Device::id() const {
    return info_->id;
}

bool Device::supports_input() const {
    return info_->direction == Direction::input;
}

bool Device::supports_output() const {
    return info_->direction == Direction::output;
}

// Asking for the wrong direction gives a failure rather than an output's configuration passed off
// as an input's. The three methods below keep the same rule.
Result<StreamConfig> Device::default_input_config() const {
    if (!supports_input())
        return Result<StreamConfig>::failure("not an input device");
    return own_config(*info_);
}

Result<std::vector<ConfigRange>> Device::supported_input_configs() const {
    if (!supports_input())
        return Result<std::vector<ConfigRange>>::failure("not an input device");
    return offered_configs(*info_);
}

Result<StreamConfig> Device::default_output_config() const {
    if (!supports_output())
        return Result<StreamConfig>::failure("not an output device");
    return own_config(*info_);
}

Result<std::vector<ConfigRange>> Device::supported_output_configs() const {
    if (!supports_output())
        return Result<std::vector<ConfigRange>>::failure("not an output device");
    return offered_configs(*info_);
}

Result<std::vector<Device>> Host::devices() const {
    auto snapshot = take_snapshot();
    if (!snapshot.ok())
        return Result<std::vector<Device>>::failure(snapshot.error());
    return std::move(snapshot.value().devices);
}

// A failed snapshot and a default that is not listed both come back empty; a caller who needs the
// error text gets it from devices().
std::optional<Device> Host::default_input_device() const {
    auto snapshot = take_snapshot();
    return snapshot.ok() ? find(snapshot.value(), snapshot.value().default_input_id) : std::nullopt;
}

std::optional<Device> Host::default_output_device() const {
    auto snapshot = take_snapshot();
    // The id and the list searched come from the same snapshot, so they belong together.
    return snapshot.ok() ? find(snapshot.value(), snapshot.value().default_output_id) : std::nullopt;
}

Host default_host() {
    return Host{};
}

}  // namespace platform::audio

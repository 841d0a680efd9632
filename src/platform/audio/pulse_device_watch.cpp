/*
 * Tells streams when the sink or source they use goes away. The server's removal events arrive in
 * changed on the loop thread, are reduced to a direction and an index, and run the routine of each
 * matching entry once. watch and forget take no lock themselves, so their callers need the loop
 * lock or the loop thread.
 */
#include "platform/audio/pulse_device_watch.h"

#include <algorithm>
#include <mutex>

namespace platform::audio::pulse {

// The event packs its type and facility into one value: 0x21 is a removal (0x20) of a source
// (0x01) and gives input.
std::optional<Direction> removed_device(pa_subscription_event_type_t event) {
    if ((event & PA_SUBSCRIPTION_EVENT_TYPE_MASK) != PA_SUBSCRIPTION_EVENT_REMOVE)
        return std::nullopt;
    switch (event & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) {
        case PA_SUBSCRIPTION_EVENT_SINK:
            return Direction::output;
        case PA_SUBSCRIPTION_EVENT_SOURCE:
            return Direction::input;
        default:
            return std::nullopt;
    }
}

DeviceWatch::DeviceWatch(std::shared_ptr<Connection> connection) : connection_(std::move(connection)) {
    pa_context* context = connection_->context();
    pa_context_set_subscribe_callback(context, &DeviceWatch::changed, this);
    // The server takes the subscription before any stream asked for after it, so no removal of
    // a stream's device goes unseen; nothing waits for the answer.
    const auto mask =
        static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SOURCE);
    if (pa_operation* operation = pa_context_subscribe(context, mask, nullptr, nullptr))
        pa_operation_unref(operation);
}

DeviceWatch::~DeviceWatch() {
    // The callback carries this object's address, so it has to go before the object does.
    pa_context_set_subscribe_callback(connection_->context(), nullptr, nullptr);
    if (pa_operation* operation =
            pa_context_subscribe(connection_->context(), PA_SUBSCRIPTION_MASK_NULL, nullptr, nullptr))
        pa_operation_unref(operation);
}

void DeviceWatch::watch(const void* key, Direction direction, std::uint32_t index,
                        std::function<void()> lost) {
    // Keeps a key to one entry at most: watching again replaces the old device and routine.
    forget(key);
    watched_.push_back({key, direction, index, std::move(lost)});
}

void DeviceWatch::forget(const void* key) {
    std::erase_if(watched_, [key](const Watched& w) { return w.key == key; });
}

void DeviceWatch::removed(Direction direction, std::uint32_t index) {
    // Taken out before any of them runs: a routine may forget or watch streams of its own.
    std::vector<std::function<void()>> lost;
    std::erase_if(watched_, [&](Watched& w) {
        if (w.direction != direction || w.index != index)
            return false;
        lost.push_back(std::move(w.lost));
        return true;
    });
    // These run on the loop thread, so a routine must not wait for the server through wait_locked.
    for (const auto& routine : lost)
        routine();
}

void DeviceWatch::changed(pa_context*, pa_subscription_event_type_t event, std::uint32_t index, void* self) {
    if (const auto direction = removed_device(event))
        static_cast<DeviceWatch*>(self)->removed(*direction, index);
}

std::shared_ptr<DeviceWatch> device_watch(const std::shared_ptr<Connection>& connection) {
    static std::mutex lock;
    static const Connection* current_connection = nullptr;
    static std::weak_ptr<DeviceWatch> current;
    const std::lock_guard guard(lock);
    // An address alone could belong to a newer connection; a watch that still lives holds its
    // connection, so that address cannot have been reused.
    if (current_connection == connection.get()) {
        if (auto held = current.lock())
            return held;
    }
    auto made = std::make_shared<DeviceWatch>(connection);
    current_connection = connection.get();
    current = made;
    return made;
}

}  // namespace platform::audio::pulse

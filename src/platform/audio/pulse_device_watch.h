#pragma once
// Notices the server's sinks and sources going away, for the streams on them.  PulseAudio ends a
// stream that may not move when its device goes; PipeWire's pulse server (1.x) leaves it open on
// no device instead, so the layer ends such streams itself.  One subscription per connection,
// asked for without waiting on it; a removal finds its streams by the device's index.  Loop
// thread, or the loop lock held.
#include <pulse/pulseaudio.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "platform/audio/pulse_connection.h"
#include "platform/audio/pulse_device.h"

namespace platform::audio::pulse {

// The direction of the device a subscription event removed; empty for every other event.
[[nodiscard]] std::optional<Direction> removed_device(pa_subscription_event_type_t event);

class DeviceWatch {
  public:
    explicit DeviceWatch(std::shared_ptr<Connection> connection);
    ~DeviceWatch();
    DeviceWatch(const DeviceWatch&) = delete;
    DeviceWatch& operator=(const DeviceWatch&) = delete;

    // `lost` runs once when the device of `direction` at `index` goes.  Watching a key again
    // replaces what it watched.
    void watch(const void* key, Direction direction, std::uint32_t index, std::function<void()> lost);
    void forget(const void* key);

  private:
    struct Watched {
        const void* key;
        Direction direction;
        std::uint32_t index;
        std::function<void()> lost;
    };

    void removed(Direction direction, std::uint32_t index);
    static void changed(pa_context*, pa_subscription_event_type_t event, std::uint32_t index, void* self);

    std::shared_ptr<Connection> connection_;
    std::vector<Watched> watched_;
};

// The watch of a connection: the one its streams use while any is open, otherwise a new one.  The
// caller holds that connection's loop lock.
[[nodiscard]] std::shared_ptr<DeviceWatch> device_watch(const std::shared_ptr<Connection>& connection);

}  // namespace platform::audio::pulse

/*
 * Checks how PulseAudio subscription events map to a lost device direction: a removed sink means
 * output, a removed source means input, and the other events listed give no direction. The events
 * are built by hand, so no sound server is needed.
 */
#include <gtest/gtest.h>

#include <optional>

#include "platform/audio/pulse_device_watch.h"

namespace {

using platform::audio::Direction;
using platform::audio::pulse::removed_device;

TEST(DeviceWatch, OnlyARemovedSinkOrSourceEndsStreams) {
    // PulseAudio packs the facility and the kind of event into separate bits of one value.
    // Combining them with | gives an int, hence the cast back.
    const auto event = [](int facility, int type) {
        return static_cast<pa_subscription_event_type_t>(facility | type);
    };
    struct Case {
        pa_subscription_event_type_t event;
        std::optional<Direction> removed;
    };
    // New is the zero kind and sink the zero facility, so a new sink is the value 0; it must not
    // pass for a removal.
    const Case cases[] = {
        {event(PA_SUBSCRIPTION_EVENT_SINK, PA_SUBSCRIPTION_EVENT_REMOVE), Direction::output},
        {event(PA_SUBSCRIPTION_EVENT_SOURCE, PA_SUBSCRIPTION_EVENT_REMOVE), Direction::input},
        {event(PA_SUBSCRIPTION_EVENT_SINK, PA_SUBSCRIPTION_EVENT_NEW), std::nullopt},
        {event(PA_SUBSCRIPTION_EVENT_SINK, PA_SUBSCRIPTION_EVENT_CHANGE), std::nullopt},
        {event(PA_SUBSCRIPTION_EVENT_SOURCE, PA_SUBSCRIPTION_EVENT_CHANGE), std::nullopt},
        // A stream of another client going is no device going.
        {event(PA_SUBSCRIPTION_EVENT_SINK_INPUT, PA_SUBSCRIPTION_EVENT_REMOVE), std::nullopt},
        {event(PA_SUBSCRIPTION_EVENT_SOURCE_OUTPUT, PA_SUBSCRIPTION_EVENT_REMOVE), std::nullopt},
        {event(PA_SUBSCRIPTION_EVENT_MODULE, PA_SUBSCRIPTION_EVENT_REMOVE), std::nullopt},
        {event(PA_SUBSCRIPTION_EVENT_CARD, PA_SUBSCRIPTION_EVENT_REMOVE), std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(removed_device(c.event), c.removed) << c.event;
}

}  // namespace

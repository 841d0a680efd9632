#pragma once
// Device labels: the names by which the mixer and the page know devices.  Within one listing the
// first device of a name keeps it, the n-th (n from 2) is called "name (n)".
#include <string>
#include <vector>

#include "platform/audio/audio.h"

namespace desktop {

struct LabelledDevice {
    platform::audio::Device device;
    std::string label;
};

[[nodiscard]] std::vector<std::string> label_names(const std::vector<std::string>& names);

// Labels a listing in its order; a device whose name cannot be read is left out.
[[nodiscard]] std::vector<LabelledDevice> label_devices(const std::vector<platform::audio::Device>& devices);

}  // namespace desktop

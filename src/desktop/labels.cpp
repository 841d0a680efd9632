/*
 * Gives each device of a listing a label of its own by numbering repeated names. Devices with
 * unreadable names are dropped before the numbering, so they use up no number and shift no later
 * label.
 */
#include "desktop/labels.h"

#include <map>
#include <set>

namespace desktop {

std::vector<std::string> label_names(const std::vector<std::string>& names) {
    // A numbered label skips over names that devices really carry, so that every label of one
    // listing names exactly one device.
    std::set<std::string> taken(names.begin(), names.end());
    std::map<std::string, int> seen;
    std::vector<std::string> labels;
    labels.reserve(names.size());
    for (const std::string& name : names) {
        int count = ++seen[name];
        if (count == 1) {
            labels.push_back(name);
            continue;
        }
        std::string label = name + " (" + std::to_string(count) + ")";
        // For Mic, Mic, Mic (2), the second Mic finds Mic (2) taken and becomes Mic (3).
        while (taken.contains(label))
            label = name + " (" + std::to_string(++count) + ")";
        // Storing the number reached lets the next Mic start at 4.
        seen[name] = count;
        taken.insert(label);
        labels.push_back(std::move(label));
    }
    return labels;
}

std::vector<LabelledDevice> label_devices(const std::vector<platform::audio::Device>& devices) {
    std::vector<LabelledDevice> named;
    std::vector<std::string> names;
    for (const platform::audio::Device& device : devices) {
        auto name = device.name();
        if (!name.ok())
            continue;
        named.push_back({device, {}});
        names.push_back(std::move(name.value()));
    }
    const std::vector<std::string> labels = label_names(names);
    // Both lists grew together, so index i is the same device.
    for (std::size_t i = 0; i < named.size(); ++i)
        named[i].label = labels[i];
    return named;
}

}  // namespace desktop

#pragma once
// Facts that identify this computer, read from files only (no shell, no other program):
// the processor model, a stable machine identifier and the MAC address of the first physical
// network interface.  Each is trimmed and empty when unavailable.  Safe from any thread.
#include <string>
#include <string_view>

namespace platform {

struct MachineFacts {
    std::string processor;   // "model name" of /proc/cpuinfo
    std::string machine_id;  // /etc/machine-id, else /var/lib/dbus/machine-id
    std::string mac;         // upper case, e.g. "52:54:00:12:34:56"
};

[[nodiscard]] MachineFacts read_machine_facts();

// The first "model name" value of a /proc/cpuinfo text, trimmed; empty when there is none.
[[nodiscard]] std::string processor_model(std::string_view cpuinfo);

// The MAC address of the alphabetically first interface under a /sys/class/net-like folder that
// has a device behind it (physical, not loopback, bridge or tunnel) and a non-zero address.
[[nodiscard]] std::string first_physical_mac(const std::string& net_folder);

}  // namespace platform

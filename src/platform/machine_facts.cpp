/*
 * Reads a few system files and cuts identifying values out of their text. read_machine_facts
 * gathers the three facts in turn, and no error is reported: a file or folder that cannot be
 * opened ends as an empty string, which callers must expect.
 */
#include "platform/machine_facts.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>
#include <vector>

namespace platform {
namespace {

// Small files only; a fact is never longer than a line or two.
std::string read_small_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    char buffer[4096];
    // On a file that did not open, read() stores nothing and gcount() is 0, so the result is
    // empty; longer files are cut at 4096 bytes.
    in.read(buffer, sizeof buffer);
    return std::string(buffer, static_cast<std::size_t>(in.gcount()));
}

std::string_view trim(std::string_view text) {
    // The cast matters because isspace is undefined for negative char values.
    const auto is_space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    while (!text.empty() && is_space(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && is_space(text.back()))
        text.remove_suffix(1);
    return text;
}

std::string upper(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); });
    return out;
}

}  // namespace

std::string processor_model(std::string_view cpuinfo) {
    while (!cpuinfo.empty()) {
        const auto end = cpuinfo.find('\n');
        const std::string_view line = cpuinfo.substr(0, end);
        // A last line without a newline leaves cpuinfo empty, which ends the loop.
        cpuinfo = end == std::string_view::npos ? std::string_view{} : cpuinfo.substr(end + 1);
        // Only the first colon splits: "model name : X: 100" gives the key "model name" and the
        // value "X: 100".
        const auto colon = line.find(':');
        if (colon != std::string_view::npos && trim(line.substr(0, colon)) == "model name")
            return std::string(trim(line.substr(colon + 1)));
    }
    return {};
}

std::string first_physical_mac(const std::string& net_folder) {
    std::error_code error;
    std::vector<std::filesystem::path> interfaces;
    for (const auto& entry : std::filesystem::directory_iterator(net_folder, error))
        interfaces.push_back(entry.path());
    // Directory order is not fixed, so sorting makes the choice repeatable; in text order eth10
    // comes before eth2.
    std::sort(interfaces.begin(), interfaces.end());
    for (const auto& interface : interfaces) {
        if (!std::filesystem::exists(interface / "device", error))
            continue;
        const std::string mac(trim(read_small_file(interface / "address")));
        if (!mac.empty() && mac != "00:00:00:00:00:00")
            return upper(mac);
    }
    return {};
}

MachineFacts read_machine_facts() {
    MachineFacts facts;
    std::string cpuinfo;
    {
        std::ifstream in("/proc/cpuinfo");
        // Read whole, since read_small_file would stop at 4096 bytes.
        cpuinfo.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    facts.processor = processor_model(cpuinfo);
    for (const char* path : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
        facts.machine_id = std::string(trim(read_small_file(path)));
        if (!facts.machine_id.empty())
            break;
    }
    facts.mac = first_physical_mac("/sys/class/net");
    return facts;
}

}  // namespace platform

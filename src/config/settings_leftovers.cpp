/*
 * Names the temporary files that saves write through and clears away those whose writer is gone.
 * The process id in the name ties the functions together: one writes it, one reads it back
 * strictly, and the cleanup asks the system whether that process still exists. Failures while
 * listing or removing are logged, and the cleanup carries on with the next name.
 */
#include "config/settings_leftovers.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>

#include "config/data_dir.h"
#include "config/file_io.h"
#include "logging/log.h"

namespace config {
namespace {

constexpr std::string_view LOG_TARGET = "config";
constexpr std::string_view PREFIX = "settings.json.";
constexpr std::string_view SUFFIX = ".tmp";

// A process that exists, whoever owns it, may still be the writer: only a process id that names
// no process at all proves the writer gone.
bool process_has_ended(pid_t process) {
    // Signal 0 delivers nothing and just tests for the process. A refusal for lack of permission
    // (EPERM) means that it exists, so it counts as running.
    return ::kill(process, 0) != 0 && errno == ESRCH;
}

}  // namespace

std::string settings_temporary_name(pid_t writer) {
    return std::string(PREFIX) + std::to_string(writer) + std::string(SUFFIX);
}

std::optional<pid_t> settings_temporary_writer(std::string_view name) {
    if (!name.starts_with(PREFIX) || !name.ends_with(SUFFIX))
        return std::nullopt;
    // For "settings.json.tmp" prefix and suffix share the middle dot, so the length wraps below
    // zero to a huge value. substr cuts that down to "tmp", which the digit test rejects.
    // "settings.json.4242.tmp" leaves "4242".
    const std::string_view digits = name.substr(PREFIX.size(), name.size() - PREFIX.size() - SUFFIX.size());
    // Exactly as settings_temporary_name writes it: decimal digits, no sign, no leading zero.
    if (digits.empty() || digits.front() == '0' || digits.find_first_not_of("0123456789") != digits.npos)
        return std::nullopt;
    pid_t writer = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), writer);
    // A number too large for pid_t ends here. Zero was refused above with the leading zeros, which
    // matters because kill treats 0 as the caller's whole process group.
    if (error != std::errc() || end != digits.data() + digits.size())
        return std::nullopt;
    return writer;
}

std::vector<std::string> remove_abandoned_settings_temporaries() {
    std::vector<std::string> removed;
    const files::OpenedDirectory directory = files::open_data_dir(data_location(), files::Missing::leave);
    if (!directory.fd.valid())
        return removed;
    const files::EntryNames entries = files::entry_names(directory.fd.get());
    if (!entries.error.empty())
        logging::warn(LOG_TARGET, "cannot list " + data_location().path + ": " + entries.error);
    for (const std::string& name : entries.names) {
        const std::optional<pid_t> writer = settings_temporary_writer(name);
        // If the system has given a dead writer's id to a new process, the file is kept until a
        // later call finds that id unused.
        if (!writer || *writer == ::getpid() || !process_has_ended(*writer))
            continue;
        const files::Removal removal = files::remove_regular_file(directory.fd.get(), name);
        if (!removal.error.empty())
            logging::warn(LOG_TARGET,
                          "cannot remove " + name + " left by a save that did not end: " + removal.error);
        // The result lists just the files that were really removed.
        if (!removal.removed)
            continue;
        logging::info(LOG_TARGET, "removed " + name + ", left by a save that did not end");
        removed.push_back(name);
    }
    return removed;
}

}  // namespace config

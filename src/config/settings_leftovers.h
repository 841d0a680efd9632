#pragma once
// What a save of `settings.json` that was killed half way leaves behind: its temporary file beside
// it, named after the writing process.  The next start removes those files, only the settings
// writer's own and only those whose writer has ended; a save still under way in another process
// keeps its file.  Blocks on the file system.
#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace config {

// The temporary file that the writer with this process id saves through.
[[nodiscard]] std::string settings_temporary_name(pid_t writer);

// The writer's process id when `name` is exactly such a temporary file's name, else nothing.
[[nodiscard]] std::optional<pid_t> settings_temporary_writer(std::string_view name);

// Removes the temporary files of writers that have ended from the data directory and returns
// their names.  This process's own name is left alone: call it before this process saves, or
// while no save of it runs.
std::vector<std::string> remove_abandoned_settings_temporaries();

}  // namespace config

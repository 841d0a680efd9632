#pragma once
// The update check and the installer hand-over.  check_update reads the version file from the
// update server and remembers what it offered; run_update downloads only that offer, verifies its
// SHA-256, writes it into a fresh private folder under the temporary directory, hands it to the
// opener and asks the program to exit with code 0.  Both block the caller for the network.
// The remembered offer is guarded by a lock, so any thread may call either.
#include <optional>
#include <string>

#include "bridge/app_handle.h"
#include "platform/opener.h"
#include "services/version_file.h"

namespace services {

// Checks against the update server at `base` (scheme and host).  Never fails: any problem reads as
// no update offered, with the default image.
[[nodiscard]] UpdateStatus check_update(const std::string& base);
// The same against the configured update server.
[[nodiscard]] UpdateStatus check_update();

// Nothing on success (the image was handed to `opener` and the exit requested), otherwise the
// error text.  Only the url and sha256 of the last check's answer are accepted.
[[nodiscard]] std::optional<std::string> run_update(const std::string& url, const std::string& sha256,
                                                    bridge::AppHandle& app,
                                                    const platform::Opener& opener = platform::Opener());

}  // namespace services

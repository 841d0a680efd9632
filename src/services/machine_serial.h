#pragma once
// The machine serial shown in About: "SURF" and the first 24 hexadecimal digits of a SHA-256 over
// the processor model, a stable machine identifier and the first physical interface's MAC, so that
// none of the three can be read back from it.  For display only.
#include <string>
#include <string_view>

namespace services {

// The 24 lower-case hexadecimal digits for the three facts joined as "processor|id|mac".
[[nodiscard]] std::string fingerprint(std::string_view processor, std::string_view machine_id,
                                      std::string_view mac);

// "SURF" + fingerprint of this machine: computed on the first call (concurrent first callers wait
// for one computation), then the same text for the life of the process.  Never fails.
[[nodiscard]] std::string machine_serial();

}  // namespace services

/*
 * Hashes three machine facts joined into one text and keeps 24 digits (96 bits) as a fingerprint,
 * which machine_serial prefixes and caches.
 */
#include "services/machine_serial.h"

#include "platform/machine_facts.h"
#include "services/digest.h"

namespace services {

std::string fingerprint(std::string_view processor, std::string_view machine_id, std::string_view mac) {
    std::string joined;
    // The bars keep "ab", "c" and "a", "bc" from joining to the same text.
    joined.append(processor).append("|").append(machine_id).append("|").append(mac);
    return sha256_hex(joined).substr(0, 24);
}

std::string machine_serial() {
    static const std::string HARDWARE_SERIAL = [] {
        const platform::MachineFacts facts = platform::read_machine_facts();
        return "SURF" + fingerprint(facts.processor, facts.machine_id, facts.mac);
    }();
    return HARDWARE_SERIAL;
}

}  // namespace services

#include "services/digest.h"

#include <glib.h>

#include <memory>
#include <stdexcept>

namespace services {

// GLib's digest rather than OpenSSL's: the machine serial takes one at every start, and OpenSSL's
// first use loads its configuration and providers, which stay resident for the whole run.
std::string sha256_hex(std::string_view bytes) {
    const std::unique_ptr<gchar, decltype(&g_free)> hex(
        g_compute_checksum_for_data(G_CHECKSUM_SHA256, reinterpret_cast<const guchar*>(bytes.data()),
                                    bytes.size()),
        g_free);
    if (!hex)
        throw std::runtime_error("SHA-256 is not available");
    return hex.get();
}

}  // namespace services

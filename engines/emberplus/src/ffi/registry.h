#pragma once
// The registry behind the plain C interface: one running client per surface id. Any thread.
#include <functional>
#include <memory>
#include <string>

#include "emberplus/ember_client.h"

namespace emberplus::detail {

using ClientFactory = std::function<std::shared_ptr<EmberPlusClient>()>;

// Stops the surface's client, then makes, wires and starts the new one from `make` and registers
// it. When making or starting fails, the surface is left without a client and the failure is
// logged and reported as an "Internal error" state; nothing is thrown.
void replace_client(const std::string& core_id, const ClientFactory& make);

}  // namespace emberplus::detail

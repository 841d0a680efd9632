#pragma once
// What happens once the event loop is ready and the main window exists (still hidden), and what
// happens on the exit event.  Both run on the main thread.
#include "bridge/app_handle.h"

namespace setup {

// Hands the application to the feature modules and sends the local-network announcement.
void run_setup_hook(const bridge::AppHandlePtr& app);

// The exit event: ends what must end cleanly before the process goes.
void run_exit_hook();

// One UDP datagram of one byte (0) from an ephemeral port to 224.0.0.1:5353; every error ignored.
void local_network_probe();

}  // namespace setup

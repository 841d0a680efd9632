#pragma once
// The body of one session thread: connects "ws://" + addr + "/api/ws", reports the outcome, then
// writes the link's texts as WebSocket text messages and reports every text message the DHD core
// sends, until the link is stopped or the connection fails.  Pings are answered with pongs of the
// same payload; binary messages and pongs are ignored.
//
// Time limits keep a silent peer from pinning the thread: the whole connection attempt (lookup,
// TCP connect, opening handshake, redirects) gets ATTEMPT_LIMIT, every write WRITE_LIMIT, and the
// closing handshake CLOSE_LIMIT.  A stop ends a pending attempt at once (a name lookup in progress
// is waited for).  Everything but the reports runs on the calling thread.
#include <chrono>
#include <memory>
#include <string>

#include "bridge/app_handle.h"
#include "dhd/session_link.h"

namespace dhd {

inline constexpr std::chrono::seconds ATTEMPT_LIMIT{10};
inline constexpr std::chrono::seconds WRITE_LIMIT{10};
inline constexpr std::chrono::seconds CLOSE_LIMIT{1};

// Returns when the session has ended; its registry entry is gone by then if it was still its own.
void run(const std::string& core_id, const std::string& addr, const bridge::AppHandlePtr& app,
         const std::shared_ptr<SessionLink>& link);

}  // namespace dhd

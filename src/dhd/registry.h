#pragma once
// SESSIONS: the process-wide map from surface id to the link of its running session, behind one
// lock that is held only to insert, remove, look up or queue, never while connecting or emitting.
// Created on first use and never destroyed, so session threads may outlive everything else.
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "dhd/session_link.h"

namespace dhd {

class SessionRegistry {
  public:
    // Puts `link` under `core_id`; returns the entry it replaced, if any.
    std::shared_ptr<SessionLink> replace(const std::string& core_id, std::shared_ptr<SessionLink> link);
    // Removes and returns the entry of `core_id`, if any.
    std::shared_ptr<SessionLink> take(const std::string& core_id);
    // Removes and returns every entry.
    std::vector<std::shared_ptr<SessionLink>> take_all();
    // Queues a text for the session of `core_id`; false when there is none or it refused the text.
    bool push(const std::string& core_id, std::string text);
    // Removes the entry of `core_id` only if it is this very link (not a newer session's).
    bool remove_if_current(const std::string& core_id, const SessionLink* link);
    [[nodiscard]] std::shared_ptr<SessionLink> find(const std::string& core_id) const;

  private:
    mutable std::mutex lock_;
    std::map<std::string, std::shared_ptr<SessionLink>> entries_;
};

[[nodiscard]] SessionRegistry& sessions();

}  // namespace dhd

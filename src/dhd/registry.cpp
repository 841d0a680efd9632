/*
 * Keeps the current link of each surface id and hands links over under one mutex. The methods that
 * replace or remove entries return the links, so the caller stops them after the lock is released.
 * A session that ends by itself withdraws its own entry through remove_if_current.
 */
#include "dhd/registry.h"

namespace dhd {

std::shared_ptr<SessionLink> SessionRegistry::replace(const std::string& core_id,
                                                      std::shared_ptr<SessionLink> link) {
    const std::lock_guard guard(lock_);
    // A new id gets a null entry here, so the swap hands null back to the caller when nothing was
    // replaced.
    std::shared_ptr<SessionLink>& entry = entries_[core_id];
    std::swap(entry, link);
    return link;
}

std::shared_ptr<SessionLink> SessionRegistry::take(const std::string& core_id) {
    const std::lock_guard guard(lock_);
    const auto hit = entries_.find(core_id);
    if (hit == entries_.end())
        return nullptr;
    std::shared_ptr<SessionLink> link = std::move(hit->second);
    entries_.erase(hit);
    return link;
}

std::vector<std::shared_ptr<SessionLink>> SessionRegistry::take_all() {
    const std::lock_guard guard(lock_);
    std::vector<std::shared_ptr<SessionLink>> links;
    for (auto& [core_id, link] : entries_)
        links.push_back(std::move(link));
    entries_.clear();
    return links;
}

bool SessionRegistry::push(const std::string& core_id, std::string text) {
    const std::lock_guard guard(lock_);
    const auto hit = entries_.find(core_id);
    // The link's push runs with the registry lock held, so it must not call back into the
    // registry: the mutex is not recursive.
    return hit != entries_.end() && hit->second->push(std::move(text));
}

bool SessionRegistry::remove_if_current(const std::string& core_id, const SessionLink* link) {
    const std::lock_guard guard(lock_);
    const auto hit = entries_.find(core_id);
    // A replaced session may end after its successor was entered; comparing the link keeps it from
    // removing the newer entry.
    if (hit == entries_.end() || hit->second.get() != link)
        return false;
    entries_.erase(hit);
    return true;
}

std::shared_ptr<SessionLink> SessionRegistry::find(const std::string& core_id) const {
    const std::lock_guard guard(lock_);
    const auto hit = entries_.find(core_id);
    return hit == entries_.end() ? nullptr : hit->second;
}

SessionRegistry& sessions() {
    static SessionRegistry* const SESSIONS = new SessionRegistry;
    return *SESSIONS;
}

}  // namespace dhd

/*
 * The C interface to the clients. Each client is kept in a registry under its core id; connect
 * replaces the entry, disconnect and shutdown remove it, and the setters look it up and pass the
 * write on. State travels the other way: a client's listener turns each report into JSON text and
 * hands it to the one registered callback. The registry lock covers only the map, and clients are
 * stopped after it is released. Exceptions are caught in the functions that work with clients,
 * because they must not cross into C callers.
 */
#include "emberplus/ember_ffi.h"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "emberplus/ember_client.h"
#include "emberplus/ember_log.h"
#include "emberplus/ember_state_text.h"
#include "registry.h"

using emberplus::EmberPlusClient;

namespace {

// Atomic because reports read it on worker threads while ember_init() may replace it. Null means
// that reports are dropped.
std::atomic<EmberStateCallback> g_cb{nullptr};

// `mu` guards the map, not the clients in it. Take a shared_ptr out under the lock and use it
// afterwards.
struct Registry {
    std::mutex mu;
    std::map<std::string, std::shared_ptr<EmberPlusClient>> clients;
};

// Deliberately never destroyed: clients end through ember_shutdown (the exit hook), never in a
// static destructor that would join worker threads while the process is tearing down.
Registry& registry() {
    static Registry* r = new Registry;
    return *r;
}

// Returns its own shared_ptr, so the client stays alive for the caller even if another thread
// removes it from the registry meanwhile. An unknown id gives null.
std::shared_ptr<EmberPlusClient> find(const char* core_id) {
    const std::string id = core_id != nullptr ? core_id : "";
    std::lock_guard lock(registry().mu);
    auto it = registry().clients.find(id);
    return it == registry().clients.end() ? nullptr : it->second;
}

void install_listener(const std::shared_ptr<EmberPlusClient>& client, const std::string& core_id) {
    // The listener is handed to the client, so a strong pointer in it would let the client keep
    // itself alive. If the client is already going away, the report carries a default identity.
    std::weak_ptr<EmberPlusClient> weak = client;
    client->set_listener([core_id, weak](const std::vector<emberplus::EmberChannelState>& channels,
                                         bool connected, bool scanning, const std::string& error) {
        // Loaded once, so the pointer tested for null is the one called even if ember_init()
        // changes it in between.
        EmberStateCallback cb = g_cb.load();
        if (cb == nullptr) {
            return;
        }
        emberplus::DeviceIdentity identity;
        if (auto c = weak.lock()) {
            identity = c->identity();
        }
        const std::string text =
            emberplus::build_state_text(core_id, channels, connected, scanning, error, identity);
        // Both pointers are valid only during the call; a receiver that needs the text later must
        // copy it.
        cb(core_id.c_str(), text.c_str());
    });
}

// A client that could not be started never reports; the surface must still learn of it.
void report_start_failure(const std::string& core_id, const std::string& reason) noexcept {
    emberplus::ember_log_safe(2, "EmberPlus: could not start the client of " + core_id + ": " + reason);
    try {
        if (EmberStateCallback cb = g_cb.load()) {
            const std::string text =
                emberplus::build_state_text(core_id, {}, false, false, "Internal error", {});
            cb(core_id.c_str(), text.c_str());
        }
    } catch (...) {
    }
}

}  // namespace

namespace emberplus::detail {

// Stops the old client before making the new one, and stores the new one only after it has
// started. If making or starting it fails, the id stays without an entry and the failure is
// reported instead.
void replace_client(const std::string& id, const ClientFactory& make) {
    std::shared_ptr<EmberPlusClient> old;
    {
        std::lock_guard lock(registry().mu);
        auto it = registry().clients.find(id);
        if (it != registry().clients.end()) {
            old = std::move(it->second);
            registry().clients.erase(it);
        }
    }
    // Outside the lock, so calls for other clients are not held up while this one stops.
    if (old) {
        old->stop();
    }
    std::shared_ptr<EmberPlusClient> client;
    try {
        client = make();
        // Before start(), so that the worker's first report already finds the listener.
        install_listener(client, id);
        client->start();
    } catch (const std::exception& e) {
        report_start_failure(id, e.what());
        return;
    } catch (...) {
        report_start_failure(id, "unknown failure");
        return;
    }
    std::shared_ptr<EmberPlusClient> raced;
    {
        std::lock_guard lock(registry().mu);
        auto& slot = registry().clients[id];
        // The lock was free while the client was made, so another call for the same id may have
        // filled the slot. If A and B both start a client and A stores first, B takes A's out,
        // stores its own and stops A's.
        raced = std::move(slot);
        slot = client;
    }
    if (raced && raced != old) {
        raced->stop();
    }
}

}  // namespace emberplus::detail

extern "C" {

void ember_init(EmberStateCallback on_state) {
    g_cb.store(on_state);
}

void ember_log_init(EmberLogCallback on_log) {
    emberplus::set_log_callback(on_log);
}

void ember_set_lawo_on_key(const char* key_name) {
    try {
        emberplus::ember_set_lawo_on_key(key_name);
    } catch (...) {
    }
}

void ember_set_lawo_pfl_key(const char* key_name) {
    try {
        emberplus::ember_set_lawo_pfl_key(key_name);
    } catch (...) {
    }
}

// Copies both strings before use. A null argument is ignored, and connecting an id that is already
// in use replaces its client.
void ember_connect(const char* core_id, const char* addr) {
    if (core_id == nullptr || addr == nullptr) {
        return;
    }
    try {
        const std::string id = core_id;
        const std::string address = addr;
        emberplus::detail::replace_client(id, [&] { return std::make_shared<EmberPlusClient>(id, address); });
    } catch (...) {
    }
}

void ember_disconnect(const char* core_id) {
    if (core_id == nullptr) {
        return;
    }
    try {
        std::shared_ptr<EmberPlusClient> client;
        {
            std::lock_guard lock(registry().mu);
            auto it = registry().clients.find(core_id);
            if (it == registry().clients.end()) {
                return;
            }
            // Removed from the map before it is stopped, so setters that come later no longer find
            // it.
            client = std::move(it->second);
            registry().clients.erase(it);
        }
        client->stop();
    } catch (...) {
    }
}

// An id without a client is ignored silently, as in the two setters below; the caller gets no
// result.
void ember_set_fader(const char* core_id, int32_t channel, double level_db) {
    try {
        if (auto client = find(core_id)) {
            client->set_fader(channel, level_db);
        }
    } catch (...) {
    }
}

void ember_set_on(const char* core_id, int32_t channel, bool on) {
    try {
        if (auto client = find(core_id)) {
            client->set_on(channel, on);
        }
    } catch (...) {
    }
}

void ember_set_pfl(const char* core_id, int32_t channel, bool pfl) {
    try {
        if (auto client = find(core_id)) {
            client->set_pfl(channel, pfl);
        }
    } catch (...) {
    }
}

void ember_shutdown(void) {
    try {
        std::map<std::string, std::shared_ptr<EmberPlusClient>> all;
        {
            std::lock_guard lock(registry().mu);
            // The swap empties the registry in one step under the lock, and the clients are then
            // stopped one after another without it. The registry itself remains, so a later
            // connect still works.
            all.swap(registry().clients);
        }
        for (auto& [id, client] : all) {
            client->stop();
        }
    } catch (...) {
    }
}

}  // extern "C"

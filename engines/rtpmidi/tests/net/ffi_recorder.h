#pragma once
// Records what the C interface reports, one line per callback, and installs
// itself with rtpmidi_init. Every test ends the engine in TearDown.

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "../test_support.h"
#include "rtpmidi/rtpmidi_ffi.h"

namespace rtpmidi::test {

inline std::vector<std::string>& ffi_events() {
    static std::vector<std::string> events;
    return events;
}

inline void record_midi(const char* id, const uint8_t* bytes, size_t length) {
    ffi_events().push_back(std::string("midi ") + id + " " + to_hex({bytes, length}));
}
inline void record_connected(const char* id, const char* peer) {
    ffi_events().push_back(std::string("connected ") + id + " " + peer);
}
inline void record_disconnected(const char* id) {
    ffi_events().push_back(std::string("disconnected ") + id);
}
inline void record_error(const char* id, const char* code, int flag, uint32_t suppressed) {
    ffi_events().push_back(std::string(flag == 0 ? "error " : "warning ") + id + " " + code + " " +
                           std::to_string(suppressed));
}

inline void tick() {
    (void)rtpmidi_tick();
}

// The first recorded event starting with prefix (removed), waiting while ticking
// (the C interface's table, unless another pump is given).
inline std::optional<std::string> wait_event(const std::string& prefix, int timeout_ms,
                                             const std::function<void()>& pump = tick) {
    for (int waited = 0; waited <= timeout_ms; ++waited) {
        auto& events = ffi_events();
        for (auto it = events.begin(); it != events.end(); ++it) {
            if (it->rfind(prefix, 0) == 0) {
                std::string line = *it;
                events.erase(it);
                return line;
            }
        }
        pump();
        ::usleep(1000);
    }
    return std::nullopt;
}

class FfiTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ffi_events().clear();
        rtpmidi_init(record_midi, record_connected, record_disconnected, record_error);
    }
    void TearDown() override { (void)rtpmidi_end(); }
};

}  // namespace rtpmidi::test

#pragma once
// Names a thread for debuggers and `ps`; Linux keeps 15 bytes of a name, so longer names are cut.
#include <pthread.h>

#include <string>
#include <string_view>

namespace platform {

inline void name_thread(pthread_t thread, std::string_view name) {
    const std::string kept(name.substr(0, 15));
    pthread_setname_np(thread, kept.c_str());
}

}  // namespace platform

#pragma once
// Asks for round-robin real-time scheduling of the calling thread at a low real-time priority, so
// that it wakes at once when its data arrives even on a busy machine.  Where the system does not
// grant it (no right to real-time scheduling), the thread keeps its normal priority.
#include <pthread.h>
#include <sched.h>

#include <algorithm>

namespace platform {

inline void ask_for_real_time() {
    sched_param parameters{};
    parameters.sched_priority = std::min(10, sched_get_priority_max(SCHED_RR));
    (void)pthread_setschedparam(pthread_self(), SCHED_RR, &parameters);
}

}  // namespace platform

#include "bridge/app_handle.h"

#include <atomic>

namespace bridge {

void AppHandleSlot::set_once(AppHandlePtr handle) {
    AppHandlePtr expected;
    std::atomic_compare_exchange_strong(&handle_, &expected, std::move(handle));
}

AppHandlePtr AppHandleSlot::get() const {
    return std::atomic_load(&handle_);
}

}  // namespace bridge

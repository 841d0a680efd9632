/*
 * The first non-null handle wins the compare-exchange; a null one leaves the slot open.
 */
#include "bridge/app_handle.h"

namespace bridge {

void AppHandleSlot::set_once(AppHandlePtr handle) {
    AppHandlePtr expected;
    handle_.compare_exchange_strong(expected, std::move(handle));
}

AppHandlePtr AppHandleSlot::get() const {
    return handle_.load();
}

}  // namespace bridge

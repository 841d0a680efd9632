/*
 * Two locks split the work: queue_lock_ guards the texts, their byte total and the wake call,
 * while report_lock_ orders stop() against running reports. A long report therefore holds up
 * stop() but not push() or take().
 */
#include "dhd/session_link.h"

#include "logging/log.h"

namespace dhd {

bool SessionLink::push(std::string text) {
    const std::lock_guard guard(queue_lock_);
    if (stop_.load() || receiver_closed_)
        return false;
    // The new text counts too: with 8,388,600 bytes queued, 8 more still fit and 9 are refused.
    if (queue_.size() >= MAX_TEXTS || queued_bytes_ + text.size() > MAX_BYTES) {
        // One warning covers a run of drops; the next accepted text arms it again.
        if (!overflow_reported_)
            logging::warn("dhd",
                          "outgoing queue full: the DHD core does not take what is written; texts dropped");
        overflow_reported_ = true;
        return false;
    }
    overflow_reported_ = false;
    queued_bytes_ += text.size();
    queue_.push_back(std::move(text));
    if (wake_)
        wake_();
    return true;
}

void SessionLink::stop() {
    {
        // Since emit runs under this lock, calling stop() from inside a report would deadlock.
        const std::lock_guard guard(report_lock_);
        stop_.store(true);
    }
    const std::lock_guard guard(queue_lock_);
    queue_.clear();
    queued_bytes_ = 0;
    if (wake_)
        wake_();
}

std::optional<std::string> SessionLink::take() {
    const std::lock_guard guard(queue_lock_);
    if (queue_.empty())
        return std::nullopt;
    std::string text = std::move(queue_.front());
    queue_.pop_front();
    queued_bytes_ -= text.size();
    return text;
}

void SessionLink::on_wake(std::function<void()> wake) {
    const std::lock_guard guard(queue_lock_);
    wake_ = std::move(wake);
}

void SessionLink::close_receiver() {
    const std::lock_guard guard(queue_lock_);
    receiver_closed_ = true;
    wake_ = nullptr;
    queue_.clear();
    queued_bytes_ = 0;
}

bool SessionLink::report(const std::function<void()>& emit) {
    const std::lock_guard guard(report_lock_);
    if (stop_.load())
        return false;
    emit();
    return true;
}

}  // namespace dhd

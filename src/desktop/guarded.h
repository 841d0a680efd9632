#pragma once
// A value behind its own mutex.  When an exception leaves while the value is held, the value may
// be half changed, so the guard is marked broken and every later lock is refused.
#include <atomic>
#include <exception>
#include <mutex>
#include <optional>
#include <utility>

namespace desktop {

template <class T>
class Guarded {
  public:
    template <class... Args>
    explicit Guarded(Args&&... args) : value_(std::forward<Args>(args)...) {}
    Guarded(const Guarded&) = delete;
    Guarded& operator=(const Guarded&) = delete;

    class Access {
      public:
        explicit Access(Guarded& owner)
            : lock_(owner.mutex_), owner_(&owner), exceptions_(std::uncaught_exceptions()) {}
        Access(Access&&) noexcept = default;
        Access& operator=(Access&&) noexcept = default;
        ~Access() {
            if (owner_ != nullptr && lock_.owns_lock() && std::uncaught_exceptions() > exceptions_)
                owner_->broken_.store(true);
        }
        T& operator*() { return owner_->value_; }
        T* operator->() { return &owner_->value_; }

      private:
        std::unique_lock<std::mutex> lock_;
        Guarded* owner_;
        int exceptions_;
    };

    // Empty when the guard is broken.
    [[nodiscard]] std::optional<Access> lock() {
        std::optional<Access> access(std::in_place, *this);
        if (broken_.load())
            access.reset();
        return access;
    }

    [[nodiscard]] bool broken() const { return broken_.load(); }

  private:
    std::mutex mutex_;
    std::atomic<bool> broken_{false};
    T value_;
};

}  // namespace desktop

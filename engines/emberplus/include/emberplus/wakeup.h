#pragma once
// Ends the worker's wait on its connection early from another thread: a value write was queued or
// a stop was asked for. `signal` may be called from any thread; `clear` belongs to the waiting
// thread. Without a descriptor (the system refused one) `usable` is false and nobody is woken.
namespace emberplus::net {

class Wakeup {
  public:
    Wakeup();
    ~Wakeup();
    Wakeup(const Wakeup&) = delete;
    Wakeup& operator=(const Wakeup&) = delete;

    void signal() noexcept;
    // Forgets every signal so far.
    void clear() noexcept;
    [[nodiscard]] bool signalled() const noexcept;
    [[nodiscard]] bool usable() const noexcept { return fd_ >= 0; }
    // Readable while signalled; -1 when not usable.
    [[nodiscard]] int fd() const noexcept { return fd_; }

  private:
    int fd_ = -1;
};

}  // namespace emberplus::net

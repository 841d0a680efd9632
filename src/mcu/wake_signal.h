#pragma once
// A wake-up descriptor (eventfd): any thread raises it, the worker waits on it beside its sockets
// and clears it once awake.  Raising it again before it is cleared costs nothing more.
namespace mcu {

class WakeSignal {
  public:
    WakeSignal();
    ~WakeSignal();
    WakeSignal(const WakeSignal&) = delete;
    WakeSignal& operator=(const WakeSignal&) = delete;

    // Safe from any thread; never blocks.
    void raise() const;
    // Forgets every raise so far.
    void clear() const;
    // Readable while raised; -1 when no descriptor could be made (the waiter then has to poll).
    [[nodiscard]] int descriptor() const { return fd_; }

  private:
    int fd_ = -1;
};

}  // namespace mcu

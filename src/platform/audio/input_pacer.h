#pragma once
// When an input block may be handed on.  Some sources give the server audio ahead of time in
// large chunks (generators post seconds at once), while the mixer expects a block when it has
// been captured; the blocks of such a chunk therefore go no earlier than real time: block k is
// due k block-lengths after the first.  A block that comes on its own is live and goes at once
// (setting that clock); data a little late goes at once and catches up; data that came much
// later moves the clock; of a backlog that lasts (a device clock faster than ours) the part that
// never drained goes at once.  A generator's next chunk may come late on a busy machine, so an
// input whose first chunk is ahead of its time has its blocks go a reserve later; the server may
// hand that chunk on in pieces, the first of them small.
// The inputs of a process share one grid of release ticks: a block goes at the last tick at or
// before its time, so the blocks of every input due within one tick go in one wake-up.
// Pure arithmetic on times in microseconds; one stream's thread.
#include <cstddef>
#include <cstdint>

namespace platform::audio {

// The tick at or before `due` on a grid of `tick` microseconds counted from zero.
[[nodiscard]] double release_tick(double due, double tick);

class InputPacer {
  public:
    explicit InputPacer(double block_usec) : block_(block_usec) {}

    // How late data may come and still catch up rather than move the clock.
    static constexpr double LATE_LIMIT_USEC = 50'000.0;
    // How long a backlog may last before the device counts as running fast.
    static constexpr double BACKLOG_LIMIT_USEC = 5'000'000.0;
    // Audio waiting ahead of its time that marks a generator, and the reserve its blocks keep.
    static constexpr double AHEAD_USEC = 100'000.0;
    static constexpr double RESERVE_USEC = 150'000.0;
    // How long after an input's first data the rest of its first chunk may come and still take
    // the reserve: the pieces of a chunk come moments apart, and until then the input has handed
    // on too little for a strip to play, so the clock may still move.
    static constexpr double FIRST_CHUNK_USEC = 20'000.0;

    // When the oldest of `waiting` (at least one) whole blocks may go: `now` or later.
    [[nodiscard]] double due(double now, std::size_t waiting);
    // The oldest block went at `now`, leaving `waiting` whole blocks.
    void released(double now, std::size_t waiting);

  private:
    double block_;
    bool anchored_ = false;
    double first_ = 0.0;                    // when the first data came
    double anchor_ = 0.0;                   // when block 0 was due
    std::uint64_t released_ = 0;            // blocks since the anchor
    double caught_up_ = 0.0;                // when no whole block last waited after a release
    std::size_t least_waiting_ = SIZE_MAX;  // fewest blocks left waiting by a release since then
    bool drained_ = true;                   // no whole block waited after the last release
    bool ahead_ = false;                    // the input's first chunk was ahead of its time
};

}  // namespace platform::audio

// Reports a fader's level to its owner: at once for single steps, at most once per 25 ms while
// dragging, and always the last level of a burst.

export const REPORT_INTERVAL_MS = 25;

/** Time and timers, handed in so that tests can drive them. */
export interface Clock {
  now(): number;
  set_timer(run: () => void, ms: number): unknown;
  clear_timer(handle: unknown): void;
  frame(run: () => void): unknown;
  cancel_frame(handle: unknown): void;
}

export const BROWSER_CLOCK: Clock = {
  now: () => performance.now(),
  set_timer: (run, ms) => setTimeout(run, ms),
  clear_timer: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
  frame: (run) => requestAnimationFrame(run),
  cancel_frame: (handle) => cancelAnimationFrame(handle as number),
};

export class LevelReporter {
  #last: number | undefined;
  #last_time = -Infinity;
  #pending: unknown;
  #report: (level: number) => void;
  #current: () => number;
  #clock: Clock;

  constructor(report: (level: number) => void, current: () => number, clock: Clock) {
    this.#report = report;
    this.#current = current;
    this.#clock = clock;
  }

  /** Takes `level` as already reported, without a call (a drag starts from what the owner knows). */
  remember(level: number): void {
    this.#last = level;
  }

  at_once(level: number): void {
    this.cancel();
    this.#last = level;
    this.#last_time = this.#clock.now();
    this.#report(level);
  }

  /** Reports the current level now, or schedules it for 25 ms after the last report. */
  limited(): void {
    const level = this.#current();
    if (level === this.#last) return;
    const due = this.#last_time + REPORT_INTERVAL_MS;
    const now = this.#clock.now();
    if (now >= due) {
      this.at_once(level);
      return;
    }
    if (this.#pending !== undefined) return;
    this.#pending = this.#clock.set_timer(() => {
      this.#pending = undefined;
      this.limited();
    }, due - now);
  }

  /** End of a burst: the final level goes out at once unless it already went out. */
  settle(): void {
    const level = this.#current();
    if (level !== this.#last) this.at_once(level);
    else this.cancel();
  }

  cancel(): void {
    if (this.#pending === undefined) return;
    this.#clock.clear_timer(this.#pending);
    this.#pending = undefined;
  }
}

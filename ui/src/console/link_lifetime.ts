// What every console adapter keeps about the lifetime of its link. From stop() until the next start()
// the stopped link's reports are ignored, so a user's disconnect is never undone by a late event;
// and every start() or stop() makes the pending answer of an earlier connect command stale, so its
// late failure never overwrites what the newer attempt shows.

export class LinkLifetime {
  #generation = 0;
  #stopped = false;

  /** A new attempt: the link's reports count again. Returns the attempt, for `is_current`. */
  start(): number {
    this.#stopped = false;
    return ++this.#generation;
  }

  /** The user let the link go: its reports and its attempt's answer are ignored from now on. */
  stop(): void {
    this.#stopped = true;
    ++this.#generation;
  }

  /** Whether reports are ignored: after stop(), until the next start(). */
  get ignoring(): boolean {
    return this.#stopped;
  }

  /** Whether `attempt` is still the newest start() with no stop() after it. */
  is_current(attempt: number): boolean {
    return attempt === this.#generation;
  }
}

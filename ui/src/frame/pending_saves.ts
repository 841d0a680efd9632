// The saves that wait for a timer of their own. Each is noted while it waits, so that the end of
// the program makes every one of them at once instead of losing what the timer would have stored.

const waiting = new Set<() => void>();

/** Notes a save that its owner will make later; noting the same save again keeps one entry. */
export function note_pending_save(save: () => void): void {
  waiting.add(save);
}

/** The save was made, or its owner no longer needs it. */
export function drop_pending_save(save: () => void): void {
  waiting.delete(save);
}

/** Makes every noted save now, each once; one that throws does not keep the others from theirs. */
export function make_pending_saves(): void {
  const saves = [...waiting];
  waiting.clear();
  for (const save of saves) {
    try {
      save();
    } catch (err) {
      console.warn(`a pending save failed: ${String(err)}`);
    }
  }
}

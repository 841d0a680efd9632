// Meters draw once per display frame, however often their levels arrive: a meter asks for a draw
// when its level changes, and every meter that asked draws at the next animation frame with the
// levels it holds by then. A page that is not shown gets no animation frames, so its meters draw
// nothing until it is shown again and then draw their latest levels at once.
//
// Levels themselves are plain values (no reactive state): whoever writes them calls
// `levels_moved()` once, and at the next frame every meter that watches levels reads its own and
// draws only when what it shows changes. So a level event runs no effect of any meter.

type Draw = () => void;

const pending = new Set<Draw>();
const watchers = new Set<Draw>();
let levels_asked = false;
const drawn_waiters: (() => void)[] = [];
let frame_asked = false;

const next_frame: (run: () => void) => void =
  typeof requestAnimationFrame === "function"
    ? (run) => void requestAnimationFrame(run)
    : (run) => void setTimeout(run, 16);

function run_frame(): void {
  frame_asked = false;
  const levels = levels_asked;
  levels_asked = false;
  const draws = [...pending];
  pending.clear();
  for (const draw of draws) draw();
  // The watchers are called straight from their own set: a frame of levels copies none of them.
  if (levels) for (const watch of watchers) watch();
  for (const resolve of drawn_waiters.splice(0)) resolve();
}

/** Draws at the next animation frame; asking again before then draws only once. */
export function draw_at_next_frame(draw: Draw): void {
  pending.add(draw);
  if (frame_asked) return;
  frame_asked = true;
  next_frame(run_frame);
}

/** A meter that goes away before its frame draws nothing. */
export function forget_draw(draw: Draw): void {
  pending.delete(draw);
}

/** Runs `watch` at every frame after new levels have arrived, until the returned function is called. */
export function watch_levels(watch: Draw): () => void {
  watchers.add(watch);
  return () => {
    watchers.delete(watch);
  };
}

/** New levels have been written: the meters that watch levels read them at the next frame. */
export function levels_moved(): void {
  if (levels_asked) return;
  levels_asked = true;
  if (frame_asked) return;
  frame_asked = true;
  next_frame(run_frame);
}

/** Settles once the meters asking for a draw now have drawn. */
export function meters_drawn(): Promise<void> {
  if (!frame_asked) return Promise.resolve();
  return new Promise((resolve) => drawn_waiters.push(resolve));
}

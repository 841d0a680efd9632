// Meters draw once per display frame, however often their levels arrive: a meter asks for a draw
// when its level changes, and every meter that asked draws at the next animation frame with the
// levels it holds by then. A page that is not shown gets no animation frames, so its meters draw
// nothing until it is shown again and then draw their latest levels at once.

type Draw = () => void;

const pending = new Set<Draw>();
const drawn_waiters: (() => void)[] = [];
let frame_asked = false;

const next_frame: (run: () => void) => void =
  typeof requestAnimationFrame === "function"
    ? (run) => void requestAnimationFrame(run)
    : (run) => void setTimeout(run, 16);

function run_frame(): void {
  frame_asked = false;
  const draws = [...pending];
  pending.clear();
  for (const draw of draws) draw();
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

/** Settles once the meters asking for a draw now have drawn. */
export function meters_drawn(): Promise<void> {
  if (!frame_asked) return Promise.resolve();
  return new Promise((resolve) => drawn_waiters.push(resolve));
}

// Escape closes the open panel. The panel listens on its window, and on each framed page of the
// program's own, whose key presses never reach the window.

/**
 * The keydown listener of a panel that closes on Escape: it acts while the panel is open, only on
 * an Escape that no earlier handler has consumed, and consumes it.
 */
export function close_on_escape(is_open: () => boolean, close: () => void): (event: KeyboardEvent) => void {
  return (event) => {
    if (!is_open() || event.key !== "Escape" || event.defaultPrevented) return;
    event.preventDefault();
    close();
  };
}

/** Adds the listener to the page in the frame; a page from another origin keeps its keys. */
export function listen_in_frame(
  frame: HTMLIFrameElement | undefined,
  listener: (event: KeyboardEvent) => void,
): void {
  frame?.contentDocument?.addEventListener("keydown", listener);
}

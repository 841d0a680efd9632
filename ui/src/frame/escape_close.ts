// Escape closes the open panel. The panel listens on its window; a framed page of the program's own,
// whose key presses never reach the window, reports an Escape to it as a message.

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

/**
 * Whether a message is a framed page's report of an Escape it left unconsumed: it counts only
 * when it comes from the window of the panel's own frame, never from another frame or page.
 */
export function is_frame_escape(event: MessageEvent, frame: HTMLIFrameElement | undefined): boolean {
  const source = frame?.contentWindow;
  const data: unknown = event.data;
  return (
    source != null &&
    event.source === source &&
    typeof data === "object" &&
    data !== null &&
    (data as { type?: unknown }).type === "escape"
  );
}

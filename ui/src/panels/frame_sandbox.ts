// The sandbox of every frame the panels show. No frame may navigate the window or open new ones.
// A page from elsewhere (news, FAQ) runs its scripts in its own origin, where it can reach neither
// this page nor the command bridge. A page of the program's own (history, manual) runs in an origin
// of its own too: the core serves it in that sandbox whatever frame holds it, and the frame asks
// for the same, so its scripts never share this page's origin. It talks to its panel by messages.

export const OWN_FRAME_SANDBOX = "allow-scripts";
export const REMOTE_FRAME_SANDBOX = "allow-scripts allow-same-origin";

/** Whether a frame address names a document of the program's own: a path on this page's origin. */
export function is_own_document(src: string): boolean {
  return src.startsWith("/") && !src.startsWith("//");
}

export function frame_sandbox(src: string): string {
  return is_own_document(src) ? OWN_FRAME_SANDBOX : REMOTE_FRAME_SANDBOX;
}

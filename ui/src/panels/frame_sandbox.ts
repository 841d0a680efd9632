// The sandbox of every frame the panels show. No frame may navigate the window or open new ones.
// A page from elsewhere (news, FAQ) runs its scripts in its own origin, where it can reach neither
// this page nor the command bridge. A page of the program's own (history, manual) forbids every
// script itself (its Content-Security-Policy is script-src 'none'): the frame still lets scripts
// run, because WebKit calls no listener on a document whose frame forbids them, and the panel
// listens there for Escape.

export const FRAME_SANDBOX = "allow-scripts allow-same-origin";

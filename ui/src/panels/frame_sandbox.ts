// The sandbox of every frame the panels show. No frame may navigate the window or open new ones.
// A page of the program's own (history, manual) gets no scripts, so that the panel can theme it
// without giving it the page's reach; a page from elsewhere (news, FAQ) runs its scripts in its own
// origin, where it can reach neither this page nor the command bridge.

export const OWN_PAGE_SANDBOX = "allow-same-origin";
export const REMOTE_PAGE_SANDBOX = "allow-scripts allow-same-origin";

function place(url: URL): string {
  return `${url.protocol}//${url.host}`;
}

export function frame_sandbox(src: string, page_url: string): string {
  try {
    const page = new URL(page_url);
    return place(new URL(src, page)) === place(page) ? OWN_PAGE_SANDBOX : REMOTE_PAGE_SANDBOX;
  } catch {
    return OWN_PAGE_SANDBOX;
  }
}

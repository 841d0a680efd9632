// The web view's local storage, guarded: a read that fails gives null, a write that fails is dropped.
// settings.json is the durable copy, so nothing here is worth a message.

export const STORAGE_KEYS = { theme: "tvl.theme", mode: "tvl.mode", lang: "tvl.lang" } as const;

export function storage_read(key: string): string | null {
  try {
    return globalThis.localStorage.getItem(key);
  } catch {
    return null;
  }
}

/** Returns false when the write failed. */
export function storage_write(key: string, value: string): boolean {
  try {
    globalThis.localStorage.setItem(key, value);
    return true;
  } catch {
    return false;
  }
}

/** The page's root element, or null outside a document (unit tests in plain node). */
export function root_element(): HTMLElement | null {
  return typeof document === "undefined" ? null : document.documentElement;
}

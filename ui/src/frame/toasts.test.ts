import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { push_toast, ToastStore } from "./toasts.svelte";

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe("push_toast", () => {
  it("gives page-wide ids from 1 and removes each toast after its own lifetime", () => {
    push_toast("downloading", "info", 8000);
    push_toast("up to date", "success");
    expect(ToastStore.list.map((t) => [t.id, t.msg, t.kind])).toEqual([
      [1, "downloading", "info"],
      [2, "up to date", "success"],
    ]);
    vi.advanceTimersByTime(3500);
    expect(ToastStore.list.map((t) => t.id)).toEqual([1]);
    vi.advanceTimersByTime(4499);
    expect(ToastStore.list.map((t) => t.id)).toEqual([1]);
    vi.advanceTimersByTime(1);
    expect(ToastStore.list).toEqual([]);
    push_toast("third");
    expect(ToastStore.list[0]).toEqual({ id: 3, msg: "third", kind: "info" });
  });
});

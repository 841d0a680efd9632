// Short notices on screen, oldest first; each removes itself after its lifetime.

export type ToastKind = "info" | "success" | "error";

export interface Toast {
  id: number;
  msg: string;
  kind: ToastKind;
}

class ToastState {
  list = $state<Toast[]>([]);
  counter = 0;
}

export const ToastStore = new ToastState();

/** `msg` is already translated by the caller and is always shown as plain text. */
export function push_toast(msg: string, kind: ToastKind = "info", ms = 3500): void {
  const id = ++ToastStore.counter;
  ToastStore.list.push({ id, msg, kind });
  setTimeout(() => {
    const index = ToastStore.list.findIndex((toast) => toast.id === id);
    if (index >= 0) ToastStore.list.splice(index, 1);
  }, ms);
}

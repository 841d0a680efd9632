// Keeps keyboard focus inside the active modal panel and hands it back when the panel goes.
// Traps stack: only the newest one acts; releasing one that another trap has taken focus from
// passes its return target on, so a chain of drawers still ends on the element that opened the first.

export const FOCUSABLE_SELECTOR = [
  "a[href]",
  "button:not([disabled])",
  "input:not([disabled])",
  "select:not([disabled])",
  "textarea:not([disabled])",
  "iframe",
  '[contenteditable]:not([contenteditable="false"])',
  '[tabindex]:not([tabindex="-1"])',
].join(",");

interface TrapRecord {
  returnTo: HTMLElement | null;
}

const trap_stack: HTMLElement[] = [];
const trap_records = new Map<HTMLElement, TrapRecord>();

/** Rendered, non-inert focusable descendants in document order. */
export function focusable_within(element: HTMLElement): HTMLElement[] {
  return [...element.querySelectorAll<HTMLElement>(FOCUSABLE_SELECTOR)].filter(
    (el) => el.getClientRects().length > 0 && !el.hasAttribute("inert"),
  );
}

function initial_target(element: HTMLElement): HTMLElement {
  return element.querySelector<HTMLElement>("[data-autofocus]") ?? focusable_within(element)[0] ?? element;
}

const is_active = (element: HTMLElement) => trap_stack[trap_stack.length - 1] === element;

/**
 * Whether a key press is Tab. The physical key decides: WebKitGTK under X hands Shift+Tab over as
 * the key "Unidentified" with the code "Tab".
 */
export const is_tab = (event: Pick<KeyboardEvent, "key" | "code">) =>
  event.key === "Tab" || event.code === "Tab";

export function trap_focus(element: HTMLElement): { destroy(): void } {
  const doc = element.ownerDocument;
  const active = doc.activeElement;
  trap_records.set(element, { returnTo: active instanceof HTMLElement ? active : null });
  trap_stack.push(element);

  const on_keydown = (event: KeyboardEvent) => {
    if (!is_tab(event) || !is_active(element)) return;
    const items = focusable_within(element);
    if (items.length === 0) {
      event.preventDefault();
      element.focus();
      return;
    }
    const first = items[0]!;
    const last = items[items.length - 1]!;
    const current = doc.activeElement;
    const outside = !(current instanceof Node) || !element.contains(current);
    if (event.shiftKey) {
      if (current === element || current === first || outside) {
        event.preventDefault();
        last.focus();
      }
    } else if (current === element || current === last || outside) {
      event.preventDefault();
      first.focus();
    }
  };

  const on_focusin = (event: FocusEvent) => {
    if (!is_active(element)) return;
    const target = event.target;
    if (target instanceof Node && element.contains(target)) return;
    initial_target(element).focus({ preventScroll: true });
  };

  doc.addEventListener("keydown", on_keydown, true);
  doc.addEventListener("focusin", on_focusin);
  initial_target(element).focus({ preventScroll: true });

  return {
    destroy() {
      doc.removeEventListener("keydown", on_keydown, true);
      doc.removeEventListener("focusin", on_focusin);
      const index = trap_stack.indexOf(element);
      if (index >= 0) trap_stack.splice(index, 1);
      const record = trap_records.get(element);
      trap_records.delete(element);
      const return_to = record?.returnTo ?? null;

      const focused = doc.activeElement ?? doc.body;
      if (!element.contains(focused)) {
        for (const [other, other_record] of trap_records) {
          if (other.contains(focused)) {
            other_record.returnTo = return_to;
            return;
          }
        }
      }
      if (return_to && return_to.isConnected) return_to.focus({ preventScroll: true });
    },
  };
}

// Something dragged from another program and dropped onto the page would otherwise be opened by
// the web view in the page's place. Only a field that takes what is dropped (text into a text
// field, a file into a file field) takes a drop; anywhere else the drop is refused before it
// lands, and the pointer shows so.

const TEXT_INPUTS = new Set(["text", "search", "email", "url", "tel", "password", "number", "file"]);

/** Whether a drop onto the element edits a field rather than opens what was dropped. */
export function takes_drop(target: EventTarget | null): boolean {
  if (!(target instanceof Element)) return false;
  const field = target.closest("input, textarea");
  if (field instanceof HTMLInputElement) {
    return TEXT_INPUTS.has(field.type) && !field.disabled && (field.type === "file" || !field.readOnly);
  }
  if (field instanceof HTMLTextAreaElement) return !field.disabled && !field.readOnly;
  return false;
}

function refuse_unless_taken(event: DragEvent): void {
  if (takes_drop(event.target)) return;
  // A handled drag whose effect is "none" is one the web view neither drops nor opens.
  event.preventDefault();
  if (event.dataTransfer) event.dataTransfer.dropEffect = "none";
}

/** From now on the document refuses every drop that no field takes. */
export function refuse_opening_drops(target: Document): void {
  for (const type of ["dragenter", "dragover", "drop"] as const) {
    target.addEventListener(type, refuse_unless_taken, true);
  }
}

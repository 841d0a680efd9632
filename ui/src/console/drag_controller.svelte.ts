// One shared drag for reordering: what is dragged, what lies under the pointer, and who takes
// a drop of each kind.

export interface DragPayload {
  kind: string;
  trackId: string;
}

export type DropHandler = (target: string, payload: DragPayload) => void;

export class DragControllerState {
  active = $state(false);
  payload = $state<DragPayload | undefined>();
  hoverKey = $state<string | undefined>();
  #handlers = new Map<string, DropHandler>();

  begin(payload: DragPayload): void {
    this.active = true;
    this.payload = payload;
    this.hoverKey = undefined;
  }

  setHover(key: string | undefined): void {
    this.hoverKey = key;
  }

  /** Returns the way to take the handler back out; it leaves a newer handler of the kind alone. */
  registerDropKind(kind: string, handler: DropHandler): () => void {
    this.#handlers.set(kind, handler);
    return () => {
      if (this.#handlers.get(kind) === handler) this.#handlers.delete(kind);
    };
  }

  /** Ends the drag; a key "kind:target" hands the payload to that kind's handler. */
  end(key: string | undefined): void {
    const was_active = this.active;
    const payload = this.payload;
    this.active = false;
    this.payload = undefined;
    this.hoverKey = undefined;
    if (!was_active || !payload || !key) return;
    const colon = key.indexOf(":");
    if (colon <= 0) return;
    this.#handlers.get(key.slice(0, colon))?.(key.slice(colon + 1), payload);
  }
}

export const DragController = new DragControllerState();

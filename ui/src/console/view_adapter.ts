// What the console view reads and calls of a surface's console adapter. Every console adapter
// (DHD, Ember+, desktop) has this shape; the view knows nothing else of it.

export interface ViewFader {
  id: number;
  label: string;
  fader: number;
  on: boolean;
  pfl1: boolean;
  meter?: { input?: readonly number[] };
  onWritable?: boolean;
  pflWritable?: boolean;
}

export interface ViewAdapter {
  readonly config: { faderMin?: number; faderMax?: number };
  readonly faders: readonly ViewFader[];
  bindings: number[];
  setFader(id: number, db: number): void;
  setOn(id: number, on: boolean): void;
  setPfl(id: number, pfl: boolean): void;
}

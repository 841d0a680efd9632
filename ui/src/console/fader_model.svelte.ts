// What one fader control does with the user's input: every path sets a level through the same
// rule (a step multiple within the range, or −∞), and drags report at most once per 25 ms.

import { db_to_position, position_to_db, snap_level } from "./level_scale";
import { BROWSER_CLOCK, LevelReporter, type Clock } from "./level_reporter";
import { fader_layout } from "./fader_layout";

export interface FaderInputs {
  min_db: number;
  max_db: number;
  step: number;
  defaultValue: number;
  height: number;
  disabled: boolean;
  onChange: (db: number) => void;
  onTouchStart: () => void;
  onTouchEnd: () => void;
}

/** The level the owner shares with the control. */
export interface LevelBinding {
  get(): number;
  set(db: number): void;
}

interface Drag {
  start_y: number;
  start_position: number;
  y: number;
}

export class FaderModel {
  dragging = $state(false);
  #inputs: () => FaderInputs;
  #level: LevelBinding;
  #clock: Clock;
  #reporter: LevelReporter;
  #drag: Drag | undefined;
  #frame: unknown;

  constructor(inputs: () => FaderInputs, level: LevelBinding, clock: Clock = BROWSER_CLOCK) {
    this.#inputs = inputs;
    this.#level = level;
    this.#clock = clock;
    this.#reporter = new LevelReporter((db) => this.#inputs().onChange(db), level.get, clock);
  }

  get position(): number {
    return db_to_position(this.#level.get(), this.#inputs().max_db);
  }

  #set(candidate: number, report: "now" | "limited"): void {
    const { min_db, max_db, step } = this.#inputs();
    const next = snap_level(candidate, min_db, max_db, step);
    if (next === this.#level.get()) return;
    this.#level.set(next);
    if (report === "now") this.#reporter.at_once(next);
    else this.#reporter.limited();
  }

  /** Steps count from the bottom of the range when the fader is fully down. */
  #nudge(steps: number): void {
    const { min_db, step } = this.#inputs();
    const level = this.#level.get();
    this.#set((Number.isFinite(level) ? level : min_db) + steps * step, "now");
  }

  press(pointer_y: number): boolean {
    if (this.#inputs().disabled) return false;
    this.#drag = { start_y: pointer_y, start_position: this.position, y: pointer_y };
    this.#reporter.remember(this.#level.get());
    this.dragging = true;
    this.#inputs().onTouchStart();
    return true;
  }

  move(pointer_y: number): void {
    if (!this.#drag) return;
    this.#drag.y = pointer_y;
    if (this.#frame !== undefined) return;
    this.#frame = this.#clock.frame(() => {
      this.#frame = undefined;
      this.#follow_pointer();
    });
  }

  #follow_pointer(): void {
    const drag = this.#drag;
    if (!drag) return;
    const { height, max_db } = this.#inputs();
    const { travel } = fader_layout(height, false, "right");
    const position = Math.min(1, Math.max(0, drag.start_position + (drag.start_y - drag.y) / travel));
    this.#set(position_to_db(position, max_db), "limited");
  }

  release(): void {
    this.#cancel_frame();
    if (!this.#drag) return;
    this.#drag = undefined;
    this.dragging = false;
    this.#reporter.settle();
    this.#inputs().onTouchEnd();
  }

  wheel(delta_y: number): boolean {
    if (this.#inputs().disabled) return false;
    this.#nudge(delta_y < 0 ? 1 : -1);
    return true;
  }

  double_click(): void {
    if (this.#inputs().disabled) return;
    this.#set(this.#inputs().defaultValue, "now");
  }

  /** Returns whether the key was the fader's. */
  key(key: string, shift: boolean): boolean {
    const { disabled, min_db, max_db } = this.#inputs();
    if (disabled) return false;
    const steps = shift ? 10 : 1;
    switch (key) {
      case "ArrowUp":
      case "ArrowRight":
        this.#nudge(steps);
        return true;
      case "ArrowDown":
      case "ArrowLeft":
        this.#nudge(-steps);
        return true;
      case "Home":
        this.#set(max_db, "now");
        return true;
      case "End":
        this.#set(min_db, "now");
        return true;
      default:
        return false;
    }
  }

  #cancel_frame(): void {
    if (this.#frame === undefined) return;
    this.#clock.cancel_frame(this.#frame);
    this.#frame = undefined;
  }

  destroy(): void {
    this.#cancel_frame();
    this.#reporter.cancel();
  }
}

// What the eight-strip view keeps and does besides drawing: the levels its faders show, which
// faders the user holds, and the user's moves, touches and clicks sent as Mackie Control messages.

import { send_logged } from "../bridge/logged_send";
import { TOUCH_NOTE } from "./mackie";
import { STRIPS, type McuModel } from "./mcu_model.svelte";
import { level_to_position, meter_step_level, position_to_level, strip_label } from "./strip_levels";

/** A strip's four buttons, top to bottom: note = base + strip. */
export const STRIP_BUTTONS = [
  { label: "R", name: "Rec", base: 0, lit: "#ef4444", unlit: undefined },
  { label: "S", name: "Solo", base: 8, lit: "#eab308", unlit: undefined },
  { label: "M", name: "Mute", base: 16, lit: "#6366f1", unlit: undefined },
  { label: "✓", name: "Select", base: 24, lit: "#ef4444", unlit: "#22c55e" },
] as const;

export const SELECT_BASE = 24;
const NOTE_ON = 0x90;

export class McuViewState {
  readonly model: McuModel;
  /** The level each fader shows, in dB. */
  levels = $state<number[]>(new Array<number>(STRIPS).fill(-Infinity));
  dragging = $state<boolean[]>(new Array<boolean>(STRIPS).fill(false));

  constructor(model: McuModel) {
    this.model = model;
  }

  /** Shows the model's fader positions on every strip the user is not holding. */
  follow_faders(faders: readonly number[]): void {
    for (let i = 0; i < STRIPS; i++) {
      if (!this.dragging[i]) this.levels[i] = position_to_level(faders[i] ?? 0);
    }
  }

  fader_moved(strip: number, db: number): void {
    const position = level_to_position(db);
    this.model.state.faders[strip] = position;
    this.model.setFader(strip, position);
  }

  touch(strip: number, on: boolean): void {
    this.dragging[strip] = on;
    this.model.state.faderTouched[strip] = on;
    this.#note(TOUCH_NOTE + strip, on ? 127 : 0);
  }

  /** A click is a press and a release; the button lights only when the workstation lights it. */
  press(note: number): void {
    this.#note(note, 127);
    this.#note(note, 0);
  }

  lit(note: number): boolean {
    return this.model.ledMap[note] === true;
  }

  label(strip: number): string {
    return strip_label(this.model.state.lcdLine1, strip);
  }

  meter_step(strip: number): number {
    return this.model.state.meters[strip] ?? 0;
  }

  meter_level(strip: number): number {
    return meter_step_level(this.meter_step(strip));
  }

  #note(note: number, velocity: number): void {
    if (!this.model.mcuActive.active) return;
    void send_logged("mcu_send", { coreId: this.model.coreId, bytes: [NOTE_ON, note, velocity] });
  }
}

/** A strip colour of the 0 to 127 scale as CSS. */
export function strip_colour(r: number, g: number, b: number): string {
  const channel = (value: number) => Math.round((value * 255) / 127);
  return `rgb(${channel(r)}, ${channel(g)}, ${channel(b)})`;
}

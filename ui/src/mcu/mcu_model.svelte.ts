// The user interface's model of one emulated Mackie Control surface: what the workstation has set,
// decoded from the MIDI it sends, and the surface's own actions sent back as MIDI, in MCU mode only.

import { send_logged } from "../bridge/logged_send";
import { levels_moved } from "../console/meter_frames";
import {
  decode_timecode,
  encode_device_call,
  lcd_text,
  LCD_COMMAND,
  LCD_WIDTH,
  MACKIE_HEADER,
  METER_TOP_STEP,
  TIMECODE_COMMAND,
  TIMECODE_DIGITS,
  TOUCH_NOTE,
  VPOT_CONTROLLER,
  write_row,
  type DeviceArgs,
} from "./mackie";

export const STRIPS = 8;
/** The eight strips and the master, indexed by the pitch bend's channel. */
export const FADERS = 9;
export const FADER_TOP = 16383;

export interface LedEntry {
  btn: number;
  on: boolean;
}

export interface VPotRing {
  ch: number;
  pos: number;
  mode: number;
}

/**
 * The meter step of each strip. Meter messages arrive up to 400 times a second, far more often than
 * the display shows them, so the steps are no reactive state (being a class, reactive state leaves
 * an instance as it is): a meter message writes its step and calls `levels_moved()`, and the
 * meters read the steps at the next display frame.
 */
export class MeterSteps extends Array<number> {}

export interface McuState {
  faders: number[];
  faderTouched: boolean[];
  leds: LedEntry[];
  meters: MeterSteps;
  vpot: VPotRing[];
  /** Upper LCD row: display offsets 0 to 55. */
  lcdLine1: string;
  /** Lower LCD row: display offsets 56 to 111. */
  lcdLine0: string;
  timecode: string;
}

export function initial_state(): McuState {
  return {
    faders: new Array<number>(FADERS).fill(0),
    faderTouched: new Array<boolean>(FADERS).fill(false),
    leds: [],
    meters: new MeterSteps(STRIPS).fill(0),
    vpot: Array.from({ length: STRIPS }, (_, ch) => ({ ch, pos: 0, mode: 0 })),
    lcdLine1: " ".repeat(LCD_WIDTH),
    lcdLine0: " ".repeat(LCD_WIDTH),
    timecode: " ".repeat(TIMECODE_DIGITS),
  };
}

const no_leds = () => new Array<boolean>(256).fill(false);

const is_byte = (value: unknown): value is number =>
  typeof value === "number" && Number.isInteger(value) && value >= 0 && value <= 255;

function starts_with(bytes: readonly number[], prefix: readonly number[]): boolean {
  return prefix.every((byte, i) => bytes[i] === byte);
}

export class McuModel {
  readonly coreId: string;
  _mcuMode = false;
  mcuActive = $state({ active: false });
  ledMap = $state<boolean[]>(no_leds());
  state = $state<McuState>(initial_state());

  constructor(coreId: string) {
    this.coreId = coreId;
  }

  setMcuMode(on: boolean): void {
    this._mcuMode = on;
    this.mcuActive.active = on;
    this.reset();
  }

  reset(): void {
    this.state = initial_state();
    this.ledMap = no_leds();
  }

  /** Applies one MIDI message from the workstation; a message that is not all bytes is ignored. */
  processMidi(bytes: readonly unknown[]): void {
    if (bytes.length === 0 || !bytes.every(is_byte)) return;
    const midi = bytes as readonly number[];
    const status = midi[0]!;
    const high = status & 0xf0;
    const channel = status & 0x0f;
    if (status === 0xf0) this.#sysex(midi);
    else if (high === 0xe0 && midi.length >= 3) {
      if (channel < FADERS) this.state.faders[channel] = ((midi[2]! & 0x7f) << 7) | (midi[1]! & 0x7f);
    } else if ((high === 0x90 || high === 0x80) && midi.length >= 3)
      this.#note(midi[1]!, high === 0x90 && midi[2]! > 0);
    else if (high === 0xd0 && midi.length >= 2) {
      const strip = (midi[1]! >> 4) & 7;
      const step = midi[1]! & 0x0f;
      if (step <= METER_TOP_STEP) {
        this.state.meters[strip] = step;
        levels_moved();
      }
    } else if (high === 0xb0 && midi.length >= 3) {
      const strip = midi[1]! - VPOT_CONTROLLER;
      const ring = this.state.vpot[strip];
      if (strip >= 0 && strip < STRIPS && ring) {
        ring.pos = midi[2]! & 0x0f;
        ring.mode = (midi[2]! >> 4) & 7;
      }
    }
  }

  #note(note: number, lit: boolean): void {
    if (note >= TOUCH_NOTE && note < TOUCH_NOTE + FADERS) this.state.faderTouched[note - TOUCH_NOTE] = lit;
    this.ledMap[note] = lit;
    const entry = this.state.leds.find((led) => led.btn === note);
    if (entry) entry.on = lit;
    else if (lit) this.state.leds.push({ btn: note, on: true });
  }

  #sysex(bytes: readonly number[]): void {
    if (bytes.length < 6 || !starts_with(bytes, MACKIE_HEADER)) return;
    const command = bytes[5];
    if (command === LCD_COMMAND && bytes.length >= 8) {
      const offset = bytes[6]!;
      const text = lcd_text(bytes.slice(7, -1));
      if (offset >= LCD_WIDTH) this.state.lcdLine0 = write_row(this.state.lcdLine0, offset - LCD_WIDTH, text);
      else this.state.lcdLine1 = write_row(this.state.lcdLine1, offset, text);
    } else if (command === TIMECODE_COMMAND && bytes.length >= 17) {
      this.state.timecode = decode_timecode(bytes.slice(6, 16));
    }
  }

  setFader(ch: number, val: number): void {
    this._post("/api/mirevo/fader", { ch, val });
  }
  setLed(btn: number, on: boolean): void {
    this._post("/api/mirevo/led", { btn, on });
  }
  setVPot(ch: number, pos: number, mode = 0, center = false): void {
    this._post("/api/mirevo/vpot", { ch, pos, mode, center });
  }
  setMeter(ch: number, level: number): void {
    this._post("/api/mirevo/meter", { ch, level });
  }
  setLine(line: number, text: string): void {
    this._post("/api/mirevo/display", { line, text });
  }
  setTimecode(text: string): void {
    this._post("/api/mirevo/display", { timecode: text });
  }
  // The surface's per-channel texts and colours have no Mackie Control message: they send nothing.
  setChName(ch: number, text: string): void {
    this._post("/api/mirevo/display", { ch, name: text });
  }
  setChVal(ch: number, text: string): void {
    this._post("/api/mirevo/display", { ch, value: text });
  }
  setChName2(ch: number, text: string): void {
    this._post("/api/mirevo/display", { ch, name2: text });
  }
  setChVal2(ch: number, text: string): void {
    this._post("/api/mirevo/display", { ch, value2: text });
  }
  setColors(colors: unknown): void {
    this._post("/api/mirevo/color", { colors });
  }
  init(): void {
    this._post("/api/mirevo/init", {});
  }
  refresh(): void {}

  /** Sends the call's bytes in MCU mode; the state changes only when the workstation answers. */
  _post(call: string, args: DeviceArgs): void {
    const bytes = encode_device_call(call, args);
    if (!this._mcuMode || bytes.length === 0) return;
    void send_logged("mcu_send", { coreId: this.coreId, bytes });
  }
}

const models = new Map<string, McuModel>();

export function mcu_model_for(coreId: string): McuModel {
  let model = models.get(coreId);
  if (!model) {
    model = new McuModel(coreId);
    models.set(coreId, model);
  }
  return model;
}

export function mcu_model_get(coreId: string): McuModel | undefined {
  return models.get(coreId);
}

export function drop_mcu_model(coreId: string): void {
  models.delete(coreId);
}

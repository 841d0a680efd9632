// The Mackie Control messages of the emulated eight-strip surface: the pieces of the workstation's
// messages the model reads, and the device calls of the surface turned into MIDI bytes.

/** F0 00 00 66 14: SysEx of a Mackie Control main unit. */
export const MACKIE_HEADER: readonly number[] = [0xf0, 0x00, 0x00, 0x66, 0x14];
export const SYSEX_END = 0xf7;
export const LCD_COMMAND = 0x12;
export const TIMECODE_COMMAND = 0x10;

/** Characters in each LCD row; the lower row starts at display offset 56. */
export const LCD_WIDTH = 56;
export const TIMECODE_DIGITS = 10;
/** Notes 104 to 112 report the touch of faders 0 to 8. */
export const TOUCH_NOTE = 104;
export const VPOT_CONTROLLER = 48;
export const METER_TOP_STEP = 12;
/** The digit value that shows as a blank. */
const BLANK_DIGIT = 15;
const COLON_MARK = 0x40;

const DEVICE = "/api/mirevo";

/** The arguments of a device call; which keys matter depends on the call. */
export interface DeviceArgs {
  ch?: number;
  val?: number;
  btn?: number;
  on?: boolean;
  level?: number;
  pos?: number;
  mode?: number;
  center?: boolean;
  line?: number;
  text?: string;
  timecode?: string;
  [key: string]: unknown;
}

const int = (value: unknown): number =>
  typeof value === "number" && Number.isFinite(value) ? Math.trunc(value) : 0;

/** The ten timecode slots, rightmost digit first; a digit followed by ":" carries the colon mark. */
export function encode_timecode(text: string): number[] {
  const digits: number[] = [];
  for (let i = 0; i < text.length; i++) {
    const char = text[i]!;
    if (char === ":") continue;
    const value = char >= "0" && char <= "9" ? char.charCodeAt(0) - 48 : BLANK_DIGIT;
    digits.push(text[i + 1] === ":" ? value | COLON_MARK : value);
  }
  const slots = new Array<number>(TIMECODE_DIGITS).fill(BLANK_DIGIT);
  for (let e = 0; e < TIMECODE_DIGITS && e < digits.length; e++) slots[e] = digits[digits.length - 1 - e]!;
  return slots;
}

/**
 * The timecode text of ten slots (rightmost digit first): every digit is kept, each followed by ":"
 * when it carries the colon mark, so a colon never pushes a digit off the display.
 */
export function decode_timecode(slots: readonly number[]): string {
  let text = "";
  for (let e = slots.length - 1; e >= 0; e--) {
    const slot = slots[e]!;
    const digit = slot & 15;
    text += digit === BLANK_DIGIT ? " " : String(digit);
    if (slot & COLON_MARK) text += ":";
  }
  return text;
}

/** A row of exactly 56 characters. */
export function fit_row(row: string): string {
  return row.length >= LCD_WIDTH ? row.slice(0, LCD_WIDTH) : row.padEnd(LCD_WIDTH, " ");
}

/** Writes text into an LCD row from `start` on, stopping at the row's end; a start off the row changes nothing. */
export function write_row(row: string, start: number, text: string): string {
  if (!Number.isInteger(start) || start < 0 || start >= LCD_WIDTH) return row;
  const fitted = fit_row(row);
  const kept = text.slice(0, LCD_WIDTH - start);
  return fitted.slice(0, start) + kept + fitted.slice(start + kept.length);
}

/** LCD character codes as text: control codes show as blanks. */
export function lcd_text(codes: readonly number[]): string {
  return codes.map((code) => (code < 32 ? " " : String.fromCharCode(code))).join("");
}

function display_line(line: number, text: string): number[] {
  const codes = Array.from(fit_row(text), (char) => char.charCodeAt(0) & 0x7f);
  return [...MACKIE_HEADER, LCD_COMMAND, line === 0 ? LCD_WIDTH : 0, ...codes, SYSEX_END];
}

/** The MIDI bytes of one device call of the emulated surface; empty for calls that send nothing. */
export function encode_device_call(call: string, args: DeviceArgs): number[] {
  switch (call) {
    case `${DEVICE}/fader`: {
      const val = int(args.val);
      return [0xe0 | (int(args.ch) & 15), val & 127, (val >> 7) & 127];
    }
    case `${DEVICE}/led`:
      return [0x90, int(args.btn) & 127, args.on ? 127 : 0];
    case `${DEVICE}/meter`:
      return [0xd0, ((int(args.ch) & 7) << 4) | (int(args.level) & 15)];
    case `${DEVICE}/vpot`:
      return [0xb0, 0x30 | (int(args.ch) & 7), int(args.pos) & 127];
    case `${DEVICE}/display`:
      if (typeof args.timecode === "string") {
        return [...MACKIE_HEADER, TIMECODE_COMMAND, ...encode_timecode(args.timecode), SYSEX_END];
      }
      if ((args.line === 0 || args.line === 1) && typeof args.text === "string") {
        return display_line(args.line, args.text);
      }
      return [];
    default:
      return [];
  }
}

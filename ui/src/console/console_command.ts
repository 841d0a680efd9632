// The console command: the small JSON text with which the Ember+ and desktop adapters ask the core
// to change one channel (read by `ember_send` and `desktop_send`).

import { outgoing_level } from "./strip_rules";

export type ConsoleCommand =
  | { type: "setFader"; ch: number; value: number }
  | { type: "setOn"; ch: number; value: boolean }
  | { type: "setPfl"; ch: number; value: boolean };

/**
 * The compact text of a command, keys in the order type, ch, value. A fader level is always a
 * number: a fader fully down goes out as -160. A level that is no number at all (NaN) makes no
 * command, so that nothing moves to a value nobody chose.
 */
export function console_command_text(command: ConsoleCommand): string | undefined {
  if (command.type === "setFader") {
    if (Number.isNaN(command.value)) return undefined;
    return JSON.stringify({ type: command.type, ch: command.ch, value: outgoing_level(command.value) });
  }
  return JSON.stringify({ type: command.type, ch: command.ch, value: command.value });
}

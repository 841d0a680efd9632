// Commands whose failure matters only to the log: a send to a link that may be going, the stop of a
// link the page has already let go. The caller never waits on them; a failure is reported, never
// swallowed.

import type { CommandArgs, CommandName } from "./protocol";
import { error_text, invoke } from "./transport";

/** Calls `cmd`; settles once it has answered, and reports a failure to the log instead of rejecting. */
export function send_logged<K extends CommandName>(cmd: K, args: CommandArgs<K>): Promise<void> {
  return invoke(cmd, args).then(
    () => undefined,
    (err: unknown) => console.warn(`${cmd} failed: ${error_text(err)}`),
  );
}

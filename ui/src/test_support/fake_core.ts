// A stand-in for the core behind the native message handler, for unit tests: each command is
// answered by a function of the test (returning a value, or throwing the error text).

import { use_transport_for_tests } from "../bridge/transport";

export type Answer = (args: Record<string, unknown>) => unknown;

export interface FakeCore {
  calls: { cmd: string; args: Record<string, unknown> }[];
  answer(cmd: string, fn: Answer): void;
  /** Makes every later call of `cmd` wait until the returned function is called. */
  hold(cmd: string): () => void;
}

export function install_fake_core(): FakeCore {
  const answers = new Map<string, Answer>();
  const held = new Map<string, Promise<void>>();
  const calls: FakeCore["calls"] = [];
  const handler = {
    async postMessage(message: string) {
      const { cmd, args } = JSON.parse(message) as { cmd: string; args: Record<string, unknown> };
      calls.push({ cmd, args });
      await held.get(cmd);
      const fn = answers.get(cmd);
      if (!fn) throw `Command ${cmd} not found`;
      return JSON.stringify(fn(args) ?? null);
    },
  };
  use_transport_for_tests({
    webkit: { messageHandlers: { tavilorne: handler } },
    __TAVILORNE__: { token: "t0k" },
    location: { search: "", host: "" },
  });
  return {
    calls,
    answer: (cmd, fn) => void answers.set(cmd, fn),
    hold(cmd) {
      let release!: () => void;
      held.set(cmd, new Promise<void>((resolve) => (release = resolve)));
      return () => {
        held.delete(cmd);
        release();
      };
    },
  };
}

/** Lets every queued promise callback run. */
export async function flush(): Promise<void> {
  for (let i = 0; i < 20; i++) await Promise.resolve();
}

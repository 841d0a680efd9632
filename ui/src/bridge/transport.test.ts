import { describe, expect, it } from "vitest";
import {
  CommandError,
  dispatch_event,
  invoke,
  listen,
  NO_BRIDGE_TEXT,
  use_transport_for_tests,
} from "./transport";

function native_window(reply: (message: string) => Promise<unknown>) {
  const win = {
    webkit: { messageHandlers: { tavilorne: { postMessage: reply } } },
    __TAVILORNE__: { token: "abc123" },
    location: { search: "", host: "" },
  } as Parameters<typeof use_transport_for_tests>[0] & {
    __tavilorne_events?: (batch: unknown) => void;
  };
  use_transport_for_tests(win);
  return win;
}

describe("transport", () => {
  it("sends token, command and arguments as one JSON text and parses the JSON text it gets back", async () => {
    const sent: string[] = [];
    native_window(async (message) => {
      sent.push(message);
      return '{"available":false,"current":"35.1016","latest":"","url":"","sha256":""}';
    });
    const status = await invoke("check_update", {});
    expect(JSON.parse(sent[0]!)).toEqual({ token: "abc123", cmd: "check_update", args: {} });
    expect(status.current).toBe("35.1016");
    native_window(async () => "null");
    expect(await invoke("show_main_window", {})).toBeNull();
  });

  it.each([
    ["an Error", new Error("only http(s) URLs are allowed")],
    ["a string", "only http(s) URLs are allowed"],
  ])("surfaces a rejection given as %s unchanged", async (_name, rejection) => {
    native_window(() => Promise.reject(rejection));
    const err = await invoke("open_url", { url: "file:///etc" }).catch((e: unknown) => e);
    expect(err).toBeInstanceOf(CommandError);
    expect((err as Error).message).toBe("only http(s) URLs are allowed");
  });

  it("without a shell or a bridge token every command and subscription fails", async () => {
    use_transport_for_tests({ location: { search: "?other=1", host: "x" } });
    await expect(invoke("app_version", {})).rejects.toThrow(NO_BRIDGE_TEXT);
    await expect(listen("dhd:event", () => {})).rejects.toThrow(NO_BRIDGE_TEXT);
    use_transport_for_tests(undefined);
    await expect(invoke("load_settings", {})).rejects.toThrow(NO_BRIDGE_TEXT);
  });

  it("delivers core events to their listeners through the page's entry point", async () => {
    const win = native_window(async () => "null");
    const got: string[] = [];
    const stop = await listen("mcu:event", (e) => got.push(`${e.event} ${e.payload}`));
    await listen("mcu:event", () => {
      throw new Error("a broken listener does not stop the others");
    });
    const warn = console.warn;
    console.warn = () => {};
    win.__tavilorne_events!([
      ["mcu:event", '{"type":"connected","coreId":"m1"}'],
      ["other:event", "{}"],
    ]);
    stop();
    dispatch_event("mcu:event", "{}");
    console.warn = warn;
    expect(got).toEqual(['mcu:event {"type":"connected","coreId":"m1"}']);
  });

  it("hands a burst of mixed events to their listeners, every one, in the order emitted", async () => {
    const win = native_window(async () => "null");
    const names = ["dhd:event", "mcu:event", "desktop:event", "ember:event"] as const;
    const got: string[] = [];
    const everything: string[] = [];
    for (const name of names) {
      await listen(name, (e) => got.push(`${e.event}#${e.payload}`));
      await listen(name, (e) => everything.push(e.payload));
    }
    const burst: [string, string][] = Array.from({ length: 1000 }, (_, n) => [
      names[(n * 7) % 4]!,
      String(n),
    ]);
    // The core hands events over in batches of any size, one after another.
    for (const size of [1, 2, 997]) win.__tavilorne_events!(burst.splice(0, size));
    expect(burst).toHaveLength(0);
    expect(got).toEqual(Array.from({ length: 1000 }, (_, n) => `${names[(n * 7) % 4]}#${n}`));
    expect(everything).toEqual(Array.from({ length: 1000 }, (_, n) => String(n)));
  });

  it.each([
    ["no batch", "nothing"],
    ["an entry that is no pair", [["mcu:event", "1"], "mcu:event", ["mcu:event", "2"]]],
    [
      "a name that is no text",
      [
        [7, "x"],
        ["mcu:event", "1"],
        ["mcu:event", "2"],
      ],
    ],
    [
      "an unknown name",
      [
        ["mcu:other", "x"],
        ["mcu:event", "1"],
        ["mcu:event", "2"],
      ],
    ],
  ])("passes over %s and delivers the rest in order", async (_case, batch) => {
    const win = native_window(async () => "null");
    const got: string[] = [];
    await listen("mcu:event", (e) => got.push(e.payload));
    win.__tavilorne_events!(batch);
    expect(got).toEqual(Array.isArray(batch) ? ["1", "2"] : []);
  });
});

import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { flush, install_fake_core } from "../test_support/fake_core";
import { send_logged } from "./logged_send";

beforeEach(() => {
  vi.spyOn(console, "warn").mockImplementation(() => {});
});
afterEach(() => {
  vi.restoreAllMocks();
});

describe("send_logged", () => {
  it("settles without a word when the command succeeds", async () => {
    const core = install_fake_core();
    core.answer("dhd_send", () => null);
    await expect(send_logged("dhd_send", { coreId: "dhd-1", text: "{}" })).resolves.toBeUndefined();
    expect(core.calls).toEqual([{ cmd: "dhd_send", args: { coreId: "dhd-1", text: "{}" } }]);
    expect(console.warn).not.toHaveBeenCalled();
  });

  it.each([
    [
      "an error text",
      () => {
        throw "mcu CMD_QUEUE full";
      },
      "mcu_send failed: mcu CMD_QUEUE full",
    ],
    ["a missing command", undefined, "mcu_send failed: Command mcu_send not found"],
  ])("reports %s to the log and still settles", async (_name, answer, logged) => {
    const core = install_fake_core();
    if (answer) core.answer("mcu_send", answer);
    await expect(
      send_logged("mcu_send", { coreId: "mcu-1", bytes: [0x90, 1, 127] }),
    ).resolves.toBeUndefined();
    await flush();
    expect(vi.mocked(console.warn).mock.calls).toEqual([[logged]]);
  });

  it("never logs the arguments, which may carry a console's texts", async () => {
    const core = install_fake_core();
    core.answer("dhd_send", () => {
      throw "no session";
    });
    await send_logged("dhd_send", { coreId: "dhd-1", text: '{"token":"s3cret"}' });
    expect(JSON.stringify(vi.mocked(console.warn).mock.calls)).not.toContain("s3cret");
  });
});

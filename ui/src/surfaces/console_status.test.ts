import { describe, expect, it } from "vitest";
import { console_status } from "./console_status";

const config = (connected: boolean, scanning: boolean, error = "") => ({ connected, scanning, error });

describe("console_status", () => {
  it.each([
    [config(true, true), { state: "scanning", parts: [{ text: "10.0.0.5 · Scanning…" }] }],
    [config(false, true, "old"), { state: "scanning", parts: [{ text: "10.0.0.5 · Scanning…" }] }],
    [config(true, false), { state: "ok", parts: [{ text: "10.0.0.5 · Live · 12 ch" }] }],
    [config(false, false, "IP[:PORT] required"), { state: "error", parts: [{ text: "IP[:PORT] required" }] }],
    [config(false, false), undefined],
  ])("%j reads %j", (status, line) => {
    expect(console_status(status, 12, "10.0.0.5", "Scanning…")).toEqual(line);
  });
});

import { describe, expect, it } from "vitest";
import { console_status } from "./console_status";

const config = (connected: boolean, scanning: boolean, error = "") => ({ connected, scanning, error });

describe("console_status", () => {
  it.each([
    [config(true, true), { state: "scanning", parts: [{ text: "10.0.0.5 · Scanning…" }] }],
    // The Ember+ link reports its progress ("Connecting...") in the error field while scanning.
    [config(false, true, "Connecting..."), { state: "scanning", parts: [{ text: "10.0.0.5 · Scanning…" }] }],
    [config(true, false), { state: "ok", parts: [{ text: "10.0.0.5 · Live · 12 ch" }] }],
    // A refused token or a scan that timed out leaves the WebSocket open: the failure still shows.
    [config(true, false, "DHD: invalid token"), { state: "error", parts: [{ text: "DHD: invalid token" }] }],
    [config(true, false, "Scan timeout"), { state: "error", parts: [{ text: "Scan timeout" }] }],
    [config(false, false, "IP[:PORT] required"), { state: "error", parts: [{ text: "IP[:PORT] required" }] }],
    [config(false, false), undefined],
  ])("%j reads %j", (status, line) => {
    expect(console_status(status, 12, "10.0.0.5", "Scanning…")).toEqual(line);
  });
});

import { describe, expect, it } from "vitest";
import {
  auth_text,
  error_code,
  error_text,
  extract_fader_list,
  get_text,
  key_number,
  patch_fader,
  reply_succeeded,
  set_path,
  set_text,
  snapshot_faders,
  subscribe_text,
} from "./dhd_messages";
import { FADERS } from "../test_support/dhd_faders";

describe("texts sent", () => {
  it("are compact with their keys in order", () => {
    expect(auth_text(1, " abc")).toBe('{"msgID":1,"method":"auth","token":" abc"}');
    expect(get_text(2, "/general/_uptime")).toBe('{"msgID":2,"method":"get","path":"/general/_uptime"}');
    expect(subscribe_text(3, "/audio/mixers/0/faders/")).toBe(
      '{"msgID":3,"method":"subscribe","path":"/audio/mixers/0/faders/"}',
    );
    expect(set_text(4, set_path(2, "fader"), -6)).toBe(
      '{"msgID":4,"method":"set","path":"/audio/mixers/0/faders/2/fader","payload":-6}',
    );
    expect(set_text(5, set_path(2, "pfl1"), true)).toBe(
      '{"msgID":5,"method":"set","path":"/audio/mixers/0/faders/2/pfl1","payload":true}',
    );
  });
});

describe("replies", () => {
  it.each([
    [true, true],
    ["true", true],
    ["True", true],
    ["1", true],
    [1, true],
    [false, false],
    ["false", false],
    ["TRUE", false],
    [0, false],
    [undefined, false],
  ])("success %j counts as %s", (success, expected) => {
    expect(reply_succeeded(success === undefined ? {} : { success })).toBe(expected);
  });

  it.each([
    [{ code: 1281 }, 1281, "DHD: invalid token"],
    [{ code: "1290" }, 1290, "DHD: max connections exceeded on device"],
    [{ error: { code: 1281 } }, 1281, "DHD: invalid token"],
    [{ error: { code: "1280" } }, 1280, "DHD: token required"],
    [{ error: 1280 }, 1280, "DHD: token required"],
    [{ error: "1290" }, 1290, "DHD: max connections exceeded on device"],
    [{ code: "x", error: { code: 1281 } }, 1281, "DHD: invalid token"],
    [{ code: 1280, error: { code: 1281 } }, 1280, "DHD: token required"],
    [{ error: "no range" }, undefined, "DHD error (msgID=7)"],
    [{ code: "" }, undefined, "DHD error (msgID=7)"],
    [{ error: { message: "?" } }, undefined, "DHD error (msgID=7)"],
    [{ code: 404 }, 404, "DHD error (msgID=7)"],
    [{}, undefined, "DHD error (msgID=7)"],
  ])("a failed reply %j has code %s and text %s", (reply, code, text) => {
    expect(error_code(reply)).toBe(code);
    expect(error_text(error_code(reply), 7)).toBe(text);
  });
});

describe("fader lists", () => {
  it.each([
    ["  12", 12],
    ["+3", 3],
    ["-1", -1],
    ["4abc", 4],
    ["_info", undefined],
    ["x1", undefined],
    ["", undefined],
    ["- 1", undefined],
  ])("key %j stands for %s", (key, number) => {
    expect(key_number(key)).toBe(number);
  });

  it("mixers as an object keyed 0 and as an array give mixer 0's faders", () => {
    const other = { faders: { 9: {} } };
    expect(extract_fader_list({ audio: { mixers: { 1: other, 0: { faders: FADERS } } } })).toBe(FADERS);
    expect(extract_fader_list({ audio: { mixers: [{ faders: FADERS }, other] } })).toBe(FADERS);
    expect(extract_fader_list({ audio: { mixers: { 3: { faders: FADERS } } } })).toBe(FADERS);
  });

  it.each([
    ["no payload", undefined],
    ["a number", 1000],
    ["mixers without faders", { audio: { mixers: { 0: { name: "x" } } } }],
    ["no fader objects", { _info: {}, 3: 5 }],
  ])("%s carries no list", (_, payload) => {
    expect(extract_fader_list(payload)).toBeUndefined();
  });

  it("a pushed subtree is its own list", () => {
    const push = { 2: { fader: -3 } };
    expect(extract_fader_list(push)).toBe(push);
  });

  it("builds faders sorted by id with label fallbacks, skipping what is no fader", () => {
    expect(snapshot_faders(FADERS)).toEqual([
      {
        id: 0,
        label: "Mic 1",
        fader: -6,
        on: true,
        pfl1: false,
        pfl2: false,
        solo: false,
        meter: { input: [-20, -21], afl: [-30, -31] },
      },
      {
        id: 1,
        label: "Line 2",
        fader: 0,
        on: false,
        pfl1: true,
        pfl2: false,
        solo: false,
        meter: { input: [-160, -160], afl: [-160, -160] },
      },
      {
        id: 4,
        label: "Ch 5",
        fader: -12.5,
        on: false,
        pfl1: false,
        pfl2: false,
        solo: false,
        meter: { input: [-160, -160], afl: [-160, -160] },
      },
    ]);
    expect(snapshot_faders({ 3: {} })[0]?.fader).toBe(0);
  });

  it("a push patches what it carries, with values of their kind, and never the AFL pair", () => {
    const [record] = snapshot_faders({ 0: FADERS[0] });
    patch_fader(record!, {
      fader: -1,
      on: false,
      pfl1: 1,
      label: "Host",
      solo: "yes",
      meter: { _input: [-5, -6], _afl: [-1, -1] },
    });
    expect(record).toMatchObject({ label: "Host", fader: -1, on: false, pfl1: true, solo: false });
    expect(record!.meter).toEqual({ input: [-5, -6], afl: [-30, -31] });
    patch_fader(record!, { fader: null, label: 3 });
    expect(record).toMatchObject({ label: "Host", fader: -1 });
  });
});

// @vitest-environment jsdom
import { describe, expect, it } from "vitest";
import { is_frame_escape } from "./escape_close";

function framed(): HTMLIFrameElement {
  const frame = document.createElement("iframe");
  document.body.appendChild(frame);
  return frame;
}

describe("is_frame_escape", () => {
  const own = framed();
  const other = framed();
  const sources = { own: own.contentWindow, other: other.contentWindow, self: window, none: null };
  it.each([
    ["the panel's frame reporting an Escape", "own", { type: "escape" }, true],
    ["another frame reporting an Escape", "other", { type: "escape" }, false],
    ["this window itself", "self", { type: "escape" }, false],
    ["no source at all", "none", { type: "escape" }, false],
    ["the panel's frame with another message", "own", { type: "theme" }, false],
    ["the panel's frame with a bare text", "own", "escape", false],
    ["the panel's frame with nothing", "own", null, false],
  ] as const)("%s", (_name, source, data, counts) => {
    const event = new MessageEvent("message", { data, source: sources[source] });
    expect(is_frame_escape(event, own)).toBe(counts);
  });

  it("counts nothing while the panel has no frame", () => {
    expect(is_frame_escape(new MessageEvent("message", { data: { type: "escape" } }), undefined)).toBe(false);
  });
});

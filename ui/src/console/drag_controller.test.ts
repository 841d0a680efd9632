import { describe, expect, it } from "vitest";
import { DragControllerState, type DragPayload } from "./drag_controller.svelte";

function controller() {
  const drag = new DragControllerState();
  const drops: [string, string, DragPayload][] = [];
  const remove = drag.registerDropKind("console-strip", (target, payload) =>
    drops.push(["console-strip", target, payload]),
  );
  return { drag, drops, remove };
}

const payload = { kind: "console-strip", trackId: "0" };

describe("DragController", () => {
  it("begin sets the payload and clears the hover; end clears everything", () => {
    const { drag } = controller();
    drag.setHover("console-strip:4");
    drag.begin(payload);
    expect([drag.active, drag.payload, drag.hoverKey]).toEqual([true, payload, undefined]);
    drag.setHover("console-strip:2");
    drag.end(undefined);
    expect([drag.active, drag.payload, drag.hoverKey]).toEqual([false, undefined, undefined]);
  });

  it.each([
    ["console-strip:3", [["console-strip", "3", payload]]],
    ["console-strip:a:b", [["console-strip", "a:b", payload]]],
    [":3", []],
    ["console-strip", []],
    ["other:3", []],
    [undefined, []],
  ])("a drop on %s reaches %j", (key, expected) => {
    const { drag, drops } = controller();
    drag.begin(payload);
    drag.end(key);
    expect(drops).toEqual(expected);
  });

  it("calls nothing when no drag was active", () => {
    const { drag, drops } = controller();
    drag.end("console-strip:3");
    expect(drops).toEqual([]);
  });

  it("removing a handler leaves a newer one of the same kind", () => {
    const { drag, drops, remove } = controller();
    const newer: string[] = [];
    const remove_newer = drag.registerDropKind("console-strip", (target) => newer.push(target));
    remove();
    drag.begin(payload);
    drag.end("console-strip:1");
    expect(newer).toEqual(["1"]);
    remove_newer();
    drag.begin(payload);
    drag.end("console-strip:2");
    expect(newer).toEqual(["1"]);
    expect(drops).toEqual([]);
  });
});

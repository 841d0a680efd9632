// How the fed floors get the case's own events: the commands that make the core send them (the
// same links to the same peers as the case's page makes), and the two channels that carry them to
// a floor page as they carry them to the case: the test bridge's WebSocket in Chromium, the
// window's script evaluation in the real window (meter_floor_window --events, fed by this process
// from the bridge's socket).

import { createRequire } from "node:module";
import { DHD_CORE } from "./peers.mjs";

const SUBSCRIBE = JSON.stringify({ msgID: 1, method: "subscribe", path: "/audio/mixers/0/faders/" });

/**
 * The commands for a surface of a kind: `first` at once, `connected` (an event name and commands)
 * once that event has reported the link standing.
 */
export function feed_plan(kind, surface) {
  switch (kind) {
    case "dhd":
      return {
        first: [["dhd_connect", { coreId: surface.id, addr: surface.host }]],
        connected: ["dhd:event", [["dhd_send", { coreId: surface.id, text: SUBSCRIBE }]]],
      };
    case "mcu":
      return { first: [["mcu_connect", { coreId: surface.id, addr: surface.host, name: "Surface" }]] };
    case "desktop":
      return {
        first: [
          ["desktop_connect", { coreId: surface.id, pgm: null, pfl: null, pgmOnPfl: false, bufferFrames: 0 }],
        ],
      };
    default:
      throw new Error(`no feed for ${kind}`);
  }
}

// Follows a plan over a socket: `command` sends one, `frame` is each message the bridge sends.
// Self-contained, so that a page can run its source as well.
function follow_plan(plan, command) {
  let waiting = plan.connected;
  plan.first.forEach(command);
  return (frame) => {
    if (!waiting || !frame.events) return;
    const linked = frame.events.some(([name, payload]) => name === waiting[0] && payload.includes('"type":"connected"'));
    if (!linked) return;
    waiting[1].forEach(command);
    waiting = undefined;
  };
}

/**
 * The floor page's channel in Chromium: its own socket to the test bridge that serves it (the
 * token and the plan in its address), each batch to `take_batch`.
 */
export const SOCKET_CHANNEL = `
  const follow_plan = ${follow_plan.toString()};
  const search = new URLSearchParams(location.search);
  const socket = new WebSocket(\`ws://\${location.host}/bridge?token=\${search.get("bridge")}\`);
  let id = 0;
  let follow = () => {};
  socket.onopen = () => {
    follow = follow_plan(JSON.parse(search.get("plan")), ([cmd, args]) =>
      socket.send(JSON.stringify({ id: ++id, cmd, args })),
    );
  };
  socket.onmessage = (message) => {
    const frame = JSON.parse(message.data);
    if (!frame.events) return;
    globalThis.batches = (globalThis.batches ?? 0) + 1;
    follow(frame);
    take_batch(frame.events);
  };`;

/** The floor page's channel in the real window: the window evaluates one script per batch. */
export const WINDOW_CHANNEL = `
  window.__floor_events = (frame) => take_batch(frame.events);`;

/**
 * Connects to a running test bridge (`url` as it printed it), follows the plan, and hands every
 * event frame's text to `forward` as it arrives. Returns the function that closes the socket.
 */
export async function bridge_feed(url, plan, forward) {
  const WebSocket = createRequire(DHD_CORE)("ws");
  const address = new URL(url);
  const socket = new WebSocket(`ws://${address.host}/bridge?token=${address.searchParams.get("bridge")}`);
  await new Promise((done, failed) => {
    socket.once("open", done);
    socket.once("error", failed);
  });
  let id = 0;
  const follow = follow_plan(plan, ([cmd, args]) => socket.send(JSON.stringify({ id: ++id, cmd, args })));
  socket.on("message", (data) => {
    const text = String(data);
    if (!text.startsWith('{"events":')) return;
    follow(JSON.parse(text));
    forward(text);
  });
  return () => socket.close();
}

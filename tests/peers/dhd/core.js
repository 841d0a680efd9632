// A scripted DHD core speaking the DHD WebSocket API on 127.0.0.1, for the DHD link tests.
//
// Prints "LISTENING <port>" for the WebSocket server (path /api/ws) and "SILENT <port>" for a
// listener that accepts TCP connections and never answers the opening handshake.  Then it reports
// what happens, one line each:
//   REQUEST <conn> <path>    an HTTP upgrade request arrived
//   OPEN <conn> <path>       a WebSocket connection stands
//   RECV <conn> <text>       a text message arrived
//   BINARY <conn> <bytes>    a binary message arrived
//   PONG <conn> <payload>    a pong arrived
//   CLOSED <conn> <code>     a connection ended
//   SILENT-ACCEPT / SILENT-CLOSED   the silent listener accepted / lost a connection
//   OK <command>             a command line from standard input was carried out
//
// Standard input takes one JSON object per line:
//   {"cfg": {...}}        merge settings (below) into the running configuration
//   {"push": payload}     send {"method":"update","payload":payload} to every connection
//   {"send": "text"}      send a raw text message (not JSON, if you like) to every connection
//   {"binary": "text"}    send a binary message with these bytes
//   {"ping": "payload"}   send a ping
//   {"close": true}       close every connection with a close frame
//   {"reset": true}       reset every connection (TCP RST, no close frame)
//   {"pause": true}       stop reading from every connection (the client's writes back up)
//
// Settings (command line: --cfg '<json>'):
//   token            the access token that authenticates; null accepts any
//   authReply        an object laid over the auth reply instead of the usual one ({} keeps it)
//   authDelay        ms before the auth reply; -1 never answers
//   faderListDelay   ms before the fader-list reply; -1 never answers
//   mixersShape      "object" (mixers keyed "0") or "array"
//   range            the payload of the range reply; null answers with a failure
//   frozenUptime     true: the uptime stops counting
//   echoSets         true (default): a set is confirmed by an "update" push
//   redirectHops     the number of redirects before the handshake is accepted (same host)
//   redirectTo       when set, /api/ws redirects to this Location instead
//   pingOnOpen       a ping payload sent as soon as a connection opens
//   faderCount       when set, the fader list is this many plain faders ("Ch 1" ...) instead
//   meterHz          when above 0, every subscribed connection gets one push a tick carrying new
//                    input meter levels of every fader (a slow sweep, different for each fader);
//                    set to 0 later ({"cfg": {"meterHz": 0}}), the pushes stop for good

"use strict";

const http = require("http");
const net = require("net");
const readline = require("readline");
const { WebSocketServer } = require("ws");

const cfg = {
  token: null,
  authReply: null,
  authDelay: 0,
  faderListDelay: 0,
  mixersShape: "object",
  range: { _min: -100, _max: 10 },
  frozenUptime: false,
  echoSets: true,
  redirectHops: 0,
  redirectTo: null,
  pingOnOpen: null,
  faderCount: null,
  meterHz: 0,
};

const argIndex = process.argv.indexOf("--cfg");
if (argIndex > 0) Object.assign(cfg, JSON.parse(process.argv[argIndex + 1]));

const faders = {
  0: { label: "Mic 1", _defaultlabel: "Fader 1", fader: -6, on: true, pfl1: false, pfl2: false, solo: false,
       meter: { _input: [-20, -21], _afl: [-30, -31] } },
  1: { label: "", _defaultlabel: "Line 2", fader: 0, on: false, pfl1: true },
  4: { fader: -12.5 },
  _info: { count: 3 },
  x: 7,
};

if (cfg.faderCount !== null) {
  for (const key of Object.keys(faders)) delete faders[key];
  for (let id = 0; id < cfg.faderCount; id++) {
    faders[id] = { label: `Ch ${id + 1}`, fader: 0, on: true, pfl1: false, meter: { _input: [-60, -60] } };
  }
}

let uptime = 1000;
let nextConn = 1;
const sockets = new Set();

const out = (line) => process.stdout.write(line + "\n");

function faderList() {
  const mixer = { faders };
  const mixers = cfg.mixersShape === "array" ? [mixer] : { 0: mixer };
  return { audio: { mixers } };
}

function later(ms, fn) {
  if (ms < 0) return;
  if (ms === 0) fn();
  else setTimeout(fn, ms);
}

function reply(ws, msgID, fields) {
  if (ws.readyState === ws.OPEN) ws.send(JSON.stringify({ msgID, ...fields }));
}

function answerAuth(ws, msg) {
  const good = cfg.token === null || msg.token === cfg.token;
  const usual = good
    ? { success: true }
    : { success: false, error: { code: 1281, message: "invalid token" } };
  later(cfg.authDelay, () => reply(ws, msg.msgID, { ...usual, ...(cfg.authReply ?? {}) }));
}

function answerGet(ws, msg) {
  if (msg.path === "/audio/mixers/0/faders/") {
    later(cfg.faderListDelay, () => reply(ws, msg.msgID, { success: true, payload: faderList() }));
  } else if (msg.path === "/range/audio/mixers/0/faders/0/fader") {
    if (cfg.range === null) reply(ws, msg.msgID, { success: false, error: "no range" });
    else reply(ws, msg.msgID, { success: true, payload: cfg.range });
  } else if (msg.path === "/general/_uptime") {
    if (!cfg.frozenUptime) uptime += 15;
    reply(ws, msg.msgID, { success: true, payload: uptime });
  } else {
    reply(ws, msg.msgID, { success: false, error: { code: 404, message: "no such path" } });
  }
}

function answerSet(ws, msg) {
  const match = /^\/audio\/mixers\/0\/faders\/(\d+)\/(fader|on|pfl1)$/.exec(msg.path ?? "");
  if (!match) {
    reply(ws, msg.msgID, { success: false, error: { code: 404, message: "no such path" } });
    return;
  }
  const [, id, field] = match;
  faders[id] = { ...(faders[id] ?? {}), [field]: msg.payload };
  reply(ws, msg.msgID, { success: true });
  if (cfg.echoSets && ws.subscribed) {
    ws.send(JSON.stringify({ method: "update", payload: { [id]: { [field]: msg.payload } } }));
  }
}

function onMessage(ws, data, isBinary) {
  if (isBinary) {
    out(`BINARY ${ws.conn} ${data.length}`);
    return;
  }
  const text = data.toString("utf8");
  out(`RECV ${ws.conn} ${text}`);
  let msg;
  try {
    msg = JSON.parse(text);
  } catch {
    return;
  }
  if (msg.method === "auth") answerAuth(ws, msg);
  else if (msg.method === "get") answerGet(ws, msg);
  else if (msg.method === "subscribe") {
    ws.subscribed = true;
    reply(ws, msg.msgID, { success: true });
  } else if (msg.method === "set") answerSet(ws, msg);
}

const server = http.createServer((req, res) => {
  res.writeHead(426, { "Content-Type": "text/plain" });
  res.end("WebSocket only\n");
});
const wss = new WebSocketServer({ noServer: true });

function redirectLocation(path) {
  if (path === "/api/ws" && cfg.redirectTo) return cfg.redirectTo;
  const hop = path === "/api/ws" ? 0 : Number((/^\/hop\/(\d+)$/.exec(path) ?? [])[1] ?? NaN);
  if (Number.isNaN(hop) || hop >= cfg.redirectHops) return null;
  return `/hop/${hop + 1}`;
}

server.on("upgrade", (req, socket, head) => {
  const conn = nextConn++;
  out(`REQUEST ${conn} ${req.url}`);
  const location = redirectLocation(req.url);
  if (location) {
    socket.end(`HTTP/1.1 302 Found\r\nLocation: ${location}\r\nContent-Length: 0\r\nConnection: close\r\n\r\n`);
    return;
  }
  if (req.url !== "/api/ws" && !/^\/hop\/\d+$/.test(req.url)) {
    socket.end("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    return;
  }
  wss.handleUpgrade(req, socket, head, (ws) => {
    ws.conn = conn;
    ws.rawSocket = socket;
    sockets.add(ws);
    out(`OPEN ${conn} ${req.url}`);
    ws.on("message", (data, isBinary) => onMessage(ws, data, isBinary));
    ws.on("pong", (data) => out(`PONG ${conn} ${data.toString("utf8")}`));
    ws.on("close", (code) => {
      sockets.delete(ws);
      out(`CLOSED ${conn} ${code}`);
    });
    ws.on("error", () => {});
    if (cfg.pingOnOpen !== null) ws.ping(cfg.pingOnOpen);
  });
});

const silent = net.createServer((socket) => {
  out("SILENT-ACCEPT");
  socket.resume(); // read and drop the handshake request, so that the peer's close is seen
  socket.on("error", () => {});
  socket.on("close", () => out("SILENT-CLOSED"));
});

function command(line) {
  let cmd;
  try {
    cmd = JSON.parse(line);
  } catch {
    out(`BAD ${line}`);
    return;
  }
  if (cmd.cfg) Object.assign(cfg, cmd.cfg);
  for (const ws of sockets) {
    if (cmd.push !== undefined) ws.send(JSON.stringify({ method: "update", payload: cmd.push }));
    if (cmd.send !== undefined) ws.send(String(cmd.send));
    if (cmd.binary !== undefined) ws.send(Buffer.from(String(cmd.binary)), { binary: true });
    if (cmd.ping !== undefined) ws.ping(String(cmd.ping));
    if (cmd.close) ws.close();
    if (cmd.reset) ws.rawSocket.resetAndDestroy();
    if (cmd.pause) ws.rawSocket.pause();
  }
  out(`OK ${Object.keys(cmd).join(",")}`);
}

function meterPush(tick) {
  const payload = {};
  for (const key of Object.keys(faders)) {
    if (!/^\d+$/.test(key)) continue;
    const phase = (tick / (cfg.meterHz * 2)) * 2 * Math.PI + Number(key) * 0.7;
    const left = Math.round((-30 + 28 * Math.sin(phase)) * 10) / 10;
    const right = Math.round((-30 + 28 * Math.sin(phase + 0.4)) * 10) / 10;
    payload[key] = { meter: { _input: [left, right] } };
  }
  return JSON.stringify({ method: "update", payload });
}

if (cfg.meterHz > 0) {
  let tick = 0;
  const start = Date.now();
  const next = () => {
    if (!(cfg.meterHz > 0)) return;
    const text = meterPush(tick++);
    for (const ws of sockets) if (ws.subscribed && ws.readyState === ws.OPEN) ws.send(text);
    setTimeout(next, Math.max(0, start + (tick * 1000) / cfg.meterHz - Date.now()));
  };
  next();
}

server.listen(0, "127.0.0.1", () => {
  silent.listen(0, "127.0.0.1", () => {
    out(`LISTENING ${server.address().port}`);
    out(`SILENT ${silent.address().port}`);
    readline.createInterface({ input: process.stdin }).on("line", command);
  });
});

// The test that started us going away ends us too.
process.stdin.on("end", () => process.exit(0));

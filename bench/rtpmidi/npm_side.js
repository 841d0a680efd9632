'use strict';
// The npm "rtpmidi" side of the benchmark, in one of three roles (one line of figures each):
//   echo <base port> <sessions> <echo|count>  listening sessions on base, base + 2, ...; each echoes
//       every message back (or only counts it); prints "ready", then "synced <ssrc>" per stream;
//       on the line "count" answers "count <messages received>".
//   rtt <port> <gap ms> <samples>  one session inviting the echo at port: note round trips with the
//       gap between them (0: back to back); prints "p50_us <x> p99_us <y> missed <echoes not back
//       within a second>".
//   udp-echo <port>  a plain node "dgram" socket echoing every datagram, without rtpmidi: shows
//       what node's own wake-ups add to the round trips; prints "ready".
//   rate <port> <messages/s> <seconds>  one session sending fader moves (pitch bend on channels 1
//       to 8), one message per packet, paced by
//       a 1 ms timer that catches up on elapsed time; prints "sent <n> cpu_percent <x>".
// Work-arounds for rtpmidi 1.0.0 as in tests/peers/rtpmidi/peer.js: sockets bound to 127.0.0.1,
// removeStream removing one stream, only sendMessage(t, Array), logger silenced.

const path = require('path');
const rtpmidi = require(path.join(__dirname, '../../tests/peers/rtpmidi/node_modules/rtpmidi'));

rtpmidi.logger.silent = true;
const { Session } = rtpmidi;

function open(port, name) {
  const s = new Session(port, name, name, undefined, false);
  s.removeStream = function removeOne(stream) {
    const i = this.streams.indexOf(stream);
    if (i >= 0) this.streams.splice(i, 1);
  };
  s.controlChannel.bind(port, '127.0.0.1');
  s.messageChannel.bind(port + 1, '127.0.0.1');
  return new Promise((resolve) => s.on('ready', () => resolve(s)));
}

const synced = (s) => s.streams.some((st) => st.isConnected && st.latency !== null);

async function echo(base, count, mode) {
  let received = 0;
  const seen = new Set();
  const sessions = [];
  for (let i = 0; i < count; i += 1) {
    const s = await open(base + 2 * i, 'Echo');
    s.on('message', (delta, message) => {
      received += 1;
      if (mode === 'echo') s.sendMessage(0, Array.from(message));
    });
    s.on('controlMessage', () => setImmediate(() => {
      for (const st of s.streams) {
        if (st.latency !== null && st.ssrc !== null && !seen.has(st.ssrc)) {
          seen.add(st.ssrc);
          console.log(`synced ${st.ssrc}`);
        }
      }
    }));
    sessions.push(s);
  }
  console.log('ready');
  let pending = '';
  process.stdin.on('data', (chunk) => {
    pending += chunk.toString();
    let newline = pending.indexOf('\n');
    while (newline >= 0) {
      const line = pending.slice(0, newline).trim();
      pending = pending.slice(newline + 1);
      if (line === 'count') console.log(`count ${received}`);
      newline = pending.indexOf('\n');
    }
  });
  process.stdin.on('end', () => process.exit(0));
}

async function inviter(port) {
  const s = await open(port + 1000, 'Client');
  s.connect({ address: '127.0.0.1', port });
  const deadline = Date.now() + 20000;
  while (!synced(s)) {
    if (Date.now() > deadline) throw new Error('npm session did not synchronise');
    await new Promise((r) => setTimeout(r, 20));
  }
  return s;
}

async function roundTrips(port, gapMs, samples) {
  const s = await inviter(port);
  const micros = [];
  let missed = 0;
  for (let i = 0; i < samples; i += 1) {
    const start = process.hrtime.bigint();
    // An echo that never comes (a datagram lost on a loaded machine) is counted, not waited for.
    const answered = await new Promise((resolve) => {
      let timer = null;
      const done = () => { s.removeListener('message', done); clearTimeout(timer); resolve(true); };
      timer = setTimeout(() => { s.removeListener('message', done); resolve(false); }, 1000);
      s.on('message', done);
      s.sendMessage(0, [0x90, i % 128, 100]);
    });
    if (answered) micros.push(Number(process.hrtime.bigint() - start) / 1000);
    else missed += 1;
    if (gapMs > 0) await new Promise((r) => setTimeout(r, gapMs));
  }
  micros.sort((x, y) => x - y);
  const p99 = micros[Math.min(micros.length - 1, Math.floor(micros.length * 0.99))];
  console.log(`p50_us ${micros[micros.length >> 1].toFixed(1)} p99_us ${p99.toFixed(1)} missed ${missed}`);
}

async function rate(port, perSecond, seconds) {
  const s = await inviter(port);
  let sent = 0;
  const total = perSecond * seconds;
  const cpuStart = process.cpuUsage();
  const start = process.hrtime.bigint();
  await new Promise((resolve) => {
    const timer = setInterval(() => {
      const elapsed = Number(process.hrtime.bigint() - start) / 1e9;
      const due = Math.min(total, Math.floor(elapsed * perSecond));
      while (sent < due) {
        const value = Math.floor(sent / 8) % 16384;
        s.sendMessage(0, [0xe0 | (sent % 8), value & 0x7f, value >> 7]);
        sent += 1;
      }
      if (sent >= total) { clearInterval(timer); resolve(); }
    }, 1);
  });
  const wall = Number(process.hrtime.bigint() - start) / 1e9;
  const cpu = process.cpuUsage(cpuStart);
  console.log(`sent ${sent} cpu_percent ${((100 * (cpu.user + cpu.system)) / 1e6 / wall).toFixed(2)}`);
}

function udpEcho(port) {
  const socket = require('dgram').createSocket('udp4');
  socket.on('message', (message, from) => socket.send(message, from.port, from.address));
  socket.bind(port, '127.0.0.1', () => console.log('ready'));
  process.stdin.on('end', () => process.exit(0));
  process.stdin.resume();
  return new Promise(() => {});
}

const [role, ...args] = process.argv.slice(2);
const run = { echo: () => echo(Number(args[0]), Number(args[1]), args[2] || 'echo'),
  'udp-echo': () => udpEcho(Number(args[0])),
  rtt: () => roundTrips(Number(args[0]), Number(args[1]), Number(args[2])),
  rate: () => rate(Number(args[0]), Number(args[1]), Number(args[2])) }[role];
if (!run) { console.log(`error unknown role ${role}`); process.exit(2); }
run().then(() => { if (role !== 'echo') process.exit(0); })
  .catch((error) => { console.log(`error ${error.message}`); process.exit(1); });

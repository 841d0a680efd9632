'use strict';
// The same figures for two npm "rtpmidi" sessions talking to each other:
// note round-trip time and sustained messages per second for 1 and 32 pairs.
// Prints "metric value" lines. Run inside a private network namespace.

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

const ready = (s) => s.streams.some((st) => st.isConnected && st.latency !== null);

async function pair(portA, portB) {
  const a = await open(portA, 'A');
  const b = await open(portB, 'B');
  a.connect({ address: '127.0.0.1', port: portB });
  const deadline = Date.now() + 20000;
  while (!(ready(a) && ready(b))) {
    if (Date.now() > deadline) throw new Error('npm pair did not synchronise');
    await new Promise((r) => setTimeout(r, 20));
  }
  return { a, b };
}

async function roundTrip() {
  const { a, b } = await pair(8000, 8100);
  b.on('message', (d, m) => b.sendMessage(0, Array.from(m)));
  const micros = [];
  for (let i = 0; i < 2000; i += 1) {
    const start = process.hrtime.bigint();
    await new Promise((resolve) => {
      const done = () => { a.removeListener('message', done); resolve(); };
      a.on('message', done);
      a.sendMessage(0, [0x90, 60, 100]);
    });
    micros.push(Number(process.hrtime.bigint() - start) / 1000);
  }
  micros.sort((x, y) => x - y);
  console.log(`rtt_median_us ${micros[micros.length >> 1].toFixed(1)}`);
  console.log(`rtt_p99_us ${micros[Math.floor(micros.length * 0.99)].toFixed(1)}`);
  a.end(); b.end();
}

async function throughput(count, base) {
  const pairs = [];
  for (let i = 0; i < count; i += 1) pairs.push(await pair(base + 2 * i, base + 200 + 2 * i));
  let received = 0;
  let sent = 0;
  for (const p of pairs) p.b.on('message', () => { received += 1; });
  const start = Date.now();
  await new Promise((resolve) => {
    const burst = () => {
      if (Date.now() - start >= 2000) { resolve(); return; }
      for (const p of pairs) {
        for (let k = 0; k < 8; k += 1) { p.a.sendMessage(0, [0x90, sent % 128, 100]); sent += 1; }
      }
      setImmediate(burst);
    };
    burst();
  });
  await new Promise((r) => setTimeout(r, 200));
  const seconds = (Date.now() - start) / 1000;
  console.log(`msgs_per_s_${count}_sessions ${(received / seconds).toFixed(0)}`);
  console.log(`lost_percent_${count}_sessions ${sent ? ((100 * (sent - received)) / sent).toFixed(2) : '0.00'}`);
  for (const p of pairs) { p.a.end(); p.b.end(); }
}

(async () => {
  await roundTrip();
  await throughput(1, 9000);
  await throughput(32, 10000);
  process.exit(0);
})().catch((error) => { console.log(`error ${error.message}`); process.exit(1); });

'use strict';
// Test peer for the RTP-MIDI engine: one real AppleMIDI session of the npm
// package "rtpmidi", driven by line commands on standard input and reporting
// line events on standard output.
//
// Commands:  listen <port> <name> | invite <host> <port> | send <byte>... | bye | quit
// Events:    ready | connected <ssrc> <name> | disconnected <ssrc> | synced <ssrc>
//            midi <byte>... | control <command> <ssrc> <count> | fatal <text>
//
// Work-arounds for defects of rtpmidi 1.0.0, kept here so the tests see a sane peer:
// - start() binds 0.0.0.0: both sockets are bound to 127.0.0.1 here instead;
// - removeStream drops every later stream: replaced by a removal of one stream;
// - names keep their trailing NUL: stripped before they are reported;
// - sendMessage(bytes) throws and a Buffer crashes it: only sendMessage(t, Array),
//   one message per call, is used;
// - it sends no MIDI until a clock round it started has completed: "synced" is
//   reported once that happened, and tests wait for it before "send";
// - its winston logger writes to standard output: silenced.

let rtpmidi;
try {
  rtpmidi = require('rtpmidi');
} catch (error) {
  process.stdout.write(`fatal node_modules missing in ${__dirname}: run npm ci there\n`);
  process.exit(2);
}

rtpmidi.logger.silent = true;

const { Session } = rtpmidi;
let session = null;
const synced = new Set();

function emit(line) {
  process.stdout.write(`${line}\n`);
}

function cleanName(name) {
  return String(name || '').replace(/\0+$/, '').replace(/\s+/g, '_') || '-';
}

function reportSynced() {
  for (const stream of session.streams) {
    if (stream.latency !== null && stream.ssrc !== null && !synced.has(stream.ssrc)) {
      synced.add(stream.ssrc);
      emit(`synced ${stream.ssrc}`);
    }
  }
}

function listen(port, name) {
  session = new Session(port, name, name, undefined, false);
  session.removeStream = function removeOne(stream) {
    stream.removeListener('connected', this.streamConnected);
    stream.removeListener('disconnected', this.streamDisconnected);
    stream.removeListener('message', this.deliverMessage);
    const index = this.streams.indexOf(stream);
    if (index >= 0) this.streams.splice(index, 1);
  };
  session.on('ready', () => emit('ready'));
  session.on('error', (error) => emit(`fatal ${String(error).replace(/\n/g, ' ')}`));
  session.on('streamAdded', ({ stream }) => emit(`connected ${stream.ssrc} ${cleanName(stream.name)}`));
  session.on('streamRemoved', ({ stream }) => {
    synced.delete(stream.ssrc);
    emit(`disconnected ${stream.ssrc}`);
  });
  session.on('message', (delta, message) => emit(`midi ${Array.from(message).join(' ')}`));
  session.on('controlMessage', (message) => {
    const count = message.count === undefined ? '-' : message.count;
    emit(`control ${message.command} ${message.ssrc} ${count}`);
    setImmediate(reportSynced);
  });
  session.controlChannel.bind(port, '127.0.0.1');
  session.messageChannel.bind(port + 1, '127.0.0.1');
}

function handle(line) {
  const [command, ...args] = line.trim().split(/\s+/);
  switch (command) {
    case 'listen':
      listen(Number(args[0]), args[1] || 'Workstation');
      break;
    case 'invite':
      session.connect({ address: args[0], port: Number(args[1]) });
      break;
    case 'send':
      session.sendMessage(0, args.map(Number));
      break;
    case 'bye':
      for (const stream of session.streams.slice()) stream.end();
      break;
    case 'quit':
      process.exit(0);
      break;
    case undefined:
    case '':
      break;
    default:
      emit(`fatal unknown command ${command}`);
  }
}

let pending = '';
process.stdin.on('data', (chunk) => {
  pending += chunk.toString();
  let newline = pending.indexOf('\n');
  while (newline >= 0) {
    handle(pending.slice(0, newline));
    pending = pending.slice(newline + 1);
    newline = pending.indexOf('\n');
  }
});
process.stdin.on('end', () => process.exit(0));

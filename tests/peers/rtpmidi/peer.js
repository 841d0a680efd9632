'use strict';
// Test peer for the RTP-MIDI engine: one real AppleMIDI session of the npm
// package "rtpmidi", driven by line commands on standard input and reporting
// line events on standard output.
//
// Commands:  listen <port> <name> [answer-twice] [trace] | invite <host> <port> | send <byte>...
//            bye | quit
// Events:    ready | connected <ssrc> <name> | disconnected <ssrc> | synced <ssrc>
//            midi <byte>... | control <command> <ssrc> <count> | fatal <text>
//            datagram <control|data> <IN|OK|NO|BY|CK|RS|midi>
//
// answer-twice makes the peer misbehave: every invitation it answers from its
// control port gets two identical OKs, as when a repeated invitation crosses
// the first answer. trace reports every datagram with the port it arrived on.
//
// Work-arounds for defects of rtpmidi 1.0.0, kept here so the tests see a sane peer:
// - its optional mDNS modules are left out of the lock file (see package.json): it
//   logs that avahi_pub is not available, as it does wherever that module is missing;
// - start() binds 0.0.0.0: both sockets are bound to 127.0.0.1 here instead;
// - removeStream drops every later stream: replaced by a removal of one stream;
// - names keep their trailing NUL: stripped before they are reported;
// - sendMessage(bytes) throws and a Buffer crashes it: only sendMessage(t, Array),
//   one message per call, is used;
// - it sends no MIDI until a clock round it started has completed: "synced" is
//   reported once that happened, and tests wait for it before "send";
// - its winston logger writes to standard output: silenced;
// - an OK repeats the stream's first token, so a known peer inviting again with
//   a new token is never answered: an OK carries the token of the invitation it answers.

let rtpmidi;
try {
  rtpmidi = require('rtpmidi');
} catch (error) {
  process.stdout.write(`fatal node_modules missing in ${__dirname}: run npm ci there\n`);
  process.exit(2);
}

rtpmidi.logger.silent = true;

const { Session, Stream, ControlMessage } = rtpmidi;
let session = null;
const synced = new Set();
let answerTwice = false;
let tracing = false;

const handleInvitation = Stream.prototype.handleInvitation;
Stream.prototype.handleInvitation = function answerWithItsToken(message, rinfo) {
  this.answering = message.token;
  handleInvitation.call(this, message, rinfo);
  this.answering = undefined;
};
Stream.prototype.sendInvitationAccepted = function sendInvitationAccepted(rinfo) {
  const answer = () =>
    this.session.sendUdpMessage(
      rinfo,
      new ControlMessage().mixin({
        command: 'invitation_accepted',
        token: this.answering === undefined ? this.token : this.answering,
        ssrc: this.session.ssrc,
        name: this.session.bonjourName,
      }),
    );
  answer();
  // The package answers from its control port when the invitation came from an even port.
  if (answerTwice && rinfo.port % 2 === 0) answer();
};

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

function datagramKind(message) {
  return message.length >= 4 && message[0] === 0xff && message[1] === 0xff
    ? message.toString('latin1', 2, 4)
    : 'midi';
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
  session.controlChannel.on('message', (message) => {
    if (tracing) emit(`datagram control ${datagramKind(message)}`);
  });
  session.messageChannel.on('message', (message) => {
    if (tracing) emit(`datagram data ${datagramKind(message)}`);
  });
  session.controlChannel.bind(port, '127.0.0.1');
  session.messageChannel.bind(port + 1, '127.0.0.1');
}

function handle(line) {
  const [command, ...args] = line.trim().split(/\s+/);
  switch (command) {
    case 'listen':
      answerTwice = args.includes('answer-twice');
      tracing = args.includes('trace');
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

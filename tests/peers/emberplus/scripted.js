'use strict';
// Scripted Ember+ provider in plain node (no library), for discovery limits and hostile input.
//   node scripted.js --mode <mode>
// Prints "LISTENING <port>", then "GETDIR <path> <ms since listening>" for every GetDirectory
// request ("root" for the root) and "SUBSCRIBE <path>". Answers keep-alive requests.
// Modes:
//   silent-nodes  root: 40 empty nodes 0..39; nodes 0..7 are never answered
//   dead-level    root: 3 nodes, none of them ever answered
//   deep          a chain of 30 nested nodes 0/0/0/...
//   budget        root: node 0 holding 5100 empty nodes
//   mfkeys        a channel with fader and mfkeys/MF1..MF8/key
//   hostile       before each answer: damaged frames, an oversized frame, BER nested 10000 deep,
//                 a declared length of 2 GiB; then the lawo-like tree
const net = require('net');

const mode = (() => {
    const i = process.argv.indexOf('--mode');
    return i >= 0 ? process.argv[i + 1] : 'deep';
})();

// ---- S101 ----
const CRC_TABLE = (() => {
    const t = [];
    for (let i = 0; i < 256; i++) {
        let c = i;
        for (let b = 0; b < 8; b++) c = c & 1 ? (c >>> 1) ^ 0x8408 : c >>> 1;
        t.push(c);
    }
    return t;
})();
function crc(bytes) {
    let c = 0xffff;
    for (const b of bytes) c = (c >>> 8) ^ CRC_TABLE[(c ^ b) & 0xff];
    return ~c & 0xffff;
}
function frame(content, damage = false) {
    let c = crc(content);
    if (damage) c ^= 0x1234;
    const all = [...content, c & 0xff, c >>> 8];
    const out = [0xfe];
    for (const b of all) {
        if (b >= 0xf8) out.push(0xfd, b ^ 0x20);
        else out.push(b);
    }
    out.push(0xff);
    return Buffer.from(out);
}
const emberFrame = (payload, damage) => frame([0, 0x0e, 0, 1, 0xc0, 1, 2, 0x1f, 0x02, ...payload], damage);

// ---- BER ----
function len(n) {
    if (n < 0x80) return [n];
    const b = [];
    while (n > 0) {
        b.unshift(n & 0xff);
        n = Math.floor(n / 256);
    }
    return [0x80 | b.length, ...b];
}
const tlv = (tag, ...parts) => {
    const body = [].concat(...parts);
    return [tag, ...len(body.length), ...body];
};
function oid(path) {
    const out = [];
    for (let n of path) {
        const g = [n & 0x7f];
        n = Math.floor(n / 128);
        while (n > 0) {
            g.unshift((n & 0x7f) | 0x80);
            n = Math.floor(n / 128);
        }
        out.push(...g);
    }
    return tlv(0x0d, out);
}
function int(v) {
    const b = [];
    let x = BigInt.asUintN(64, BigInt(v));
    for (let i = 0; i < 8; i++) {
        b.unshift(Number(x & 0xffn));
        x >>= 8n;
    }
    while (b.length > 1 && ((b[0] === 0 && !(b[1] & 0x80)) || (b[0] === 0xff && b[1] & 0x80))) b.shift();
    return tlv(0x02, b);
}
const str = (s) => tlv(0x0c, [...Buffer.from(s, 'utf8')]);
const bool = (v) => tlv(0x01, [v ? 0xff : 0]);
const qnode = (path, id) => tlv(0x6a, tlv(0xa0, oid(path)), tlv(0xa1, tlv(0x31, tlv(0xa0, str(id)))));
const qparam = (path, id, value, extra = []) =>
    tlv(0x69, tlv(0xa0, oid(path)), tlv(0xa1, tlv(0x31, tlv(0xa0, str(id)), tlv(0xa2, value), ...extra)));
const root = (elements) => tlv(0x60, tlv(0x6b, ...elements.map((e) => tlv(0xa0, e))));

function parse(bytes, at = 0, end = bytes.length) {
    const out = [];
    while (at < end) {
        const tag = bytes[at++];
        let l = bytes[at++];
        if (l & 0x80) {
            const n = l & 0x7f;
            l = 0;
            for (let i = 0; i < n; i++) l = l * 256 + bytes[at++];
        }
        const node = { tag, start: at, end: at + l, children: [] };
        if (tag & 0x20) node.children = parse(bytes, at, at + l);
        out.push(node);
        at += l;
    }
    return out;
}
function relOid(bytes, node) {
    const path = [];
    let cur = 0;
    for (let i = node.start; i < node.end; i++) {
        cur = cur * 128 + (bytes[i] & 0x7f);
        if (!(bytes[i] & 0x80)) {
            path.push(cur);
            cur = 0;
        }
    }
    return path;
}
const find = (node, tag) => node.children.find((c) => c.tag === tag);

// ---- trees: children(path) → elements of the answer, or null for "never answer" ----
function children(path) {
    const key = path.join('.');
    switch (mode) {
        case 'silent-nodes':
            if (path.length === 0) return [...Array(40).keys()].map((i) => qnode([i], `n${i}`));
            if (path.length === 1 && path[0] < 8) return null;
            return [qnode(path, `n${path[0]}`)];
        case 'dead-level':
            if (path.length === 0) return [0, 1, 2].map((i) => qnode([i], `n${i}`));
            return null;
        case 'deep':
            if (path.length >= 30) return [qnode(path, 'leaf')];
            return [qnode([...path, 0], `level${path.length + 1}`)];
        case 'budget':
            if (path.length === 0) return [qnode([0], 'wide')];
            if (key === '0') return [...Array(5100).keys()].map((i) => qnode([0, i], `w${i}`));
            return [qnode(path, 'empty')];
        case 'mfkeys':
        case 'hostile':
            return lawoLike(path);
        default:
            return [];
    }
}
function lawoLike(path) {
    const key = path.join('.');
    if (path.length === 0) return [qnode([0], 'Console')];
    if (key === '0') return [qnode([0, 0], 'identity'), qnode([0, 1], 'Ch A')];
    if (key === '0.0') return [qparam([0, 0, 0], 'company', str('Lawo GmbH'))];
    if (key === '0.1')
        return [
            qparam([0, 1, 0], 'fader', int(-2000), [tlv(0xa3, int(-10000)), tlv(0xa4, int(1000)), tlv(0xa5, int(3))]),
            qnode([0, 1, 1], 'mfkeys'),
        ];
    if (key === '0.1.1') return [1, 2, 3, 4, 5, 6, 7, 8].map((i) => qnode([0, 1, 1, i - 1], `MF_${i}`));
    if (path.length === 4 && key.startsWith('0.1.1.')) return [qparam([...path, 0], 'key', bool(false))];
    return [qnode(path, 'x')];
}

function hostileBurst(socket) {
    socket.write(emberFrame(root([qnode([9], 'damaged')]), true));
    // An escaped frame far beyond any sane size, then its end.
    socket.write(Buffer.concat([Buffer.from([0xfe]), Buffer.alloc(2 * 1024 * 1024, 0x11), Buffer.from([0xff])]));
    const deep = [];
    for (let i = 0; i < 10000; i++) deep.push(0x60, 0x80);
    socket.write(emberFrame(deep));
    socket.write(emberFrame([0x60, 0x84, 0x7f, 0xff, 0xff, 0xff, 0x6b, 0x00]));
    socket.write(Buffer.from([0xf8, 0x01, 0x04, 0x00, 0x0e, 0x02, 0x01]));  // length-prefixed keep-alive answer
    socket.write(Buffer.from([0x12, 0xff, 0xfd]));  // noise between frames
}

const started = Date.now();
let bursts = 0;
const out = (l) => process.stdout.write(`${l}\n`);

function handle(socket, payload) {
    const top = parse(payload)[0];
    const coll = top && find(top, 0x6b);
    if (!coll) return;
    for (const entry of coll.children) {
        const el = entry.children[0];
        if (!el) continue;
        let path = [];
        let cmdNode = el;
        if (el.tag === 0x6a) {
            path = relOid(payload, find(el, 0xa0).children[0]);
            const kids = find(el, 0xa2);
            cmdNode = kids && kids.children[0].children[0] && kids.children[0].children[0].children[0];
        }
        if (!cmdNode || cmdNode.tag !== 0x62) continue;
        const numNode = find(cmdNode, 0xa0).children[0];
        const number = payload[numNode.start];
        const name = path.length ? path.join('.') : 'root';
        if (number === 30) {
            out(`SUBSCRIBE ${name}`);
            continue;
        }
        if (number !== 32) continue;
        out(`GETDIR ${name} ${Date.now() - started}`);
        const answer = children(path);
        if (answer === null) continue;
        if (mode === 'hostile' && bursts < 3) {
            bursts++;
            hostileBurst(socket);
        }
        socket.write(emberFrame(answer.length ? root(answer) : [0x60, 0x00]));
    }
}

const server = net.createServer((socket) => {
    socket.on('error', () => {});
    let content = null;
    let escape = false;
    socket.on('data', (data) => {
        for (const b of data) {
            if (b === 0xfe) {
                content = [];
                escape = false;
            } else if (content === null) {
                continue;
            } else if (b === 0xff) {
                const c = content.slice(0, -2);
                content = null;
                if (c[1] !== 0x0e) continue;
                if (c[2] === 0x01) socket.write(frame([0, 0x0e, 0x02, 0x01]));
                else if (c[2] === 0x00) handle(socket, Buffer.from(c.slice(9)));
            } else if (b === 0xfd) {
                escape = true;
            } else {
                content.push(escape ? b ^ 0x20 : b);
                escape = false;
            }
        }
    });
});
server.listen(0, '127.0.0.1', () => out(`LISTENING ${server.address().port}`));
process.stdin.on('data', () => {});
process.stdin.on('end', () => process.exit(0));

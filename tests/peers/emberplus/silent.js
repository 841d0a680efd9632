'use strict';
// Fault provider: accepts TCP connections on 127.0.0.1 and never sends a byte.
const net = require('net');
const server = net.createServer((socket) => {
    socket.on('error', () => {});
});
server.listen(0, '127.0.0.1', () => process.stdout.write(`LISTENING ${server.address().port}\n`));
process.stdin.on('data', () => {});
process.stdin.on('end', () => process.exit(0));

'use strict';
// Real Ember+ provider for the engine tests: node-emberplus serving a JSON tree on 127.0.0.1.
//   node provider.js --tree trees/lawo.json [--port N]
// Prints "LISTENING <port>" once it accepts connections, "CONNECTION <peer>" and
// "DISCONNECT <peer>" for consumers, and "CHANGE <path> <json value>" for every value change.
// Commands on stdin, one per line:
//   set <path> <json value>   change a value at the provider (pushed to subscribers)
//   get <path>                print "VALUE <path> <json value>"
//   quit                      exit (closing stdin does the same)
const fs = require('fs');
const net = require('net');
const path = require('path');
const readline = require('readline');

let ember;
try {
    ember = require('node-emberplus');
} catch (e) {
    process.stderr.write(`node-emberplus is not installed: run "npm ci" in ${__dirname}\n`);
    process.exit(3);
}
const { EmberServer, EmberServerEvent } = ember;

function arg(name, fallback) {
    const i = process.argv.indexOf(name);
    return i >= 0 && i + 1 < process.argv.length ? process.argv[i + 1] : fallback;
}

// node-emberplus treats port 0 as "use 9000", so a free port is picked here first.
function freePort() {
    return new Promise((resolve, reject) => {
        const probe = net.createServer();
        probe.once('error', reject);
        probe.listen(0, '127.0.0.1', () => {
            const p = probe.address().port;
            probe.close(() => resolve(p));
        });
    });
}

const treeFile = path.resolve(__dirname, arg('--tree', 'trees/lawo.json'));
const tree = EmberServer.createTreeFromJSON(JSON.parse(fs.readFileSync(treeFile, 'utf8')));
const out = (line) => process.stdout.write(`${line}\n`);

async function start() {
    const wanted = Number(arg('--port', '0'));
    const port = wanted > 0 ? wanted : await freePort();
    const server = new EmberServer({ host: '127.0.0.1', port, tree });
    server.on(EmberServerEvent.ERROR, () => {});
    server.on(EmberServerEvent.CLIENT_ERROR, () => {});
    server.on(EmberServerEvent.VALUE_CHANGE, (p) => out(`CHANGE ${p.getPath()} ${JSON.stringify(p.value)}`));
    server.on(EmberServerEvent.CONNECTION, (remote) => out(`CONNECTION ${remote}`));
    server.on(EmberServerEvent.DISCONNECT, (remote) => out(`DISCONNECT ${remote}`));
    await server.listen();
    out(`LISTENING ${port}`);
    return server;
}

start().then((server) => {
    const rl = readline.createInterface({ input: process.stdin });
    rl.on('line', (line) => {
        const [cmd, where, ...rest] = line.trim().split(' ');
        if (cmd === 'quit') {
            process.exit(0);
        }
        const element = where ? tree.getElementByPath(where) : null;
        if (element == null) {
            out(`ERROR unknown path ${where}`);
            return;
        }
        if (cmd === 'set') {
            server.setValue(element, JSON.parse(rest.join(' ')));
        } else if (cmd === 'get') {
            out(`VALUE ${where} ${JSON.stringify(element.contents.value)}`);
        }
    });
    rl.on('close', () => process.exit(0));
}).catch((e) => {
    process.stderr.write(`listen failed: ${e.message}\n`);
    process.exit(2);
});

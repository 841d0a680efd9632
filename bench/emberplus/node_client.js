'use strict';
// node-emberplus's own consumer discovering the same tree, for comparison.
//   node node_client.js <peers dir> <port>
// Prints one line: "NODE_CLIENT <ms> <peak rss kB> <parameters>", then stays connected (and
// subscribed to what it expanded) until its standard input closes.
const fs = require('fs');
const path = require('path');
const { EmberClient } = require(path.join(process.argv[2], 'node_modules', 'node-emberplus'));

function hwmKb() {
    const m = /VmHWM:\s+(\d+)/.exec(fs.readFileSync('/proc/self/status', 'utf8'));
    return m ? Number(m[1]) : 0;
}
function count(node) {
    let n = 0;
    for (const child of node.getChildren() || []) {
        n += child.isParameter() ? 1 : count(child);
    }
    return n;
}

(async () => {
    const client = new EmberClient({ host: '127.0.0.1', port: Number(process.argv[3]), timeoutValue: 10000 });
    client.on('error', () => {});
    const t0 = process.hrtime.bigint();
    await client.connectAsync();
    await client.getDirectoryAsync();
    await client.expandAsync();
    const ms = Number(process.hrtime.bigint() - t0) / 1e6;
    process.stdout.write(`NODE_CLIENT ${ms.toFixed(0)} ${hwmKb()} ${count(client.root)}\n`);
    process.stdin.on('end', async () => {
        await client.disconnectAsync();
        process.exit(0);
    });
    process.stdin.resume();
})().catch((e) => {
    process.stderr.write(`node client failed: ${e.message}\n`);
    process.exit(1);
});

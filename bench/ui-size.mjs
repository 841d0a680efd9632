// Prints the size of the built user interface: script, style sheet and fonts, plain, gzip and
// Brotli (the core embeds every document Brotli-compressed). Build first: cd ui && npm run build.

import { readdirSync, readFileSync, statSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { brotliCompressSync, constants, gzipSync } from "node:zlib";

const dist = join(dirname(fileURLToPath(import.meta.url)), "..", "ui", "dist");
let files;
try {
  files = readdirSync(join(dist, "assets")).map((name) => join("assets", name));
} catch {
  console.error(`no built UI in ${dist}: run "npm run build" in ui/ first`);
  process.exit(1);
}

const all = [];
const walk = (dir) => {
  for (const name of readdirSync(join(dist, dir))) {
    const rel = dir ? `${dir}/${name}` : name;
    if (statSync(join(dist, rel)).isDirectory()) walk(rel);
    else all.push(rel);
  }
};
walk("");

const sizes = (rel) => {
  const bytes = readFileSync(join(dist, rel));
  return {
    plain: bytes.length,
    gzip: gzipSync(bytes, { level: 9 }).length,
    brotli: brotliCompressSync(bytes, { params: { [constants.BROTLI_PARAM_QUALITY]: 11 } }).length,
  };
};

const row = (label, s) =>
  console.log(
    `${label.padEnd(52)} ${String(s.plain).padStart(9)} ${String(s.gzip).padStart(8)} ${String(s.brotli).padStart(8)}`,
  );

console.log(`${"document".padEnd(52)} ${"bytes".padStart(9)} ${"gzip".padStart(8)} ${"brotli".padStart(8)}`);
const total = { plain: 0, gzip: 0, brotli: 0 };
for (const rel of all.sort()) {
  const s = sizes(rel);
  for (const key of Object.keys(total)) total[key] += s[key];
  if (files.includes(rel) || rel === "index.html") row(rel, s);
}
row(`all ${all.length} documents`, total);

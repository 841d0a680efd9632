// The floor of the meter benchmarks: a bare page that shows the same segment columns as the case
// (the same number, at the same places and sizes, twelve segments with the same gaps, tones and
// colours) and changes them at the same rate, drawn the way the case draws them and the cheapest
// way found for both engines: one canvas across the band the columns take, on which only the
// segments that turned on or off are cleared and filled again, once a display frame. Levels are
// taken in by a timer at the case's rate. No app, no bridge, no events.

/** Where the case's columns stand and what they look like, read from the case's own page. */
export async function columns_of(page) {
  return page.evaluate(() => {
    const columns = [...document.querySelectorAll(".segments")].map((column) => {
      const box = column.getBoundingClientRect();
      return { left: box.left, top: box.top, width: box.width, height: box.height };
    });
    const root = getComputedStyle(document.documentElement);
    const colour = (name) => root.getPropertyValue(name).trim();
    return {
      columns,
      colours: {
        off: colour("--bg-ctrl"),
        low: colour("--color-success-500"),
        warm: colour("--color-warning-500"),
        clip: colour("--color-error-500"),
      },
      background: getComputedStyle(document.body).backgroundColor,
    };
  });
}

// The drawing every floor shares, the way the console draws its meters: only the segments that
// changed, at most once a display frame, each column on its canvas's context; \`levels_moved()\`
// asks for the frame.
const DRAWING = `
  const fill = (column, k) => {
    const segment = column.segments[k - 1];
    const context = column.context;
    context.clearRect(column.left, segment.top, column.width, segment.height);
    context.fillStyle = colours[k <= column.wanted ? tone(k) : "off"];
    context.beginPath();
    context.roundRect(column.left, segment.top, column.width, segment.height, ratio);
    context.fill();
  };
  let asked = false;
  const draw = () => {
    asked = false;
    for (const column of columns) {
      if (column.wanted === column.shown) continue;
      const low = column.shown < 0 ? 0 : Math.min(column.wanted, column.shown);
      const high = column.shown < 0 ? SEGS : Math.max(column.wanted, column.shown);
      for (let k = low + 1; k <= high; k++) fill(column, k);
      column.shown = column.wanted;
    }
  };
  const levels_moved = () => {
    if (asked) return;
    asked = true;
    requestAnimationFrame(draw);
  };`;

// The levels of the timed floors: taken in by a timer at the case's rate, from \`lit_at\`.
function drawing_loop(hz) {
  return `${DRAWING}
  let tick = 0;
  const began = performance.now();
  const next = () => {
    columns.forEach((column, index) => (column.wanted = Math.min(SEGS, Math.max(0, lit_at(tick, index)))));
    tick++;
    levels_moved();
    setTimeout(next, Math.max(0, began + (tick * 1000) / ${hz} - performance.now()));
  };
  next();`;
}

/**
 * The floor page for `look` (from `columns_of`), its levels taken in `hz` times a second. Each
 * column's level sweeps as the case's peers sweep theirs: `lit` is the body of a function of the
 * tick and the column's index that gives the number of segments lit.
 */
export function bar_floor_html(look, hz, lit) {
  return `<!doctype html><html><head><style>
  body { margin: 0; background: ${look.background}; overflow: hidden; }
  canvas { position: absolute; left: 0; }
</style></head><body><canvas></canvas><script>
  const SEGS = 12;
  const GAP = 2;
  const boxes = ${JSON.stringify(look.columns)};
  const colours = ${JSON.stringify(look.colours)};
  const lit_at = (tick, column) => { ${lit} };
  const tone = (k) => (k === SEGS ? "clip" : k >= 8 ? "warm" : "low");
  const ratio = window.devicePixelRatio || 1;
  const canvas = document.querySelector("canvas");
  const band_top = Math.floor(Math.min(...boxes.map((box) => box.top)));
  const band_bottom = Math.ceil(Math.max(...boxes.map((box) => box.top + box.height)));
  canvas.style.top = band_top + "px";
  canvas.style.width = innerWidth + "px";
  canvas.style.height = band_bottom - band_top + "px";
  canvas.width = Math.round(innerWidth * ratio);
  canvas.height = Math.round((band_bottom - band_top) * ratio);
  const context = canvas.getContext("2d");
  const columns = boxes.map((box) => {
    const left = Math.round(box.left * ratio);
    const top = Math.round((box.top - band_top) * ratio);
    const pitch = (box.height + GAP) / SEGS;
    const segments = [];
    for (let k = 1; k <= SEGS; k++) {
      const y = Math.round((SEGS - k) * pitch * ratio);
      segments.push({ top: top + y, height: Math.round(((SEGS - k) * pitch + pitch - GAP) * ratio) - y });
    }
    return {
      context,
      left,
      width: Math.round((box.left + box.width) * ratio) - left,
      segments,
      shown: -1,
      wanted: 0,
    };
  });
${drawing_loop(hz)}
</script></body></html>`;
}

/** A DHD core's meter sweep (tests/peers/dhd/core.js) on two columns per fader. */
export function dhd_sweep(hz) {
  return `const phase = (tick / (${hz} * 2)) * 2 * Math.PI + Math.floor(column / 2) * 0.7 + (column % 2) * 0.4;
    const level = Math.round((-30 + 28 * Math.sin(phase)) * 10) / 10;
    return Math.floor((level + 36) / 3);`;
}

/** The desktop bench inputs' loudness sweep (0.5 Hz, a phase per input) on two columns per strip. */
export function desktop_sweep() {
  return `const t = tick / 25;
    const loudness = 0.02 + 0.6 * (0.5 + 0.5 * Math.sin(2 * Math.PI * 0.5 * t + Math.floor(column / 2) * 0.7));
    return Math.floor((20 * Math.log10(loudness * 0.707) + 36) / 3);`;
}

/** The MCU bench's meter steps, one column per strip. */
export function mcu_steps() {
  return "return Math.round(6 + 6 * Math.sin((tick + 1) / 8 + column));";
}

/**
 * The page floor: the case's own page as it stands (its elements and styles, copied once, without
 * its scripts), on whose meter canvas the floor's script draws the same columns at the same rate.
 * What it costs beyond the bar floor is what the page's layout costs the engine for each frame of
 * bars; what the case costs beyond it is the app's own work (events, state, script).
 */
export async function page_floor_html(page, hz, lit) {
  return page_copy_html(page, `const lit_at = (tick, column) => { ${lit} };`, drawing_loop(hz));
}

/**
 * The page floor that takes its levels from the case's own events instead of a timer: the same
 * copy, and the script that reads each event of a batch as far as it holds levels (\`feed_levels\`
 * for the kind of case), puts them into its columns and draws them at the next frame. \`channel\` is
 * the script that receives the batches and hands each to \`take_batch\`.
 */
export async function fed_floor_html(page, kind, channel) {
  return page_copy_html(page, feed_levels(kind), `${DRAWING}
  const take_batch = (batch) => {
    for (const [name, payload] of batch) take_event(name, payload);
    levels_moved();
  };
  ${channel}`);
}

const SEGMENT_OF_DB = "(db) => Math.min(SEGS, Math.max(0, Math.floor((db + 36) / 3)))";

// For each kind of case, \`take_event\`: the levels of one event into the columns' \`wanted\`.
function feed_levels(kind) {
  switch (kind) {
    case "dhd":
      return `const segment_of = ${SEGMENT_OF_DB};
  const take_event = (name, payload) => {
    if (name !== "dhd:event") return;
    const event = JSON.parse(payload);
    if (event.type !== "message") return;
    const message = JSON.parse(event.text);
    if (message.method !== "update") return;
    for (const [key, fader] of Object.entries(message.payload)) {
      const pair = fader.meter?._input;
      if (!pair) continue;
      const left = columns[2 * Number(key)];
      const right = columns[2 * Number(key) + 1];
      if (left) left.wanted = segment_of(pair[0]);
      if (right) right.wanted = segment_of(pair[1]);
    }
  };`;
    case "desktop":
      return `const segment_of = ${SEGMENT_OF_DB};
  const take_event = (name, payload) => {
    if (name !== "desktop:event") return;
    const event = JSON.parse(payload);
    if (event.type !== "levels") return;
    event.levels.forEach((pair, position) => {
      const left = columns[2 * position];
      const right = columns[2 * position + 1];
      if (left) left.wanted = segment_of(pair[0]);
      if (right) right.wanted = segment_of(pair[1]);
    });
  };`;
    case "mcu":
      return `const take_event = (name, payload) => {
    if (name !== "mcu:event") return;
    const event = JSON.parse(payload);
    if (event.type !== "midi" || event.bytes[0] !== 0xd0) return;
    const column = columns[(event.bytes[1] >> 4) & 7];
    if (column) column.wanted = Math.min(SEGS, event.bytes[1] & 0x0f);
  };`;
    default:
      throw new Error(`no feed for ${kind}`);
  }
}

/** The case's page as it stands, without its scripts, and a script of columns, `levels` and `draw`. */
async function page_copy_html(page, levels, drawing) {
  const snapshot = await page.evaluate(() => {
    const css = [...document.styleSheets]
      .map((sheet) => [...sheet.cssRules].map((rule) => rule.cssText).join("\n"))
      .join("\n");
    const copy = document.documentElement.cloneNode(true);
    for (const node of copy.querySelectorAll("script, link[rel=stylesheet], style")) node.remove();
    const attributes = [...document.documentElement.attributes]
      .map((a) => `${a.name}="${a.value}"`)
      .join(" ");
    return `<!doctype html><html ${attributes}><head><style>${css}</style></head>${copy.querySelector("body").outerHTML}`;
  });
  const look = await columns_of(page);
  return `${snapshot}<script>
  const SEGS = 12;
  const colours = ${JSON.stringify(look.colours)};
  const tone = (k) => (k === SEGS ? "clip" : k >= 8 ? "warm" : "low");
  const ratio = window.devicePixelRatio || 1;
  // One canvas for the row where the page has one, else one per column, as the page draws.
  const row_canvas = document.querySelector("canvas.meters");
  const columns = [...document.querySelectorAll(".segments")].map((element) => {
    const frame = element.getBoundingClientRect();
    const canvas = row_canvas ?? element.querySelector("canvas");
    if (!row_canvas) {
      canvas.width = Math.round(frame.width * ratio);
      canvas.height = Math.round(frame.height * ratio);
    }
    const origin = canvas.getBoundingClientRect();
    const left = Math.round(frame.left * ratio) - Math.round(origin.left * ratio);
    const top = Math.round(frame.top * ratio) - Math.round(origin.top * ratio);
    const segments = [...element.querySelector(".segments-state").children].reverse().map((span) => {
      const box = span.getBoundingClientRect();
      const y = Math.round((box.top - frame.top) * ratio);
      return { top: top + y, height: Math.round((box.bottom - frame.top) * ratio) - y };
    });
    const width = Math.round(frame.right * ratio) - Math.round(frame.left * ratio);
    return { context: canvas.getContext("2d"), left, width, segments, shown: -1, wanted: 0 };
  });
  ${levels}
${drawing}
</script></html>`;
}

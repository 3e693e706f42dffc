// The HTML viewer in headless Chromium: the file's size and what it spends per edge, marker
// and frame, the time to its first picture, and the redraw time of every zoom step from the
// whole capture down to single samples and back.
//   node bench/viewer_bench.mjs --html FILE --log FIGURES.tsv [--runs 3] [--name TEXT]
// Figures go to the bench's tab-separated log (name, unit, comparison, target, note, values).
import { appendFileSync, readFileSync, statSync, mkdtempSync, rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { delimiter, join } from 'node:path';

const require = createRequire(new URL('../tests/browser/package.json', import.meta.url));
const puppeteer = require('puppeteer-core');

const args = Object.fromEntries(process.argv.slice(2).reduce((pairs, arg, i, all) => {
  if (arg.startsWith('--')) pairs.push([arg.slice(2), all[i + 1]]);
  return pairs;
}, []));
const file = args.html, log = args.log, runs = Number(args.runs || 3), name = args.name || 'viewer';
if (!file || !log) {
  console.error('usage: node bench/viewer_bench.mjs --html FILE --log FIGURES.tsv [--runs 3] [--name TEXT]');
  process.exit(2);
}

function figure(title, unit, comparison, target, note, values) {
  const clean = (text) => String(text).replace(/[\t\r\n]/g, ' ');
  appendFileSync(log, [clean(title), clean(unit), comparison, target, clean(note), values.join(',')].join('\t') + '\n');
  console.error(`${title}: ${values.map((v) => +v.toFixed(3)).join(', ')} ${unit}`);
}

function chromium() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  for (const folder of (process.env.PATH || '').split(delimiter)) {
    for (const program of ['chromium', 'chromium-browser']) {
      try { if (statSync(join(folder, program)).isFile()) return join(folder, program); } catch { /* next */ }
    }
  }
  throw new Error('chromium is not on PATH (set CHROMIUM)');
}

// What the file spends on each kind of data: the header names every block.
const html = readFileSync(file, 'latin1');
const header = JSON.parse(html.match(/<script type="application\/json" id="view-header">([^<]*)<\/script>/)[1]);
const blockSize = new Map();
for (const m of html.matchAll(/<script type="application\/x-capture-view" id="(b\d+)">([^<]*)<\/script>/g))
  blockSize.set(m[1], m[2].length);
const sum = (ids) => ids.reduce((n, id) => n + (blockSize.get(id) || 0), 0);
const edges = header.channels.reduce((n, c) => n + c.edges, 0);
const markers = header.channels.reduce((n, c) => n + c.markers, 0);
const edgeBytes = sum(header.channels.flatMap((c) => c.chunks.map((k) => k[0])));
const markerBytes = sum(header.channels.flatMap((c) => c.markerBlocks.map((k) => k[0])));
const itemIds = (list) => list.blocks.map((b) => b[0]).concat(list.levels.flatMap((l) => l.blocks.map((b) => b[0])));
const frameBytes = sum(itemIds(header.frames));
const binBytes = sum(header.channels.map((c) => c.bins).concat(header.frames.rows.map((r) => r.bins)));
const size = statSync(file).size;
const what = `${edges} edges, ${markers} markers, ${header.frames.count} frames`;
figure(`${name}: file size`, 'MB', '<=', 100, what, [size / 1e6]);
figure(`${name}: bytes per edge`, 'B', '', 0, 'distance to the previous edge, deflated, base64', [edgeBytes / Math.max(edges, 1)]);
figure(`${name}: bytes per marker`, 'B', '', 0, 'distance and kind, deflated, base64', [markerBytes / Math.max(markers, 1)]);
figure(`${name}: bytes per frame`, 'B', '', 0, 'fields and text numbers, block text tables, wide copies',
  [frameBytes / Math.max(header.frames.count, 1)]);
figure(`${name}: bins`, 'MB', '', 0, `${header.bins} bins of ${header.binSize} samples, per channel and bubble row`,
  [binBytes / 1e6]);

const launchArgs = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
  '--disable-component-update', '--disable-sync'];
if (process.getuid && process.getuid() === 0) launchArgs.push('--no-sandbox');
const profile = mkdtempSync(join(tmpdir(), 'viewer-bench-'));
const browser = await puppeteer.launch({ executablePath: chromium(), headless: true, args: launchArgs, userDataDir: profile });
const firstPictures = [], stepMaxima = [], stepMedians = [], errors = [];
try {
  for (let run = 0; run < runs; run++) {
    const page = await browser.newPage();
    page.on('console', (m) => { if (m.type() === 'error') errors.push(m.text()); });
    page.on('pageerror', (e) => errors.push(e.message));
    await page.setViewport({ width: 1600, height: 800 });
    await page.goto('file://' + file, { timeout: 120000 });
    await page.waitForFunction(() => window.viewer && window.viewer.stats().firstPictureMs > 0, { timeout: 120000 });
    firstPictures.push(await page.evaluate(() => window.viewer.stats().firstPictureMs));
    // One wheel notch at a time at a point of the plot, in to single samples, then out again.
    const plot = await page.evaluate(() => window.viewer.plotRect());
    const x = plot.left + plot.width * [0.5, 0.31, 0.73][run % 3], y = plot.top + 80;
    await page.mouse.move(x, y);
    const steps = [];
    for (const direction of [-1, 1]) {
      for (let step = 0; step < 200; step++) {
        const before = await page.evaluate(() => window.viewer.view());
        await page.mouse.wheel({ deltaY: 100 * direction });
        await page.evaluate(() => window.viewer.idle());
        const after = await page.evaluate(() => window.viewer.view());
        if (after.first === before.first && after.end === before.end) break;   // at the limit
        steps.push(await page.evaluate(() => window.viewer.stats().lastRedrawMs));
      }
    }
    steps.sort((a, b) => a - b);
    stepMaxima.push(steps[steps.length - 1]);
    stepMedians.push(steps[Math.floor(steps.length / 2)]);
    console.error(`run ${run + 1}: ${steps.length} zoom steps, slowest ${steps.slice(-3).map((v) => v.toFixed(1)).join(', ')} ms`);
    await page.close();
  }
} finally {
  await browser.close();
  rmSync(profile, { recursive: true, force: true });
}
figure(`${name}: first picture`, 'ms', '<=', 5000, 'from navigation start, headless Chromium', firstPictures);
figure(`${name}: zoom step, slowest`, 'ms', '<=', 100, 'wheel notch to the finished redraw, whole capture to single samples and back', stepMaxima);
figure(`${name}: zoom step, median`, 'ms', '', 0, 'same steps', stepMedians);
if (errors.length) {
  console.error('console errors in the viewer:\n' + errors.join('\n'));
  process.exit(1);
}

// Every view is drawable: the viewer of each real capture among the fixtures and of both
// analyzers' simulated traffic, walked through the quiet stretch before the first frame,
// the end, one-sample windows, windows reaching past either end and random zooms by wheel,
// keys and drag boxes. After each view: no page or console error, no problem in the status
// line, and a plot with ink in it (a flat line at least, for every channel) and its labels.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { decodeJson, fixture, host, jtagPlugin, launch, openViewer, pngInk, scratch, unioPlugin } from './support.mjs';

const path = scratch();
const sources = [
  { name: 'stm32 idle', plugin: jtagPlugin, capture: fixture('olimex_stm32-h103_idle.sr') },
  { name: 'stm32 irscan drscan', plugin: jtagPlugin, capture: fixture('olimex_stm32-h103_irscan_drscan.sr') },
  { name: 'stm32 flash', plugin: jtagPlugin, capture: fixture('olimex_stm32-h103_flash_fancyblink.sr') },
  { name: 'lpc2148 idle', plugin: jtagPlugin, capture: fixture('keil_mcb2140_idle.sr') },
  { name: 'jtag fixture', plugin: jtagPlugin, capture: fixture('jtag.sr') },
  { name: 'unio fixture', plugin: unioPlugin, capture: fixture('unio.sr') },
  { name: 'jtag simulation', plugin: jtagPlugin, simulate: ['--rate', '1MHz', '--until', '200ms'] },
  { name: 'unio simulation', plugin: unioPlugin, simulate: ['--rate', '1MHz', '--until', '200ms'] },
];
const RANDOM_VIEWS = 16;
let browser;

before(async () => { browser = await launch(); });
after(async () => { if (browser) await browser.close(); });

// A small deterministic generator: a failing walk is walked again the same way.
function random(seed) {
  let x = seed >>> 0 || 1;
  return () => { x ^= x << 13; x >>>= 0; x ^= x >>> 17; x ^= x << 5; x >>>= 0; return x / 4294967296; };
}

// The longest stretch without a marker (a clock edge or a bit), first and end included.
function quietestStretch(args, first, end) {
  const samples = host([...args, '--markers', '--format', 'json']).stdout.split('\n')
    .filter((l) => l.startsWith('{"type":"marker"')).map((l) => JSON.parse(l).sample).sort((a, b) => a - b);
  let best = [first, first], from = first;
  for (const s of samples.concat([end])) {
    if (s - from > best[1] - best[0]) best = [from, s];
    from = s + 1;
  }
  return best;
}

async function checkView(page, what) {
  // A draw that throws never reaches idle: wait a while, then judge what is drawn.
  await page.evaluate(() => Promise.race([window.viewer.idle(), new Promise((r) => setTimeout(r, 3000))]));
  const state = await page.evaluate(() => ({ stats: window.viewer.stats(), rect: window.viewer.plotRect(),
    labels: window.viewer.labelRect(), status: document.getElementById('viewText').textContent,
    view: window.viewer.view() }));
  assert.deepEqual(page.problems, [], `${what}: page errors`);
  // The status line follows the view: a new view, a new text.
  const key = state.view.first + ' ' + state.view.end;
  if (page.lastView !== undefined && page.lastView !== key)
    assert.notEqual(state.status, page.lastStatus, `${what}: the status line kept the view before`);
  page.lastView = key;
  page.lastStatus = state.status;
  assert.deepEqual(state.stats.problems, [], `${what}: problems in the status line`);
  // One screenshot of the rows, labels and plot (the activity strip above them left out);
  // the ink counted in each.
  const { labels, rect } = state;
  const png = Buffer.from(await page.screenshot({ clip: { x: labels.left, y: rect.rowsTop,
    width: rect.left + rect.width - labels.left, height: Math.min(rect.top + rect.height, 640) - rect.rowsTop } }));
  const plotInk = pngInk(png, rect.left - labels.left);
  assert.ok(plotInk >= rect.width, `${what}: a blank plot (${plotInk} inked pixels)`);
  const labelInk = pngInk(png, 0, labels.width);
  assert.ok(labelInk > 100, `${what}: no labels (${labelInk} inked pixels)`);
  return state;
}

for (const source of sources) {
  test(`every view of the ${source.name} is drawn`, async () => {
    const html = path(source.name + '.html');
    let args;
    if (source.simulate) {
      const vcd = path(source.name + '.vcd');
      host(['simulate', source.plugin, ...source.simulate, '--vcd', vcd]);
      args = ['decode', source.plugin, vcd];
    } else {
      args = ['decode', source.plugin, source.capture];
    }
    host([...args, '--html', html, '--channels', 'all']);
    const { frames } = decodeJson(args);
    const page = await openViewer(browser, html, 1200, 640);
    try {
      const whole = await page.evaluate(() => window.viewer.view());
      const first = whole.first, end = whole.end, span = end - first;
      await checkView(page, 'whole capture');
      const setView = async (a, b, what) => {
        await page.evaluate((x, y) => window.viewer.setView(x, y), a, b);
        return checkView(page, `${what} [${a}, ${b})`);
      };
      // The quiet stretch at several zooms, its start and its middle.
      const [q0, q1] = quietestStretch(args, first, end);
      for (const fraction of [1, 0.1, 0.01, 0.001]) {
        const length = Math.max(1, (q1 - q0) * fraction);
        await setView(q0, q0 + length, 'quiet start');
        await setView((q0 + q1 - length) / 2, (q0 + q1 + length) / 2, 'quiet middle');
      }
      // The end, and windows reaching past either end.
      for (const length of [span / 10, 1000, 10, 1]) await setView(end - length, end, 'the end');
      for (const reach of [1, span / 100, span, 10 * span]) {
        await setView(first - reach, first + reach, 'past the start');
        await setView(end - reach, end + reach, 'past the end');
      }
      await setView(first - 10 * span, end + 10 * span, 'past both ends');
      // One-sample windows: at the start, the end, on frames' edges, at random.
      const next = random(frames.length * 7919 + span);
      const ones = [first, end - 1];
      for (let i = 0; i < 3 && frames.length; i++) {
        const f = frames[Math.floor(next() * frames.length)];
        ones.push(f.first_sample, f.last_sample);
      }
      for (let i = 0; i < 3; i++) ones.push(Math.floor(first + next() * span));
      for (const s of ones) await setView(s, s + 1, 'one sample');
      // Random zooms by wheel, keys and drag boxes from a random view.
      await page.focus('#plot');
      for (let i = 0; i < RANDOM_VIEWS; i++) {
        const state = await page.evaluate(() => ({ rect: window.viewer.plotRect() }));
        const { rect } = state;
        const x = rect.left + 1 + next() * (rect.width - 2), y = rect.top + 10 + next() * (rect.height - 20);
        const action = Math.floor(next() * 4);
        let what;
        if (action === 0) {
          const deltaY = (next() < 0.7 ? -1 : 1) * (100 + Math.floor(next() * 900));
          await page.mouse.move(x, y);
          await page.mouse.wheel({ deltaY });
          what = `wheel ${deltaY} at x ${Math.round(x - rect.left)}`;
        } else if (action === 1) {
          const key = ['+', '+', '-', 'ArrowLeft', 'ArrowRight'][Math.floor(next() * 5)];
          await page.keyboard.press(key);
          what = `key ${key}`;
        } else if (action === 2) {
          const width = 4 + next() * 200, to = Math.min(rect.left + rect.width - 1, x + width);
          await page.keyboard.down('Shift');
          await page.mouse.move(x, y);
          await page.mouse.down();
          await page.mouse.move(to, y, { steps: 3 });
          await page.mouse.up();
          await page.keyboard.up('Shift');
          what = `drag box ${Math.round(x - rect.left)}-${Math.round(to - rect.left)}`;
        } else {
          const a = first + next() * span, length = span * 10 ** (-6 * next());
          await page.evaluate((p, q) => window.viewer.setView(p, q), a, a + length);
          what = `view [${a}, ${a + length})`;
        }
        const view = await page.evaluate(() => window.viewer.view());
        await checkView(page, `random ${i}: ${what} to [${view.first}, ${view.end})`);
      }
    } finally {
      await page.close();
    }
  });
}

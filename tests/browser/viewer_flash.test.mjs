// The viewer of a real flash session (OpenOCD writing a firmware into an STM32F103's SRAM
// through the MEM-AP, then running its loader), in headless Chromium at a common screen
// width: at burst zoom every debug-port and memory bubble shows its whole value.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { decodeJson, fixture, host, jtagPlugin, launch, openViewer, scratch } from './support.mjs';

const path = scratch();
const capture = fixture('olimex_stm32-h103_flash_fancyblink.sr');
const html = path('flash.html');
let browser, page, records;

before(async () => {
  host(['decode', jtagPlugin, capture, '--html', html]);
  ({ records } = decodeJson(['decode', jtagPlugin, capture]));
  browser = await launch();
  page = await openViewer(browser, html, 1600, 900);
});

after(async () => {
  if (page) assert.deepEqual(page.problems, [], 'console errors or requests in the viewer');
  if (browser) await browser.close();
});

// The 16 consecutive records of a row that lie closest together.
function densest(row, count = 16) {
  const list = records.filter((r) => r.row === row);
  let best = 0;
  for (let i = 1; i + count <= list.length; i++)
    if (list[i + count - 1].last_sample - list[i].first_sample <
      list[best + count - 1].last_sample - list[best].first_sample) best = i;
  return list.slice(best, best + count);
}

// Every MEM and DP bubble of the records that start in view shows its value (a collapsed
// poll reaches past the view); the records counted.
async function valuesShown(a, b) {
  const bubbles = await page.evaluate(() => window.viewer.bubbles());
  const counts = {};
  for (const row of ['MEM', 'DP']) {
    const inView = records.filter((r) => r.row === row && typeof r.value === 'number' && r.first_sample >= a && r.first_sample < b);
    counts[row] = inView.length;
    for (const record of inView) {
      const bubble = bubbles.find((b) => b.row === row && b.first === record.first_sample);
      assert.ok(bubble, `no ${row} bubble at ${record.first_sample}`);
      // JSON gives the word as a number; the bubble shows its eight hex digits.
      assert.equal(typeof record.value, 'number');
      const digits = record.value.toString(16).toUpperCase().padStart(8, '0');
      assert.ok(bubble.shown.includes(digits), `${row} at ${record.first_sample}: "${bubble.shown}" for ${digits}`);
    }
  }
  return counts;
}

test('at burst zoom every memory and debug-port bubble shows its whole value', async () => {
  // The firmware written into SRAM: 16 accesses a view.
  const burst = densest('MEM');
  const a = burst[0].first_sample, b = burst[15].last_sample + 1;
  await page.evaluate((x, y) => { window.viewer.setView(x, y); return window.viewer.idle(); }, a, b);
  await page.screenshot({ path: path('burst.png') });
  const counts = await valuesShown(a, b);
  // Each write has its memory record; identical DRW writes in a row are one debug-port
  // record with their count.
  assert.ok(counts.MEM >= 16 && counts.DP >= 1, JSON.stringify(counts));
  // The memory reads (the core's registers through DCRDR, the flash status polls, the
  // debug registers) at the same zoom: each in the middle of a view as wide.
  const reads = records.filter((r) => r.row === 'MEM' && r.access === 'read');
  assert.ok(reads.length > 100, `${reads.length} reads`);
  for (const read of reads.filter((r, i) => i % 8 === 0)) {
    const from = read.first_sample - (b - a) / 2, to = from + (b - a);
    await page.evaluate((x, y) => { window.viewer.setView(x, y); return window.viewer.idle(); }, from, to);
    const view = await page.evaluate(() => window.viewer.view());
    assert.ok((await valuesShown(view.first, view.end)).MEM >= 1, `the read at ${read.first_sample}`);
  }
});

test('a selected memory read highlights its request and the scan that carried its value', async () => {
  const index = records.findIndex((r) => r.row === 'MEM' && r.access === 'read' && r.sources);
  assert.ok(index >= 0, 'a read with its sources');
  const read = records[index], [request, carrier] = read.sources;
  assert.deepEqual(request, [read.first_sample, read.last_sample]);
  assert.ok(carrier[0] > request[1], JSON.stringify(read.sources));
  await page.evaluate((a, b) => { window.viewer.setView(a, b); return window.viewer.idle(); },
    request[0] - 300, carrier[1] + 300);
  await page.evaluate((i) => window.viewer.select('records', i), index);
  const { spans, bubbles } = await page.evaluate(() => window.viewer.highlighted());
  assert.deepEqual(spans, read.sources);
  await page.screenshot({ path: path('links.png') });
  // The scan records and the shift frames of both scans are highlighted, nothing outside them.
  for (const [a, b] of read.sources) {
    assert.ok(bubbles.some((h) => h.row === 'scans' && h.first >= a && h.last <= b), `no scan record in [${a}, ${b}]`);
    assert.ok(bubbles.some((h) => h.row === 'TMS' && h.first >= a && h.last <= b), `no frame in [${a}, ${b}]`);
  }
  for (const h of bubbles)
    assert.ok(read.sources.some(([a, b]) => h.first >= a && h.last <= b), JSON.stringify(h));
  // A click on empty plot clears the selection.
  const rect = await page.evaluate(() => window.viewer.plotRect());
  await page.mouse.click(rect.left + 2, rect.top + rect.height - 5);
  await page.evaluate(() => window.viewer.idle());
  assert.deepEqual((await page.evaluate(() => window.viewer.highlighted())).spans, []);
});

test('at whole-capture zoom the activity strip sets the firmware burst apart from a poll', async () => {
  await page.evaluate(() => { window.viewer.setView(0, 1e12); return window.viewer.idle(); });
  const view = await page.evaluate(() => window.viewer.view());
  const { frames: density } = await page.evaluate(() => window.viewer.density());
  const column = (s) => Math.floor((s - view.first) / (view.end - view.first) * density.length);
  const burst = densest('MEM');
  const poll = records.find((r) => r.row === 'MEM' && /DHCSR/.test(r.text) && r.first_sample > burst[15].last_sample + 1e6);
  assert.ok(poll, 'a DHCSR poll after the burst');
  const inBurst = density[column(burst[8].first_sample)], atPoll = density[column(poll.first_sample)];
  assert.ok(atPoll > 0, 'the poll is counted');
  assert.ok(inBurst > 5 * atPoll, `${inBurst} frames in the burst's column, ${atPoll} in the poll's`);
  await page.screenshot({ path: path('activity.png') });
});

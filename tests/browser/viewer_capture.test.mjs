// The viewer of a real capture (OpenOCD on an STM32F103: one IR scan, then a 33-bit DR
// scan whose TDO holds the Cortex-M3 debug port's IDCODE 0x3BA00477), in headless Chromium:
// a first picture that is not blank, wheel zoom down to the IDCODE's bubble, a table row
// that zooms to its frame, the scan layer's rows and records, a search, keys and a drag,
// and no console error on the way.
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import { after, before, test } from 'node:test';
import { decodeJson, fixture, host, jtagPlugin, launch, openViewer, pngColours, scratch, wheelUntilDrawn } from './support.mjs';

const path = scratch();
const capture = fixture('olimex_stm32-h103_irscan_drscan.sr');
const html = path('irscan drscan.html');
let browser, page, frames, records;

before(async () => {
  host(['decode', jtagPlugin, capture, '--html', html, '--channels', 'all']);
  ({ frames, records } = decodeJson(['decode', jtagPlugin, capture]));
  browser = await launch();
  page = await openViewer(browser, html);
});

after(async () => {
  if (page) assert.deepEqual(page.problems, [], 'console errors or requests in the viewer');
  if (browser) await browser.close();
});

test('the first picture shows the whole capture and is not blank', async () => {
  const view = await page.evaluate(() => window.viewer.view());
  assert.equal(view.first, 0);
  assert.equal(view.end, 20000000);   // 5 s at 4 MHz
  const png = await page.screenshot({ path: path('whole capture.png') });
  const colours = pngColours(Buffer.from(png));
  assert.ok(colours.has(0xffffff), 'a white background');
  assert.ok(colours.size > 20, `only ${colours.size} colours: blank`);
  // Every imported channel has its row, RST included (the analyzer does not read it).
  const labels = await page.evaluate(() => ['TMS', 'TCK', 'TDI', 'TDO', 'TRST', 'RST'].map((l) => window.viewer.rowTop(l)));
  assert.ok(labels.every((top) => top !== null), JSON.stringify(labels));
});

test('wheel zoom at the DR scan reaches the IDCODE bubble', async () => {
  const scan = frames.find((f) => f.tdo && f.tdo.includes('3BA00477'));
  assert.ok(scan, 'the decode shows the IDCODE scan');
  const notches = await wheelUntilDrawn(page, (scan.first_sample + scan.last_sample) / 2, /3BA00477/);
  assert.ok(notches > 0, 'never drawn');
  const view = await page.evaluate(() => window.viewer.view());
  assert.ok(view.first <= scan.last_sample && view.end >= scan.first_sample, JSON.stringify(view));
  await page.screenshot({ path: path('idcode.png') });
  // Down to single samples: the markers and the edges are drawn one by one.
  const stats = await page.evaluate(() => window.viewer.stats());
  assert.ok(stats.waves.every((from) => from === 'edges'), JSON.stringify(stats.waves));
});

test('at bit zoom each shifted bit shows its value and its index in the scan', async () => {
  const scan = frames.find((f) => f.tdo && f.tdo.includes('3BA00477'));
  await page.evaluate((a, b) => { window.viewer.setView(a, b); return window.viewer.idle(); },
    scan.first_sample - 2, scan.last_sample + 3);
  await page.screenshot({ path: path('bits.png') });
  const bits = await page.evaluate(() => window.viewer.bits());
  for (const channel of ['TDI', 'TDO']) {
    const shown = bits.filter((b) => b.channel === channel);
    assert.deepEqual(shown.map((b) => b.index), [...Array(33).keys()], channel);
  }
  // Bit 0 first: the debug port's IDCODE, then the bypassed TAP's 0; nothing shifted in.
  const tdo = bits.filter((b) => b.channel === 'TDO').map((b) => b.value);
  assert.deepEqual(tdo, [...Array(33).keys()].map((i) => (i < 32 ? Number((0x3BA00477n >> BigInt(i)) & 1n) : 0)));
  assert.ok(bits.filter((b) => b.channel === 'TDI').every((b) => b.value === 0));
});

test('a click on a table row zooms to that frame', async () => {
  const index = frames.findIndex((f) => f.bubbles.TMS && f.bubbles.TMS.includes('Shift-IR'));
  assert.ok(index >= 0);
  await page.evaluate(() => { window.viewer.showTab('frames'); window.viewer.setView(0, 20000000); return window.viewer.idle(); });
  await page.evaluate((i) => { document.getElementById('table').scrollTop = i * 20; }, index);
  await page.waitForSelector(`#table .row[data-index="${index}"]`);
  await page.click(`#table .row[data-index="${index}"]`);
  await page.evaluate(() => window.viewer.idle());
  const view = await page.evaluate(() => window.viewer.view());
  const frame = frames[index];
  const length = frame.last_sample + 1 - frame.first_sample;
  assert.ok(view.first <= frame.first_sample && view.end >= frame.last_sample + 1, JSON.stringify(view));
  assert.ok(view.end - view.first <= Math.max(length * 1.5, 60), `${view.end - view.first} samples for ${length}`);
  const state = await page.evaluate(() => window.viewer.tableState());
  assert.equal(state.selected, index);
  assert.ok(state.inView[0] <= index && state.inView[1] >= index);
});

test('the search box finds frames by their text and a match zooms to it', async () => {
  const expected = frames.filter((f) => Object.values(f.bubbles).some((texts) => texts.some((t) => /shift-dr/i.test(t))));
  await page.click('#search', { clickCount: 3 });
  await page.type('#search', 'shift-dr');
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => /match/.test(document.getElementById('tableInfo').textContent));
  const info = await page.evaluate(() => document.getElementById('tableInfo').textContent);
  assert.match(info, new RegExp(`^${expected.length} match`));
  // The scans with their bit counts, as the capture's notes give them: 9 IR bits, 33 DR bits.
  for (const [text, state] of [['(9 bits)', 'Shift-IR'], ['(33 bits)', 'Shift-DR']]) {
    const found = await page.evaluate((t) => window.viewer.search(t), text);
    assert.deepEqual(found.map((m) => m.text), [`${state} ${text}`]);
  }
  // The IDCODE: in the DR scan's TDO bubble, and in the records of the scan layer.
  const matches = await page.evaluate(() => window.viewer.search('3ba00477'));
  const inRecords = records.filter((r) => /3ba00477/i.test(r.text + ' ' + r.short_text));
  assert.deepEqual(matches.map((m) => m.kind), ['frames', ...inRecords.map(() => 'records')]);
  await page.click('#table .row[data-index="0"]');
  await page.evaluate(() => window.viewer.idle());
  const view = await page.evaluate(() => window.viewer.view());
  const scan = frames[matches[0].index];
  assert.ok(view.first <= scan.first_sample && view.end >= scan.last_sample + 1, JSON.stringify(view));
});

test('the scan layer has its rows above the channels and every record in its table', async () => {
  assert.ok(records.length > 0, 'the decode gives records');
  const rows = [...new Set(records.map((r) => r.row))];
  const tops = await page.evaluate((labels) => labels.map((l) => window.viewer.rowTop(l)), rows);
  const tms = await page.evaluate(() => window.viewer.rowTop('TMS'));
  assert.ok(tops.every((top) => top !== null && top < tms), JSON.stringify({ rows, tops, tms }));
  await page.evaluate(() => { window.viewer.showTab('records'); window.viewer.setView(0, 20000000); return window.viewer.idle(); });
  assert.match(await page.evaluate(() => document.getElementById('tableInfo').textContent),
    new RegExp(`of ${records.length} in view`));
  // A click on the DR scan's record zooms to it; its text is then drawn in its row.
  const index = records.findIndex((r) => /^DR scan, 33 bits/.test(r.text));
  assert.ok(index >= 0);
  await page.evaluate((i) => { document.getElementById('table').scrollTop = i * 20; }, index);
  await page.waitForSelector(`#table .row[data-index="${index}"]`);
  await page.click(`#table .row[data-index="${index}"]`);
  await page.evaluate(() => window.viewer.idle());
  const view = await page.evaluate(() => window.viewer.view());
  assert.ok(view.first <= records[index].first_sample && view.end >= records[index].last_sample + 1);
  const texts = await page.evaluate(() => window.viewer.visibleTexts());
  assert.ok(texts.includes(records[index].text), texts.join(' | '));
  await page.screenshot({ path: path('records.png') });
  await page.evaluate(() => window.viewer.showTab('frames'));
});

test('keys zoom and a drag pans', async () => {
  await page.focus('#plot');
  await page.keyboard.press('Home');
  await page.evaluate(() => window.viewer.idle());
  assert.deepEqual(await page.evaluate(() => [window.viewer.view().first, window.viewer.view().end]), [0, 20000000]);
  await page.keyboard.press('+');
  await page.evaluate(() => window.viewer.idle());
  const zoomed = await page.evaluate(() => window.viewer.view());
  assert.equal(zoomed.end - zoomed.first, 10000000);
  const rect = await page.evaluate(() => window.viewer.plotRect());
  await page.mouse.move(rect.left + 400, rect.top + 100);
  await page.mouse.down();
  await page.mouse.move(rect.left + 200, rect.top + 100, { steps: 5 });
  await page.mouse.up();
  await page.evaluate(() => window.viewer.idle());
  const panned = await page.evaluate(() => window.viewer.view());
  const expectedShift = 200 / rect.width * (zoomed.end - zoomed.first);
  assert.ok(Math.abs(panned.first - zoomed.first - expectedShift) < 1, JSON.stringify({ zoomed, panned, expectedShift }));
  // The readout under the pointer: the time, and the level of every channel there.
  await page.mouse.move(rect.left + 10, rect.top + 100);
  const readout = await page.evaluate(() => document.getElementById('readout').textContent);
  assert.match(readout, / s \(sample \d+\)/);
  assert.match(readout, /TMS [01~]/);
  writeFileSync(path('readout.txt'), readout);
});

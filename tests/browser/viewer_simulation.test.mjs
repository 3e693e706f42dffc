// The viewer of a simulation (UNI/O, 200 ms of the analyzer's own traffic: 102 transactions
// of 7 frames each), in headless Chromium: a first picture that is not blank, wheel zoom
// until a transaction's bytes read as their bubbles, the frame table following the view,
// and no console error on the way.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { decodeJson, host, launch, openViewer, pngColours, scratch, unioPlugin, wheelAt, wheelUntilDrawn } from './support.mjs';

const path = scratch();
const html = path('unio simulation.html');
const decode = ['decode', unioPlugin, '--simulate', '--until', '200ms'];
let browser, page, frames, records;

before(async () => {
  host([...decode, '--html', html]);
  ({ frames, records } = decodeJson(decode));
  browser = await launch();
  page = await openViewer(browser, html, 1400, 500);
});

after(async () => {
  if (page) assert.deepEqual(page.problems, [], 'console errors or requests in the viewer');
  if (browser) await browser.close();
});

test('the first picture is not blank and shows the frames merged', async () => {
  const colours = pngColours(Buffer.from(await page.screenshot({ path: path('overview.png') })));
  assert.ok(colours.has(0xffffff));
  assert.ok(colours.size > 20, `only ${colours.size} colours`);
  assert.equal(await page.evaluate(() => window.viewer.stats().frames), frames.length);
  // One EEPROM transaction record per transaction, in the layer's own row.
  assert.equal(await page.evaluate(() => window.viewer.stats().records), records.length);
  assert.ok(records.length >= 100, `${records.length} records`);
  assert.ok(await page.evaluate(() => window.viewer.rowTop('EEPROM')) !== null);
  // 714 frames over some 1200 pixels: too narrow for a text.
  assert.deepEqual(await page.evaluate(() => window.viewer.visibleTexts()), []);
});

test('wheel zoom on a transaction shows its address byte, then its bits', async () => {
  // The 8-bit device address of a UNI/O EEPROM is 0xA0.
  const address = frames.find((f, i) => i > 300 && f.bubbles.SCIO.some((t) => t.startsWith('Address: 0xA0')));
  assert.ok(address);
  const middle = (address.first_sample + address.last_sample) / 2;
  assert.ok(await wheelUntilDrawn(page, middle, /^Address: 0xA0/) > 0, 'the address bubble never drawn');
  const texts = await page.evaluate(() => window.viewer.visibleTexts());
  assert.ok(texts.some((t) => t.startsWith('Header')) || texts.some((t) => t.startsWith('Data')), texts.join(' | '));
  // The transaction's record above the bytes, in the form that fits.
  const transaction = records.find((r) => r.first_sample <= address.first_sample && r.last_sample >= address.last_sample);
  assert.ok(transaction);
  assert.ok(texts.some((t) => t === transaction.text || t === transaction.short_text || t.endsWith('\u2026')),
    texts.join(' | '));
  const state = await page.evaluate(() => window.viewer.tableState());
  assert.ok(state.inView[0] <= address.index && state.inView[1] >= address.index, JSON.stringify(state));
  // Further in, to a few samples a pixel: the bit markers are drawn one by one.
  for (let notch = 0; notch < 6; notch++) await wheelAt(page, middle);
  await page.screenshot({ path: path('address.png') });
  const view = await page.evaluate(() => window.viewer.view());
  assert.ok(view.end - view.first < address.last_sample - address.first_sample, JSON.stringify(view));
  assert.deepEqual(await page.evaluate(() => window.viewer.stats().waves), ['edges']);
});

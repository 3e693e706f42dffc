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

test('at burst zoom every memory and debug-port bubble shows its whole value', async () => {
  const burst = densest('MEM');
  await page.evaluate((a, b) => { window.viewer.setView(a, b); return window.viewer.idle(); },
    burst[0].first_sample, burst[15].last_sample + 1);
  await page.screenshot({ path: path('burst.png') });
  const bubbles = await page.evaluate(() => window.viewer.bubbles());
  for (const row of ['MEM', 'DP']) {
    const inView = records.filter((r) => r.row === row && r.first_sample >= burst[0].first_sample &&
      r.last_sample <= burst[15].last_sample);
    assert.ok(inView.length >= 16, `${inView.length} ${row} records`);
    for (const record of inView) {
      const bubble = bubbles.find((b) => b.row === row && b.first === record.first_sample);
      assert.ok(bubble, `no ${row} bubble at ${record.first_sample}`);
      assert.match(record.value, /^0x[0-9A-F]{8}$/);
      assert.ok(bubble.shown.includes(record.value.slice(2)), `${row} at ${record.first_sample}: "${bubble.shown}"` +
        ` for ${record.value}`);
    }
  }
});

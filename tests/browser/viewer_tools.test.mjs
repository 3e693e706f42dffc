// The logic-analyzer tools of the viewer, on a clock of known shape (100 kHz, 30 % high, at
// one sample a microsecond) decoded as JTAG: cursors set by Ctrl+click and dragged, their
// times and the time between them, the measurement of the span between them (edge count,
// frequency and duty cycle exact), rows hidden and reordered through the rows panel and
// kept over a reload, and the record table's whole texts and resizable columns.
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import { after, before, test } from 'node:test';
import { host, jtagPlugin, launch, openViewer, scratch } from './support.mjs';

const path = scratch();
const vcd = path('clock.vcd'), html = path('clock.html');
const PERIOD = 10, HIGH = 3, PERIODS = 200;
let browser, page;

before(async () => {
  const lines = ['$timescale 1us $end', '$scope module top $end', '$var wire 1 ! TCK $end', '$var wire 1 " TMS $end',
    '$var wire 1 # TDI $end', '$var wire 1 $ TDO $end', '$upscope $end', '$enddefinitions $end', '#0', '0!', '1"', '0#', '0$'];
  for (let k = 1; k <= PERIODS; k++) lines.push('#' + k * PERIOD, '1!', '#' + (k * PERIOD + HIGH), '0!');
  lines.push('#' + (PERIODS + 1) * PERIOD);
  writeFileSync(vcd, lines.join('\n') + '\n');
  host(['decode', jtagPlugin, vcd, '--html', html, '--channels', 'all']);
  browser = await launch();
  page = await openViewer(browser, html, 1400, 800);
});

after(async () => {
  if (page) assert.deepEqual(page.problems, [], 'console errors or requests in the viewer');
  if (browser) await browser.close();
});

const idle = () => page.evaluate(() => window.viewer.idle());

test('Ctrl+click sets the two cursors, a drag moves one, the status shows their times', async () => {
  await page.evaluate(() => { window.viewer.setView(0, 2100); return window.viewer.idle(); });
  const rect = await page.evaluate(() => window.viewer.plotRect());
  const view = await page.evaluate(() => window.viewer.view());
  const xOf = (s) => page.evaluate((x) => window.viewer.xOfSample(x), s);
  await page.keyboard.down('Control');
  for (const s of [500, 1500]) {
    await page.mouse.click(await xOf(s), rect.top + 120);
  }
  await page.keyboard.up('Control');
  await idle();
  let cursors = await page.evaluate(() => window.viewer.cursors());
  const pixel = 2100 / rect.width;
  assert.ok(Math.abs(cursors.A - 500) <= pixel && Math.abs(cursors.B - 1500) <= pixel, JSON.stringify(cursors));
  // Drag cursor B by its line to 1800.
  await page.mouse.move(await xOf(cursors.B), rect.top + 200);
  await page.mouse.down();
  await page.mouse.move(await xOf(1800), rect.top + 200, { steps: 4 });
  await page.mouse.up();
  await idle();
  cursors = await page.evaluate(() => window.viewer.cursors());
  assert.ok(Math.abs(cursors.B - 1800) <= pixel, JSON.stringify(cursors));
  assert.deepEqual(await page.evaluate(() => window.viewer.view()), view, 'the drag moved the cursor, not the view');
  // Exact places, then the texts: to the microsecond the zoom shows, and the time between.
  await page.evaluate(() => { window.viewer.setCursors(505, 1505); return window.viewer.idle(); });
  cursors = await page.evaluate(() => window.viewer.cursors());
  assert.equal(cursors.text, 'A 505 \u00B5s \u00B7 B 1.505 ms \u00B7 \u0394 1.000 ms (1/\u0394 1 kHz)');
  assert.equal(await page.evaluate(() => document.getElementById('cursorText').textContent), cursors.text);
  await page.screenshot({ path: path('cursors.png') });
});

test('the measurement of the span between the cursors is exact for a known clock', async () => {
  // Rising edges at 510, 520 ... 1500 and falling ones 3 us after each: 100 of each.
  await page.evaluate(() => { window.viewer.setCursors(1505, 505); return window.viewer.idle(); });
  const m = await page.evaluate(() => window.viewer.measure());
  const tck = m.channels.find((c) => c.label === 'TCK');
  assert.equal(tck.edges, 200);
  assert.equal(tck.rises, 100);
  assert.equal(tck.frequency, 100000);
  assert.ok(Math.abs(tck.duty - 0.3) < 1e-12, String(tck.duty));
  const tms = m.channels.find((c) => c.label === 'TMS');
  assert.deepEqual([tms.edges, tms.frequency, tms.duty], [0, null, null]);
  assert.ok(m.frames && m.frames[1] >= m.frames[0], JSON.stringify(m.frames));
  // The measure tab shows the same.
  await page.click('#tabs button[data-tab="measure"]');
  const text = await page.evaluate(() => document.getElementById('measure').textContent);
  assert.match(text, /TCK200100100 kHz30\.00 %/);
  assert.match(text, /frames \d+\u2013\d+ \(\d+\)/);
  await page.screenshot({ path: path('measure.png') });
  // A span of one clock edge, and one of none.
  await page.evaluate(() => window.viewer.setCursors(509, 511));
  let one = (await page.evaluate(() => window.viewer.measure())).channels.find((c) => c.label === 'TCK');
  assert.deepEqual([one.edges, one.rises, one.frequency], [1, 1, null]);
  await page.evaluate(() => window.viewer.setCursors(514, 519));
  one = (await page.evaluate(() => window.viewer.measure())).channels.find((c) => c.label === 'TCK');
  assert.deepEqual([one.edges, one.frequency, one.duty], [0, null, null]);
  await page.keyboard.press('Escape');
  assert.deepEqual(await page.evaluate(() => [window.viewer.cursors().A, window.viewer.cursors().B]), [null, null]);
  await page.click('#tabs button[data-tab="frames"]');
});

test('rows are hidden, shown and reordered in the rows panel, and a reload keeps them', async () => {
  await page.click('#rowsButton');
  const rows = await page.evaluate(() => window.viewer.rows());
  assert.ok(rows.length >= 4 && rows.every((r) => r.shown), JSON.stringify(rows));
  const key = (label) => rows.find((r) => r.label === label).key;
  await page.click(`#rowsPanel div[data-key="${key('TDI')}"] input`);
  await idle();
  assert.equal(await page.evaluate(() => window.viewer.rowTop('TDI')), null);
  // TDO up above TCK.
  const before = await page.evaluate(() => [window.viewer.rowTop('TCK'), window.viewer.rowTop('TDO')]);
  assert.ok(before[0] < before[1]);
  const order = (await page.evaluate(() => window.viewer.rows())).map((r) => r.label);
  for (let steps = order.indexOf('TDO') - order.indexOf('TCK'); steps > 0; steps--)
    await page.click(`#rowsPanel div[data-key="${key('TDO')}"] button:first-of-type`);
  await idle();
  const after = await page.evaluate(() => [window.viewer.rowTop('TCK'), window.viewer.rowTop('TDO')]);
  assert.ok(after[1] < after[0], JSON.stringify({ before, after }));
  await page.screenshot({ path: path('rows.png') });
  const chosen = await page.evaluate(() => window.viewer.rows());
  assert.match(await page.evaluate(() => location.hash), /rows=/);
  await page.reload();
  await page.waitForFunction(() => window.viewer && window.viewer.stats().firstPictureMs > 0);
  assert.deepEqual(await page.evaluate(() => window.viewer.rows()), chosen);
  assert.equal(await page.evaluate(() => window.viewer.rowTop('TDI')), null);
  const reloaded = await page.evaluate(() => [window.viewer.rowTop('TCK'), window.viewer.rowTop('TDO')]);
  assert.ok(reloaded[1] < reloaded[0]);
  // Shown again.
  await page.evaluate((k) => window.viewer.showRow(k, true), key('TDI'));
  await idle();
  assert.notEqual(await page.evaluate(() => window.viewer.rowTop('TDI')), null);
});

test('a table row shows its whole texts below the table, and its columns resize', async () => {
  await page.evaluate(() => { window.viewer.showTab('frames'); window.viewer.setView(0, 2100); return window.viewer.idle(); });
  await page.waitForSelector('#table .row[data-index="0"]');
  await page.click('#table .row[data-index="0"]');
  const detail = await page.evaluate(() => document.getElementById('tableDetail').textContent);
  assert.match(detail, /^#: 0\ntime: /);
  assert.match(detail, /TMS: \S/);
  // The time column, by its grip; the last column takes what is left.
  const widthOf = () => page.evaluate(() => document.querySelectorAll('#tableHead span')[1].getBoundingClientRect().width);
  const grip = await page.evaluate(() => {
    const r = document.querySelectorAll('#tableHead .grip')[1].getBoundingClientRect();
    return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
  });
  const was = await widthOf();
  await page.mouse.move(grip.x, grip.y);
  await page.mouse.down();
  await page.mouse.move(grip.x + 80, grip.y, { steps: 4 });
  await page.mouse.up();
  assert.ok(Math.abs(await widthOf() - was - 80) <= 1, `${was} -> ${await widthOf()}`);
  const cell = await page.evaluate(() => document.querySelector('#table .row span:nth-child(2)').getBoundingClientRect().width);
  assert.ok(Math.abs(cell - was - 80) <= 1, 'the rows follow their header');
});

test('a row that cannot be drawn is reported once in the status line, and the other rows still draw', async () => {
  await page.evaluate(() => { window.viewer.setView(0, 400); return window.viewer.idle(); });
  // Drawing the TMS row's state text throws, as a fault in that row would.
  await page.evaluate(() => {
    const fillText = CanvasRenderingContext2D.prototype.fillText;
    window.restoreFillText = () => { CanvasRenderingContext2D.prototype.fillText = fillText; };
    CanvasRenderingContext2D.prototype.fillText = function (text, ...rest) {
      if (text === 'Test-Logic-Reset') throw new Error('no ink');
      return fillText.call(this, text, ...rest);
    };
  });
  for (const [a, b] of [[0, 300], [0, 500], [10, 500]])
    await page.evaluate((x, y) => { window.viewer.setView(x, y); return window.viewer.idle(); }, a, b);
  await page.evaluate(() => window.restoreFillText());
  const problems = await page.evaluate(() => window.viewer.stats().problems);
  assert.deepEqual(problems, ['cannot draw row TMS: no ink']);
  assert.match(await page.evaluate(() => document.getElementById('notes').textContent), /cannot draw row TMS: no ink/);
  const rows = new Set((await page.evaluate(() => window.viewer.bubbles())).map((b) => b.row));
  assert.ok(rows.has('scans'), [...rows].join(', '));
  assert.match(await page.evaluate(() => document.getElementById('viewText').textContent), /^view 10 \u00B5s/);
  assert.deepEqual(await page.evaluate(() => window.viewer.stats().waves), ['edges', 'edges', 'edges', 'edges']);
  // The console error that report made is the one expected here.
  assert.deepEqual(page.problems, ['viewer: cannot draw row TMS: no ink']);
  page.problems.length = 0;
});

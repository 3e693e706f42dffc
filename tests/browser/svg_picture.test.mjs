// The SVG of a long capture (10 s of simulated JTAG at 10 MHz: 100 M samples, over a
// million edges) rendered by headless Chromium: it parses, is not blank, stays within
// the bound its width sets, and its notes say what was merged.
import assert from 'node:assert/strict';
import { readFileSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { host, jtagPlugin, launch, pngColours, scratch, sourceRoot } from './support.mjs';

const path = scratch();
const svg = path('ten seconds.svg');
const width = 1540;
let browser, page, run;
const problems = [];

// The bound as svg_picture.h declares it.
function bound(rows) {
  const header = readFileSync(join(sourceRoot, 'host', 'view', 'svg_picture.h'), 'utf8');
  const constant = (name) => Number(header.match(new RegExp(`${name} = ([0-9.]+)`))[1]);
  const plot = width - constant('SvgLabelWidth') - constant('SvgRightMargin');
  return constant('SvgFixedBytes') + constant('SvgBytesPerColumnAndRow') * plot * rows;
}

before(async () => {
  run = host(['decode', jtagPlugin, '--simulate', '--rate', '10MHz', '--until', '10s', '--svg', svg]);
  browser = await launch();
  page = await browser.newPage();
  page.on('console', (m) => { if (m.type() === 'error') problems.push(m.text()); });
  page.on('pageerror', (e) => problems.push(e.message));
  await page.setViewport({ width, height: 560 });
  await page.goto('file://' + svg);
});

after(async () => {
  assert.deepEqual(problems, []);
  if (browser) await browser.close();
});

test('the picture of 10 s stays within its bound', () => {
  const frames = Number(run.stdout.match(/^(\d+) frames/m)[1]);
  assert.ok(frames > 10000, `${frames} frames`);
  const size = statSync(svg).size;
  assert.ok(size <= bound(5), `${size} bytes, bound ${bound(5)}`);
  assert.ok(size < 200000, `${size} bytes`);
});

test('it renders, is not blank, and says what it merged', async () => {
  const parsed = await page.evaluate(() => ({
    root: document.documentElement.nodeName,
    errors: document.getElementsByTagName('parsererror').length,
    elements: document.getElementsByTagName('*').length,
    notes: [...document.querySelectorAll('text.note')].map((t) => t.textContent),
  }));
  assert.equal(parsed.root, 'svg');
  assert.equal(parsed.errors, 0);
  const notes = parsed.notes.join('\n');
  const frames = Number(run.stdout.match(/^(\d+) frames/m)[1]);
  const [, drawn, merged] = notes.match(/bubbles: ([\d,]+) drawn; ([\d,]+) too narrow/).map((n) => Number(String(n).replace(/,/g, '')));
  assert.ok(merged > 0);
  assert.ok(drawn + merged >= frames, notes);   // every frame has its TMS bubble
  assert.match(notes, /[\d,]+ closer than a glyph apart merged into strips/);
  assert.match(notes, /[1-9][\d,]* pixel columns with more level changes than the pixels show drawn as bands/);
  const colours = pngColours(Buffer.from(await page.screenshot({ path: path('ten seconds.png') })));
  assert.ok(colours.size > 10 && colours.has(0xffffff), `${colours.size} colours`);
});

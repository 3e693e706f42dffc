// What the browser tests share: analyzer-host and the fixtures, headless Chromium (found on
// PATH or in CHROMIUM) driven by puppeteer-core, a scratch folder, and a PNG colour count.
// Everything a test writes, Chromium's profile included, goes into one folder of this
// process's (under ANALYZER_TEST_SCRATCH, which CMake sets to the build tree), removed when
// the process exits, after a failure too. (Chromium's own socket stays in the system's
// temporary folder: a socket path is short; Chromium removes it as it closes.)
import { spawnSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { delimiter, dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { inflateSync } from 'node:zlib';
import puppeteer from 'puppeteer-core';

const here = dirname(fileURLToPath(import.meta.url));
export const sourceRoot = resolve(here, '..', '..');
export const binDirectory = process.env.ANALYZER_BIN_DIR || join(sourceRoot, 'build', 'linux-x86', 'bin');
export const fixture = (name) => join(sourceRoot, 'tests', 'host', 'fixtures', name);
export const unioPlugin = join(binDirectory, 'libunio_analyzer.so');
export const jtagPlugin = join(binDirectory, 'libjtag_analyzer.so');

let processFolder;
function ownFolder() {
  if (!processFolder) {
    const root = process.env.ANALYZER_TEST_SCRATCH || tmpdir();
    mkdirSync(root, { recursive: true });
    processFolder = mkdtempSync(join(root, 'viewer tests '));
    process.on('exit', () => {
      try {
        rmSync(processFolder, { recursive: true, force: true, maxRetries: 3 });
      } catch {
        // a browser that did not close may hold it; the build tree's cleanup takes it
      }
    });
  }
  return processFolder;
}

export function scratch() {
  const folder = mkdtempSync(join(ownFolder(), 'files '));
  return (file) => join(folder, file);
}

// Runs analyzer-host; throws with its standard error when it fails.
export function host(args) {
  const run = spawnSync(join(binDirectory, 'analyzer-host'), args, { encoding: 'utf8', maxBuffer: 1 << 28 });
  if (run.error) throw run.error;
  if (run.status !== 0) throw new Error(`analyzer-host ${args.join(' ')} exited ${run.status}: ${run.stderr}`);
  return run;
}

// The JSON lines of a decode: its frames, and the records of its meaning layers.
export function decodeJson(args) {
  const lines = host([...args, '--format', 'json']).stdout.trim().split('\n').filter(Boolean).map((l) => JSON.parse(l));
  return { frames: lines.filter((l) => l.type === 'frame'), records: lines.filter((l) => l.type === 'record') };
}
export const framesOf = (args) => decodeJson(args).frames;

export function chromium() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  for (const folder of (process.env.PATH || '').split(delimiter))
    for (const program of ['chromium', 'chromium-browser']) {
      try {
        if (statSync(join(folder, program)).isFile()) return join(folder, program);
      } catch {
        // not in this folder
      }
    }
  throw new Error('chromium is not on PATH (./dev installs Debian\'s chromium; CHROMIUM names another)');
}

export async function launch() {
  const args = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync'];
  // Chromium refuses to start as root with its sandbox; users are not root.
  if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
  return puppeteer.launch({ executablePath: chromium(), headless: true, args,
    userDataDir: mkdtempSync(join(ownFolder(), 'profile ')) });
}

// Opens a viewer file and waits for its first picture; console errors and uncaught
// exceptions are collected in page.problems.
export async function openViewer(browser, file, width = 1600, height = 800) {
  const page = await browser.newPage();
  page.problems = [];
  page.on('console', (message) => { if (message.type() === 'error') page.problems.push(message.text()); });
  page.on('pageerror', (error) => page.problems.push(error.message));
  page.on('requestfailed', (request) => page.problems.push('request ' + request.url()));
  page.on('request', (request) => { if (!request.url().startsWith('file:')) page.problems.push('fetched ' + request.url()); });
  await page.setViewport({ width, height });
  await page.goto('file://' + file);
  await page.waitForFunction(() => window.viewer && window.viewer.stats().firstPictureMs > 0, { timeout: 30000 });
  return page;
}

// One wheel notch (zooming in for a negative deltaY) with the pointer over the sample.
export async function wheelAt(page, sample, deltaY = -300) {
  const rect = await page.evaluate(() => window.viewer.plotRect());
  const x = await page.evaluate((s) => window.viewer.xOfSample(s), sample);
  await page.mouse.move(Math.min(Math.max(x, rect.left + 1), rect.left + rect.width - 1), rect.top + 40);
  await page.mouse.wheel({ deltaY });
  await page.evaluate(() => window.viewer.idle());
}

// Zooms with wheel notches at the sample until the test hook reports a drawn text that
// matches; returns the notches used, or -1.
export async function wheelUntilDrawn(page, sample, pattern, notches = 60) {
  for (let n = 0; n < notches; n++) {
    const texts = await page.evaluate(() => window.viewer.visibleTexts());
    if (texts.some((text) => pattern.test(text))) return n;
    await wheelAt(page, sample);
  }
  return -1;
}

// Distinct colours of an 8-bit RGB or RGBA PNG, filters undone.
export function pngColours(png) {
  const width = png.readUInt32BE(16), height = png.readUInt32BE(20), depth = png[24], type = png[25];
  if (depth !== 8 || (type !== 2 && type !== 6)) throw new Error('unexpected PNG form');
  const channels = type === 6 ? 4 : 3;
  const parts = [];
  for (let at = 8; at + 12 <= png.length;) {
    const length = png.readUInt32BE(at);
    if (png.toString('latin1', at + 4, at + 8) === 'IDAT') parts.push(png.subarray(at + 8, at + 8 + length));
    at += 12 + length;
  }
  const raw = inflateSync(Buffer.concat(parts));
  const stride = width * channels;
  let previous = new Uint8Array(stride);
  const colours = new Set();
  for (let y = 0; y < height; y++) {
    const row = raw.subarray(y * (stride + 1), (y + 1) * (stride + 1));
    const line = new Uint8Array(stride);
    for (let x = 0; x < stride; x++) {
      const a = x >= channels ? line[x - channels] : 0, b = previous[x], c = x >= channels ? previous[x - channels] : 0;
      let value = row[x + 1];
      switch (row[0]) {
        case 1: value += a; break;
        case 2: value += b; break;
        case 3: value += (a + b) >> 1; break;
        case 4: {
          const p = a + b - c, pa = Math.abs(p - a), pb = Math.abs(p - b), pc = Math.abs(p - c);
          value += pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
          break;
        }
        default: break;
      }
      line[x] = value & 255;
    }
    for (let x = 0; x + 2 < stride; x += channels) colours.add((line[x] << 16) | (line[x + 1] << 8) | line[x + 2]);
    previous = line;
  }
  return colours;
}

// The capture viewer: draws the data analyzer-host embedded in this file on a canvas, at
// any zoom, from the coarsest bins down to single samples. Blocks of data are inflated
// only when a view needs them and kept in a bounded cache; the bins (one byte per bin and
// channel or row) are folded into coarser levels at start, so that any view reads at most
// a few bins per pixel column.
(function () {
  'use strict';

  const H = JSON.parse(document.getElementById('view-header').textContent);

  // Layout, in CSS pixels.
  const LABEL_W = 110, RIGHT_M = 14, TOP_M = 4, OVERVIEW_H = 28;
  const RECORD_ROW_H = 26, CHANNEL_ROW_H = 76, AXIS_H = 46;
  const BUBBLE_TOP = 3, BUBBLE_H = 18, WAVE_TOP = 25, WAVE_H = 26, MARKER_LINE = 58, BIT_INDEX_LINE = 72;
  // Bits are written out (their value, and their index in the scan) this far apart at least.
  const BIT_SPACING = 9;
  // A measurement reads every edge of at most this many chunks (duty cycle); beyond, it
  // counts edges from the chunks' own counts.
  const MEASURE_CHUNKS = 64;
  const MIN_BUBBLE = 3, GLYPH_SPACING = 6, MAX_PIXELS_PER_SAMPLE = 40;
  // Above these, a view is drawn from bins and wide levels instead of single items; the
  // bytes are those a view may parse at once (items with long texts fill a block early).
  const DIRECT_ITEMS = 8000, DIRECT_ITEM_BYTES = 768 << 10, DIRECT_MARKERS = 60000, DIRECT_CHUNKS = 12;
  const WIDE_BYTES = 512 << 10;
  const CACHE_BYTES = 384 * 1024 * 1024;

  const COLOURS = {
    wave: '#0a6e2a', band: 'rgba(10,110,42,0.55)', bubble: '#d9e8ff', bubbleLine: '#3567b5',
    error: '#ffb3b3', errorLine: '#c00000', discarded: '#eeeeee', discardedLine: '#888888',
    busy: 'rgba(53,103,181,0.6)', busyError: 'rgba(192,0,0,0.9)', busyDiscarded: '#999999',
    text: '#102a55', errorText: '#7a0000', label: '#222', axis: '#555', grid: '#e4e4e4',
    highlight: '#f08c00', selectionBand: 'rgba(255,176,0,0.16)',
  };
  // Marker kinds in the order of their bits in the channel bins (bits 2..7).
  const KINDS = [
    { kind: 0, name: 'state change', colour: '#7a3fb5', glyph: '\u25C6' },
    { kind: 4, name: 'clock rising edge', colour: '#333333', glyph: '\u25B2' },
    { kind: 7, name: 'skipped glitch', colour: '#cc0000', glyph: '\u2715' },
    { kind: 10, name: 'bit 1 / line high', colour: '#0a8f3c', glyph: '\u25CF' },
    { kind: 11, name: 'bit 0 / line low', colour: '#c05a00', glyph: '\u25A0' },
    { kind: -1, name: 'other marker', colour: '#777777', glyph: '\u25C6' },
  ];
  function kindIndex(kind) {
    for (let i = 0; i < 5; i++) if (KINDS[i].kind === kind) return i;
    return 5;
  }

  // ---- blocks: base64, inflated, parsed, cached ----
  // Views ask for blocks as they draw and get them at once: inflating is synchronous.
  const decoder = new TextDecoder();
  const cache = new Map();
  let cacheBytes = 0, useClock = 0;
  const decodeTimes = {};

  function base64Bytes(text) {
    if (Uint8Array.fromBase64) return Uint8Array.fromBase64(text);
    const binary = atob(text);
    const bytes = new Uint8Array(binary.length);
    for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
    return bytes;
  }
  function unpack(id) {
    const element = document.getElementById(id);
    if (!element) throw new Error('no data block ' + id);
    return ViewerInflate.inflate(base64Bytes(element.textContent));
  }
  function evict() {
    if (cacheBytes <= CACHE_BYTES) return;
    const entries = [...cache.entries()].filter(([, e]) => !e.pinned).sort((a, b) => a[1].used - b[1].used);
    for (const [id, e] of entries) {
      if (cacheBytes <= CACHE_BYTES * 0.75) break;
      cache.delete(id);
      cacheBytes -= e.size;
    }
  }
  // The parsed block, inflated on first use and kept in a bounded cache (null if unreadable).
  function peek(id, parse, pinned) {
    let e = cache.get(id);
    if (!e) {
      const started = performance.now();
      e = { used: 0, value: null, size: 64, pinned: !!pinned };
      try {
        const bytes = unpack(id);
        const unpacked = performance.now();
        e.value = parse(bytes);
        e.size += bytes.length * 4;
        const kind = decodeTimes[parse.name] || (decodeTimes[parse.name] = { blocks: 0, unpackMs: 0, parseMs: 0, bytes: 0 });
        kind.blocks++;
        kind.unpackMs += unpacked - started;
        kind.parseMs += performance.now() - unpacked;
        kind.bytes += bytes.length;
      } catch (error) {
        reportProblem('cannot read data block ' + id + ': ' + error.message);
      }
      cache.set(id, e);
      cacheBytes += e.size;
      evict();
    }
    e.used = ++useClock;
    return e.value;
  }
  // The same as a promise, a turn of the event loop later.
  function load(id, parse) {
    return new Promise((resolve) => setTimeout(() => resolve(peek(id, parse)), 0));
  }
  // Gives the page a turn now and then during long work, so that it stays responsive.
  let sliceStarted = 0;
  async function breathe() {
    if (performance.now() - sliceStarted < 30) return;
    await new Promise((resolve) => setTimeout(resolve, 0));
    sliceStarted = performance.now();
  }

  class Reader {
    constructor(bytes) { this.b = bytes; this.p = 0; }
    u() {
      const b = this.b;
      let p = this.p, c = b[p++];
      if (c < 128) { this.p = p; return c; }
      let x = c & 127, m = 128;
      do { c = b[p++]; x += (c & 127) * m; m *= 128; } while (c >= 128);
      this.p = p;
      return x;
    }
    s() { const v = this.u(); return v % 2 ? -(v + 1) / 2 : v / 2; }
    byte() { return this.b[this.p++]; }
    text() {
      const n = this.u();
      const t = decoder.decode(this.b.subarray(this.p, this.p + n));
      this.p += n;
      return t;
    }
  }

  function parseEdges(bytes) {
    const r = new Reader(bytes);
    const n = r.u(), scale = r.u();
    const at = new Float64Array(n);
    let position = 0;
    for (let i = 0; i < n; i++) { position += r.u() * scale; at[i] = position / 100; }
    return at;
  }
  function parseMarkers(bytes) {
    const r = new Reader(bytes);
    const n = r.u();
    const samples = new Float64Array(n), kinds = new Uint8Array(n);
    let sample = 0;
    for (let i = 0; i < n; i++) { sample += r.s(); samples[i] = sample; }
    for (let i = 0; i < n; i++) kinds[i] = kindIndex(r.u());
    return { samples, kinds };
  }
  function parseItems(bytes) {
    const r = new Reader(bytes);
    const textCount = r.u();
    const texts = new Array(textCount);
    for (let i = 0; i < textCount; i++) texts[i] = r.text();
    const n = r.u();
    const items = new Array(n);
    let index = -1, first = 0;
    for (let i = 0; i < n; i++) {
      index += 1 + r.u();
      first += r.s();
      const last = first + r.u();
      const flags = r.byte(), kind = r.byte(), discarded = r.byte() === 1, packet = r.u();
      const bubbleCount = r.byte();
      const bubbles = new Array(bubbleCount);
      for (let b = 0; b < bubbleCount; b++) {
        const row = r.byte(), count = r.u();
        const list = new Array(count);
        for (let t = 0; t < count; t++) list[t] = texts[r.u()];
        bubbles[b] = { row, texts: list };
      }
      const linkCount = r.byte();
      let links = null;
      if (linkCount) {
        links = new Array(linkCount);
        for (let l = 0; l < linkCount; l++) { const a = first + r.s(); links[l] = [a, a + r.u()]; }
      }
      items[i] = { index, first, last, flags, kind, discarded, packet, bubbles, links,
        error: (flags & 0x80) !== 0 };
    }
    return { texts, items };
  }
  function parseBins(bytes) { return bytes; }

  // ---- the capture ----
  const first = H.first, end = H.end, rate = H.rate, binSize = H.binSize;
  const channels = H.channels.map((c) => ({
    index: c.index, label: c.label, initial: c.initial, final: c.final,
    dataEnd: Math.min(c.endPosition / 100, end), edges: c.edges, markers: c.markers,
    chunks: c.chunks.map(([id, count, a, b, before]) => ({ id, count, first: a / 100, last: b / 100, before })),
    markerBlocks: c.markerBlocks.map(([id, count, a, b]) => ({ id, count, first: a, last: b })),
    binsId: c.bins, levels: null,
  }));
  function listOf(json, labelOf) {
    const meta = ([id, firstIndex, count, minFirst, maxLast, bytes]) => ({ id, firstIndex, count, minFirst, maxLast, bytes });
    return {
      count: json.count, errors: json.errors, discarded: json.discarded,
      blocks: json.blocks.map(meta),
      levels: json.levels.map((l) => ({ minLength: l.minLength, blocks: l.blocks.map(meta) })),
      rows: json.rows.map((r) => ({ row: r.row, binsId: r.bins, levels: null, label: labelOf(r.row) })),
    };
  }
  const channelLabel = (index) => (channels.find((c) => c.index === index) || { label: 'channel ' + index }).label;
  const frames = listOf(H.frames, channelLabel);
  const records = listOf(H.records, (row) => H.records.rowLabels[row] || 'row ' + row);
  // Table columns in the order of the channel rows (the analyzer's order).
  const channelOrder = (index) => { const i = channels.findIndex((c) => c.index === index); return i < 0 ? 99 + index : i; };
  const frameColumns = frames.rows.map((r) => ({ row: r.row, label: channelLabel(r.row) }))
    .sort((a, b) => channelOrder(a.row) - channelOrder(b.row));
  const recordRows = H.records.rowLabels.map((label, row) => ({ row, label }));

  // Rows as shown: layer rows, then channels, each shown or hidden, in an order the user
  // may change; the choice is kept in the page's URL fragment, so that a reload keeps it.
  for (const r of recordRows) Object.assign(r, { key: 'r' + r.row, kind: 'record', hidden: false, top: null });
  for (const c of channels) Object.assign(c, { key: 'c' + c.index, kind: 'channel', hidden: false, top: null });
  const allRows = [...recordRows, ...channels];
  let rowOrder = allRows.slice();
  function readRowChoice() {
    const match = /(?:^#|&)rows=([^&]*)/.exec(location.hash);
    if (!match) return;
    const byKey = new Map(allRows.map((r) => [r.key, r]));
    const order = [];
    for (const key of decodeURIComponent(match[1]).split(',')) {
      const hidden = key.startsWith('-'), row = byKey.get(hidden ? key.slice(1) : key);
      if (!row || order.includes(row)) continue;
      row.hidden = hidden;
      order.push(row);
    }
    for (const row of allRows) if (!order.includes(row)) order.push(row);
    rowOrder = order;
  }
  function writeRowChoice() {
    const value = rowOrder.map((r) => (r.hidden ? '-' : '') + r.key).join(',');
    const others = location.hash.replace(/^#/, '').split('&').filter((p) => p && !p.startsWith('rows='));
    const hash = '#' + others.concat(['rows=' + encodeURIComponent(value)]).join('&');
    try { history.replaceState(null, '', hash); } catch (error) { location.hash = hash; }
  }
  readRowChoice();
  const shownChannels = () => channels.filter((c) => c.top !== null);
  const shownRecordRows = () => recordRows.filter((r) => r.top !== null);

  // Coarser levels of a bin array: waveform bins OR together; item bins too, except that
  // two single starts make "two or more".
  function foldLevels(bins, items) {
    const levels = [bins];
    let current = bins;
    while (current.length > 1) {
      const next = new Uint8Array(Math.ceil(current.length / 2));
      for (let i = 0; i < next.length; i++) {
        const a = current[2 * i], b = 2 * i + 1 < current.length ? current[2 * i + 1] : 0;
        let bits = a | b;
        if (items && (a & 1) && (b & 1)) bits |= 2;
        next[i] = bits;
      }
      levels.push(next);
      current = next;
    }
    return levels;
  }

  // Counts per bin (items starting in it) and their coarser levels, each bin the sum of two.
  function parseCounts(bytes) {
    const r = new Reader(bytes);
    const counts = new Float64Array(H.bins);
    for (let i = 0; i < counts.length && r.p < bytes.length; i++) counts[i] = r.u();
    return counts;
  }
  function sumLevels(counts) {
    const levels = [counts];
    for (let current = counts; current.length > 1;) {
      const next = new Float64Array(Math.ceil(current.length / 2));
      for (let i = 0; i < next.length; i++) next[i] = current[2 * i] + (2 * i + 1 < current.length ? current[2 * i + 1] : 0);
      levels.push(next);
      current = next;
    }
    return levels;
  }
  const density = { frames: null, records: null, errors: null };

  // ---- view state ----
  let v0 = first, v1 = end;
  let cssWidth = 800, plotW = 600, canvasHeight = 200;
  const minSpan = () => Math.max(plotW / MAX_PIXELS_PER_SAMPLE, 2);
  function setView(a, b, reason) {
    let span = Math.max(b - a, minSpan());
    const whole = end - first;
    if (span >= whole) { a = first; span = whole; }
    a = Math.min(Math.max(a, first), end - span);
    v0 = a;
    v1 = a + span;
    if (reason !== 'table') followTable = true;
    requestDraw();
  }
  const spp = () => (v1 - v0) / plotW;
  const X = (s) => LABEL_W + (s - v0) / (v1 - v0) * plotW;
  const sampleAtX = (x) => v0 + (x - LABEL_W) / plotW * (v1 - v0);

  // ---- time texts ----
  const UNITS = [[1, 's'], [1e-3, 'ms'], [1e-6, '\u00B5s'], [1e-9, 'ns'], [1e-12, 'ps']];
  function unitFor(magnitude) {
    for (const u of UNITS) if (magnitude >= u[0] * 0.999999) return u;
    return UNITS[4];
  }
  function decimalsFor(step, unit) {
    const inUnit = step / unit[0];
    let d = 0;
    while (d < 12 && Math.abs(inUnit * 10 ** d - Math.round(inUnit * 10 ** d)) > 1e-6 * inUnit * 10 ** d) d++;
    return d;
  }
  function fixed(value, decimals, unit, sign) {
    const text = value.toFixed(decimals) + ' ' + unit;
    return sign && value >= 0 ? '+' + text : text;
  }
  function timeLabel(seconds, step) {
    const unit = unitFor(Math.max(Math.abs(seconds), step));
    return fixed(seconds / unit[0], decimalsFor(step, unit), unit[1], false);
  }
  // A sample as a time to one sample's precision (or the sample itself without a rate).
  function sampleTime(sample) {
    if (!rate) return 'sample ' + Math.round(sample);
    if (sample === 0) return '0 s';
    return timeLabel(sample / rate, 1 / rate);
  }
  // Characters as drawn: UTF-16 units less the second half of each surrogate pair.
  function columnsOf(text) {
    let columns = text.length;
    for (let i = 0; i < text.length; i++) {
      const c = text.charCodeAt(i);
      if (c >= 0xDC00 && c <= 0xDFFF) columns--;
    }
    return columns;
  }

  // The same rules as the SVG's axis (time_axis.cpp): steps of 1, 2 or 5 times a power of
  // ten whose widest label fits between ticks; absolute labels in one unit while they stay
  // short and give enough ticks, else an origin and offsets from it.
  function timeAxis(charWidth) {
    const r = rate || 1;
    const spanSamples = Math.max(v1 - v0, 1e-9);
    const start = v0 / r, span = spanSamples / r, last = start + span;
    const absoluteUnit = unitFor(Math.max(Math.abs(start), Math.abs(last)));
    const absolute = (t, step) => rate ? fixed(t / absoluteUnit[0], decimalsFor(step, absoluteUnit), absoluteUnit[1], false) :
      String(Math.round(t));
    const offset = (d, step) => { const u = unitFor(step); return fixed(d / u[0], decimalsFor(step, u), u[1], true); };
    const fit = (offsets) => {
      let base = 10 ** Math.floor(Math.log10(span / plotW * 4));
      if (!rate) base = Math.max(base, 1);
      for (let attempt = 0; attempt < 90; attempt++) {
        const candidate = base * [1, 2, 5][attempt % 3] * 10 ** Math.floor(attempt / 3);
        const widest = offsets ? offset(span, candidate) : absolute(last, candidate);
        if (!offsets && rate && columnsOf(widest) > 10) continue;
        if (candidate * plotW / span >= columnsOf(widest) * charWidth + 14) return candidate;
      }
      return 0;
    };
    const labels = (step) => step > 0 ? Math.floor(last / step + 1e-9) - Math.ceil(start / step - 1e-9) + 1 : 0;
    let step = fit(false), offsets = false;
    if (rate && labels(step) < 4) {
      const offsetStep = fit(true);
      if (labels(offsetStep) > labels(step)) { step = offsetStep; offsets = true; }
    }
    const ticks = [];
    if (step <= 0) return { ticks, origin: '' };
    const stepSamples = step * r, k0 = Math.ceil(v0 / stepSamples - 1e-9);
    let previousEnd = -1e300;
    for (let n = 0; n <= 10000; n++) {
      const sample = (k0 + n) * stepSamples;
      if (sample > v1 + spanSamples * 1e-9) break;
      const x = Math.max(0, (sample - v0) / spanSamples * plotW);
      const label = offsets ? (n === 0 ? '0' : offset(n * step, step)) : absolute((k0 + n) * step, step);
      const width = columnsOf(label) * charWidth;
      let left = x - width / 2, right = x + width / 2, alignEnd = false;
      if (right > plotW + RIGHT_M) { alignEnd = true; left = x - width; right = x; }
      const tick = { x, label: '', alignEnd };
      if (left >= previousEnd + 4 && left >= -LABEL_W && right <= plotW + RIGHT_M) { tick.label = label; previousEnd = right; }
      ticks.push(tick);
    }
    return { ticks, origin: offsets ? 't = ' + timeLabel(k0 * step, step) + ' + offsets' : '' };
  }

  // ---- the page ----
  const app = document.createElement('div');
  app.id = 'app';
  app.innerHTML =
    '<header id="bar"><span class="title"></span>' +
    '<button id="zoomIn" title="zoom in (+)">+</button><button id="zoomOut" title="zoom out (-)">\u2212</button>' +
    '<button id="zoomAll" title="whole capture (Home)">all</button>' +
    '<button id="rowsButton" title="show, hide and reorder rows">rows</button>' +
    '<span class="hint">wheel or +/\u2212: zoom \u00B7 drag: pan \u00B7 shift+drag: zoom to a box \u00B7 \u2190 \u2192: pan' +
    ' \u00B7 ctrl+click: cursor \u00B7 click: select</span>' +
    '<span id="readout"></span></header>' +
    '<div id="main"><div id="plotBox"><canvas id="plot" tabindex="0"></canvas><div id="box"></div>' +
    '<div id="rowsPanel" hidden></div></div>' +
    '<aside id="side"><div id="sideGrip" title="drag to widen"></div>' +
    '<div id="searchBar"><input id="search" type="search" placeholder="search frames and records">' +
    '<button id="searchGo">find</button></div>' +
    '<div id="tabs"><button data-tab="frames" class="on">frames</button><button data-tab="records">records</button>' +
    '<button data-tab="matches">matches</button><button data-tab="measure">measure</button></div>' +
    '<div id="tableInfo"></div><div id="tableHead"></div><div id="table"><div id="tableSpace"></div></div>' +
    '<div id="measure" hidden></div><div id="tableDetail"></div></aside></div>' +
    '<footer id="status"><span id="cursorText"></span><span id="viewText"></span><span class="legend"></span>' +
    '<span id="notes"></span></footer>';
  document.body.appendChild(app);
  app.querySelector('.title').textContent = H.title;
  document.title = H.title;
  const canvas = document.getElementById('plot'), ctx = canvas.getContext('2d');
  const plotBox = document.getElementById('plotBox'), box = document.getElementById('box');
  const readout = document.getElementById('readout');
  {
    const legend = app.querySelector('.legend');
    const parts = KINDS.slice(0, 5).map((k) => '<span style="color:' + k.colour + '">' + k.glyph + '</span> ' + k.name);
    parts.push('<span style="background:' + COLOURS.error + ';border:1px solid ' + COLOURS.errorLine + '">&nbsp;&nbsp;&nbsp;</span> error');
    parts.push('<span style="background:' + COLOURS.discarded + ';border:1px dashed ' + COLOURS.discardedLine + '">&nbsp;&nbsp;&nbsp;</span> discarded');
    parts.push('<span style="background:' + COLOURS.busy + '">&nbsp;&nbsp;&nbsp;</span> frames merged');
    parts.push('<span style="background:' + COLOURS.band + '">&nbsp;&nbsp;&nbsp;</span> changes merged');
    legend.innerHTML = parts.map((p) => '<span>' + p + '</span>').join('');
  }
  const problems = [];
  function reportProblem(text) {
    console.error('viewer: ' + text);
    problems.push(text);
    document.getElementById('notes').textContent = problems.concat(H.notes).join(' \u00B7 ');
  }
  document.getElementById('notes').textContent = H.notes.join(' \u00B7 ');

  // Row layout: layer rows, then channels, then the axis.
  function layout() {
    let y = TOP_M + OVERVIEW_H;
    for (const row of rowOrder) {
      row.top = row.hidden ? null : y;
      if (!row.hidden) y += row.kind === 'record' ? RECORD_ROW_H : CHANNEL_ROW_H;
    }
    const axisTop = y + 2;
    return { axisTop, height: axisTop + AXIS_H };
  }
  let geometry = layout();
  function resize() {
    cssWidth = Math.max(300, plotBox.clientWidth);
    plotW = cssWidth - LABEL_W - RIGHT_M;
    geometry = layout();
    canvasHeight = geometry.height;
    const dpr = window.devicePixelRatio || 1;
    canvas.width = Math.round(cssWidth * dpr);
    canvas.height = Math.round(canvasHeight * dpr);
    canvas.style.width = cssWidth + 'px';
    canvas.style.height = canvasHeight + 'px';
    ctx.setTransform(dpr, 0, 0, dpr, 0, 0);
    setView(v0, v1, 'table');
  }

  // ---- cursors and the measurement of the span between them ----
  const cursors = { A: null, B: null };
  const CURSOR_COLOURS = { A: '#d35400', B: '#7b2fbf' };
  function setCursor(name, sample) {
    cursors[name] = sample === null ? null : Math.min(Math.max(Math.round(sample), first), end);
    requestDraw();
  }
  // A time as precise as the zoom shows it: a pixel's time, but no finer than a sample.
  function pixelStep() {
    const seconds = Math.max(spp(), 1) / (rate || 1);
    return 10 ** Math.floor(Math.log10(seconds));
  }
  function cursorTime(sample) {
    if (!rate) return 'sample ' + sample;
    return sample === 0 ? '0 s' : timeLabel(sample / rate, pixelStep());
  }
  function siHertz(hz) {
    const prefixes = [[1e9, 'GHz'], [1e6, 'MHz'], [1e3, 'kHz'], [1, 'Hz'], [1e-3, 'mHz']];
    for (const [scale, unit] of prefixes)
      if (hz >= scale * 0.999999) return (hz / scale).toPrecision(6).replace(/\.?0+$/, '') + ' ' + unit;
    return hz.toPrecision(3) + ' Hz';
  }
  function cursorText() {
    const parts = [];
    for (const name of ['A', 'B']) if (cursors[name] !== null) parts.push(name + ' ' + cursorTime(cursors[name]));
    if (cursors.A !== null && cursors.B !== null) {
      const d = Math.abs(cursors.B - cursors.A);
      if (!rate) parts.push('\u0394 ' + d + ' samples');
      else {
        const seconds = d / rate;
        parts.push('\u0394 ' + (d ? timeLabel(seconds, Math.min(pixelStep(), seconds)) : '0 s') +
          (d ? ' (1/\u0394 ' + siHertz(1 / seconds) + ')' : ''));
      }
    }
    return parts.join(' \u00B7 ');
  }
  function firstAtOrAfter(at, s) {
    let lo = 0, hi = at.length;
    while (lo < hi) { const mid = (lo + hi) >> 1; if (at[mid] < s) lo = mid + 1; else hi = mid; }
    return lo;
  }
  // Edges of a channel in [a, b): how many, how many rising, the first and last rising
  // edge (frequency over whole periods) and, where every edge is read, the time high
  // between the first and last rising edge (duty cycle).
  function channelMeasure(c, a, b) {
    const chunks = c.chunks;
    let lo = 0, hi = chunks.length;
    while (lo < hi) { const mid = (lo + hi) >> 1; if (chunks[mid].last < a) lo = mid + 1; else hi = mid; }
    let k1 = lo;
    while (k1 < chunks.length && chunks[k1].first < b) k1++;
    const readAll = k1 - lo <= MEASURE_CHUNKS;
    let edges = 0, rises = 0, firstRise = null, lastRise = null, riseAt = null, high = 0, pending = 0;
    const walk = (k) => {
      const chunk = chunks[k], at = peek(chunk.id, parseEdges);
      if (!at) throw new Error('cannot read the edges of ' + c.label);
      const i0 = firstAtOrAfter(at, a), i1 = firstAtOrAfter(at, b);
      for (let i = i0; i < i1; i++) {
        edges++;
        if (levelAfter(chunk, i)) {
          rises++;
          if (firstRise === null) firstRise = at[i];
          lastRise = at[i];
          riseAt = at[i];
          high += pending;
          pending = 0;
        } else if (riseAt !== null) {
          pending = at[i] - riseAt;
        }
      }
    };
    if (readAll) {
      for (let k = lo; k < k1; k++) walk(k);
    } else {
      // The ends are read; the chunks between them count whole, rising edges by parity.
      const riseIn = (k, last) => {
        const chunk = chunks[k], at = peek(chunk.id, parseEdges);
        if (!at) throw new Error('cannot read the edges of ' + c.label);
        let i = last ? at.length - 1 : 0;
        if (!levelAfter(chunk, i)) i += last ? -1 : 1;
        return i >= 0 && i < at.length ? at[i] : null;
      };
      walk(lo);
      const firstSeen = firstRise;
      for (let k = lo + 1; k < k1 - 1; k++) {
        edges += chunks[k].count;
        rises += chunks[k].before ? Math.floor(chunks[k].count / 2) : Math.ceil(chunks[k].count / 2);
      }
      const beforeLast = rises;
      walk(k1 - 1);
      firstRise = firstSeen !== null ? firstSeen : riseIn(lo + 1, false);
      if (rises === beforeLast) lastRise = riseIn(k1 - 2, true);
    }
    const measured = { edges, rises, frequency: null, duty: null };
    if (rises >= 2 && lastRise > firstRise) {
      measured.frequency = (rises - 1) * (rate || 1) / (lastRise - firstRise);
      if (readAll) measured.duty = high / (lastRise - firstRise);
    }
    return measured;
  }
  // First and last index of the items that overlap [a, b), or null.
  function itemsIn(list, a, b) {
    const overlaps = (meta) => meta.maxLast + 1 > a && meta.minFirst < b;
    const inside = (item) => item.last + 1 > a && item.first < b;
    let firstIndex = -1, lastIndex = -1;
    for (const meta of list.blocks) {
      if (!overlaps(meta)) continue;
      const block = peek(meta.id, parseItems);
      const item = block && block.items.find(inside);
      if (item) { firstIndex = item.index; break; }
    }
    if (firstIndex < 0) return null;
    for (let n = list.blocks.length - 1; n >= 0 && lastIndex < 0; n--) {
      const meta = list.blocks[n];
      if (!overlaps(meta)) continue;
      const block = peek(meta.id, parseItems);
      if (!block) continue;
      for (let i = block.items.length - 1; i >= 0; i--) if (inside(block.items[i])) { lastIndex = block.items[i].index; break; }
    }
    return [firstIndex, Math.max(firstIndex, lastIndex)];
  }
  function measure() {
    if (cursors.A === null || cursors.B === null) return null;
    const a = Math.min(cursors.A, cursors.B), b = Math.max(cursors.A, cursors.B);
    return {
      first: a, end: b, seconds: rate ? (b - a) / rate : null,
      channels: channels.map((c) => Object.assign({ label: c.label }, channelMeasure(c, a, b))),
      frames: itemsIn(frames, a, b), records: itemsIn(records, a, b),
    };
  }
  function renderMeasure() {
    const panel = document.getElementById('measure');
    const m = measure();
    if (!m) {
      panel.innerHTML = '<p>Set two cursors to measure the span between them: Ctrl+click (or Alt+click) on the plot ' +
        'sets one, then the other; drag a cursor line to move it; A and B keys put them under the pointer; Escape ' +
        'clears them.</p>';
      return;
    }
    const cell = (text) => { const td = document.createElement('td'); td.textContent = text; return td; };
    panel.innerHTML = '';
    const span = document.createElement('p');
    span.textContent = 'span ' + cursorTime(m.first) + ' \u2013 ' + cursorTime(m.end) + ': ' +
      (rate ? timeLabel(m.seconds || 0, Math.min(pixelStep(), m.seconds || 1)) : (m.end - m.first) + ' samples') +
      ' (' + (m.end - m.first) + ' samples)';
    panel.appendChild(span);
    const tableElement = document.createElement('table');
    const head = document.createElement('tr');
    for (const t of ['channel', 'edges', 'rising', 'frequency', 'duty']) { const th = document.createElement('th'); th.textContent = t; head.appendChild(th); }
    tableElement.appendChild(head);
    for (const c of m.channels) {
      const tr = document.createElement('tr');
      tr.append(cell(c.label), cell(String(c.edges)), cell(String(c.rises)),
        cell(c.frequency === null ? '\u2014' : siHertz(c.frequency)),
        cell(c.duty === null ? (c.frequency === null ? '\u2014' : 'over ' + MEASURE_CHUNKS + ' chunks') : (100 * c.duty).toFixed(2) + ' %'));
      tableElement.appendChild(tr);
    }
    panel.appendChild(tableElement);
    for (const [list, name] of [[m.frames, 'frames'], [m.records, 'records']]) {
      const p = document.createElement('p');
      p.textContent = list ? name + ' ' + list[0] + '\u2013' + list[1] + ' (' + (list[1] - list[0] + 1) + ')' : 'no ' + name;
      panel.appendChild(p);
    }
  }
  function drawCursors() {
    for (const name of ['A', 'B']) {
      const s = cursors[name];
      if (s === null || s < v0 || s > v1) continue;
      const x = Math.round(X(s)) + 0.5;
      ctx.strokeStyle = CURSOR_COLOURS[name];
      ctx.lineWidth = 1.5;
      ctx.setLineDash([5, 3]);
      ctx.beginPath();
      ctx.moveTo(x, TOP_M);
      ctx.lineTo(x, geometry.axisTop);
      ctx.stroke();
      ctx.setLineDash([]);
      ctx.fillStyle = CURSOR_COLOURS[name];
      ctx.fillRect(x - 7, TOP_M, 14, 13);
      ctx.fillStyle = '#fff';
      ctx.font = 'bold 11px monospace';
      ctx.textAlign = 'center';
      ctx.fillText(name, x, TOP_M + 10);
    }
  }

  // ---- drawing ----
  let drawRequested = false, drawnTexts = [], drawnBubbles = [], drawCount = 0;
  let lastInputAt = 0, lastRedrawMs = 0, lastDrawMs = 0, firstPictureMs = 0, ready = false;
  let viewNotes = [], refineWanted = false, refining = false;
  const idleWaiters = [];
  function requestDraw() {
    if (drawRequested || !ready) return;
    drawRequested = true;
    requestAnimationFrame(draw);
  }
  let charWidth = 7.2;
  function fittingText(texts, width, perChar, margin) {
    let best = '', bestColumns = 0;
    for (const text of texts) {
      if (text.length / 2 * perChar + margin > width) continue;   // cannot fit, whatever its pairs
      const columns = columnsOf(text);
      if (columns > bestColumns && columns * perChar + margin <= width) { best = text; bestColumns = columns; }
    }
    return best;
  }
  // What a bubble shows of its texts, as the SVG does (view_text.cpp): the longest that
  // fits at 12 px, else the longest that fits at 10 px (in a narrower margin), else the longest cut to the room
  // left where four characters fit.
  function bubbleText(texts, width) {
    let text = fittingText(texts, width, charWidth, 6);
    if (text) return { text, small: false };
    text = fittingText(texts, width, charWidth * 10 / 12, 2);
    if (text) return { text, small: true };
    const room = Math.floor((width - 6) / charWidth);
    if (room < 4) return { text: '', small: false };
    return { text: cutText(longestOf(texts), room), small: false };
  }
  function cutText(text, columns) {
    const characters = [...text];
    return characters.length <= columns ? text : characters.slice(0, columns - 1).join('') + '\u2026';
  }

  // Bins of a level covering the pixel column [s0, s0 + step) ORed, or -1 outside the data.
  function pickLevel(levels) {
    let k = 0;
    while (k + 1 < levels.length && binSize * 2 ** (k + 1) <= spp()) k++;
    return k;
  }
  function columnBits(levels, k) {
    const bins = levels[k], size = binSize * 2 ** k, step = spp();
    const bits = new Int16Array(plotW).fill(-1);
    for (let c = 0; c < plotW; c++) {
      const s0 = v0 + c * step, s1 = s0 + step;
      if (s1 <= first || s0 >= end) continue;
      let a = Math.floor((s0 - first) / size), b = Math.ceil((s1 - first) / size) - 1;
      a = Math.max(a, 0);
      b = Math.min(Math.max(b, a), bins.length - 1);
      let v = 0;
      for (let i = a; i <= b; i++) v |= bins[i];
      bits[c] = v;
    }
    return bits;
  }

  // Items starting per pixel column, from the counts of the level whose bins are no wider
  // than a column; a bin wider than a column shares its count by overlap.
  function columnCounts(levels) {
    const sums = new Float64Array(plotW);
    if (!levels) return sums;
    const k = pickLevel(levels), counts = levels[k], size = binSize * 2 ** k, step = spp();
    for (let c = 0; c < plotW; c++) {
      const s0 = v0 + c * step, s1 = s0 + step;
      if (s1 <= first || s0 >= end) continue;
      const a = Math.max(0, Math.floor((s0 - first) / size)), b = Math.min(counts.length - 1, Math.floor((s1 - first) / size));
      let sum = 0;
      for (let i = a; i <= b; i++) {
        if (!counts[i]) continue;
        const from = first + i * size, to = from + size;
        sum += counts[i] * (Math.min(to, s1) - Math.max(from, s0)) / size;
      }
      sums[c] = sum;
    }
    return sums;
  }
  // The activity strip above the rows: frames (upper lane) and records (lower lane) per
  // pixel column on a log scale against the busiest column in view, errors in red over
  // both, so that a burst stands out from the polls around it at any zoom.
  let drawnDensity = null;
  function drawOverview() {
    const f = columnCounts(density.frames), r = columnCounts(density.records), e = columnCounts(density.errors);
    drawnDensity = { frames: Array.from(f), records: Array.from(r), errors: Array.from(e) };
    let most = 1;
    for (let c = 0; c < plotW; c++) most = Math.max(most, f[c], r[c]);
    const lane = (OVERVIEW_H - 6) / 2, top = TOP_M + 1, scale = (n) => n > 0 ? Math.max(1, lane * Math.log1p(n) / Math.log1p(most)) : 0;
    ctx.fillStyle = '#f3f5f9';
    ctx.fillRect(LABEL_W, top, plotW, 2 * lane + 1);
    for (const [counts, colour, y0] of [[f, COLOURS.bubbleLine, top], [r, '#2a8f8f', top + lane + 1]]) {
      ctx.fillStyle = colour;
      for (let c = 0; c < plotW; c++) {
        const h = scale(counts[c]);
        if (h) ctx.fillRect(LABEL_W + c, y0 + lane - h, 1, h);
      }
    }
    ctx.fillStyle = COLOURS.errorLine;
    for (let c = 0; c < plotW; c++) {
      const h = scale(e[c]);
      if (h) ctx.fillRect(LABEL_W + c, top + 2 * lane + 1 - 2 * h, 1, 2 * h);
    }
  }

  function chunkRange(c) {
    const chunks = c.chunks;
    let lo = 0, hi = chunks.length;
    while (lo < hi) { const mid = (lo + hi) >> 1; if (chunks[mid].last < v0) lo = mid + 1; else hi = mid; }
    let i1 = lo;
    while (i1 < chunks.length && chunks[i1].first <= v1) i1++;
    return [lo, i1];
  }
  // Index of the last edge at or before s in a chunk's positions, or -1.
  function lastAtOrBefore(at, s) {
    let lo = 0, hi = at.length;
    while (lo < hi) { const mid = (lo + hi) >> 1; if (at[mid] <= s) lo = mid + 1; else hi = mid; }
    return lo - 1;
  }
  const levelAfter = (chunk, i) => (chunk.before ^ ((i & 1) ^ 1)) === 1;

  function drawWave(c) {
    const top = c.top, yOf = (high) => top + (high ? WAVE_TOP : WAVE_TOP + WAVE_H);
    const stop = Math.min(v1, c.dataEnd);
    if (stop <= v0) return;
    const xStop = X(stop);
    const [i0, i1] = chunkRange(c);
    if (i1 - i0 <= DIRECT_CHUNKS && (spp() < binSize || i1 - i0 <= 1)) {
      const loaded = [];
      for (let i = i0; i < i1; i++) loaded.push(peek(c.chunks[i].id, parseEdges));
      if (loaded.every((a) => a)) {
        drawEdges(c, i0, i1, loaded, yOf, xStop);
        return;
      }
    }
    if (!c.levels) return;
    const bits = columnBits(c.levels, pickLevel(c.levels));
    ctx.beginPath();
    ctx.strokeStyle = COLOURS.wave;
    ctx.lineWidth = 1.5;
    let pen = null, bandFrom = -1;
    ctx.fillStyle = COLOURS.band;
    for (let col = 0; col <= plotW; col++) {
      const x = LABEL_W + col;
      const v = col < plotW && x < xStop ? bits[col] & 3 : -1;
      if (v === 3) { if (bandFrom < 0) bandFrom = col; } else if (bandFrom >= 0) {
        ctx.fillRect(LABEL_W + bandFrom, top + WAVE_TOP, col - bandFrom, WAVE_H);
        bandFrom = -1;
      }
      if (v === 1 || v === 2) {
        const high = v === 2;
        if (pen === null) ctx.moveTo(x, yOf(high)); else if (pen !== high) ctx.lineTo(x, yOf(high));
        ctx.lineTo(Math.min(x + 1, xStop), yOf(high));
        pen = high;
      } else {
        pen = null;
      }
    }
    ctx.stroke();
    c.drawnFrom = 'bins';
  }

  function drawEdges(c, i0, i1, loaded, yOf, xStop) {
    // The level at the view's start: before the first chunk in view, or, when no chunk
    // lies in view, the level before the next chunk (the final level after the last).
    let level, edgeIndex = 0;
    if (i0 >= c.chunks.length) level = c.final === 1;
    else if (i1 <= i0) level = c.chunks[i0].before === 1;
    else {
      const chunk = c.chunks[i0], at = loaded[0];
      const j = lastAtOrBefore(at, v0);
      level = j < 0 ? chunk.before === 1 : levelAfter(chunk, j);
      edgeIndex = j + 1;
    }
    ctx.beginPath();
    ctx.strokeStyle = COLOURS.wave;
    ctx.lineWidth = 1.5;
    ctx.fillStyle = COLOURS.band;
    ctx.moveTo(LABEL_W, yOf(level));
    let column = -1, inColumn = 0, bandFrom = -1;
    const stop = Math.min(v1, c.dataEnd);
    const flushBand = (upTo) => {
      if (bandFrom >= 0) { ctx.fillRect(LABEL_W + bandFrom, c.top + WAVE_TOP, upTo - bandFrom, WAVE_H); bandFrom = -1; }
    };
    for (let k = i0; k < i1; k++) {
      const at = loaded[k - i0];
      for (let i = k === i0 ? edgeIndex : 0; i < at.length; i++) {
        const s = at[i];
        if (s > stop) { k = i1; break; }
        const x = X(s), col = Math.floor(x - LABEL_W);
        if (col === column) {
          if (++inColumn === 2) { if (bandFrom < 0) bandFrom = col; }
        } else {
          if (inColumn >= 2) {
            if (col !== column + 1) flushBand(column + 1);
            ctx.moveTo(LABEL_W + column + 1, yOf(level));
          } else {
            flushBand(column + 1);
          }
          ctx.lineTo(x, yOf(level));
          ctx.lineTo(x, yOf(!level));
          column = col;
          inColumn = 1;
        }
        level = !level;
      }
    }
    if (inColumn >= 2) ctx.moveTo(LABEL_W + column + 1, yOf(level));
    flushBand(column + 1);
    ctx.lineTo(xStop, yOf(level));
    ctx.stroke();
    c.drawnFrom = 'edges';
  }

  // ---- selection: a frame or record, and the spans it came from ----
  let selection = null;
  function select(kind, item) {
    if (!item) selection = null;
    else {
      const spans = item.links && item.links.length ? item.links.map((l) => l.slice()) : [[item.first, item.last]];
      selection = { kind: kind === 'records' ? 'records' : 'frames', index: item.index, item, spans };
    }
    requestDraw();
  }
  // The selected item itself, and every frame or record that lies within one of its spans:
  // the request and the scan that carried a read's value alike.
  function isHighlighted(item) {
    if (!selection) return false;
    if (item === selection.item) return true;
    for (const [a, b] of selection.spans) if (item.first >= a && item.last <= b) return true;
    return false;
  }
  let drawnHighlights = [];
  function drawSelection() {
    drawnHighlights = [];
    if (!selection) return;
    ctx.fillStyle = COLOURS.selectionBand;
    for (const [a, b] of selection.spans) {
      if (b + 1 < v0 || a > v1) continue;
      const x1 = Math.max(LABEL_W, X(a)), x2 = Math.min(LABEL_W + plotW, X(b + 1));
      ctx.fillRect(x1, TOP_M + OVERVIEW_H, Math.max(2, x2 - x1), geometry.axisTop - TOP_M - OVERVIEW_H);
    }
  }

  // ---- bits: at bit zoom, each bit's value, and its index within the frame holding it ----
  let frameSpans = new Map(), drawnBits = [];
  const isBit = (k) => k === 3 || k === 4;
  function drawBits(c, loaded) {
    const bits = [];
    for (const m of loaded)
      for (let i = 0; i < m.samples.length; i++)
        if (isBit(m.kinds[i]) && m.samples[i] >= v0 && m.samples[i] < v1) bits.push({ s: m.samples[i], k: m.kinds[i], m, i });
    if (!bits.length) return false;
    bits.sort((p, q) => p.s - q.s);
    const gap = (n) => n > 0 && n < bits.length ? (bits[n].s - bits[n - 1].s) / spp() : Infinity;
    for (let n = 1; n < bits.length; n++) if (gap(n) < BIT_SPACING) return false;
    const spans = (frameSpans.get(c.index) || []).slice().sort((p, q) => p[0] - q[0]);
    let spanAt = 0, lastSpan = null, lastIndex = null;
    ctx.textAlign = 'center';
    for (let n = 0; n < bits.length; n++) {
      const bit = bits[n];
      while (spanAt < spans.length && spans[spanAt][1] < bit.s) spanAt++;
      const span = spanAt < spans.length && spans[spanAt][0] <= bit.s ? spans[spanAt] : null;
      let index = null;
      if (span && span === lastSpan && lastIndex !== null) index = lastIndex + 1;
      else if (span && bit.m.samples[0] <= span[0]) {
        // The first bit of the frame in view: count the bits from the frame's start.
        index = 0;
        for (let j = firstAtOrAfter(bit.m.samples, span[0]); j < bit.i; j++) if (isBit(bit.m.kinds[j])) index++;
      }
      lastSpan = span;
      lastIndex = index;
      const x = X(bit.s), value = bit.k === 3 ? '1' : '0';
      ctx.fillStyle = KINDS[bit.k].colour;
      ctx.font = 'bold 11px monospace';
      ctx.fillText(value, x, c.top + MARKER_LINE + 4);
      const room = Math.min(gap(n), gap(n + 1));
      let shownIndex = null;
      if (index !== null && room >= columnsOf(String(index)) * 5.5 + 3) {
        ctx.fillStyle = '#555';
        ctx.font = '9px monospace';
        ctx.fillText(String(index), x, c.top + BIT_INDEX_LINE);
        shownIndex = index;
      }
      drawnBits.push({ channel: c.label, sample: bit.s, value: Number(value), index: shownIndex });
    }
    return true;
  }

  function drawGlyph(x, y, k) {
    ctx.fillStyle = KINDS[k].colour;
    ctx.strokeStyle = KINDS[k].colour;
    ctx.beginPath();
    switch (KINDS[k].kind) {
      case 4: ctx.moveTo(x, y - 5); ctx.lineTo(x - 3, y); ctx.lineTo(x + 3, y); ctx.closePath(); ctx.fill(); break;
      case 7: ctx.lineWidth = 1.5; ctx.moveTo(x - 3, y - 3); ctx.lineTo(x + 3, y + 3); ctx.moveTo(x + 3, y - 3); ctx.lineTo(x - 3, y + 3); ctx.stroke(); break;
      case 10: ctx.arc(x, y, 2.5, 0, 2 * Math.PI); ctx.fill(); break;
      case 11: ctx.fillRect(x - 2.5, y - 2.5, 5, 5); break;
      default: ctx.moveTo(x, y - 4); ctx.lineTo(x + 4, y); ctx.lineTo(x, y + 4); ctx.lineTo(x - 4, y); ctx.closePath(); ctx.fill();
    }
  }
  function drawStrip(col0, col1, top, k) {
    ctx.fillStyle = KINDS[k].colour;
    ctx.fillRect(LABEL_W + col0, top + MARKER_LINE - 6 + 2.2 * k, col1 - col0, 2);
  }

  function drawMarkers(c) {
    if (!c.markers) return;
    const blocks = c.markerBlocks.filter((b) => b.first <= v1 && b.last >= v0);
    const count = blocks.reduce((n, b) => n + b.count, 0);
    if (count <= DIRECT_MARKERS) {
      const loaded = blocks.map((b) => peek(b.id, parseMarkers));
      if (loaded.every((m) => m)) {
        const bitsDrawn = drawBits(c, loaded);
        // Per kind and pixel column: how many, and where the first lies.
        const counts = KINDS.map(() => null), xs = KINDS.map(() => null);
        for (const m of loaded) {
          for (let i = 0; i < m.samples.length; i++) {
            const s = m.samples[i];
            if (s < v0 || s >= v1) continue;
            const k = m.kinds[i], x = X(s) - LABEL_W, col = Math.min(plotW - 1, Math.floor(x));
            if (bitsDrawn && isBit(k)) continue;
            if (!counts[k]) { counts[k] = new Uint32Array(plotW); xs[k] = new Float32Array(plotW); }
            if (counts[k][col]++ === 0) xs[k][col] = x;
          }
        }
        for (let k = 0; k < KINDS.length; k++) if (counts[k]) drawMarkerColumns(c.top, k, counts[k], xs[k]);
        return;
      }
    }
    if (!c.levels) return;
    const bits = columnBits(c.levels, pickLevel(c.levels));
    for (let k = 0; k < KINDS.length; k++) {
      const bit = 4 << k;
      let from = -1;
      for (let col = 0; col <= plotW; col++) {
        const on = col < plotW && bits[col] > 0 && (bits[col] & bit) !== 0;
        if (on && from < 0) from = col;
        if (!on && from >= 0) { drawStrip(from, col, c.top, k); from = -1; }
      }
    }
  }
  function drawMarkerColumns(top, k, counts, xs) {
    const next = (col) => {
      for (let n = col + 1; n < plotW && n <= col + GLYPH_SPACING; n++) if (counts[n]) return n;
      return -1;
    };
    let lastGlyph = -1e9;
    for (let col = 0; col < plotW; col++) {
      if (!counts[col]) continue;
      const following = next(col);
      const crowded = counts[col] > 1 || xs[col] - lastGlyph < GLYPH_SPACING ||
        (following >= 0 && xs[following] - xs[col] < GLYPH_SPACING);
      if (!crowded) { drawGlyph(LABEL_W + xs[col], top + MARKER_LINE, k); lastGlyph = xs[col]; continue; }
      let last = col;
      for (let n = next(last); n >= 0; n = next(last)) last = n;
      drawStrip(col, last + 1, top, k);
      lastGlyph = last + 1;
      col = last;
    }
  }

  // Items (frames on their channels' rows, records on layer rows).
  function newRowState(top) {
    return { top, drawnUntil: -1e9, busy: new Uint8Array(plotW), errorTick: new Uint8Array(plotW) };
  }
  function drawBubble(state, item, texts, x1, x2) {
    const w = x2 - x1, y = state.top + BUBBLE_TOP;
    ctx.beginPath();
    const r = w > 10 ? 5 : 0;
    if (ctx.roundRect) ctx.roundRect(x1, y, w, BUBBLE_H, r); else ctx.rect(x1, y, w, BUBBLE_H);
    ctx.fillStyle = item.error ? COLOURS.error : item.discarded ? COLOURS.discarded : COLOURS.bubble;
    ctx.fill();
    ctx.strokeStyle = item.error ? COLOURS.errorLine : item.discarded ? COLOURS.discardedLine : COLOURS.bubbleLine;
    ctx.lineWidth = item.error ? 2 : 1;
    ctx.setLineDash(item.discarded ? [3, 2] : []);
    ctx.stroke();
    ctx.setLineDash([]);
    if (isHighlighted(item)) {
      ctx.strokeStyle = COLOURS.highlight;
      ctx.lineWidth = 2.5;
      ctx.stroke();
      drawnHighlights.push({ row: state.label, first: item.first, last: item.last });
    }
    const shown = bubbleText(texts, w);
    if (!shown.text && item.error && w >= 8) shown.text = '!';
    if (shown.text) {
      ctx.fillStyle = item.error ? COLOURS.errorText : COLOURS.text;
      ctx.font = (item.error ? 'bold ' : '') + (shown.small ? '10px' : '12px') + ' monospace';
      ctx.fillText(shown.text, x1 + w / 2, y + (shown.small ? 12.5 : 13));
      drawnTexts.push(shown.text);
    }
    const longest = longestOf(texts);
    drawnBubbles.push({ x1, x2, y, text: longest + (item.discarded ? ' (discarded)' : ''), item, shown: shown.text,
      row: state.label, kind: state.kind });
  }
  function placeItem(state, item, texts, direct) {
    const x1 = Math.max(X(item.first), LABEL_W), x2 = Math.min(X(item.last + 1), LABEL_W + plotW);
    if (x2 < LABEL_W || x1 > LABEL_W + plotW) return;
    if (direct && state.kind === 'frames') {
      if (!frameSpans.has(state.row)) frameSpans.set(state.row, []);
      frameSpans.get(state.row).push([item.first, item.last]);
    }
    const w = x2 - x1;
    const col = Math.min(plotW - 1, Math.max(0, Math.floor(x1 - LABEL_W)));
    if (item.error) state.errorTick[col] = 1;
    if (w >= MIN_BUBBLE && (!direct || x1 >= state.drawnUntil - 0.05)) {
      drawBubble(state, item, texts, x1, x2);
      state.drawnUntil = x2;
      return;
    }
    if (!direct) return;
    const flag = 1 | (item.error ? 2 : 0) | (item.discarded ? 4 : 0);
    const c2 = Math.min(plotW - 1, Math.max(col, Math.floor(x2 - LABEL_W - 0.001)));
    for (let c = col; c <= c2; c++) state.busy[c] |= flag;
    state.merged++;
  }
  // A row whose item cannot be drawn is reported and left; the other rows go on.
  function placeGuarded(state, item, texts, direct) {
    try {
      placeItem(state, item, texts, direct);
    } catch (error) {
      state.failed = true;
      reportFault(state.label, error);
    }
  }
  function drawBusy(state) {
    for (let c = 0; c < plotW;) {
      const flags = state.busy[c];
      if (!flags) { c++; continue; }
      let last = c;
      while (last + 1 < plotW && state.busy[last + 1] === flags) last++;
      ctx.fillStyle = flags & 2 ? COLOURS.busyError : flags & 4 ? COLOURS.busyDiscarded : COLOURS.busy;
      // At least two pixels wide, so that a lone merged frame is seen.
      ctx.fillRect(LABEL_W + c - (last === c ? 0.5 : 0), state.top + BUBBLE_TOP, Math.max(2, last + 1 - c), BUBBLE_H);
      c = last + 1;
    }
  }
  function drawErrorTicks(state) {
    ctx.fillStyle = COLOURS.errorLine;
    let lastTick = -1e9;
    for (let c = 0; c < plotW; c++) {
      if (!state.errorTick[c] || c - lastTick < 6) continue;
      const x = LABEL_W + c + 0.5, y = state.top + BUBBLE_TOP - 1;
      ctx.beginPath(); ctx.moveTo(x, y); ctx.lineTo(x - 3.5, y - 4); ctx.lineTo(x + 3.5, y - 4); ctx.closePath(); ctx.fill();
      lastTick = c;
    }
  }
  function drawItems(list, rowTops, name) {
    const states = new Map();
    const kind = name === 'records' ? 'records' : 'frames';
    for (const [row, top, label] of rowTops)
      states.set(row, Object.assign(newRowState(top), { merged: 0, label, kind, row }));
    if (!states.size) return;
    const inView = list.blocks.filter((b) => b.minFirst <= v1 && b.maxLast >= v0);
    const count = inView.reduce((n, b) => n + b.count, 0);
    const bytes = inView.reduce((n, b) => n + b.bytes, 0);
    let direct = false;
    if (count <= DIRECT_ITEMS && bytes <= DIRECT_ITEM_BYTES) {
      const loaded = inView.map((b) => peek(b.id, parseItems));
      if (loaded.every((b) => b)) {
        direct = true;
        for (const block of loaded) {
          for (const item of block.items) {
            if (item.last + 1 < v0 || item.first > v1) continue;
            for (const bubble of item.bubbles) {
              const state = states.get(bubble.row);
              if (state && !state.failed) placeGuarded(state, item, bubble.texts, true);
            }
          }
        }
      }
    }
    if (!direct) {
      // Busy marks from the bins, then the wide items of every level that shows them.
      for (const r of list.rows) {
        const state = states.get(r.row);
        if (!state || !r.levels) continue;
        const bits = columnBits(r.levels, pickLevel(r.levels));
        for (let c = 0; c < plotW; c++) {
          const v = bits[c];
          if (v <= 0) continue;
          if (v & 1) state.busy[c] = 1 | (v & 8 ? 2 : 0) | (v & 16 ? 4 : 0);
          else if (v & 8) state.busy[c] = 3;
          if (v & 8) state.errorTick[c] = 1;
        }
      }
      for (const state of states.values()) drawBusy(state);
      // Coarsest first, within a budget of bytes to parse: what is left out stays busy marks.
      let parsed = 0, skipped = false;
      for (let level = list.levels.length - 1; level >= 0; level--) {
        const l = list.levels[level];
        if (2 * l.minLength < MIN_BUBBLE * spp()) continue;
        for (const b of l.blocks) {
          if (b.minFirst > v1 || b.maxLast < v0) continue;
          if (parsed > 0 && parsed + b.bytes > WIDE_BYTES && !cache.has(b.id)) { skipped = true; continue; }
          parsed += cache.has(b.id) ? 0 : b.bytes;
          const block = peek(b.id, parseItems);
          if (!block) continue;
          for (const item of block.items) {
            if (item.last + 1 < v0 || item.first > v1) continue;
            for (const bubble of item.bubbles) {
              const state = states.get(bubble.row);
              if (state && !state.failed) placeGuarded(state, item, bubble.texts, false);
            }
          }
        }
      }
      if (skipped) {
        viewNotes.push('some long ' + name + ' still to come');
        refineWanted = true;
      }
      viewNotes.push(name + ' too narrow to show are drawn as busy marks');
    } else {
      for (const state of states.values()) drawBusy(state);
      let merged = 0;
      for (const state of states.values()) merged += state.merged;
      if (merged) viewNotes.push(merged + ' ' + (merged === 1 ? name.replace(/s$/, '') : name) + ' merged into busy marks');
    }
    for (const state of states.values()) drawErrorTicks(state);
  }

  function drawAxis() {
    const top = geometry.axisTop;
    ctx.strokeStyle = COLOURS.axis;
    ctx.lineWidth = 1;
    ctx.beginPath();
    ctx.moveTo(LABEL_W, top + 0.5);
    ctx.lineTo(LABEL_W + plotW, top + 0.5);
    const axis = timeAxis(6.6);
    ctx.font = '11px monospace';
    ctx.fillStyle = '#444';
    for (const tick of axis.ticks) {
      const x = Math.round(LABEL_W + tick.x) + 0.5;
      ctx.moveTo(x, top);
      ctx.lineTo(x, top + (tick.label ? 6 : 3));
      if (tick.label) {
        ctx.textAlign = tick.alignEnd ? 'right' : 'center';
        ctx.fillText(tick.label, x, top + 19);
      }
    }
    ctx.stroke();
    ctx.textAlign = 'left';
    if (axis.origin) ctx.fillText(axis.origin, LABEL_W, top + 36);
    // Faint grid lines through the rows.
    ctx.strokeStyle = COLOURS.grid;
    ctx.beginPath();
    for (const tick of axis.ticks) {
      const x = Math.round(LABEL_W + tick.x) + 0.5;
      ctx.moveTo(x, TOP_M);
      ctx.lineTo(x, top);
    }
    ctx.stroke();
  }

  function draw() {
    drawRequested = false;
    const started = performance.now();
    drawnTexts = [];
    drawnBubbles = [];
    viewNotes = [];
    ctx.clearRect(0, 0, cssWidth, canvasHeight);
    ctx.fillStyle = '#fff';
    ctx.fillRect(0, 0, cssWidth, canvasHeight);
    charWidth = (ctx.font = '12px monospace', ctx.measureText('0').width) || 7.2;
    drawAxis();
    ctx.save();
    ctx.beginPath();
    ctx.rect(LABEL_W - 1, 0, plotW + 2, canvasHeight);
    ctx.clip();
    guarded('activity', drawOverview);
    guarded('selection', drawSelection);
    frameSpans = new Map();
    for (const c of shownChannels()) guarded(c.label, () => drawWave(c));
    ctx.textAlign = 'center';
    guarded('records', () => drawItems(records, shownRecordRows().map((r) => [r.row, r.top, r.label]), 'records'));
    guarded('frames', () => drawItems(frames, shownChannels().map((c) => [c.index, c.top, c.label]), 'bubbles'));
    drawnBits = [];
    for (const c of shownChannels()) guarded(c.label, () => drawMarkers(c));
    guarded('cursors', drawCursors);
    ctx.restore();
    // Labels and row lines.
    ctx.textAlign = 'left';
    ctx.font = 'bold 12px monospace';
    ctx.fillStyle = COLOURS.label;
    ctx.strokeStyle = COLOURS.grid;
    ctx.beginPath();
    ctx.font = 'bold 11px monospace';
    ctx.fillText('activity', 8, TOP_M + 16);
    ctx.font = 'bold 12px monospace';
    ctx.moveTo(0, TOP_M + OVERVIEW_H - 1.5); ctx.lineTo(cssWidth, TOP_M + OVERVIEW_H - 1.5);
    for (const r of shownRecordRows()) {
      ctx.fillText(clip(r.label, LABEL_W - 14), 8, r.top + 16);
      ctx.moveTo(0, r.top + RECORD_ROW_H - 0.5); ctx.lineTo(cssWidth, r.top + RECORD_ROW_H - 0.5);
    }
    for (const c of shownChannels()) {
      ctx.fillText(clip(c.label, LABEL_W - 14), 8, c.top + 42);
      ctx.moveTo(0, c.top + CHANNEL_ROW_H - 1.5); ctx.lineTo(cssWidth, c.top + CHANNEL_ROW_H - 1.5);
    }
    ctx.stroke();
    drawCount++;
    document.getElementById('cursorText').textContent = cursorText();
    document.getElementById('viewText').textContent = 'view ' + sampleTime(v0) + ' \u2013 ' + sampleTime(v1) +
      ' (' + timeLabelSpan(v1 - v0) + ')' + (viewNotes.length ? ' \u00B7 ' + [...new Set(viewNotes)].join(' \u00B7 ') : '');
    table.follow();
    const now = performance.now();
    lastDrawMs = now - started;
    // A view whose long items did not all fit this draw's budget is drawn again at once
    // with more of them; it is done when nothing is left out.
    if (refineWanted) {
      refineWanted = false;
      refining = true;
      setTimeout(requestDraw, 0);
      return;
    }
    refining = false;
    if (lastInputAt) lastRedrawMs = now - lastInputAt;
    if (!firstPictureMs) firstPictureMs = now;
    while (idleWaiters.length) idleWaiters.shift()();
  }

  // Draws one row's part; a fault there is reported once in the status line, and the
  // other rows are still drawn.
  const faults = new Set();
  function guarded(row, part) {
    ctx.save();
    try {
      part();
    } catch (error) {
      reportFault(row, error);
    }
    ctx.restore();
  }
  function reportFault(row, error) {
    const text = 'cannot draw row ' + row + ': ' + error.message;
    if (!faults.has(text)) { faults.add(text); reportProblem(text); }
  }
  function clip(text, width) {
    const most = Math.floor(width / charWidth);
    return columnsOf(text) <= most ? text : [...text].slice(0, Math.max(1, most - 1)).join('') + '\u2026';
  }
  function timeLabelSpan(samples) {
    if (!rate) return Math.round(samples) + ' samples';
    const seconds = samples / rate, unit = unitFor(seconds);
    return (seconds / unit[0]).toPrecision(4).replace(/\.?0+$/, '') + ' ' + unit[1];
  }

  // ---- item lookup ----
  function blockOfIndex(list, index) {
    const blocks = list.blocks;
    let lo = 0, hi = blocks.length - 1;
    while (lo < hi) { const mid = (lo + hi + 1) >> 1; if (blocks[mid].firstIndex <= index) lo = mid; else hi = mid - 1; }
    return blocks[lo];
  }
  function itemAt(list, index) {
    if (index < 0 || index >= list.count) return null;
    const meta = blockOfIndex(list, index);
    const block = peek(meta.id, parseItems);
    return block ? block.items[index - meta.firstIndex] : undefined;
  }
  // First and last index of the items that overlap the view (undefined while loading):
  // only the blocks at either end are read, whatever the view holds between them.
  function itemsInView(list) {
    const overlaps = (meta) => meta.maxLast + 1 >= v0 && meta.minFirst <= v1;
    const inside = (item) => item.last + 1 >= v0 && item.first <= v1;
    let firstIndex = -1, lastIndex = -1;
    for (const meta of list.blocks) {
      if (!overlaps(meta)) continue;
      const block = peek(meta.id, parseItems);
      if (!block) return undefined;
      const item = block.items.find(inside);
      if (item) { firstIndex = item.index; break; }
    }
    if (firstIndex < 0) return null;
    for (let b = list.blocks.length - 1; b >= 0; b--) {
      const meta = list.blocks[b];
      if (!overlaps(meta)) continue;
      const block = peek(meta.id, parseItems);
      if (!block) return undefined;
      for (let i = block.items.length - 1; i >= 0; i--)
        if (inside(block.items[i])) { lastIndex = block.items[i].index; break; }
      if (lastIndex >= 0) break;
    }
    return [firstIndex, Math.max(firstIndex, lastIndex)];
  }
  function zoomToItem(item, reason) {
    const length = item.last + 1 - item.first;
    const pad = Math.max(length * 0.15, 2);
    setView(item.first - pad, item.last + 1 + pad, reason);
  }

  // ---- the side table: frames, records or search matches, drawn only where it shows ----
  const ROW_H = 20;
  const tableBox = document.getElementById('table'), tableSpace = document.getElementById('tableSpace');
  const tableHead = document.getElementById('tableHead'), tableInfo = document.getElementById('tableInfo');
  let matches = [], matchNote = '';
  const table = {
    tab: 'frames', selected: -1, inView: null, userScrollAt: -Infinity,
    source() {
      if (this.tab === 'frames') return { count: frames.count, row: (i) => itemAt(frames, i), list: frames };
      if (this.tab === 'records') return { count: records.count, row: (i) => itemAt(records, i), list: records };
      return { count: matches.length, row: (i) => matches[i] };
    },
    columns() {
      if (this.tab === 'frames') return ['#', 'time'].concat(frameColumns.map((c) => c.label));
      if (this.tab === 'records') return ['#', 'time', 'row', 'text'];
      return ['#', 'time', 'in', 'text'];
    },
    cells(entry) {
      if (this.tab === 'matches') return [String(entry.index), sampleTime(entry.item.first), entry.where, entry.text];
      const item = entry;
      const out = [String(item.index), sampleTime(item.first)];
      if (this.tab === 'frames') {
        for (const column of frameColumns) {
          const bubble = item.bubbles.find((b) => b.row === column.row);
          out.push(bubble ? longestOf(bubble.texts) : '');
        }
      } else {
        const bubble = item.bubbles[0];
        out.push(recordRows[bubble.row] ? recordRows[bubble.row].label : '', bubble.texts[0]);
      }
      return out;
    },
    // Column widths per tab in pixels, the last taking what is left; each resized by
    // dragging the grip at its header's right edge.
    widths: {},
    widthsOf(columns) {
      let w = this.widths[this.tab];
      if (!w || w.length !== columns.length) {
        const room = Math.max(120, tableBox.clientWidth - 64 - 118 - 4);
        w = this.widths[this.tab] = columns.map((c, i) => i === 0 ? 64 : i === 1 ? 118 :
          this.tab === 'frames' ? Math.max(90, Math.floor(room / (columns.length - 2))) : i === 2 ? 80 : Math.max(120, room - 80));
      }
      return w;
    },
    template(columns) {
      const w = this.widthsOf(columns);
      return w.map((px, i) => i === w.length - 1 ? 'minmax(' + px + 'px,1fr)' : px + 'px').join(' ');
    },
    render() {
      if (this.tab === 'measure') { renderMeasure(); this.info(); return; }
      const source = this.source();
      tableSpace.style.height = source.count * ROW_H + 'px';
      const columns = this.columns();
      const template = this.template(columns);
      const total = this.widthsOf(columns).reduce((a, b) => a + b, 0) + 'px';
      tableSpace.style.width = total;
      tableHead.style.gridTemplateColumns = template;
      tableHead.innerHTML = '';
      columns.forEach((c, i) => {
        const s = document.createElement('span');
        s.textContent = c;
        const grip = document.createElement('div');
        grip.className = 'grip';
        grip.dataset.column = i;
        s.appendChild(grip);
        tableHead.appendChild(s);
      });
      for (const old of tableBox.querySelectorAll('.row')) old.remove();
      const from = Math.floor(tableBox.scrollTop / ROW_H);
      const to = Math.min(source.count, from + Math.ceil(tableBox.clientHeight / ROW_H) + 2);
      for (let i = from; i < to; i++) {
        const entry = source.row(i);
        const row = document.createElement('div');
        row.className = 'row';
        row.style.top = i * ROW_H + 'px';
        row.style.gridTemplateColumns = template;
        row.style.minWidth = total;
        row.dataset.index = i;
        if (!entry) {
          row.textContent = '\u2026';
        } else {
          const item = this.tab === 'matches' ? entry.item : entry;
          if (item.error) row.classList.add('error');
          if (item.discarded) row.classList.add('discarded');
          if (this.tab !== 'matches' && this.inView && i >= this.inView[0] && i <= this.inView[1]) row.classList.add('inview');
          if (i === this.selected) row.classList.add('selected');
          for (const text of this.cells(entry)) {
            const s = document.createElement('span');
            s.textContent = text;
            s.title = text;
            row.appendChild(s);
          }
        }
        tableBox.appendChild(row);
      }
      this.info();
    },
    info() {
      if (this.tab === 'matches') { tableInfo.textContent = matchNote; return; }
      if (this.tab === 'measure') { tableInfo.textContent = 'cursors: ' + (cursorText() || 'none set'); return; }
      const list = this.tab === 'frames' ? frames : records;
      const name = this.tab;
      if (!list.count) { tableInfo.textContent = 'no ' + name; return; }
      const range = this.inView;
      tableInfo.textContent = range ? name + ' ' + range[0] + '\u2013' + range[1] + ' of ' + list.count + ' in view' :
        'no ' + name + ' in view (' + list.count + ' in all)';
      if (list.errors) tableInfo.textContent += ', ' + list.errors + ' errors';
      if (list.discarded) tableInfo.textContent += ', ' + list.discarded + ' discarded';
    },
    // After a draw: the rows in view, scrolled to the first unless the user scrolls the table.
    follow() {
      if (this.tab === 'matches' || this.tab === 'measure') { this.render(); return; }
      const list = this.tab === 'frames' ? frames : records;
      const range = itemsInView(list);
      if (range === undefined) return;   // redrawn when the blocks arrive
      this.inView = range;
      tableSpace.style.height = list.count * ROW_H + 'px';
      if (range && followTable && performance.now() - this.userScrollAt > 1500) {
        const top = range[0] * ROW_H;
        if (Math.abs(tableBox.scrollTop - top) > 1) { tableBox.scrollTop = top; this.programmaticScroll = true; }
      }
      followTable = false;
      this.render();
    },
  };
  let followTable = true;
  function longestOf(texts) {
    let longest = '';
    for (const t of texts) if (t.length > longest.length) longest = t;
    return longest;
  }
  tableBox.addEventListener('scroll', () => {
    if (table.programmaticScroll) table.programmaticScroll = false; else table.userScrollAt = performance.now();
    table.render();
  });
  tableBox.addEventListener('click', (event) => {
    const row = event.target.closest('.row');
    if (!row) return;
    const i = Number(row.dataset.index);
    const entry = table.source().row(i);
    if (!entry) return;
    table.selected = i;
    const item = table.tab === 'matches' ? entry.item : entry;
    select(table.tab === 'matches' ? entry.kind : table.tab, item);
    showDetail(entry);
    zoomToItem(item, 'table');
    table.render();
  });
  // The whole texts of the row under the pointer (or the one selected), wrapped.
  const tableDetail = document.getElementById('tableDetail');
  function showDetail(entry) {
    if (!entry) { tableDetail.textContent = ''; return; }
    const columns = table.columns(), cells = table.cells(entry);
    tableDetail.textContent = columns.map((c, i) => cells[i] ? c + ': ' + cells[i] : '').filter(Boolean).join('\n');
  }
  tableBox.addEventListener('mouseover', (event) => {
    const row = event.target.closest('.row');
    if (row) showDetail(table.source().row(Number(row.dataset.index)));
  });
  tableBox.addEventListener('mouseleave', () => {
    const entry = table.selected >= 0 ? table.source().row(table.selected) : null;
    showDetail(entry || null);
  });
  tableBox.addEventListener('scroll', () => { tableHead.scrollLeft = tableBox.scrollLeft; });
  let columnDrag = null;
  tableHead.addEventListener('mousedown', (event) => {
    if (!event.target.classList.contains('grip')) return;
    const column = Number(event.target.dataset.column);
    columnDrag = { column, x: event.clientX, width: table.widthsOf(table.columns())[column] };
    event.preventDefault();
  });
  // The side panel is as wide as its grip is dragged.
  let sideDrag = null;
  document.getElementById('sideGrip').addEventListener('mousedown', (event) => {
    sideDrag = { x: event.clientX, width: document.getElementById('side').getBoundingClientRect().width };
    event.preventDefault();
  });
  window.addEventListener('mousemove', (event) => {
    if (columnDrag) {
      table.widths[table.tab][columnDrag.column] = Math.max(30, Math.round(columnDrag.width + event.clientX - columnDrag.x));
      table.render();
    } else if (sideDrag) {
      const width = Math.min(Math.max(260, sideDrag.width - (event.clientX - sideDrag.x)), window.innerWidth - 360);
      document.getElementById('main').style.gridTemplateColumns = '1fr ' + Math.round(width) + 'px';
    }
  });
  window.addEventListener('mouseup', () => {
    if (sideDrag) resize();
    columnDrag = sideDrag = null;
  });
  for (const button of document.querySelectorAll('#tabs button')) {
    button.addEventListener('click', () => showTab(button.dataset.tab));
  }
  function showTab(tab) {
    table.tab = tab;
    table.selected = -1;
    const measuring = tab === 'measure';
    document.getElementById('measure').hidden = !measuring;
    for (const element of [tableBox, tableHead]) element.hidden = measuring;
    for (const b of document.querySelectorAll('#tabs button')) b.classList.toggle('on', b.dataset.tab === tab);
    tableBox.scrollTop = 0;
    followTable = true;
    table.follow();
  }

  // ---- search over every frame's and record's texts ----
  let searchRun = 0;
  async function search(query) {
    const run = ++searchRun;
    const needle = query.trim().toLowerCase();
    matches = [];
    if (!needle) { matchNote = 'type a text to find'; showTab('matches'); return matches; }
    const limit = 10000;
    let total = 0;
    matchNote = 'searching\u2026';
    showTab('matches');
    for (const [list, name] of [[frames, 'frames'], [records, 'records']]) {
      for (const meta of list.blocks) {
        await breathe();
        if (run !== searchRun) return matches;
        const block = peek(meta.id, parseItems);
        if (!block) continue;
        const hit = new Set(block.texts.filter((t) => t.toLowerCase().includes(needle)));
        if (!hit.size) continue;
        for (const item of block.items) {
          for (const bubble of item.bubbles) {
            const text = bubble.texts.find((t) => hit.has(t));
            if (text === undefined) continue;
            total++;
            if (matches.length < limit) {
              const where = name === 'frames' ? channelLabel(bubble.row) :
                (recordRows[bubble.row] ? recordRows[bubble.row].label : 'record');
              matches.push({ kind: name, index: item.index, item, where, text });
            }
            break;
          }
        }
      }
    }
    matchNote = total + ' match' + (total === 1 ? '' : 'es') + ' for "' + query.trim() + '"' +
      (total > matches.length ? ' (first ' + matches.length + ' listed)' : '') + (total ? ': click one to zoom to it' : '');
    table.render();
    return matches;
  }
  const searchBox = document.getElementById('search');
  searchBox.addEventListener('keydown', (event) => { if (event.key === 'Enter') search(searchBox.value); });
  document.getElementById('searchGo').addEventListener('click', () => search(searchBox.value));

  // ---- input: wheel, keys, drag to pan, shift+drag (or drag on the axis) to zoom to a box ----
  function zoomAround(sample, factor) {
    const span = (v1 - v0) * factor;
    const fraction = (sample - v0) / (v1 - v0);
    setView(sample - fraction * span, sample - fraction * span + span);
  }
  canvas.addEventListener('wheel', (event) => {
    event.preventDefault();
    lastInputAt = performance.now();
    const scale = event.deltaMode === 1 ? 16 : event.deltaMode === 2 ? 400 : 1;
    const rect = canvas.getBoundingClientRect();
    const x = Math.min(Math.max(event.clientX - rect.left, LABEL_W), LABEL_W + plotW);
    if (event.shiftKey || Math.abs(event.deltaX) > Math.abs(event.deltaY)) {
      const d = (event.deltaX || event.deltaY) * scale;
      setView(v0 + d * spp(), v1 + d * spp());
      return;
    }
    zoomAround(sampleAtX(x), Math.exp(event.deltaY * scale * 0.0025));
  }, { passive: false });
  let drag = null, pointerX = -1;
  canvas.addEventListener('mousedown', (event) => {
    const rect = canvas.getBoundingClientRect();
    const x = event.clientX - rect.left, y = event.clientY - rect.top;
    if (x < LABEL_W || event.button !== 0) return;
    canvas.focus();
    // Ctrl+click (or Alt+click) sets a cursor, the free one first, else the nearer; a
    // cursor line is dragged from where it is drawn.
    if (event.ctrlKey || event.metaKey || event.altKey) {
      const name = cursors.A === null ? 'A' : cursors.B === null ? 'B' :
        Math.abs(X(cursors.A) - x) <= Math.abs(X(cursors.B) - x) ? 'A' : 'B';
      setCursor(name, sampleAtX(x));
      drag = { cursor: name };
      event.preventDefault();
      return;
    }
    const near = ['A', 'B'].find((name) => cursors[name] !== null && Math.abs(X(cursors[name]) - x) <= 4);
    if (near && !event.shiftKey) {
      drag = { cursor: near };
      event.preventDefault();
      return;
    }
    const boxMode = event.shiftKey || y >= geometry.axisTop;
    drag = { x, startV0: v0, startV1: v1, box: boxMode, moved: false };
    event.preventDefault();
  });
  window.addEventListener('mousemove', (event) => {
    const rect = canvas.getBoundingClientRect();
    const x = event.clientX - rect.left, y = event.clientY - rect.top;
    pointerX = x;
    if (drag && drag.cursor) {
      setCursor(drag.cursor, sampleAtX(Math.min(Math.max(x, LABEL_W), LABEL_W + plotW)));
      return;
    }
    if (drag) {
      const dx = x - drag.x;
      if (Math.abs(dx) > 2) drag.moved = true;
      if (drag.box) {
        const a = Math.max(LABEL_W, Math.min(x, drag.x)), b = Math.min(LABEL_W + plotW, Math.max(x, drag.x));
        box.style.display = 'block';
        box.style.left = a + 'px';
        box.style.width = b - a + 'px';
        box.style.height = canvasHeight + 'px';
      } else if (drag.moved) {
        lastInputAt = performance.now();
        const perPixel = (drag.startV1 - drag.startV0) / plotW;
        setView(drag.startV0 - dx * perPixel, drag.startV1 - dx * perPixel);
      }
      return;
    }
    if (x >= LABEL_W && x <= LABEL_W + plotW && y >= 0 && y <= canvasHeight) showReadout(x, y);
  });
  window.addEventListener('mouseup', (event) => {
    if (!drag) return;
    const rect = canvas.getBoundingClientRect();
    const x = event.clientX - rect.left, y = event.clientY - rect.top;
    if (drag.cursor) { drag = null; return; }
    // A click that did not pan selects the bubble under it (or clears the selection).
    if (!drag.box && !drag.moved) {
      const hit = drawnBubbles.find((b) => x >= b.x1 && x <= b.x2 && y >= b.y && y <= b.y + BUBBLE_H);
      select(hit ? hit.kind : null, hit ? hit.item : null);
    }
    if (drag.box && Math.abs(x - drag.x) >= 4) {
      lastInputAt = performance.now();
      const a = sampleAtX(Math.max(LABEL_W, Math.min(x, drag.x))), b = sampleAtX(Math.min(LABEL_W + plotW, Math.max(x, drag.x)));
      setView(a, b);
    }
    box.style.display = 'none';
    drag = null;
  });
  document.addEventListener('keydown', (event) => {
    if (event.target === searchBox) return;
    const centre = (v0 + v1) / 2, span = v1 - v0;
    let handled = true;
    lastInputAt = performance.now();
    switch (event.key) {
      case '+': case '=': zoomAround(centre, 0.5); break;
      case '-': case '_': zoomAround(centre, 2); break;
      case 'ArrowLeft': setView(v0 - span / 4, v1 - span / 4); break;
      case 'ArrowRight': setView(v0 + span / 4, v1 + span / 4); break;
      case 'Home': case '0': setView(first, end); break;
      case 'a': case 'A': case 'b': case 'B':
        if (pointerX >= LABEL_W && pointerX <= LABEL_W + plotW) setCursor(event.key.toUpperCase(), sampleAtX(pointerX));
        break;
      case 'Escape': cursors.A = cursors.B = null; select(null, null); break;
      default: handled = false;
    }
    if (handled) event.preventDefault();
  });
  document.getElementById('zoomIn').addEventListener('click', () => { lastInputAt = performance.now(); zoomAround((v0 + v1) / 2, 0.5); });
  document.getElementById('zoomOut').addEventListener('click', () => { lastInputAt = performance.now(); zoomAround((v0 + v1) / 2, 2); });
  document.getElementById('zoomAll').addEventListener('click', () => { lastInputAt = performance.now(); setView(first, end); });
  window.addEventListener('resize', () => resize());

  // ---- the rows panel: each row shown or hidden, moved up or down ----
  const rowsPanel = document.getElementById('rowsPanel');
  function rowsChanged() {
    writeRowChoice();
    renderRowsPanel();
    resize();
  }
  function showRow(key, shown) {
    const row = allRows.find((r) => r.key === key);
    if (row) { row.hidden = !shown; rowsChanged(); }
  }
  function moveRow(key, step) {
    const i = rowOrder.findIndex((r) => r.key === key), j = i + step;
    if (i < 0 || j < 0 || j >= rowOrder.length) return;
    [rowOrder[i], rowOrder[j]] = [rowOrder[j], rowOrder[i]];
    rowsChanged();
  }
  function renderRowsPanel() {
    rowsPanel.innerHTML = '';
    rowOrder.forEach((row, i) => {
      const line = document.createElement('div');
      line.dataset.key = row.key;
      const box = document.createElement('input');
      box.type = 'checkbox';
      box.checked = !row.hidden;
      box.title = 'show this row';
      box.addEventListener('change', () => showRow(row.key, box.checked));
      const name = document.createElement('span');
      name.textContent = row.label + (row.kind === 'record' ? '' : ' (channel ' + row.index + ')');
      const up = document.createElement('button'), down = document.createElement('button');
      up.textContent = '\u25B2';
      down.textContent = '\u25BC';
      up.title = 'move up';
      down.title = 'move down';
      up.disabled = i === 0;
      down.disabled = i === rowOrder.length - 1;
      up.addEventListener('click', () => moveRow(row.key, -1));
      down.addEventListener('click', () => moveRow(row.key, 1));
      line.append(box, name, up, down);
      rowsPanel.appendChild(line);
    });
  }
  document.getElementById('rowsButton').addEventListener('click', () => {
    rowsPanel.hidden = !rowsPanel.hidden;
    if (!rowsPanel.hidden) renderRowsPanel();
  });

  // Level of a channel at a sample: from its edges where they are loaded, else its bins.
  function levelAt(c, s) {
    if (s >= c.dataEnd) return '';
    const chunks = c.chunks;
    let lo = 0, hi = chunks.length;
    while (lo < hi) { const mid = (lo + hi) >> 1; if (chunks[mid].last < s) lo = mid + 1; else hi = mid; }
    if (lo >= chunks.length) return c.final ? '1' : '0';
    const chunk = chunks[lo];
    if (chunk.first > s) return chunk.before ? '1' : '0';
    const at = peek(chunk.id, parseEdges);
    if (at) { const j = lastAtOrBefore(at, s); return (j < 0 ? chunk.before === 1 : levelAfter(chunk, j)) ? '1' : '0'; }
    if (!c.levels) return '?';
    const bits = c.levels[0][Math.min(c.levels[0].length - 1, Math.max(0, Math.floor((s - first) / binSize)))] & 3;
    return bits === 3 ? '~' : bits === 2 ? '1' : '0';
  }
  function showReadout(x, y) {
    const s = sampleAtX(x);
    let text = sampleTime(s) + ' (sample ' + Math.floor(s) + ')';
    for (const c of shownChannels()) text += '  ' + c.label + ' ' + levelAt(c, s);
    const hit = drawnBubbles.find((b) => x >= b.x1 && x <= b.x2 && y >= b.y && y <= b.y + BUBBLE_H);
    if (hit) text += '  \u00B7 ' + hit.text;
    readout.textContent = text;
  }

  // ---- start: the bins first, then the first picture ----
  function start() {
    for (const c of channels) c.levels = foldLevels(peek(c.binsId, parseBins, true) || new Uint8Array(1), false);
    for (const list of [frames, records])
      for (const r of list.rows) r.levels = foldLevels(peek(r.binsId, parseBins, true) || new Uint8Array(1), true);
    for (const name of Object.keys(density)) {
      const id = H.density && H.density[name];
      if (id) density[name] = sumLevels(peek(id, parseCounts, true) || new Float64Array(1));
    }
    ready = true;
    const loading = document.getElementById('loading');
    if (loading) loading.remove();
    resize();
  }

  // A small hook for tests and benchmarks.
  window.viewer = {
    visibleTexts: () => drawnTexts.slice(),
    bubbles: () => drawnBubbles.map((b) => ({ row: b.row, first: b.item.first, last: b.item.last, shown: b.shown })),
    view: () => ({ first: v0, end: v1, startTime: rate ? v0 / rate : v0, endTime: rate ? v1 / rate : v1 }),
    setView: (a, b) => { lastInputAt = performance.now(); setView(a, b); },
    idle: () => new Promise((resolve) => {
      if (ready && !drawRequested && !refining) resolve(); else idleWaiters.push(resolve);
    }),
    xOfSample: (s) => canvas.getBoundingClientRect().left + X(s),
    plotRect: () => {
      const r = canvas.getBoundingClientRect();
      return { left: r.left + LABEL_W, top: r.top, width: plotW, height: geometry.axisTop,
        rowsTop: r.top + TOP_M + OVERVIEW_H };
    },
    labelRect: () => {
      const r = canvas.getBoundingClientRect();
      return { left: r.left, top: r.top, width: LABEL_W - 2, height: geometry.axisTop };
    },
    rowTop: (label) => {
      const row = channels.find((c) => c.label === label) || recordRows.find((r) => r.label === label);
      return row && row.top !== null ? canvas.getBoundingClientRect().top + row.top : null;
    },
    search,
    showTab,
    frame: (index) => load(blockOfIndex(frames, index).id, parseItems).then((block) => {
      const item = block.items[index - blockOfIndex(frames, index).firstIndex];
      return { index: item.index, first: item.first, last: item.last, error: item.error, discarded: item.discarded,
        bubbles: item.bubbles.map((b) => ({ channel: channelLabel(b.row), texts: b.texts })) };
    }),
    tableState: () => ({ tab: table.tab, inView: table.inView, selected: table.selected }),
    setCursors: (a, b) => { setCursor('A', a); setCursor('B', b); },
    cursors: () => ({ A: cursors.A, B: cursors.B, text: document.getElementById('cursorText').textContent }),
    measure,
    rows: () => rowOrder.map((r) => ({ key: r.key, label: r.label, shown: !r.hidden })),
    showRow,
    moveRow,
    density: () => drawnDensity,
    bits: () => drawnBits.slice(),
    select: (kind, index) => load(blockOfIndex(kind === 'records' ? records : frames, index).id, parseItems).then(() => {
      select(kind, itemAt(kind === 'records' ? records : frames, index));
      return window.viewer.idle();
    }),
    highlighted: () => ({ spans: selection ? selection.spans.map((s) => s.slice()) : [], bubbles: drawnHighlights.slice() }),
    stats: () => ({ firstPictureMs, lastRedrawMs, lastDrawMs, drawCount, cacheBytes,
      frames: frames.count, records: records.count, problems: problems.slice(),
      waves: channels.map((c) => c.drawnFrom), decodeTimes }),
  };
  try {
    start();
  } catch (error) {
    reportProblem('cannot start the viewer: ' + error.message);
  }
})();

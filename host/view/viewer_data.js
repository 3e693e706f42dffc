// The capture viewer: draws the data analyzer-host embedded in this file on a canvas, at
// any zoom, from the coarsest bins down to single samples. Blocks of data are inflated
// only when a view needs them and kept in a bounded cache; the bins (one byte per bin and
// channel or row) are folded into coarser levels at start, so that any view reads at most
// a few bins per pixel column. Its scripts share one function scope, in the order
// host/CMakeLists.txt lists them; this one holds the data: the header, the blocks and
// their cache, the capture's channels, frames, records and rows, and the bin levels.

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

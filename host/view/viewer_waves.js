// The channel rows: waveforms from edges or bins, the selection and its spans, the bits
// at bit zoom, and the markers.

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

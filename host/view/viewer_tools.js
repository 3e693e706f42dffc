// The tools over the picture: cursors and the measurement between them, the rows panel
// (rows shown, hidden and moved), and the readout under the pointer.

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

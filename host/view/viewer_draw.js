// Drawing: the redraw loop, texts that fit, the activity strip, items as bubbles on their
// rows, the time axis, and the whole picture, each row guarded on its own.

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

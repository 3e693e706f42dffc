// Input (wheel, keys, drags, buttons), the start (the bins first, then the first
// picture), and the hook that tests and benchmarks read.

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

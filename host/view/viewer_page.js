// The view's span and its time texts and axis ticks, the page's elements, and the row
// layout.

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

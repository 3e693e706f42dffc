// The side table of frames, records or search matches, the item lookup it and the views
// use, and the search over every text.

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

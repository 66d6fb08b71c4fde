// The report page's script, part of one function scope (see report-run.js):
// the record list, the SMBus message table, links to a record and the start.
  // ---- Record list (only the rows in sight exist) -------------------------
  const ROW_H = 18;
  const list = $('list'), rows = $('list-rows'), spacer = $('list-spacer');
  let shown = [];  // indices of the records the filter lets through

  function matcher(query) {
    // Words must all occur in the kind, image, text or label; lane:"title" picks a lane.
    const laneTerms = [];
    const q = query.replace(/lane:"([^"]*)"/g, (m, t) => { laneTerms.push(t); return ' '; });
    const words = q.toLowerCase().split(/\s+/).filter(Boolean);
    const laneIds = laneTerms.map((t) => lanes.findIndex((l) => l.title === t));
    return (i) => {
      const r = R[i];
      for (const k of laneIds) if (r[IMG] !== k && r[MODEL] !== k) return false;
      if (!words.length) return true;
      const hay = (kindOf(i) + ' ' + (r[IMG] >= 0 ? lanes[r[IMG]].title : '') + ' ' + r[TEXT] + ' ' + r[LABEL]).toLowerCase();
      for (const w of words) if (hay.indexOf(w) < 0) return false;
      return true;
    };
  }

  function applyFilter() {
    const m = matcher($('filter').value.trim());
    shown = [];
    for (let i = 0; i < N; i++) {
      if (R[i][DEPTH] > 0 && !showDetail) continue;
      if (m(i)) shown.push(i);
    }
    $('filter-count').textContent = shown.length + ' of ' + N + ' records' +
      (showDetail ? '' : ' (detail records hidden)');
    spacer.style.height = shown.length * ROW_H + 'px';
    drawList();
  }

  const pad = (s, n) => (s.length >= n ? s.slice(0, n) : s + ' '.repeat(n - s.length));
  function drawList() {
    const first = Math.max(0, Math.floor(list.scrollTop / ROW_H) - 2);
    const count = Math.ceil(list.clientHeight / ROW_H) + 5;
    const html = [];
    for (let j = first; j < Math.min(shown.length, first + count); j++) {
      const i = shown[j], r = R[i];
      const cls = 'row' + (i === selected ? ' sel' : '') + (r[FAULT] ? ' fault' : (r[STATUS] ? ' status' : '')) +
        (r[DEPTH] ? ' detail' : '');
      html.push('<div class="' + cls + '" data-i="' + i + '" style="position:absolute;top:' + j * ROW_H +
        'px;left:0;right:0"><span class="seq">' + esc(pad('b' + r[BOOT] + ' ' + String(r[SEQ]).padStart(6), 10)) +
        '</span> <span class="img">' + esc(pad(r[IMG] >= 0 ? lanes[r[IMG]].title : 'scenario', 17)) +
        '</span> <span class="kind">' + esc(pad(kindOf(i), 22)) + '</span> <span class="txt">' +
        esc(' '.repeat(2 * r[DEPTH]) + r[TEXT]) + '</span></div>');
    }
    rows.innerHTML = html.join('');
  }

  function revealInList(i) {
    let j = lowerBound(shown, i);
    if (shown[j] !== i) {
      $('filter').value = '';
      applyFilter();
      j = lowerBound(shown, i);
    }
    const top = j * ROW_H;
    if (top < list.scrollTop || top > list.scrollTop + list.clientHeight - ROW_H)
      list.scrollTop = Math.max(0, top - list.clientHeight / 2);
    drawList();
  }

  list.addEventListener('scroll', drawList);
  list.addEventListener('click', (ev) => {
    const row = ev.target.closest('.row');
    if (row) select(+row.dataset.i, { center: true, scrollList: false });
  });
  let filterTimer = 0;
  $('filter').addEventListener('input', () => { clearTimeout(filterTimer); filterTimer = setTimeout(applyFilter, 120); });

  // ---- SMBus messages (only the rows in sight exist, as in the record list) --
  const SMBUS_ROW_H = 22;  // report.css gives every row this height
  const smbusWrap = $('smbus').parentNode, smbusBody = $('smbus').tBodies[0];
  const smbusRecords = [];
  function fillSmbus() {
    const k = kinds.indexOf('smbus.execute');
    for (let i = 0; i < N; i++) if (R[i][KIND] === k) smbusRecords.push(i);
    const n = smbusRecords.length;
    $('smbus-count').textContent = n ? String(n) : 'none';
    if (!n) $('smbus-section').classList.add('muted');
    drawSmbus();
  }

  function smbusRow(i) {
    const r = R[i], d = r[DATA] || {};
    const bytes = typeof d.data === 'string' ? d.data.replace(/(..)(?!$)/g, '$1 ').toUpperCase() : '';
    return '<tr data-i="' + i + '"' + (r[STATUS] ? ' class="bad"' : '') + '><td>' + r[BOOT] + '</td><td>' + r[SEQ] +
      '</td><td>' + esc(lanes[r[IMG]].title) + '</td><td>' + esc(d.operation || '') + '</td><td class="hex">' +
      (d.command !== undefined ? hex2(d.command) + 'h' : '') + '</td><td class="hex" title="' + esc(bytes) + '">' +
      esc(bytes) + '</td><td title="' + esc(r[LABEL]) + '">' + esc(r[LABEL]) + '</td><td>' + esc(d.status || '') +
      '</td></tr>';
  }

  // Rows above and below the window are one empty row of their height each.
  const padRow = (count) => '<tr class="pad"><td colspan="8" style="height:' + count * SMBUS_ROW_H + 'px"></td></tr>';
  function drawSmbus() {
    const n = smbusRecords.length;
    const first = Math.max(0, Math.floor(smbusWrap.scrollTop / SMBUS_ROW_H) - 5);
    const last = Math.min(n, first + Math.ceil((smbusWrap.clientHeight || 480) / SMBUS_ROW_H) + 10);
    const html = [];
    if (first > 0) html.push(padRow(first));
    for (let j = first; j < last; j++) html.push(smbusRow(smbusRecords[j]));
    if (last < n) html.push(padRow(n - last));
    smbusBody.innerHTML = html.join('');
  }
  smbusWrap.addEventListener('scroll', drawSmbus);
  $('smbus').addEventListener('click', (ev) => {
    const tr = ev.target.closest('tr[data-i]');
    if (tr) {
      select(+tr.dataset.i, { center: true });
      tl.scrollIntoView({ block: 'nearest' });
    }
  });

  // ---- Links: "#b0.123" in the address selects record 123 of boot 0 ---------
  function openLink() {
    const m = /^#b(\d+)\.(\d+)$/.exec(location.hash);
    if (!m) return;
    const boot = +m[1], seq = +m[2];
    for (let i = 0; i < N; i++) {
      if (R[i][BOOT] === boot && R[i][SEQ] === seq) {
        select(i);
        setView(pos[i] - 30, pos[i] + 30);
        return;
      }
    }
  }
  window.addEventListener('hashchange', openLink);

  // ---- Start ----------------------------------------------------------------
  fillHeader();
  indexRun();
  indexLanes();
  fit();
  applyFilter();
  fillSmbus();
  openLink();
  root.dataset.records = String(N);
  root.dataset.renderMs = String(Math.round(performance.now()));
  root.dataset.render = 'ok';

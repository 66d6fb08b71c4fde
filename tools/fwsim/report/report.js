// The report page's script: reads the run from #boot-data and draws it. No
// library and nothing fetched: the page is one file that opens anywhere.
//
// The timeline's horizontal axis is the order of the records (one unit per
// drawn record, across every boot of the run): the emulated platform has no
// clock worth drawing, and order is what a reviewer reads. Hidden detail
// records and scenario steps take no room; they sit at the position of the
// next drawn record. Each lane shows only what
// fits: single marks (with their labels where there is room) when zoomed in,
// folded blocks of records when there are more records than pixels.
'use strict';
(function () {
  const root = document.documentElement;
  let scriptErrors = 0;
  window.addEventListener('error', function () {
    scriptErrors += 1;
    root.dataset.scriptErrors = String(scriptErrors);
  });

  // ---- The run -----------------------------------------------------------
  const D = JSON.parse(document.getElementById('boot-data').textContent);
  const R = D.records;
  const N = R.length;
  const BOOT = 0, SEQ = 1, IMG = 2, MODEL = 3, KIND = 4, DEPTH = 5, TEXT = 6, LABEL = 7, STATUS = 8, FAULT = 9, DATA = 10;
  const lanes = D.lanes;
  const kinds = D.kinds;
  const kindOf = (i) => kinds[R[i][KIND]];
  const smbusLane = lanes.findIndex((l) => l.group === 'model' && l.title.indexOf('SMBus') === 0);

  const $ = (id) => document.getElementById(id);
  const esc = (s) => String(s).replace(/[&<>"]/g, (c) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;' }[c]));
  const recName = (i) => 'b' + R[i][BOOT] + ' #' + R[i][SEQ];
  const hex2 = (n) => (n < 16 ? '0' : '') + Number(n).toString(16).toUpperCase();

  // ---- Header, expectations, summary -----------------------------------
  function fillHeader() {
    $('title').textContent = D.title || 'fwsim boot';
    const badge = $('result');
    badge.textContent = D.passed ? 'passed' : 'failed';
    badge.className = 'badge ' + (D.passed ? 'passed' : 'failed');
    $('description').textContent = D.description || '';
    $('source').textContent = D.source ? 'From ' + D.source : '';

    const count = (pred) => { let n = 0; for (let i = 0; i < N; i++) if (pred(R[i])) n++; return n; };
    const kindIs = (k) => { const idx = kinds.indexOf(k); return (r) => r[KIND] === idx; };
    const ok = (r) => r[STATUS] === 0;
    const chips = [];
    const boots = N ? R[N - 1][BOOT] + 1 : 0;
    chips.push(['records', N]);
    chips.push(['boots', boots]);
    const exits = [];
    const exitKind = kinds.indexOf('image.exit');
    for (let i = 0; i < N; i++)
      if (R[i][KIND] === exitKind) exits.push([R[i][DATA].instance, R[i][DATA].status]);
    chips.push(['SMBus messages', count(kindIs('smbus.execute'))]);
    const acpi = kindIs('acpi.set-table'), smbios = kindIs('smbios.add'), script = kindIs('bootscript.write');
    chips.push(['ACPI tables installed', count((r) => acpi(r) && ok(r) && r[DATA].signature)]);
    chips.push(['SMBIOS structures', count((r) => smbios(r) && ok(r))]);
    chips.push(['S3 script entries', count((r) => script(r) && ok(r))]);
    const faults = count((r) => r[FAULT] && kinds[r[KIND]].indexOf('fault') === 0);
    const violations = count((r) => r[FAULT] && kinds[r[KIND]].indexOf('fault') !== 0);
    chips.push(['faults injected', faults]);
    chips.push(['violations', violations, violations > 0]);
    const html = chips.map((c) => '<li' + (c[2] ? ' class="bad"' : '') + '><b>' + c[1] + '</b> ' + esc(c[0]) + '</li>');
    for (const e of exits)
      html.push('<li' + (e[1] === 'EFI_SUCCESS' ? '' : ' class="bad"') + '>' + esc(e[0]) + ' → ' + esc(e[1]) + '</li>');
    $('summary').innerHTML = html.join('');

    const ex = D.expectations;
    const failed = ex.filter((e) => e.failure).length;
    $('expectations-count').textContent = ex.length
      ? (ex.length - failed) + ' of ' + ex.length + ' met'
      : 'none stated';
    const SHOW = 60;
    const item = (e) => '<li class="' + (e.failure ? 'failed' : 'met') + '">' + esc(e.text) +
      (e.failure ? ' <span class="why">— ' + esc(e.failure) + '</span>' : '') + '</li>';
    // Failed ones first: they are what the reader came for.
    const ordered = ex.filter((e) => e.failure).concat(ex.filter((e) => !e.failure));
    const list = $('expectations');
    list.innerHTML = ordered.slice(0, SHOW).map(item).join('') +
      (ordered.length > SHOW ? '<li class="more">' + (ordered.length - SHOW) + ' more (click to show)</li>' : '');
    const more = list.querySelector('.more');
    if (more) more.addEventListener('click', () => { list.innerHTML = ordered.map(item).join(''); });
    $('violations').innerHTML = (D.violations || []).map((v) => '<li>violation: ' + esc(v) + '</li>').join('');
  }

  // ---- Lanes' contents ----------------------------------------------------
  let showDetail = false;
  let visible = null;      // indices of the records drawn (detail records only when asked for)
  let pos = null;          // per record: its position on the axis (the number of drawn records before it)
  let laneRecords = null;  // per lane: indices of its records among `visible`, ascending
  let laneRuns = null;     // per image lane: [first, last, count] runs of consecutive records
  const steps = [];        // indices of the scenario's steps
  const bootStarts = [];   // [index, boot] where a boot after the first begins
  const entries = [];      // image entry points: {lane, a, b, status}

  function indexRun() {
    const byTitle = new Map();
    lanes.forEach((l, k) => { if (l.group === 'image') byTitle.set(l.title, k); });
    const startKind = kinds.indexOf('image.start'), exitKind = kinds.indexOf('image.exit');
    const open = new Map();
    for (let i = 0; i < N; i++) {
      const r = R[i];
      if (r[MODEL] < 0) steps.push(i);
      if (i > 0 && r[BOOT] !== R[i - 1][BOOT]) bootStarts.push([i, r[BOOT]]);
      if (r[KIND] === startKind && r[DATA] && r[DATA].instance) open.set(r[BOOT] + '/' + r[DATA].instance, i);
      if (r[KIND] === exitKind && r[DATA] && r[DATA].instance) {
        const key = r[BOOT] + '/' + r[DATA].instance;
        const lane = byTitle.get(r[DATA].instance);
        if (open.has(key) && lane !== undefined)
          entries.push({ lane: lane, a: open.get(key), b: i, status: r[DATA].status, name: r[DATA].instance });
        open.delete(key);
      }
    }
  }

  function indexLanes() {
    visible = [];
    pos = new Int32Array(N + 1);
    laneRecords = lanes.map(() => []);
    laneRuns = lanes.map(() => []);
    let runLane = -1, run = null;
    for (let i = 0; i < N; i++) {
      const r = R[i];
      pos[i] = visible.length;
      if (r[MODEL] < 0) continue;
      if (r[DEPTH] > 0 && !showDetail) continue;
      visible.push(i);
      laneRecords[r[IMG]].push(i);
      laneRecords[r[MODEL]].push(i);
      if (r[IMG] === runLane) {
        run[1] = i;
        run[2] += 1;
      } else {
        runLane = r[IMG];
        run = [i, i, 1];
        laneRuns[runLane].push(run);
      }
    }
    pos[N] = visible.length;
  }
  const P = () => Math.max(visible.length, 1);  // length of the axis

  // First position in a sorted array whose value is >= x.
  function lowerBound(arr, x, key) {
    let lo = 0, hi = arr.length;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if ((key ? key(arr[mid]) : arr[mid]) < x) lo = mid + 1; else hi = mid;
    }
    return lo;
  }

  // ---- Timeline geometry and view ----------------------------------------
  const GUTTER = 210, RIGHT = 12, LANE_H = 22, GROUP_H = 18, TOP = 58, FOLD_PX = 4;
  const MIN_SPAN = 6;
  let view = { a: 0, b: 1 };  // in axis positions
  let width = 1000, W = 800;
  let selected = -1;
  const svg = $('tl-svg');
  const laneY = [];  // top of each lane
  let height = 0;

  function layout() {
    width = Math.max(600, $('timeline').clientWidth);
    W = width - GUTTER - RIGHT;
    let y = TOP;
    let group = '';
    lanes.forEach((l, k) => {
      if (l.group !== group) { group = l.group; y += GROUP_H; }
      laneY[k] = y;
      y += LANE_H;
    });
    height = y + 8;
  }

  const XP = (p) => GUTTER + (p - view.a) * W / (view.b - view.a);  // of an axis position
  const X = (i) => XP(pos[i]);                                        // of a record
  const indexAt = (px) => view.a + (px - GUTTER) * (view.b - view.a) / W;
  const inView = (i) => pos[i] >= view.a && pos[i] < view.b;
  // The drawn record at an axis position.
  const recordAt = (p) => visible[Math.max(0, Math.min(visible.length - 1, Math.floor(p)))];

  function setView(a, b) {
    const span = Math.max(Math.min(MIN_SPAN, P()), Math.min(P(), b - a));
    if (a < 0) a = 0;
    if (a + span > P()) a = P() - span;
    view = { a: Math.max(0, a), b: Math.max(0, a) + span };
    render();
  }
  const fit = () => setView(0, P());

  function zoomAt(factor, px) {
    const center = indexAt(px);
    const span = (view.b - view.a) * factor;
    const f = (px - GUTTER) / W;
    setView(center - span * f, center - span * f + span);
  }

  const palette = ['#3f6fb5', '#2f8f6f', '#a0522d', '#7b4fa0', '#b5833f', '#3c8fa8', '#9c3f6b', '#5a7d2a', '#6b6b6b'];

  // ---- Drawing --------------------------------------------------------------
  function render() {
    layout();
    const out = [];
    const span = view.b - view.a;
    const pxPer = W / span;
    out.push('<rect class="gutter" x="0" y="0" width="' + GUTTER + '" height="' + height + '"/>');

    // Overview of the whole run: where the view is, where the steps and faults are.
    const OX = (i) => GUTTER + pos[i] * W / P();
    const OP = (p) => GUTTER + p * W / P();
    out.push('<rect class="overview" data-overview="1" x="' + GUTTER + '" y="3" width="' + W + '" height="10"/>');
    // At most one mark per pixel: a run of thousands of steps stays a few hundred elements.
    let lastFlag = -1;
    for (const s of steps) {
      const x = Math.round(OX(s));
      if (x === lastFlag) continue;
      lastFlag = x;
      out.push('<rect class="step-flag" x="' + x + '" y="3" width="1" height="10"/>');
    }
    out.push('<rect class="overview-window" data-overview="1" x="' + OP(view.a).toFixed(1) + '" y="3" width="' +
      Math.max(2, OP(view.b) - OP(view.a)).toFixed(1) + '" height="10"/>');
    out.push('<text class="tick" x="8" y="12">whole run</text>');

    // Axis: record positions, named by boot and sequence number.
    const target = span / Math.max(1, W / 110);
    const mag = Math.pow(10, Math.floor(Math.log10(Math.max(1, target))));
    const stepSize = [1, 2, 5, 10].map((m) => m * mag).find((m) => m >= target) || 10 * mag;
    for (let t = Math.ceil(view.a / stepSize) * stepSize; t < view.b; t += stepSize) {
      if (t >= visible.length) break;
      const x = XP(t);
      out.push('<line class="axis" x1="' + x.toFixed(1) + '" x2="' + x.toFixed(1) + '" y1="18" y2="' + (height - 4) + '"/>');
      out.push('<text class="tick" x="' + (x + 2).toFixed(1) + '" y="27">' + esc(recName(recordAt(t))) + '</text>');
    }
    out.push('<text class="tick" x="8" y="27">record</text>');

    // Lane backgrounds and titles.
    let group = '';
    lanes.forEach((l, k) => {
      if (l.group !== group) {
        group = l.group;
        out.push('<text class="group-title" x="8" y="' + (laneY[k] - 5) + '">' +
          (group === 'image' ? 'Images' : 'Devices and services') + '</text>');
      }
      out.push('<rect class="lane-bg' + (k % 2 ? ' odd' : '') + '" x="0" y="' + laneY[k] + '" width="' + width +
        '" height="' + (LANE_H - 1) + '"/>');
      const title = l.title.length > 30 ? l.title.slice(0, 29) + '…' : l.title;
      out.push('<text class="lane-title ' + l.group + '" x="8" y="' + (laneY[k] + 15) + '" data-lane="' + k + '">' +
        esc(title) + '</text>');
    });

    out.push('<svg x="' + GUTTER + '" y="0" width="' + W + '" height="' + height + '" viewBox="' + GUTTER + ' 0 ' + W +
      ' ' + height + '" overflow="hidden">');
    lanes.forEach((l, k) => {
      if (l.group === 'image') drawImageLane(out, k, pxPer);
      else drawModelLane(out, k, pxPer);
    });
    drawLandmarks(out);
    if (selected >= 0 && inView(selected)) {
      const x = X(selected) + Math.min(pxPer, 12) / 2;
      out.push('<line class="cursor" x1="' + x.toFixed(1) + '" x2="' + x.toFixed(1) + '" y1="30" y2="' + height + '"/>');
    }
    out.push('</svg>');

    svg.setAttribute('height', height);
    svg.setAttribute('viewBox', '0 0 ' + width + ' ' + height);
    svg.innerHTML = out.join('');
    const first = Math.max(0, Math.floor(view.a)), last = Math.min(visible.length - 1, Math.ceil(view.b) - 1);
    $('view-range').textContent = visible.length ? 'showing ' + recName(visible[first]) + ' – ' +
      recName(visible[last]) + ' (' + (last - first + 1) + ' of ' + visible.length + ' records)' : 'no records';
  }

  function drawImageLane(out, k, pxPer) {
    const runs = laneRuns[k];
    const y = laneY[k] + 4, h = LANE_H - 9;
    const colour = palette[k % palette.length];
    let i = lowerBound(runs, view.a - 1, (r) => pos[r[1]]);
    let pending = null;  // runs closer than a pixel are drawn as one bar
    const flush = () => {
      if (!pending) return;
      const x0 = X(pending[0]), x1 = Math.max(X(pending[1]) + W / (view.b - view.a), x0 + 2);
      out.push('<rect class="run" fill="' + colour + '" x="' + x0.toFixed(1) + '" y="' + y + '" width="' +
        (x1 - x0).toFixed(1) + '" height="' + h + '" data-run="' + k + ',' + pending[0] + ',' + pending[1] + ',' +
        pending[2] + '"/>');
      pending = null;
    };
    for (; i < runs.length && pos[runs[i][0]] < view.b; i++) {
      const r = runs[i];
      if (pending && X(r[0]) - X(pending[1]) - W / (view.b - view.a) < 1) {
        pending[1] = r[1];
        pending[2] += r[2];
      } else {
        flush();
        pending = [r[0], r[1], r[2]];
      }
    }
    flush();
    // Entry points: a bracket under the lane from image.start to image.exit.
    for (const e of entries) {
      if (e.lane !== k || pos[e.b] < view.a || pos[e.a] > view.b) continue;
      const x0 = X(e.a), x1 = Math.max(X(e.b) + W / (view.b - view.a), x0 + 2), yb = laneY[k] + LANE_H - 3;
      out.push('<path class="entry" d="M' + x0.toFixed(1) + ' ' + (yb - 3) + 'V' + yb + 'H' + x1.toFixed(1) + 'V' +
        (yb - 3) + '" data-entry="' + entries.indexOf(e) + '"/>');
    }
    // Faults and violations attributed to this image.
    drawMarks(out, k, pxPer, (i) => R[i][FAULT] === 1, false);
  }

  function drawModelLane(out, k, pxPer) {
    drawMarks(out, k, pxPer, null, true);
  }

  // Single marks when they fit, folded blocks otherwise. `only` limits the
  // marks to some records (the image lanes mark only faults).
  function drawMarks(out, k, pxPer, only, labels) {
    const arr = laneRecords[k];
    const byPos = (i) => pos[i];
    const lo = lowerBound(arr, Math.floor(view.a), byPos), hi = lowerBound(arr, Math.ceil(view.b), byPos);
    const y = laneY[k] + 3, h = LANE_H - 7;
    let count = 0;
    if (only) { for (let j = lo; j < hi; j++) if (only(arr[j])) count++; } else count = hi - lo;
    if (!count) return;
    if (count <= W / 5 || pxPer >= 3) {
      const w = Math.max(2, Math.min(pxPer * 0.8, 10));
      const labelled = [];
      for (let j = lo; j < hi; j++) {
        const i = arr[j];
        if (only && !only(i)) continue;
        const r = R[i];
        const cls = r[FAULT] ? 'mark fault' : (r[STATUS] ? 'mark status' : 'mark');
        const x = X(i);
        out.push('<rect class="' + cls + '" x="' + x.toFixed(1) + '" y="' + y + '" width="' + w.toFixed(1) +
          '" height="' + h + '" data-i="' + i + '"/>');
        if (labels) labelled.push([x + w + 3, r[LABEL], r[LABEL] !== kinds[r[KIND]]]);
      }
      // Labels that say more than the kind (a decoded SMBus message, a table,
      // a variable) get the room first; the rest fill what is left.
      const placed = [];
      const limit = GUTTER + W;
      const fits = (a, b) => placed.every((q) => b <= q[0] || a >= q[1]);
      for (const pass of [true, false]) {
        for (const [x, text, telling] of labelled) {
          if (telling !== pass || x > limit) continue;
          const max = Math.floor(Math.min(limit - x, 420) / 6.1);
          if (max < 4) continue;
          let t = text.length > max ? text.slice(0, max - 1) + '…' : text;
          // Shorten to the next label already placed, down to a few letters.
          const next = placed.reduce((m, q) => (q[0] >= x && q[0] < m ? q[0] : m), limit);
          const room = Math.floor((next - x - 8) / 6.1);
          if (room < t.length) {
            if (room < 6) continue;
            t = t.slice(0, room - 1) + '…';
          }
          const end = x + t.length * 6.1 + 8;
          if (!fits(x - 2, end)) continue;
          // A label that only repeats the kind is drawn where it covers no other mark.
          if (!telling && labelled.some((m) => m[0] > x && m[0] - w - 3 < end)) continue;
          placed.push([x - 2, end]);
          out.push('<text class="label' + (k === smbusLane ? ' smbus' : '') + '" x="' + x.toFixed(1) + '" y="' +
            (laneY[k] + 15) + '">' + esc(t) + '</text>');
        }
      }
      return;
    }
    // Folded: one block per few pixels, its height the (log) number of records.
    const blocks = new Map();
    let most = 1;
    for (let j = lo; j < hi; j++) {
      const i = arr[j];
      if (only && !only(i)) continue;
      const b = Math.floor((X(i) - GUTTER) / FOLD_PX);
      let e = blocks.get(b);
      if (!e) { e = [i, i, 0, 0]; blocks.set(b, e); }
      e[1] = i;
      e[2] += 1;
      if (R[i][FAULT]) e[3] = 1;
      if (e[2] > most) most = e[2];
    }
    const logMost = Math.log(1 + most);
    for (const [b, e] of blocks) {
      const bh = Math.max(3, h * Math.log(1 + e[2]) / logMost);
      out.push('<rect class="fold' + (e[3] ? ' fault' : '') + '" x="' + (GUTTER + b * FOLD_PX).toFixed(1) + '" y="' +
        (y + h - bh).toFixed(1) + '" width="' + (FOLD_PX - 0.6) + '" height="' + bh.toFixed(1) + '" opacity="' +
        (0.45 + 0.55 * bh / h).toFixed(2) + '" data-fold="' + k + ',' + e[0] + ',' + e[1] + ',' + e[2] + '"/>');
    }
  }

  function drawLandmarks(out) {
    const top = TOP - 22;
    // Boots after the first.
    for (const [i, boot] of bootStarts) {
      if (pos[i] < view.a || pos[i] > view.b) continue;
      const x = X(i);
      out.push('<line class="boot-line" x1="' + x.toFixed(1) + '" x2="' + x.toFixed(1) + '" y1="' + (top - 6) + '" y2="' +
        height + '"/>');
      out.push('<text class="boot-text" x="' + (x + 3).toFixed(1) + '" y="' + (top - 8) + '">boot ' + boot + '</text>');
    }
    // Steps: a line across the lanes and a numbered flag, with the step's words where they fit.
    const byPos = (i) => pos[i];
    const lo = lowerBound(steps, Math.floor(view.a), byPos), hi = lowerBound(steps, Math.ceil(view.b), byPos);
    let free = -1e9, lastLine = -1e9;
    for (let j = lo; j < hi; j++) {
      const i = steps[j];
      const x = X(i);
      // Lines closer than two pixels would paint as one: draw the first.
      if (x - lastLine >= 2) {
        out.push('<line class="step-line" x1="' + x.toFixed(1) + '" x2="' + x.toFixed(1) + '" y1="' + (top + 14) +
          '" y2="' + height + '"/>');
        lastLine = x;
      }
      if (x < free) continue;
      const next = j + 1 < steps.length ? X(steps[j + 1]) : GUTTER + W + 400;
      const room = Math.min(next - x - 4, GUTTER + W - x, 360);
      const number = String(R[i][DATA] && R[i][DATA].step !== undefined ? R[i][DATA].step : j + 1);
      let text = number;
      const max = Math.floor(room / 5.8);
      if (max > number.length + 4) {
        const words = number + ' ' + R[i][LABEL];
        text = words.length > max ? words.slice(0, max - 1) + '…' : words;
      }
      const w = text.length * 5.8 + 8;
      out.push('<rect class="step-flag" x="' + x.toFixed(1) + '" y="' + top + '" width="' + w.toFixed(1) +
        '" height="14" rx="2" data-step="' + i + '"/>');
      out.push('<text class="step-text" x="' + (x + 4).toFixed(1) + '" y="' + (top + 11) + '">' + esc(text) + '</text>');
      free = x + w + 2;
    }
    // Faults and violations: a pin above the lanes.
    const seen = new Set();
    for (let p = Math.max(0, Math.floor(view.a)); p < Math.min(visible.length, Math.ceil(view.b)); p++) {
      const i = visible[p];
      if (!R[i][FAULT]) continue;
      const px = Math.round(X(i));
      if (seen.has(px)) continue;
      seen.add(px);
      out.push('<path class="fault-pin" d="M' + (px - 4) + ' ' + (TOP - 6) + 'h8l-4 6z" data-i="' + i + '"/>');
    }
  }

  // ---- Tooltip and selection -----------------------------------------------
  const tip = $('tooltip');
  function describeRange(k, a, b, n) {
    const arr = laneRecords[k];
    const counts = new Map();
    for (let j = lowerBound(arr, a); j < arr.length && arr[j] <= b; j++) {
      const kind = kindOf(arr[j]);
      counts.set(kind, (counts.get(kind) || 0) + 1);
    }
    const top = Array.from(counts).sort((x, y) => y[1] - x[1]).slice(0, 8)
      .map((c) => '  ' + c[0] + ' ×' + c[1]).join('\n');
    return n + ' records on ' + lanes[k].title + ', ' + recName(a) + ' – ' + recName(b) + '\n' + top;
  }

  function tooltipFor(t) {
    const d = t.dataset;
    if (d.i !== undefined) {
      const i = +d.i, r = R[i];
      const text = r[TEXT].length > 700 ? r[TEXT].slice(0, 700) + '…' : r[TEXT];
      return recName(i) + '  ' + lanes[r[IMG]].title + '  ' + kindOf(i) + '\n' + text;
    }
    if (d.fold !== undefined) {
      const [k, a, b, n] = d.fold.split(',').map(Number);
      return describeRange(k, a, b, n) + '\n(click to zoom in)';
    }
    if (d.run !== undefined) {
      const [k, a, b, n] = d.run.split(',').map(Number);
      return lanes[k].title + ' caused ' + describeRange(k, a, b, n).replace(/^\d+ records on [^,]*/, n + ' records');
    }
    if (d.step !== undefined) return 'step: ' + R[+d.step][LABEL] + '\n' + R[+d.step][TEXT];
    if (d.entry !== undefined) {
      const e = entries[+d.entry];
      return 'entry point of ' + e.name + ': ' + recName(e.a) + ' – ' + recName(e.b) + ', returned ' + e.status;
    }
    if (d.lane !== undefined) return lanes[+d.lane].title + ' (click: list its records)';
    return null;
  }

  function showTip(ev) {
    const t = ev.target;
    const text = t && t.dataset ? tooltipFor(t) : null;
    if (!text) { tip.hidden = true; return; }
    tip.textContent = text;
    tip.hidden = false;
    const pad = 14;
    let x = ev.clientX + pad, y = ev.clientY + pad;
    const r = tip.getBoundingClientRect();
    if (x + r.width > window.innerWidth - 4) x = Math.max(4, ev.clientX - r.width - pad);
    if (y + r.height > window.innerHeight - 4) y = Math.max(4, ev.clientY - r.height - pad);
    tip.style.left = x + 'px';
    tip.style.top = y + 'px';
  }

  function select(i, opts) {
    if (i < 0 || i >= N) return;
    selected = i;
    try {
      history.replaceState(null, '', '#' + recName(i).replace(' #', '.'));
    } catch (e) {
      // some browsers refuse it for local files: the link is only a convenience
    }
    if (R[i][DEPTH] > 0 && !showDetail) {
      showDetail = true;
      $('show-detail').checked = true;
      indexLanes();
      applyFilter();
    }
    if (opts && opts.center && !inView(i)) {
      const span = view.b - view.a;
      setView(pos[i] - span / 2, pos[i] + span / 2);
    } else {
      render();
    }
    inspect(i);
    if (!opts || opts.scrollList !== false) revealInList(i);
    else drawList();
  }

  function inspect(i) {
    const r = R[i];
    const lane = r[MODEL] >= 0 ? lanes[r[MODEL]].title : 'scenario step';
    const html = [];
    html.push('<h3>' + esc(kindOf(i)) + '</h3><dl>');
    const row = (k, v) => html.push('<dt>' + esc(k) + '</dt><dd>' + esc(v) + '</dd>');
    row('boot', r[BOOT]);
    row('seq', r[SEQ]);
    row('image', r[IMG] >= 0 ? lanes[r[IMG]].title : 'scenario');
    row('lane', lane);
    if (r[DEPTH]) row('depth', r[DEPTH] + ' (a detail of the operation recorded after it)');
    if (r[STATUS]) row('status', r[STATUS]);
    html.push('</dl><div class="text">' + esc(r[TEXT]) + '</div>');
    html.push('<pre>' + esc(JSON.stringify(r[DATA], null, 2)) + '</pre>');
    html.push('<p class="nav">');
    if (r[MODEL] >= 0) {
      html.push('<button data-nav="' + r[MODEL] + ',-1">← previous on ' + esc(lane) + '</button>');
      html.push('<button data-nav="' + r[MODEL] + ',1">next on ' + esc(lane) + ' →</button>');
    }
    html.push('</p>');
    $('inspector').innerHTML = html.join('');
  }

  $('inspector').addEventListener('click', (ev) => {
    const b = ev.target.closest('[data-nav]');
    if (!b || selected < 0) return;
    const [k, dir] = b.dataset.nav.split(',').map(Number);
    const arr = laneRecords[k];
    let j = lowerBound(arr, selected);
    j = dir > 0 ? (arr[j] === selected ? j + 1 : j) : j - 1;
    if (j >= 0 && j < arr.length) select(arr[j], { center: true });
  });

  // ---- Timeline interaction -------------------------------------------------
  const tl = $('timeline');
  let drag = null;
  const svgX = (ev) => ev.clientX - svg.getBoundingClientRect().left;

  tl.addEventListener('wheel', (ev) => {
    ev.preventDefault();
    const dx = Math.abs(ev.deltaX) > Math.abs(ev.deltaY) ? ev.deltaX : (ev.shiftKey ? ev.deltaY : 0);
    if (dx) {
      const d = dx * (view.b - view.a) / W;
      setView(view.a + d, view.b + d);
    } else {
      zoomAt(Math.exp(ev.deltaY * 0.0016), Math.max(GUTTER, svgX(ev)));
    }
  }, { passive: false });

  tl.addEventListener('mousedown', (ev) => {
    if (ev.button !== 0) return;
    drag = { x: ev.clientX, a: view.a, b: view.b, moved: false };
    tl.classList.add('dragging');
  });
  window.addEventListener('mousemove', (ev) => {
    if (drag) {
      const dx = ev.clientX - drag.x;
      if (Math.abs(dx) > 3) drag.moved = true;
      if (drag.moved) {
        const d = -dx * (drag.b - drag.a) / W;
        tip.hidden = true;
        setView(drag.a + d, drag.b + d);
      }
      return;
    }
    if (tl.contains(ev.target)) showTip(ev); else tip.hidden = true;
  });
  window.addEventListener('mouseup', (ev) => {
    if (!drag) return;
    const moved = drag.moved;
    drag = null;
    tl.classList.remove('dragging');
    if (!moved) clickTimeline(ev);
  });
  tl.addEventListener('mouseleave', () => { tip.hidden = true; });
  tl.addEventListener('dblclick', fit);

  function clickTimeline(ev) {
    const t = ev.target;
    const d = t && t.dataset ? t.dataset : {};
    if (d.overview) {
      const p = (svgX(ev) - GUTTER) * P() / W;
      const span = view.b - view.a;
      setView(p - span / 2, p + span / 2);
    } else if (d.i !== undefined) {
      select(+d.i);
    } else if (d.step !== undefined) {
      select(+d.step);
    } else if (d.fold !== undefined) {
      const [, a, b] = d.fold.split(',').map(Number);
      setView(pos[a] - 1, pos[b] + 2);
    } else if (d.run !== undefined) {
      const [, a, b] = d.run.split(',').map(Number);
      if (X(b) - X(a) < 24) setView(pos[a] - 2, pos[b] + 3); else select(a);
    } else if (d.entry !== undefined) {
      const e = entries[+d.entry];
      setView(pos[e.a] - 1, pos[e.b] + 2);
    } else if (d.lane !== undefined) {
      const filter = $('filter');
      filter.value = 'lane:"' + lanes[+d.lane].title + '"';
      applyFilter();
      filter.scrollIntoView({ block: 'nearest' });
    }
  }

  tl.addEventListener('keydown', (ev) => {
    const span = view.b - view.a;
    if (ev.key === 'ArrowRight') setView(view.a + span / 5, view.b + span / 5);
    else if (ev.key === 'ArrowLeft') setView(view.a - span / 5, view.b - span / 5);
    else if (ev.key === '+' || ev.key === '=') zoomAt(0.6, GUTTER + W / 2);
    else if (ev.key === '-') zoomAt(1 / 0.6, GUTTER + W / 2);
    else if (ev.key === '0') fit();
    else return;
    ev.preventDefault();
  });
  $('fit').addEventListener('click', fit);
  $('zoom-in').addEventListener('click', () => zoomAt(0.5, GUTTER + W / 2));
  $('zoom-out').addEventListener('click', () => zoomAt(2, GUTTER + W / 2));
  $('show-detail').addEventListener('change', (ev) => {
    // Keep the same records in view while the axis changes under them.
    const a = recordAt(view.a), b = recordAt(view.b - 1), whole = view.a <= 0 && view.b >= P();
    showDetail = ev.target.checked;
    indexLanes();
    if (whole) fit(); else setView(pos[a], pos[b] + 1);
    applyFilter();
  });
  let resizeTimer = 0;
  window.addEventListener('resize', () => { clearTimeout(resizeTimer); resizeTimer = setTimeout(render, 80); });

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
})();

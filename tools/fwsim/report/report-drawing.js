// The report page's script, part of one function scope (see report-run.js):
// drawing the timeline's lanes, marks and landmarks.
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

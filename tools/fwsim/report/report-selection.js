// The report page's script, part of one function scope (see report-run.js):
// the tooltip, the selected record and the timeline's mouse and keys.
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

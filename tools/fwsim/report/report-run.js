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
//
// The script is these files in order (report-run.js, report-lanes.js,
// report-drawing.js, report-selection.js, report-lists.js), joined into one
// function scope by EmbedAssets.cmake: names are shared between them. This one:
// the run's data, the page header, the expectations and the summary.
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

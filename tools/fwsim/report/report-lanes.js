// The report page's script, part of one function scope (see report-run.js):
// which records each lane holds, and the timeline's geometry and view.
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

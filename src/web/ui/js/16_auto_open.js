// Automatic door opening (access/auto): an E-series controller's own auto-open table and its six option flags,
// read fresh from the controller, edited as periods (an overnight period is two rows on the controller) and
// written back one step at a time with the latest token; the server reads every step back. A step whose reply
// is missing or refused stops the run, and nothing is ever written again on its own.

const AO = {
  devices: [],      // the E and H controllers of the overview that are not retired, by node
  summaries: {},    // key -> the one-line summary of its last read
  key: null,        // the chosen controller
  read: null,       // its last GET /api/params/auto-open reply
  periods: [],      // the edited periods: { start, end, days, ports, rows }, times in minutes (null: not filled)
  flags: [],        // the edited six flags
  edit: -1,         // the period open in the editor
  gen: 0,           // read generation: a reply of an earlier read or of another controller is dropped
  error: '',        // the chosen controller's read error
  result: null,     // the last run's outcome { ok, msg, lines }
  running: false,
  listGen: 0,       // page opening generation: the background summaries of an earlier opening stop
};
const AO_ROWS = 16;
const AO_WEEK = [[1, '日'], [2, '一'], [3, '二'], [4, '三'], [5, '四'], [6, '五'], [7, '六']];  // day-mask bit, label
const AO_PORTS = { 3: '兩門', 1: '主門', 2: 'WG 門' };
const AO_SHORTCUTS = [['平日', 124], ['每天', 254], ['週末', 130]];
const AO_WARNING = '卡機收到後會立刻依新設定動作，門可能馬上打開或上鎖。每項只寫一次並讀回核對，不會自動重送。';

function aoTime(m) { return pad2(Math.floor(m / 60)) + ':' + pad2(m % 60); }
function aoParseTime(text) {
  const m = /^(\d\d):(\d\d)/.exec(String(text || ''));
  if (!m || Number(m[1]) > 23 || Number(m[2]) > 59) return null;
  return Number(m[1]) * 60 + Number(m[2]);
}
// Every weekday of a day mask moved to the next day (Saturday to Sunday); the holiday bit is dropped.
function aoShiftDays(days) { return ((days & 0x7E) << 1) | (days & 0x80 ? 0x02 : 0); }
function aoUsed(r) { return r.ports !== 0 && r.days !== 0 && r.start < r.stop && r.stop < 1440; }
function aoHasSingle(rows) { return rows.some((r) => r.ports === 1 || r.ports === 2); }

function aoDaysText(days) {
  const week = days & 0xFE;
  const named = { 124: '平日', 254: '每天', 130: '週末' }[week];
  const text = named || AO_WEEK.filter(([bit]) => week & (1 << bit)).map(([, l]) => l).join('');
  if (!(days & 1)) return text;
  return text ? text + '・假日' : '假日';
}

// The controller's rows as periods: a row to 23:59 joins the row from 00:00 of the next days with the same doors
// that stops before it starts (an overnight period); every other used row is one period.
function aoPeriods(rows) {
  const taken = new Set();
  const out = [];
  rows.forEach((r, i) => {
    if (!aoUsed(r) || r.stop !== 1439 || r.start === 0) return;
    const j = rows.findIndex((o, k) => k !== i && !taken.has(k) && aoUsed(o) && o.start === 0 && o.stop < r.start &&
      o.ports === r.ports && o.days === aoShiftDays(r.days));
    if (j < 0) return;
    taken.add(i).add(j);
    out.push({ start: r.start, end: rows[j].stop, days: r.days, ports: r.ports, rows: [i, j] });
  });
  rows.forEach((r, i) => {
    if (aoUsed(r) && !taken.has(i)) out.push({ start: r.start, end: r.stop, days: r.days, ports: r.ports, rows: [i] });
  });
  return out.sort((a, b) => a.rows[0] - b.rows[0]);
}

// One period as controller rows: to 00:00 ends at 23:59; one that ends before it starts is split at midnight,
// the morning part on the following days.
function aoPieces(p) {
  if (p.start === null || p.end === null) return { error: '請輸入開始與結束時間' };
  if (p.start === p.end) return { error: '開始和結束不能相同' };
  if (!p.days) return { error: '請選星期' };
  let pieces;
  if (p.end > p.start) pieces = [{ start: p.start, stop: p.end, days: p.days }];
  else if (p.end === 0) pieces = [{ start: p.start, stop: 1439, days: p.days }];
  else pieces = [{ start: p.start, stop: 1439, days: p.days }, { start: 0, stop: p.end, days: aoShiftDays(p.days) }];
  pieces = pieces.filter((x) => x.start < x.stop && x.days);
  if (!pieces.length) return { error: '時間太短' };
  return { pieces: pieces.map((x) => Object.assign(x, { ports: p.ports })) };
}

// The rows the periods need: each keeps the rows it came from, further ones take the lowest free row numbers.
function aoLayout(periods) {
  const split = [];
  for (const p of periods) {
    const r = aoPieces(p);
    if (r.error) return { error: r.error };
    split.push([p, r.pieces]);
  }
  const assigned = new Map();
  const waiting = [];
  for (const [p, pieces] of split) {
    pieces.forEach((x, i) => {
      const row = p.rows[i];
      if (row !== undefined && !assigned.has(row)) assigned.set(row, x); else waiting.push(x);
    });
  }
  for (const x of waiting) {
    let row = 0;
    while (row < AO_ROWS && assigned.has(row)) row += 1;
    if (row >= AO_ROWS) return { error: '卡機最多 16 組，放不下' };
    assigned.set(row, x);
  }
  return { assigned };
}

// The writes that turn the rows and flags a controller holds into the wanted ones: one step per row that
// differs (a row no longer used keeps its times with no door and no day), and one flags step, first when it
// switches a door's auto-open off, last otherwise.
function aoSteps(rows, flags, assigned, want) {
  const steps = [];
  rows.forEach((r, i) => {
    const t = assigned.get(i) || (aoUsed(r) ? { start: r.start, stop: r.stop, ports: 0, days: 0 } : r);
    if (t.start !== r.start || t.stop !== r.stop || t.ports !== r.ports || t.days !== r.days) {
      steps.push({ kind: 'row', row: i, start: t.start, stop: t.stop, ports: t.ports, days: t.days });
    }
  });
  if (want.some((v, i) => !!v !== !!flags[i])) {
    const step = { kind: 'flags', flags: want.map(Boolean) };
    if ((flags[0] && !want[0]) || (flags[3] && !want[3])) steps.unshift(step); else steps.push(step);
  }
  return steps;
}

function aoDoorFlagsText(f, on, start, disarm) {
  return (f[on] ? '開' : '關') + '（' + (f[start] ? '時間到就開門' : '刷卡後才開門') + (f[disarm] ? '、時段 62 內自動解除警戒' : '') + '）';
}
function aoStepText(s) {
  if (s.kind === 'flags') return '開關與開門方式：主門 ' + aoDoorFlagsText(s.flags, 0, 1, 2) + '、WG 門 ' + aoDoorFlagsText(s.flags, 3, 4, 5);
  return '第 ' + (s.row + 1) + ' 組：' + (s.ports && s.days ? aoDaysText(s.days) + ' ' + aoTime(s.start) + '–' + aoTime(s.stop) + ' ' +
    (AO_PORTS[s.ports] || '') : '停用');
}

async function aoFetch(key) {
  try { return await getJson('/api/params/auto-open?device=' + encodeURIComponent(key)); } catch (e) { return null; }
}

// Runs the steps on one controller, each with the token of the latest read; after each step but the last the
// controller is read again for fresh tokens.
async function aoRunSteps(key, read, steps) {
  let cur = read;
  for (let i = 0; i < steps.length; i += 1) {
    const s = steps[i];
    const data = { device: key, kind: s.kind };
    if (s.kind === 'row') Object.assign(data, { row: s.row, start: s.start, stop: s.stop, ports: s.ports, days: s.days, token: cur.token });
    else { s.flags.forEach((v, k) => { data['flag' + k] = v ? '1' : '0'; }); data.token = cur.flag_token; }
    let j;
    try { j = await post('/api/params/auto-open', data); } catch (e) { j = null; }
    if (!j) return { ok: false, msg: '未取得寫入結果，已停止；不會自動重送，請核對重新讀回的內容。' };
    if (!j.ok) return { ok: false, msg: aoStepText(s) + '：' + (j.msg || '') };
    if (i < steps.length - 1) {
      const again = await aoFetch(key);
      if (!again || !again.ok) return { ok: false, msg: '寫入後讀回失敗，已停止：' + ((again && again.msg) || '未取得回覆') };
      cur = again;
    }
  }
  return { ok: true, msg: '已寫入 ' + steps.length + ' 項並讀回核對' };
}

function aoSummary(j) {
  if (!j.flags[0] && !j.flags[3]) return '自動開門沒開';
  const periods = aoPeriods(j.rows);
  if (!periods.length) return '已開，還沒有時段';
  const p = periods[0];
  return aoDaysText(p.days) + ' ' + aoTime(p.start) + '–' + aoTime(p.end) + (periods.length > 1 ? '（共 ' + periods.length + ' 段）' : '');
}

function aoDevice(key) { return AO.devices.find((d) => d.key === key) || null; }
function aoName(d) { return d ? (d.door_name || d.name || d.key) : ''; }
function aoLink(d) { return typeof deviceLinkState === 'function' ? deviceLinkState(d) : 'unknown'; }

// The edit state: the rows the periods need, the steps to the controller, and the first error.
function aoPlan() {
  if (!AO.read) return { steps: [], error: '' };
  const layout = aoLayout(AO.periods);
  if (layout.error) return { steps: [], error: layout.error, assigned: new Map() };
  return { steps: aoSteps(AO.read.rows, AO.read.flags, layout.assigned, AO.flags), error: '', assigned: layout.assigned };
}
function aoDirty() { const p = aoPlan(); return !!p.error || p.steps.length > 0; }
function aoWriteBlocked() { return !!AO.read && !AO.read.single_port_supported && aoHasSingle(AO.read.rows); }

function drawAoList() {
  const box = $('ao-list');
  if (!box) return;
  if (!AO.devices.length) { box.innerHTML = '<p class="muted">沒有 E 系列或 H 系列卡機</p>'; return; }
  box.innerHTML = AO.devices.map((d) => {
    const h = d.model === 'H';
    const link = aoLink(d);
    const lamp = link === 'online' ? '在線' : link === 'offline' ? '離線' : '狀態未確認';
    return '<button type="button" class="ao-dev' + (d.key === AO.key ? ' on' : '') + '" data-ao-key="' + esc(d.key) + '"' + (h ? ' disabled' : '') + '>' +
      '<span class="lamp ' + esc(link) + '">' + lamp + '</span> <b>#' + esc(d.node) + ' ' + esc(aoName(d)) + '</b>' +
      '<span class="small muted ao-sum">' + esc(h ? 'H 系列，此型號尚未支援' : (AO.summaries[d.key] || '')) + '</span></button>';
  }).join('');
}

function aoDoorCard(title, on, start, disarm) {
  const f = AO.flags;
  return '<div class="card ao-door"><h4>' + esc(title) + '</h4>' +
    '<label class="chk"><input type="checkbox" data-ao-flag="' + on + '"' + (f[on] ? ' checked' : '') + '> 自動開門</label>' +
    '<label class="chk"><input type="radio" name="ao-start-' + start + '" data-ao-start="' + start + '" value="1"' + (f[start] ? ' checked' : '') + '> 時間到就開門</label>' +
    '<label class="chk"><input type="radio" name="ao-start-' + start + '" data-ao-start="' + start + '" value="0"' + (f[start] ? '' : ' checked') + '> 刷卡後才開門</label>' +
    '<details><summary>進階</summary><label class="chk"><input type="checkbox" data-ao-flag="' + disarm + '"' + (f[disarm] ? ' checked' : '') +
    '> 時段 62 內自動解除警戒</label></details></div>';
}

// The week chart: a track per weekday and one for holidays; each row a bar coloured by its doors, hatched when
// a door it opens has auto-open switched off.
function aoChartHtml(assigned) {
  const tracks = AO_WEEK.map(([bit, l]) => [bit, '週' + l]).concat([[0, '假日']]);
  const f = AO.flags;
  const off = (ports) => ((ports & 1) && !f[0]) || ((ports & 2) && !f[3]);
  return '<div class="ao-chart">' + tracks.map(([bit, label]) => {
    const bars = Array.from(assigned.values()).filter((x) => x.days & (1 << bit)).map((x) =>
      '<span class="ao-bar ao-p' + x.ports + (off(x.ports) ? ' off' : '') + '" style="left:' + (x.start / 14.4).toFixed(2) + '%;width:' +
      ((x.stop + 1 - x.start) / 14.4).toFixed(2) + '%" title="' + esc(aoTime(x.start) + '–' + aoTime(x.stop) + ' ' + AO_PORTS[x.ports]) + '"></span>').join('');
    return '<div class="ao-track"><span class="ao-day">' + label + '</span><span class="ao-lane">' + bars + '</span></div>';
  }).join('') + '<div class="ao-track ao-hours"><span class="ao-day"></span><span class="ao-lane">' +
    [0, 6, 12, 18, 24].map((h) => '<span style="left:' + (h / 0.24).toFixed(2) + '%">' + h + '</span>').join('') + '</span></div></div>';
}

function aoPeriodText(p) {
  const r = aoPieces(p);
  const span = (p.start === null ? '--:--' : aoTime(p.start)) + '–' + (p.end === null ? '--:--' : aoTime(p.end));
  return '<span>' + esc(aoDaysText(p.days) || '未選星期') + '</span> <b>' + span + '</b>' +
    (r.pieces && r.pieces.length === 2 ? ' <span class="badge">跨夜 · 佔 2 組</span>' : '') + ' <span class="small">' + esc(AO_PORTS[p.ports] || '') + '</span>';
}

function aoEditorHtml() {
  const p = AO.periods[AO.edit];
  if (!p) return '';
  const day = (bit, label) => '<button type="button" class="btn sm' + (p.days & (1 << bit) ? ' primary' : '') + '" aria-pressed="' +
    !!(p.days & (1 << bit)) + '" data-ao-day="' + bit + '">' + label + '</button>';
  const ports = [3].concat(AO.read.single_port_supported || p.ports !== 3 ? [1, 2] : []);
  return '<div class="card ao-editor"><div class="toolbar">' + AO_WEEK.map(([bit, l]) => day(bit, l)).join('') + day(0, '假日') +
    '<span class="grow"></span>' + AO_SHORTCUTS.map(([l, v]) => '<button type="button" class="btn ghost sm" data-ao-days="' + v + '">' + l + '</button>').join('') +
    '</div><div class="fields"><label class="f">開始<input type="time" id="ao-start" value="' + (p.start === null ? '' : aoTime(p.start)) + '"></label>' +
    '<label class="f">結束<input type="time" id="ao-end" value="' + (p.end === null ? '' : aoTime(p.end)) + '"></label>' +
    '<label class="f">門<select id="ao-ports">' + ports.map((v) => '<option value="' + v + '"' + (p.ports === v ? ' selected' : '') + '>' + AO_PORTS[v] + '</option>').join('') +
    '</select></label></div><div class="toolbar"><button type="button" class="btn sm danger" id="ao-del">刪除</button>' +
    '<button type="button" class="btn sm" id="ao-done">完成</button></div></div>';
}

// Everything but the editor, so that typing in it keeps the focus.
function drawAoState() {
  if (!AO.read || !$('ao-chart-box')) return;
  const plan = aoPlan();
  const assigned = plan.assigned || new Map();
  $('ao-chart-box').innerHTML = aoChartHtml(assigned);
  $('ao-count').textContent = '已用 ' + assigned.size + '／16 組';
  $('ao-periods').innerHTML = AO.periods.length ? AO.periods.map((p, i) => '<div class="ao-period' + (i === AO.edit ? ' on' : '') +
    '" data-ao-period="' + i + '">' + aoPeriodText(p) + '</div>').join('') : '<p class="muted">還沒有時段</p>';
  const state = plan.error || (plan.steps.length ? plan.steps.length + ' 項變更尚未寫入' : '和卡機一致');
  setFeedback('ao-state', state, !plan.error);
  $('ao-write').disabled = AO.running || !!plan.error || !plan.steps.length || aoWriteBlocked();
  $('ao-revert').disabled = AO.running || (!plan.error && !plan.steps.length);
  $('ao-copy').hidden = !!plan.error || plan.steps.length > 0;
  $('ao-copy').disabled = AO.running;
  const res = $('ao-result');
  if (!AO.result) res.innerHTML = '';
  else {
    res.innerHTML = '<p class="' + (AO.result.ok ? 'ok-text' : 'bad-text') + '">' + esc(AO.result.msg) + '</p>' +
      (AO.result.lines || []).map((l) => '<div class="small">' + esc(l) + '</div>').join('');
  }
}

function drawAo() {
  drawAoList();
  const main = $('ao-main');
  if (!main) return;
  const d = aoDevice(AO.key);
  if (!d) { main.innerHTML = '<p class="muted">請從左側選一台 E 系列卡機。</p>'; return; }
  const head = '<div class="toolbar"><h3 class="grow">#' + esc(d.node) + ' ' + esc(aoName(d)) + '</h3>' +
    '<button type="button" class="btn sm" id="ao-reload"' + (AO.running ? ' disabled' : '') + '>重新讀取</button></div>';
  if (!AO.read) {
    main.innerHTML = head + (AO.error ? stateMessage('error', '讀取失敗', AO.error) : '<p class="muted">讀取卡機中…</p>');
    return;
  }
  const note = aoWriteBlocked() ? '這台卡機型別只支援「兩門」，但卡機裡已有單門時段，暫不開放寫入。'
    : AO.read.single_port_supported ? '' : '這台卡機型別只支援兩門一起開。';
  main.innerHTML = head + (note ? '<p class="notice" id="ao-note">' + esc(note) + '</p>' : '') +
    '<div class="ao-doors">' + aoDoorCard('主門', 0, 1, 2) + aoDoorCard('WG 門', 3, 4, 5) + '</div>' +
    '<div id="ao-chart-box"></div>' +
    '<div class="toolbar"><span id="ao-count" class="grow"></span><button type="button" class="btn sm" id="ao-add">新增時段</button></div>' +
    '<div id="ao-periods" class="ao-periods"></div><div id="ao-editor">' + aoEditorHtml() + '</div>' +
    '<p id="ao-state" class="small" role="status"></p>' +
    '<div class="toolbar"><button type="button" class="btn primary" id="ao-write">寫入卡機</button>' +
    '<button type="button" class="btn" id="ao-revert">還原</button><span class="grow"></span>' +
    '<button type="button" class="btn" id="ao-copy">複製到其他門…</button></div><div id="ao-result"></div>';
  drawAoState();
}

function aoTake(j) {
  AO.read = j;
  AO.periods = aoPeriods(j.rows);
  AO.flags = j.flags.map(Boolean);
  AO.edit = -1;
  AO.summaries[AO.key] = aoSummary(j);
}

// Reads the chosen controller; the reply is dropped when another read or another controller came after it.
async function aoRead(key, keepResult) {
  const gen = ++AO.gen;
  AO.key = key;
  AO.read = null;
  AO.error = '';
  if (!keepResult) AO.result = null;
  drawAo();
  const j = await aoFetch(key);
  if (gen !== AO.gen || AO.key !== key) return;
  if (!j || !j.ok) AO.error = (j && j.msg) || '未取得回覆，請稍後重試。';
  else aoTake(j);
  drawAo();
}

async function aoWrite() {
  const plan = aoPlan();
  if (plan.error || !plan.steps.length || aoWriteBlocked()) return;
  const d = aoDevice(AO.key);
  $('ao-target').textContent = '卡機：#' + d.node + ' ' + aoName(d);
  $('ao-summary').textContent = plan.steps.map((s, i) => (i + 1) + '. ' + aoStepText(s)).join('\n');
  $('ao-warning').textContent = AO_WARNING;
  if (!(await askConfirm('ao-dialog', 'ao-confirm', 'ao-cancel'))) return;
  const key = AO.key;
  AO.running = true;
  drawAoState();
  setFeedback('ao-state', '寫入卡機並逐項讀回核對中…', true);
  const r = await aoRunSteps(key, AO.read, plan.steps);
  AO.running = false;
  if (AO.key !== key) return;
  AO.result = r;
  toast(r.msg, r.ok);
  await aoRead(key, true);
}

// Copies the table and flags as read onto other E-series controllers that are not offline, one after another;
// each target gets only the steps it differs by.
async function aoCopy() {
  const src = AO.read;
  const d = aoDevice(AO.key);
  const targets = AO.devices.filter((x) => x.model === 'E' && x.key !== AO.key && aoLink(x) !== 'offline');
  $('ao-copy-source').textContent = '來源：#' + d.node + ' ' + aoName(d) + ' · ' + aoSummary(src);
  $('ao-copy-list').innerHTML = targets.length ? targets.map((x) => '<label class="chk"><input type="checkbox" data-ao-copy="' + esc(x.key) + '"> #' +
    esc(x.node) + ' ' + esc(aoName(x)) + '</label>').join('') : '<p class="muted">沒有其他可複製的 E 系列卡機</p>';
  if (!(await askConfirm('ao-copy-dialog', 'ao-copy-confirm', 'ao-copy-cancel'))) return;
  const chosen = Array.from(document.querySelectorAll('[data-ao-copy]:checked')).map((b) => b.getAttribute('data-ao-copy'));
  if (!chosen.length) { toast('請至少勾選一扇門。', false); return; }
  const key = AO.key;
  const assigned = new Map();
  src.rows.forEach((r, i) => { if (aoUsed(r)) assigned.set(i, r); });
  AO.running = true;
  drawAoState();
  const lines = [];
  let copied = 0;
  for (const t of chosen) {
    const name = aoName(aoDevice(t)) || t;
    setFeedback('ao-state', '複製到「' + name + '」中…', true);
    const j = await aoFetch(t);
    let line;
    if (!j || !j.ok) line = (j && j.msg) || '未取得回覆';
    else if (!j.single_port_supported && (aoHasSingle(src.rows) || aoHasSingle(j.rows))) line = '這台卡機型別不支援單門時段，未寫入';
    else {
      const steps = aoSteps(j.rows, j.flags, assigned, src.flags);
      if (!steps.length) { line = '本來就一樣，沒有寫入'; copied += 1; } else {
        const r = await aoRunSteps(t, j, steps);
        line = r.msg;
        if (r.ok) copied += 1;
      }
      AO.summaries[t] = aoSummary(src);
    }
    lines.push(name + '：' + line);
  }
  AO.running = false;
  AO.result = { ok: copied === chosen.length, msg: '已複製到 ' + copied + '／' + chosen.length + ' 扇門', lines };
  toast(AO.result.msg, AO.result.ok);
  if (AO.key === key) drawAo();
}

// The left column's summaries, read one controller after another in the background.
async function aoReadSummaries(gen) {
  for (const d of AO.devices) {
    if (d.model !== 'E' || d.key === AO.key || aoLink(d) === 'offline' || AO.summaries[d.key]) continue;
    if (gen !== AO.listGen || !aoShown()) return;
    const j = await aoFetch(d.key);
    AO.summaries[d.key] = j && j.ok ? aoSummary(j) : '讀取失敗';
    drawAoList();
  }
}

function aoShown() {
  const s = document.querySelector('section[data-view="access/auto"]');
  return !!s && !s.hidden;
}

async function openAutoOpen() {
  AO.listGen += 1;
  const gen = AO.listGen;
  const j = await getJson('/api/devices/overview').catch(() => null);
  AO.devices = ((j && j.ok && j.devices) || []).filter((d) => !d.retired_at && (d.model === 'E' || d.model === 'H'))
    .sort((a, b) => Number(a.node) - Number(b.node) || String(a.key).localeCompare(String(b.key)));
  AO.summaries = {};
  const e = AO.devices.filter((d) => d.model === 'E');
  if (!aoDevice(AO.key) || aoDevice(AO.key).model !== 'E') AO.key = e.length === 1 ? e[0].key : null;
  drawAo();
  if (AO.key) await aoRead(AO.key);
  aoReadSummaries(gen);
}

function aoEdited() { drawAoState(); }

document.addEventListener('click', (ev) => {
  const t = ev.target && ev.target.closest ? ev.target.closest('button, [data-ao-period]') : null;
  if (!t || !t.closest('#access-auto-body')) return;
  if (t.dataset.aoKey) {
    if (t.dataset.aoKey === AO.key) return;
    if (aoDirty() && !confirm('切換卡機會放棄尚未寫入的變更，確定？')) return;
    aoRead(t.dataset.aoKey);
    return;
  }
  if (!AO.read || AO.running) return;
  if (t.id === 'ao-reload') {
    if (aoDirty() && !confirm('重新讀取會放棄尚未寫入的變更，確定？')) return;
    aoRead(AO.key);
    return;
  }
  if (t.dataset.aoPeriod !== undefined) { AO.edit = Number(t.dataset.aoPeriod); $('ao-editor').innerHTML = aoEditorHtml(); aoEdited(); return; }
  const p = AO.periods[AO.edit];
  if (t.id === 'ao-add') {
    if ((aoPlan().assigned || new Map()).size >= AO_ROWS) { toast('卡機最多 16 組，已經用完。', false); return; }
    AO.periods.push({ start: 510, end: 1050, days: 124, ports: 3, rows: [] });
    AO.edit = AO.periods.length - 1;
    $('ao-editor').innerHTML = aoEditorHtml();
    aoEdited();
    return;
  }
  if (t.id === 'ao-write') { aoWrite(); return; }
  if (t.id === 'ao-revert') { aoTake(AO.read); AO.result = null; drawAo(); return; }
  if (t.id === 'ao-copy') { aoCopy(); return; }
  if (!p) return;
  if (t.dataset.aoDay !== undefined) p.days ^= 1 << Number(t.dataset.aoDay);
  else if (t.dataset.aoDays) p.days = (p.days & 1) | Number(t.dataset.aoDays);
  else if (t.id === 'ao-del') { AO.periods.splice(AO.edit, 1); AO.edit = -1; }
  else if (t.id === 'ao-done') AO.edit = -1;
  else return;
  $('ao-editor').innerHTML = aoEditorHtml();
  aoEdited();
});

document.addEventListener('change', (ev) => {
  const t = ev.target;
  if (!t || !t.closest || !t.closest('#access-auto-body') || !AO.read || AO.running) return;
  if (t.dataset.aoFlag !== undefined) AO.flags[Number(t.dataset.aoFlag)] = t.checked;
  else if (t.dataset.aoStart !== undefined) AO.flags[Number(t.dataset.aoStart)] = t.value === '1';
  else {
    const p = AO.periods[AO.edit];
    if (!p) return;
    if (t.id === 'ao-start') p.start = aoParseTime(t.value);
    else if (t.id === 'ao-end') p.end = aoParseTime(t.value);
    else if (t.id === 'ao-ports') p.ports = Number(t.value);
    else return;
  }
  aoEdited();
});

OPENERS['access/auto'] = openAutoOpen;

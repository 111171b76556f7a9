// Lift cars and floors (樓層控制): one tab per car, the car's settings, the people list, the relay grid with the
// people's floors, saving, writing to the lift controller through an apply job, reading back, and the legacy
// lift floor file (export from the server, import on this page). The page edits a working copy of one car and
// compares it with the copy taken when the car was opened; nothing reaches the server until 儲存. Also the lift
// box of the person form.

const LIFT_MAX_BOARDS = { H: 2, E: 4 };
const LIFT_POLL_PATIENCE = 180;
let LIFT = { cars: [], devices: [], floors: [], users: [], depts: [], range: [1, 100] };
let LIFT_USERS = new Map();  // user_no -> entry of LIFT.users
const LF = {
  tab: null,         // the open car's id, 'new', or null
  work: null,        // working copy: { id, name, device_key, boards, labels: [..], sel: Map(user_no -> [relays]) }
  saved: null,       // the copy taken when the car was opened
  cur: null,         // current person (user_no)
  ticks: new Set(),
  lastTick: null,
  clip: null,        // { relays, label }
  q: '', dept: '', has: false,
  rename: false,
  busy: false,
  ask: null,         // { users, who, device } after a save
  diff: new Set(),   // relays of the current person that differ after the last read-back
  panel: null,       // 'read' | 'import' | 'delete'
  imported: null,    // the parsed file while its preview is shown
};

// ---- Small helpers ------------------------------------------------------------------------------------------
function liftPad(n, w) { return String(n).padStart(w, '0'); }
function liftFloorPieces(text) { return String(text || '').split(',').map((s) => s.trim()).filter((s) => s !== ''); }
function liftDevice(key) { return LIFT.devices.find((d) => d.device_key === key) || null; }
function liftNodeOf(key) { const m = /@(\d+)$/.exec(String(key || '')); return m ? Number(m[1]) : 0; }
function liftSeries(work) {
  const d = work && liftDevice(work.device_key);
  if (d) return d.series === 'H' ? 'H' : 'E';
  const car = work && work.id != null ? LIFT.cars.find((c) => c.id === work.id) : null;
  return car && car.series === 'H' ? 'H' : 'E';
}
function liftCapacity(work) { return 16 * work.boards; }
function liftUser(u) { return LIFT_USERS.get(u) || null; }
function liftUserLabel(u) {
  const p = liftUser(u);
  return liftPad(u, 3) + ' ' + ((p && p.name) || '待補姓名');
}
function liftWho(list) { return list.length === 1 ? liftUserLabel(list[0]) : '這 ' + list.length + ' 位'; }
function liftSameList(a, b) { return a.length === b.length && a.every((x, i) => x === b[i]); }
function liftSel(work, u) { return (work && work.sel.get(u)) || []; }
function liftSetSel(u, relays) {
  const uniq = Array.from(new Set(relays)).filter((r) => r >= 1 && r <= liftCapacity(LF.work)).sort((a, b) => a - b);
  LF.work.sel.set(u, uniq);
}
function liftCopyWork(w) {
  return { id: w.id, name: w.name, device_key: w.device_key, boards: w.boards, labels: w.labels.slice(), sel: new Map(Array.from(w.sel, ([k, v]) => [k, v.slice()])) };
}
function liftChanged() {
  if (!LF.work || !LF.saved) return [];
  return LIFT.users.map((p) => p.user_no).filter((u) => !liftSameList(liftSel(LF.work, u), liftSel(LF.saved, u)));
}
function liftDirty() {
  const w = LF.work, s = LF.saved;
  if (!w || !s) return false;
  return w.name !== s.name || w.device_key !== s.device_key || w.boards !== s.boards || !liftSameList(w.labels, s.labels) ||
    liftChanged().length > 0;
}
// Whether the person's group lets them ride the open car (unknown for a car not saved on this controller).
function liftMayRide(u) {
  const w = LF.work;
  if (!w || w.id == null) return true;
  const car = LIFT.cars.find((c) => c.id === w.id);
  if (!car || car.device_key !== w.device_key) return true;
  const p = liftUser(u);
  return !!p && (p.cars || []).includes(w.id);
}
function liftMessage(text, ok) { setFeedback('lf-msg', text, ok !== false); }
function liftBitsNames(bits, labels) {
  const out = [];
  for (let r = 1; r <= 32; r++) if (bits & (2 ** (r - 1))) out.push(labels[r - 1] || 'FL' + r);
  return out.length ? out.join('、') : '（無）';
}

// ---- Working copies -----------------------------------------------------------------------------------------
function liftWorkOfCar(car) {
  const labels = [];
  for (let r = 1; r <= 16 * car.boards; r++) labels.push('FL' + r);
  const byName = new Map();
  for (const f of car.floors) {
    if (f.relay == null || f.relay > labels.length) continue;
    labels[f.relay - 1] = f.name;
    byName.set(f.name, f.relay);
  }
  const sel = new Map();
  for (const p of LIFT.users) {
    const relays = liftFloorPieces(p.floors).map((n) => byName.get(n)).filter((r) => r !== undefined);
    sel.set(p.user_no, Array.from(new Set(relays)).sort((a, b) => a - b));
  }
  return { id: car.id, name: car.name, device_key: car.device_key, boards: car.boards, labels, sel };
}

function liftNewWork() {
  const used = new Set(LIFT.cars.map((c) => c.device_key));
  const free = LIFT.devices.filter((d) => !used.has(d.device_key));
  const device = free.find((d) => d.series === 'H') || free[0] || null;
  let n = LIFT.cars.length + 1;
  while (LIFT.cars.some((c) => c.name === '電梯 ' + n)) n++;
  const labels = [];
  for (let r = 1; r <= 16; r++) labels.push('FL' + r);
  const sel = new Map(LIFT.users.map((p) => [p.user_no, []]));
  return { id: null, name: '電梯 ' + n, device_key: device ? device.device_key : '', boards: 1, labels, sel };
}

function liftOpen(tab) {
  LF.tab = tab;
  const car = tab === 'new' ? null : LIFT.cars.find((c) => c.id === tab);
  LF.work = car ? liftWorkOfCar(car) : (tab === 'new' ? liftNewWork() : null);
  LF.saved = LF.work ? liftCopyWork(LF.work) : null;
  LF.ticks = new Set();
  LF.lastTick = null;
  LF.rename = false;
  LF.diff = new Set();
  LF.panel = null;
  LF.ask = null;
}

// Leaves the working copy only when it is unchanged or the user agrees to drop the changes.
function liftMayLeave() { return !liftDirty() || confirm('電梯設定有未儲存的變更，要放棄嗎？'); }

// Cuts labels and ticks above the capacity after the controller or the boards changed.
function liftFitCapacity() {
  const w = LF.work;
  w.boards = Math.min(w.boards, LIFT_MAX_BOARDS[liftSeries(w)]);
  const cap = liftCapacity(w);
  w.labels = w.labels.slice(0, cap);
  for (let r = w.labels.length + 1; r <= cap; r++) w.labels.push('FL' + r);
  for (const [u, relays] of w.sel) w.sel.set(u, relays.filter((r) => r <= cap));
}

// ---- Loading ------------------------------------------------------------------------------------------------
async function loadLifts() {
  const j = await getJson('/api/lifts');
  if (!j || !j.ok) throw new Error((j && j.msg) || '資料讀取失敗');
  LIFT = Object.assign({ cars: [], devices: [], floors: [], users: [], depts: [], range: [1, 100] }, j);
  LIFT_USERS = new Map(LIFT.users.map((p) => [p.user_no, p]));
}

async function openLifts(route) {
  if (!hasPermission('access')) return;
  try {
    await loadLifts();
  } catch (e) {
    liftMessage(e.message, false);
    return;
  }
  const q = route && route.query ? Number(route.query.get('u')) : NaN;
  if (Number.isInteger(q) && liftUser(q)) LF.cur = q;
  else if (LF.cur == null || !liftUser(LF.cur)) LF.cur = LIFT.users.length ? LIFT.users[0].user_no : null;
  const keep = LF.work && liftDirty() && (LF.work.id == null || LIFT.cars.some((c) => c.id === LF.work.id));
  if (!keep) {
    const selected = LIFT.cars.find((c) => c.id === LF.tab);
    liftOpen(selected ? selected.id : (LIFT.cars.length ? LIFT.cars[0].id : null));
  }
  drawLifts();
}
OPENERS['access/lifts'] = openLifts;

// ---- Drawing ------------------------------------------------------------------------------------------------
function drawLifts() {
  drawLiftTabs();
  const has = !!LF.work;
  $('lf-empty').hidden = has || LIFT.cars.length > 0;
  $('lf-editor').hidden = !has;
  $('lf-export').disabled = !has || LF.work.id == null;
  $('lf-delete').disabled = !has || LF.work.id == null;
  $('lf-import').disabled = !has;
  if (!has) return;
  drawLiftSettings();
  drawLiftPeople();
  drawLiftGrid();
  drawLiftPanel();
  drawLiftBar();
}

function drawLiftTabs() {
  const tabs = LIFT.cars.map((c) => {
    const relays = c.floors.filter((f) => f.relay != null).length;
    return '<button type="button" class="btn sm" role="tab" data-lf-tab="' + esc(c.id) + '" aria-selected="' + (LF.tab === c.id) + '">' +
      esc(c.name) + ' <span class="small muted">' + esc(c.series) + ' · ' + relays + ' 路</span></button>';
  });
  tabs.push('<button type="button" class="btn sm" role="tab" data-lf-tab="new" aria-selected="' + (LF.tab === 'new') + '">新增電梯</button>');
  $('lf-tabs').innerHTML = tabs.join('');
}

function drawLiftSettings() {
  const w = LF.work;
  const series = liftSeries(w);
  if (document.activeElement !== $('lf-name')) $('lf-name').value = w.name;
  const others = new Set(LIFT.cars.filter((c) => c.id !== w.id).map((c) => c.device_key));
  let opts = '';
  if (!LIFT.devices.length) opts = '<option value="">（沒有卡機，請先到門禁設定新增）</option>';
  else if (!w.device_key) opts = '<option value="">（選一台卡機）</option>';
  opts += LIFT.devices.map((d) => {
    const used = others.has(d.device_key);
    return '<option value="' + esc(d.device_key) + '"' + (d.device_key === w.device_key ? ' selected' : '') + (used ? ' disabled' : '') + '>' +
      esc(d.name) + '（' + esc(d.series) + ' 系列，站號 ' + liftNodeOf(d.device_key) + '）' + (used ? ' 已用' : '') + '</option>';
  }).join('');
  $('lf-device').innerHTML = opts;
  let boards = '';
  for (let b = 1; b <= LIFT_MAX_BOARDS[series]; b++) {
    boards += '<button type="button" data-lf-boards="' + b + '" aria-selected="' + (w.boards === b) + '">' + b + ' 片</button>';
  }
  $('lf-boards').innerHTML = boards;
  $('lf-relays').textContent = '共 ' + liftCapacity(w) + ' 路';
  $('lf-e-tag').hidden = series !== 'E';
}

function liftDeptOptions() {
  const kids = new Map();
  for (const d of LIFT.depts) {
    const p = d.parent_id || 0;
    if (!kids.has(p)) kids.set(p, []);
    kids.get(p).push(d);
  }
  const known = new Set(LIFT.depts.map((d) => d.id));
  const out = [];
  const walk = (parent, depth, seen) => {
    for (const d of kids.get(parent) || []) {
      if (seen.has(d.id)) continue;
      seen.add(d.id);
      out.push([d.id, '　'.repeat(depth) + d.name]);
      walk(d.id, depth + 1, seen);
    }
  };
  const seen = new Set();
  walk(0, 0, seen);
  // Departments whose parent is not listed stand at the top level.
  for (const d of LIFT.depts) if (!seen.has(d.id) && !known.has(d.parent_id)) { seen.add(d.id); out.push([d.id, d.name]); walk(d.id, 1, seen); }
  return out;
}

function liftDeptMembers(id) {
  const ids = new Set([id]);
  let grew = true;
  while (grew) {
    grew = false;
    for (const d of LIFT.depts) if (ids.has(d.parent_id) && !ids.has(d.id)) { ids.add(d.id); grew = true; }
  }
  return ids;
}

function liftListed() {
  const q = LF.q.trim().toLowerCase();
  const dept = LF.dept === '' ? null : (LF.dept === 'none' ? 'none' : liftDeptMembers(Number(LF.dept)));
  return LIFT.users.filter((p) => {
    if (q && !(liftPad(p.user_no, 3).includes(q) || String(p.user_no).includes(q) || String(p.name || '').toLowerCase().includes(q))) return false;
    if (dept === 'none' && p.dept) return false;
    if (dept instanceof Set && !dept.has(p.dept)) return false;
    if (LF.has && !liftSel(LF.work, p.user_no).length) return false;
    return true;
  });
}

function liftRowHtml(p, changed) {
  const u = p.user_no;
  const n = liftSel(LF.work, u).length;
  const edited = changed.has(u);
  return '<div class="lf-row' + (u === LF.cur ? ' is-current' : '') + (edited ? ' is-changed' : '') + '" role="option" data-lf-user="' + u +
    '" aria-selected="' + (u === LF.cur) + '"><input type="checkbox" data-lf-tick="' + u + '"' + (LF.ticks.has(u) ? ' checked' : '') +
    ' aria-label="勾選 ' + esc(liftPad(u, 3)) + '"><span class="mono">' + esc(liftPad(u, 3)) + '</span><span class="lf-name">' + esc(p.name || '待補姓名') +
    '</span>' + (liftMayRide(u) ? '' : '<span class="warn-text" title="門組沒有這部電梯">⚠</span>') +
    '<span class="small muted lf-n"' + (edited ? ' title="未儲存"' : '') + '>' + (n ? n : '—') + (edited ? ' •' : '') + '</span></div>';
}

function drawLiftListState(listed) {
  $('lf-count').textContent = listed.length + ' 位';
  const ticked = listed.filter((p) => LF.ticks.has(p.user_no)).length;
  $('lf-all').checked = listed.length > 0 && ticked === listed.length;
  $('lf-all').indeterminate = ticked > 0 && ticked < listed.length;
}

function drawLiftPeople() {
  const sel = $('lf-dept');
  const all = isCommunity() ? '全部樓層／戶別' : (isLodging() ? '全部樓層／房號' : '全部部門');
  sel.innerHTML = '<option value="">' + esc(all) + '</option>' + liftDeptOptions().map(([id, name]) =>
    '<option value="' + esc(id) + '">' + esc(name) + '</option>').join('') + '<option value="none">（未指派）</option>';
  sel.value = LF.dept;
  if (document.activeElement !== $('lf-search')) $('lf-search').value = LF.q;
  $('lf-has').setAttribute('aria-pressed', String(LF.has));
  const listed = liftListed();
  drawLiftListState(listed);
  if (!LIFT.users.length) { $('lf-list').innerHTML = stateMessage('plain', '還沒有人員，請先到「人員」新增。'); return; }
  if (!listed.length) { $('lf-list').innerHTML = stateMessage('plain', '沒有符合的人員'); return; }
  const changed = new Set(liftChanged());
  $('lf-list').innerHTML = listed.map((p) => liftRowHtml(p, changed)).join('');
}

// After a change of some people's floors or ticks, or of the current person: the grid, the bar and only their rows
// are drawn again, so a large list is not rebuilt on every click.
function drawLiftQuick(users) {
  if (LF.has) { drawLifts(); return; }
  const changed = new Set(liftChanged());
  for (const u of new Set(users)) {
    const row = document.querySelector('#lf-list [data-lf-user="' + u + '"]');
    const p = liftUser(u);
    if (row && p) row.outerHTML = liftRowHtml(p, changed);
  }
  drawLiftListState(liftListed());
  drawLiftGrid();
  drawLiftPanel();
  drawLiftBar();
}

function drawLiftGrid() {
  const w = LF.work;
  const ticked = Array.from(LF.ticks);
  const cur = liftSel(w, LF.cur);
  let html = '';
  for (let b = 0; b < w.boards; b++) {
    html += '<div class="lf-board"><div class="small muted">第 ' + (b + 1) + ' 片</div><div class="lf-relays">';
    for (let r = b * 16 + 1; r <= b * 16 + 16; r++) {
      const label = w.labels[r - 1];
      if (LF.rename) {
        html += '<label class="lf-relay lf-edit"><span class="small muted">' + r + '</span><input data-lf-label="' + r + '" maxlength="10" value="' + esc(label) + '"></label>';
        continue;
      }
      let state = 'false', extra = '';
      if (ticked.length) {
        const holders = ticked.filter((u) => liftSel(w, u).includes(r)).length;
        state = holders === ticked.length ? 'true' : (holders ? 'mixed' : 'false');
        if (holders && holders < ticked.length) extra = '<span class="small">' + holders + '/' + ticked.length + '</span>';
      } else if (cur.includes(r)) {
        state = 'true';
      }
      const diff = !ticked.length && LF.diff.has(r) ? ' is-diff' : '';
      html += '<button type="button" class="lf-relay' + diff + '" data-lf-relay="' + r + '" aria-pressed="' + state + '"><span class="small muted">' + r +
        '</span><span class="lf-label">' + esc(label) + '</span>' + extra + '</button>';
    }
    html += '</div></div>';
  }
  $('lf-grid').innerHTML = html;

  const p = liftUser(LF.cur);
  let head = p ? '<b>' + esc(liftUserLabel(LF.cur)) + '</b>' : '';
  if (ticked.length) head += ' <span class="small muted">勾選 ' + ticked.length + ' 位</span>';
  if (p && !liftMayRide(LF.cur)) {
    head += '<div class="warn-text small">' + esc((p.name || liftPad(LF.cur, 3)) + ' 的門組沒有這部電梯（或設成不可通行），勾了也搭不了。') +
      ' <a href="#people/person?u=' + esc(LF.cur) + '">到人員頁改門組 ›</a></div>';
  }
  $('lf-person').innerHTML = head;
  const spread = $('lf-spread');
  spread.hidden = !(ticked.length && p);
  if (!spread.hidden) spread.textContent = '把 ' + liftPad(LF.cur, 3) + ' 的樓層套到勾選的人';
  $('lf-untick').hidden = !ticked.length;
  $('lf-paste').disabled = !LF.clip;
  $('lf-rename').textContent = LF.rename ? '完成' : '改名稱';
}

function drawLiftBar() {
  const w = LF.work;
  const dirty = liftDirty();
  const changed = liftChanged().length;
  const tag = $('lf-dirty');
  tag.hidden = !dirty;
  tag.textContent = '未儲存' + (changed ? ' · ' + changed + ' 位' : '');
  $('lf-bar').classList.toggle('dirty', dirty);
  const targets = liftTargets();
  const suffix = LF.ticks.size ? '勾選 ' + LF.ticks.size + ' 位' : '這位';
  $('lf-write').textContent = '寫入' + suffix;
  $('lf-read').textContent = '讀回' + suffix;
  const series = liftSeries(w);
  const off = w.id == null || series !== 'H' || LF.busy || !targets.length;
  for (const id of ['lf-write', 'lf-read']) {
    $(id).disabled = off;
    $(id).title = series !== 'H' ? 'E 系列樓層寫入尚未驗證' : '';
  }
  $('lf-save').disabled = LF.busy;
  $('lf-ask').hidden = !LF.ask;
  if (!$('lf-msg').textContent) liftHint();
}

function liftHint() {
  if (LF.busy || LF.ask) return;
  setFeedback('lf-msg', LF.rename ? '改好名稱按「完成」，再按「儲存」。' : '點樓層就勾；按「儲存」後會問要不要寫入改過的人。', true);
  $('lf-msg').classList.remove('ok-text');
}

// ---- People, ticks and relays -------------------------------------------------------------------------------
function liftTargets() {
  if (LF.ticks.size) return Array.from(LF.ticks).sort((a, b) => a - b);
  return LF.cur != null && liftUser(LF.cur) ? [LF.cur] : [];
}

function liftTickRange(to, on) {
  const listed = liftListed().map((p) => p.user_no);
  const from = LF.lastTick != null ? LF.lastTick : LF.cur;
  let a = listed.indexOf(from), b = listed.indexOf(to);
  if (a < 0) a = b;
  if (a > b) [a, b] = [b, a];
  for (let i = a; i <= b; i++) { if (on) LF.ticks.add(listed[i]); else LF.ticks.delete(listed[i]); }
}

function liftClickRelay(r) {
  const w = LF.work;
  const label = w.labels[r - 1];
  if (LF.ticks.size) {
    const ticked = Array.from(LF.ticks);
    const all = ticked.every((u) => liftSel(w, u).includes(r));
    for (const u of ticked) {
      const now = liftSel(w, u).filter((x) => x !== r);
      liftSetSel(u, all ? now : now.concat([r]));
    }
    liftMessage(label + '：勾選的 ' + ticked.length + ' 位已' + (all ? '拿掉' : '加上') + '，按「儲存」才存。', true);
  } else if (LF.cur != null) {
    const now = liftSel(w, LF.cur);
    liftSetSel(LF.cur, now.includes(r) ? now.filter((x) => x !== r) : now.concat([r]));
    liftMessage('', true);
  }
  drawLiftQuick(liftTargets());
}

function liftApplyToPeople(relays, text) {
  const users = liftTargets();
  for (const u of users) liftSetSel(u, relays);
  liftMessage(text + '，按「儲存」才存。', true);
  drawLiftQuick(users);
}

// ---- Save -----------------------------------------------------------------------------------------------------
async function saveLift() {
  const w = LF.work;
  w.name = $('lf-name').value;
  w.labels = w.labels.map((l, i) => (String(l).trim() || 'FL' + (i + 1)));
  const name = w.name.trim();
  if (!name) { liftMessage('請填電梯名稱。', false); return; }
  if (!w.device_key) { liftMessage('請選電梯卡機。', false); return; }
  const seen = new Set();
  for (const l of w.labels) {
    if (seen.has(l)) { liftMessage('「' + l + '」重複了，每一路的名稱要不一樣。', false); return; }
    seen.add(l);
  }
  const changed = liftChanged();
  const users = {};
  for (const u of changed) users[u] = liftSel(w, u).map((r) => w.labels[r - 1]);
  const data = { id: w.id, name, device_key: w.device_key, boards: w.boards, floors: w.labels.map((l, i) => ({ name: l, relay: i + 1 })), users };
  const moved = w.id == null || LF.saved.device_key !== w.device_key;
  const toWrite = (moved ? LIFT.users.map((p) => p.user_no).filter((u) => liftSel(w, u).length) : changed).sort((a, b) => a - b);
  LF.busy = true;
  drawLiftBar();
  let j = null;
  try {
    j = await post('/api/lifts/save', { data: JSON.stringify(data) });
  } catch (e) {
    j = null;
  }
  LF.busy = false;
  if (!j) { liftMessage('未取得結果，請重新整理確認', false); drawLiftBar(); return; }
  if (!j.ok) { liftMessage(j.msg || '', false); drawLiftBar(); return; }
  try { await loadLifts(); } catch (e) { liftMessage(e.message, false); return; }
  liftOpen(j.id);
  LF.ticks = new Set();
  const series = liftSeries(LF.work);
  const known = toWrite.filter((u) => liftUser(u));
  if (series !== 'H') {
    liftMessage('已儲存（只存電腦；E 系列樓層寫入尚未驗證）。', true);
  } else if (known.length) {
    const device = liftDevice(LF.work.device_key);
    LF.ask = { users: known };
    liftMessage('已儲存。要把' + liftWho(known) + '寫入卡機「' + (device ? device.name : LF.work.device_key) + '」嗎？', true);
  } else {
    liftMessage('已儲存。', true);
  }
  drawLifts();
}

// ---- Write and read back --------------------------------------------------------------------------------------
function liftPercent(text) { const m = /(\d+(?:\.\d+)?)\s*%/.exec(String(text || '')); return m ? m[1] + '%' : ''; }

async function writeLift(list) {
  if (liftDirty()) { liftMessage('有未儲存的變更，請先按「儲存」。', false); return; }
  const users = (list || liftTargets()).slice().sort((a, b) => a - b);
  if (!users.length) return;
  const w = LF.work;
  const who = liftWho(users);
  LF.ask = null;
  LF.busy = true;
  liftMessage('寫入 ' + who + ' 中…', true);
  drawLiftBar();
  try {
    const outcome = await liftWriteAndFollow(w.id, users, who);
    let text = outcome.text;
    if (outcome.ok) {
      const blocked = users.filter((u) => !liftMayRide(u));
      if (blocked.length) text += '；' + (users.length === 1 ? '這位' : '其中 ' + blocked.length + ' 位') + '的門組沒有這部電梯，卡機上是無樓層';
    }
    liftMessage(text, outcome.ok);
  } catch (e) {
    liftMessage('未取得結果，請到「同步卡機」查看結果', false);
  } finally {
    LF.busy = false;
    drawLiftBar();
  }
}

// Posts the lift write and follows its job once a second; gives { ok, text }.
async function liftWriteAndFollow(id, users, who) {
  const j = await post('/api/lifts/write', { id, from: users[0], to: users[users.length - 1], remember: '0', users: users.join(',') });
  if (!j.ok || !j.queued) return { ok: false, text: j.msg || '' };
  let patience = 0, lastNow = null;
  while (true) {
    await new Promise((r) => setTimeout(r, 1000));
    const res = await apiFetch('/api/apply/run?job=' + encodeURIComponent(j.job));
    // Without the job status route the item simply stays queued for the apply worker.
    if (res.status === 501) return { ok: true, text: '還在寫入中；請稍後到「同步卡機」查看結果' };
    const run = await res.json().catch(() => null);
    const d = run && run.ok && run.devices && run.devices[0];
    if (d) {
      if (d.running > 0) {
        if (d.now !== lastNow) { lastNow = d.now; patience = 0; }
        liftMessage('寫入 ' + who + ' 中…' + liftPercent(d.now), true);
      } else {
        if (d.problems && d.problems.length) return { ok: false, text: d.problems[0].msg || '' };
        if (d.offline > 0) return { ok: false, text: '電梯卡機離線，未寫入；連線後再寫入' };
        return { ok: d.verified > 0, text: d.last || d.msg || '已完成' };
      }
    }
    if (++patience >= LIFT_POLL_PATIENCE) return { ok: false, text: '還在寫入中；請稍後到「同步卡機」查看結果' };
  }
}

async function readLift() {
  if (liftDirty()) { liftMessage('有未儲存的變更，請先按「儲存」再讀回比對。', false); return; }
  const users = liftTargets();
  if (!users.length) return;
  const w = LF.work;
  const who = liftWho(users);
  LF.busy = true;
  drawLiftBar();
  let j = null;
  try {
    j = await post('/api/lifts/read', { id: w.id, from: users[0], to: users[users.length - 1], remember: '0' });
  } catch (e) {
    j = null;
  }
  LF.busy = false;
  if (!j) { liftMessage('未取得結果，請再試一次', false); drawLiftBar(); return; }
  if (!j.ok) { liftMessage(j.msg || '', false); drawLiftBar(); return; }
  const asked = new Set(users);
  const rows = (j.rows || []).filter((r) => asked.has(r.user_no));
  LF.diff = new Set();
  const mine = rows.find((r) => r.user_no === LF.cur);
  if (mine) for (let r = 1; r <= 32; r++) if ((mine.pc ^ mine.device) & (2 ** (r - 1))) LF.diff.add(r);
  LF.read = rows;
  LF.panel = rows.length ? 'read' : null;
  liftMessage(rows.length ? '讀回 ' + who + '：' + rows.length + ' 位和電腦不同。' :
    '讀回 ' + who + '：卡機和電腦' + (users.length > 1 ? '全部' : '') + '相符。', !rows.length);
  drawLifts();
}

// ---- Panels: read-back, import preview, delete ------------------------------------------------------------------
function drawLiftPanel() {
  const box = $('lf-panel');
  const w = LF.work;
  if (LF.panel === 'read') {
    box.innerHTML = '<h3>讀回比對</h3><table class="lf-table"><thead><tr><th>用戶</th><th>電腦</th><th>卡機</th></tr></thead><tbody>' +
      (LF.read || []).map((r) => '<tr><td>' + esc(liftPad(r.user_no, 3) + ' ' + (r.name || '待補姓名')) + '</td><td>' + esc(liftBitsNames(r.pc, w.labels)) +
        '</td><td>' + esc(liftBitsNames(r.device, w.labels)) + '</td></tr>').join('') +
      '</tbody></table><div class="dialog-actions"><button type="button" class="btn sm" data-lf-panel-close>關閉</button></div>';
  } else if (LF.panel === 'import') {
    box.innerHTML = liftImportPreview(LF.imported);
  } else if (LF.panel === 'delete') {
    box.innerHTML = '<h3>' + esc('刪除電梯「' + w.name + '」？') + '</h3><p class="small">只刪電腦上的設定；卡機上的樓層不會清除，人員的樓層保留。</p>' +
      '<div class="dialog-actions"><button type="button" class="btn sm" data-lf-panel-close>取消</button>' +
      '<button type="button" class="btn sm danger" id="lf-delete-yes">刪除</button></div>';
  }
  box.hidden = !LF.panel;
}

async function deleteLift() {
  const w = LF.work;
  let j = null;
  try { j = await post('/api/lifts/delete', { id: w.id }); } catch (e) { j = null; }
  toast(j ? j.msg : '未取得結果，請重新整理確認', !!(j && j.ok));
  if (!j || !j.ok) return;
  try { await loadLifts(); } catch (e) { liftMessage(e.message, false); return; }
  liftOpen(LIFT.cars.length ? LIFT.cars[0].id : null);
  drawLifts();
}

async function exportLift() {
  const w = LF.work;
  let j = null;
  try { j = await getJson('/api/lifts/export?id=' + encodeURIComponent(w.id)); } catch (e) { j = null; }
  if (!j || !j.ok) { liftMessage((j && j.msg) || '匯出失敗', false); return; }
  const bin = atob(j.b64 || '');
  const bytes = new Uint8Array(bin.length);
  for (let i = 0; i < bin.length; i++) bytes[i] = bin.charCodeAt(i);
  downloadBlob(j.name, new Blob([bytes], { type: j.mime || 'text/plain' }));
  liftMessage('已匯出 ' + j.name + '（701 格式）。', true);
}

// The legacy lift floor file: UTF-8, else Big5. Gives { name, node, labels: Map(relay -> name), people:
// Map(user_no -> [names]) } or throws the refusal.
function parseLiftFile(bytes) {
  let text;
  try { text = new TextDecoder('utf-8', { fatal: true }).decode(bytes); } catch (e) { text = new TextDecoder('big5').decode(bytes); }
  const lines = text.split('\n').map((l) => l.replace(/\r$/, '').replace(/#.*$/, '').trim()).filter((l) => l !== '');
  const header = lines.find((l) => /^eanf,/i.test(l));
  if (!header) throw new Error('這不是 701 電梯檔（找不到 EANF 開頭的那一行）');
  const hf = header.split(',').map((s) => s.trim());
  const out = { name: Array.from(hf[2] || '').slice(0, 30).join(''), node: /^\d+$/.test(hf[4] || '') ? Number(hf[4]) : 0, labels: new Map(), people: new Map() };
  for (const line of lines) {
    const f = line.split(',').map((s) => s.trim());
    const l = /^l(\d\d)\d\d$/i.exec(f[0]);
    if (l) {
      const first = Number(l[1]);
      for (let i = 0; i < 16 && i + 1 < f.length; i++) {
        const relay = first + i;
        if (f[i + 1] === '' || relay > 64 || relay < 1) continue;
        out.labels.set(relay, Array.from(f[i + 1]).slice(0, 10).join(''));
      }
      continue;
    }
    const u = /^u(\d+)$/i.exec(f[0]);
    if (u) out.people.set(Number(u[1]), f.slice(1).filter((s) => s !== ''));
  }
  return out;
}

// What applying the file would do to the working copy.
function liftImportPlan(file) {
  const w = LF.work;
  const series = liftSeries(w);
  const limit = 16 * LIFT_MAX_BOARDS[series];
  const byName = new Map();
  for (const [relay, name] of Array.from(file.labels).sort((a, b) => a[0] - b[0])) byName.set(name, relay);
  const missing = [], unlabelled = [];
  let top = 0;
  const sel = new Map();
  for (const [u, names] of file.people) {
    if (!liftUser(u)) { missing.push(u); continue; }
    const relays = [];
    for (const n of names) {
      const r = byName.get(n);
      if (r === undefined) { if (!unlabelled.includes(n)) unlabelled.push(n); continue; }
      relays.push(r);
      top = Math.max(top, r);
    }
    sel.set(u, relays);
  }
  const boards = Math.min(LIFT_MAX_BOARDS[series], Math.max(w.boards, Math.ceil(top / 16)));
  const cap = 16 * boards;
  const fitted = new Map(Array.from(sel, ([u, rs]) => [u, Array.from(new Set(rs.filter((r) => r <= cap))).sort((a, b) => a - b)]));
  const changes = Array.from(fitted).filter(([u, rs]) => !liftSameList(rs, liftSel(w, u))).length;
  return { series, limit, boards, cap, sel: fitted, missing, unlabelled, top, changes };
}

function liftImportPreview(imp) {
  const { file, fileName } = imp;
  const plan = liftImportPlan(file);
  const w = LF.work;
  const node = liftNodeOf(w.device_key);
  const lines = ['匯入預覽：' + fileName];
  if (file.name) lines.push('電梯名稱：' + file.name);
  let nodeLine = '檔案站號：' + file.node;
  if (file.node && node && file.node !== node) nodeLine += '，和這部電梯的卡機（站號 ' + node + '）不同，請確認是這部電梯';
  lines.push(nodeLine);
  if (plan.top > plan.limit) lines.push('檔案用到第 ' + plan.top + ' 路，' + plan.series + ' 系列最多 ' + plan.limit + ' 路，超過的不匯入');
  lines.push(plan.changes + ' 位會變更（檔案共 ' + file.people.size + ' 位）');
  if (plan.missing.length) lines.push('沒有這些用戶位置：' + plan.missing.slice(0, 10).join('、') + (plan.missing.length > 10 ? '…' : '') + '，略過');
  if (plan.unlabelled.length) lines.push('沒有這些樓層名稱：' + plan.unlabelled.slice(0, 5).join('、') + (plan.unlabelled.length > 5 ? '…' : '') + '，略過');
  lines.push('只改檔案裡列出的用戶；套用後按「儲存」才存。');
  return '<h3>匯入（701 格式）</h3>' + lines.map((l) => '<p class="small">' + esc(l) + '</p>').join('') +
    '<div class="dialog-actions"><button type="button" class="btn sm" data-lf-panel-close>取消</button>' +
    '<button type="button" class="btn sm primary" id="lf-import-apply">套用</button></div>';
}

function applyLiftImport() {
  const { file } = LF.imported;
  const plan = liftImportPlan(file);
  const w = LF.work;
  if (file.name) w.name = file.name;
  w.boards = plan.boards;
  w.labels = [];
  for (let r = 1; r <= plan.cap; r++) w.labels.push(file.labels.has(r) ? file.labels.get(r) : 'FL' + r);
  for (const [u, relays] of plan.sel) w.sel.set(u, relays);
  LF.panel = null;
  LF.imported = null;
  $('lf-name').value = w.name;
  liftMessage('已匯入：' + plan.changes + ' 位變更，按「儲存」才存。', true);
  drawLifts();
}

async function importLiftFile(input) {
  const f = input.files && input.files[0];
  input.value = '';
  if (!f) return;
  try {
    const file = parseLiftFile(new Uint8Array(await f.arrayBuffer()));
    LF.imported = { file, fileName: f.name };
    LF.panel = 'import';
    drawLifts();
  } catch (e) {
    liftMessage(e.message, false);
  }
}

// ---- Events ---------------------------------------------------------------------------------------------------
(function wireLifts() {
  const on = (id, type, fn) => { const el = $(id); if (el) el.addEventListener(type, fn); };
  document.addEventListener('click', (ev) => {
    const t = ev.target;
    if (!t || !t.closest || !t.closest('section[data-view="access/lifts"]')) return;
    const tab = t.closest('[data-lf-tab]');
    if (tab) {
      const v = tab.getAttribute('data-lf-tab');
      const next = v === 'new' ? 'new' : Number(v);
      if (next === LF.tab && next !== 'new') return;
      if (!liftMayLeave()) return;
      liftOpen(next);
      liftMessage('', true);
      drawLifts();
      return;
    }
    const boards = t.closest('[data-lf-boards]');
    if (boards) {
      LF.work.boards = Number(boards.getAttribute('data-lf-boards'));
      liftFitCapacity();
      drawLifts();
      return;
    }
    const relay = t.closest('[data-lf-relay]');
    if (relay) { liftClickRelay(Number(relay.getAttribute('data-lf-relay'))); return; }
    const tick = t.closest('[data-lf-tick]');
    if (tick) {
      const u = Number(tick.getAttribute('data-lf-tick'));
      const before = LF.lastTick;
      if (ev.shiftKey) liftTickRange(u, tick.checked);
      else if (tick.checked) LF.ticks.add(u);
      else LF.ticks.delete(u);
      LF.lastTick = u;
      if (ev.shiftKey) drawLifts(); else drawLiftQuick([u, before]);
      return;
    }
    const row = t.closest('[data-lf-user]');
    if (row) {
      const u = Number(row.getAttribute('data-lf-user'));
      if (ev.shiftKey) { liftTickRange(u, true); LF.lastTick = u; } else if (ev.ctrlKey || ev.metaKey) {
        if (LF.ticks.has(u)) LF.ticks.delete(u); else LF.ticks.add(u);
        LF.lastTick = u;
      } else {
        const was = LF.cur;
        LF.cur = u;
        LF.diff = new Set();
        drawLiftQuick([was, u]);
        return;
      }
      drawLifts();
      return;
    }
    if (t.closest('[data-lf-panel-close]')) { LF.panel = null; LF.imported = null; drawLifts(); return; }
    if (t.id === 'lf-delete-yes') { LF.panel = null; deleteLift(); return; }
    if (t.id === 'lf-import-apply') { applyLiftImport(); }
  });
  on('lf-name', 'input', () => { LF.work.name = $('lf-name').value; drawLiftBar(); });
  on('lf-device', 'change', () => { LF.work.device_key = $('lf-device').value; liftFitCapacity(); drawLifts(); });
  on('lf-search', 'input', () => { LF.q = $('lf-search').value; drawLiftPeople(); });
  on('lf-search', 'keydown', (ev) => {
    const listed = liftListed().map((p) => p.user_no);
    if (!listed.length) return;
    let i = listed.indexOf(LF.cur);
    if (ev.key === 'ArrowDown') i = Math.min(listed.length - 1, i + 1);
    else if (ev.key === 'ArrowUp') i = Math.max(0, i - 1);
    else if (ev.key === 'Enter') i = 0;
    else return;
    ev.preventDefault();
    const was = LF.cur;
    LF.cur = listed[Math.max(0, i)];
    LF.diff = new Set();
    drawLiftQuick([was, LF.cur]);
  });
  on('lf-dept', 'change', () => { LF.dept = $('lf-dept').value; drawLifts(); });
  on('lf-has', 'click', () => { LF.has = !LF.has; drawLifts(); });
  on('lf-all', 'change', () => {
    const listed = liftListed().map((p) => p.user_no);
    const all = listed.every((u) => LF.ticks.has(u));
    for (const u of listed) { if (all) LF.ticks.delete(u); else LF.ticks.add(u); }
    drawLifts();
  });
  on('lf-set-all', 'click', () => {
    const all = [];
    for (let r = 1; r <= liftCapacity(LF.work); r++) all.push(r);
    liftApplyToPeople(all, '已全選');
  });
  on('lf-clear', 'click', () => liftApplyToPeople([], '已清除'));
  on('lf-copy', 'click', () => {
    if (LF.cur == null) return;
    LF.clip = { relays: liftSel(LF.work, LF.cur).slice(), label: liftUserLabel(LF.cur) };
    liftMessage('已拷貝 ' + LF.clip.label + ' 的樓層。', true);
    drawLiftGrid();
  });
  on('lf-paste', 'click', () => {
    if (!LF.clip) return;
    liftApplyToPeople(LF.clip.relays.filter((r) => r <= liftCapacity(LF.work)), '已貼上 ' + LF.clip.label + ' 的樓層');
  });
  on('lf-spread', 'click', () => {
    const relays = liftSel(LF.work, LF.cur);
    let n = 0;
    for (const u of LF.ticks) if (!liftSameList(liftSel(LF.work, u), relays)) { liftSetSel(u, relays); n++; }
    liftMessage('已把 ' + liftPad(LF.cur, 3) + ' 的樓層套到 ' + n + ' 位，按「儲存」才存。', true);
    drawLiftQuick(Array.from(LF.ticks));
  });
  on('lf-untick', 'click', () => { const was = Array.from(LF.ticks); LF.ticks = new Set(); drawLiftQuick(was); });
  on('lf-rename', 'click', () => { LF.rename = !LF.rename; liftMessage('', true); drawLifts(); });
  on('lf-grid', 'change', (ev) => {
    const r = ev.target && ev.target.getAttribute && ev.target.getAttribute('data-lf-label');
    if (!r) return;
    LF.work.labels[Number(r) - 1] = ev.target.value.trim() || 'FL' + r;
    ev.target.value = LF.work.labels[Number(r) - 1];
    drawLiftBar();
  });
  on('lf-grid', 'keydown', (ev) => {
    const r = ev.target && ev.target.getAttribute && ev.target.getAttribute('data-lf-label');
    if (!r || ev.key !== 'Enter') return;
    ev.preventDefault();
    const next = document.querySelector('[data-lf-label="' + (Number(r) + 1) + '"]');
    if (next) next.focus(); else ev.target.blur();
  });
  on('lf-save', 'click', () => saveLift());
  on('lf-write', 'click', () => writeLift());
  on('lf-read', 'click', () => readLift());
  on('lf-ask-yes', 'click', () => { const users = LF.ask ? LF.ask.users : null; LF.ask = null; writeLift(users); });
  on('lf-ask-no', 'click', () => { LF.ask = null; liftMessage('已儲存（只存電腦）。之後按「寫入這位」才會寫到卡機。', true); drawLiftBar(); });
  on('lf-export', 'click', () => { $('lf-more').open = false; exportLift(); });
  on('lf-import', 'click', () => { $('lf-more').open = false; $('lf-file').click(); });
  on('lf-file', 'change', () => importLiftFile($('lf-file')));
  on('lf-delete', 'click', () => { $('lf-more').open = false; LF.panel = 'delete'; drawLifts(); });
})();

// ---- The lift box of the person form ------------------------------------------------------------------------
// Per car: the person's floors on that car as chips, "沒有樓層", or why the person cannot ride it. group is the
// access group chosen in the form ({ builtin, doors: { device_key: bits } }), mode its access mode. Empty without
// lift cars.
function liftPersonBoxHtml(person, group, mode) {
  if (!LIFT.cars.length) return '';
  const names = new Set(liftFloorPieces(person && person.lift_floors));
  const rows = LIFT.cars.map((c) => {
    let body;
    if (Number(mode) === 0) body = '<span class="badge warn">不可通行，不能搭</span>';
    else if (!(group && (group.builtin === 'all' || Number((group.doors || {})[c.device_key] || 0) !== 0))) body = '<span class="badge warn">不在門組，不能搭</span>';
    else {
      const mine = c.floors.filter((f) => f.relay != null && names.has(f.name)).sort((a, b) => a.relay - b.relay);
      body = mine.length ? mine.map((f) => '<span class="badge">' + esc(f.name) + '</span>').join(' ') : '<span class="small muted">沒有樓層</span>';
    }
    return '<div class="lf-box-row"><b>' + esc(c.name) + '</b> ' + body + '</div>';
  });
  const saved = person && person.user_no != null;
  return '<div class="lf-box">' + rows.join('') + (saved ? '<div class="toolbar"><button type="button" class="btn sm" data-lf-box-write="' +
    esc(person.user_no) + '">寫入</button><a class="btn sm ghost" href="#access/lifts?u=' + esc(person.user_no) + '">改樓層 ›</a>' +
    '<span class="small muted" data-lf-box-note></span></div>' : '') + '</div>';
}

// Writes one saved person to every car in turn through the lift write with the position as both ends.
async function writePersonLifts(userNo, note) {
  note.textContent = '寫入中…';
  const parts = [];
  for (const c of LIFT.cars) {
    let text;
    try {
      const j = await post('/api/lifts/write', { id: c.id, from: userNo, to: userNo, remember: '0', users: '' });
      text = j.msg || '';
    } catch (e) {
      text = '未取得結果，請到「同步卡機」查看結果';
    }
    parts.push(c.name + '：' + text);
  }
  note.textContent = parts.join('；');
}

document.addEventListener('click', (ev) => {
  const b = ev.target && ev.target.closest && ev.target.closest('[data-lf-box-write]');
  if (!b) return;
  const note = b.parentElement.querySelector('[data-lf-box-note]');
  if (note) writePersonLifts(Number(b.getAttribute('data-lf-box-write')), note);
});

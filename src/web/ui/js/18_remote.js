// Remote door commands: the door wall (access/remote) that polls each door's status and sends one command per
// door after a confirmation, and the held-door banner above every page. Nothing here ever resends a command.

const RM = {
  devices: [],        // the controllers of GET /api/devices/overview that are not retired
  status: {},         // key -> { ok, status, msg, at }
  area: null,         // null: every area
  picked: new Set(),  // keys chosen for a batch
  timer: 0,
  polls: 0,
  busy: false,
  pending: null,      // the command the dialog is asking about: { action, port, keys }
};
const RM_POLL_MS = 5000;
const RM_LABELS = { open: '開門', hold: '常開', close: '關門', arm: '警戒', disarm: '解除警戒' };
const RM_NOTES = {
  open: '這會立即開啟實體門鎖（單次脈衝，依開門時間自動復歸）。確定要開門？',
  hold: '門會一直保持開啟，不會自動結束；要上鎖請再按「關門」。確定要常開？',
  close: '結束常開，門鎖恢復上鎖。確定要關門？',
  arm: '卡機進入警戒狀態，之後門被打開可能觸發警報。確定要警戒？',
  disarm: '解除卡機警戒狀態。確定要解除？',
};
const RM_DIRECTIONS = { in: '進', single: '單向', out: '出' };
const RM_DIRECTION_ORDER = { in: 0, single: 1, out: 2 };

function rmSupported(d) { return d.model === 'E' || d.model === 'H'; }
function rmDoorName(d) { return d.door_name || d.name || d.key; }
function rmLink(d) { return typeof deviceLinkState === 'function' ? deviceLinkState(d) : 'unknown'; }

function rmSorted(list) {
  return list.slice().sort((a, b) => String(a.door_name || '').localeCompare(String(b.door_name || ''), 'zh-Hant') ||
    ((RM_DIRECTION_ORDER[a.direction] ?? 1) - (RM_DIRECTION_ORDER[b.direction] ?? 1)) || (Number(a.node) - Number(b.node)));
}

function rmShown() { return RM.devices.filter((d) => RM.area === null || (d.area || '') === RM.area); }

function rmChips(d) {
  const link = rmLink(d);
  if (link === 'offline') return '<span class="chip">離線，未讀取狀態</span>';
  const s = RM.status[d.key];
  if (!s) return '';
  if (!s.ok) return '<span class="chip warn">狀態讀取失敗</span>';
  const st = s.status || {};
  const chips = [];
  if (st.h) {
    chips.push(st.latched ? '常開中' : '未常開');
    if (st.armed) chips.push('警戒中');
  } else {
    chips.push(st.main_relay ? '上鎖' : '開門中');
    if (st.main_armed) chips.push('警戒中');
    chips.push('門磁 ' + (st.main_sensor ? 'Active' : 'Inactive'));
  }
  return chips.map((c) => '<span class="chip">' + esc(c) + '</span>').join('') +
    (s.at ? ' <span class="small muted">' + esc(s.at) + '</span>' : '');
}

function rmCard(d) {
  const link = rmLink(d);
  const lamp = link === 'online' ? '在線' : link === 'offline' ? '離線' : '狀態未確認';
  const head = '<div class="rm-head"><b>' + esc(rmDoorName(d)) + '</b> <span class="small muted">' +
    esc(RM_DIRECTIONS[d.direction] || '') + '</span> <span class="lamp ' + esc(link) + '">' + lamp + '</span></div>' +
    '<div class="small muted">#' + esc(d.node) + ' ' + esc(d.name || '') + ' · ' + esc(d.model || '?') + ' 系列</div>';
  if (!rmSupported(d)) return '<div class="card rm-card" data-key="' + esc(d.key) + '">' + head + '<p class="small muted">此型號尚未支援</p></div>';
  const e = d.model === 'E';
  const menu = (e ? '<button type="button" class="btn sm" data-rm="open" data-port="1">開 WG 門（短暫）</button>' : '') +
    ['hold', 'close', 'arm', 'disarm'].map((a) => '<button type="button" class="btn sm" data-rm="' + a + '">' +
      RM_LABELS[a] + (e ? '（主門）' : '') + '</button>').join('');
  return '<div class="card rm-card" data-key="' + esc(d.key) + '">' +
    '<label class="chk"><input type="checkbox" data-rm-pick' + (RM.picked.has(d.key) ? ' checked' : '') + '></label>' + head +
    '<div class="rm-status">' + rmChips(d) + '</div>' +
    '<div class="toolbar"><button type="button" class="btn primary" data-rm="open" data-port="0">開門</button>' +
    '<details class="rm-menu"><summary class="btn sm">更多</summary>' + menu + '</details></div></div>';
}

function drawRemote() {
  const body = $('access-remote-body');
  if (!body) return;
  const areas = Array.from(new Set(RM.devices.map((d) => d.area || ''))).sort((a, b) => (a === '') - (b === '') || a.localeCompare(b, 'zh-Hant'));
  const named = areas.some((a) => a !== '');
  if (!named) RM.area = null;
  const areaSel = named ? '<select id="rm-area"><option value="*">全部區域</option>' + areas.map((a, i) =>
    '<option value="' + i + '"' + (RM.area === a ? ' selected' : '') + '>' + esc(a || '未分區域') + '</option>').join('') + '</select>' : '';
  const soon = ['全部開啟', '全部關閉', '指定開門時段'].map((l) => '<button type="button" class="btn sm" data-rm-soon="' + l + '">' + l + '</button>').join('');
  const picked = RM.picked.size;
  const bar = '<div id="rm-batch" class="toolbar"' + (picked ? '' : ' hidden') + '><span>已選 ' + picked + ' 扇</span>' +
    ['open', 'hold', 'close', 'arm', 'disarm'].map((a) => '<button type="button" class="btn sm" data-rm-batch="' + a + '">' +
      (a === 'disarm' ? '解除' : RM_LABELS[a]) + '</button>').join('') + '<button type="button" class="btn sm" id="rm-unpick">取消選取</button></div>';
  let wall = '';
  const shown = rmShown();
  const groups = new Map();
  for (const d of shown) { const a = d.area || ''; if (!groups.has(a)) groups.set(a, []); groups.get(a).push(d); }
  for (const a of areas) {
    if (!groups.has(a)) continue;
    const list = rmSorted(groups.get(a));
    if (named) wall += '<h3>' + esc(a || '未分區域') + ' <span class="small muted">' + list.length + '</span></h3>';
    wall += '<div class="rm-grid">' + list.map(rmCard).join('') + '</div>';
  }
  body.innerHTML = '<div class="toolbar">' + areaSel + '<button type="button" class="btn sm" id="rm-all">全選</button>' +
    '<span class="grow"></span>' + soon + '</div>' + bar + '<p id="rm-feedback" class="small" role="status"></p>' +
    (wall || '<p class="muted">尚未設定卡機</p>');
}

async function loadRemoteDevices() {
  const j = await getJson('/api/devices/overview');
  if (j && j.ok) RM.devices = (j.devices || []).filter((d) => !d.retired_at);
}

function rmLocalTime() {
  const d = new Date();
  return pad2(d.getHours()) + ':' + pad2(d.getMinutes()) + ':' + pad2(d.getSeconds());
}

async function pollRemote() {
  if (RM.busy) return;
  RM.busy = true;
  try {
    if (RM.polls++ % 6 === 5) await loadRemoteDevices();
    for (const d of rmShown()) {
      if (!rmSupported(d) || rmLink(d) === 'offline') continue;
      if (!remoteShown()) return;
      const j = await getJson('/api/door/status?device=' + encodeURIComponent(d.key)).catch((e) => ({ ok: false, msg: e.message }));
      RM.status[d.key] = { ok: !!j.ok, status: j.status, msg: j.msg, at: rmLocalTime() };
      const card = document.querySelector('.rm-card[data-key="' + CSS.escape(d.key) + '"] .rm-status');
      if (card) card.innerHTML = rmChips(d);
    }
  } finally {
    RM.busy = false;
  }
  refreshHoldBanner();
}

function remoteShown() {
  const s = document.querySelector('section[data-view="access/remote"]');
  return !!s && !s.hidden;
}

function stopRemotePolling() { clearInterval(RM.timer); RM.timer = 0; }

async function openRemote() {
  await loadRemoteDevices();
  drawRemote();
  stopRemotePolling();
  RM.polls = 0;
  pollRemote();
  RM.timer = setInterval(() => {
    if (!remoteShown()) { stopRemotePolling(); return; }
    if (!document.hidden) pollRemote();
  }, RM_POLL_MS);
}

function rmAsk(action, port, keys) {
  const devices = keys.map((k) => RM.devices.find((d) => d.key === k)).filter(Boolean);
  if (!devices.length) return;
  const label = RM_LABELS[action];
  RM.pending = { action, port, keys: devices.map((d) => d.key) };
  $('rm-title').textContent = '遠端' + label + ' · 確認';
  $('rm-confirm').textContent = '確認' + label;
  $('rm-dlg-body').textContent = devices.map((d) => '#' + d.node + ' ' + (d.name || d.key) + ' · ' +
    (port === '1' ? 'WG 門' : '主門')).join('\n');
  const notes = [RM_NOTES[action]];
  if (devices.some((d) => d.model === 'E') && action !== 'open') notes.push('E 系列只送主門。');
  if (devices.some((d) => d.model === 'E') && (action === 'arm' || action === 'disarm')) notes.push('E 系列讀不到警戒狀態，請到進出紀錄確認。');
  if (devices.some((d) => d.model === 'H') && action === 'open') notes.push('H 系列不會讀回門鎖狀態。');
  $('rm-dlg-note').textContent = notes.join('\n');
  $('rm-dialog').showModal();
}

async function rmRun() {
  const p = RM.pending;
  RM.pending = null;
  $('rm-dialog').close();
  if (!p) return;
  const results = [];
  for (const key of p.keys) {
    const d = RM.devices.find((x) => x.key === key) || { key, name: key };
    const data = p.action === 'open' ? { device: key, port: p.port } : { device: key, action: p.action };
    let j;
    try { j = await post('/api/door/open', data); } catch (e) {
      j = { ok: false, msg: '沒有收到主機回覆（' + e.message + '）；請勿重試，先到現場確認門鎖。' };
    }
    if (j.status) {
      RM.status[key] = { ok: true, status: j.status, at: rmLocalTime() };
      const card = document.querySelector('.rm-card[data-key="' + CSS.escape(key) + '"] .rm-status');
      if (card) card.innerHTML = rmChips(d);
    }
    results.push({ d, j });
  }
  const failed = results.filter((r) => !r.j.ok);
  const warn = results.some((r) => r.j.confirmed === false);
  let msg;
  if (results.length === 1) msg = results[0].j.msg || '';
  else {
    msg = (results.length - failed.length) + '／' + results.length + ' 扇已送出';
    if (failed.length) msg += '；失敗：' + failed.map((r) => rmDoorName(r.d) + '（' + (r.j.msg || '') + '）').join('、');
  }
  const ok = !failed.length && !warn;
  setFeedback('rm-feedback', msg, ok);
  toast(msg, ok);
  refreshHoldBanner();
}

// The held-door banner: the doors of GET /api/door/held, for accounts with the remote right.
async function refreshHoldBanner() {
  const banner = $('hold-banner');
  if (!banner || !hasPermission('remote')) return;
  let j;
  try { j = await getJson('/api/door/held'); } catch (e) { return; }
  const doors = (j && j.ok && j.doors) || [];
  if (!doors.length) { banner.hidden = true; return; }
  const list = doors.map((d) => (d.door_name || d.name || d.device) + (d.at ? ' ' + d.at : '') + (d.actor ? ' ' + d.actor : '') +
    (d.confirmed ? '' : '・未確認')).join('、');
  banner.innerHTML = '有門被保持開啟中：' + esc(list) + ' <a href="#access/remote" data-go="access/remote">查看遠端開門</a>';
  banner.hidden = false;
}

document.addEventListener('click', (ev) => {
  const t = ev.target;
  if (!t || !t.closest) return;
  if (t.closest('#access-remote-body')) {
    const card = t.closest('.rm-card');
    if (t.dataset.rm && card) { rmAsk(t.dataset.rm, t.dataset.port || '0', [card.dataset.key]); return; }
    if (t.dataset.rmBatch) { rmAsk(t.dataset.rmBatch, '0', Array.from(RM.picked)); return; }
    if (t.dataset.rmSoon) {
      toast('「' + t.dataset.rmSoon + '」此型號尚未支援：要先抓 701 封包並在真機驗證後才開放，現在不會送出任何命令。', false);
      return;
    }
    if (t.id === 'rm-all') { for (const d of rmShown()) if (rmSupported(d)) RM.picked.add(d.key); drawRemote(); return; }
    if (t.id === 'rm-unpick') { RM.picked.clear(); drawRemote(); return; }
  }
  if (t.id === 'rm-confirm') rmRun();
  if (t.id === 'rm-cancel') { RM.pending = null; $('rm-dialog').close(); }
});

document.addEventListener('change', (ev) => {
  const t = ev.target;
  if (!t || !t.closest || !t.closest('#access-remote-body')) return;
  if (t.id === 'rm-area') {
    const areas = Array.from(new Set(RM.devices.map((d) => d.area || ''))).sort((a, b) => (a === '') - (b === '') || a.localeCompare(b, 'zh-Hant'));
    RM.area = t.value === '*' ? null : areas[Number(t.value)];
    drawRemote();
  } else if (t.hasAttribute('data-rm-pick')) {
    const key = t.closest('.rm-card').dataset.key;
    if (t.checked) RM.picked.add(key); else RM.picked.delete(key);
    drawRemote();
  }
});

OPENERS['access/remote'] = openRemote;

// ---- Rooms of power-saver units (rooms/list) --------------------------------------------------------------
const ROOMS = {
  view: null, seq: null, filter: 'all', q: '', editing: false, floors: [], loop: 0, timer: 0,
  moved: false,          // the editor's order differs from the stored one and is not saved yet
  movedKeys: new Set(),  // rooms given another floor by dragging, not saved yet
  drag: null,            // what is being dragged: { kind: 'room' | 'floor', value }
  stale: false,          // a live update came during the drag and is drawn after it
};
const ROOMS_FILTERS = [['all', '全部'], ['occupied', '用電中'], ['vacant', '斷電'], ['none', '尚無紀錄'], ['offline', '離線']];
const ROOMS_STATE = { occupied: '［用電中］', vacant: '［斷電］', none: '尚無紀錄' };
const ROOMS_NO_FLOOR = '未分樓層';

// The height of a floor text: B and digits count as minus that number, else the first integer (possibly
// negative); none without digits.
function roomsFloorLevel(floor) {
  const t = String(floor || '').trim();
  const b = /^[bB](\d+)$/.exec(t);
  if (b) return -Number(b[1]);
  const n = /-?\d+/.exec(t);
  return n ? Number(n[0]) : null;
}
// High to low: numbered floors by height, then floors without digits, "未分樓層" last; ties by collation.
function roomsFloorCompare(a, b) {
  const rank = (f) => (f === ROOMS_NO_FLOOR ? 2 : roomsFloorLevel(f) === null ? 1 : 0);
  if (rank(a) !== rank(b)) return rank(a) - rank(b);
  if (rank(a) === 0 && roomsFloorLevel(a) !== roomsFloorLevel(b)) return roomsFloorLevel(b) - roomsFloorLevel(a);
  return String(a).localeCompare(String(b), 'zh-Hant');
}

function roomsCanEdit() {
  if (isReadOnlyViewer()) return { ok: false, why: '唯讀帳號不能編輯樓層與房號' };
  if (!hasPermission('access')) return { ok: false, why: '需要「門禁」權限才能編輯樓層與房號' };
  return { ok: true, why: '' };
}

function roomsMatch(r) {
  if (ROOMS.filter === 'offline' ? !r.offline : ROOMS.filter !== 'all' && r.state !== ROOMS.filter) return false;
  const q = ROOMS.q.trim().toLowerCase();
  if (!q) return true;
  return [r.room, r.name, r.door_name, r.floor, r.person].some((v) => String(v || '').toLowerCase().includes(q));
}

// The floors in display order: the layout's (or the editor's) order first, as the server sorts, then the other
// floors of the rooms in their order.
function roomsFloorOrder(rooms) {
  const seen = ROOMS.floors.filter((f, i) => ROOMS.floors.indexOf(f) === i);
  for (const r of rooms) if (!seen.includes(r.floor)) seen.push(r.floor);
  return seen;
}

function drawRooms() {
  const v = ROOMS.view;
  const body = $('rooms-body');
  if (!body || !v) return;
  const rooms = v.rooms || [];
  const count = (k) => (k === 'all' ? rooms.length : k === 'offline' ? rooms.filter((r) => r.offline).length : rooms.filter((r) => r.state === k).length);
  const bar = $('rooms-filters');
  let chips = bar.querySelector('.rooms-chips');
  if (!chips) { chips = document.createElement('span'); chips.className = 'rooms-chips'; bar.insertBefore(chips, bar.firstChild); }
  chips.innerHTML = ROOMS_FILTERS.map(([k, l]) => '<button type="button" class="btn sm' + (ROOMS.filter === k ? ' primary' : '') +
    '" data-rooms-filter="' + k + '">' + l + ' ' + count(k) + '</button>').join('');
  const edit = roomsCanEdit();
  $('rooms-edit-toggle').hidden = !edit.ok;
  $('rooms-lock-why').hidden = edit.ok;
  $('rooms-lock-why').textContent = edit.why;
  $('rooms-custom-bar').hidden = !(edit.ok && ROOMS.editing);
  const floors = roomsFloorOrder(rooms);
  let html = '';
  floors.forEach((floor, i) => {
    const all = rooms.filter((r) => r.floor === floor);
    const list = all.filter(roomsMatch);
    if (!list.length && !(ROOMS.editing && edit.ok)) return;
    const used = all.filter((r) => r.state === 'occupied').length;
    const drag = ROOMS.editing && edit.ok ? ' draggable="true"' : '';
    html += '<div class="rooms-floor" data-floor="' + esc(floor) + '"><h3' + drag + '>' + esc(floor) + ' · 用電中 ' + used + '／共 ' + all.length +
      (ROOMS.editing && edit.ok ? ' <button type="button" class="btn sm" data-rooms-up="' + i + '">上移</button>' +
        '<button type="button" class="btn sm" data-rooms-down="' + i + '">下移</button>' +
        (all.length ? '' : '<button type="button" class="btn sm" data-rooms-drop="' + i + '">移除</button>') : '') + '</h3><div class="rm-grid">' +
      list.map((r) => '<div class="card room-card" data-key="' + esc(r.key) + '"' + drag + '><b class="room-name" data-rooms-people="' + esc(r.room) + '">' + esc(r.room) + '</b> ' +
        '<span class="room-state">' + esc(ROOMS_STATE[r.state] || '') + '</span>' + (r.offline ? ' <span class="chip warn">離線</span>' : '') +
        '<div class="small">' + esc(r.person || '') + (r.since ? ' · ' + esc(r.since) : r.event_at ? ' · ' + esc(r.event_at) : '') + '</div>' +
        (edit.ok && ROOMS.editing ? '<div class="toolbar"><input maxlength="60" data-rooms-floor value="' + esc(r.floor === ROOMS_NO_FLOOR ? '' : r.floor) + '" placeholder="樓層">' +
          '<input maxlength="60" data-rooms-room value="' + esc(r.door_name || '') + '" placeholder="房號">' +
          '<button type="button" class="btn sm" data-rooms-save>儲存</button></div>' : '') + '</div>').join('') + '</div></div>';
  });
  const typed = roomsTyped(body);
  body.innerHTML = html || '<p class="muted">沒有符合的房間</p>';
  roomsRestoreTyped(body, typed);
  $('rooms-meta').textContent = '共 ' + rooms.length + ' 間';
}

// What is typed in the editor's fields survives a redraw by the live updates, and so does the focus.
function roomsTyped(body) {
  const typed = [];
  body.querySelectorAll('.room-card input').forEach((input) => {
    if (input.value !== input.defaultValue) {
      typed.push({ key: input.closest('.room-card').dataset.key, field: input.hasAttribute('data-rooms-floor') ? 'floor' : 'room', value: input.value,
        focus: document.activeElement === input, at: input.selectionStart });
    }
  });
  return typed;
}
function roomsRestoreTyped(body, typed) {
  for (const t of typed) {
    const card = body.querySelector('.room-card[data-key="' + CSS.escape(t.key) + '"]');
    const input = card && card.querySelector(t.field === 'floor' ? '[data-rooms-floor]' : '[data-rooms-room]');
    if (!input) continue;
    input.value = t.value;
    if (t.focus) { input.focus(); if (t.at !== null) input.setSelectionRange(t.at, t.at); }
  }
}

function roomsShown() {
  const s = document.querySelector('section[data-view="rooms/list"]');
  return !!s && !s.hidden;
}

function roomsTake(j) {
  if (!j || !j.ok) return false;
  // A long poll that ended without a change carries no rooms: the view stands.
  if (j.unchanged || !Array.isArray(j.rooms)) return false;
  const changed = ROOMS.seq !== j.seq;
  ROOMS.seq = j.seq;
  if (ROOMS.moved && ROOMS.view) {
    // Unsaved moves stay: the editor's order and the dragged rooms' floors are kept, the live state is taken.
    const fresh = new Map(j.rooms.map((r) => [r.key, r]));
    const local = ROOMS.view.rooms.filter((r) => fresh.has(r.key)).map((r) =>
      Object.assign({}, fresh.get(r.key), ROOMS.movedKeys.has(r.key) ? { floor: r.floor } : {}));
    for (const r of j.rooms) if (!local.some((x) => x.key === r.key)) local.push(r);
    const order = roomsFloorOrder(ROOMS.view.rooms);
    ROOMS.view = Object.assign({}, j, { rooms: local.sort((a, b) => roomsRank(order, a.floor) - roomsRank(order, b.floor)) });
  } else {
    ROOMS.view = j;
    ROOMS.floors = (j.floors || []).slice();
  }
  // Redrawing under a drag would end it: the drawing waits for the drop.
  if (ROOMS.drag) ROOMS.stale = true; else drawRooms();
  return changed;
}

function roomsRank(order, floor) { const i = order.indexOf(floor); return i < 0 ? order.length : i; }

// A new floor order for the editor: the rooms follow their floors, keeping their order inside a floor.
function roomsApplyOrder(order) {
  ROOMS.floors = order;
  ROOMS.moved = true;
  ROOMS.view.rooms.sort((a, b) => roomsRank(order, a.floor) - roomsRank(order, b.floor));
  drawRooms();
}

// A dragged room dropped before another room (taking its floor) or onto a floor (at its end).
function roomsDropRoom(key, floor, beforeKey) {
  const rooms = ROOMS.view.rooms;
  const order = roomsFloorOrder(rooms);
  const i = rooms.findIndex((r) => r.key === key);
  if (i < 0 || beforeKey === key) return;
  const [room] = rooms.splice(i, 1);
  if (room.floor !== floor) ROOMS.movedKeys.add(key);
  room.floor = floor;
  let at = beforeKey ? rooms.findIndex((r) => r.key === beforeKey) : -1;
  if (at < 0) {
    at = rooms.length;
    for (let k = rooms.length - 1; k >= 0; k -= 1) if (rooms[k].floor === floor) { at = k + 1; break; }
  }
  rooms.splice(at, 0, room);
  roomsApplyOrder(order);
}

// A dragged floor row dropped onto another floor row: it moves before that one.
function roomsDropFloor(floor, beforeFloor) {
  if (floor === beforeFloor) return;
  const order = roomsFloorOrder(ROOMS.view.rooms).filter((f) => f !== floor);
  const at = order.indexOf(beforeFloor);
  order.splice(at < 0 ? order.length : at, 0, floor);
  roomsApplyOrder(order);
}

const roomsWait = (ms) => new Promise((r) => setTimeout(r, ms));

// The long poll: each answer starts the next request, waiting 2 s after an unchanged answer that came back
// within a second, 3 s after an error, and checking every second while the tab is hidden.
async function roomsLoop(loop) {
  while (ROOMS.loop === loop && roomsShown()) {
    if (document.hidden) { await roomsWait(1000); continue; }
    const started = Date.now();
    let j;
    try { j = await getJson('/api/rooms?wait_seq=' + encodeURIComponent(ROOMS.seq === null ? '' : ROOMS.seq)); } catch (e) { j = null; }
    if (ROOMS.loop !== loop) return;
    if (!j || !j.ok) { await roomsWait(3000); continue; }
    const changed = roomsTake(j);
    if (!changed && Date.now() - started < 1000) await roomsWait(2000);
  }
}

async function openRooms() {
  ROOMS.loop += 1;
  ROOMS.seq = null;
  roomsTake(await getJson('/api/rooms').catch(() => null));
  roomsLoop(ROOMS.loop);
}

async function roomsSave(data) {
  let j;
  try { j = await post('/api/rooms/save', data); } catch (e) { j = { ok: false, msg: e.message }; }
  toast(j.msg || '', !!j.ok);
  if (!j.ok) return;
  if (data.layout) { ROOMS.moved = false; ROOMS.movedKeys.clear(); }
  if (data.key) ROOMS.movedKeys.delete(data.key);
  roomsTake(j);
}

// The editor's whole layout: the floor order and every room in its order with its floor ("未分樓層" is stored
// as no floor).
function roomsLayout() {
  const rooms = (ROOMS.view && ROOMS.view.rooms) || [];
  const floors = roomsFloorOrder(rooms).filter((f) => f !== ROOMS_NO_FLOOR);
  return JSON.stringify({ floors, rooms: rooms.map((r) => ({ key: r.key, floor: r.floor })) });
}

document.addEventListener('click', (ev) => {
  const t = ev.target;
  if (!t || !t.closest || !t.closest('section[data-view="rooms/list"]')) return;
  if (t.dataset.roomsFilter) { ROOMS.filter = t.dataset.roomsFilter; drawRooms(); return; }
  if (t.id === 'rooms-edit-toggle') { ROOMS.editing = !ROOMS.editing; drawRooms(); return; }
  if (t.id === 'rooms-edit-done') {
    ROOMS.editing = false;
    if (!ROOMS.moved) { drawRooms(); return; }
    // Unsaved moves are given up: the stored layout is shown again.
    ROOMS.moved = false;
    ROOMS.movedKeys.clear();
    getJson('/api/rooms').then(roomsTake).catch(() => {});
    return;
  }
  if (t.id === 'rooms-add-floor') {
    const f = $('rooms-new-floor').value.trim();
    const order = roomsFloorOrder((ROOMS.view && ROOMS.view.rooms) || []);
    if (f && !order.includes(f)) { ROOMS.floors = order.concat([f]); ROOMS.moved = true; }
    $('rooms-new-floor').value = '';
    drawRooms();
    return;
  }
  if (t.id === 'rooms-save-all') { roomsSave({ layout: roomsLayout() }); return; }
  const order = roomsFloorOrder((ROOMS.view && ROOMS.view.rooms) || []);
  const move = (i, d) => {
    const j = i + d;
    if (j < 0 || j >= order.length) return;
    [order[i], order[j]] = [order[j], order[i]];
    roomsApplyOrder(order);
  };
  if (t.dataset.roomsUp) { move(Number(t.dataset.roomsUp), -1); return; }
  if (t.dataset.roomsDown) { move(Number(t.dataset.roomsDown), 1); return; }
  if (t.dataset.roomsDrop) { roomsApplyOrder(order.filter((f) => f !== order[Number(t.dataset.roomsDrop)])); return; }
  if (t.hasAttribute('data-rooms-save')) {
    const card = t.closest('.room-card');
    roomsSave({ key: card.dataset.key, floor: card.querySelector('[data-rooms-floor]').value.trim(), room: card.querySelector('[data-rooms-room]').value.trim() });
    return;
  }
  if (t.dataset.roomsPeople && typeof go === 'function') go('people', 'list', true, '#people/list?q=' + encodeURIComponent(t.dataset.roomsPeople));
});

document.addEventListener('change', (ev) => {
  const t = ev.target;
  if (t && t.id === 'rooms-sort-desc' && t.checked && ROOMS.view) roomsApplyOrder(roomsFloorOrder(ROOMS.view.rooms || []).sort(roomsFloorCompare));
});

// Drag and drop in the editor: rooms onto rooms or floors, floor rows onto floor rows.
function roomsDropAt(ev) {
  const t = ev.target && ev.target.closest ? ev.target : null;
  if (!t || !ROOMS.drag || !ROOMS.view) return null;
  const floorBox = t.closest('section[data-view="rooms/list"] .rooms-floor');
  if (!floorBox) return null;
  const card = ROOMS.drag.kind === 'room' ? t.closest('.room-card') : null;
  return { el: card || floorBox, floor: floorBox.dataset.floor, before: card ? card.dataset.key : null };
}
document.addEventListener('dragstart', (ev) => {
  const t = ev.target;
  if (!t || !t.closest || !t.closest('section[data-view="rooms/list"]') || !ROOMS.editing) return;
  if (t.classList && t.classList.contains('room-card')) ROOMS.drag = { kind: 'room', value: t.dataset.key };
  else if (t.tagName === 'H3' && t.parentElement.classList.contains('rooms-floor')) ROOMS.drag = { kind: 'floor', value: t.parentElement.dataset.floor };
  else return;
  ev.dataTransfer.effectAllowed = 'move';
  ev.dataTransfer.setData('text/plain', ROOMS.drag.value);
});
document.addEventListener('dragover', (ev) => {
  const at = roomsDropAt(ev);
  if (!at) return;
  ev.preventDefault();
  document.querySelectorAll('.drop-target').forEach((x) => { if (x !== at.el) x.classList.remove('drop-target'); });
  at.el.classList.add('drop-target');
});
document.addEventListener('drop', (ev) => {
  const at = roomsDropAt(ev);
  if (!at) return;
  ev.preventDefault();
  const drag = ROOMS.drag;
  ROOMS.drag = null;
  ROOMS.stale = false;
  if (drag.kind === 'room') roomsDropRoom(drag.value, at.floor, at.before);
  else roomsDropFloor(drag.value, at.floor);
});
document.addEventListener('dragend', () => {
  if (!ROOMS.drag && !ROOMS.stale) return;
  ROOMS.drag = null;
  document.querySelectorAll('.drop-target').forEach((x) => x.classList.remove('drop-target'));
  if (ROOMS.stale) { ROOMS.stale = false; drawRooms(); }
});
document.addEventListener('input', (ev) => {
  if (ev.target && ev.target.id === 'rooms-search') { ROOMS.q = ev.target.value; drawRooms(); }
});

OPENERS['rooms/list'] = openRooms;

// Access groups: the doors of each group as tiles grouped by area, the door numbers of multi-door controllers,
// copy and delete, and the offer to write the affected people afterwards. It works on the shared catalogue
// (GET /api/access) and saves through the group routes; it writes nothing to controllers itself.

const GRP_DIRS = { in: '進', out: '出', single: '單機' };
const GRP_ALL_MASK = 65535;

const GRP = {
  id: '', name: '', masks: new Map(), snapshot: '', advanced: false, search: '', busy: '', wired: false,
  isNew: false, feedbackBad: false, members: null, membersOpen: false, ask: null,
};

function grpGroups() { return CATALOG.groups || []; }
function grpFind(id) { return grpGroups().find((g) => String(g.id) === String(id)) || null; }
function grpBuiltin() { return grpGroups().find((g) => g.builtin === 'all') || null; }
function grpCurrent() { return GRP.isNew ? null : grpFind(GRP.id); }
function grpIsBuiltin() { const g = grpCurrent(); return !!g && g.builtin === 'all'; }
function grpDeviceLabel(d) { return d.node + '-' + (d.name || '未命名卡機'); }

function grpSnapshotOf(name, masks) {
  const pairs = Array.from(masks.entries()).sort((a, b) => (a[0] < b[0] ? -1 : a[0] > b[0] ? 1 : 0));
  return JSON.stringify([String(name || '').trim(), pairs]);
}
function grpDirty() { return grpSnapshotOf(GRP.name, GRP.masks) !== GRP.snapshot; }

// Controllers with the same area and non-empty door name form one door; every other controller is a door alone.
function grpDoors() {
  const doors = [];
  const byName = new Map();
  for (const d of CATALOG.devices || []) {
    if (d.door_name) {
      const k = (d.area || '') + '\u0000' + d.door_name;
      if (byName.has(k)) { byName.get(k).devices.push(d); continue; }
      const door = { area: d.area || '', name: d.door_name, devices: [d] };
      byName.set(k, door);
      doors.push(door);
    } else {
      doors.push({ area: d.area || '', name: '', devices: [d] });
    }
  }
  return doors;
}
function grpDoorKey(door) { return door.devices.map((d) => d.key).join(','); }
function grpDoorSelected(door) { return door.devices.every((d) => GRP.masks.has(d.key)); }

// The doors open to a saved group (its masks above 0 there; every door for the built-in group).
function grpOpenDoorCount(g) {
  if (g.builtin === 'all') return grpDoors().length;
  const bits = g.door_bits || {};
  return grpDoors().filter((door) => door.devices.every((d) => Number(bits[d.key] || 0) > 0)).length;
}
function grpSelectedDoorCount() { return grpDoors().filter(grpDoorSelected).length; }

// A controller that no group opens (the built-in group counts only with members): every swipe there is refused.
function grpUncovered(key) {
  return !grpGroups().some((g) => (g.builtin === 'all' ? Number(g.members) > 0 : Number((g.door_bits || {})[key] || 0) > 0));
}

function grpMaskLabel(mask) {
  if (mask === GRP_ALL_MASK) return '全門';
  if (mask === 0) return '不開放任何門';
  const doors = [];
  for (let n = 1; n <= 16; n++) if (mask & (1 << (n - 1))) doors.push(n);
  return '門號 ' + doors.join('、');
}

function grpLoad(g) {
  GRP.isNew = false;
  GRP.id = g ? String(g.id) : '';
  GRP.name = g ? g.name : '';
  GRP.masks = new Map();
  if (g) {
    for (const d of CATALOG.devices || []) {
      const mask = g.builtin === 'all' ? GRP_ALL_MASK : Number((g.door_bits || {})[d.key] || 0);
      if (mask > 0) GRP.masks.set(d.key, mask);
    }
  }
  GRP.snapshot = grpSnapshotOf(GRP.name, GRP.masks);
  GRP.advanced = Array.from(GRP.masks.values()).some((m) => m !== GRP_ALL_MASK);
  GRP.members = null;
  GRP.membersOpen = false;
  GRP.feedbackBad = false;
  setFeedback('group-feedback', '', true);
}

// Leaving a group with changes asks first; while a request runs, nothing moves.
function grpMayLeave() {
  if (GRP.busy) { toast('門組正在更新，請稍候。', false); return false; }
  if (grpDirty() && !confirm('門組有尚未儲存的修改，確定離開？')) return false;
  return true;
}

function grpDrawList() {
  const groups = grpGroups();
  const search = $('g-search');
  search.hidden = groups.length < 8 && !GRP.search;
  const text = GRP.search.trim().toLowerCase();
  const rows = groups.filter((g) => !text || String(g.name).toLowerCase().includes(text) || (!GRP.isNew && String(g.id) === GRP.id));
  const html = rows.map((g) => {
    const selected = !GRP.isNew && String(g.id) === GRP.id;
    const doors = selected ? grpSelectedDoorCount() : grpOpenDoorCount(g);
    const meta = (g.builtin === 'all' ? '內建 · ' : '') + g.members + ' 人 · ' + doors + ' 門';
    return '<button type="button" class="grp-item' + (selected ? ' active' : '') + '" data-grp-id="' + esc(g.id) + '"' +
      (selected ? ' aria-current="true"' : '') + '>' + listIcon(g.builtin === 'all' ? 'lock' : 'folder') + ' ' +
      '<span class="grp-name">' + esc(selected ? GRP.name || g.name : g.name) + '</span><span class="small muted"> ' + esc(meta) + '</span></button>';
  });
  if (GRP.isNew) {
    rows.push(null);
    html.push('<button type="button" class="grp-item active" aria-current="true" data-grp-id="">' + listIcon('folder') + ' ' +
      '<span class="grp-name">' + esc(GRP.name || '新門組') + '</span><span class="small muted"> 未儲存 · ' + grpSelectedDoorCount() + ' 門</span></button>');
  }
  $('g-list').innerHTML = html.join('');
}

function grpDrawDoors() {
  const box = $('group-devices');
  const locked = grpIsBuiltin();
  const doors = grpDoors();
  if (!doors.length) { box.innerHTML = '<p class="muted">還沒有卡機；先到「卡機清單」新增卡機。</p>'; return; }
  const areas = new Map();
  for (const door of doors) {
    if (!areas.has(door.area)) areas.set(door.area, []);
    areas.get(door.area).push(door);
  }
  const names = Array.from(areas.keys()).sort((a, b) => {
    if (!a !== !b) return a ? -1 : 1;
    return a.localeCompare(b, 'zh-Hant-TW');
  });
  box.innerHTML = names.map((area) => {
    const list = areas.get(area);
    const picked = list.filter(grpDoorSelected).length;
    const tiles = list.map((door) => {
      const on = grpDoorSelected(door);
      const first = door.devices[0];
      const title = door.name || grpDeviceLabel(first);
      let sub;
      if (door.devices.length > 1) sub = door.devices.map((d) => GRP_DIRS[d.direction] || GRP_DIRS.single).join('／') + ' ' + door.devices.length + ' 台';
      else sub = door.name ? grpDeviceLabel(first) : first.address;
      const bare = !on && door.devices.some((d) => grpUncovered(d.key));
      return '<button type="button" class="grp-tile' + (on ? ' on' : '') + '" aria-pressed="' + on + '" data-grp-door="' + esc(grpDoorKey(door)) + '"' +
        (locked ? ' disabled' : '') + '><strong>' + esc(title) + '</strong><span class="small muted">' + esc(sub) + '</span>' +
        (bare ? '<span class="badge warn" title="所有人刷卡都會被拒絕">尚未加入任何門組</span>' : '') + '</button>';
    }).join('');
    return '<fieldset class="grp-area"><legend>' + esc(area || '未分區域') + ' <span class="small muted">' + picked + '／' + list.length + '</span>' +
      (locked ? '' : ' <button type="button" class="btn ghost sm" data-grp-area-all="' + esc(area) + '">全選</button>' +
        '<button type="button" class="btn ghost sm" data-grp-area-none="' + esc(area) + '">全不選</button>') +
      '</legend><div class="grp-tiles">' + tiles + '</div></fieldset>';
  }).join('');
}

function grpDrawAdvanced() {
  const box = $('group-advanced');
  box.hidden = !GRP.advanced;
  $('group-advanced-toggle').textContent = GRP.advanced ? '隱藏進階門號' : '進階：門號';
  if (!GRP.advanced) return;
  const locked = grpIsBuiltin();
  const chosen = (CATALOG.devices || []).filter((d) => GRP.masks.has(d.key));
  if (!chosen.length) { box.innerHTML = '<p class="muted">先點選上面的門。</p>'; return; }
  box.innerHTML = chosen.map((d) => {
    const mask = GRP.masks.get(d.key);
    let boxes = '';
    for (let n = 1; n <= 16; n++) {
      boxes += '<label class="grp-bit"><input type="checkbox" data-grp-bit="' + esc(d.key) + '" value="' + n + '"' +
        (mask & (1 << (n - 1)) ? ' checked' : '') + (locked ? ' disabled' : '') + '>' + n + '</label>';
    }
    return '<div class="grp-bits" data-grp-bits="' + esc(d.key) + '"><strong>' + esc(grpDeviceLabel(d)) + '</strong> ' +
      '<span class="small muted" data-grp-mask-label>' + esc(grpMaskLabel(mask)) + '</span><div>' + boxes + '</div></div>';
  }).join('');
}

function grpStateText() {
  if (GRP.busy === 'save') return '儲存中…';
  if (GRP.busy === 'delete') return '刪除中…';
  if (GRP.feedbackBad) return '儲存未完成';
  if (grpDirty()) return '未儲存變更';
  if (!GRP.isNew && GRP.id) return '已儲存於電腦';
  return '輸入門組名稱後儲存';
}

function grpDraw() {
  const locked = grpIsBuiltin();
  const g = grpCurrent();
  $('group-current').textContent = (locked ? '目前查看' : '目前編輯') + '：' + (GRP.name || (GRP.isNew ? '新門組' : ''));
  const name = $('g-name');
  if (document.activeElement !== name) name.value = GRP.name;
  name.disabled = locked;
  $('group-builtin-note').hidden = !locked;
  $('group-delete').disabled = locked || GRP.isNew;
  const members = g ? Number(g.members) : 0;
  const toggle = $('group-members-toggle');
  toggle.textContent = members + ' 人';
  toggle.disabled = members === 0;
  toggle.setAttribute('aria-expanded', String(GRP.membersOpen));
  $('group-members').hidden = !GRP.membersOpen;
  $('group-summary').textContent = grpSelectedDoorCount() + ' 門';
  $('group-savebar').hidden = locked;
  $('group-state').textContent = grpStateText();
  $('save-group').disabled = !grpDirty() || !!GRP.busy;
  $('group-editor').inert = !!GRP.busy;
  grpDrawList();
  grpDrawDoors();
  grpDrawAdvanced();
}

function grpSelect(id) {
  const g = grpFind(id);
  grpLoad(g || grpBuiltin() || grpGroups()[0] || null);
  grpDraw();
}

function grpToggleDoor(key) {
  const door = grpDoors().find((d) => grpDoorKey(d) === key);
  if (!door) return;
  if (grpDoorSelected(door)) door.devices.forEach((d) => GRP.masks.delete(d.key));
  else door.devices.forEach((d) => { if (!GRP.masks.has(d.key)) GRP.masks.set(d.key, GRP_ALL_MASK); });
  grpDraw();
}

function grpSetArea(area, on) {
  for (const door of grpDoors()) {
    if (door.area !== area) continue;
    for (const d of door.devices) {
      if (!on) GRP.masks.delete(d.key);
      else if (!GRP.masks.has(d.key)) GRP.masks.set(d.key, GRP_ALL_MASK);
    }
  }
  grpDraw();
}

function grpBitChanged(key) {
  let mask = 0;
  document.querySelectorAll('input[data-grp-bit]').forEach((el) => {
    if (el.getAttribute('data-grp-bit') === key && el.checked) mask |= 1 << (Number(el.value) - 1);
  });
  GRP.masks.set(key, mask);
  grpDraw();
}

async function grpReloadCatalog() {
  await loadCatalog();
  // The people screens redraw their door-group and time-zone panels from the catalogue when they land.
}

async function grpPeopleOf(groupId) {
  const list = await getJson('/api/users');
  if (!Array.isArray(list)) throw new Error((list && list.msg) || '成員載入失敗');
  return list.filter((u) => String(u.group_id) === String(groupId));
}

async function grpDrawMembers() {
  const box = $('group-members');
  box.innerHTML = '<p class="muted">載入中…</p>';
  try {
    const people = await grpPeopleOf(GRP.id);
    box.innerHTML = people.length ? '<ul class="grp-members">' + people.map((u) =>
      '<li><a href="#people/person?user_no=' + esc(u.user_no) + '">' + esc(u.name || '未命名') + '</a> <span class="small muted">#' + esc(u.user_no) + '</span></li>').join('') + '</ul>'
      : '<p class="muted">尚無成員</p>';
  } catch (e) {
    box.innerHTML = '<p class="bad-text">成員載入失敗</p>';
  }
}

// The offer to write people whose doors changed: the people screens' write, queued, followed and counted.
function grpAsk(title, text, users) {
  GRP.ask = users;
  $('group-ask-title').textContent = title;
  $('group-ask-text').textContent = text;
  $('group-ask').showModal();
}
async function grpAskSync() {
  const users = GRP.ask || [];
  $('group-ask').close();
  GRP.ask = null;
  await applyPeopleToControllers(users, toast);
}
function grpAskLater() {
  $('group-ask').close();
  GRP.ask = null;
  toast('已存到電腦，卡機還沒寫入；之後到「同步卡機」寫入。', true);
}

// A save or delete with the editor inert while it runs; the reply when it succeeded, else none, with the refusal
// (or the lost-reply text) in the feedback and the editor as it was.
async function grpRequest(kind, path, data, lostText) {
  GRP.busy = kind;
  grpDraw();
  let j = null;
  try { j = await post(path, data); } catch (e) { j = null; }
  GRP.busy = '';
  if (j && j.ok) return j;
  GRP.feedbackBad = true;
  grpDraw();
  setFeedback('group-feedback', j ? j.msg : lostText, false);
  return null;
}

async function grpSave() {
  if (grpIsBuiltin()) { setFeedback('group-feedback', '「全部門（ALL）」是系統內建門組，不能改名或改門。', false); return; }
  const name = GRP.name.trim();
  if (!name) { setFeedback('group-feedback', '請填寫門組名稱。', false); return; }
  if (Array.from(GRP.masks.values()).some((m) => m === 0)) {
    GRP.advanced = true;
    GRP.feedbackBad = true;
    grpDraw();
    setFeedback('group-feedback', '已選的門在「進階：門號」至少要選一個門號。', false);
    return;
  }
  const loaded = JSON.parse(GRP.snapshot)[1];
  const keys = Array.from(GRP.masks.keys()).sort();
  const doorsChanged = JSON.stringify(loaded) !== JSON.stringify(keys.map((k) => [k, GRP.masks.get(k)]));
  const data = { id: GRP.isNew ? '' : GRP.id, name, devices: keys.join(',') };
  for (const k of keys) data['doors:' + k] = GRP.masks.get(k);
  const j = await grpRequest('save', '/api/access/group/save', data, '未取得儲存結果，請重新載入核對。');
  if (!j) return;
  await grpReloadCatalog();
  grpSelect(j.id);
  setFeedback('group-feedback', j.msg, true);
  const g = grpFind(j.id);
  if (doorsChanged && g && Number(g.members) > 0 && hasPermission('access')) {
    try {
      const people = await grpPeopleOf(j.id);
      if (people.length) {
        grpAsk('已儲存', '同步這 ' + people.length + ' 位到卡機？門組「' + g.name + '」的門有變更，寫入後會讀回核對。', people.map((u) => u.user_no));
      }
    } catch (e) { /* the list could not be read: nothing to offer */ }
  }
}

async function grpDelete() {
  const g = grpCurrent();
  if (!g || g.builtin === 'all' || GRP.busy) return;
  let text = '刪除門組「' + g.name + '」？\n';
  if (Number(g.members) > 0) text += '這 ' + g.members + ' 位會改成「全部門（ALL）」，可以進所有的門。\n';
  text += '刪除後無法復原。';
  if (!confirm(text)) return;
  const j = await grpRequest('delete', '/api/access/group/delete', { id: g.id }, '未取得刪除結果，請重新載入核對。');
  if (!j) return;
  await grpReloadCatalog();
  const builtin = grpBuiltin();
  grpSelect(builtin ? builtin.id : '');
  setFeedback('group-feedback', j.msg, true);
  toast(j.msg, true);
  if (hasPermission('access') && (j.users || []).length) {
    grpAsk('門組已刪除', '同步這 ' + j.users.length + ' 位到卡機？他們已改成「全部門（ALL）」，寫入後會讀回核對。', j.users);
  }
}

function grpNew(copyOf) {
  if (!grpMayLeave()) return;
  const masks = copyOf ? new Map(GRP.masks) : new Map();
  const name = copyOf ? Array.from(GRP.name + ' 複本').slice(0, 60).join('') : '';
  GRP.isNew = true;
  GRP.id = '';
  GRP.name = name;
  GRP.masks = masks;
  GRP.snapshot = grpSnapshotOf('', new Map());
  GRP.advanced = Array.from(masks.values()).some((m) => m !== GRP_ALL_MASK);
  GRP.feedbackBad = false;
  GRP.membersOpen = false;
  setFeedback('group-feedback', '', true);
  grpDraw();
  $('g-name').focus();
}

function grpWire() {
  if (GRP.wired) return;
  GRP.wired = true;
  $('g-list').addEventListener('click', (ev) => {
    const b = ev.target.closest('[data-grp-id]');
    if (!b) return;
    const id = b.getAttribute('data-grp-id');
    if (!id || (!GRP.isNew && id === GRP.id)) return;
    if (!grpMayLeave()) return;
    grpSelect(id);
  });
  $('g-search').addEventListener('input', (ev) => { GRP.search = ev.target.value; grpDrawList(); });
  $('g-new').addEventListener('click', () => grpNew(false));
  $('g-name').addEventListener('input', (ev) => { GRP.name = ev.target.value; GRP.feedbackBad = false; grpDraw(); });
  $('group-devices').addEventListener('click', (ev) => {
    const tile = ev.target.closest('[data-grp-door]');
    if (tile) { grpToggleDoor(tile.getAttribute('data-grp-door')); return; }
    const all = ev.target.closest('[data-grp-area-all]');
    if (all) { grpSetArea(all.getAttribute('data-grp-area-all'), true); return; }
    const none = ev.target.closest('[data-grp-area-none]');
    if (none) grpSetArea(none.getAttribute('data-grp-area-none'), false);
  });
  $('group-advanced').addEventListener('change', (ev) => {
    const box = ev.target.closest('[data-grp-bit]');
    if (box) grpBitChanged(box.getAttribute('data-grp-bit'));
  });
  $('group-copy').addEventListener('click', () => { $('group-menu').open = false; grpNew(true); });
  $('group-advanced-toggle').addEventListener('click', () => { $('group-menu').open = false; GRP.advanced = !GRP.advanced; grpDraw(); });
  $('group-delete').addEventListener('click', () => { $('group-menu').open = false; grpDelete(); });
  $('group-members-toggle').addEventListener('click', () => {
    GRP.membersOpen = !GRP.membersOpen;
    grpDraw();
    if (GRP.membersOpen) grpDrawMembers();
  });
  $('save-group').addEventListener('click', grpSave);
  $('group-ask-sync').addEventListener('click', grpAskSync);
  $('group-ask-later').addEventListener('click', grpAskLater);
  $('group-back').addEventListener('click', () => {
    const back = ROUTE.query.get('back') || '';
    if (back.startsWith('people/')) go('people', back.split('/')[1].split('?')[0], true, '#' + back);
  });
}

OPENERS['access/groups'] = async (route) => {
  grpWire();
  const back = route.query.get('back') || '';
  $('group-back').hidden = !back.startsWith('people/');
  try {
    await grpReloadCatalog();
  } catch (e) {
    setFeedback('group-feedback', e.message || '讀取失敗', false);
  }
  const wanted = route.query.get('id');
  if (wanted && grpFind(wanted)) grpSelect(wanted);
  else if (!GRP.isNew && GRP.id && grpFind(GRP.id)) grpSelect(GRP.id);
  else if (GRP.isNew) grpDraw();
  else grpSelect('');
};

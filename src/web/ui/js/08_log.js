// Access log: the home page's table of passes, refusals and remote door commands, with a day view that follows new
// events live, a range view, filters, sorting, paging, per-account columns, Excel and CSV export, row shortcuts,
// the explanation of one refusal ("為什麼？") with its action buttons, and the collection holds an operator may
// resolve. The server filters, numbers and sorts; this draws.

const LGX_COLUMNS = [
  ['seq', '流水號'], ['date', '日期'], ['time', '時間'], ['area', '區域'], ['door', '門'], ['direction', '方向'],
  ['user_no', '用戶位置'], ['name', '姓名'], ['alias', '別名'], ['emp_id', '工號'], ['dept', '部門'], ['title', '職稱'],
  ['card', '卡號'], ['result', '結果'], ['event', '事件說明'], ['device', '卡機（站號）'],
];
const LGX_DEFAULT_COLS = ['seq', 'date', 'time', 'door', 'direction', 'user_no', 'name', 'dept', 'result'];
const LGX_SORTABLE = ['seq', 'date', 'time', 'door', 'user_no', 'name'];
const LGX_KINDS = [['pass', '刷卡通行'], ['remote', '遠端開門'], ['device', '卡機狀態'], ['system', '系統']];
const LGX_DIRS = { in: '進', out: '出' };
const LGX_MODE_KEY = 'vorn-access-log-mode';
const LGX_LIMIT = 100000;

const LGX = {
  mode: 'day', day: '', from: '', to: '', rangeFilled: false,
  page: 1, total: 0, rows: [], pageSize: 100,
  cols: LGX_DEFAULT_COLS.slice(), order: 'seq', desc: false,
  exclude: new Set(), people: new Set(), depts: new Set(), doors: new Set(), ufrom: '', uto: '',
  opts: { people: [], departments: [], devices: [] }, entries: { people: [], depts: [], doors: [] }, loaded: false,
  unseen: 0, seen: new Set(), req: 0, timer: 0, openPicker: '', pickerTimer: 0, qTimer: 0, wired: false,
  statusTimer: 0, why: '',
};

// ---- Small helpers -----------------------------------------------------------------------------------------
function lgxToday() { return localDateInput(); }
function lgxDate(text) { const [y, m, d] = String(text).split('-').map(Number); return new Date(y, m - 1, d); }
function lgxShift(text, days) { const d = lgxDate(text); d.setDate(d.getDate() + days); return dateText(d); }
function lgxOwnMode() { return !!AUTH && !(AUTH.permissions || []).length && !isPlainViewer(); }
function lgxHeading(key) {
  if (isCommunity() || isLodging()) {
    if (key === 'dept') return isLodging() ? '房號' : '戶別';
    if (key === 'title') return '身分';
    if (key === 'emp_id') return '編號';
  }
  const c = LGX_COLUMNS.find((x) => x[0] === key);
  return c ? c[1] : key;
}
function lgxDeptHeading() { return lgxHeading('dept'); }
function lgxPages() { return Math.max(1, Math.ceil(LGX.total / LGX.pageSize)); }
function lgxTimeOrder() { return LGX.order === 'seq' || LGX.order === 'date' || LGX.order === 'time'; }
function lgxIsToday() { return LGX.mode === 'day' && LGX.day === lgxToday(); }
function lgxTail() { return lgxIsToday() && LGX.order === 'seq' && !LGX.desc; }
function lgxVisible() { const s = document.querySelector('section[data-view="log/list"]'); return !!s && !s.hidden; }
function lgxRowKey(r) { return r.origin + ':' + r.id; }

// The day box: MM/DD（weekday）, with the year in front when it is not this year.
function lgxDayLabel(text) {
  const d = lgxDate(text);
  const wd = '日一二三四五六'[d.getDay()];
  const md = pad2(d.getMonth() + 1) + '/' + pad2(d.getDate()) + '（' + wd + '）';
  return d.getFullYear() === new Date().getFullYear() ? md : d.getFullYear() + '/' + md;
}

// The quick ranges, each from and to.
function lgxQuickRange(kind) {
  const today = lgxToday();
  const now = lgxDate(today);
  const monday = lgxShift(today, -((now.getDay() + 6) % 7));
  if (kind === 'today') return [today, today];
  if (kind === 'yesterday') { const y = lgxShift(today, -1); return [y, y]; }
  if (kind === 'week') return [monday, today];
  if (kind === 'lastweek') return [lgxShift(monday, -7), lgxShift(monday, -1)];
  if (kind === 'month') return [today.slice(0, 8) + '01', today];
  if (kind === 'lastmonth') {
    const first = lgxDate(today.slice(0, 8) + '01');
    const end = lgxShift(dateText(first), -1);
    return [end.slice(0, 8) + '01', end];
  }
  return null;
}
function lgxMatchQuick() {
  const sel = $('lgx-quick');
  let match = '';
  for (const k of ['today', 'yesterday', 'week', 'lastweek', 'month', 'lastmonth']) {
    const r = lgxQuickRange(k);
    if (r[0] === $('lgx-from').value && r[1] === $('lgx-to').value) { match = k; break; }
  }
  sel.value = match;
}

// ---- Filters -----------------------------------------------------------------------------------------------
function lgxPeopleEntries() {
  return (LGX.opts.people || []).map((p) => ({
    id: String(p.user_no),
    label: String(p.user_no) + ' ' + (p.name || '用戶位置 ' + p.user_no) + (p.inactive ? '（已離職）' : ''),
    name: p.name || '用戶位置 ' + p.user_no,
    group: p.dept || '未設定' + lgxDeptHeading(),
    search: String(p.user_no) + ' ' + (p.name || ''),
  }));
}
function lgxDeptEntries() {
  const out = (LGX.opts.departments || []).map((d) => ({ id: String(d.id), label: d.name, name: d.name, group: '', search: d.name }));
  if ((LGX.opts.people || []).some((p) => !p.dept)) {
    const label = '未設定' + lgxDeptHeading();
    out.push({ id: '0', label, name: label, group: '', search: label });
  }
  return out;
}
// Controllers with the same area and door name form one door; a controller without a door name is its own door.
function lgxDoorEntries() {
  const doors = new Map();
  for (const d of LGX.opts.devices || []) {
    const key = d.door_name ? (d.area || '') + '\u0000' + d.door_name : 'device\u0000' + d.key;
    if (!doors.has(key)) doors.set(key, { keys: [], name: d.door_name || d.name || d.key, area: d.area || '', dirs: new Set() });
    const door = doors.get(key);
    door.keys.push(d.key);
    if (LGX_DIRS[d.direction]) door.dirs.add(d.direction);
  }
  return Array.from(doors.values()).map((door) => {
    const dirs = ['in', 'out'].filter((x) => door.dirs.has(x)).map((x) => LGX_DIRS[x]);
    const label = door.name + (dirs.length ? '（' + dirs.join('／') + '）' : '');
    return { id: door.keys.join(','), label, name: (door.area ? door.area + ' ' : '') + door.name, group: door.area || '未分區域', search: label };
  });
}

// The entries are built once when the options load (LGX.entries); every filter, tag and picker reads them there.
const LGX_PICKERS = {
  people: { set: 'people', unit: '位', all: () => '全部人員', entries: () => LGX.entries.people, range: true },
  depts: { set: 'depts', unit: '個', all: () => '全部' + lgxDeptHeading(), entries: () => LGX.entries.depts },
  doors: { set: 'doors', unit: '扇', all: () => '全部門', entries: () => LGX.entries.doors },
};

// The most entries a picker lists at once.
const LGX_PICK_LIMIT = 200;

// Picking nothing or everything means no filter: the picked ids, or none.
function lgxPicked(kind) {
  const p = LGX_PICKERS[kind];
  const entries = p.entries();
  const set = LGX[p.set];
  const picked = entries.filter((e) => set.has(e.id));
  if (!picked.length || picked.length === entries.length) return null;
  return picked;
}
function lgxNames(entries, unit) {
  const names = entries.map((e) => e.name);
  if (names.length <= 2) return names.join('、');
  return names.slice(0, 2).join('、') + ' 等 ' + names.length + ' ' + unit;
}
function lgxRangeText() {
  if (!LGX.ufrom && !LGX.uto) return '';
  return '用戶位置 ' + (LGX.ufrom || '1') + '～' + (LGX.uto || '最後');
}

// The query of a load, without the page.
function lgxParams(from, to) {
  const q = new URLSearchParams();
  q.set('from', from);
  q.set('to', to);
  q.set('sort', LGX.desc ? 'desc' : 'asc');
  q.set('order', LGX.order);
  const people = lgxPicked('people');
  if (people) q.set('users', people.map((e) => e.id).join(','));
  if (LGX.ufrom) q.set('user_from', LGX.ufrom);
  if (LGX.uto) q.set('user_to', LGX.uto);
  const depts = lgxPicked('depts');
  if (depts) q.set('depts', depts.map((e) => e.id).join(','));
  const doors = lgxPicked('doors');
  if (doors) q.set('devices', doors.map((e) => e.id).join(','));
  const dir = $('lgx-dir').value;
  if (dir) q.set('direction', dir);
  const result = $('lgx-result').value;
  if (result && result !== 'all') q.set('result', result);
  const kw = $('lgx-q').value.trim();
  if (kw) q.set('q', kw);
  if (LGX.exclude.size) q.set('exclude', LGX_KINDS.map((k) => k[0]).filter((k) => LGX.exclude.has(k)).join(','));
  return q;
}

// The active filters, in their fixed order: the tag's text, the text in the query's description (none for the
// sort, which the description leaves out) and the way to remove the filter.
function lgxTagList() {
  const tags = [];
  const add = (tag, desc, clear) => tags.push({ tag, desc, clear });
  const same = (text, clear) => add(text, text, clear);
  const fullNames = (entries) => entries.map((e) => e.name).join('、');
  const people = lgxPicked('people');
  if (people) add('人員：' + lgxNames(people, '位'), '人員：' + fullNames(people), () => LGX.people.clear());
  const range = lgxRangeText();
  if (range) same(range, () => { LGX.ufrom = ''; LGX.uto = ''; });
  const depts = lgxPicked('depts');
  if (depts) {
    add(lgxDeptHeading() + '：' + lgxNames(depts, '個'), lgxDeptHeading() + '：' + fullNames(depts), () => LGX.depts.clear());
  }
  const doors = lgxPicked('doors');
  if (doors) add('門：' + lgxNames(doors, '扇'), '門：' + fullNames(doors), () => LGX.doors.clear());
  const dir = $('lgx-dir').value;
  if (dir) same('方向：' + LGX_DIRS[dir], () => { $('lgx-dir').value = ''; });
  const result = $('lgx-result').value;
  if (result && result !== 'all') same('結果：' + (result === 'allow' ? '通過' : '拒絕'), () => { $('lgx-result').value = 'all'; });
  const kw = $('lgx-q').value.trim();
  if (kw) same('關鍵字：' + kw, () => { $('lgx-q').value = ''; });
  if (LGX.exclude.size) {
    same('不含：' + LGX_KINDS.filter((k) => LGX.exclude.has(k[0])).map((k) => k[1]).join('、'), () => LGX.exclude.clear());
  }
  if (LGX.order !== 'seq' || LGX.desc) {
    add('排序：' + lgxHeading(LGX.order) + ' ' + (LGX.desc ? '↓' : '↑'), '', () => { LGX.order = 'seq'; LGX.desc = false; });
  }
  return tags;
}

// The description of the query: the first row of the workbook and the export's audit target.
function lgxDescription(from, to) {
  const parts = [from === to ? from : from + '～' + to];
  for (const t of lgxTagList()) if (t.desc) parts.push(t.desc);
  return parts.join('；');
}

function lgxDrawTags() {
  const tags = lgxTagList();
  $('lgx-tag-list').innerHTML = tags.map((t, i) =>
    '<button type="button" class="btn sm lgx-tag" data-lgx-tag="' + i + '" title="移除這個條件">' + esc(t.tag) + ' ×</button>').join('');
  $('lgx-tags').hidden = !tags.length;
  $('lgx-clear').hidden = tags.length < 2;
  const count = $('lgx-filter-count');
  count.textContent = String(tags.length);
  count.hidden = !tags.length;
  LGX.tagActions = tags.map((t) => t.clear);
}

function lgxDrawKinds() {
  $('lgx-kinds').innerHTML = LGX_KINDS.map((k) =>
    '<button type="button" class="btn sm lgx-chip" data-lgx-kind="' + k[0] + '" aria-pressed="' + (!LGX.exclude.has(k[0])) + '">' +
    esc(k[1]) + '</button>').join('');
}

// ---- Pickers -----------------------------------------------------------------------------------------------
function lgxPickerButtonText(kind) {
  const p = LGX_PICKERS[kind];
  const picked = lgxPicked(kind);
  let text = picked ? lgxNames(picked, p.unit) : p.all();
  if (p.range && lgxRangeText()) text = (picked ? text + '・' : '') + lgxRangeText();
  return text;
}
function lgxDrawPicker(kind) {
  const box = $('lgx-pick-' + kind);
  const p = LGX_PICKERS[kind];
  const open = LGX.openPicker === kind;
  let html = '<button type="button" class="btn sm" data-lgx-pick="' + kind + '" aria-expanded="' + open + '">' +
    esc(lgxPickerButtonText(kind)) + ' ▾</button>';
  if (open) {
    const entries = p.entries();
    const set = LGX[p.set];
    const search = (LGX.pickSearch || '').trim().toLowerCase();
    const shown = entries.filter((e) => !search || e.search.toLowerCase().includes(search));
    const groups = new Map();
    for (const e of shown) { if (!groups.has(e.group)) groups.set(e.group, []); groups.get(e.group).push(e); }
    const picked = entries.filter((e) => set.has(e.id)).length;
    const sum = picked ? '已選 ' + picked + '／' + entries.length + ' ' + p.unit : '共 ' + entries.length + ' ' + p.unit;
    html += '<div class="lgx-panel" data-lgx-panel="' + kind + '">' +
      '<input type="search" class="lgx-pick-search" data-lgx-search="' + kind + '" placeholder="搜尋" value="' + esc(LGX.pickSearch || '') + '">' +
      (p.range ? '<div class="toolbar small">用戶位置 <input class="lgx-range" data-lgx-range="from" inputmode="numeric" placeholder="1" value="' + esc(LGX.ufrom) +
        '"> ～ <input class="lgx-range" data-lgx-range="to" inputmode="numeric" placeholder="最後" value="' + esc(LGX.uto) + '"></div>' : '') +
      '<div class="toolbar small"><a href="#" data-lgx-all="' + kind + '">全選</a> <a href="#" data-lgx-none="' + kind + '">清除</a> <span class="muted">' + esc(sum) + '</span></div>' +
      '<div class="lgx-pick-list">';
    // A large site's people would be thousands of check boxes: every group is listed, but only the first
    // LGX_PICK_LIMIT entries under them; a search narrows the rest.
    let budget = LGX_PICK_LIMIT;
    for (const [group, items] of groups) {
      if (group) {
        const n = items.filter((e) => set.has(e.id)).length;
        html += '<label class="chk lgx-group"><input type="checkbox" data-lgx-group="' + kind + '" data-group="' + esc(group) + '"' +
          (n === items.length ? ' checked' : '') + (n && n < items.length ? ' data-mixed="1"' : '') + '> <b>' + esc(group) + '</b></label>';
      }
      for (const e of items) {
        if (budget <= 0) break;
        budget -= 1;
        html += '<label class="chk"><input type="checkbox" data-lgx-item="' + kind + '" value="' + esc(e.id) + '"' + (set.has(e.id) ? ' checked' : '') +
          '> ' + esc(e.label) + '</label>';
      }
    }
    if (shown.length > LGX_PICK_LIMIT) {
      html += '<div class="muted small" data-lgx-more="' + kind + '">另有 ' + (shown.length - LGX_PICK_LIMIT).toLocaleString() + ' ' + p.unit +
        '未列出，請輸入搜尋縮小範圍</div>';
    }
    html += '</div><button type="button" class="btn sm primary" data-lgx-done="' + kind + '">完成</button></div>';
  }
  box.innerHTML = html;
  box.querySelectorAll('input[data-mixed]').forEach((el) => { el.indeterminate = true; });
}
function lgxDrawPickers() {
  const own = lgxOwnMode();
  $('lgx-pick-people').hidden = own;
  $('lgx-pick-depts').hidden = own;
  $('lgx-pick-doors').hidden = LGX.entries.doors.length < 2;
  $('lgx-dir-field').hidden = !(LGX.opts.devices || []).some((d) => d.direction === 'in' || d.direction === 'out');
  for (const k of Object.keys(LGX_PICKERS)) lgxDrawPicker(k);
}
function lgxPickerChanged() {
  lgxDrawTags();
  clearTimeout(LGX.pickerTimer);
  LGX.pickerTimer = setTimeout(() => lgxLoad(1), 400);
}
function lgxClosePicker() {
  if (!LGX.openPicker) return;
  const kind = LGX.openPicker;
  LGX.openPicker = '';
  LGX.pickSearch = '';
  lgxDrawPicker(kind);
}

// ---- Drawing -----------------------------------------------------------------------------------------------
function lgxResultCell(r) {
  const ev = String(r.event || '');
  const bar = ev.indexOf('｜');
  const tag = bar < 0 ? ev : ev.slice(0, bar);
  const detail = bar < 0 ? '' : ev.slice(bar + 1);
  if (tag === '允許') return '<span class="badge ok">通過</span>';
  if (tag === '拒絕') return '<span class="badge bad">拒絕</span>' + (detail ? ' <span class="small">' + esc(detail) + '</span>' : '');
  if (r.kind === 'remote') return '<span class="badge info">遠端開門</span> <span class="small">' + esc(ev.replace(/^本系統｜遠端開門/, '')) + '</span>';
  const warn = r.kind === 'device' && /警報|故障|中斷|離線|脅迫|求助/.test(ev);
  return '<span class="badge' + (warn ? ' warn' : '') + '">' + esc(tag) + '</span>' + (detail ? ' <span class="small">' + esc(detail) + '</span>' : '');
}

// The visible text of a cell (the CSV export writes it) and its HTML.
function lgxCellText(r, key) {
  const t = r.time || '';
  switch (key) {
    case 'seq': return String(r.seq);
    case 'date': return t.slice(0, 10);
    case 'time': return t.slice(11, 19);
    case 'area': return r.area || '';
    case 'door': return r.door_name || r.device_name || '';
    case 'direction': return LGX_DIRS[r.direction] || '';
    case 'user_no': return r.user_no ? String(r.user_no) : '';
    case 'name': return r.user_no ? (r.name || '用戶位置 ' + r.user_no) : '';
    case 'alias': return r.alias || '';
    case 'emp_id': return r.emp_id || '';
    case 'dept': return r.dept || '';
    case 'title': return r.title || '';
    case 'card': return r.card === '—' ? '' : (r.card || '');
    case 'result': {
      if (String(r.event).startsWith('允許｜')) return '通過';
      if (String(r.event).startsWith('拒絕｜')) return '拒絕';
      return '';
    }
    case 'event': return r.event || '';
    case 'device': return r.node ? r.node + ' · ' + r.device_name : (r.device_name || '');
  }
  return '';
}
function lgxCellHtml(r, key) {
  if (key === 'seq') return '<span class="mono">' + esc(r.seq) + '</span>';
  if (key === 'direction') return LGX_DIRS[r.direction] ? '<span class="badge">' + LGX_DIRS[r.direction] + '</span>' : '';
  if (key === 'result') return lgxResultCell(r);
  if (key === 'event') return eventBadge(r.event);
  return esc(lgxCellText(r, key));
}

// The obvious next step of a row, for the rights the account holds.
function lgxShortcuts(r) {
  const out = [];
  const card = r.card && r.card !== '—';
  const refusedCard = (r.func_code === 0 || r.func_code === 3) && r.reason !== 'no_door';
  if (refusedCard && card && !r.card_owner && hasPermission('people')) {
    out.push('<button type="button" class="btn sm" data-lgx-act="new" data-card="' + esc(r.card) + '" data-at="' + esc(String(r.time || '').slice(0, 16)) + '">新增人員</button>');
  } else if (refusedCard && r.card_owner && r.source_device && hasPermission('access')) {
    out.push('<button type="button" class="btn sm" data-lgx-act="sync" data-device="' + esc(r.source_device) + '" data-user="' + esc(r.card_owner) +
      '" data-name="' + esc(r.card_owner_name) + '" data-door="' + esc(r.door_name || r.device_name) + '">同步卡機</button>');
  } else if (r.card_owner && hasPermission('people')) {
    out.push('<button type="button" class="btn sm" data-lgx-act="person" data-user="' + esc(r.card_owner) + '">查看人員</button>');
  }
  if ((r.func_code === 5 || r.reason === 'no_door') && r.user_no && r.id && hasPermission('access')) {
    out.push('<button type="button" class="btn sm" data-lgx-why="' + esc(lgxRowKey(r)) + '">加入門組</button>');
  }
  if (r.kind === 'device' && r.source_device && canSee('access', 'settings')) {
    out.push('<button type="button" class="btn sm" data-lgx-act="devices" data-device="' + esc(r.source_device) + '">卡機清單</button>');
  }
  if (String(r.event).startsWith('拒絕｜') && r.source_device && hasPermission('access')) {
    out.push('<button type="button" class="btn sm" data-lgx-why="' + esc(lgxRowKey(r)) + '">為什麼？</button>');
  }
  if (r.orphan && r.source_device && hasPermission('access')) {
    out.push('<button type="button" class="btn sm" data-lgx-act="purge" data-device="' + esc(r.source_device) + '" data-user="' + esc(r.user_no) +
      '" title="軟體沒有用戶位置 ' + esc(r.user_no) + ' 的人，卡機上可能還留著舊資料（例如 701 寫的）">清除卡機舊資料</button>');
  }
  return out.join(' ');
}

function lgxDrawHead() {
  const cells = LGX.cols.map((key) => {
    const label = esc(lgxHeading(key));
    if (!LGX_SORTABLE.includes(key)) return '<th scope="col">' + label + '</th>';
    const current = LGX.order === key;
    const arrow = current ? (LGX.desc ? ' ↓' : ' ↑') : '';
    const sort = current ? (LGX.desc ? 'descending' : 'ascending') : 'none';
    return '<th scope="col" aria-sort="' + sort + '"><button type="button" class="btn ghost sm" data-lgx-sort="' + key + '">' + label + arrow + '</button></th>';
  });
  $('lgx-thead').innerHTML = '<tr>' + cells.join('') + '<th scope="col"><span class="muted small">處理</span></th></tr>';
}

function lgxDraw(markNew) {
  lgxDrawHead();
  const body = $('lgx-rows');
  if (!LGX.rows.length) {
    const plain = lgxIsToday() && !lgxTagList().length;
    body.innerHTML = '<tr><td colspan="' + (LGX.cols.length + 1) + '">' +
      stateMessage('empty', plain ? '今天還沒有進出紀錄' : '這些條件沒有進出紀錄') + '</td></tr>';
  } else {
    const labels = LGX.cols.map((key) => esc(lgxHeading(key)));
    body.innerHTML = LGX.rows.map((r) => {
      const cls = [];
      if (String(r.event).startsWith('拒絕｜')) cls.push('is-deny');
      if (markNew && !LGX.seen.has(lgxRowKey(r))) cls.push('is-new');
      return '<tr data-key="' + esc(lgxRowKey(r)) + '"' + (cls.length ? ' class="' + cls.join(' ') + '"' : '') + '>' +
        LGX.cols.map((key, i) => '<td data-label="' + labels[i] + '">' + lgxCellHtml(r, key) + '</td>').join('') +
        '<td>' + lgxShortcuts(r) + '</td></tr>';
    }).join('');
  }
  LGX.seen = new Set(LGX.rows.map(lgxRowKey));
  const pages = lgxPages();
  $('lgx-page').textContent = '第 ' + LGX.page + '／' + pages + ' 頁 · 共 ' + LGX.total.toLocaleString('en-US') + ' 筆';
  let prev = '‹ 上一頁', next = '下一頁 ›';
  if (lgxTimeOrder()) { prev = LGX.desc ? '‹ 較晚' : '‹ 較早'; next = LGX.desc ? '較早 ›' : '較晚 ›'; }
  $('lgx-pprev').textContent = prev;
  $('lgx-pnext').textContent = next;
  $('lgx-pprev').disabled = LGX.page <= 1;
  $('lgx-pnext').disabled = LGX.page >= pages;
  $('lgx-xlsx').disabled = LGX.total === 0;
  $('lgx-csv').disabled = LGX.total === 0;
  lgxDrawUnseen();
}

function lgxDrawUnseen() {
  const b = $('lgx-new-btn');
  b.hidden = !LGX.unseen;
  b.textContent = '↓ ' + LGX.unseen + ' 筆新紀錄';
}

// ---- Loading -----------------------------------------------------------------------------------------------
function lgxDates() {
  if (LGX.mode === 'day') return { from: LGX.day, to: LGX.day };
  const from = $('lgx-from').value, to = $('lgx-to').value;
  if (!from || !to) return { error: '請選擇起日與迄日。' };
  if (from > to) return { error: '起日不可晚於迄日。' };
  return { from, to };
}

function lgxBottomInView() {
  if (!$('lgx-filters').hidden || $('lgx-cols-dialog').open) return false;
  const rect = $('lgx-table').getBoundingClientRect();
  return rect.bottom <= window.innerHeight + 64;
}

function lgxScrollToBottom(smooth) {
  const target = () => $('lgx-table').getBoundingClientRect().bottom + window.scrollY - window.innerHeight + 16;
  if (!smooth) { window.scrollTo(0, target()); return; }
  const start = window.scrollY;
  window.scrollTo({ top: target(), behavior: 'smooth' });
  setTimeout(() => { if (window.scrollY === start) window.scrollTo(0, target()); }, 700);
}

async function lgxLoad(page, options) {
  const o = options || {};
  const req = ++LGX.req;
  clearTimeout(LGX.timer);
  let p = page || 1;
  if (!o.quiet && !o.exact && p === 1 && lgxTail()) p = 1000000;
  const dates = lgxDates();
  if (dates.error) { setFeedback('lgx-feedback', dates.error, false); return; }
  if (!o.quiet) setFeedback('lgx-feedback', '讀取中…', true);
  const query = lgxParams(dates.from, dates.to);
  query.set('page', String(p));
  let j;
  try {
    j = await getJson('/api/access/log?' + query.toString());
  } catch (e) {
    if (req !== LGX.req) return;
    if (!o.quiet) setFeedback('lgx-feedback', e.message || '讀取失敗，請稍後重試。', false);
    lgxSchedule();
    return;
  }
  if (req !== LGX.req) return;
  if (o.quiet && LGX.why) { lgxSchedule(); return; }
  if (!j.ok) {
    if (!o.quiet) setFeedback('lgx-feedback', j.msg || '讀取失敗', false);
    lgxSchedule();
    return;
  }
  const table = $('lgx-table');
  const heightBefore = table.offsetHeight;
  const topBefore = table.getBoundingClientRect().top;
  const countBefore = LGX.rows.length + (LGX.page - 1) * LGX.pageSize;
  const before = new Set(LGX.seen);
  LGX.why = '';
  LGX.rows = j.rows || [];
  LGX.total = j.total || 0;
  LGX.page = j.page || 1;
  LGX.pageSize = j.page_size || 100;
  lgxDraw(!!o.quiet);
  setFeedback('lgx-feedback', '', true);
  if (o.quiet) {
    const fresh = LGX.rows.filter((r) => !before.has(lgxRowKey(r)));
    if (fresh.some((r) => r.func_code === 49) && typeof refreshRoomsStrip === 'function') refreshRoomsStrip();
    const grown = LGX.rows.length + (LGX.page - 1) * LGX.pageSize - countBefore;
    if (fresh.length && LGX.desc && topBefore < 0) window.scrollBy(0, table.offsetHeight - heightBefore);
    if (fresh.length && !LGX.desc && lgxLive()) {
      if (o.follow) { LGX.unseen = 0; lgxScrollToBottom(true); }
      else LGX.unseen += Math.max(grown, fresh.length);
      lgxDrawUnseen();
    }
  } else {
    LGX.unseen = 0;
    lgxDrawUnseen();
    if (lgxTail()) lgxScrollToBottom(false);
  }
  lgxSchedule();
}

// Live: today in the day view, in time order, showing the newest rows (the first page newest first, or the last
// page oldest first, or new rows waiting below).
function lgxLive() {
  if (LGX.why) return false;
  if (!lgxIsToday() || !lgxTimeOrder()) return false;
  if (LGX.desc) return LGX.page === 1;
  return LGX.page >= lgxPages() || LGX.unseen > 0;
}
function lgxSchedule() {
  clearTimeout(LGX.timer);
  if (!lgxLive() || !lgxVisible()) return;
  LGX.timer = setTimeout(() => {
    if (!lgxVisible()) return;
    if (document.hidden) { lgxSchedule(); return; }
    if (!LGX.desc && lgxBottomInView() && LGX.page >= lgxPages()) lgxLoad(1000000, { quiet: true, exact: true, follow: true });
    else lgxLoad(LGX.page, { quiet: true, exact: true });
  }, 5000);
}

// ---- Modes -------------------------------------------------------------------------------------------------
function lgxShowDay() {
  if (!LGX.day || LGX.day > lgxToday()) LGX.day = lgxToday();
  $('lgx-date').value = LGX.day;
  $('lgx-date').max = lgxToday();
  $('lgx-day-label').textContent = lgxDayLabel(LGX.day);
  $('lgx-next-day').disabled = LGX.day >= lgxToday();
  $('lgx-today').disabled = LGX.day === lgxToday();
}
function lgxSetMode(mode) {
  LGX.mode = mode === 'range' ? 'range' : 'day';
  try { localStorage.setItem(LGX_MODE_KEY, LGX.mode); } catch (e) { /* storage off */ }
  $('lgx-mode-day').setAttribute('aria-selected', String(LGX.mode === 'day'));
  $('lgx-mode-range').setAttribute('aria-selected', String(LGX.mode === 'range'));
  $('lgx-day').hidden = LGX.mode !== 'day';
  $('lgx-range').hidden = LGX.mode !== 'range';
  if (LGX.mode === 'range' && !LGX.rangeFilled) {
    const r = lgxQuickRange('week');
    $('lgx-from').value = r[0];
    $('lgx-to').value = r[1];
    LGX.rangeFilled = true;
    lgxMatchQuick();
  }
  lgxShowDay();
  lgxLoad(1);
}
function lgxSetDay(text) {
  LGX.day = text && text <= lgxToday() ? text : lgxToday();
  lgxShowDay();
  lgxLoad(1);
}

// ---- Export ------------------------------------------------------------------------------------------------
function lgxDownloadB64(name, b64, mime) {
  const bin = atob(b64);
  const bytes = new Uint8Array(bin.length);
  for (let i = 0; i < bin.length; i++) bytes[i] = bin.charCodeAt(i);
  downloadBlob(name, new Blob([bytes], { type: mime }));
}

async function lgxExportXlsx() {
  const dates = lgxDates();
  if (dates.error) { toast(dates.error, false); return; }
  const btn = $('lgx-xlsx');
  const label = btn.textContent;
  btn.disabled = true;
  btn.textContent = '匯出中…';
  try {
    const q = lgxParams(dates.from, dates.to);
    q.set('cols', LGX.cols.join(','));
    q.set('desc', lgxDescription(dates.from, dates.to));
    const j = await getJson('/api/access/log/xlsx?' + q.toString());
    if (!j.ok) { toast(j.msg || '匯出失敗', false); return; }
    lgxDownloadB64(j.name, j.b64, j.mime);
    toast('已匯出 ' + j.count + ' 筆', true);
  } catch (e) {
    toast(e.message || '匯出失敗', false);
  } finally {
    btn.textContent = label;
    btn.disabled = LGX.total === 0;
  }
}

// How many pages of a CSV export are read at once.
const LGX_CSV_READS = 6;

async function lgxExportCsv() {
  const dates = lgxDates();
  if (dates.error) { toast(dates.error, false); return; }
  const q = lgxParams(dates.from, dates.to);
  const read = async (p) => {
    const pq = new URLSearchParams(q);
    pq.set('page', String(p));
    try { return await getJson('/api/access/log?' + pq.toString()); } catch (e) { return null; }
  };
  const first = await read(1);
  if (!first || !first.ok) { toast((first && first.msg) || '匯出失敗', false); return; }
  const total = first.total || 0;
  if (total > LGX_LIMIT) { toast('符合資料超過 100,000 筆單次匯出上限，請縮小範圍。', false); return; }
  const pages = Math.max(1, Math.ceil(total / (first.page_size || 100)));
  // The other pages a few at a time rather than one after another: a day of a large site is hundreds of pages.
  const got = [first.rows || []];
  let next = 2, failed = 0;
  const worker = async () => {
    while (!failed && next <= pages) {
      const p = next++;
      const j = await read(p);
      if (!j || !j.ok) { if (!failed || p < failed) failed = p; return; }
      got[p - 1] = j.rows || [];
    }
  };
  await Promise.all(Array.from({ length: Math.min(LGX_CSV_READS, pages - 1) }, worker));
  if (failed) { toast('第 ' + failed + ' 頁讀取失敗', false); return; }
  const rows = [].concat(...got);
  const out = [LGX.cols.map(lgxHeading)];
  for (const r of rows) out.push(LGX.cols.map((key) => lgxCellText(r, key)));
  const name = '進出紀錄_' + dates.from.replace(/-/g, '') + (dates.from !== dates.to ? '-' + dates.to.replace(/-/g, '') : '') + '.csv';
  downloadText(name, csvText(out));
  toast('已匯出 ' + rows.length + ' 筆', true);
}

// ---- Columns -----------------------------------------------------------------------------------------------
function lgxColsFrom(value) {
  const known = LGX_COLUMNS.map((c) => c[0]);
  const keys = [];
  for (const k of String(value || '').split(',').map((s) => s.trim())) if (known.includes(k) && !keys.includes(k)) keys.push(k);
  return keys.length ? keys : LGX_DEFAULT_COLS.slice();
}
function lgxDrawColsDialog(order, ticked) {
  LGX.colsDraft = { order, ticked };
  $('lgx-cols-list').innerHTML = order.map((key, i) =>
    '<li draggable="true" data-col="' + key + '"><label class="chk"><input type="checkbox" data-col-tick="' + key + '"' +
    (ticked.has(key) ? ' checked' : '') + '> ' + esc(lgxHeading(key)) + '</label> ' +
    '<button type="button" class="btn ghost sm" data-col-up="' + i + '" aria-label="上移"' + (i === 0 ? ' disabled' : '') + '>↑</button>' +
    '<button type="button" class="btn ghost sm" data-col-down="' + i + '" aria-label="下移"' + (i === order.length - 1 ? ' disabled' : '') + '>↓</button></li>').join('');
}
function lgxOpenColsDialog() {
  const rest = LGX_COLUMNS.map((c) => c[0]).filter((k) => !LGX.cols.includes(k));
  lgxDrawColsDialog(LGX.cols.concat(rest), new Set(LGX.cols));
  setFeedback('lgx-cols-feedback', '', true);
  $('lgx-more').open = false;
  $('lgx-cols-dialog').showModal();
}
async function lgxSaveCols() {
  const d = LGX.colsDraft;
  const cols = d.order.filter((k) => d.ticked.has(k));
  if (!cols.length) { setFeedback('lgx-cols-feedback', '至少要選一個欄位。', false); return; }
  const value = cols.join(',') === LGX_DEFAULT_COLS.join(',') ? '' : cols.join(',');
  try {
    const j = await post('/api/prefs/save', { key: 'access_log_columns', value });
    if (!j.ok) { setFeedback('lgx-cols-feedback', j.msg || '儲存失敗', false); return; }
  } catch (e) {
    setFeedback('lgx-cols-feedback', e.message || '儲存失敗', false);
    return;
  }
  LGX.cols = cols;
  $('lgx-cols-dialog').close();
  lgxDraw(false);
  toast('欄位已儲存在你的帳號', true);
}

// ---- Collection holds --------------------------------------------------------------------------------------
async function lgxLoadCollection() {
  const box = $('lgx-collection');
  if (!hasPermission('access')) { box.hidden = true; return; }
  let j;
  try { j = await getJson('/api/ingestion'); } catch (e) { j = null; }
  if (!j || !j.ok) { box.hidden = true; return; }
  const holds = (j.queue_model && j.queue_model.holds) || [];
  const warnings = j.warnings || [];
  const parts = [];
  if (j.pending) parts.push('待解析 ' + j.pending + ' 筆');
  if (j.blocked) parts.push('待核對 ' + j.blocked + ' 筆');
  if (j.discarded_recent) parts.push('近一天略過 ' + j.discarded_recent + ' 筆無效事件');
  if (holds.length) parts.push('收取暫停 ' + holds.length + ' 台');
  $('lgx-collection-sum').textContent = parts.length ? '事件收取：' + parts.join('、') : '';
  $('lgx-collection-warn').innerHTML = warnings.map((w) =>
    '<p class="small warn-text">' + esc(w.kind === 'backup_failed' ? '資料備份失敗' : '事件保存失敗') + ' · ' + esc(w.device) + ' · ' +
    esc(w.detail) + ' · ' + esc(localTimestamp(w.last_seen)) + '</p>').join('');
  const names = new Map((LGX.opts.devices || []).map((d) => [d.key, d.name]));
  $('lgx-holds').innerHTML = holds.map((h) =>
    '<div class="lgx-hold" data-hold="' + esc(h.device) + '"><div><b>收取暫停</b> · ' + esc(names.get(h.device) || '') + ' ' + esc(h.device) + '</div>' +
    '<div class="small muted">' + esc(holdReasonText(h.reason)) + ' · ' + esc(localTimestamp(h.held_at)) + '</div>' +
    '<button type="button" class="btn sm" data-lgx-resolve="' + esc(h.device) + '">確認後恢復收取</button></div>').join('');
  box.hidden = !parts.length && !warnings.length && !holds.length;
}
async function lgxResolve(device) {
  if (!confirm('請先確認卡機狀態與 701 等其他程式沒有同時讀取。恢復後會重新讀取最舊事件；已收過的事件不會重複入庫。確定恢復？')) return;
  try {
    const j = await post('/api/queue/resolve', { device });
    toast(j.msg || '', !!j.ok);
  } catch (e) {
    toast(e.message, false);
  }
  if (lgxVisible()) lgxLoadCollection();
}

// ---- Events ------------------------------------------------------------------------------------------------
function lgxWire() {
  if (LGX.wired) return;
  LGX.wired = true;
  $('lgx-mode-day').onclick = () => { if (LGX.mode !== 'day') lgxSetMode('day'); };
  $('lgx-mode-range').onclick = () => { if (LGX.mode !== 'range') lgxSetMode('range'); };
  $('lgx-prev-day').onclick = () => lgxSetDay(lgxShift(LGX.day, -1));
  $('lgx-next-day').onclick = () => lgxSetDay(lgxShift(LGX.day, 1));
  $('lgx-today').onclick = () => lgxSetDay(lgxToday());
  $('lgx-date').onchange = () => lgxSetDay($('lgx-date').value);
  $('lgx-quick').onchange = () => {
    const r = lgxQuickRange($('lgx-quick').value);
    if (!r) return;
    $('lgx-from').value = r[0];
    $('lgx-to').value = r[1];
    lgxLoad(1);
  };
  $('lgx-from').oninput = lgxMatchQuick;
  $('lgx-to').oninput = lgxMatchQuick;
  $('lgx-search').onclick = () => lgxLoad(1);
  $('lgx-q').oninput = () => { clearTimeout(LGX.qTimer); LGX.qTimer = setTimeout(() => { lgxDrawTags(); lgxLoad(1); }, 350); };
  $('lgx-dir').onchange = () => { lgxDrawTags(); lgxLoad(1); };
  $('lgx-result').onchange = () => { lgxDrawTags(); lgxLoad(1); };
  $('lgx-filter-toggle').onclick = () => {
    const panel = $('lgx-filters');
    panel.hidden = !panel.hidden;
    $('lgx-filter-toggle').setAttribute('aria-expanded', String(!panel.hidden));
  };
  $('lgx-clear').onclick = () => {
    for (const act of LGX.tagActions || []) act();
    lgxDrawPickers();
    lgxDrawKinds();
    lgxDrawTags();
    lgxLoad(1);
  };
  $('lgx-xlsx').onclick = lgxExportXlsx;
  $('lgx-csv').onclick = () => { $('lgx-more').open = false; lgxExportCsv(); };
  $('lgx-cols-open').onclick = lgxOpenColsDialog;
  $('lgx-cols-cancel').onclick = () => $('lgx-cols-dialog').close();
  $('lgx-cols-reset').onclick = () => {
    const rest = LGX_COLUMNS.map((c) => c[0]).filter((k) => !LGX_DEFAULT_COLS.includes(k));
    lgxDrawColsDialog(LGX_DEFAULT_COLS.concat(rest), new Set(LGX_DEFAULT_COLS));
  };
  $('lgx-cols-save').onclick = lgxSaveCols;
  $('lgx-pprev').onclick = () => lgxLoad(LGX.page - 1, { exact: true });
  $('lgx-pnext').onclick = () => lgxLoad(LGX.page + 1, { exact: true });
  $('lgx-new-btn').onclick = async () => { await lgxLoad(1000000, { exact: true }); lgxScrollToBottom(true); };

  const list = $('lgx-cols-list');
  list.addEventListener('change', (ev) => {
    const key = ev.target.getAttribute('data-col-tick');
    if (!key) return;
    if (ev.target.checked) LGX.colsDraft.ticked.add(key); else LGX.colsDraft.ticked.delete(key);
  });
  list.addEventListener('click', (ev) => {
    const up = ev.target.getAttribute('data-col-up'), down = ev.target.getAttribute('data-col-down');
    if (up === null && down === null) return;
    const order = LGX.colsDraft.order.slice();
    const i = Number(up !== null ? up : down), j = up !== null ? i - 1 : i + 1;
    if (j < 0 || j >= order.length) return;
    [order[i], order[j]] = [order[j], order[i]];
    lgxDrawColsDialog(order, LGX.colsDraft.ticked);
  });
  list.addEventListener('dragstart', (ev) => { const li = ev.target.closest('li'); if (li) LGX.dragCol = li.getAttribute('data-col'); });
  list.addEventListener('dragover', (ev) => ev.preventDefault());
  list.addEventListener('drop', (ev) => {
    ev.preventDefault();
    const li = ev.target.closest('li');
    if (!li || !LGX.dragCol) return;
    const order = LGX.colsDraft.order.filter((k) => k !== LGX.dragCol);
    const at = order.indexOf(li.getAttribute('data-col'));
    order.splice(at < 0 ? order.length : at, 0, LGX.dragCol);
    LGX.dragCol = '';
    lgxDrawColsDialog(order, LGX.colsDraft.ticked);
  });

  const section = document.querySelector('section[data-view="log/list"]');
  section.addEventListener('click', (ev) => {
    const t = ev.target;
    const sort = t.closest('[data-lgx-sort]');
    if (sort) {
      const key = sort.getAttribute('data-lgx-sort');
      if (LGX.order === key) LGX.desc = !LGX.desc; else { LGX.order = key; LGX.desc = false; }
      lgxDrawTags();
      lgxLoad(1);
      return;
    }
    const tag = t.closest('[data-lgx-tag]');
    if (tag) {
      const act = (LGX.tagActions || [])[Number(tag.getAttribute('data-lgx-tag'))];
      if (act) act();
      lgxDrawPickers();
      lgxDrawKinds();
      lgxDrawTags();
      lgxLoad(1);
      return;
    }
    const kind = t.closest('[data-lgx-kind]');
    if (kind) {
      const k = kind.getAttribute('data-lgx-kind');
      if (LGX.exclude.has(k)) LGX.exclude.delete(k);
      else if (LGX.exclude.size >= LGX_KINDS.length - 1) { toast('至少要顯示一種事件。', false); return; }
      else LGX.exclude.add(k);
      lgxDrawKinds();
      lgxDrawTags();
      lgxLoad(1);
      return;
    }
    const pick = t.closest('[data-lgx-pick]');
    if (pick) {
      const k = pick.getAttribute('data-lgx-pick');
      const was = LGX.openPicker;
      lgxClosePicker();
      if (was !== k) { LGX.openPicker = k; LGX.pickSearch = ''; lgxDrawPicker(k); }
      return;
    }
    const all = t.closest('[data-lgx-all]'), none = t.closest('[data-lgx-none]');
    if (all || none) {
      ev.preventDefault();
      const k = (all || none).getAttribute(all ? 'data-lgx-all' : 'data-lgx-none');
      const set = LGX[LGX_PICKERS[k].set];
      if (all) LGX_PICKERS[k].entries().forEach((e) => set.add(e.id)); else set.clear();
      lgxDrawPicker(k);
      lgxPickerChanged();
      return;
    }
    const done = t.closest('[data-lgx-done]');
    if (done) { lgxClosePicker(); return; }
    const resolve = t.closest('[data-lgx-resolve]');
    if (resolve) { lgxResolve(resolve.getAttribute('data-lgx-resolve')); return; }
    const why = t.closest('[data-lgx-why]');
    if (why) { lgxOpenWhy(why.getAttribute('data-lgx-why')); return; }
    if (t.closest('[data-lgx-why-close]')) { lgxCloseWhy(); return; }
    const whyAct = t.closest('[data-lgx-why-act]');
    if (whyAct) { lgxWhyAction(whyAct); return; }
    const act = t.closest('[data-lgx-act]');
    if (act) lgxShortcut(act);
  });
  section.addEventListener('change', (ev) => {
    const t = ev.target;
    const item = t.getAttribute('data-lgx-item'), group = t.getAttribute('data-lgx-group');
    if (item) {
      const set = LGX[LGX_PICKERS[item].set];
      if (t.checked) set.add(t.value); else set.delete(t.value);
      lgxDrawPicker(item);
      lgxPickerChanged();
    } else if (group) {
      const set = LGX[LGX_PICKERS[group].set];
      for (const e of LGX_PICKERS[group].entries()) if (e.group === t.getAttribute('data-group')) { if (t.checked) set.add(e.id); else set.delete(e.id); }
      lgxDrawPicker(group);
      lgxPickerChanged();
    }
  });
  section.addEventListener('input', (ev) => {
    const t = ev.target;
    const search = t.getAttribute('data-lgx-search');
    if (search) {
      LGX.pickSearch = t.value;
      const pos = t.selectionStart;
      lgxDrawPicker(search);
      const again = document.querySelector('[data-lgx-search="' + search + '"]');
      if (again) { again.focus(); again.setSelectionRange(pos, pos); }
      return;
    }
    const range = t.getAttribute('data-lgx-range');
    if (range) {
      t.value = t.value.replace(/\D/g, '');
      if (range === 'from') LGX.ufrom = t.value; else LGX.uto = t.value;
      const btn = document.querySelector('[data-lgx-pick="people"]');
      if (btn) btn.textContent = lgxPickerButtonText('people') + ' ▾';
      lgxPickerChanged();
    }
  });
  document.addEventListener('keydown', (ev) => { if (ev.key === 'Escape') lgxClosePicker(); });
  document.addEventListener('click', (ev) => {
    // The path as it was when the click began: the section's own handler may already have redrawn the picker
    // (its button or a link), leaving the clicked element outside the document.
    if (LGX.openPicker && !ev.composedPath().some((el) => el.classList && el.classList.contains('lgx-pick'))) lgxClosePicker();
  });
  window.addEventListener('scroll', () => {
    if (LGX.unseen && LGX.page >= lgxPages() && lgxBottomInView()) { LGX.unseen = 0; lgxDrawUnseen(); }
  });
}

// A row shortcut: the screens of people, synchronisation and controllers, pre-filled.
function lgxShortcut(el) {
  const act = el.getAttribute('data-lgx-act');
  const q = new URLSearchParams();
  if (act === 'new') {
    q.set('card', el.getAttribute('data-card'));
    q.set('at', el.getAttribute('data-at'));
    go('people', 'new', true, '#people/new?' + q);
  } else if (act === 'person') {
    q.set('user_no', el.getAttribute('data-user'));
    q.set('from', 'log');
    go('people', 'person', true, '#people/person?' + q);
  } else if (act === 'sync') {
    q.set('device', el.getAttribute('data-device'));
    q.set('user_no', el.getAttribute('data-user'));
    q.set('name', el.getAttribute('data-name'));
    q.set('door', el.getAttribute('data-door'));
    go('access', 'sync', true, '#access/sync?' + q);
  } else if (act === 'purge') {
    q.set('purge', el.getAttribute('data-user'));
    q.set('device', el.getAttribute('data-device'));
    go('access', 'sync', true, '#access/sync?' + q);
  } else if (act === 'devices') {
    q.set('device', el.getAttribute('data-device'));
    go('access', 'settings', true, '#access/settings/list?' + q);
  }
}

// ---- The explanation of one row ----------------------------------------------------------------------------
// Opened under its row (closing any other); the live refresh waits while it is open. It only reads, except for
// the buttons, which queue the person or add the controller to the group.
const LGX_VERDICTS = { blocked: '阻擋', ok: '符合' };

function lgxWhyRow(key) { return LGX.rows.find((r) => lgxRowKey(r) === key) || null; }
function lgxCloseWhy() {
  const open = document.getElementById('lgx-why');
  if (open) open.remove();
  LGX.why = '';
  lgxSchedule();
}
function lgxWhyLine(text, tone) {
  return '<p class="lgx-why-line' + (tone ? ' ' + tone : '') + '">' + esc(text) + '</p>';
}

async function lgxOpenWhy(key) {
  const r = lgxWhyRow(key);
  if (!r) return;
  const existing = document.getElementById('lgx-why');
  if (existing) existing.remove();
  LGX.why = key;
  clearTimeout(LGX.timer);
  const tr = document.querySelector('#lgx-rows tr[data-key="' + CSS.escape(key) + '"]');
  if (!tr) return;
  const row = document.createElement('tr');
  row.id = 'lgx-why';
  row.innerHTML = '<td colspan="' + (LGX.cols.length + 1) + '"><div class="lgx-why" role="region" aria-label="為什麼進不去">' +
    '<div class="toolbar"><strong id="lgx-why-title"></strong><span class="grow"></span>' +
    '<button type="button" class="btn sm ghost" data-lgx-why-close>關閉</button></div>' +
    '<div id="lgx-why-body"></div><div id="lgx-why-actions" class="toolbar"></div><p class="small" id="lgx-why-result"></p></div></td>';
  tr.after(row);
  const title = (name) => { $('lgx-why-title').textContent = '為什麼進不去：' + (name || '未登記卡片') + ' · ' + (r.time || ''); };
  title(r.name);
  const body = $('lgx-why-body');
  const text = String(r.event || '');
  const bar = text.indexOf('｜');
  let html = lgxWhyLine('卡機回報：' + (bar >= 0 ? text.slice(bar + 1) : text));
  if (!r.source_device) { body.innerHTML = html + lgxWhyLine('事件沒有可辨識的卡機，無法進一步檢查。'); return; }
  body.innerHTML = html + lgxWhyLine('唯讀檢查中…', 'muted');
  let j;
  try {
    j = r.id ? await getJson('/api/access/why?id=' + encodeURIComponent(r.id))
      : { ok: true, case: 'other', text: '', person: r.user_no ? { user_no: r.user_no, name: r.name || '' } : null };
  } catch (e) {
    j = { ok: false, msg: e.message };
  }
  if (LGX.why !== key || !document.getElementById('lgx-why')) return;
  if (!j.ok) { body.innerHTML = html + lgxWhyLine(j.msg || '無法判斷', 'bad-text'); return; }
  if (j.person && j.person.name) title(j.person.name);
  if (j.text) html += lgxWhyLine(j.text, j.case === 'fixed' ? 'ok-text' : '');
  body.innerHTML = html;
  if (hasPermission('access')) lgxWhyButtons(j, r);
  if (j.case === 'other' && j.person) {
    body.innerHTML = html + lgxWhyLine('唯讀檢查中…', 'muted');
    const q = new URLSearchParams({ user_no: String(j.person.user_no), device: r.source_device, door: '1',
      at: String(r.time || '').slice(0, 16).replace(' ', 'T') });
    let d;
    try { d = await getJson('/api/access/diagnose?' + q); } catch (e) { d = { ok: false, msg: e.message }; }
    if (LGX.why !== key || !document.getElementById('lgx-why')) return;
    if (!d.ok) { body.innerHTML = html + lgxWhyLine(d.msg || '無法檢查', 'bad-text'); return; }
    body.innerHTML = html + (d.items || []).map((i) =>
      lgxWhyLine((LGX_VERDICTS[i.status] || '無法確認') + '｜' + i.label + '：' + i.detail, i.status === 'blocked' ? 'bad-text' : '')).join('') +
      lgxWhyLine(d.conclusion || '', 'small muted');
  }
}

function lgxWhyButton(label, attrs) {
  return '<button type="button" class="btn sm" data-lgx-why-act' + Object.entries(attrs).map(([k, v]) => ' data-' + k + '="' + esc(v) + '"').join('') + '>' + esc(label) + '</button>';
}
function lgxWhyButtons(j, r) {
  const a = j.action;
  const box = $('lgx-why-actions');
  if (!a) { box.innerHTML = ''; return; }
  const person = (user) => lgxWhyButton('改這個人的門組', { act: 'person', user: user });
  if (a.kind === 'new_person') box.innerHTML = lgxWhyButton('新增人員', { act: 'new', card: r.card || '', at: String(r.time || '').slice(0, 16) });
  else if (a.kind === 'person') box.innerHTML = lgxWhyButton('查看人員設定', { act: 'person', user: a.user_no });
  else if (a.kind === 'apply') box.innerHTML = lgxWhyButton('同步到「' + a.device_name + '」', { act: 'apply', device: a.device, user: a.user_no });
  else if (a.kind === 'add_group') {
    box.innerHTML = lgxWhyButton('把「' + a.device_name + '」加入門組…', { act: 'warn' }) + ' ' + person(a.user_no);
    box.dataset.action = JSON.stringify(a);
  }
}

async function lgxWhyPost(path, data) {
  const box = $('lgx-why-actions');
  box.querySelectorAll('button').forEach((b) => { b.disabled = true; });
  let j;
  try { j = await post(path, data); } catch (e) { j = null; }
  if (!document.getElementById('lgx-why')) return;
  box.querySelectorAll('button').forEach((b) => { b.disabled = false; });
  const out = $('lgx-why-result');
  if (!j) { out.className = 'small bad-text'; out.textContent = '沒有取得結果；請重新整理後再看一次。'; return; }
  out.className = 'small ' + (j.ok ? 'ok-text' : 'bad-text');
  out.innerHTML = esc(j.msg || '') + (j.job ? ' <button type="button" class="btn sm" data-lgx-why-act data-act="job" data-job="' + esc(j.job) + '">查看同步結果</button>' : '');
}

function lgxWhyAction(el) {
  const act = el.getAttribute('data-act');
  const box = $('lgx-why-actions');
  if (act === 'new' || act === 'person') {
    const fake = document.createElement('button');
    fake.setAttribute('data-lgx-act', act);
    fake.setAttribute('data-card', el.getAttribute('data-card') || '');
    fake.setAttribute('data-at', el.getAttribute('data-at') || '');
    fake.setAttribute('data-user', el.getAttribute('data-user') || '');
    lgxShortcut(fake);
  } else if (act === 'apply') {
    lgxWhyPost('/api/apply/device', { device: el.getAttribute('data-device'), users: el.getAttribute('data-user') });
  } else if (act === 'warn') {
    const a = JSON.parse(box.dataset.action || '{}');
    box.innerHTML = '<p class="warn-text">' + esc('「' + a.device_name + '」將開放給門組「' + a.group_name + '」共 ' + a.members + ' 人，不只這一位。') + '</p>' +
      lgxWhyButton('加入並同步到這台卡機', { act: 'add', apply: '1' }) + ' ' + lgxWhyButton('只加入門組', { act: 'add', apply: '0' }) + ' ' +
      lgxWhyButton('改這個人的門組', { act: 'person', user: a.user_no });
  } else if (act === 'add') {
    const a = JSON.parse(box.dataset.action || '{}');
    lgxWhyPost('/api/access/group/add-device', { group_id: a.group_id, device: a.device, apply: el.getAttribute('data-apply') });
  } else if (act === 'job') {
    go('access', 'sync', true, '#access/sync?job=' + encodeURIComponent(el.getAttribute('data-job')));
  }
}

// ---- Opening -----------------------------------------------------------------------------------------------
OPENERS['log/list'] = async () => {
  lgxWire();
  if (!LGX.day) LGX.day = lgxToday();
  let stored = 'day';
  try { stored = localStorage.getItem(LGX_MODE_KEY) === 'range' ? 'range' : 'day'; } catch (e) { /* storage off */ }
  lgxDrawKinds();
  lgxDrawTags();
  if (typeof loadOverview === 'function') loadOverview();
  if (!LGX.loaded) {
    LGX.loaded = true;
    const [opts, pref] = await Promise.all([
      getJson('/api/access/log/options').catch(() => null),
      getJson('/api/prefs?key=access_log_columns').catch(() => null),
    ]);
    if (opts && opts.ok) LGX.opts = opts;
    if (pref && pref.ok) LGX.cols = lgxColsFrom(pref.value);
    LGX.entries = { people: lgxPeopleEntries(), depts: lgxDeptEntries(), doors: lgxDoorEntries() };
    const ids = new Set(LGX.entries.doors.map((d) => d.id));
    for (const id of Array.from(LGX.doors)) if (!ids.has(id)) LGX.doors.delete(id);
  }
  lgxDrawPickers();
  lgxLoadCollection();
  clearInterval(LGX.statusTimer);
  LGX.statusTimer = setInterval(() => { if (lgxVisible() && !document.hidden) lgxLoadCollection(); }, 30000);
  if (LGX.rows.length && stored === LGX.mode) { lgxShowDay(); lgxLoad(LGX.page, { exact: true }); return; }
  lgxSetMode(stored);
};

// Time zones (時段): the rule list, the week editor of one rule, its chain of slots, copy and delete, saved plans,
// the .ZON slot file and the text export. Every change is first previewed through POST /api/timezones/edit and
// committed only after the operator confirms the shown effect; the page never writes to controllers, it sends
// the operator to the sync page with the people whose zone references moved.

const TZ = {
  ws: null,          // the last reply of GET /api/timezones/workspace
  doc: null,         // the document being edited; periods may hold null for a time not yet readable
  orig: '',          // JSON of [doc, pending] when the rule was selected
  isNew: false,      // doc.root names no zone and is not 0
  busy: false,
  error: '',
  pending: null,     // a staged whole workspace { snapshot, replacements, label }
  sync: null,        // { moved: [user_no] } to offer on the sync page
  index: null,       // member counts and reach sets, rebuilt with the workspace
  memberPage: 1,
  actions: [],       // the open dialog's actions
  back: '',
  wired: false,
};
const TZ_DAY_ORDER = [1, 2, 3, 4, 5, 6, 0];  // the week editor starts on Monday
const TZ_DAY_CHARS = '日一二三四五六';
const TZ_END = 127;
const TZ_LEAVE_TEXT = '時段有尚未儲存的修改，確定離開？';
const TZ_BUSY_TEXT = '時段正在更新，請稍候。';
const TZ_NO_RESULT_TEXT = '未取得結果，請重新載入核對。';

// ---- Small helpers ------------------------------------------------------------------------------------------
function tzTwo(n) { return String(n).padStart(2, '0'); }
function tzMinutes(m) { return m === null || m === undefined ? '' : tzTwo(Math.floor(m / 60)) + ':' + tzTwo(m % 60); }
// Four digits read as HHMM; then HH:MM with hours 00 to 23 and minutes 00 to 59; anything else has no value.
function tzParseTime(text) {
  let t = String(text || '').trim();
  if (/^\d{4}$/.test(t)) t = t.slice(0, 2) + ':' + t.slice(2);
  const m = /^(\d\d):(\d\d)$/.exec(t);
  if (!m) return null;
  const h = Number(m[1]), min = Number(m[2]);
  return h <= 23 && min <= 59 ? h * 60 + min : null;
}
function tzZones() { return (TZ.ws && TZ.ws.snapshot.zones) || []; }
function tzZone(n) { return tzZones().find((z) => z.idx === n) || null; }
function tzEditors() { return (TZ.ws && TZ.ws.snapshot.editors) || []; }
function tzBlocked(n) { return !!TZ.ws && TZ.ws.retired[String(n)] === false; }
function tzDirty() { return !!TZ.doc && JSON.stringify([TZ.doc, TZ.pending]) !== TZ.orig; }
function tzNumbers(list) { return list.length ? list.map(tzTwo).join('、') : '無'; }
function tzLinkText(link) { return link === 0 ? 'FREE' : link > 63 ? 'END' : tzTwo(link); }
function tzPairText(p) { return p[0] === 0 && p[1] === 0 ? '不開放' : tzMinutes(p[0]) + '–' + tzMinutes(p[1]); }
function tzFeedback(text, ok) { setFeedback('tz-feedback', text || '', ok !== false); }
function tzFail(j) { return (j && j.msg) || '操作失敗'; }

// The chain from a number: links followed while they are 1 to 63, name a zone and were not seen.
function tzChain(n) {
  const ids = [];
  let cur = n;
  while (cur >= 1 && cur <= 63 && tzZone(cur) && !ids.includes(cur)) {
    ids.push(cur);
    cur = tzZone(cur).link;
  }
  return { ids, end: cur };
}

// The members of every number: a person counts for each number on the reach set of their zone (and of their
// zone2 when it is not 0): the chain plus its end when that is another number from 1 to 63.
function tzBuildIndex() {
  const reach = new Map();
  const reachOf = (n) => {
    if (reach.has(n)) return reach.get(n);
    let set;
    if (!tzZone(n)) set = new Set([n]);
    else {
      const c = tzChain(n);
      set = new Set(c.ids);
      if (c.end >= 1 && c.end <= 63) set.add(c.end);
    }
    reach.set(n, set);
    return set;
  };
  const counts = new Map();
  for (const m of TZ.ws.members) {
    const hit = new Set(reachOf(m.zone));
    if (m.zone2 !== 0) for (const n of reachOf(m.zone2)) hit.add(n);
    for (const n of hit) counts.set(n, (counts.get(n) || 0) + 1);
  }
  TZ.index = { reachOf, counts, zoneCount: tzZones().length };
}
function tzMemberCount(n) { return (TZ.index && TZ.index.counts.get(n)) || 0; }
function tzMembersOf(n) {
  const out = [];
  for (const m of TZ.ws.members) {
    const byZone = TZ.index.reachOf(m.zone).has(n);
    const byZone2 = m.zone2 !== 0 && TZ.index.reachOf(m.zone2).has(n);
    if (byZone || byZone2) out.push({ m, byZone, byZone2 });
  }
  return out;
}

// Later slots of a rule, hidden in the list unless selected: nobody uses them and nothing outside the rule links to them.
function tzHiddenSlots() {
  const used = new Set();
  for (const m of TZ.ws.members) { used.add(m.zone); used.add(m.zone2); }
  const hidden = new Set();
  for (const e of tzEditors()) {
    const own = new Set(e.slots);
    for (const n of e.slots.slice(1)) {
      if (used.has(n)) continue;
      if (tzZones().some((z) => !own.has(z.idx) && z.link === n)) continue;
      hidden.add(n);
    }
  }
  return hidden;
}
function tzFreeNumber(taken) {
  for (let n = 1; n <= 63; n++) if (!tzZone(n) && !tzBlocked(n) && !(taken && taken.has(n))) return n;
  return 0;
}

// ---- Documents ----------------------------------------------------------------------------------------------
function tzBlankDoc(root) {
  return { root, name: '', holiday_pass: false, level: 0, end: TZ_END, days: [[], [], [], [], [], [], []] };
}
function tzDocOf(n) {
  const e = tzEditors().find((x) => x.doc.root === n);
  if (e) return JSON.parse(JSON.stringify(e.doc));
  const z = tzZone(n);
  if (!z) return tzBlankDoc(n);
  return {
    root: n, name: z.name, holiday_pass: z.holiday_pass, level: z.level, end: z.link,
    days: z.days.map((p) => (p[0] === 0 && p[1] === 0 ? [] : [{ start: p[0], end: p[0] === 0 && p[1] === 1439 ? 1440 : p[1], next: false }])),
  };
}
function tzDayMode(periods) {
  if (!periods.length) return 'off';
  if (periods.length === 1 && periods[0].start === 0 && periods[0].end === 1440 && !periods[0].next) return 'all';
  return 'range';
}
function tzServerDoc() {
  const d = TZ.doc;
  return {
    root: d.root, name: d.name, holiday_pass: d.holiday_pass, level: d.level, end: d.end,
    days: d.days.map((ps) => ps.map((p) => ({ start: p.start, end: p.end, next: !!p.next }))),
  };
}

// ---- Requests -----------------------------------------------------------------------------------------------
async function tzEditRequest(members) {
  return post('/api/timezones/edit', { payload: JSON.stringify(Object.assign({ token: TZ.ws.token }, members)) });
}
async function tzFileRequest(members) {
  return post('/api/timezones/file', { payload: JSON.stringify(Object.assign({ token: TZ.ws ? TZ.ws.token : '' }, members)) });
}
// Runs one request with the page inert; the result of fn, or undefined when it threw.
async function tzRun(fn) {
  TZ.busy = true;
  tzDrawState();
  try {
    return await fn();
  } catch (e) {
    return undefined;
  } finally {
    TZ.busy = false;
    tzDrawState();
  }
}
// Any list click, chain click, plan choice, file dialog and menu action: refused while busy, asked while dirty.
function tzMayLeave() {
  if (TZ.busy) { toast(TZ_BUSY_TEXT, false); return false; }
  return !tzDirty() || confirm(TZ_LEAVE_TEXT);
}

async function tzLoad(want) {
  const j = await tzRun(() => getJson('/api/timezones/workspace'));
  if (!j || !j.ok) {
    TZ.error = tzFail(j);
    tzFeedback(TZ.error, false);
    tzDrawState();
    return false;
  }
  TZ.ws = j;
  tzBuildIndex();
  // Other pages' zone pickers: every zone, and every retired number as "已移除時段".
  CATALOG.timezones = tzZones().map((z) => ({ index: z.idx, name: z.name }))
    .concat(Object.keys(j.retired).map((k) => ({ index: Number(k), name: '已移除時段', retired: true })));
  let n = want;
  if (n === null || n === undefined || !(n === 0 || tzZone(n) || (n >= 1 && n <= 63 && !tzBlocked(n)))) {
    n = TZ.doc && tzZone(TZ.doc.root) ? TZ.doc.root : (tzZones()[0] ? tzZones()[0].idx : 0);
  }
  tzSelect(n);
  return true;
}

function tzSelect(n) {
  TZ.doc = tzDocOf(n);
  TZ.isNew = n !== 0 && !tzZone(n);
  TZ.pending = null;
  TZ.error = '';
  TZ.orig = JSON.stringify([TZ.doc, TZ.pending]);
  tzFeedback('');
  tzDraw();
}

// ---- Drawing ------------------------------------------------------------------------------------------------
function tzDraw() {
  if (!TZ.ws) return;
  if (TZ.index.zoneCount !== tzZones().length) tzBuildIndex();
  tzDrawTop();
  tzDrawList();
  tzDrawEditor();
  tzDrawState();
}

function tzDrawTop() {
  const plans = TZ.ws.plans || [];
  $('tz-plan').innerHTML = '<option value="">目前使用設定</option>' +
    plans.map((p) => '<option value="' + esc(p.id) + '">' + esc(p.name) + '</option>').join('');
  $('tz-plan').value = '';
  $('tz-plan-menu-btn').setAttribute('aria-disabled', String(!plans.length));
  $('tz-plan-rename').disabled = !plans.length;
  $('tz-plan-delete').disabled = !plans.length;
  $('tz-capacity').textContent = '已用 ' + tzZones().length + ' / 63 · H 系列上限 ' + ((TZ.ws.limits && TZ.ws.limits.H) || 11);
}

function tzDrawList() {
  const cur = TZ.pending ? -1 : TZ.doc.root;
  const hidden = tzHiddenSlots();
  const row = (n, name, note) => '<button type="button" class="tz-row" role="option" data-tz-pick="' + n + '" aria-selected="' +
    String(n === cur) + '"><b>' + tzTwo(n) + '</b><span>' + esc(name) + '</span><span class="small muted">' + esc(note) + '</span></button>';
  let html = row(0, '不限制時段', '00 · 系統保留');
  for (const z of tzZones()) {
    if (hidden.has(z.idx) && z.idx !== cur) continue;
    html += row(z.idx, z.name || '未命名', tzMemberCount(z.idx) + ' 人使用');
  }
  if (TZ.isNew && !TZ.pending) html += row(TZ.doc.root, TZ.doc.name || '新時段', '未儲存');
  $('tz-list').innerHTML = html;
  const blocked = Object.values(TZ.ws.retired).filter((r) => r === false).length;
  $('tz-blocked').hidden = !blocked;
  $('tz-blocked').textContent = blocked + ' 個編號待卡機停用設定／人員引用讀回，暫不重用。';
}

function tzDrawEditor() {
  const d = TZ.doc;
  const staged = !!TZ.pending;
  const zero = d.root === 0;
  $('tz-caption').textContent = staged ? '整套設定草稿：' + TZ.pending.label
    : (zero ? '目前查看' : '目前編輯') + '：' + (zero ? '不限制時段' : d.name || (TZ.isNew ? '新時段' : '未命名'));
  $('tz-meta').hidden = staged;
  $('tz-week').hidden = staged;
  $('tz-quick').hidden = staged || zero;
  $('tz-chain').hidden = staged;
  $('tz-advanced').hidden = staged || zero;
  $('tz-staged').hidden = !staged;
  const moreOff = staged || zero || TZ.isNew;
  document.querySelectorAll('#tz-more .menu-list button').forEach((b) => { b.disabled = moreOff; });
  $('tz-more').querySelector('summary').setAttribute('aria-disabled', String(moreOff));
  if (staged) { tzDrawStaged(); $('tz-chain-note').hidden = true; return; }
  $('tz-name').value = d.name;
  $('tz-name').disabled = zero;
  $('tz-root-label').textContent = '主編號 ' + tzTwo(d.root);
  $('tz-members').textContent = tzMemberCount(d.root) + ' 人使用';
  $('tz-holiday').checked = !!d.holiday_pass;
  $('tz-holiday').disabled = zero;
  tzDrawWeek();
  tzDrawChain();
  $('tz-root').value = d.root;
  $('tz-root').disabled = !TZ.isNew;
  $('tz-level').value = d.level;
  let ends = '<option value="127">END・結束連結</option><option value="0">FREE・不受此時段限制</option>';
  for (const z of tzZones()) if (z.idx !== d.root) ends += '<option value="' + z.idx + '">' + tzTwo(z.idx) + '・' + esc(z.name) + '</option>';
  if (d.end > 63 && d.end !== TZ_END) ends += '<option value="' + d.end + '">END・原值 ' + d.end + '</option>';
  else if (d.end >= 1 && d.end <= 63 && (!tzZone(d.end) || d.end === d.root)) ends += '<option value="' + d.end + '">' + tzTwo(d.end) + '</option>';
  $('tz-end').innerHTML = ends;
  $('tz-end').value = String(d.end);
  $('tz-quick-day').innerHTML = TZ_DAY_ORDER.map((day) => '<option value="' + day + '">週' + TZ_DAY_CHARS[day] + '</option>').join('');
}

function tzDrawWeek() {
  const d = TZ.doc;
  const off = d.root === 0;
  $('tz-week').innerHTML = TZ_DAY_ORDER.map((day) => {
    const periods = d.days[day] || [];
    const mode = tzDayMode(periods);
    const label = '週' + TZ_DAY_CHARS[day];
    const opts = [['range', '時段'], ['all', '全天'], ['off', '不開放']]
      .map(([v, t]) => '<option value="' + v + '"' + (v === mode ? ' selected' : '') + '>' + t + '</option>').join('');
    let body = '';
    if (mode === 'range') {
      body = periods.map((p, i) => {
        const field = (which) => '<span class="tz-time"><input data-tz-time="' + which + '" maxlength="5" value="' + esc(tzMinutes(p[which])) +
          '" aria-label="' + label + '第 ' + (i + 1) + ' 段' + (which === 'start' ? '開始' : '結束') + '"' + (p[which] === null ? ' aria-invalid="true"' : '') +
          (off ? ' disabled' : '') + '><input type="time" class="tz-picker" data-tz-picker="' + which + '" tabindex="-1" aria-hidden="true" value="' +
          esc(p[which] === null || p[which] >= 1440 ? '' : tzMinutes(p[which])) + '"><button type="button" class="btn sm ghost" data-tz-clock="' + which +
          '" aria-label="選擇時間"' + (off ? ' disabled' : '') + '>' + icon('attendance') + '</button></span>';
        return '<span class="tz-period" data-tz-period="' + i + '">' + field('start') + '<span>–</span>' + field('end') +
          '<label class="chk small"><input type="checkbox" data-tz-next' + (p.next ? ' checked' : '') + (off ? ' disabled' : '') + '> 次日</label>' +
          '<button type="button" class="btn sm ghost" data-tz-remove aria-label="移除' + label + '第 ' + (i + 1) + ' 段"' + (off ? ' disabled' : '') + '>×</button></span>';
      }).join('');
    } else {
      body = '<span class="small muted">' + (mode === 'all' ? '00:00–24:00' : '不開放') + '</span>';
    }
    return '<div class="tz-day" data-tz-day="' + day + '"><b>' + label + '</b><select data-tz-mode aria-label="' + label + '模式"' + (off ? ' disabled' : '') + '>' + opts +
      '</select><div class="tz-periods">' + body + '</div><button type="button" class="btn sm" data-tz-add aria-label="' + label + '新增一段"' +
      (off || mode === 'all' ? ' disabled' : '') + '>+</button></div>';
  }).join('');
}

function tzDrawChain() {
  const n = TZ.doc.root;
  const note = $('tz-chain-note');
  note.hidden = true;
  if (TZ.isNew || n === 0) {
    $('tz-chain-summary').textContent = n === 0 ? '實際連結　不限制' : '儲存前預覽配號';
    $('tz-chain-body').innerHTML = '';
    return;
  }
  const c = tzChain(n);
  const endText = c.end === 0 ? 'FREE' : c.end > 63 ? 'END' : '⚠' + tzTwo(c.end);
  $('tz-chain-summary').textContent = '實際連結　' + c.ids.map(tzTwo).join(' → ') + ' → ' + endText;
  if (c.end === 0) { note.textContent = '目前連結到 FREE，會不受此時段限制。'; note.hidden = false; }
  else if (c.end >= 1 && c.end <= 63) { note.textContent = '連結未完成或循環，請檢查實際編號。'; note.hidden = false; }
  $('tz-chain-body').innerHTML = c.ids.map((id) => {
    const z = tzZone(id);
    return '<div class="tz-chain-zone"><button type="button" class="btn sm ghost" data-tz-open="' + id + '">' + tzTwo(id) + ' ' + esc(z.name || '未命名') +
      '</button><span class="small muted">等級 ' + z.level + ' · ' + (z.holiday_pass ? '假日可通行' : '假日不通行') + '</span><div class="small">' +
      TZ_DAY_ORDER.map((day) => '週' + TZ_DAY_CHARS[day] + ' ' + tzPairText(z.days[day])).join('　') + '</div></div>';
  }).join('');
}

function tzDrawStaged() {
  const zones = TZ.pending.snapshot.zones || [];
  $('tz-staged').innerHTML = '<table class="tz-staged-table"><thead><tr><th>編號</th><th>名稱</th><th>等級</th><th>假日</th><th>連結</th>' +
    TZ_DAY_ORDER.map((d) => '<th>週' + TZ_DAY_CHARS[d] + '</th>').join('') + '</tr></thead><tbody>' +
    (zones.length ? zones.map((z) => '<tr><td>' + tzTwo(z.idx) + '</td><td>' + esc(z.name) + '</td><td>' + z.level + '</td><td>' +
      (z.holiday_pass ? '是' : '否') + '</td><td>' + tzLinkText(z.link) + '</td>' +
      TZ_DAY_ORDER.map((d) => '<td>' + tzPairText(z.days[d]) + '</td>').join('') + '</tr>').join('')
      : '<tr><td colspan="12" class="muted">（沒有時段）</td></tr>') + '</tbody></table>';
}

function tzDrawState() {
  const dirty = tzDirty();
  const text = TZ.error ? '儲存未完成' : TZ.busy ? '處理中…' : TZ.pending ? '方案待套用' : dirty ? '未儲存變更' : '已儲存於電腦';
  $('tz-state').textContent = text;
  $('tz-bar').classList.toggle('dirty', dirty);
  const save = $('tz-save');
  save.textContent = TZ.pending ? '儲存整套設定' : '儲存';
  save.disabled = TZ.busy || (!TZ.pending && (!TZ.doc || TZ.doc.root === 0 || (!dirty && !TZ.isNew)));
  $('tz-work').inert = TZ.busy;
}

// ---- Dialog -------------------------------------------------------------------------------------------------
// The one modal dialog: a title, a body and buttons whose actions may keep it open (returning false).
function tzDialog(title, html, actions) {
  $('tz-dialog-title').textContent = title;
  $('tz-dialog-body').innerHTML = html;
  $('tz-dialog-error').textContent = '';
  TZ.actions = actions;
  $('tz-dialog-actions').innerHTML = actions.map((a, i) =>
    '<button type="button" class="btn ' + (a.cls || '') + '" data-tz-act="' + i + '">' + esc(a.label) + '</button>').join('');
  if (!$('tz-dialog').open) $('tz-dialog').showModal();
}
function tzDialogError(text) { $('tz-dialog-error').textContent = text; }
const TZ_CANCEL = { label: '取消', run: () => true };

// ---- Preview and commit -------------------------------------------------------------------------------------
// Sends the members as a preview, shows what the commit would do, and commits the same members on "儲存".
async function tzPreview(members, isolate) {
  const request = Object.assign({}, members, isolate ? { isolate: true } : {}, { preview: true });
  const j = await tzRun(() => tzEditRequest(request));
  if (!j || !j.ok) {
    const text = j ? tzFail(j) : TZ_NO_RESULT_TEXT;
    if ($('tz-dialog').open) tzDialogError(text);
    else { TZ.error = text; tzFeedback(text, false); tzDrawState(); }
    return;
  }
  const before = new Map(tzZones().map((z) => [z.idx, z]));
  const after = new Map(j.snapshot.zones.map((z) => [z.idx, z]));
  const added = [...after.keys()].filter((n) => !before.has(n));
  const changed = [...after.keys()].filter((n) => before.has(n) && JSON.stringify(before.get(n)) !== JSON.stringify(after.get(n)));
  const lines = ['新增 ' + tzNumbers(added) + '；修改 ' + tzNumbers(changed) + '；移除 ' + tzNumbers(j.removed)];
  lines.push('影響使用人員 ' + j.people.length + ' 位' + (j.moved.length ? '；其中 ' + j.moved.length + ' 位的時段引用會變更' : '') + '。');
  if (isolate) lines.push('已為其他連結保留原設定；目前時段的主編號維持不變。');
  else if (j.linked.length) {
    lines.push('同時影響引用此規則的時段 ' + tzNumbers(j.linked) + '。' +
      (members.op === 'save' && members.new ? '建立後會補齊這些既有連結。' : '可選擇保留其他規則的原設定，再單獨修改目前時段。'));
  }
  const toFree = [...after.values()].some((z) => z.link === 0 && (!before.has(z.idx) || before.get(z.idx).link !== 0));
  let html = lines.map((l) => '<p>' + esc(l) + '</p>').join('');
  if (toFree) html += '<p class="warn-text">FREE 會不受此時段限制。</p><label class="chk"><input type="checkbox" id="tz-free-ok"> 我了解這會不受此時段限制</label>';
  html += '<p class="small muted">只儲存於電腦，之後由你選擇卡機同步並讀回核對。</p>';
  const actions = [TZ_CANCEL];
  if (members.op === 'save' && !members.new && j.linked.length && !isolate) {
    actions.push({ label: '只改目前時段，保留其他連結', run: async () => { await tzPreview(members, true); return false; } });
  }
  actions.push({
    label: '儲存', cls: 'primary',
    run: async () => {
      if (toFree && !$('tz-free-ok').checked) { tzDialogError('請先確認 FREE 的通行效果。'); return false; }
      const commit = Object.assign({}, members, isolate ? { isolate: true } : {});
      const r = await tzRun(() => tzEditRequest(commit));
      if (!r || !r.ok) {
        TZ.error = r ? tzFail(r) : TZ_NO_RESULT_TEXT;
        tzDialogError(TZ.error);
        tzFeedback(TZ.error, false);
        tzDrawState();
        return false;
      }
      $('tz-dialog').close();
      await tzAfterCommit(r);
      return true;
    },
  });
  tzDialog('確認儲存時段', html, actions);
}

async function tzAfterCommit(r) {
  TZ.pending = null;
  TZ.doc = null;
  const first = r.selected || null;
  await tzLoad(first !== null && tzZoneAfter(r, first) ? first : (r.snapshot.zones[0] ? r.snapshot.zones[0].idx : 0));
  if (r.moved.length) {
    const moved = new Set(r.moved);
    if (Array.isArray(USERS)) USERS = USERS.filter((u) => !moved.has(u.user_no));
    if (typeof load === 'function') load();
  }
  toast('時段已儲存於電腦', true);
  if (!r.people.length) return;
  const text = '影響使用人員 ' + r.people.length + ' 位' + (r.moved.length ? '，其中 ' + r.moved.length + ' 位需同步新的時段引用' : '') +
    '。請選擇卡機，先同步時段，再同步引用變更的人員。';
  tzDialog('已儲存，是否同步卡機？', '<p>' + esc(text) + '</p>', [
    { label: '稍後', run: () => true },
    { label: '選擇卡機', cls: 'primary', run: () => { TZ.sync = { moved: r.moved.slice() }; $('tz-dialog').close(); go('access', 'sync'); return true; } },
  ]);
}
function tzZoneAfter(r, n) { return r.snapshot.zones.some((z) => z.idx === n); }

async function tzSave() {
  if (TZ.busy || !TZ.doc) return;
  if (TZ.pending) {
    await tzPreview({ op: 'replace', snapshot: TZ.pending.snapshot, replacements: TZ.pending.replacements });
    return;
  }
  if (TZ.doc.root === 0) return;
  if (TZ.doc.days.some((ps) => ps.some((p) => p.start === null || p.end === null))) {
    tzFeedback('請填完整的 24 小時制時間，例如 08:30 或 0830。', false);
    return;
  }
  await tzPreview({ op: 'save', doc: tzServerDoc(), new: TZ.isNew });
}

// ---- Copy and delete ----------------------------------------------------------------------------------------
function tzCopy(full) {
  if (!tzMayLeave()) return;
  tzPreview({ op: 'copy', root: TZ.doc.root, full });
}

function tzDelete() {
  if (!tzMayLeave()) return;
  const root = TZ.doc.root;
  const used = tzMemberCount(root) !== 0 || tzZones().some((z) => z.idx !== root && z.link === root);
  const options = tzZones().filter((z) => z.idx !== root && !tzChain(z.idx).ids.includes(root));
  const keep = '<p class="small muted">刪除的編號保留至卡機停用設定與相關人員讀回核對完成。</p>';
  if (used) {
    if (!options.length) { toast('此時段仍被使用，請先建立另一個可用的替代時段。', false); return; }
    tzDialog('刪除時段並轉移引用', '<p>指定替代時段後，會一起轉移人員、第二時段與其他時段的引用；共用段保留。</p>' +
      '<label class="f">替代時段<select id="tz-replacement">' + options.map((z) => '<option value="' + z.idx + '">' + tzTwo(z.idx) + '・' +
      esc(z.name) + '</option>').join('') + '</select></label>' + keep,
    [TZ_CANCEL, { label: '預覽影響', cls: 'primary', run: async () => {
      await tzPreview({ op: 'delete', root, replacement: Number($('tz-replacement').value) });
      return false;
    } }]);
  } else {
    tzDialog('刪除未使用的時段', '<p>此時段沒有引用，可直接刪除。</p>' + keep,
      [TZ_CANCEL, { label: '預覽影響', cls: 'primary', run: async () => { await tzPreview({ op: 'delete', root, replacement: 0 }); return false; } }]);
  }
}

// ---- Members ------------------------------------------------------------------------------------------------
function tzShowMembers(pageNo) {
  const n = TZ.doc.root;
  const list = tzMembersOf(n);
  const pages = Math.max(1, Math.ceil(list.length / 100));
  TZ.memberPage = Math.min(Math.max(1, pageNo), pages);
  const rows = list.slice((TZ.memberPage - 1) * 100, TZ.memberPage * 100).map(({ m, byZone, byZone2 }) => {
    const how = [byZone ? '主要時段' : '', byZone2 ? 'WG 第二時段' : ''].filter(Boolean).join('、') +
      (m.zone !== n && m.zone2 !== n ? '（經由連結）' : '');
    return '<tr><td>' + tzTwo(m.user_no) + '</td><td><a href="#people/person?id=' + m.user_no + '">' + esc(m.name || '未命名') + '</a></td><td>' + how + '</td></tr>';
  }).join('');
  const body = list.length
    ? '<table class="tz-members"><thead><tr><th>用戶位置</th><th>姓名</th><th>引用方式</th></tr></thead><tbody>' + rows + '</tbody></table>' +
      (pages > 1 ? '<p class="small muted">第 ' + TZ.memberPage + ' / ' + pages + ' 頁</p>' : '')
    : '<p class="muted">尚無人員使用</p>';
  const actions = [];
  if (pages > 1) {
    actions.push({ label: '上一頁', run: () => { tzShowMembers(TZ.memberPage - 1); return false; } });
    actions.push({ label: '下一頁', run: () => { tzShowMembers(TZ.memberPage + 1); return false; } });
  }
  actions.push({ label: '關閉', run: () => true });
  tzDialog('使用此時段的人員（' + list.length + ' 位）', body, actions);
}

// ---- Plans and staged workspaces ----------------------------------------------------------------------------
// Offers a whole workspace (a plan or an imported file) for staging; people's numbers it lacks need a mapping.
function tzOfferStaged(label, snapshot) {
  const staged = new Set((snapshot.zones || []).map((z) => z.idx));
  const before = new Map(tzZones().map((z) => [z.idx, z]));
  const after = new Map((snapshot.zones || []).map((z) => [z.idx, z]));
  const added = [...after.keys()].filter((n) => !before.has(n));
  const removed = [...before.keys()].filter((n) => !after.has(n));
  const changed = [...after.keys()].filter((n) => before.has(n) && JSON.stringify(before.get(n)) !== JSON.stringify(after.get(n)));
  const used = new Set();
  for (const m of TZ.ws.members) for (const n of [m.zone, m.zone2]) if (n !== 0 && !staged.has(n)) used.add(n);
  const missing = [...used].sort((a, b) => a - b);
  const choices = (snapshot.zones || []).map((z) => '<option value="' + z.idx + '">' + tzTwo(z.idx) + '・' + esc(z.name) + '</option>').join('');
  const html = '<p>' + esc(label) + '</p><p>' + esc('新增 ' + tzNumbers(added) + '；修改 ' + tzNumbers(changed) + '；移除 ' + tzNumbers(removed)) + '</p>' +
    missing.map((n) => '<label class="f">原時段 ' + tzTwo(n) + ' 的替代對應<select data-tz-map="' + n + '"><option value="">請選擇</option>' + choices +
      '</select></label>').join('') +
    '<p class="small muted">先載入草稿；按「儲存整套設定」才會更新電腦設定。</p>';
  tzDialog('載入設定預覽', html, [TZ_CANCEL, {
    label: '載入草稿', cls: 'primary',
    run: () => {
      const replacements = {};
      for (const sel of document.querySelectorAll('[data-tz-map]')) {
        if (!sel.value) { tzDialogError('請完成所有缺少時段的替代對應。'); return false; }
        replacements[sel.dataset.tzMap] = Number(sel.value);
      }
      TZ.pending = { snapshot, replacements, label };
      $('tz-plan').value = '';
      tzFeedback('');
      tzDraw();
      return true;
    },
  }]);
}

async function tzPlanChosen() {
  const id = $('tz-plan').value;
  if (!id) return;
  if (!tzMayLeave()) { $('tz-plan').value = ''; return; }
  const plan = (TZ.ws.plans || []).find((p) => String(p.id) === id);
  const j = await tzRun(() => tzEditRequest({ op: 'plan_load', id: Number(id) }));
  $('tz-plan').value = '';
  if (!j || !j.ok) { toast(j ? tzFail(j) : TZ_NO_RESULT_TEXT, false); return; }
  tzOfferStaged(plan ? plan.name : '方案', j.snapshot);
}

function tzPlanSave() {
  if (TZ.busy) { toast(TZ_BUSY_TEXT, false); return; }
  if (tzDirty()) { toast('請先儲存目前修改，再另存方案。', false); return; }
  tzDialog('另存方案', '<label class="f">方案名稱<input id="tz-plan-name" maxlength="60" placeholder="例如 辦公室／輪班工廠"></label>', [TZ_CANCEL, {
    label: '另存方案', cls: 'primary',
    run: async () => {
      const j = await tzRun(() => tzEditRequest({ op: 'plan_save', name: $('tz-plan-name').value }));
      if (!j || !j.ok) { tzDialogError(j ? tzFail(j) : TZ_NO_RESULT_TEXT); return false; }
      $('tz-dialog').close();
      await tzLoad(TZ.doc ? TZ.doc.root : null);
      toast('整套時段已另存為方案。', true);
      return true;
    },
  }]);
}

function tzPlanManage(rename) {
  $('tz-plan-menu').open = false;
  if (TZ.busy) { toast(TZ_BUSY_TEXT, false); return; }
  if (tzDirty()) { toast('請先儲存目前修改，再管理方案。', false); return; }
  const plans = TZ.ws.plans || [];
  if (!plans.length) return;
  const select = '<label class="f">方案<select id="tz-plan-pick">' + plans.map((p) => '<option value="' + esc(p.id) + '">' + esc(p.name) +
    '</option>').join('') + '</select></label>';
  const run = async () => {
    const id = Number($('tz-plan-pick').value);
    const j = await tzRun(() => tzEditRequest(rename ? { op: 'plan_rename', id, name: $('tz-plan-newname').value } : { op: 'plan_delete', id }));
    if (!j || !j.ok) { tzDialogError(j ? tzFail(j) : TZ_NO_RESULT_TEXT); return false; }
    $('tz-dialog').close();
    await tzLoad(TZ.doc ? TZ.doc.root : null);
    return true;
  };
  if (rename) {
    tzDialog('重新命名方案', select + '<label class="f">新名稱<input id="tz-plan-newname" maxlength="60" value="' + esc(plans[0].name) + '"></label>',
      [TZ_CANCEL, { label: '重新命名', cls: 'primary', run }]);
    $('tz-plan-pick').addEventListener('change', () => {
      const p = plans.find((x) => String(x.id) === $('tz-plan-pick').value);
      $('tz-plan-newname').value = p ? p.name : '';
    });
  } else {
    tzDialog('刪除方案', select + '<p>刪除此保存方案？目前使用中的設定不會改變。</p>', [TZ_CANCEL, { label: '刪除方案', cls: 'danger', run }]);
  }
}

// ---- Files --------------------------------------------------------------------------------------------------
function tzFiles() {
  if (!tzMayLeave()) return;
  tzDialog('時段檔案', '<label class="f">原廠 .ZON 檔<input type="file" id="tz-file" accept=".zon,.ZON"></label>', [
    { label: '匯入並預覽', cls: 'primary', run: tzImportFile },
    { label: '匯出 .ZON', run: tzExportZon },
    { label: '匯出文字檔', run: () => { tzExportText(); return true; } },
    { label: '關閉', run: () => true },
  ]);
}

async function tzImportFile() {
  const input = $('tz-file');
  const file = input && input.files && input.files[0];
  if (!file) { tzDialogError('請選擇 1920 位元組的原廠 .ZON 檔。'); return false; }
  const bytes = new Uint8Array(await file.arrayBuffer());
  if (bytes.length !== 1920) { tzDialogError('請選擇 1920 位元組的原廠 .ZON 檔。'); return false; }
  const hex = Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
  const j = await tzRun(() => tzFileRequest({ op: 'import', hex, endian: 'little' }));
  if (!j || !j.ok) { tzDialogError(j ? tzFail(j) : TZ_NO_RESULT_TEXT); return false; }
  const label = file.name;
  tzDialog('匯入方式', '<p>' + esc(label) + '：' + j.snapshot.zones.length + ' 個時段</p>', [
    TZ_CANCEL,
    { label: '保留原編號，預覽整套替換', run: () => { tzOfferStaged(label, j.snapshot); return false; } },
    { label: '重配空號，加入目前設定', cls: 'primary', run: () => {
      // Each imported zone takes the next free number; links between imported zones follow their new numbers.
      const taken = new Set();
      const renumber = new Map();
      for (const z of j.snapshot.zones) {
        const n = tzFreeNumber(taken);
        if (!n) { tzDialogError('空號不足，尚未匯入。'); return false; }
        taken.add(n);
        renumber.set(z.idx, n);
      }
      const added = j.snapshot.zones.map((z) => Object.assign({}, z, { idx: renumber.get(z.idx), link: renumber.has(z.link) ? renumber.get(z.link) : z.link }));
      const zones = tzZones().concat(added).sort((a, b) => a.idx - b.idx);
      tzOfferStaged(label, { zones, editors: tzEditors() });
      return false;
    } },
  ]);
  return false;
}

async function tzExportZon() {
  if (tzDirty()) { tzDialogError('請先儲存草稿再匯出。'); return false; }
  const j = await tzRun(() => tzFileRequest({ op: 'export', endian: 'little' }));
  if (!j || !j.ok) { tzDialogError(j ? tzFail(j) : TZ_NO_RESULT_TEXT); return false; }
  const bytes = new Uint8Array(j.hex.length / 2);
  for (let i = 0; i < bytes.length; i++) bytes[i] = parseInt(j.hex.substr(2 * i, 2), 16);
  downloadBlob('Vorn-TimeZones.ZON', new Blob([bytes], { type: 'application/octet-stream' }));
  return true;
}

function tzExportText() {
  const lines = [['編號', '名稱', '星期', '開始', '結束', '假日', '等級', '連結'].join('\t')];
  for (const z of tzZones()) {
    for (const d of TZ_DAY_ORDER) {
      lines.push([tzTwo(z.idx), String(z.name).replace(/[\t\r\n]/g, ' '), '週' + TZ_DAY_CHARS[d], tzMinutes(z.days[d][0]), tzMinutes(z.days[d][1]),
        z.holiday_pass ? '是' : '否', z.level, tzLinkText(z.link)].join('\t'));
    }
  }
  downloadBlob('時段設定.txt', new Blob(['\ufeff' + lines.join('\r\n') + '\r\n'], { type: 'text/plain;charset=utf-8' }));
}

// ---- Editing ------------------------------------------------------------------------------------------------
function tzEdited() {
  TZ.error = '';
  tzFeedback('');
  tzDrawState();
}
function tzDayOf(el) { return Number(el.closest('[data-tz-day]').dataset.tzDay); }
function tzPeriodOf(el) {
  const span = el.closest('[data-tz-period]');
  return span ? TZ.doc.days[tzDayOf(el)][Number(span.dataset.tzPeriod)] : null;
}

function tzSetMode(day, mode) {
  TZ.doc.days[day] = mode === 'off' ? [] : mode === 'all' ? [{ start: 0, end: 1440, next: false }] : [{ start: 480, end: 1080, next: false }];
}
function tzAddPeriod(day) {
  const ps = TZ.doc.days[day];
  const last = ps[ps.length - 1];
  if (!last || last.next || last.end === null) ps.push({ start: 480, end: 1080, next: false });
  else ps.push({ start: Math.min(last.end + 1, 1438), end: Math.min(last.end + 121, 1439), next: false });
}
function tzQuickCopy(targets, label) {
  const from = Number($('tz-quick-day').value);
  const src = JSON.stringify(TZ.doc.days[from]);
  const differs = targets.some((d) => JSON.stringify(TZ.doc.days[d]) !== src);
  if (!differs) return;
  if (!confirm('將週' + TZ_DAY_CHARS[from] + '的時間覆蓋到' + label + '，確定套用？')) return;
  for (const d of targets) TZ.doc.days[d] = JSON.parse(src);
  tzDrawWeek();
  tzEdited();
}

function wireTimes() {
  if (TZ.wired) return;
  TZ.wired = true;
  $('tz-list').addEventListener('click', (ev) => {
    const b = ev.target.closest('[data-tz-pick]');
    if (!b || !tzMayLeave()) return;
    tzSelect(Number(b.dataset.tzPick));
  });
  $('tz-chain-body').addEventListener('click', (ev) => {
    const b = ev.target.closest('[data-tz-open]');
    if (!b || !tzMayLeave()) return;
    tzSelect(Number(b.dataset.tzOpen));
  });
  $('tz-new').addEventListener('click', () => {
    if (!tzMayLeave()) return;
    const n = tzFreeNumber();
    if (!n) { toast('沒有可用編號，請先完成待清理時段的同步。', false); return; }
    tzSelect(n);
    $('tz-name').focus();
  });
  $('tz-name').addEventListener('input', () => {
    TZ.doc.name = $('tz-name').value;
    $('tz-caption').textContent = '目前編輯：' + (TZ.doc.name || (TZ.isNew ? '新時段' : '未命名'));
    if (TZ.isNew) tzDrawList();
    tzEdited();
  });
  $('tz-holiday').addEventListener('change', () => { TZ.doc.holiday_pass = $('tz-holiday').checked; tzEdited(); });
  $('tz-level').addEventListener('change', () => {
    const v = Number($('tz-level').value);
    if (Number.isInteger(v) && v >= 0 && v <= 63) TZ.doc.level = v;
    $('tz-level').value = TZ.doc.level;
    tzEdited();
  });
  $('tz-end').addEventListener('change', () => { TZ.doc.end = Number($('tz-end').value); tzEdited(); });
  $('tz-root').addEventListener('change', () => {
    const v = Number($('tz-root').value);
    if (TZ.isNew && Number.isInteger(v) && v >= 1 && v <= 63 && !tzZone(v) && !tzBlocked(v)) {
      TZ.doc.root = v;
      $('tz-root-label').textContent = '主編號 ' + tzTwo(v);
      tzDrawList();
      tzEdited();
    } else {
      $('tz-root').value = TZ.doc.root;
      tzFeedback('請選未占用的時段編號 1～63。', false);
    }
  });
  const week = $('tz-week');
  week.addEventListener('change', (ev) => {
    const t = ev.target;
    if (t.matches('[data-tz-mode]')) { tzSetMode(tzDayOf(t), t.value); tzDrawWeek(); tzEdited(); return; }
    if (t.matches('[data-tz-next]')) { tzPeriodOf(t).next = t.checked; tzEdited(); return; }
    if (t.matches('[data-tz-picker]')) {
      const p = tzPeriodOf(t);
      p[t.dataset.tzPicker] = tzParseTime(t.value);
      tzDrawWeek();
      tzEdited();
      return;
    }
    if (t.matches('[data-tz-time]')) {
      // Leaving the field shows a readable time in its HH:MM form.
      const v = tzPeriodOf(t)[t.dataset.tzTime];
      if (v !== null) t.value = tzMinutes(v);
    }
  });
  week.addEventListener('input', (ev) => {
    const t = ev.target;
    if (!t.matches('[data-tz-time]')) return;
    const v = tzParseTime(t.value);
    tzPeriodOf(t)[t.dataset.tzTime] = v;
    t.setAttribute('aria-invalid', String(v === null));
    tzEdited();
  });
  week.addEventListener('click', (ev) => {
    const t = ev.target.closest('button');
    if (!t) return;
    if (t.matches('[data-tz-add]')) { tzAddPeriod(tzDayOf(t)); tzDrawWeek(); tzEdited(); return; }
    if (t.matches('[data-tz-remove]')) {
      const day = tzDayOf(t);
      TZ.doc.days[day].splice(Number(t.closest('[data-tz-period]').dataset.tzPeriod), 1);
      tzDrawWeek();
      tzEdited();
      return;
    }
    if (t.matches('[data-tz-clock]')) {
      const picker = t.parentElement.querySelector('[data-tz-picker]');
      try {
        if (typeof picker.showPicker !== 'function') throw new Error('no picker');
        picker.showPicker();
      } catch (e) {
        toast('可直接輸入 HH:MM 或四位數時間。', true);
      }
    }
  });
  $('tz-quick-weekdays').addEventListener('click', () => tzQuickCopy([1, 2, 3, 4, 5], '週一至五'));
  $('tz-quick-all').addEventListener('click', () => tzQuickCopy([0, 1, 2, 3, 4, 5, 6], '每天'));
  $('tz-members').addEventListener('click', () => tzShowMembers(1));
  const menu = (id, fn) => $(id).addEventListener('click', () => { $('tz-more').open = false; fn(); });
  menu('tz-copy-one', () => tzCopy(false));
  menu('tz-copy-chain', () => tzCopy(true));
  menu('tz-delete', tzDelete);
  $('tz-plan').addEventListener('change', tzPlanChosen);
  $('tz-plan-save').addEventListener('click', tzPlanSave);
  $('tz-plan-rename').addEventListener('click', () => tzPlanManage(true));
  $('tz-plan-delete').addEventListener('click', () => tzPlanManage(false));
  $('tz-files').addEventListener('click', tzFiles);
  $('tz-save').addEventListener('click', tzSave);
  $('tz-to-sync').addEventListener('click', () => go('access', 'sync'));
  // Leaving asks through the navigation's own leave check.
  $('tz-back').addEventListener('click', () => go('people', TZ.back.split('/')[1].split('?')[0] || 'list', true, '#' + TZ.back));
  $('tz-dialog-actions').addEventListener('click', async (ev) => {
    const b = ev.target.closest('[data-tz-act]');
    if (!b) return;
    const action = TZ.actions[Number(b.dataset.tzAct)];
    let close = false;
    try {
      close = (await action.run()) !== false;
    } catch (e) {
      tzDialogError(TZ_NO_RESULT_TEXT);
    }
    if (close && $('tz-dialog').open && TZ.actions.includes(action)) $('tz-dialog').close();
  });
  window.addEventListener('beforeunload', (ev) => {
    if (ROUTE.module + '/' + ROUTE.page !== 'access/times' || !(tzDirty() || TZ.busy)) return;
    ev.preventDefault();
    ev.returnValue = '';
  });
}

// ---- The sync page's clean-up of moved people -----------------------------------------------------------------
// Whenever the sync page opens, the people whose old zone numbers controllers may still hold are offered there,
// with those of a save remembered on this page; they are written only once every chosen controller is online and
// holds the current zone table.
const TZ_SYNC_REFUSED = '請先完成勾選卡機的時段同步並讀回核對。';

function tzSyncBox() {
  let box = $('tz-sync-notice');
  if (!box && $('apl-preset')) {
    box = document.createElement('div');
    box.id = 'tz-sync-notice';
    box.className = 'notice';
    box.hidden = true;
    $('apl-preset').insertAdjacentElement('afterend', box);
    box.addEventListener('click', (ev) => {
      if (ev.target.id === 'tz-sync-close') { TZ.sync = null; box.hidden = true; }
      if (ev.target.id === 'tz-sync-people') tzSyncMoved(ev.target);
    });
  }
  return box;
}

function tzSyncDraw() {
  const box = tzSyncBox();
  if (!box) return;
  const moved = TZ.sync ? TZ.sync.moved : [];
  box.hidden = !TZ.sync;
  if (!TZ.sync) return;
  box.innerHTML = '<strong>時段設定已儲存：</strong>請勾選卡機並按「時段」同步。' +
    (moved.length ? '另有 ' + moved.length + ' 位的時段引用改變；完成時段同步後，再同步這些人員。' +
      ' <button type="button" class="btn sm primary" id="tz-sync-people">同步引用變更的人員</button>' : '') +
    ' <button type="button" class="btn sm ghost" id="tz-sync-close">關閉</button><p class="small" id="tz-sync-feedback"></p>';
}

async function tzSyncOffer() {
  let pending = [];
  try {
    const j = await getJson('/api/timezones/pending');
    if (j && j.ok && Array.isArray(j.people)) pending = j.people;
  } catch (e) { /* nothing more to offer */ }
  if (pending.length) {
    const moved = new Set((TZ.sync ? TZ.sync.moved : []).concat(pending));
    TZ.sync = { moved: Array.from(moved).sort((a, b) => a - b) };
  }
  tzSyncDraw();
}

async function tzSyncMoved(button) {
  const say = (text, ok) => setFeedback('tz-sync-feedback', text, ok);
  button.disabled = true;
  try {
    try { await loadApplyStatus(false); } catch (e) { say(e.message || '讀取失敗', false); return; }
    const chosen = APL.devices.filter((d) => d.apply_target);
    if (!chosen.length || chosen.some((d) => d.link !== 'online' || (d.config_pending || []).includes('timezones'))) {
      say(TZ_SYNC_REFUSED, false);
      return;
    }
    const people = TZ.sync ? TZ.sync.moved : [];
    if (!people.length || !confirm('同步這 ' + people.length + ' 位的時段引用到 ' + chosen.length + ' 台卡機？')) return;
    let j = null;
    try { j = await post('/api/apply/person', { users: people.join(',') }); } catch (e) { j = null; }
    if (!j) { say('未取得回應；請重新整理查看逐台結果。', false); return; }
    if (!j.ok) { say(j.msg || '操作失敗', false); return; }
    TZ.sync = { moved: [] };
    tzSyncDraw();
    say('人員同步工作已建立；請查看逐台結果。', true);
    if (j.job) await aplFollow(j.job);
  } finally {
    button.disabled = false;
  }
}

{
  const openSync = OPENERS['access/sync'];
  OPENERS['access/sync'] = async (route) => {
    await openSync(route);
    await tzSyncOffer();
  };
}

OPENERS['access/times'] = async (route) => {
  wireTimes();
  const query = (route && route.query) || new URLSearchParams();
  const back = query.get('back') || '';
  TZ.back = back.startsWith('people/') ? back : '';
  $('tz-back').hidden = !TZ.back;
  if (TZ.back && typeof resetPersonZoneCache === 'function') resetPersonZoneCache();
  const id = query.has('id') ? Number(query.get('id')) : null;
  await tzLoad(id !== null && Number.isInteger(id) && id >= 0 && id <= 63 ? id : null);
};

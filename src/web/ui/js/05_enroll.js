// Continuous card enrolment: stand at one controller and present cards one after another; each read fills the
// next user position (a new person in an empty one, the card of a person without one). Only the database changes
// while cards are read; the batch is then synced to the controllers and watched until verified. Cards of this
// run can be undone or cleared again and names corrected in place. All working state lives in the page.

const ENROLL_NEXT_KEY = 'vornaccess.enrollNext';
const ENROLL_POLL_MS = 1500;
const ENROLL_JOB_POLL_MS = 1800;
const ENROLL_WAIT_MS = 30000;

const EN = {
  receiving: 'off',   // off, starting, on, jumping
  since: 0, timer: 0, capacity: 0,
  plan: null,         // { key, rows: Map(user_no -> row) }
  pointer: 0, filled: new Set(),
  records: [], history: [], queue: [], jobs: [],
  saving: null, action: '', renames: 0, editing: null,
  previewTimer: 0, back: '',
};

function enPad(n) { return String(n).padStart(3, '0'); }
function enLive() { return EN.records.filter((r) => !r.undone && !r.synced); }
function enState(text, ok) { setFeedback('en-state', text, ok !== false); }
function enBottom(text) { $('en-bottom').textContent = text || ''; }
function enHistory(r, text) { EN.history.unshift({ user_no: r.user_no, name: r.name, text }); }
function enDevice() { return $('en-device').value; }
function enDeviceLabel(d, devices) {
  const twin = devices.some((x) => x !== d && Number(x.node) === Number(d.node));
  return d.node + '-' + (d.name || '未命名卡機') + (twin ? '（' + (d.address || '') + '）' : '');
}

// The positions from start up to the capacity with their kind: blocked, new, occupied (a real card) or
// existing (no card, or the stand-by card of the position).
async function enBuildPlan(start) {
  const j = await getJson('/api/enroll/positions');
  if (!j || !j.ok) throw new Error((j && j.msg) || '無法讀取預留位置。');
  EN.capacity = Number(j.capacity) || 0;
  if (!start || start < 1) throw new Error('請填有效的用戶位置。');
  if (start > EN.capacity) throw new Error('位置 ' + start + ' 超出用戶位置上限 ' + EN.capacity + '。');
  const users = new Map((j.users || []).map((u) => [Number(u.user_no), u]));
  const blocked = new Set((j.blocked || []).map(Number));
  const rows = new Map();
  for (let n = start; n <= EN.capacity; n++) {
    const u = users.get(n);
    const kind = blocked.has(n) ? 'blocked' : !u ? 'new' : u.card === null ? 'occupied' : 'existing';
    rows.set(n, { user_no: n, kind, person_id: u ? u.person_id : null, name: u ? u.name : '', alias: u ? u.alias : '', card: u && u.card !== null ? u.card : '' });
  }
  return { key: start, rows };
}

// The first usable position: the remembered next one moving past blocked or occupied ones, else the first
// position nobody holds.
async function enDefaultStart() {
  const remembered = Number(storageGet(ENROLL_NEXT_KEY) || 0);
  const plan = await enBuildPlan(remembered >= 1 ? remembered : 1).catch(() => null);
  if (!plan) return;
  for (const [n, row] of plan.rows) {
    if (remembered >= 1 ? (row.kind === 'new' || row.kind === 'existing') : row.kind === 'new') { $('en-start').value = String(n); return; }
  }
}

async function enPreviewLine() {
  const start = Number($('en-start').value || 0);
  const prefix = $('en-prefix').value;
  try {
    const plan = await enBuildPlan(start);
    const first = Array.from(plan.rows.keys()).slice(0, 6);
    $('en-preview').textContent = '依序使用 ' + first.map(enPad).join('、') + (plan.rows.size > 6 ? '…' : '') + '；新人員姓名 ' + prefix + start + '、' +
      prefix + (start + 1) + '…（已有人員只補卡；遇到已有卡片的位置會停止；接收中可隨時改位置）';
  } catch (e) {
    $('en-preview').textContent = e.message;
  }
}

// The current position's check: past the end, a real card or a blocked position stops the run.
function enCheckPointer() {
  while (EN.filled.has(EN.pointer)) EN.pointer++;
  const row = EN.plan && EN.plan.rows.get(EN.pointer);
  if (!row) return '已到用戶位置上限，已停止接收。';
  if (row.kind === 'occupied') return '位置 ' + EN.pointer + ' 已有卡片，已停止接收。在「下一個位置」輸入別的位置按 Enter 就能繼續。';
  if (row.kind === 'blocked') return '位置 ' + EN.pointer + ' 尚不能重用，已停止接收。請先核對，或輸入別的位置按 Enter 繼續。';
  return '';
}

function enStop(text, ok) {
  clearTimeout(EN.timer);
  EN.timer = 0;
  EN.queue = [];
  EN.receiving = 'off';
  enState(text || '已停止接收', text ? ok === true : true);
  enDraw();
}

async function enStart() {
  if (EN.receiving === 'on' || EN.receiving === 'starting') { enStop(); return; }
  if (!$('en-group').value) { enState('請先選擇門組。', false); return; }
  const start = Number($('en-start').value || 0);
  EN.receiving = 'starting';
  enDraw();
  try {
    const plan = await enBuildPlan(start);
    if (EN.plan && EN.plan.key === start) {
      EN.plan = plan;
    } else {
      EN.plan = plan;
      EN.pointer = start;
      EN.filled = new Set();
    }
    if (EN.pointer < start) EN.pointer = start;
  } catch (e) {
    EN.receiving = 'off';
    enState(e.message, false);
    enDraw();
    return;
  }
  const stop = enCheckPointer();
  if (stop) { enStop(stop, false); return; }
  const j = await getJson('/api/enroll?device=' + encodeURIComponent(enDevice())).catch(() => null);
  if (!j || !j.ok) { enStop((j && j.msg) || '無法開始接收', false); return; }
  EN.since = Number(j.since) || 0;
  EN.receiving = 'on';
  enState('接收中…請到這台卡機逐張刷卡', true);
  enDraw();
  EN.timer = setTimeout(enPoll, ENROLL_POLL_MS);
}

async function enPoll() {
  if (EN.receiving !== 'on' && EN.receiving !== 'jumping') return;
  // Opening another view stops receiving; the run's records stay until the list is cleared or the page reloads.
  if (ROUTE.module !== 'people' || ROUTE.page !== 'enroll') { enStop(); return; }
  const j = await getJson('/api/enroll?device=' + encodeURIComponent(enDevice()) + '&since=' + EN.since).catch(() => null);
  if (EN.receiving !== 'on' && EN.receiving !== 'jumping') return;
  if (j && !j.ok) { enStop(j.msg, false); return; }
  for (const c of (j && j.cards) || []) {
    if (Number(c.id) <= EN.since) continue;
    EN.since = Number(c.id);
    if (c.user_no !== null && c.user_no !== undefined) {
      enState('卡號 ' + c.card + ' 已屬於 #' + c.user_no + ' ' + (c.user_name || '') + '，略過。', false);
      continue;
    }
    EN.queue.push(c);
  }
  await enDrainQueue();
  if (EN.receiving === 'on' || EN.receiving === 'jumping') EN.timer = setTimeout(enPoll, ENROLL_POLL_MS);
}

async function enDrainQueue() {
  while (EN.queue.length && EN.receiving === 'on' && !EN.saving) {
    const c = EN.queue.shift();
    if (enLive().some((r) => r.card === c.card)) { enState('卡號 ' + c.card + ' 這次已建立過，略過。', false); continue; }
    EN.saving = enSaveRead(c);
    try { await EN.saving; } finally { EN.saving = null; }
  }
}

// One read saved at the current position: a new person, or the card of the person there.
async function enSaveRead(c) {
  const stop = enCheckPointer();
  if (stop) { enStop(stop, false); return; }
  const row = EN.plan.rows.get(EN.pointer);
  const n = EN.pointer;
  const created = row.kind === 'new';
  const prefix = $('en-prefix').value;
  let j = null, lost = false;
  try {
    if (created) {
      const today = localDateInput();
      const data = {
        user_no: n, name: prefix + n, card: c.card, pin_action: 'preserve', emp_id: '', access_mode: '1', zone: '0', group_id: $('en-group').value,
        employment_status: 'active', employment_start: today, card_fp_omit: '1', fp_card_omit: '1', create_only: '1',
      };
      // The department applies from the day the person starts; the save refuses an assignment without a date.
      if ($('en-dept').value && hasPermission('people')) Object.assign(data, { assign: '1', department_id: $('en-dept').value, position_id: '', assign_from: today });
      j = await post('/api/user/save', data);
    } else {
      j = await post('/api/user/set-card', { user_no: n, card: c.card, expect: row.card || '', person_id: row.person_id || '' });
    }
  } catch (e) {
    lost = true;
  }
  let confirmed = false;
  if (lost) {
    const back = await getJson('/api/enroll/person?user_no=' + n).catch(() => null);
    const p = back && back.ok && back.person;
    if (p && Number(p.card_tag) === Number(c.card_tag) && (created || Number(p.person_id) === Number(row.person_id))) {
      j = { ok: true, person: p };
      confirmed = true;
    } else {
      enStop('儲存結果待核對，已停止接收。請先查看人員名單。', false);
      return;
    }
  }
  if (!j.ok) { enStop(j.msg || '填卡失敗，已停止接收。', false); return; }
  const p = j.person || {};
  for (const r of enLive()) if (r.user_no === n) { r.undone = true; enHistory(r, '重新填卡'); }
  const record = {
    user_no: n, person_id: p.person_id, card: c.card, card_tag: Number(c.card_tag), time: c.time, name: p.name || '', emp_id: p.emp_id || '',
    alias: p.alias || '', created, previous: created ? 0 : (row.card ? Number(row.card_tag || n) : 0), previous_text: row.card || '',
    status: created ? '已建人員' : '已填卡', sync: '待同步', error: '', undone: false, synced: false, isNew: true,
  };
  if (!p.person_id || (p.card_tag !== undefined && Number(p.card_tag) !== Number(c.card_tag))) {
    record.error = '結果待核對';
    EN.records.unshift(record);
    enStop('儲存結果需要核對，請先查看人員。', false);
    return;
  }
  EN.records.unshift(record);
  EN.filled.add(n);
  row.kind = 'existing';
  row.person_id = p.person_id;
  row.card = c.card;
  row.card_tag = c.card_tag;
  row.name = p.name || '';
  enState((created ? '已建立人員' : '已填卡') + ' ' + enPad(n) + '，尚未寫入卡機。' + (confirmed ? '已讀回核對，接收已暫停。' : ''), true);
  EN.pointer = n + 1;
  while (EN.filled.has(EN.pointer)) EN.pointer++;
  storageSet(ENROLL_NEXT_KEY, String(EN.pointer));
  if (confirmed) { enStop('已讀回核對，接收已暫停。', true); return; }
  enDraw();
}

async function enJump(text) {
  const n = Number(String(text || '').replace(/\D/g, '') || 0);
  if (!n) { enState('請輸入用戶位置數字。', false); return; }
  if (n === EN.pointer && EN.receiving === 'on') return;
  const began = Date.now();
  while (EN.saving && Date.now() - began < ENROLL_WAIT_MS) await EN.saving.catch(() => {});
  if (EN.saving) { enState('仍在儲存上一張卡，請稍後再改位置。', false); return; }
  const was = EN.receiving;
  try {
    const plan = await enBuildPlan(n);
    const row = plan.rows.get(n);
    if (row.kind === 'occupied' || row.kind === 'blocked' || EN.filled.has(n)) {
      enState('位置 ' + n + ' ' + (row.kind === 'blocked' ? '尚不能重用' : '已有卡片') + '，未移動；請輸入別的位置。', false);
      return;
    }
    if (was !== 'on') { $('en-start').value = String(n); EN.plan = null; await enStart(); return; }
    EN.plan = plan;
    EN.pointer = n;
    storageSet(ENROLL_NEXT_KEY, String(n));
    enState('已改到位置 ' + n + '，繼續接收。', true);
    enDraw();
    await enDrainQueue();
  } catch (e) {
    enState(e.message || '無法改位置。', false);
  }
}

function enSkip() {
  if (!EN.plan) return;
  EN.pointer++;
  const stop = enCheckPointer();
  if (stop && EN.receiving === 'on') enStop(stop, false);
  enDraw();
}

// Before undo, clear or sync: receiving stops and saves finish; a name being edited or (unless allowed) a
// record in error refuses.
async function enQuiesce(allowErrors) {
  if (EN.receiving !== 'off') enStop();
  const began = Date.now();
  while (EN.saving && Date.now() - began < ENROLL_WAIT_MS) await EN.saving.catch(() => {});
  if (EN.saving) throw new Error('仍在儲存，請稍後再操作。');
  if (EN.editing) throw new Error('請先完成姓名編輯。');
  if (!allowErrors && EN.records.some((r) => r.error && !r.undone)) throw new Error('請先核對清單中未完成的儲存。');
}

function enDialog(title, text, list, goLabel) {
  return new Promise((resolve) => {
    $('en-dialog-title').textContent = title;
    $('en-dialog-text').textContent = text;
    $('en-dialog-list').innerHTML = list.map((l) => '<li>' + esc(l) + '</li>').join('');
    $('en-dialog-error').textContent = '';
    $('en-dialog-go').hidden = false;
    $('en-dialog-go').textContent = goLabel;
    const dlg = $('en-dialog');
    $('en-dialog-go').onclick = () => resolve(true);
    $('en-dialog-cancel').onclick = () => { dlg.close(); resolve(false); };
    dlg.showModal();
  });
}

// Undo of one record (its previous card back) or clear of every live record (card 0).
async function enRestore(records, clear) {
  try { await enQuiesce(false); } catch (e) { enBottom(e.message); return; }
  if (!records.length) return;
  const entries = records.map((r) => ({ user_no: r.user_no, person_id: r.person_id, expected: r.card_tag, card: clear ? 0 : r.previous }));
  EN.action = 'preview';
  enDraw();
  let preview = null;
  try { preview = await post('/api/enroll/cards/preview', { entries: JSON.stringify(entries) }); } catch (e) { preview = null; }
  EN.action = '';
  enDraw();
  if (!preview || !preview.ok) { enBottom((preview && preview.msg) || '無法預覽，請核對本次資料。'); return; }
  const lines = (preview.users || []).map((u) => enPad(u.user_no) + ' ' + (u.name || '') + ((u.devices || []).length ? ' · 卡機 ' + u.devices.join('、') : ' · 僅電腦資料'));
  const ok = await enDialog(clear ? '清空本次卡號？' : '復原本次填卡？',
    (clear ? '清空這 ' + records.length + ' 位的卡號' : '回復填卡前的卡號') + '，保留人員資料。卡機項目會寫入一次並讀回核對。', lines, clear ? '確認清空卡號' : '確認復原');
  if (!ok) return;
  let j = null;
  try { j = await post('/api/enroll/cards/apply', { entries: JSON.stringify(entries), token: preview.token }); } catch (e) { j = null; }
  if (!j) {
    const checks = await Promise.all(entries.map((e) => getJson('/api/enroll/person?user_no=' + e.user_no).catch(() => null)));
    const all = checks.every((c, i) => c && c.ok && Number(c.person.card_tag) === Number(entries[i].card));
    if (!all) { $('en-dialog-error').textContent = '未取得結果；請關閉後重新預覽。'; $('en-dialog-go').hidden = true; return; }
    j = { ok: true, job: 0, offline: checks.reduce((s, c) => s + Number(c.person.pending_clear || 0), 0) };
  }
  if (!j.ok) { $('en-dialog-error').textContent = (j.msg || '') + '；請關閉後重新預覽。'; $('en-dialog-go').hidden = true; return; }
  $('en-dialog').close();
  let earliest = Infinity;
  for (const r of records) {
    r.undone = true;
    enHistory(r, clear ? '已清空卡號' : '已復原卡號');
    EN.filled.delete(r.user_no);
    const row = EN.plan && EN.plan.rows.get(r.user_no);
    if (row) { row.kind = 'existing'; row.card = clear ? '' : r.previous_text; row.card_tag = clear ? 0 : r.previous; }
    earliest = Math.min(earliest, r.user_no);
  }
  if (earliest !== Infinity) EN.pointer = earliest;
  if (j.job) enWatch(j.job, '卡機移除／回復', []);
  enBottom(!j.job ? '卡號已讀回核對；卡機進度請到同步卡機查看' : Number(j.offline) ? '卡號已更新，' + j.offline + ' 筆卡機待處理' : '卡號已更新，人員資料已保留');
  enDraw();
}

async function enSync() {
  try { await enQuiesce(false); } catch (e) { enBottom(e.message); return; }
  const live = enLive();
  if (!live.length) return;
  EN.action = 'sync';
  enDraw();
  try {
    for (const r of live) {
      const back = await getJson('/api/enroll/person?user_no=' + r.user_no);
      if (!back || !back.ok) throw new Error((back && back.msg) || '未取得同步結果');
      if (Number(back.person.person_id) !== Number(r.person_id)) throw new Error('位置 ' + r.user_no + ' 的人員已變更，請重新核對。');
      if (Number(back.person.card_tag) !== Number(r.card_tag)) throw new Error('位置 ' + r.user_no + ' 的卡號已變更，請先核對。');
    }
    if (live.some((r) => String(r.name).startsWith('未命名')) && !confirm('仍有未命名人員，要繼續同步卡機嗎？')) return;
    const j = await post('/api/apply/person', { users: live.map((r) => r.user_no).join(',') });
    if (!j || !j.ok) throw new Error((j && j.msg) || '未取得同步結果');
    for (const r of live) r.sync = '同步處理中';
    if (j.job) enWatch(j.job, '同步', live);
    enBottom(j.msg || '同步處理中');
  } catch (e) {
    enBottom((e.message || '未取得同步結果') + '；請到同步卡機核對。');
  } finally {
    EN.action = '';
    enDraw();
  }
}

function enWatch(job, kind, records) {
  EN.jobs.push({ job, kind, records });
  if (EN.jobs.length === 1) setTimeout(enWatchTick, ENROLL_JOB_POLL_MS);
}
async function enWatchTick() {
  for (const w of EN.jobs.slice()) {
    const run = await getJson('/api/apply/run?job=' + encodeURIComponent(w.job)).catch(() => null);
    let text;
    const devices = (run && run.ok && run.devices) || null;
    if (!devices) text = '工作結果待核對，請到同步卡機查看';
    else if (!devices.length) text = '卡號已更新，人員資料已保留';
    else if (devices.some((d) => Number(d.running) > 0 || Number(d.queued) > 0)) text = w.kind + '處理中';
    else if (devices.some((d) => d.status === 'offline' || ['offline', 'failed', 'review', 'skipped', 'paused'].some((k) => Number(d[k]) > 0))) text = w.kind + '需處理';
    else text = w.kind + '已核對';
    const finished = !devices || !devices.some((d) => Number(d.running) > 0 || Number(d.queued) > 0);
    for (const r of w.records) r.sync = text;
    enBottom(text);
    if (finished) {
      EN.jobs.splice(EN.jobs.indexOf(w), 1);
      if (w.kind === '同步' && text === '同步已核對') {
        const live = w.records.filter((r) => !r.undone && !r.synced);
        for (const r of live) { r.synced = true; r.sync = '已同步卡機並核對'; enHistory(r, '已同步卡機並核對'); }
        EN.verifiedBatch = true;
        enBottom('已同步 ' + live.length + ' 位，已移到操作紀錄。');
      }
    }
  }
  enDraw();
  if (EN.jobs.length) setTimeout(enWatchTick, ENROLL_JOB_POLL_MS);
}

async function enRename(r, value) {
  const name = value.trim();
  EN.editing = null;
  if (!name) { r.error = '姓名必填'; enDraw(); return; }
  if (name === r.name) { enDraw(); return; }
  r.renaming = true;
  EN.renames++;
  enDraw();
  let j = null;
  try { j = await post('/api/enroll/name', { user_no: r.user_no, person_id: r.person_id, expected: r.name, name }); } catch (e) { j = null; }
  if (j && j.ok) {
    if (Number(j.person.card_tag) !== Number(r.card_tag)) r.error = '位置 ' + r.user_no + ' 的卡號已變更，請先核對。';
    else { r.name = j.person.name; r.error = ''; }
  } else {
    const back = await getJson('/api/enroll/person?user_no=' + r.user_no).catch(() => null);
    if (back && back.ok && back.person.name === name && Number(back.person.card_tag) === Number(r.card_tag)) { r.name = name; r.error = ''; }
    else { r.draft = name; r.error = (j && j.msg) || '姓名結果待核對'; }
  }
  r.renaming = false;
  EN.renames--;
  enDraw();
}

function enDraw() {
  const receiving = EN.receiving !== 'off';
  const live = enLive();
  $('en-start-btn').textContent = receiving ? '停止接收' : (EN.records.length || EN.plan ? '繼續接收' : '開始接收');
  $('en-start-btn').disabled = !!EN.action || EN.receiving === 'starting' ||
    (!receiving && (!!EN.saving || EN.renames > 0 || !!EN.editing || EN.records.some((r) => r.error && !r.undone)));
  for (const id of ['en-device', 'en-group', 'en-dept', 'en-start', 'en-prefix']) $(id).disabled = receiving || !!EN.action;
  $('en-settings').hidden = receiving;
  $('en-summary').hidden = !receiving;
  if (receiving) {
    const d = $('en-device').selectedOptions[0], g = $('en-group').selectedOptions[0];
    $('en-summary-text').textContent = (d ? d.textContent : '') + ' · 新人門組 ' + (g ? g.textContent : '') + ' · 從位置 ' + $('en-start').value +
      ($('en-prefix').value ? ' · 姓名前綴 ' + $('en-prefix').value : '');
  }
  $('en-focus').hidden = !EN.plan;
  if (EN.plan) {
    const row = EN.plan.rows.get(EN.pointer);
    const next = $('en-next');
    if (document.activeElement !== next) next.value = row ? String(EN.pointer) : '';
    next.placeholder = row ? '' : '已到上限';
    const kind = row ? ({ new: '空位置', occupied: '已有卡片', blocked: '尚待清除', existing: '待填卡' })[row.kind] : '';
    $('en-next-info').textContent = row ? [row.alias, row.name, kind].filter(Boolean).join(' · ') : '';
    $('en-view-person').hidden = !row || row.kind === 'new';
    $('en-filled').textContent = '已填 ' + EN.filled.size + ' 位';
  }
  const created = live.filter((r) => r.created).length;
  $('en-counts').textContent = live.length ? live.length + ' 位 · 新增 ' + created + ' · 填卡 ' + (live.length - created) : '';
  $('en-sync').textContent = '同步卡機（' + live.length + ' 位）';
  $('en-sync').disabled = !live.length || !!EN.saving || EN.renames > 0 || !!EN.editing || !!EN.action || live.some((r) => r.error);
  $('en-clear-cards').disabled = !live.length || !!EN.saving || !!EN.action;
  $('en-clear-list').disabled = !(EN.records.length || EN.history.length);
  const canEdit = hasPermission('people');
  $('en-rows').innerHTML = live.map((r) => {
    const i = EN.records.indexOf(r);
    const nameCell = EN.editing === r ? '<input data-rename="' + i + '" value="' + esc(r.draft || r.name) + '" maxlength="40">'
      : esc(r.name || '未命名') + (canEdit ? ' <button type="button" class="btn sm ghost" data-edit="' + i + '" aria-label="改姓名">✎</button>' : '') +
        '<div class="small muted">' + esc([r.emp_id, r.alias].filter(Boolean).join(' · ')) + '</div>';
    return '<tr' + (r.isNew ? ' class="is-new"' : '') + ' data-record="' + i + '"><td><a href="#people/person?user_no=' + r.user_no + '">' + enPad(r.user_no) + '</a></td><td>' + nameCell +
      '</td><td>' + esc(r.card) + '<div class="small muted">' + esc(String(r.time || '').slice(11, 19)) + '</div></td><td>' + esc(r.error || r.status) +
      '<div class="small muted">' + esc(r.renaming ? '姓名儲存中' : r.sync) + '</div></td><td><button type="button" class="btn sm" data-undo="' + i + '">復原</button></td></tr>';
  }).join('');
  for (const r of live) r.isNew = false;
  $('en-empty').textContent = live.length ? '' : EN.verifiedBatch ? '這批已同步卡機並核對完成，已移到下方操作紀錄；可以繼續接收。' : '開始接收後，處理結果會顯示在這裡（最新的在最上面）。';
  $('en-history-count').textContent = EN.history.length + ' 筆';
  $('en-history').innerHTML = EN.history.map((h) => '<li>' + esc([enPad(h.user_no), h.name || '未命名', h.text].join(' · ')) + '</li>').join('');
  const input = $('en-rows').querySelector('[data-rename]');
  if (input && document.activeElement !== input) input.focus();
}

async function enClearList() {
  try { await enQuiesce(true); } catch (e) { enBottom(e.message); return; }
  const unsynced = EN.records.filter((r) => !r.undone && r.sync !== '已同步卡機並核對').length;
  const ok = await enDialog('清空本次清單？', '清除本次 ' + EN.records.length + ' 位的清單、姓名草稿與操作紀錄。已存的人員與卡號保留。' +
    (unsynced ? unsynced + ' 位仍需核對同步；可從人員名單繼續處理。' : ''), [], '清空清單');
  if (!ok) return;
  $('en-dialog').close();
  Object.assign(EN, { records: [], history: [], jobs: [], plan: null, filled: new Set(), verifiedBatch: false });
  enBottom('本次清單已清空，人員與卡號已保留');
  enDraw();
}

async function openEnroll(route) {
  await loadCatalog().catch(() => {});
  const devices = (CATALOG.devices || []).filter((d) => !d.retired_at);
  const keepDevice = route.query.get('device') || $('en-device').value || storageGet(PERSON_CARD_DOOR_KEY) || '';
  $('en-device').innerHTML = devices.map((d) => '<option value="' + esc(d.key) + '">' + esc(enDeviceLabel(d, devices)) + '</option>').join('');
  if (devices.some((d) => d.key === keepDevice)) $('en-device').value = keepDevice;
  const groups = CATALOG.groups || [];
  const keepGroup = $('en-group').value;
  $('en-group').innerHTML = groups.map((g) => '<option value="' + g.id + '">' + esc(g.name) + '</option>').join('');
  const builtin = groups.find((g) => g.builtin === 'all');
  $('en-group').value = groups.some((g) => String(g.id) === keepGroup) ? keepGroup : builtin ? String(builtin.id) : groups[0] ? String(groups[0].id) : '';
  document.querySelectorAll('#people-enroll-body .pf-people').forEach((el) => { el.hidden = !hasPermission('people'); });
  if (hasPermission('people')) {
    const j = await getJson('/api/hr/organization?page=1').catch(() => null);
    let last = {};
    try { last = JSON.parse(storageGet(LAST_NEW_PERSON_KEY) || '{}') || {}; } catch (e) { last = {}; }
    const keep = $('en-dept').value || last.department_id || '';
    if (j && j.ok) $('en-dept').innerHTML = '<option value="">不指定</option>' + (j.departments || []).filter((d) => d.active).map((d) => '<option value="' + d.id + '">' + esc(d.name) + '</option>').join('');
    $('en-dept').value = String(keep);
  }
  EN.back = route.query.get('back') || '';
  $('en-back').hidden = !EN.back;
  $('en-back').textContent = '← 回到人員 #' + EN.back;
  if (EN.receiving === 'off' && route.query.get('start')) $('en-start').value = route.query.get('start');
  if (!$('en-start').value) await enDefaultStart();
  await enPreviewLine();
  enDraw();
}

function wireEnroll() {
  for (const id of ['en-start', 'en-next']) $(id).addEventListener('input', () => { $(id).value = $(id).value.replace(/\D/g, ''); });
  for (const id of ['en-start', 'en-prefix']) $(id).addEventListener('input', () => { clearTimeout(EN.previewTimer); EN.previewTimer = setTimeout(enPreviewLine, 300); });
  $('en-start-btn').addEventListener('click', enStart);
  $('en-adjust').addEventListener('click', () => enStop());
  $('en-skip').addEventListener('click', enSkip);
  $('en-next').addEventListener('keydown', (ev) => { if (ev.key === 'Enter') { ev.preventDefault(); enJump(ev.target.value); } });
  $('en-view-person').addEventListener('click', () => go('people', 'person', true, '#people/person?user_no=' + EN.pointer));
  $('en-back').addEventListener('click', () => go('people', 'person', true, '#people/person?user_no=' + EN.back));
  $('en-sync').addEventListener('click', enSync);
  $('en-more').addEventListener('click', () => { $('en-more-pop').hidden = !$('en-more-pop').hidden; });
  $('en-clear-cards').addEventListener('click', () => { $('en-more-pop').hidden = true; enRestore(enLive(), true); });
  $('en-clear-list').addEventListener('click', () => { $('en-more-pop').hidden = true; enClearList(); });
  $('en-rows').addEventListener('click', (ev) => {
    const undo = ev.target.closest('[data-undo]');
    if (undo) { enRestore([EN.records[Number(undo.getAttribute('data-undo'))]], false); return; }
    const edit = ev.target.closest('[data-edit]');
    if (edit) { EN.editing = EN.records[Number(edit.getAttribute('data-edit'))]; enDraw(); }
  });
  $('en-rows').addEventListener('keydown', (ev) => {
    const input = ev.target.closest('[data-rename]');
    if (!input) return;
    if (ev.key === 'Enter') { ev.preventDefault(); input.blur(); }
    if (ev.key === 'Escape') { EN.editing = null; enDraw(); }
  });
  $('en-rows').addEventListener('focusout', (ev) => {
    const input = ev.target.closest('[data-rename]');
    if (input && EN.editing) enRename(EN.records[Number(input.getAttribute('data-rename'))], input.value);
  });
  document.addEventListener('keydown', (ev) => {
    if (ROUTE.module !== 'people' || ROUTE.page !== 'enroll') return;
    if (ev.target.closest('input,select,textarea,dialog') || ev.ctrlKey || ev.metaKey || ev.altKey) return;
    if (ev.key === 'Enter') { ev.preventDefault(); enStart(); }
    else if (ev.key === 's' || ev.key === 'S') enSkip();
    else if (/^\d$/.test(ev.key) && EN.plan) { $('en-next').value = ''; $('en-next').focus(); }
  });
}

wireEnroll();
OPENERS['people/enroll'] = openEnroll;

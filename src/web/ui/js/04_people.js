// People list and person editor: the filters (mirrored in the address), paging, sort and columns of the list;
// the editor with access, card capture, PIN, expiry, employment, contact data, the offer to write a saved person
// to the controllers and the progress of that write; copying a person's cards to a range of positions.

const PERSON_STEP_KEY = 'vornaccess.personStep';
const PERSON_CARD_DOOR_KEY = 'vornaccess.personCardDoor';
const LAST_NEW_PERSON_KEY = 'vornaccess.lastNewPerson';
const PL_DEFAULTS = { q: '', emp: 'active', pass: 'all', dept: '', from: '', to: '' };
const CAPTURE_POLL_MS = 1500;
const APPLY_POLL_MS = 1000;
const APPLY_POLLS = 300;

let PL = Object.assign({}, PL_DEFAULTS);
let PF = { user_no: null, person: null, storedPin: '', mode: 1, assign: null, assignFromTyped: false, capture: null, busy: false, lastSync: null, login: null };
let PL_SEARCH_TIMER = 0;

function storageGet(key) { try { return localStorage.getItem(key); } catch (e) { return null; } }
function storageSet(key, value) { try { localStorage.setItem(key, value); } catch (e) { /* private mode */ } }

// ---- The list ---------------------------------------------------------------------------------------------
function peopleQuery() {
  const q = new URLSearchParams();
  if (PL.q) q.set('q', PL.q);
  q.set('employment', PL.emp);
  q.set('access', PL.pass);
  if (PL.dept !== '') q.set('depts', PL.dept);
  if (PL.from) q.set('from', PL.from);
  if (PL.to) q.set('to', PL.to);
  if (peopleSort) { q.set('sort', peopleSort); if (peopleDesc) q.set('desc', '1'); }
  return q.toString();
}

// Only values that differ from the default are written into the address.
function plWriteHash() {
  const q = new URLSearchParams();
  for (const k of Object.keys(PL_DEFAULTS)) if (PL[k] !== PL_DEFAULTS[k]) q.set(k, PL[k]);
  ROUTE.query = q;
  const hash = routeHash(ROUTE);
  if (location.hash !== hash) history.replaceState(null, '', location.pathname + hash);
}

function plReadForm() {
  PL.q = $('pl-q').value.trim();
  PL.emp = $('pl-emp').value;
  PL.pass = $('pl-pass').value;
  PL.dept = $('pl-dept').value;
  PL.from = $('pl-from').value.replace(/\D/g, '');
  PL.to = $('pl-to').value.replace(/\D/g, '');
}
function plFillForm() {
  $('pl-q').value = PL.q;
  $('pl-emp').value = PL.emp;
  $('pl-pass').value = PL.pass;
  $('pl-dept').value = PL.dept;
  $('pl-from').value = PL.from;
  $('pl-to').value = PL.to;
}

const PL_CHIP_LABELS = {
  q: (v) => '搜尋：' + v,
  emp: (v) => ({ leave_pending: '待離職', inactive: '已離職', all: '全部任職狀態' })[v] || v,
  pass: (v) => ({ allowed: '可通行', blocked: '不可通行', unset: '尚未設定', unsynced: '待同步／未完成' })[v] || v,
  dept: (v) => { const o = $('pl-dept').selectedOptions[0]; return '部門：' + (o ? o.textContent : v); },
  from: (v) => '從 ' + v,
  to: (v) => '到 ' + v,
};
function plDrawChips() {
  const box = $('pl-chips');
  const active = Object.keys(PL_DEFAULTS).filter((k) => PL[k] !== PL_DEFAULTS[k]);
  box.innerHTML = active.map((k) => '<span class="badge">' + esc(PL_CHIP_LABELS[k](PL[k])) + ' <button type="button" class="btn sm ghost" data-chip="' + k +
    '" aria-label="移除">×</button></span>').join('') + (active.length ? '<button type="button" class="btn sm ghost" id="pl-chips-clear">清除全部</button>' : '');
}

async function plReload(resetPage) {
  if (resetPage) PEOPLE_PAGE = 1;
  plWriteHash();
  plDrawChips();
  await load();
}

async function plFillDepartments() {
  if (!hasPermission('people')) return;
  const j = await getJson('/api/hr/organization').catch(() => null);
  if (!j || !j.ok) return;
  HR_ORG = j;
  const keep = PL.dept;
  $('pl-dept').innerHTML = '<option value="">全部部門</option><option value="0">未指派</option>' +
    (j.departments || []).filter((d) => d.active).map((d) => '<option value="' + d.id + '">' + esc(d.name) + '</option>').join('');
  $('pl-dept').value = keep;
}

async function openPeopleList(route) {
  PL = Object.assign({}, PL_DEFAULTS);
  for (const k of Object.keys(PL_DEFAULTS)) if (route.query.has(k)) PL[k] = route.query.get(k);
  await loadPeopleColumns();
  await plFillDepartments();
  plFillForm();
  plDrawChips();
  if (!CATALOG.groups || !CATALOG.groups.length) await loadCatalog().catch(() => {});
  if (typeof fillBatchChoices === 'function') fillBatchChoices();
  if (typeof batchLoadRefusals === 'function') batchLoadRefusals();
  await load();
}

function plDrawColumnChooser() {
  const box = $('pl-columns-box');
  box.innerHTML = '<b>選擇欄位</b><ul class="lgx-cols-list">' + PEOPLE_COLUMNS.map(([k]) => '<li><label><input type="checkbox" data-col="' + k + '"' +
    (peopleColumns.includes(k) ? ' checked' : '') + '> ' + esc(peopleColumnLabel(k)) + '</label></li>').join('') + '</ul>' +
    '<div class="toolbar"><button type="button" class="btn sm primary" id="pl-columns-save">儲存欄位</button>' +
    '<button type="button" class="btn sm ghost" id="pl-columns-close">關閉</button></div>';
}
async function plSaveColumns() {
  const keys = Array.from($('pl-columns-box').querySelectorAll('input[data-col]:checked')).map((i) => i.getAttribute('data-col'));
  if (!keys.length) { toast('至少選一個欄位。', false); return; }
  peopleColumns = PEOPLE_COLUMNS.map((c) => c[0]).filter((k) => keys.includes(k));
  $('pl-columns-box').hidden = true;
  renderUsers();
  const j = await post('/api/prefs/save', { key: 'people_columns', value: peopleColumns.join(',') }).catch(() => null);
  if (!j || !j.ok) toast((j && j.msg) || '欄位沒有存到帳號，下次登入會恢復預設。', false);
}

// The list export: every matching person (through the selection and paged reads) in the chosen columns.
async function plExport(kind) {
  if (kind === 'xlsx') {
    const j = await getJson('/api/people/export?type=directory');
    if (!j || !j.ok) { toast((j && j.msg) || '匯出失敗', false); return; }
    const bytes = Uint8Array.from(atob(j.b64), (c) => c.charCodeAt(0));
    downloadBlob(j.name || 'people.xlsx', new Blob([bytes], { type: j.mime || 'application/octet-stream' }));
    return;
  }
  const rows = [peopleColumns.map(peopleColumnLabel)];
  for (let page = 1; ; page++) {
    const j = await getJson('/api/users/page?' + peopleQuery() + '&page=' + page);
    if (!j || !Array.isArray(j.users)) { toast((j && j.msg) || '匯出失敗', false); return; }
    for (const u of j.users) rows.push(peopleColumns.map((k) => k === 'reminder' ? ((REMINDER_TEXT[u.reminder] || [''])[0]) : peopleCell(u, k)));
    if (page >= (j.pages || 1)) break;
  }
  downloadText('people.csv', csvText(rows), 'text/csv;charset=utf-8');
}

// ---- People files: the user-card export and the import of a people file ----------------------------------
// A body sent as it is (Base64 of a file, or the canonical CSV text) with the session's anti-forgery token.
async function postText(path, text, type) {
  const res = await apiFetch(path, {
    method: 'POST',
    headers: { 'Content-Type': type, 'X-CSRF-Token': (AUTH && AUTH.csrf) || '' },
    body: text,
  });
  return res.json();
}

function downloadFileReply(j) {
  const bytes = Uint8Array.from(atob(j.b64), (c) => c.charCodeAt(0));
  downloadBlob(j.name, new Blob([bytes], { type: j.mime || 'application/octet-stream' }));
}

async function peRun() {
  const type = (document.querySelector('input[name="pe-type"]:checked') || {}).value || 'xlsx';
  setFeedback('pe-feedback', '匯出中…', true);
  const q = new URLSearchParams({ type, from: $('pe-from').value.trim(), to: $('pe-to').value.trim() });
  const j = await getJson('/api/people/export?' + q.toString()).catch((e) => ({ ok: false, msg: e.message }));
  if (!j || !j.ok) { setFeedback('pe-feedback', (j && j.msg) || '匯出失敗', false); return; }
  downloadFileReply(j);
  setFeedback('pe-feedback', ['已匯出 ' + j.count + ' 位人員。'].concat(j.notes || []).join('\n'), true);
}

function openPeopleExport() {
  setFeedback('pe-feedback', '', true);
  $('pe-dialog').showModal();
}

// The import's state: the canonical text of the chosen file once converted and previewed without a problem.
let PI_CSV = '';

function piQuery() {
  const fill = (document.querySelector('input[name="pi-fill"]:checked') || {}).value || 'keep';
  return 'mode=update' + (fill === 'keep' ? '' : '&fill=' + fill);
}

function piFileBase64(file) {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => { const url = String(reader.result); resolve(url.slice(url.indexOf(',') + 1)); };
    reader.onerror = () => reject(new Error('無法讀取檔案'));
    reader.readAsDataURL(file);
  });
}

function piPreviewText(j) {
  const head = '共 ' + j.total + ' 筆：新增 ' + j.create + '、更新 ' + j.update + '、略過 ' + j.skip +
    (j.delete ? '、刪除 ' + j.delete : '') + (j.clear ? '、清空 ' + j.clear : '');
  const rows = (j.rows || []).slice(0, 200).map((r) =>
    '第 ' + r.line + ' 列 ' + (r.user_no == null ? '' : '#' + r.user_no + ' ') + r.name + '：' + r.state + (r.message ? '（' + r.message + '）' : ''));
  return [head].concat(rows).join('\n');
}

// Converts the chosen file, then previews the result under the chosen fill mode; apply waits for a clean one.
async function piPreview() {
  PI_CSV = '';
  $('pi-apply').disabled = true;
  $('pi-preview').textContent = '';
  const file = $('pi-file').files && $('pi-file').files[0];
  if (!file) { setFeedback('pi-feedback', '', true); return; }
  setFeedback('pi-feedback', '轉換中…', true);
  try {
    const b64 = await piFileBase64(file);
    const c = await postText('/api/people/import/convert?name=' + encodeURIComponent(file.name), b64, 'text/plain');
    if (!c || !c.ok) { setFeedback('pi-feedback', (c && c.msg) || '檔案轉換失敗', false); return; }
    setFeedback('pi-feedback', (c.notes || []).join('\n'), true);
    const p = await postText('/api/people/import/preview?' + piQuery(), c.csv, 'text/csv; charset=utf-8');
    if (!p || !p.ok) { setFeedback('pi-feedback', (p && p.msg) || '預覽失敗', false); return; }
    $('pi-preview').textContent = piPreviewText(p);
    PI_CSV = c.csv;
    $('pi-apply').disabled = false;
  } catch (e) {
    setFeedback('pi-feedback', e.message || '檔案轉換失敗', false);
  }
}

async function piApply() {
  if (!PI_CSV) return;
  $('pi-apply').disabled = true;
  setFeedback('pi-feedback', '匯入中…', true);
  const j = await postText('/api/people/import/apply?' + piQuery(), PI_CSV, 'text/csv; charset=utf-8')
    .catch((e) => ({ ok: false, msg: e.message }));
  setFeedback('pi-feedback', (j && j.msg) || '匯入失敗', !!(j && j.ok));
  if (j && j.ok) { PI_CSV = ''; plReload(true); } else $('pi-apply').disabled = false;
}

async function piTemplate() {
  const j = await getJson('/api/people/import/template').catch((e) => ({ ok: false, msg: e.message }));
  if (!j || !j.ok) { setFeedback('pi-feedback', (j && j.msg) || '範本下載失敗', false); return; }
  downloadFileReply(j);
}

function openPeopleImport() {
  PI_CSV = '';
  $('pi-file').value = '';
  $('pi-apply').disabled = true;
  $('pi-preview').textContent = '';
  setFeedback('pi-feedback', '', true);
  $('pi-dialog').showModal();
}

function wirePeopleFiles() {
  $('pe-run').addEventListener('click', peRun);
  $('pe-close').addEventListener('click', () => $('pe-dialog').close());
  for (const id of ['pe-from', 'pe-to']) $(id).addEventListener('input', () => { $(id).value = $(id).value.replace(/\D/g, ''); });
  $('pi-file').addEventListener('change', piPreview);
  for (const radio of document.querySelectorAll('input[name="pi-fill"]')) radio.addEventListener('change', () => { if (PI_CSV || $('pi-file').value) piPreview(); });
  $('pi-apply').addEventListener('click', piApply);
  $('pe-template').addEventListener('click', piTemplate);
  $('pi-close').addEventListener('click', () => $('pi-dialog').close());
}

function wirePeopleList() {
  const refilter = () => { plReadForm(); plReload(true); };
  $('pl-q').addEventListener('input', () => { clearTimeout(PL_SEARCH_TIMER); PL_SEARCH_TIMER = setTimeout(refilter, 300); });
  for (const id of ['pl-emp', 'pl-pass', 'pl-dept']) $(id).addEventListener('change', refilter);
  for (const id of ['pl-from', 'pl-to']) {
    $(id).addEventListener('input', () => { $(id).value = $(id).value.replace(/\D/g, ''); });
    $(id).addEventListener('change', refilter);
  }
  $('pl-chips').addEventListener('click', (ev) => {
    const chip = ev.target.closest('[data-chip]');
    if (ev.target.id === 'pl-chips-clear') PL = Object.assign({}, PL_DEFAULTS);
    else if (chip) PL[chip.getAttribute('data-chip')] = PL_DEFAULTS[chip.getAttribute('data-chip')];
    else return;
    plFillForm();
    plReload(true);
  });
  $('pl-prev').addEventListener('click', () => { if (PEOPLE_PAGE > 1) { PEOPLE_PAGE--; load(); } });
  $('pl-next').addEventListener('click', () => { if (PEOPLE_PAGE < PEOPLE_META.pages) { PEOPLE_PAGE++; load(); } });
  $('pl-head').addEventListener('click', (ev) => {
    const b = ev.target.closest('[data-sort]');
    if (!b) return;
    const k = b.getAttribute('data-sort');
    if (peopleSort === k) peopleDesc = !peopleDesc; else { peopleSort = k; peopleDesc = false; }
    load();
  });
  $('pl-head').addEventListener('change', (ev) => {
    if (ev.target.id !== 'pl-pick-page') return;
    for (const u of filteredUsers()) { if (ev.target.checked) PICK.add(u.user_no); else PICK.delete(u.user_no); }
    renderUsers();
  });
  $('pl-rows').addEventListener('change', (ev) => {
    const box = ev.target.closest('[data-pick]');
    if (!box) return;
    const n = Number(box.getAttribute('data-pick'));
    if (box.checked) PICK.add(n); else PICK.delete(n);
    box.closest('tr').classList.toggle('is-picked', box.checked);
    if (typeof drawBatchBar === 'function') drawBatchBar();
  });
  $('pl-rows').addEventListener('click', (ev) => {
    const a = ev.target.closest('[data-open-person]');
    if (!a) return;
    ev.preventDefault();
    go('people', 'person', true, '#people/person?user_no=' + a.getAttribute('data-open-person'));
  });
  $('pl-pick-all').addEventListener('click', async () => {
    const j = await getJson('/api/users/selection?' + peopleQuery()).catch(() => null);
    if (!j || !j.ok) { toast((j && j.msg) || '選取失敗', false); return; }
    for (const n of j.user_nos || []) PICK.add(n);
    renderUsers();
  });
  const menu = (button, pop) => $(button).addEventListener('click', () => { $(pop).hidden = !$(pop).hidden; });
  menu('pl-new-menu', 'pl-new-pop');
  menu('pl-more', 'pl-more-pop');
  $('pl-new-one').addEventListener('click', () => { $('pl-new-pop').hidden = true; go('people', 'new'); });
  $('pl-new-enroll').addEventListener('click', () => { $('pl-new-pop').hidden = true; go('people', 'enroll'); });
  $('pl-columns').addEventListener('click', () => { $('pl-more-pop').hidden = true; plDrawColumnChooser(); $('pl-columns-box').hidden = false; });
  $('pl-columns-box').addEventListener('click', (ev) => {
    if (ev.target.id === 'pl-columns-save') plSaveColumns();
    if (ev.target.id === 'pl-columns-close') $('pl-columns-box').hidden = true;
  });
  $('pl-export-csv').addEventListener('click', () => { $('pl-more-pop').hidden = true; plExport('csv'); });
  $('pl-export-xlsx').addEventListener('click', () => { $('pl-more-pop').hidden = true; plExport('xlsx'); });
  $('pl-import').addEventListener('click', () => { $('pl-more-pop').hidden = true; openPeopleImport(); });
  $('pl-export-701').addEventListener('click', () => { $('pl-more-pop').hidden = true; openPeopleExport(); });
  wirePeopleFiles();
}

// ---- Asking -----------------------------------------------------------------------------------------------
// A question with buttons [key, label, tone]; resolves with the key pressed, or 'cancel' when closed.
function pfAsk(title, text, buttons) {
  return new Promise((resolve) => {
    const dlg = $('pf-ask');
    $('pf-ask-title').textContent = title;
    $('pf-ask-text').textContent = text;
    $('pf-ask-actions').innerHTML = buttons.map(([k, label, tone]) => '<button type="button" class="btn ' + (tone || '') + '" data-ask="' + k + '">' + esc(label) + '</button>').join('');
    const done = (key) => { dlg.removeEventListener('close', onClose); dlg.close(); resolve(key); };
    const onClose = () => resolve('cancel');
    $('pf-ask-actions').onclick = (ev) => { const b = ev.target.closest('[data-ask]'); if (b) done(b.getAttribute('data-ask')); };
    dlg.addEventListener('close', onClose, { once: true });
    dlg.showModal();
  });
}

// ---- Writing to controllers -------------------------------------------------------------------------------
// Follows an apply job until no controller runs it; gives the last run reply, or null on a lost reply or when
// it is still running after the last poll.
async function followApplyJob(job, onProgress, polls, every) {
  for (let i = 0; i < (polls || APPLY_POLLS); i++) {
    await new Promise((r) => setTimeout(r, every || APPLY_POLL_MS));
    let run = null;
    try { run = await getJson('/api/apply/run?job=' + encodeURIComponent(job)); } catch (e) { run = null; }
    if (!run || !run.ok) continue;
    const devices = run.devices || [];
    if (devices.some((d) => Number(d.running) > 0 || Number(d.queued) > 0)) { if (onProgress) onProgress(run); continue; }
    return run;
  }
  return null;
}
function applyRunCounts(run) {
  let applied = 0, offline = 0, problem = 0;
  for (const d of (run && run.devices) || []) {
    if (d.status === 'offline' || Number(d.offline) > 0 || Number(d.offline_wait) > 0) offline++;
    else if (Number(d.failed) > 0 || Number(d.review) > 0 || Number(d.skipped) > 0 || Number(d.paused) > 0) problem++;
    else applied++;
  }
  return { applied, offline, problem };
}
function applyResultText(run, word) {
  const c = applyRunCounts(run);
  let text = (word || '已套用') + ' ' + c.applied + ' 台';
  if (c.offline) text += '，' + c.offline + ' 台離線待套用';
  if (c.problem) text += '，' + c.problem + ' 台需處理（到「同步卡機」頁查看）';
  return text;
}

function pfWriteMessage(text, ok) { setFeedback('pf-feedback', text, ok !== false); }

// Preview, confirm (unless the save question was just answered), queue the person's apply job and follow it.
async function pfWrite(skipConfirm) {
  if (!hasPermission('access')) return;
  if (dirty && !(await pfSave({ noOffer: true }))) return;
  const user_no = PF.user_no;
  if (!user_no) return;
  let preview = null;
  try { preview = await post('/api/user/preview', { user_no }); } catch (e) { preview = null; }
  if (!preview) { pfWriteMessage('無法預覽；請重新整理後再試。', false); return; }
  if (!preview.ok || preview.blocker) { pfWriteMessage(preview.blocker || preview.msg || '無法寫入', false); return; }
  const targets = preview.targets || [];
  if (!targets.length) { pfWriteMessage('沒有使用中的卡機。', false); return; }
  if (!skipConfirm) {
    $('preview-person').textContent = '#' + user_no + ' ' + (PF.person ? PF.person.name : '');
    $('preview-targets').innerHTML = targets.map((t) => '<li>' + esc(t.node + '-' + (t.name || t.device)) + ' · ' + (t.allowed ? '可通行' : '不可通行') + '</li>').join('');
    $('preview-error').textContent = '';
    const confirmed = await new Promise((resolve) => {
      const dlg = $('download-dialog');
      $('confirm-download').onclick = () => { dlg.close(); resolve(true); };
      $('cancel-download').onclick = () => { dlg.close(); resolve(false); };
      dlg.showModal();
    });
    if (!confirmed) return;
  }
  let j = null;
  try { j = await post('/api/apply/person', { users: String(user_no) }); } catch (e) { j = null; }
  if (!j) { pfWriteMessage('未取得套用結果；請到「門禁 → 同步卡機」查看逐台結果。', false); return; }
  if (!j.ok || !j.job) { pfWriteMessage(j.msg || '無法寫入', !!j.ok); return; }
  pfWriteMessage('寫入卡機中…', true);
  const run = await followApplyJob(j.job, () => pfWriteMessage('寫入卡機中…', true));
  if (!run) { pfWriteMessage('還在背景寫入中；請稍後到「同步卡機」查看結果。', true); return; }
  const c = applyRunCounts(run);
  pfWriteMessage(applyResultText(run), !c.problem);
}

// After a save: nothing to write when the controllers already match; otherwise the offer to write now.
async function pfOfferWrite(user_no) {
  await loadSync().catch(() => {});
  const s = SYNC[user_no];
  if (s && s.state === 'synced') { pfWriteMessage('已儲存；卡機上的資料已經相同，不用寫入。', true); return; }
  let preview = null;
  try { preview = await post('/api/user/preview', { user_no }); } catch (e) { preview = null; }
  if (!preview || !preview.ok) { pfWriteMessage((preview && preview.msg) || '已儲存；無法預覽卡機寫入。', false); return; }
  if (preview.blocker) { pfWriteMessage('已儲存；' + preview.blocker, false); return; }
  const targets = preview.targets || [];
  if (!targets.length) return;
  const allowed = targets.filter((t) => t.allowed).length, denied = targets.length - allowed;
  const group = ((CATALOG.groups || []).find((g) => String(g.id) === String($('pf-group').value)) || {}).name || '';
  const text = '要現在寫入卡機嗎？會寫到 ' + targets.length + ' 台卡機（門組「' + group + '」：可通行 ' + allowed + ' 台' +
    (denied ? '、不可通行 ' + denied + ' 台' : '') + '），寫入後會讀回核對。';
  const answer = await pfAsk('寫入卡機', text, [['write', '寫入卡機', 'primary'], ['later', '先不要']]);
  if (answer === 'write') await pfWrite(true);
}

// ---- The editor -------------------------------------------------------------------------------------------
// The lift box: the lift page's per-car floors of this person, read once per page (the lift data is large).
let PF_LIFTS_READ = null;
async function pfDrawLiftBox() {
  const box = $('pf-lift-box');
  if (!box || !hasPermission('access')) { if (box) box.innerHTML = ''; return; }
  if (!PF_LIFTS_READ) PF_LIFTS_READ = loadLifts().catch(() => {});
  await PF_LIFTS_READ;
  const g = (CATALOG.groups || []).find((x) => String(x.id) === String($('pf-group').value));
  box.innerHTML = liftPersonBoxHtml({ user_no: PF.user_no, lift_floors: $('pf-lift').value }, g ? { builtin: g.builtin, doors: g.door_bits || {} } : null, PF.mode);
}

function pfMode() { return PF.mode; }
function pfSetMode(mode) {
  PF.mode = Number(mode);
  document.querySelectorAll('#pf-mode button').forEach((b) => b.setAttribute('aria-selected', String(Number(b.getAttribute('data-mode')) === PF.mode)));
  pfPinHint();
  renderGroupDoors(PF.mode);
  pfDrawLiftBox();
}
// The PIN hint: mode 3 without a PIN blocks the save; the others only inform.
function pfPinHint() {
  const pin = $('pf-pin').value.trim();
  const box = $('pf-pin-hint');
  box.classList.remove('bad-text');
  if (PF.mode === 1 && pin) box.innerHTML = '讀卡即可時卡機不會用到密碼。 <button type="button" class="btn sm ghost" data-offer-mode="2">改成讀卡或密碼</button>';
  else if (PF.mode === 2 && !pin) box.textContent = '沒有密碼時只能刷卡。';
  else if (PF.mode === 3 && !pin) {
    box.classList.add('bad-text');
    box.innerHTML = '讀卡加密碼需要開門密碼。 <button type="button" class="btn sm ghost" data-offer-mode="1">改成讀卡即可</button>';
  } else box.textContent = '';
}
function pfPinBlocks() { return PF.mode === 3 && !$('pf-pin').value.trim(); }

function pfFillGroups(selected) {
  const groups = CATALOG.groups || [];
  const builtin = groups.find((g) => g.builtin === 'all');
  const keep = selected !== undefined && selected !== null && groups.some((g) => String(g.id) === String(selected)) ? String(selected)
    : builtin ? String(builtin.id) : groups[0] ? String(groups[0].id) : '';
  $('pf-group').innerHTML = groups.map((g) => '<option value="' + g.id + '">' + esc(g.name) + ' · ' + personGroupDoors(g).length + ' 個門</option>').join('');
  $('pf-group').value = keep;
}
function pfFillCaptureDevices() {
  const devices = (CATALOG.devices || []).filter((d) => !d.retired_at);
  const keep = $('pf-capture-device').value || storageGet(PERSON_CARD_DOOR_KEY) || '';
  $('pf-capture-device').innerHTML = devices.map((d) => '<option value="' + esc(d.key) + '">' + esc(d.node + '-' + (d.name || '未命名卡機')) + '</option>').join('');
  if (devices.some((d) => d.key === keep)) $('pf-capture-device').value = keep;
}
// Redrawn after every catalogue read, keeping the choices.
function personCatalogRedraw() {
  if (!$('pf-group')) return;
  pfFillGroups($('pf-group').value);
  $('pf-zone').innerHTML = personZoneOptions($('pf-zone').value || 0);
  pfFillCaptureDevices();
  renderGroupDoors(PF.mode);
  renderPersonZone();
}

function pfHrOptions(departments, positions, dept, pos) {
  $('pf-dept').innerHTML = '<option value="">不指定</option>' + (departments || []).filter((d) => d.active || String(d.id) === String(dept))
    .map((d) => '<option value="' + d.id + '">' + esc(d.name) + '</option>').join('');
  $('pf-position').innerHTML = '<option value="">不指定</option>' + (positions || []).filter((p) => p.active || String(p.id) === String(pos))
    .map((p) => '<option value="' + p.id + '">' + esc(p.name) + '</option>').join('');
  $('pf-dept').value = dept === null || dept === undefined ? '' : String(dept);
  $('pf-position').value = pos === null || pos === undefined ? '' : String(pos);
}

// The stored assignment's date, only while it holds a department or a title (else there is nothing it dates).
function pfAssignedFrom() {
  const was = PF.assign || {};
  return was.department_id || was.position_id ? was.effective_from || '' : '';
}
function pfAssignmentMoved() {
  const was = PF.assign || {};
  return String($('pf-dept').value) !== String(was.department_id || '') || String($('pf-position').value) !== String(was.position_id || '');
}

function ymdOfExpiry(u) {
  if (!u.expire_y && !u.expire_m && !u.expire_d) return '';
  return (2000 + Number(u.expire_y)) + '-' + pad2(u.expire_m) + '-' + pad2(u.expire_d);
}

function pfFill(u, profile) {
  const v = (id, value) => { $(id).value = value === null || value === undefined ? '' : String(value); };
  v('pf-user_no', u ? u.user_no : '');
  v('pf-name', u && u.name);
  v('pf-alias', u && u.alias);
  v('pf-emp_id', u && u.emp_id);
  v('pf-card', u && u.card && u.card !== '0:0' ? u.card : '');
  PF.storedPin = u && u.pin ? String(u.pin).padStart(4, '0') : '';
  v('pf-pin', PF.storedPin);
  $('pf-card_fp_omit').checked = u ? !!u.card_fp_omit : true;
  $('pf-fp_card_omit').checked = u ? !!u.fp_card_omit : true;
  $('pf-antipassback').checked = !!(u && u.antipassback);
  $('pf-expire_enable').checked = !!(u && u.expire_enable);
  v('pf-expire', u ? ymdOfExpiry(u) : '');
  pfFillGroups(u ? u.group_id : null);
  $('pf-zone').innerHTML = personZoneOptions(u && u.zone !== null ? u.zone : 0);
  v('pf-zone2', u ? u.zone2 || 0 : 0);
  $('pf-guest').checked = !!(u && u.guest);
  $('pf-patrol').checked = !!(u && u.patrol);
  v('pf-lift', u && u.lift_floors);
  v('pf-status', (u && u.employment_status) || 'active');
  v('pf-start', u ? u.employment_start : localDateInput());
  v('pf-end', u && u.employment_end);
  // The date the stored department and title apply from; a person without them starts from today.
  PF.assignFromTyped = false;
  v('pf-assign-from', pfAssignedFrom() || localDateInput());
  const p = (profile && profile.profile) || {};
  for (const k of ['phone', 'email', 'birthday', 'national_id', 'car_no', 'address']) v('pf-' + k, p[k]);
  v('pf-gender', p.gender === null || p.gender === undefined ? '' : p.gender);
  pfSetMode(u && u.access_mode !== null && u.access_mode !== undefined ? u.access_mode : 1);
  $('pf-status-note').textContent = '';
  $('pf-feedback').textContent = '';
  renderPersonZone();
}

function pfPlace(section) {
  const form = $('pf');
  const host = section === 'new' ? $('people-new-body') : $('people-person-body');
  if (form.parentElement !== host) host.appendChild(form);
  document.querySelectorAll('#pf .pf-existing, #pf .pf-access, #pf .pf-people').forEach((el) => {
    el.hidden = (el.classList.contains('pf-existing') && section === 'new') || (el.classList.contains('pf-access') && !hasPermission('access')) ||
      (el.classList.contains('pf-people') && !hasPermission('people')) ||
      (el.classList.contains('pf-login') && !hasPermission('people') && !hasPermission('system'));
  });
  $('pf-head').hidden = section === 'new';
}

async function pfLoadPerson(user_no) {
  const j = await getJson('/api/users/page?employment=all&access=all&from=' + user_no + '&to=' + user_no);
  if (!j || !Array.isArray(j.users)) throw new Error((j && j.msg) || '讀取失敗');
  return j.users.find((u) => Number(u.user_no) === Number(user_no)) || null;
}
async function pfLoadProfile(user_no) {
  if (!hasPermission('people')) return null;
  const j = await getJson('/api/people/profile?user_no=' + (user_no || 0)).catch(() => null);
  return j && j.ok ? j : null;
}

async function openPerson(route) {
  pfStopCapture();
  await loadCatalog().catch(() => {});
  const user_no = Number(route.query.get('user_no') || 0);
  pfPlace('person');
  if (!user_no) { go('people', 'list'); return; }
  const [u, profile] = await Promise.all([pfLoadPerson(user_no), pfLoadProfile(user_no)]);
  if (!u) { go('people', 'new', true, '#people/new?u=' + user_no); return; }
  PF = Object.assign(PF, { user_no, person: u, assign: profile ? profile.assignment : null });
  $('pf-title').textContent = '#' + user_no + ' ' + (u.name || '待補姓名');
  $('pf-step-one').checked = storageGet(PERSON_STEP_KEY) === 'one';
  if (profile) pfHrOptions(profile.departments, profile.positions, profile.assignment && profile.assignment.department_id, profile.assignment && profile.assignment.position_id);
  pfFill(u, profile);
  $('pf-user_no').readOnly = true;
  $('pf-position-note').textContent = '';
  $('pf-history-box').open = false;
  $('pf-history').innerHTML = '';
  $('pf-records-box').open = false;
  await Promise.all([pfLoadPhoto(user_no), pfLoadLogin(user_no), pfLoadAttendance(user_no)]);
  dirty = false;
}

// The attendance group: the workbench's plan of the person from today on, shown only where the workbench answers.
let PF_ATT = { on: false, revision: null, current: '' };
async function pfLoadAttendance(user_no) {
  PF_ATT = { on: false, revision: null, current: '' };
  $('pf-att-box').hidden = true;
  if (!modulesState().attendance || !hasPermission('attendance')) return;
  const config = await getJson('/api/attendance/workbench/config').catch(() => null);
  if (!config || config.ok === false || PF.user_no !== user_no) return;
  let current = '';
  if (user_no) {
    const grid = await getJson('/api/attendance/workbench/grid?from=' + localDateInput() + '&days=1&q=' + encodeURIComponent('#' + user_no) + '&page=1').catch(() => null);
    const row = ((grid && grid.people) || []).find((p) => Number(p.user_no) === Number(user_no));
    const plan = row && row.days && row.days[0] ? row.days[0].plan_id : null;
    if (plan !== null && plan !== undefined) current = String(plan);
    if (PF.user_no !== user_no) return;
  }
  const plans = config.plans || [];
  const known = plans.some((p) => String(p.id) === current);
  $('pf-att-plan').innerHTML = '<option value="">（未設定）</option>' +
    plans.map((p) => '<option value="' + esc(p.id) + '">' + esc((p.data && p.data.name) || '方案 #' + p.id) + '</option>').join('') +
    (current && !known ? '<option value="' + esc(current) + '">方案 #' + esc(current) + '</option>' : '');
  $('pf-att-plan').value = current;
  PF_ATT = { on: true, revision: config.revision, current };
  $('pf-att-box').hidden = false;
}

// Stores a changed attendance group from today on; null when nothing was to be stored, else {ok, msg}.
async function pfSaveAttendance(user_no) {
  const plan = $('pf-att-plan').value;
  if (!PF_ATT.on || !plan || plan === PF_ATT.current) return null;
  let j = null;
  try {
    // The workbench's writes take their record as the JSON text of the form field "data".
    j = await post('/api/attendance/workbench/assign', { data: JSON.stringify({ user_nos: [Number(user_no)], plan_id: Number(plan),
      from: localDateInput(), to: null, revision: PF_ATT.revision, reason: '於人員資料設定考勤組別' }) });
  } catch (e) { j = null; }
  if (!j) return { ok: false, msg: '沒有取得結果，請重新整理後確認。' };
  return j.ok === false ? { ok: false, msg: j.msg || '考勤組別未儲存' } : { ok: true };
}

// ---- Photo, login and records of a stored person ------------------------------------------------------------
const PHOTO_MAX_BYTES = 204800, THUMB_MAX_BYTES = 32768;
async function pfLoadPhoto(user_no) {
  const j = await getJson('/api/people/photo?user_no=' + user_no).catch(() => null);
  if (PF.user_no !== user_no) return;
  const on = !!(j && j.ok && j.enabled);
  $('pf-photo-wrap').hidden = !on;
  const photo = on && j.photo ? j.photo : '';
  $('pf-photo').hidden = !photo;
  if (photo) $('pf-photo').src = photo; else $('pf-photo').removeAttribute('src');
  $('pf-photo-none').hidden = !!photo;
  $('pf-photo-delete').hidden = !photo;
}

// A JPEG of the picture, scaled down until it fits maxBytes; its Base64 text, or null.
async function jpegBase64(file, maxSide, maxBytes) {
  let bitmap = null;
  try { bitmap = await createImageBitmap(file); } catch (e) { return null; }
  let side = maxSide;
  for (let round = 0; round < 8 && side >= 16; round++, side = Math.round(side * 0.75)) {
    const scale = Math.min(1, side / Math.max(bitmap.width, bitmap.height));
    const canvas = document.createElement('canvas');
    canvas.width = Math.max(1, Math.round(bitmap.width * scale));
    canvas.height = Math.max(1, Math.round(bitmap.height * scale));
    const ctx = canvas.getContext('2d');
    ctx.fillStyle = '#fff';
    ctx.fillRect(0, 0, canvas.width, canvas.height);
    ctx.drawImage(bitmap, 0, 0, canvas.width, canvas.height);
    for (const quality of [0.85, 0.7, 0.55]) {
      const url = canvas.toDataURL('image/jpeg', quality);
      const b64 = url.slice(url.indexOf(',') + 1);
      if (Math.floor(b64.length * 3 / 4) <= maxBytes) return b64;
    }
  }
  return null;
}

async function pfUploadPhoto(file) {
  const user_no = PF.user_no;
  if (!user_no || !file) return;
  const [photo, thumb] = await Promise.all([jpegBase64(file, 480, PHOTO_MAX_BYTES), jpegBase64(file, 96, THUMB_MAX_BYTES)]);
  if (!photo || !thumb) { toast('無法讀取這張圖片，請改選 JPEG 或 PNG 圖片。', false); return; }
  let j = null;
  try { j = await post('/api/people/photo', { user_no, photo, thumb }); } catch (e) { j = null; }
  if (!j) { toast('沒有取得結果；請重新整理後確認。', false); return; }
  toast(j.msg || (j.ok ? '照片已儲存' : '照片未儲存'), !!j.ok);
  if (j.ok) await pfLoadPhoto(user_no);
}

async function pfDeletePhoto() {
  const user_no = PF.user_no;
  if (!user_no) return;
  const a = await pfAsk('刪除照片', '要刪除 #' + user_no + ' 的照片嗎？', [['delete', '刪除照片', 'danger'], ['cancel', '取消', 'ghost']]);
  if (a !== 'delete') return;
  let j = null;
  try { j = await post('/api/people/photo/delete', { user_no }); } catch (e) { j = null; }
  if (!j) { toast('沒有取得結果；請重新整理後確認。', false); return; }
  toast(j.msg || '', !!j.ok);
  if (j.ok) await pfLoadPhoto(user_no);
}

async function pfLoadLogin(user_no) {
  PF.login = null;
  $('pf-login').value = '';
  $('pf-login-state').textContent = '';
  $('pf-login-reset').hidden = true;
  $('pf-login').readOnly = false;
  if (!hasPermission('people') && !hasPermission('system')) return;
  const j = await getJson('/api/people/login?user_no=' + user_no).catch(() => null);
  if (PF.user_no !== user_no) return;
  if (!j || !j.ok) { $('pf-login-state').textContent = (j && j.msg) || '無法讀取登入帳號'; return; }
  PF.login = j;
  $('pf-login').value = j.username || '';
  $('pf-login').readOnly = j.manageable === false;
  $('pf-login-state').textContent = !j.username ? '尚未開放登入' :
    j.manageable === false ? '這個帳號有管理權限，只有系統管理者能修改' :
    (j.enabled ? '可以登入' : '已停用') + (j.enabled && j.must_change_password ? '（本人登入後須修改密碼）' : '');
  $('pf-login-reset').hidden = !j.username || !j.enabled || j.manageable === false;
}

// Whether the login field asks for a change (the person's login is stored with its own routes after the save).
function pfLoginChanged() {
  if (!PF.login || PF.login.manageable === false || $('pf-login-box').hidden) return false;
  return $('pf-login').value.trim() !== (PF.login.username || '');
}

async function pfShowPassword(j) {
  if (!j.one_time_password) return;
  await pfAsk('一次性密碼', (j.msg ? j.msg + '。' : '') + '一次性密碼：' + j.one_time_password + '（只顯示這一次，請交給本人；登入後必須修改）',
    [['ok', '我記下了', 'primary']]);
}

async function pfResetLogin() {
  const user_no = PF.user_no;
  if (!user_no) return;
  const a = await pfAsk('重設密碼', '要為帳號「' + ((PF.login && PF.login.username) || '') + '」產生新的一次性密碼嗎？舊密碼會失效。',
    [['reset', '重設密碼', 'primary'], ['cancel', '取消', 'ghost']]);
  if (a !== 'reset') return;
  let j = null;
  try { j = await post('/api/people/login/reset', { user_no }); } catch (e) { j = null; }
  if (!j) { toast('沒有取得結果；請重新整理後確認。', false); return; }
  if (!j.ok) { toast(j.msg || '無法重設密碼', false); return; }
  await pfShowPassword(j);
  await pfLoadLogin(user_no);
}

const UPLOAD_STATE_TEXT = { verified: '已寫入並讀回核對', unverified: '寫入後核對失敗', pending: '寫入中或沒有結果' };
const SYNC_STATE_TEXT = {
  synced: '卡機上的資料與電腦相同。', pending: '有卡機還沒有寫入目前的資料。', failed: '上次寫入有卡機沒有核對成功（到「同步卡機」頁查看）。',
};
function deviceLabel(key) {
  const d = (CATALOG.devices || []).find((x) => x.key === key);
  return d ? d.node + '-' + (d.name || '未命名卡機') : key;
}

// The records panel: the person's newest passes, the newest write at each controller and the sync state now.
async function pfLoadRecords() {
  const user_no = PF.user_no;
  if (!user_no) return;
  $('pf-passes').innerHTML = '<li class="muted">讀取中…</li>';
  $('pf-uploads').innerHTML = '';
  $('pf-last-result').textContent = '';
  const [log, preview] = await Promise.all([
    getJson('/api/access/log?origin=card&sort=desc&user_no=' + user_no).catch(() => null),
    post('/api/user/preview', { user_no }).catch(() => null),
    loadSync().catch(() => null),
  ]);
  if (PF.user_no !== user_no) return;
  const rows = (log && log.ok && log.rows) || [];
  $('pf-passes').innerHTML = !log || !log.ok ? '<li class="bad">' + esc((log && log.msg) || '無法讀取進出紀錄') + '</li>' :
    rows.length ? rows.slice(0, 10).map((r) => '<li>' + esc(r.time || '—') + ' · ' + esc(r.door_name || r.device_name || r.source_device || '') +
      ' · ' + esc(r.event || '') + '</li>').join('') : '<li class="muted">沒有進出紀錄</li>';
  const uploads = (preview && preview.ok && preview.last_uploads) || [];
  $('pf-uploads').innerHTML = !preview || !preview.ok ? '<li class="bad">' + esc((preview && preview.msg) || '無法讀取寫入紀錄') + '</li>' :
    uploads.length ? uploads.map((u) => '<li>' + esc(deviceLabel(u.device)) + ' · ' + esc(localTimestamp(u.started_at)) + ' · ' +
      (u.operation === 'clear' ? '移除' : '寫入') + ' · ' + esc(UPLOAD_STATE_TEXT[u.state] || u.state) + '</li>').join('') :
      '<li class="muted">還沒有寫入過卡機</li>';
  const s = SYNC[user_no];
  $('pf-last-result').textContent = s ? (SYNC_STATE_TEXT[s.state] || '') : '';
}

const STATUS_TEXT = { active: '在職', leave_pending: '待離職', inactive: '已離職' };
async function pfLoadHistory() {
  const j = await getJson('/api/user/employment-history?user_no=' + PF.user_no).catch(() => null);
  const rows = (j && j.ok && j.history) || [];
  $('pf-history').innerHTML = rows.length ? rows.map((h) => '<li>' + esc(h.at) + ' · ' + esc(STATUS_TEXT[h.old_status] || h.old_status || '—') + ' → ' +
    esc(STATUS_TEXT[h.new_status] || h.new_status) + (h.new_start ? ' · 到職 ' + esc(h.new_start) : '') + (h.new_end ? ' · 離職 ' + esc(h.new_end) : '') +
    ' · ' + esc(h.actor || '') + '</li>').join('') : '<li class="muted">沒有異動紀錄</li>';
}

// A new person: the position from the address, else the highest stored one plus one within the capacity.
async function openNewPerson(route) {
  pfStopCapture();
  await loadCatalog().catch(() => {});
  pfPlace('new');
  PF = Object.assign(PF, { user_no: null, person: null, assign: null });
  const profile = await pfLoadProfile(0);
  let last = {};
  try { last = JSON.parse(storageGet(LAST_NEW_PERSON_KEY) || '{}') || {}; } catch (e) { last = {}; }
  if (profile) pfHrOptions(profile.departments, profile.positions, last.department_id || null, null);
  pfFill(null, null);
  if (last.group_id) pfFillGroups(last.group_id);
  renderGroupDoors(PF.mode);
  const capacity = Number(CATALOG.user_capacity || 0);
  let position = Number(route.query.get('u') || 0);
  if (!position) {
    const j = await getJson('/api/users/page?employment=all&access=all&sort=position&desc=1').catch(() => null);
    const top = j && Array.isArray(j.users) && j.users[0] ? Number(j.users[0].user_no) : 0;
    position = top + 1 <= capacity ? top + 1 : 0;
  }
  $('pf-user_no').readOnly = false;
  $('pf-user_no').value = position ? String(position) : '';
  $('pf-position-note').textContent = position ? '' : '位置自動分配；也可以在左邊輸入空位號碼';
  await pfLoadAttendance(null);
  dirty = false;
}

// Browser checks first; then the save, the attendance group and login stay with their own screens.
async function pfSave(options) {
  const opts = options || {};
  const name = $('pf-name').value.trim();
  if (!name) { pfWriteMessage('請輸入姓名。', false); return false; }
  if (!$('pf-group').value || PF.mode === null || PF.mode === undefined) { pfWriteMessage('請確認通行狀態與門組。', false); return false; }
  const pin = $('pf-pin').value.trim();
  if (pin && !/^\d{4}$/.test(pin)) { pfWriteMessage('開門密碼須為 4 碼數字（例如 0982）。', false); return false; }
  if (pfPinBlocks()) { pfPinHint(); pfWriteMessage('讀卡加密碼需要開門密碼；請輸入密碼，或改成讀卡即可。', false); return false; }
  const isNew = !PF.user_no;
  const data = {
    user_no: isNew ? $('pf-user_no').value.replace(/\D/g, '') : PF.user_no,
    name, alias: $('pf-alias').value.trim(), emp_id: $('pf-emp_id').value.trim(), card: $('pf-card').value.trim(),
    pin: pin && pin !== PF.storedPin ? pin : '', pin_action: pin && pin !== PF.storedPin ? 'set' : 'preserve',
    access_mode: PF.mode, zone: $('pf-zone').value || 0, zone2: $('pf-zone2').value || 0, group_id: $('pf-group').value,
    card_fp_omit: $('pf-card_fp_omit').checked ? '1' : '', fp_card_omit: $('pf-fp_card_omit').checked ? '1' : '',
    antipassback: $('pf-antipassback').checked ? '1' : '', guest: $('pf-guest').checked ? '1' : '', patrol: $('pf-patrol').checked ? '1' : '',
    expire_enable: $('pf-expire_enable').checked ? '1' : '', expire_until: $('pf-expire_enable').checked ? $('pf-expire').value : '',
    lift_floors: $('pf-lift').value.trim(), employment_status: $('pf-status').value, employment_start: $('pf-start').value,
    employment_end: $('pf-status').value === 'active' ? '' : $('pf-end').value,
  };
  // The save route updates whoever holds a typed position, so a new person's form first makes sure it is free.
  if (isNew && data.user_no) {
    const held = await pfLoadPerson(data.user_no).catch(() => null);
    if (held) { pfWriteMessage('位置 ' + data.user_no + ' 已有人員（' + (held.name || '待補姓名') + '），請改用空位或開啟那位人員。', false); return false; }
  }
  if (hasPermission('people')) {
    data.profile = '1';
    for (const k of ['phone', 'email', 'gender', 'birthday', 'national_id', 'car_no', 'address']) data[k] = $('pf-' + k).value.trim();
    const dept = $('pf-dept').value, pos = $('pf-position').value, from = $('pf-assign-from').value;
    // A new effective date alone is a change too, of a department or title the person holds.
    if (pfAssignmentMoved() || (pfAssignedFrom() && from !== pfAssignedFrom())) {
      Object.assign(data, { assign: '1', department_id: dept, position_id: pos, assign_from: from });
    }
  }
  let j = null;
  PF.busy = true;
  try { j = await post('/api/user/save', data); } catch (e) { j = null; }
  PF.busy = false;
  if (!j) { pfWriteMessage('沒有取得儲存結果；請重新整理後確認，不要直接重送。', false); return false; }
  if (!j.ok) { pfWriteMessage(j.msg || '儲存失敗', false); return false; }
  dirty = false;
  toast(j.msg || '已儲存', true);
  if (isNew) storageSet(LAST_NEW_PERSON_KEY, JSON.stringify({ group_id: data.group_id, department_id: $('pf-dept').value }));
  const user_no = j.user_no;
  // Then the attendance group and the login of a stored person, each through its own route.
  const wantedPlan = $('pf-att-plan').value, att = await pfSaveAttendance(user_no);
  let login = null;
  const wantedLogin = $('pf-login').value.trim(), loginTried = !isNew && pfLoginChanged();
  if (loginTried) {
    try { login = await post('/api/people/login/save', { user_no, login: wantedLogin }); } catch (e) { login = null; }
    if (login && login.ok) await pfShowPassword(login);
  }
  if (isNew) await go('people', 'person', true, '#people/person?user_no=' + user_no);
  else await openPerson({ query: new URLSearchParams('user_no=' + user_no) });
  const unsaved = [];
  if (att && !att.ok) unsaved.push('考勤組別未儲存：' + att.msg);
  if (loginTried && !(login && login.ok)) unsaved.push('登入帳號未儲存：' + ((login && login.msg) || '沒有取得結果，請重新整理後確認。'));
  if (unsaved.length) {
    // The person is saved; what was refused keeps what was typed, still to be saved.
    if (att && !att.ok) $('pf-att-plan').value = wantedPlan;
    if (loginTried && !(login && login.ok)) $('pf-login').value = wantedLogin;
    dirty = true;
    pfWriteMessage('已儲存人員；' + unsaved.join('；'), false);
    return true;
  }
  pfWriteMessage(login && login.msg ? (j.msg || '已儲存') + '；' + login.msg : j.msg || '已儲存', true);
  if (!opts.noOffer && hasPermission('access')) await pfOfferWrite(user_no);
  return true;
}

// Leaving a changed person: save, discard or stay.
async function pfLeaveOk() {
  if (!dirty) return true;
  const a = await pfAsk('要先儲存嗎？', '這位人員有尚未儲存的修改。', [['save', '儲存', 'primary'], ['discard', '不儲存'], ['cancel', '取消', 'ghost']]);
  if (a === 'save') return pfSave({ noOffer: true });
  if (a === 'discard') { dirty = false; return true; }
  return false;
}
async function pfStep(direction) {
  if (!PF.user_no || !(await pfLeaveOk())) return;
  let target = PF.user_no + direction;
  if (!$('pf-step-one').checked) {
    const q = direction > 0 ? 'from=' + (PF.user_no + 1) + '&sort=position' : 'to=' + Math.max(0, PF.user_no - 1) + '&sort=position&desc=1';
    const j = await getJson('/api/users/page?employment=all&access=all&' + q).catch(() => null);
    if (!j || !Array.isArray(j.users) || !j.users.length) { toast(direction > 0 ? '已經是最後一位' : '已經是第一位', true); return; }
    target = j.users[0].user_no;
  }
  if (target < 1) return;
  go('people', 'person', true, '#people/person?user_no=' + target);
}
async function pfJump(text) {
  const t = text.trim();
  if (!t || !(await pfLeaveOk())) return;
  if (/^\d+$/.test(t)) { go('people', 'person', true, '#people/person?user_no=' + Number(t)); return; }
  const j = await getJson('/api/users/page?employment=all&access=all&q=' + encodeURIComponent(t)).catch(() => null);
  if (!j || !Array.isArray(j.users) || !j.users.length) { toast('找不到「' + t + '」', false); return; }
  go('people', 'person', true, '#people/person?user_no=' + j.users[0].user_no);
}

async function pfDelete() {
  const u = PF.person;
  if (!u) return;
  const devices = (CATALOG.devices || []).filter((d) => !d.retired_at).map((d) => d.node + '-' + (d.name || '未命名卡機'));
  if (!confirm('刪除 #' + u.user_no + ' ' + (u.name || '') + '？\n會從這些卡機移除：' + (devices.join('、') || '（沒有卡機）') +
    '\n離線的卡機會在下次同步時移除。要離職的員工請改任職狀態，不要刪除。')) return;
  let j = null;
  try { j = await post('/api/user/delete', { user_no: u.user_no, name: u.name || '' }); } catch (e) { j = null; }
  if (!j) { toast('沒有取得結果；請重新整理後確認。', false); return; }
  if (!j.ok) { toast(j.msg || '刪除失敗', false); return; }
  dirty = false;
  toast(j.msg, true);
  if (j.job && j.queued) {
    const run = await followApplyJob(j.job);
    toast(run ? applyResultText(run, '已移除') : '還在背景移除中；請稍後到「同步卡機」查看結果。', true);
  }
  go('people', 'list');
}

// ---- Card capture: reads one controller's card events since the start, writes nothing there ----------------
function pfStopCapture() {
  if (PF.capture) { clearTimeout(PF.capture.timer); PF.capture = null; }
  if ($('pf-capture')) { $('pf-capture').textContent = '刷卡帶入'; $('pf-capture-state').textContent = ''; }
}
async function pfStartCapture() {
  if (PF.capture) { pfStopCapture(); return; }
  const device = $('pf-capture-device').value;
  if (!device) { toast('請先新增卡機。', false); return; }
  storageSet(PERSON_CARD_DOOR_KEY, device);
  const j = await getJson('/api/enroll?device=' + encodeURIComponent(device)).catch(() => null);
  if (!j || !j.ok) { toast((j && j.msg) || '無法開始刷卡', false); return; }
  PF.capture = { device, since: j.since, timer: 0, user_no: PF.user_no };
  $('pf-capture').textContent = '停止刷卡';
  $('pf-capture-state').textContent = '請在卡機上刷卡…';
  const tick = async () => {
    const cap = PF.capture;
    if (!cap) return;
    const r = await getJson('/api/enroll?device=' + encodeURIComponent(cap.device) + '&since=' + cap.since).catch(() => null);
    if (PF.capture !== cap) return;
    if (r && r.ok) {
      for (const c of r.cards || []) {
        cap.since = Math.max(cap.since, c.id);
        if (c.user_no !== null && Number(c.user_no) !== Number(PF.user_no)) { $('pf-capture-state').textContent = '卡號 ' + c.card + ' 已屬於 #' + c.user_no + ' ' + (c.user_name || '') + '，未使用。'; continue; }
        const current = $('pf-card').value.trim();
        if (current && current === c.card) { pfStopCapture(); $('pf-capture-state').textContent = '這就是目前的卡號。'; return; }
        if (current && !confirm('把卡號 ' + current + ' 換成 ' + c.card + '？')) continue;
        $('pf-card').value = c.card;
        dirty = true;
        pfStopCapture();
        $('pf-capture-state').textContent = '已帶入卡號 ' + c.card + '，按「儲存」才會存起來。';
        return;
      }
    }
    cap.timer = setTimeout(tick, CAPTURE_POLL_MS);
  };
  PF.capture.timer = setTimeout(tick, CAPTURE_POLL_MS);
}

// ---- Copying cards to a range -------------------------------------------------------------------------------
const PC_ITEMS = [['card', '卡號（依序）'], ['access', '管制模式'], ['zone', '時段'], ['group', '門組'], ['expire', '期限'], ['lift', '樓層'],
  ['dept', '部門職稱'], ['name', '姓名＋別名＋工號'], ['car', '車號'], ['identity', '性別與身分證'], ['contact', '聯絡資料']];
const PC_ACCESS_ITEMS = ['access', 'zone', 'group', 'expire', 'lift'];
let PC = { timer: 0, seq: 0, ok: false, user_nos: [] };

function pcItems() { return Array.from($('pc-items').querySelectorAll('input:checked')).map((i) => i.value); }
function pcOpen() {
  const u = PF.person;
  if (!u) return;
  if (dirty) { toast('請先儲存目前的修改。', false); return; }
  $('pc-source').textContent = '來源：#' + u.user_no + ' ' + (u.name || '') + (u.card ? '（卡號 ' + u.card + '）' : '');
  $('pc-from').value = String(u.user_no + 1);
  $('pc-to').value = String(u.user_no + 1);
  $('pc-items').innerHTML = PC_ITEMS.filter(([k]) => k === 'card' ? (hasPermission('people') || hasPermission('access'))
    : PC_ACCESS_ITEMS.includes(k) ? hasPermission('access') : hasPermission('people'))
    .map(([k, label]) => '<label><input type="checkbox" value="' + k + '"' + (k === 'card' ? ' checked' : '') + '> ' + esc(label) + '</label>').join('');
  $('pc-sync').hidden = true;
  $('pc-go').disabled = true;
  $('pc-preview').textContent = '';
  $('pc-dialog').showModal();
  pcPreview();
}
function pcForm(apply) {
  return { source: PF.user_no, from: $('pc-from').value.trim(), to: $('pc-to').value.trim(), items: pcItems().join(','), apply: apply ? '1' : '' };
}
function pcDescribe(j) {
  const lines = [];
  lines.push('共 ' + j.targets + ' 位：更新 ' + j.update + '、新增 ' + j.create + (j.unset_access ? '（' + j.unset_access + ' 位原本沒有通行設定）' : ''));
  if (j.card_first) lines.push('卡號 ' + j.card_first + ' ～ ' + j.card_last);
  if (j.emp_first) lines.push('工號 ' + j.emp_first + ' ～ ' + j.emp_last);
  for (const p of j.problems || []) lines.push('• ' + p);
  if (j.msg) lines.push(j.msg);
  return lines.join('\n');
}
async function pcPreview() {
  clearTimeout(PC.timer);
  PC.ok = false;
  $('pc-go').disabled = true;
  const seq = ++PC.seq;
  let j = null;
  try { j = await post('/api/user/copy-range', pcForm(false)); } catch (e) { j = null; }
  if (seq !== PC.seq) return;
  if (!j) { $('pc-preview').textContent = '無法預覽，請稍後再試。'; return; }
  $('pc-preview').textContent = j.targets !== undefined ? pcDescribe(j) : (j.msg || '');
  PC.ok = !!j.ok;
  $('pc-go').disabled = !PC.ok;
}
async function pcApply() {
  if (!PC.ok) return;
  $('pc-go').disabled = true;
  let j = null;
  try { j = await post('/api/user/copy-range', pcForm(true)); } catch (e) { j = null; }
  if (!j) { $('pc-preview').textContent = '沒有取得結果；請重新整理後確認，不要直接重送。'; return; }
  $('pc-preview').textContent = j.targets !== undefined ? pcDescribe(j) : (j.msg || '');
  toast(j.msg || '', !!j.ok);
  if (!j.ok) { pcPreview(); return; }
  PC.user_nos = j.user_nos || [];
  $('pc-sync').hidden = !hasPermission('access');
}
async function pcSync() {
  $('pc-sync').disabled = true;
  let j = null;
  try { j = await post('/api/apply/person', { users: PC.user_nos.join(',') }); } catch (e) { j = null; }
  $('pc-sync').disabled = false;
  toast(j ? (j.msg || '') : '未取得套用結果；請到「門禁 → 同步卡機」查看逐台結果。', !!(j && j.ok));
}

function wirePersonEditor() {
  const form = $('pf');
  form.addEventListener('input', (ev) => {
    // The jump box and the photo (saved by its own route) are no change of the form.
    if (ev.target.id === 'pf-jump' || ev.target.id === 'pf-photo-file') return;
    dirty = true;
    if (ev.target.id === 'pf-pin') pfPinHint();
    if (ev.target.id === 'pf-lift') pfDrawLiftBox();
  });
  form.addEventListener('change', (ev) => {
    if (['pf-jump', 'pf-step-one', 'pf-capture-device', 'pf-photo-file'].includes(ev.target.id)) return;
    dirty = true;
    if (ev.target.id === 'pf-group') { renderGroupDoors(PF.mode); pfDrawLiftBox(); }
    if (ev.target.id === 'pf-zone') renderPersonZone();
    // A new department or title applies from today unless a date was typed; moved back, it keeps its own date.
    if (ev.target.id === 'pf-assign-from') PF.assignFromTyped = true;
    if ((ev.target.id === 'pf-dept' || ev.target.id === 'pf-position') && !PF.assignFromTyped && pfAssignedFrom()) {
      $('pf-assign-from').value = pfAssignmentMoved() ? localDateInput() : pfAssignedFrom();
    }
    if (ev.target.id === 'pf-status') {
      const s = ev.target.value;
      if (s === 'inactive') { pfSetMode(0); $('pf-status-note').textContent = '已改成不可通行；儲存後還要同步卡機才會生效。'; if (!$('pf-end').value) $('pf-end').value = localDateInput(); }
      else if (s === 'active') { $('pf-end').value = ''; $('pf-status-note').textContent = ''; }
      else { $('pf-status-note').textContent = '過了離職日會自動改成已離職。'; if (!$('pf-end').value) $('pf-end').value = localDateInput(); }
    }
  });
  form.addEventListener('submit', (ev) => { ev.preventDefault(); pfSave(); });
  $('pf-mode').addEventListener('click', (ev) => { const b = ev.target.closest('[data-mode]'); if (b) { pfSetMode(b.getAttribute('data-mode')); dirty = true; } });
  $('pf-pin-hint').addEventListener('click', (ev) => { const b = ev.target.closest('[data-offer-mode]'); if (b) { pfSetMode(b.getAttribute('data-offer-mode')); dirty = true; } });
  $('pf-group-doors').addEventListener('click', (ev) => { if (ev.target.id === 'pf-doors-toggle') { PDOORS_OPEN = !PDOORS_OPEN; renderGroupDoors(PF.mode); } });
  $('pf-write').addEventListener('click', () => pfWrite(false));
  $('pf-delete').addEventListener('click', pfDelete);
  $('pf-disable').addEventListener('click', () => { pfSetMode(0); dirty = true; pfWriteMessage('已改成不可通行；按「儲存」後再寫入卡機。', true); });
  $('pf-back').addEventListener('click', () => go('people', 'list'));
  $('pf-prev').addEventListener('click', () => pfStep(-1));
  $('pf-next').addEventListener('click', () => pfStep(1));
  $('pf-step-one').addEventListener('change', (ev) => storageSet(PERSON_STEP_KEY, ev.target.checked ? 'one' : 'skip'));
  $('pf-jump').addEventListener('keydown', (ev) => { if (ev.key === 'Enter') { ev.preventDefault(); pfJump(ev.target.value); } });
  $('pf-capture').addEventListener('click', pfStartCapture);
  $('pf-capture-run').addEventListener('click', () => {
    pfStopCapture();
    const q = new URLSearchParams({ start: String(PF.user_no || $('pf-user_no').value || ''), device: $('pf-capture-device').value || '' });
    if (PF.user_no) q.set('back', String(PF.user_no));
    go('people', 'enroll', true, '#people/enroll?' + q.toString());
  });
  $('pf-copy').addEventListener('click', pcOpen);
  $('pf-photo-file').addEventListener('change', async (ev) => { const file = ev.target.files && ev.target.files[0]; ev.target.value = ''; await pfUploadPhoto(file); });
  $('pf-photo-delete').addEventListener('click', pfDeletePhoto);
  $('pf-login-reset').addEventListener('click', pfResetLogin);
  $('pf-records-box').addEventListener('toggle', () => { if ($('pf-records-box').open && PF.user_no) pfLoadRecords(); });
  $('pf-history-box').addEventListener('toggle', () => { if ($('pf-history-box').open && PF.user_no) pfLoadHistory(); });
  $('pf-org').addEventListener('click', () => {
    if (dirty) { toast('請先儲存目前的人員修改，再設定部門與職務。', false); return; }
    go('people', 'departments', true, '#people/departments?dept=' + ((PF.assign && PF.assign.department_id) || 0));
  });
  $('pc-items').addEventListener('change', pcPreview);
  for (const id of ['pc-from', 'pc-to']) $(id).addEventListener('input', () => { $(id).value = $(id).value.replace(/\D/g, ''); clearTimeout(PC.timer); PC.timer = setTimeout(pcPreview, 300); });
  $('pc-go').addEventListener('click', pcApply);
  $('pc-sync').addEventListener('click', pcSync);
  $('pc-close').addEventListener('click', () => { $('pc-dialog').close(); if (PF.user_no) openPerson({ query: new URLSearchParams('user_no=' + PF.user_no) }); });
}

wirePeopleList();
wirePersonEditor();
OPENERS['people/list'] = openPeopleList;
OPENERS['people/person'] = openPerson;
OPENERS['people/new'] = openNewPerson;

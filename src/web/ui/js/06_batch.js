// The batch bar of the people list: batch save of access and employment, batch delete with its 3-second
// confirmation, the undo bar and the notice of deletions refused when they came due, disabling cards, writing the ticked people to the controllers (the write the
// group screen uses too), the batch dialog's apply job; and the dialog that clears one user position on one
// controller.

const BATCH_DELETE_WAIT_S = 3;
let BATCH = { countdown: 0, undoTimer: 0, undo: null };

function batchPicked() { return Array.from(PICK).sort((a, b) => a - b); }

function fillBatchChoices() {
  const keep = (id) => $(id).value;
  const g = keep('batch-group'), z = keep('batch-zone'), d = keep('batch-dept'), p = keep('batch-position');
  $('batch-group').innerHTML = '<option value="">不變更</option>' + (CATALOG.groups || []).map((x) => '<option value="' + x.id + '">' + esc(x.name) + '</option>').join('');
  $('batch-zone').innerHTML = '<option value="">不變更</option>' + personZoneOptions('');
  $('batch-dept').innerHTML = '<option value="keep">不變更</option><option value="">（不指派）</option>' +
    (HR_ORG.departments || []).filter((x) => x.active).map((x) => '<option value="' + x.id + '">' + esc(x.name) + '</option>').join('');
  $('batch-position').innerHTML = '<option value="keep">不變更</option><option value="">（不指定）</option>' +
    (HR_ORG.positions || []).filter((x) => x.active).map((x) => '<option value="' + x.id + '">' + esc(x.name) + '</option>').join('');
  $('batch-group').value = g; $('batch-zone').value = z; $('batch-dept').value = d || 'keep'; $('batch-position').value = p || 'keep';
}

function drawBatchBar() {
  const bar = $('batch-bar');
  if (!bar) return;
  const n = PICK.size;
  bar.hidden = !n || !(hasPermission('people') || hasPermission('access'));
  $('batch-count').textContent = '已選 ' + n + ' 位';
  bar.querySelectorAll('.batch-access').forEach((el) => { el.hidden = !hasPermission('access') || (el.id === 'batch-expire-date-wrap' && $('batch-expire').value !== 'date'); });
  bar.querySelectorAll('.batch-people').forEach((el) => { el.hidden = !hasPermission('people') || (el.id === 'batch-end-wrap' && !['leave_pending', 'inactive'].includes($('batch-status').value)); });
  $('batch-apply').hidden = $('batch-disable').hidden = $('batch-job').hidden = !hasPermission('access');
  $('batch-delete').hidden = !hasPermission('people');
}

function batchResetFields() {
  for (const id of ['batch-mode', 'batch-group', 'batch-zone', 'batch-expire', 'batch-status']) $(id).value = '';
  $('batch-dept').value = 'keep';
  $('batch-position').value = 'keep';
  $('batch-expire-date').value = '';
  $('batch-end').value = '';
  drawBatchBar();
}

// The access part counts only with the access right, the employment part only with the people right.
async function batchSave() {
  const users = batchPicked().join(',');
  const access = {}, hr = {}, lines = [];
  const label = (id) => $(id).selectedOptions[0] ? $(id).selectedOptions[0].textContent : '';
  if (hasPermission('access')) {
    if ($('batch-mode').value !== '') { access.mode = $('batch-mode').value; lines.push('通行：' + label('batch-mode')); }
    if ($('batch-group').value !== '') { access.group = $('batch-group').value; lines.push('門組：' + label('batch-group')); }
    if ($('batch-zone').value !== '') { access.zone = $('batch-zone').value; lines.push('時段：' + label('batch-zone')); }
    if ($('batch-expire').value === 'none') { access.expire = 'none'; lines.push('期限：取消期限'); }
    if ($('batch-expire').value === 'date') {
      if (!$('batch-expire-date').value) { toast('請選擇期限日期。', false); return; }
      access.expire = $('batch-expire-date').value;
      lines.push('期限：到 ' + access.expire);
    }
  }
  if (hasPermission('people')) {
    if ($('batch-dept').value !== 'keep') { hr.department_id = $('batch-dept').value; lines.push('部門：' + label('batch-dept')); }
    if ($('batch-position').value !== 'keep') { hr.position_id = $('batch-position').value; lines.push('職稱：' + label('batch-position')); }
    if ($('batch-status').value) {
      hr.employment_status = $('batch-status').value;
      hr.employment_end = ['leave_pending', 'inactive'].includes(hr.employment_status) ? $('batch-end').value : '';
      lines.push('任職：' + label('batch-status') + (hr.employment_end ? '（' + hr.employment_end + '）' : ''));
    }
  }
  if (!lines.length) { toast('請選擇要變更的項目。', false); return; }
  if (dirty) { toast('請先儲存目前的人員修改。', false); return; }
  if (!confirm('變更 ' + PICK.size + ' 位：\n' + lines.join('\n') + '\n其他項目不變。只存電腦，卡機要再按「同步卡機」。')) return;
  const hrSent = Object.keys(hr).length > 0;
  if (hrSent) {
    const data = Object.assign({ user_nos: users, department_id: 'keep', position_id: 'keep' }, hr);
    let j = null;
    try { j = await post('/api/users/batch-hr', data); } catch (e) { j = null; }
    if (!j || !j.ok) { toast((j && j.msg) || '沒有取得結果；請重新整理後確認。', false); return; }
  }
  if (Object.keys(access).length) {
    let j = null;
    try { j = await post('/api/users/batch-access', Object.assign({ user_nos: users }, access)); } catch (e) { j = null; }
    if (!j || !j.ok) { toast((hrSent ? '部門與任職已儲存；' : '') + ((j && j.msg) || '通行設定沒有取得結果；請重新整理後確認。'), false); return; }
  }
  batchResetFields();
  toast('已儲存 ' + PICK.size + ' 位；要寫到卡機請按「同步卡機」。', true);
  await load();
}

// The confirm button counts down before it can be pressed; the undo bar then counts the seconds left.
async function batchDelete() {
  const users = batchPicked();
  if (!users.length) return;
  const dlg = $('del-ask');
  $('del-ask-text').textContent = '刪除已選的 ' + users.length + ' 位人員？10 秒內可以復原；之後會從卡機移除。';
  const go = $('del-ask-go');
  let left = BATCH_DELETE_WAIT_S;
  const label = () => { go.textContent = left > 0 ? '確定刪除（' + left + '）' : '確定刪除'; go.disabled = left > 0; };
  label();
  clearInterval(BATCH.countdown);
  BATCH.countdown = setInterval(() => { left--; label(); if (left <= 0) clearInterval(BATCH.countdown); }, 1000);
  const ok = await new Promise((resolve) => {
    go.onclick = () => { dlg.close(); resolve(true); };
    $('del-ask-cancel').onclick = () => { dlg.close(); resolve(false); };
    dlg.addEventListener('close', () => resolve(false), { once: true });
    dlg.showModal();
  });
  clearInterval(BATCH.countdown);
  if (!ok) return;
  let j = null;
  try { j = await post('/api/users/batch-delete', { user_nos: users.join(',') }); } catch (e) { j = null; }
  if (!j) { toast('沒有取得結果；請重新整理後確認。', false); return; }
  if (!j.ok) { toast(j.msg || '刪除失敗', false); return; }
  for (const n of users) PICK.delete(n);
  batchShowUndo(j.token, j.user_nos || users, Number(j.seconds) || 10);
  await load();
}

// Deletions refused when they came due (a payroll or personal roster row added meanwhile): the list says why those
// people are still there, until the operator has read it. The newest refusal read is kept in the browser.
const BATCH_REFUSED_SEEN = 'vornaccess.deleteRefusedSeen';
async function batchLoadRefusals() {
  const box = $('pl-refused');
  if (!box || !hasPermission('people')) return;
  const since = Number(localStorage.getItem(BATCH_REFUSED_SEEN)) || 0;
  let j = null;
  try { j = await getJson('/api/users/delete-refusals?since=' + since); } catch (e) { return; }
  const list = j && j.ok && Array.isArray(j.refusals) ? j.refusals : [];
  box.hidden = !list.length;
  if (!list.length) return;
  box.dataset.last = String(list[list.length - 1].id);
  $('pl-refused-text').textContent = '排定刪除的 ' + list.length + ' 位沒有刪除，仍在名單中：' + list.map((r) => r.reason).join('；') + '。';
}

function batchRefusalsRead() {
  const box = $('pl-refused');
  if (box.dataset.last) localStorage.setItem(BATCH_REFUSED_SEEN, box.dataset.last);
  box.hidden = true;
}

function batchShowUndo(token, users, seconds) {
  clearInterval(BATCH.undoTimer);
  BATCH.undo = { token, users, left: seconds };
  const draw = () => {
    $('undo-text').textContent = '已刪除 ' + users.length + ' 位';
    $('undo-left').textContent = '（' + BATCH.undo.left + ' 秒內可復原）';
  };
  draw();
  $('undo-bar').hidden = false;
  BATCH.undoTimer = setInterval(() => {
    BATCH.undo.left--;
    if (BATCH.undo.left <= 0) {
      clearInterval(BATCH.undoTimer); $('undo-bar').hidden = true; BATCH.undo = null;
      // The deletion worker runs once a second: a refusal is written by then.
      setTimeout(batchLoadRefusals, 3000);
      return;
    }
    draw();
  }, 1000);
}

async function batchUndo() {
  const u = BATCH.undo;
  if (!u) return;
  clearInterval(BATCH.undoTimer);
  $('undo-bar').hidden = true;
  BATCH.undo = null;
  let j = null;
  try { j = await post('/api/users/batch-delete/undo', { token: u.token }); } catch (e) { j = null; }
  if (!j || !j.ok) { toast((j && j.msg) || '沒有取得結果；請重新整理後確認。', false); return; }
  for (const n of u.users) PICK.add(Number(n));
  toast(j.msg || '已復原', true);
  await load();
}

async function batchDisable() {
  const users = batchPicked();
  if (!users.length || !confirm('停用已選 ' + users.length + ' 位的卡片（改成不可通行）並寫入卡機？')) return;
  let j = null;
  try { j = await post('/api/user/disable', { user_nos: users.join(',') }); } catch (e) { j = null; }
  toast(j ? j.msg : '沒有取得結果；請重新整理後確認。', !!(j && j.ok));
  await load();
}

// The people screens' write to the controllers: queue the people, follow the job until no controller runs it,
// and show how many controllers were written, went offline or need handling; show gets each text in turn.
async function applyPeopleToControllers(users, show) {
  let j = null;
  try { j = await post('/api/apply/person', { users: users.join(',') }); } catch (e) { j = null; }
  if (!j) { show('未取得套用結果；請到「門禁 → 同步卡機」查看逐台結果。', false); return; }
  if (!j.ok || !j.job) { show(j.msg || '', !!j.ok); return; }
  show(j.msg || '寫入卡機中…', true);
  const run = await followApplyJob(j.job);
  const text = run ? applyResultText(run) : '還在背景寫入中；請稍後到「同步卡機」查看結果。';
  show(text, !text.includes('需處理'));
}

async function batchApply() {
  const users = batchPicked();
  if (!users.length) return;
  $('batch-apply').disabled = true;
  try {
    await applyPeopleToControllers(users, toast);
  } finally {
    $('batch-apply').disabled = false;
  }
}

// The batch dialog: one apply job for the ticked people, made by the server and followed on the sync page.
const BATCH_SUMMARY_NAMES = 20;
function openBatchDialog() {
  const users = batchPicked();
  if (!users.length) return;
  const names = new Map((USERS || []).map((u) => [Number(u.user_no), u.name || '']));
  const shown = users.slice(0, BATCH_SUMMARY_NAMES).map((n) => '#' + n + (names.get(n) ? ' ' + names.get(n) : ''));
  $('batch-summary').innerHTML = '<p>已選 ' + users.length + ' 位：' + esc(shown.join('、')) + (users.length > shown.length ? ' …' : '') +
    '</p><p class="feedback" id="batch-feedback"></p>';
  $('batch-go').disabled = false;
  $('batch-dialog').showModal();
}

async function batchCreateJob() {
  const users = batchPicked();
  if (!users.length) return;
  $('batch-go').disabled = true;
  let j = null;
  try { j = await post('/api/jobs/create', { users: users.join(','), label: '人員批次套用 ' + users.length + ' 位' }); } catch (e) { j = null; }
  if (!j) { setFeedback('batch-feedback', '未取得結果；請到「門禁 → 同步卡機」查看逐台結果，不要直接重送。', false); return; }
  if (!j.ok) { setFeedback('batch-feedback', j.msg || '建立失敗', false); $('batch-go').disabled = false; return; }
  $('batch-dialog').close();
  toast(j.msg, true);
  aplSetJob(Number(j.id));
  await go('access', 'sync');
}

// Clearing one position on one controller; the dialog stays open while the request runs.
function openClearDialog(user_no, name) {
  const devices = (CATALOG.devices || []).filter((d) => !d.retired_at);
  $('clear-person').textContent = '位置 #' + user_no + (name ? ' ' + name : '');
  $('clear-device').innerHTML = devices.map((d) => '<option value="' + esc(d.key) + '">' + esc(d.node + '-' + (d.name || '未命名卡機')) + '</option>').join('');
  $('clear-feedback').textContent = '';
  const dlg = $('clear-dialog');
  let running = false;
  dlg.oncancel = (ev) => { if (running) ev.preventDefault(); };
  $('clear-cancel').onclick = () => { if (!running) dlg.close(); };
  $('clear-confirm').onclick = async () => {
    running = true;
    $('clear-confirm').disabled = $('clear-cancel').disabled = true;
    let j = null;
    try { j = await post('/api/user/clear', { user_no, device: $('clear-device').value }); } catch (e) { j = null; }
    running = false;
    $('clear-confirm').disabled = $('clear-cancel').disabled = false;
    setFeedback('clear-feedback', j ? j.msg : '未取得結果，請先核對設備，不要直接重送', !!(j && j.ok));
  };
  dlg.showModal();
}

function wireBatch() {
  $('batch-untick').addEventListener('click', () => { PICK.clear(); renderUsers(); });
  $('batch-expire').addEventListener('change', drawBatchBar);
  $('batch-status').addEventListener('change', () => {
    if (['leave_pending', 'inactive'].includes($('batch-status').value) && !$('batch-end').value) $('batch-end').value = localDateInput();
    drawBatchBar();
  });
  $('batch-save').addEventListener('click', batchSave);
  $('batch-delete').addEventListener('click', batchDelete);
  $('batch-disable').addEventListener('click', batchDisable);
  $('batch-apply').addEventListener('click', batchApply);
  $('batch-job').addEventListener('click', openBatchDialog);
  $('batch-go').addEventListener('click', batchCreateJob);
  $('batch-close').addEventListener('click', () => $('batch-dialog').close());
  $('undo-btn').addEventListener('click', batchUndo);
  $('pl-refused-ok').addEventListener('click', batchRefusalsRead);
}

wireBatch();

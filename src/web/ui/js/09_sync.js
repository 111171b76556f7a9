// The sync page (view access/sync): the controller table with its targets and per-controller results, the sync
// buttons, stop and the re-check; it starts apply jobs on the server and follows their progress. This file also
// holds the pieces of the controller settings screen that act on one controller or on the site: the link-state helpers that the
// controller list and other screens colour a controller with, the form's save (with door name and direction),
// model and station detection, retire, restore and delete, the LAN scan dialog, and the automatic clock-sync and
// event-collection interval dialogs.

// ---- Link state -------------------------------------------------------------------------------------------
// The host monitor as the controller list last saw it: stale when its newest link check is over 5 minutes old.
let DEVICE_MONITOR = { state: 'unknown', checked_at: null };
const DEVICE_FRESH_MS = 5 * 60 * 1000;

// Milliseconds of a server time text: one with a zone suffix (Z or an offset) in that zone, the controller
// fields' "YYYY-MM-DD HH:MM:SS[.fff]" as UTC; NaN when it does not read.
function deviceTimeMs(text) {
  if (text === null || text === undefined || text === '') return NaN;
  let s = String(text).trim();
  if (!/(Z|[+-]\d\d:?\d\d)$/.test(s)) s = s.replace(' ', 'T') + 'Z';
  return new Date(s.replace(' ', 'T')).getTime();
}

function setDeviceMonitor(monitorAt, now) {
  const t = deviceTimeMs(monitorAt);
  const at = now === undefined ? Date.now() : now;
  DEVICE_MONITOR = { state: isNaN(t) ? 'unknown' : (at - t > DEVICE_FRESH_MS ? 'stale' : 'ok'), checked_at: monitorAt || null };
}

// 'online', 'offline', 'unknown' or 'stale'.
function deviceLinkState(d, now) {
  const at = now === undefined ? Date.now() : now;
  const probe = deviceTimeMs(d.probe_at);
  const checked = deviceTimeMs(d.checked_at);
  if (!isNaN(probe) && at - probe <= DEVICE_FRESH_MS && (isNaN(checked) || probe >= checked)) {
    return d.probe_state === 'response' ? 'online' : 'offline';
  }
  if (d.hold || DEVICE_MONITOR.state === 'stale') return 'unknown';
  if (!d.link) return 'unknown';
  if (d.link === 'transport_error') return 'offline';
  if (isNaN(checked) || at - checked > DEVICE_FRESH_MS) return 'stale';
  return 'online';
}

// "剛剛", "N 秒前", "N 分鐘前" or "N 小時前"; empty for a time that does not read.
function agoText(text, now) {
  const t = deviceTimeMs(text);
  if (isNaN(t)) return '';
  const s = Math.max(0, ((now === undefined ? Date.now() : now) - t) / 1000);
  if (s < 10) return '剛剛';
  if (s < 90) return Math.floor(s) + ' 秒前';
  if (s < 5400) return Math.round(s / 60) + ' 分鐘前';
  return Math.round(s / 3600) + ' 小時前';
}

function durationText(seconds) {
  const s = Math.abs(Number(seconds) || 0);
  if (s < 60) return Math.round(s) + ' 秒';
  if (s < 3600) return Math.round(s / 60) + ' 分鐘';
  return (s / 3600).toFixed(1) + ' 小時';
}

function lastConnectionText(d) {
  return d.last_response_at ? '最後連線 ' + localTimestamp(d.last_response_at) : '尚無成功連線紀錄';
}

// The collection, sync and clock cells of a controller: { text, detail, tone } each, tone 'ok', 'bad', 'warn' or ''.
function deviceStatusCells(d, now) {
  if (d.retired_at) {
    const dash = { text: '—', detail: '', tone: '' };
    return { collection: dash, sync: dash, clock: dash };
  }
  const state = deviceLinkState(d, now);
  const last = lastConnectionText(d);
  let collection;
  if (d.hold) collection = { text: '暫停', detail: holdReasonText(d.hold), tone: 'warn' };
  else if (state === 'offline') collection = { text: '卡機離線', detail: last + ' · 最近檢查 ' + agoText(d.checked_at, now), tone: 'bad' };
  else if (state !== 'online') collection = { text: '無法確認', detail: last, tone: 'warn' };
  else collection = { text: '收取中', detail: '', tone: 'ok' };

  const pending = Number(d.pending) || 0, failed = Number(d.failed) || 0;
  let sync;
  if (d.no_group) sync = { text: '未加入門組', detail: '所有人刷卡都會被拒絕', tone: 'bad' };
  else if (state === 'offline') {
    sync = { text: '卡機離線／待套用' + (pending ? ' ' + pending + ' 位待套用' : '') + (failed ? ' ' + failed + ' 位結果需確認' : ''), detail: '', tone: 'bad' };
  } else if (state !== 'online') sync = { text: '無法確認', detail: last, tone: 'warn' };
  else if (failed > 0) sync = { text: failed + ' 位未完成' + (pending ? ' ' + pending + ' 位待套用' : ''), detail: '', tone: 'bad' };
  else if (pending > 0) sync = { text: pending + ' 位待套用', detail: '', tone: 'warn' };
  else sync = { text: '已同步', detail: '', tone: 'ok' };

  let clock;
  if (state !== 'online') clock = { text: '無法確認', detail: last, tone: 'warn' };
  else if (d.drift === null || d.drift === undefined) clock = { text: '尚未讀取', detail: '', tone: '' };
  else {
    const drift = Number(d.drift);
    const off = Math.abs(drift);
    const read = agoText(d.clock_at, now);
    clock = {
      text: off <= 2 ? '準確' : (drift > 0 ? '快' : '慢') + ' ' + durationText(off),
      detail: read ? read + '讀取' : '',
      tone: off > 60 ? 'bad' : off > 5 ? '' : 'ok',
    };
  }
  return { collection, sync, clock };
}

// The line under a troubled controller.
function deviceFailureReason(d, now) {
  const state = deviceLinkState(d, now);
  if (state === 'stale') return '設備狀態超過 5 分鐘未更新，請確認主機監看服務。';
  const at = now === undefined ? Date.now() : now;
  const probe = deviceTimeMs(d.probe_at);
  const checked = deviceTimeMs(d.checked_at);
  if (!isNaN(probe) && at - probe <= DEVICE_FRESH_MS && (isNaN(checked) || probe >= checked)) {
    return d.probe_state === 'response' ? '最近一次唯讀連線測試已收到卡機回應。'
      : '最近一次唯讀連線測試未收到指定站號回應。請確認卡機供電、網路與站號設定。';
  }
  if (d.link === 'transport_error') {
    const detail = String(d.link_detail || '');
    if (detail.includes('其他軟體')) return detail + '。關閉該軟體後會自動恢復收取。';
    return '最近輪詢無法連到卡機。請確認設備供電、網路及 IP／連接埠設定。';
  }
  if (d.link === 'response') return '最近一次連線成功；目前狀態需要重新確認。';
  return '目前連線狀態無法確認，請執行唯讀測試連線。';
}

// ---- The controller form's actions ---------------------------------------------------------------------------
function cdFormValues() {
  const model = $('cd-model').value;
  return {
    name: $('cd-name').value, door_name: $('cd-door-name').value, direction: $('cd-direction').value,
    area: $('cd-area-name').value, model, power_saver: model === 'H' && $('cd-saver').checked ? '1' : '0',
    branch: $('cd-branch-box').hidden ? '' : $('cd-branch').value, host: $('cd-host').value.trim(),
    port: $('cd-port').value.trim(), node: $('cd-node').value.trim(),
  };
}

function cdMessage(text, ok) { setFeedback('cd-msg', text, ok !== false); }

async function saveDeviceForm() {
  const v = cdFormValues();
  const isNew = !CD.key;
  let j;
  try {
    j = await post('/api/device/save', { original: CD.key || '', name: v.name, model: v.model, power_saver: v.power_saver,
      area: v.area, branch: v.branch, host: v.host, port: v.port, node: v.node });
  } catch (e) {
    cdMessage('未取得儲存結果，請重新載入核對設定。', false);
    return;
  }
  if (!j.ok) { cdMessage(j.msg || '儲存失敗', false); return; }
  let msg = j.msg || '';
  try {
    const door = await post('/api/device/door', { key: j.key, door_name: v.door_name, direction: v.direction });
    if (!door.ok) msg += '；門名／方向未儲存：' + (door.msg || '');
  } catch (e) {
    msg += '；門名／方向未儲存：' + e.message;
  }
  if (isNew) msg += '。下一步：到「門組」勾選這台卡機，再按「同步卡機」；加入門組之前，所有人刷這台卡機都會被拒絕。';
  PREVIEW = null;
  await reloadDevicePage(j.key);
  if (typeof loadCatalog === 'function') loadCatalog().catch(() => null);
  cdMessage(msg, true);
}

async function probeDeviceForm() {
  const v = cdFormValues();
  if (!v.host) { cdMessage('請先填 IP 位址。', false); return; }
  cdMessage('偵測中（掃描站號 1~8、試 E／H，最久約十餘秒）…', true);
  try {
    const j = await post('/api/device/probe', { branch: v.branch, host: v.host, port: v.port || '1621', node: v.node });
    if (!j.ok) { cdMessage(j.msg || '', false); return; }
    $('cd-model').value = j.model;
    $('cd-node').value = String(j.node);
    cdSyncSaverBox();
    cdMessage('偵測到：站號 ' + j.node + ' · ' + j.model + ' 系列 · ' + j.info + '。已自動填入；確認名稱後按「儲存連線設定」。', true);
  } catch (e) {
    cdMessage('偵測失敗，請確認 IP／Port 與連線。', false);
  }
}

async function retireDeviceForm() {
  const d = cdSelected();
  if (!d) return;
  const restore = !!d.retired_at;
  const ask = restore ? '重新啟用後會恢復輪詢，原有門組與人員設定仍保留。確定？'
    : '停用後暫停輪詢，門組與人員設定保留，歷史不變；卡機本身記憶體不會被清除。確定停用？';
  if (!confirm(ask)) return;
  try {
    const j = await post('/api/device/retire', { key: d.key, action: restore ? 'restore' : 'retire' });
    if (j.ok) await reloadDevicePage(d.key);
    cdMessage(j.msg || '', !!j.ok);
  } catch (e) {
    cdMessage('未取得結果，請重新載入確認設備狀態。', false);
  }
}

async function deleteDeviceForm() {
  const d = cdSelected();
  if (!d || !d.retired_at) return;
  if (!confirm('刪除「' + d.name + '」（' + d.address + ' · 站號 ' + d.node + '）的系統設定？系統會先建立並驗證備份，然後移除門組關聯。' +
    '歷史事件與開門紀錄會保留。此操作不清除控制器內的人員資料；重新使用前必須另行核對。')) return;
  try {
    const j = await post('/api/device/delete', { key: d.key });
    if (j.ok) { CD.key = null; await reloadDevicePage(null); }
    cdMessage(j.msg || '', !!j.ok);
  } catch (e) {
    cdMessage('未取得刪除結果，請重新載入設備與備份清單確認。', false);
  }
}

// ---- LAN scan dialog -------------------------------------------------------------------------------------------
function openScanDialog() {
  $('cd-scan-results').innerHTML = '';
  setFeedback('cd-scan-msg', '', true);
  $('cd-scan-dialog').showModal();
}

async function runScan() {
  const box = $('cd-scan-results');
  box.innerHTML = '';
  setFeedback('cd-scan-msg', '掃描中（可能需數秒）…', true);
  const val = (id, fallback) => $(id).value.trim() || fallback;
  let j;
  try {
    j = await post('/api/devices/scan', { subnet: $('cd-scan-subnet').value.trim(), port: val('cd-scan-port', '1621'),
      node_from: val('cd-scan-from', '1'), node_to: val('cd-scan-to', '8') });
  } catch (e) {
    setFeedback('cd-scan-msg', '掃描失敗，請重試。', false);
    return;
  }
  if (!j.ok) { setFeedback('cd-scan-msg', j.msg || '', false); return; }
  $('cd-scan-subnet').value = j.subnet;
  const results = j.results || [];
  box.innerHTML = results.length ? results.map((r, i) => '<div class="cd-hit"><span>' + esc(r.address) + ' · 站號 ' + esc(r.node) + ' · ' +
    esc(r.model) + ' 系列</span><span class="small muted">' + esc(r.info) + '</span>' +
    (r.existing ? '<span class="badge ok">已新增</span>' : '<button type="button" class="btn sm" data-cd-hit="' + i + '">新增這台</button>') +
    '</div>').join('') : '<p class="muted">沒找到有回應的卡機。確認卡機已上電連線、網段與埠正確。</p>';
  CD.hits = results;
  setFeedback('cd-scan-msg', '掃描完成：網段 ' + j.subnet + '，找到 ' + j.count + ' 台', true);
}

function addScannedDevice(hit) {
  $('cd-scan-dialog').close();
  const at = hit.address.lastIndexOf(':');
  openNewDeviceForm({ host: hit.address.slice(0, at), port: hit.address.slice(at + 1), node: String(hit.node), model: hit.model });
  $('cd-name').focus();
  cdMessage('已帶入掃描結果，請填設備名稱後儲存。', true);
}

// ---- Automatic clock sync --------------------------------------------------------------------------------------
async function loadClockSchedule() {
  let j;
  try { j = await getJson('/api/clock/schedule'); } catch (e) { return; }
  if (!j || !j.ok) return;
  const times = j.times || [];
  $('cd-clock-enabled').checked = !!j.enabled;
  $('cd-clock-startup').checked = !!j.at_startup;
  $('cd-clock-times').value = times.join(',');
  $('cd-clock-summary').textContent = j.enabled
    ? '每日 ' + (times.length ? times.join('、') : '（未設時間）') + (j.at_startup ? '＋啟動時' : '') : '已關閉';
  const runs = j.runs || [];
  $('cd-clock-runs').innerHTML = '最近執行：' + (runs.length ? runs.map((r) => {
    const slot = String(r.slot || '').startsWith('startup') ? '服務啟動' : r.slot;
    const failed = Number(r.failed) || 0;
    const detail = String(r.detail || '').split('\n').filter(Boolean).map((line) => '<div class="small muted">' + esc(line) + '</div>').join('');
    return '<div class="' + (failed ? 'bad-text' : '') + '">' + esc(r.date) + ' ' + esc(slot) + ' 成功 ' + esc(r.ok) +
      (failed ? ' · 未完成 ' + failed : '') + detail + '</div>';
  }).join('') : '尚未執行過');
}

async function saveClockSchedule() {
  try {
    const j = await post('/api/clock/schedule', { enabled: $('cd-clock-enabled').checked ? '1' : '0',
      at_startup: $('cd-clock-startup').checked ? '1' : '0', times: $('cd-clock-times').value });
    toast(j.msg || '', !!j.ok);
    if (j.ok) await loadClockSchedule();
  } catch (e) {
    toast(e.message, false);
  }
}

// ---- Event-collection interval -----------------------------------------------------------------------------
async function loadCollectionSettings() {
  let j;
  try { j = await getJson('/api/collection/settings'); } catch (e) { j = null; }
  if (!j || !j.ok) { setFeedback('cd-collect-msg', (j && j.msg) || '無法讀取事件收取設定', false); return; }
  const pick = (id, value) => { const el = $(id); if (Array.from(el.options).some((o) => o.value === String(value))) el.value = String(value); };
  pick('cd-collect-idle', j.idle_poll_ms);
  pick('cd-collect-branch', j.branch_idle_poll_ms);
  $('cd-collect-branch-box').hidden = !j.has_branches;
  setFeedback('cd-collect-msg', '', true);
}

async function saveCollectionSettings() {
  const data = { idle_poll_ms: $('cd-collect-idle').value };
  if (!$('cd-collect-branch-box').hidden) data.branch_idle_poll_ms = $('cd-collect-branch').value;
  try {
    const j = await post('/api/collection/settings', data);
    setFeedback('cd-collect-msg', j.msg || (j.ok ? '' : '儲存失敗'), !!j.ok);
  } catch (e) {
    setFeedback('cd-collect-msg', e.message || '儲存失敗', false);
  }
}

(function wireDeviceActions() {
  const on = (id, fn) => { const el = $(id); if (el) el.addEventListener('click', fn); };
  on('cd-save', saveDeviceForm);
  on('cd-probe', probeDeviceForm);
  on('cd-retire', retireDeviceForm);
  on('cd-delete', deleteDeviceForm);
  on('cd-scan', openScanDialog);
  on('cd-scan-start', runScan);
  on('cd-scan-close', () => $('cd-scan-dialog').close());
  on('cd-clock', async () => { await loadClockSchedule(); $('cd-clock-dialog').showModal(); });
  on('cd-clock-save', saveClockSchedule);
  on('cd-clock-close', () => $('cd-clock-dialog').close());
  on('cd-collect', async () => { $('cd-more').open = false; $('cd-collect-dialog').showModal(); await loadCollectionSettings(); });
  on('cd-collect-save', saveCollectionSettings);
  on('cd-collect-close', () => $('cd-collect-dialog').close());
  const results = $('cd-scan-results');
  if (results) results.addEventListener('click', (ev) => {
    const b = ev.target.closest('[data-cd-hit]');
    if (b) addScannedDevice(CD.hits[Number(b.getAttribute('data-cd-hit'))]);
  });
})();

// ---- Sync page ---------------------------------------------------------------------------------------------
// The page never compares or writes anything itself: every sync is an apply job the server creates and runs;
// the page starts it, polls its per-controller progress and shows the outcome. Nothing is ever resent after a
// network failure: the texts ask the user to reload and look at the per-controller results.
const APL = {
  devices: [], job: null, run: null, ran: false, err: '', shownJob: null, order: [], open: new Set(), busy: false,
  preset: null, purgePreset: null, rangeKey: '', area: '', timer: 0, wired: false,
};
const APL_KINDS = { timezones: '時段', holidays: '假日', lift: '樓層' };

function aplDirection(d) { return d.direction === 'in' ? '進' : d.direction === 'out' ? '出' : ''; }
function aplLabel(d) {
  const dir = aplDirection(d);
  return (d.door_name || d.name || '') + (dir ? ' ' + dir : '');
}
function aplShown() { return ROUTE.module === 'access' && ROUTE.page === 'sync'; }
function aplRunEntry(key) { return APL.run && Array.isArray(APL.run.devices) ? APL.run.devices.find((r) => r.device === key) : null; }
function aplProblems(r) { return (Number(r.review) || 0) + (Number(r.failed) || 0) + (Number(r.paused) || 0) + (Number(r.skipped) || 0); }
function aplRunning() { return !!(APL.run && (APL.run.devices || []).some((r) => Number(r.running) > 0)); }
function aplWait(d) { return (Number(d.pending) || 0) + (Number(d.failed) || 0); }
function aplWaiting(d) { return aplWait(d) + (Number(d.removals) || 0) + (d.config_pending || []).length; }
function aplOffline(d) { return d.link === 'offline'; }

// The kind and text of a controller's entry in the followed run.
function aplRowState(r) {
  const total = Number(r.total) || 0, running = Number(r.running) || 0, verified = Number(r.verified) || 0;
  const problems = aplProblems(r), finished = total - running, written = verified - (Number(r.unchanged) || 0);
  let s;
  if (r.status === 'offline') s = { kind: 'offline', text: '離線，已略過；恢復連線後再同步' };
  else if (running > 0) s = { kind: 'running', text: finished + '／' + total + ' 筆', progress: total ? finished / total : 0 };
  else if (Number(r.offline) > 0) s = { kind: 'offline', text: '途中離線，' + r.offline + ' 筆還沒寫入；恢復連線後再同步' };
  else if (problems > 0) s = { kind: 'problem', text: problems + ' 筆沒寫成功（完成 ' + verified + '/' + total + '）' };
  else if (Number(r.resolved) > 0) s = { kind: 'resolved', text: '已由後續同步解除 ' + r.resolved + ' 筆問題' };
  else if (total === 0) s = { kind: 'nothing', text: r.msg ? '本次無變更（' + r.msg + '）' : '本次無變更' };
  else if (written === 0) s = { kind: 'nothing', text: '本次無變更' };
  else s = { kind: 'verified', text: '已完成 ' + verified + '/' + total };
  if (r.no_group && (s.kind === 'nothing' || s.kind === 'verified')) {
    const base = '沒有任何門組包含這台卡機，所有人刷卡都會被拒絕';
    s = { kind: 'nogroup', text: s.kind === 'verified' ? s.text + '；' + base : base };
  }
  return s;
}

function aplRange() {
  const from = $('apl-from').value.trim(), to = $('apl-to').value.trim(), purge = $('apl-purge').checked;
  let error = '';
  if ((from !== '' && !/^\d+$/.test(from)) || (to !== '' && !/^\d+$/.test(to))) error = '用戶範圍請填數字。';
  else if (from !== '' && to !== '' && Number(from) > Number(to)) error = '用戶範圍「從」不能大於「到」。';
  else if (purge && (from === '' || to === '')) error = '要刪除軟體沒有的用戶，用戶範圍「從」和「到」都要填。';
  let text = '';
  if (from !== '' || to !== '') text = '用戶範圍 ' + (from || '最小') + '～' + (to || '最大') + (purge ? '，刪除軟體沒有的用戶' : '');
  return { from, to, purge, error, text };
}

function aplLoadRange() {
  const key = 'vornaccess.applyRange.' + ((AUTH && AUTH.id) || '');
  if (APL.rangeKey === key) return;
  APL.rangeKey = key;
  let stored = null;
  try { stored = localStorage.getItem(key); } catch (e) { stored = null; }
  const m = /^(\d+):(\d+)$/.exec(stored || '');
  if (m && Number(m[1]) <= Number(m[2]) && Number(m[2]) <= 4294967295) { $('apl-from').value = m[1]; $('apl-to').value = m[2]; }
}
function aplStoreRange() {
  const r = aplRange();
  APL.err = '';
  if (r.from !== '' && r.to !== '' && /^\d+$/.test(r.from) && /^\d+$/.test(r.to) && Number(r.to) <= 4294967295) {
    try { localStorage.setItem(APL.rangeKey, r.from + ':' + r.to); } catch (e) { /* storage off */ }
  }
  drawApplyPage();
}

function aplOrder() {
  const sorted = APL.devices.slice().sort((a, b) => (Number(a.node) - Number(b.node)) ||
    String(a.address).localeCompare(String(b.address), undefined, { numeric: true }));
  APL.order = sorted.map((d) => d.key);
}

async function loadApplyStatus(withRun) {
  const r = await getJson('/api/apply/status');
  if (!r.ok) throw new Error(r.msg || '讀取失敗');
  APL.devices = r.devices || [];
  if (withRun) {
    if (APL.job === null || APL.job === undefined) APL.job = r.last_job;
    APL.ran = APL.job !== null && APL.job !== undefined && APL.job !== APL.shownJob;
    APL.shownJob = APL.job;
    APL.open = new Set();
  }
  aplOrder();
  if (withRun) await aplPoll();
  else drawApplyPage();
  return r;
}

async function aplPoll() {
  clearTimeout(APL.timer);
  if (APL.job === null || APL.job === undefined) { APL.run = null; aplOrder(); drawApplyPage(); return; }
  let r;
  try {
    r = await getJson('/api/apply/run?job=' + encodeURIComponent(APL.job));
  } catch (e) {
    if (aplShown()) APL.timer = setTimeout(aplPoll, 3000);
    return;
  }
  APL.run = r.ok ? r : null;
  drawApplyPage();
  if (aplRunning() && aplShown()) APL.timer = setTimeout(aplPoll, 1500);
  else if (aplShown()) await loadApplyStatus(false).catch(() => {});
}

function aplFollow(job) {
  APL.job = job;
  APL.shownJob = job;
  APL.ran = true;
  APL.open = new Set();
  return aplPoll();
}

function drawApplySummary() {
  const running = APL.busy || aplRunning();
  const targets = APL.devices.filter((d) => d.apply_target);
  const runs = (APL.run && APL.run.devices) || [];
  let head = '', sub = '', tone = '';
  if (running) {
    head = '同步中… 已完成 ' + runs.filter((r) => !(Number(r.running) > 0)).length + '／' + runs.length + ' 台';
    sub = '逐一讀卡機比對，不同的才寫入，寫入後再讀回核對。';
  } else if (APL.ran && APL.run && runs.some((r) => aplRowState(r).kind === 'problem')) {
    const bad = runs.filter((r) => aplRowState(r).kind === 'problem');
    const offline = runs.filter((r) => aplRowState(r).kind === 'offline');
    const okN = runs.length - bad.length - offline.length;
    head = okN + ' 台完成，' + bad.length + ' 台有 ' + bad.reduce((n, r) => n + aplProblems(r), 0) + ' 筆沒寫成功';
    tone = 'bad';
    if (offline.length) {
      sub = offline.map((r) => aplLabel(APL.devices.find((d) => d.key === r.device) || r)).join('、') + '離線，已略過；恢復連線後再同步。';
    }
  } else if (targets.some((d) => !aplOffline(d) && aplWaiting(d) > 0)) {
    const w = targets.filter((d) => !aplOffline(d) && aplWaiting(d) > 0);
    head = w.length + ' 台卡機有變更還沒寫入';
    const sum = (f) => w.reduce((n, d) => n + f(d), 0);
    const kinds = (k) => w.filter((d) => (d.config_pending || []).includes(k)).length;
    const parts = [];
    if (sum(aplWait)) parts.push('人員 ' + sum(aplWait) + ' 位');
    if (sum((d) => Number(d.removals) || 0)) parts.push('移除 ' + sum((d) => Number(d.removals) || 0) + ' 位');
    for (const k of ['timezones', 'holidays', 'lift']) if (kinds(k)) parts.push(APL_KINDS[k] + ' ' + kinds(k) + ' 台');
    sub = parts.join('、');
    const offW = targets.filter((d) => aplOffline(d) && aplWaiting(d) > 0).length;
    const offT = APL.devices.filter((d) => !d.apply_target && aplWaiting(d) > 0).length;
    const others = [];
    if (offW) others.push(offW + ' 台離線');
    if (offT) others.push(offT + ' 台沒打勾');
    if (others.length) sub += '；另有 ' + others.join('、') + '，這次不會寫入';
  } else {
    const offT = targets.filter(aplOffline).length;
    if (offT > 0) head = offT === targets.length ? '勾選的 ' + offT + ' 台卡機都離線' : '在線的卡機上次核對都相符';
    else { head = '所有卡機上次核對都相符'; tone = 'ok'; }
    sub = (offT > 0 ? offT + ' 台離線，恢復連線後再同步 · ' : '') + '已選 ' + targets.length + ' 台／共 ' + APL.devices.length + ' 台';
    if (APL.run) sub += ' · 最近一次同步：' + localTimestamp(APL.run.created_at);
  }
  $('apl-head').textContent = head;
  $('apl-head').className = tone === 'bad' ? 'bad-text' : tone === 'ok' ? 'ok-text' : '';
  $('apl-sub').textContent = sub;
  const range = aplRange();
  $('apl-range-text').hidden = !range.text;
  $('apl-range-text').textContent = range.text;
  $('apl-err').hidden = !APL.err;
  $('apl-err').textContent = APL.err;
  $('apl-all').textContent = running ? '同步中…' : '全部自動同步';
  $('apl-all').classList.toggle('primary', true);
  document.querySelectorAll('[data-apl-item]').forEach((b) => { b.disabled = running; });
  $('apl-stop').hidden = !(aplRunning() && APL.job !== null && APL.job !== undefined);
  $('apl-lift').hidden = !APL.devices.some((d) => d.is_lift);
}

function aplStatusCell(d, r) {
  const s = r ? aplRowState(r) : null;
  const wait = aplWait(d);
  if (s && s.kind === 'running') {
    return '<progress max="1" value="' + s.progress + '"></progress> ' + esc(s.text) + (r.now ? ' <span class="small muted">' + esc(r.now) + '</span>' : '');
  }
  if (s && s.kind === 'problem') {
    let html = '<span class="bad-text">' + esc(s.text) + '</span>';
    if ((r.problems || []).length) html += ' <button type="button" class="btn sm ghost" data-apl-why="' + esc(d.key) + '">查看原因</button>';
    if (Number(r.review) > 0 && APL.job !== null) html += ' <button type="button" class="btn sm" data-apl-recheck="' + esc(d.key) + '">再確認一次</button>';
    return html;
  }
  if (aplOffline(d) || (s && s.kind === 'offline')) {
    if (wait > 0) return '<span class="warn-text">待同步 ' + wait + ' 位，恢復連線後再同步</span>';
    return s && s.kind === 'offline' ? '<span class="warn-text">' + esc(s.text) + '</span>' : '';
  }
  if (d.no_group) {
    return '<span class="bad-text">未加入門組</span> <span class="small muted">所有人刷卡都會被拒絕</span> ' +
      '<button type="button" class="btn sm ghost" data-go="access/groups">到門組加入</button>';
  }
  if (aplWaiting(d) > 0) {
    const tags = [];
    if (wait) tags.push('人員 ' + wait + ' 位');
    if (Number(d.removals)) tags.push('移除 ' + d.removals + ' 位');
    for (const k of d.config_pending || []) tags.push(APL_KINDS[k] || k);
    let html = tags.map((t) => '<span class="badge warn">' + esc(t) + '</span>').join(' ');
    if (!d.apply_target) html += ' <span class="small muted">沒打勾，不會同步</span>';
    return html;
  }
  if (s && s.kind === 'resolved') return '<span class="muted">' + esc(s.text) + '</span>';
  if (s && s.kind === 'nogroup') return '<span class="bad-text">' + esc(s.text) + '</span>';
  if (s && s.kind === 'verified' && APL.ran) {
    return '<span class="ok-text">已完成 ' + esc(r.verified) + ' 筆</span>' +
      (String(r.last || '').startsWith('已清除卡機上') ? ' <span class="small muted">' + esc(r.last) + '</span>' : '');
  }
  return '<span class="ok-text">已同步</span>';
}

function drawApplyPage() {
  if (!$('apl-rows')) return;
  drawApplySummary();
  const running = APL.busy || aplRunning();
  const areas = [...new Set(APL.devices.map((d) => d.area).filter((a) => a))].sort();
  if (APL.area && !areas.includes(APL.area)) APL.area = '';
  const sel = $('apl-area');
  sel.hidden = areas.length < 2;
  sel.innerHTML = '<option value="">全部區域</option>' + areas.map((a) => '<option value="' + esc(a) + '"' + (a === APL.area ? ' selected' : '') + '>' + esc(a) + '</option>').join('');
  const showArea = APL.devices.some((d) => d.area);
  document.querySelectorAll('#apl-table .apl-area-col').forEach((el) => { el.hidden = !showArea; });
  const byKey = new Map(APL.devices.map((d) => [d.key, d]));
  const rows = APL.order.map((k) => byKey.get(k)).filter((d) => d && (!APL.area || d.area === APL.area));
  let html = '';
  for (const d of rows) {
    const r = aplRunEntry(d.key);
    const s = r ? aplRowState(r) : null;
    const colon = String(d.address).lastIndexOf(':');
    const ip = colon >= 0 ? d.address.slice(0, colon) : d.address;
    const port = colon >= 0 ? d.address.slice(colon + 1) : '';
    const model = d.model === 'H' && d.power_saver ? '節電器' : (d.model || '—');
    const link = d.link === 'offline' ? '<span class="bad-text">離線</span>' : d.link === 'online' ? '<span class="ok-text">在線</span>' : '尚未連線';
    html += '<tr data-apl-row="' + esc(d.key) + '"' + (s && s.kind === 'problem' ? ' class="refused"' : '') + '>' +
      '<td><input type="checkbox" data-apl-tick="' + esc(d.key) + '" aria-label="' + esc('同步 ' + aplLabel(d)) + '"' +
      (d.apply_target ? ' checked' : '') + (running ? ' disabled' : '') + '></td>' +
      '<td>' + esc(d.node) + '</td><td>' + esc(aplLabel(d)) + '</td>' + (showArea ? '<td>' + esc(d.area) + '</td>' : '') +
      '<td>' + esc(ip) + '</td><td>' + esc(port) + '</td><td>' + esc(model) + '</td><td>' + link + '</td>' +
      '<td class="apl-status">' + aplStatusCell(d, r) + '</td><td></td></tr>';
    if (r && APL.open.has(d.key)) {
      const items = (r.problems || []).map((p) => '<li>' + esc(p.name ? p.name + ' #' + p.user_no : '#' + p.user_no) + ' — ' + esc(p.msg) + '</li>').join('');
      html += '<tr class="apl-why"><td colspan="10"><ul>' + items + '</ul></td></tr>';
    }
  }
  if (!rows.length) html = '<tr><td colspan="10" class="muted">' + (APL.devices.length ? '這個區域沒有卡機。' : '尚未設定卡機。') + '</td></tr>';
  $('apl-rows').innerHTML = html;
  const head = $('apl-head-tick');
  const ticked = rows.filter((d) => d.apply_target).length;
  head.checked = rows.length > 0 && ticked === rows.length;
  head.indeterminate = ticked > 0 && ticked < rows.length;
  head.disabled = running || !rows.length;
}

async function aplSaveTargets() {
  drawApplyPage();
  try {
    const r = await post('/api/apply/targets', { keys: APL.devices.filter((d) => d.apply_target).map((d) => d.key).join(',') });
    if (!r.ok) APL.err = r.msg || '';
  } catch (e) {
    APL.err = '勾選未儲存；請重新整理核對。';
  }
  drawApplyPage();
}

async function aplStart(item) {
  if (APL.busy) return;
  if (!APL.devices.some((d) => d.apply_target)) { APL.err = '請先勾選要同步的卡機。'; drawApplyPage(); return; }
  const range = aplRange();
  if (range.error) { APL.err = range.error; drawApplyPage(); return; }
  APL.busy = true;
  APL.err = '';
  drawApplyPage();
  try {
    const r = await post('/api/apply/run', { item, pos_from: range.from, pos_to: range.to, purge: range.purge ? '1' : '' });
    APL.busy = false;
    if (r.ok) { await aplFollow(r.job); return; }
    APL.err = r.msg || '';
  } catch (e) {
    APL.busy = false;
    APL.err = '未取得回應；請重新整理查看逐台結果。';
  }
  drawApplyPage();
}

async function aplStop() {
  try {
    const r = await post('/api/jobs/cancel', { id: APL.job });
    if (!r.ok) APL.err = r.msg || '';
    await aplPoll();
  } catch (e) {
    APL.err = '未取得停止結果；請重新整理查看逐台結果。';
    drawApplyPage();
  }
}

async function aplRecheck(key) {
  try {
    const r = await post('/api/apply/reconcile', { job: APL.job, device: key });
    toast(r.msg, !!r.ok);
  } catch (e) {
    toast('沒有取得結果；請重新整理後再看一次。', false);
  }
  APL.ran = true;
  await aplPoll();
}

function drawApplyPreset() {
  const box = $('apl-preset');
  const p = APL.preset;
  if (!p) { if (!box.dataset.purge) box.hidden = true; return; }
  box.hidden = false;
  delete box.dataset.purge;
  box.innerHTML = '<strong>從進出紀錄：</strong>' + esc(p.name || '#' + p.user_no) + ' 的卡片還沒寫到「' + esc(p.door || '這台卡機') + '」。' +
    ' <button type="button" class="btn sm primary" id="apl-preset-go">只同步這位到這台卡機</button>' +
    ' <button type="button" class="btn sm ghost" id="apl-preset-close">關閉</button>';
  $('apl-preset-close').onclick = () => { APL.preset = null; box.hidden = true; };
  $('apl-preset-go').onclick = async () => {
    const btn = $('apl-preset-go');
    btn.disabled = true;
    try {
      const r = await post('/api/apply/device', { device: p.device, users: p.user_no });
      if (r.ok) {
        APL.preset = null;
        box.hidden = true;
        if (r.job) await aplFollow(r.job);
        return;
      }
      APL.err = r.msg || '';
      btn.disabled = false;
    } catch (e) {
      APL.err = '未取得回應；請重新整理查看逐台結果，不會自動重送。';
    }
    drawApplyPage();
  };
}

function wireApplyPage() {
  if (APL.wired) return;
  APL.wired = true;
  document.querySelectorAll('[data-apl-item]').forEach((b) => b.addEventListener('click', () => aplStart(b.getAttribute('data-apl-item'))));
  $('apl-stop').addEventListener('click', aplStop);
  for (const id of ['apl-from', 'apl-to', 'apl-purge']) $(id).addEventListener('input', aplStoreRange);
  $('apl-area').addEventListener('change', () => { APL.area = $('apl-area').value; drawApplyPage(); });
  const inArea = (d) => !APL.area || d.area === APL.area;
  $('apl-head-tick').addEventListener('change', () => {
    const on = $('apl-head-tick').checked;
    APL.devices.filter(inArea).forEach((d) => { d.apply_target = on; });
    aplSaveTargets();
  });
  $('apl-pick-online').addEventListener('click', () => { APL.devices.filter(inArea).forEach((d) => { d.apply_target = !aplOffline(d); }); aplSaveTargets(); });
  $('apl-pick-none').addEventListener('click', () => { APL.devices.filter(inArea).forEach((d) => { d.apply_target = false; }); aplSaveTargets(); });
  $('apl-rows').addEventListener('change', (ev) => {
    const key = ev.target.getAttribute('data-apl-tick');
    const d = key && APL.devices.find((x) => x.key === key);
    if (!d) return;
    d.apply_target = ev.target.checked;
    aplSaveTargets();
  });
  $('apl-rows').addEventListener('click', (ev) => {
    const why = ev.target.closest('[data-apl-why]');
    if (why) {
      const key = why.getAttribute('data-apl-why');
      if (APL.open.has(key)) APL.open.delete(key); else APL.open.add(key);
      drawApplyPage();
      return;
    }
    const again = ev.target.closest('[data-apl-recheck]');
    if (again) aplRecheck(again.getAttribute('data-apl-recheck'));
  });
}

async function openApplyPage(route) {
  wireApplyPage();
  const q = (route && route.query) || new URLSearchParams();
  if (q.has('user_no') && q.has('device')) {
    APL.preset = { device: q.get('device'), user_no: q.get('user_no'), name: q.get('name') || '', door: q.get('door') || '' };
  } else if (q.has('purge')) {
    APL.purgePreset = { no: q.get('purge'), door: q.get('door') || '' };
  }
  aplLoadRange();
  drawApplyPreset();
  if (APL.purgePreset) {
    const p = APL.purgePreset;
    APL.purgePreset = null;
    $('apl-from').value = p.no;
    $('apl-to').value = p.no;
    $('apl-purge').checked = true;
    const box = $('apl-preset');
    box.hidden = false;
    box.dataset.purge = '1';
    box.innerHTML = '<strong>從進出紀錄：</strong>軟體沒有用戶位置 ' + esc(p.no) + ' 的人，但「' + esc(p.door || '這台卡機') +
      '」上還有資料。已填好用戶範圍並勾「刪除軟體沒有的用戶」；確認這台卡機有打勾，按「卡片」就會刪除（刪除後讀回核對）。';
  }
  await loadApplyStatus(true);
}

OPENERS['access/sync'] = openApplyPage;

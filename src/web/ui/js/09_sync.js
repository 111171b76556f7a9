// Device synchronisation screens (apply jobs, ledger scans) come with their feature. This file holds the pieces
// of the controller settings screen that act on one controller or on the site: the link-state helpers that the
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

// The sync page (view access/sync): the controller table with its targets and per-controller results, the sync
// buttons, stop and the re-check; it starts apply jobs on the server and follows their progress. This file also
// holds the pieces of the controller settings screen that act on one controller or on the site: the link-state helpers that the
// controller list and other screens colour a controller with, the form's save (with door name and direction),
// model and station detection, retire, restore and delete, the LAN scan dialog, and the automatic clock-sync and
// event-collection interval dialogs; and the payroll screens (official sources, pay profiles, the monthly
// calculation with its attendance import).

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

// ---- Payroll screens --------------------------------------------------------------------------------------
// The three payroll views (payroll/sources, payroll/profiles, payroll/calculate) and their two dialogs. The
// screens display and send: amounts, checks and states are the server's, and its texts are shown as written.
let PAYROLL_SETUP = null, PAYROLL_RUNS = [], PAYROLL_ATT_SUGGESTIONS = [], PAYROLL_TEMPLATES = null;
let pendingPayrollSource = null;
const PAYROLL_SOURCE_KEYS = ['labor_grade', 'labor_share', 'labor_disaster_rate', 'labor_pension_grade', 'health_grade', 'health_share', 'withholding_table'];
const PAYROLL_SOURCE_NAMES = {
  labor_grade: '勞保投保薪資分級表', labor_share: '勞就保保險費分擔金額表', labor_disaster_rate: '職災保險行業別基礎費率表',
  labor_pension_grade: '勞工退休金月提繳分級表', health_grade: '健保投保金額分級表', health_share: '有一定雇主受僱者健保費負擔金額表',
  withholding_table: '薪資所得扣繳稅額表',
};
const PAYROLL_SOURCE_LABELS = {
  labor_grade: '勞保級距', labor_share: '勞就保分擔', labor_disaster_rate: '職災費率', labor_pension_grade: '勞退級距',
  health_grade: '健保級距', health_share: '健保分擔', withholding_table: '薪資扣繳表',
};
const PAYROLL_SOURCE_STATUS = { pending: '待確認', active: '使用中', superseded: '舊版保留' };
const PAYROLL_RUN_STATUS = { preview: '待覆核', approved: '已定稿', reopened: '已重開' };
const PAYROLL_ITEM_KINDS = { earning: '給付', bonus: '獎金', deduction: '扣款' };
const PAY_TYPE_LABELS = { monthly: '月薪', daily: '日薪', hourly: '時薪', part_time: '部分工時' };
const WORK_PATTERN_LABELS = { fixed: '固定班', three_shift: '三班輪替', overnight: '跨夜班', rotation: '輪班週期', scheduled: '依排班', split_shift: '兩頭班' };
const PAYROLL_PARAMETERS = {
  general_office: [['late_grace_minutes', '遲到寬限（分鐘）', 'number', 240], ['leave_allowances', '假別額度', 'object'],
    ['salary_rates', '公司薪資基準', 'object'], ['official_rate_tables', '官方費率表參照', 'object']],
  manufacturing_shift: [['shift_cycle', '輪班週期', 'object_or_null'], ['night_shift_allowance', '夜班津貼基準（元）', 'number', 1000000000],
    ['salary_rates', '公司薪資基準', 'object'], ['official_rate_tables', '官方費率表參照', 'object']],
  retail_hourly: [['hourly_rates', '時薪基準', 'object'], ['salary_rates', '其他薪資基準', 'object'], ['official_rate_tables', '官方費率表參照', 'object']],
};

// One formatter for every amount: making one per call (what toLocaleString does) costs more than the rest of a
// whole-site table.
const MONEY_FORMAT = new Intl.NumberFormat('zh-TW');
function money(n) { return MONEY_FORMAT.format(Number(n || 0)); }
function payrollFeedback(id, msg, tone) {
  const el = $(id);
  if (!el) return;
  el.textContent = msg === undefined || msg === null ? '' : String(msg);
  el.classList.toggle('ok-text', tone === 'ok');
  el.classList.toggle('bad-text', tone === 'bad');
  el.classList.toggle('warn-text', tone === 'warn');
}
// Runs one request with its button disabled; a failure before a reply gives its text or the fallback.
async function payrollAction(button, work, onError) {
  if (button) button.disabled = true;
  try { return await work(); } catch (e) { onError((e && e.message) || ''); return null; } finally { if (button) button.disabled = false; }
}
function payrollMonth() {
  const m = ($('payroll-month') && $('payroll-month').value) || ($('pp-month') && $('pp-month').value);
  return m || localMonthInput();
}
async function loadPayrollSetup(month) {
  const j = await getJson('/api/payroll/setup?month=' + encodeURIComponent(month));
  if (!j || !j.ok) throw new Error((j && j.msg) || '薪資資料讀取失敗');
  PAYROLL_SETUP = j;
  return j;
}

// Sources view.
function payrollSourceRow(v) {
  const status = PAYROLL_SOURCE_STATUS[v.status] || v.status || '';
  const tone = v.status === 'active' ? 'ok-text' : v.status === 'pending' ? 'warn-text' : 'muted';
  const action = v.status === 'pending' ? '核准並確認適用日' : v.status === 'active' ? '調整適用起日' : '回復並確認適用日';
  const hash = String(v.sha256 || '');
  return '<tr><td class="ps-title">' + esc(v.title) + '<div class="small muted">' + esc(v.key) + '</div></td>' +
    '<td class="ps-version">#' + esc(v.id) + ' · <span class="' + tone + '">' + esc(status) + '</span>' +
    (v.effective ? '<div class="small">來源版本：' + esc(v.effective) + '</div>' : '') + '</td>' +
    '<td>' + (v.applicable_from ? esc(v.applicable_from) : '<span class="warn-text">尚未確認</span>') + '</td>' +
    '<td>' + esc(money(v.count)) + '</td>' +
    '<td>' + esc(v.retrieved) + (v.reviewed ? '<div class="small">核准 ' + esc(v.reviewed) + '</div>' : '') + '</td>' +
    '<td><code>' + esc(hash.slice(0, 16)) + '…</code></td>' +
    '<td><a class="ps-link" href="' + esc(v.url) + '" target="_blank" rel="noopener noreferrer">官方來源 ↗</a></td>' +
    '<td><button type="button" class="btn sm" data-payroll-activate="' + esc(v.id) + '" data-status="' + esc(v.status) +
    '" data-applicable-from="' + esc(v.applicable_from || '') + '" data-payroll-hash="' + esc(hash) + '">' + action + '</button></td></tr>';
}
async function loadPayrollSources() {
  const j = await getJson('/api/payroll/sources');
  if (!j || !j.ok) throw new Error((j && j.msg) || '無法讀取官方資料版本');
  const rows = j.sources || [];
  $('payroll-source-rows').innerHTML = rows.length ? rows.map(payrollSourceRow).join('') : '<tr><td colspan="8">尚未同步官方資料。</td></tr>';
}
async function syncPayrollSource(button) {
  const key = button.dataset.payrollSync;
  await payrollAction(button, async () => {
    const j = await post('/api/payroll/sources/sync', { source: key });
    payrollFeedback('payroll-sources-feedback', j.msg, j.ok ? 'ok' : 'warn');
    if (j.ok) await loadPayrollSources();
  }, (m) => payrollFeedback('payroll-sources-feedback', m || '同步失敗；既有版本保留', 'bad'));
}
async function syncAllPayrollSources() {
  const button = $('payroll-sources-sync-all');
  button.disabled = true;
  const failures = [];
  let done = 0;
  try {
    for (let i = 0; i < PAYROLL_SOURCE_KEYS.length; i++) {
      const key = PAYROLL_SOURCE_KEYS[i], name = PAYROLL_SOURCE_NAMES[key];
      payrollFeedback('payroll-sources-feedback', '同步第 ' + (i + 1) + '/' + PAYROLL_SOURCE_KEYS.length + ' 項：' + name + '…');
      try {
        const j = await post('/api/payroll/sources/sync', { source: key });
        if (j.ok) done++; else failures.push(name + '：' + j.msg);
      } catch (e) {
        failures.push(name + '：' + ((e && e.message) || '同步失敗'));
      }
    }
    try { await loadPayrollSources(); } catch (e) { failures.push((e && e.message) || '資料版本清單讀取失敗'); }
    if (failures.length) {
      payrollFeedback('payroll-sources-feedback', '同步完成，' + done + '/' + PAYROLL_SOURCE_KEYS.length + ' 項成功。未成功：' + failures.join('；'), 'warn');
    } else {
      payrollFeedback('payroll-sources-feedback', '七項官方資料同步完成；新版本仍待逐項核對並手動啟用。', 'ok');
    }
  } finally { button.disabled = false; }
}
function openPayrollSourceDialog(button) {
  const row = button.closest('tr');
  const status = button.dataset.status;
  pendingPayrollSource = { id: button.dataset.payrollActivate, status };
  const title = (row && row.querySelector('.ps-title') && row.querySelector('.ps-title').firstChild.textContent) || '官方資料';
  const act = status === 'superseded' ? '回復舊版' : status === 'active' ? '調整適用日' : '核准新版本';
  $('payroll-source-dialog-name').textContent = title + ' · ' + act;
  $('payroll-source-dialog-version').textContent = (row && row.querySelector('.ps-version') && row.querySelector('.ps-version').textContent) || '版本資訊未提供';
  $('payroll-source-dialog-hash').textContent = button.dataset.payrollHash || '—';
  const link = row && row.querySelector('.ps-link');
  $('payroll-source-dialog-link').href = link ? link.href : '#';
  $('payroll-source-dialog-month').value = String(button.dataset.applicableFrom || '').slice(0, 7);
  $('payroll-source-dialog-submit').textContent = status === 'pending' ? '核准並啟用此版本' : status === 'active' ? '儲存適用起日' : '回復並套用此版本';
  payrollFeedback('payroll-source-dialog-feedback', '');
  $('payroll-source-dialog').showModal();
}
async function submitPayrollSource(ev) {
  ev.preventDefault();
  const month = $('payroll-source-dialog-month').value.trim();
  if (!/^\d{4}-(0[1-9]|1[0-2])$/.test(month)) { payrollFeedback('payroll-source-dialog-feedback', '請選擇有效的適用月份。', 'bad'); return; }
  if (!pendingPayrollSource) return;
  await payrollAction($('payroll-source-dialog-submit'), async () => {
    const j = await post('/api/payroll/sources/activate', { id: pendingPayrollSource.id, applicable_from: month + '-01' });
    payrollFeedback('payroll-source-dialog-feedback', j.msg, j.ok ? 'ok' : 'bad');
    if (!j.ok) return;
    pendingPayrollSource = null;
    $('payroll-source-dialog').close();
    payrollFeedback('payroll-sources-feedback', j.msg, 'ok');
    await loadPayrollSources();
  }, (m) => payrollFeedback('payroll-source-dialog-feedback', m || '版本核准失敗', 'bad'));
}

// Profiles view: the industry templates, the pay settings form, the month's overview.
function templateEditor(t, def) {
  const [key, label, kind, max] = def;
  const value = (t.parameters || {})[key];
  if (kind === 'number') {
    return '<label class="f">' + esc(label) + '<input type="number" min="0" max="' + max + '" step="1" data-template-parameter data-parameter-key="' +
      esc(key) + '" value="' + (value === null || value === undefined ? '' : esc(value)) + '"><span class="small muted">留白代表尚未核定；保存不會套用到薪資公式。</span></label>';
  }
  const isNull = value === null || value === undefined;
  const members = value && typeof value === 'object' && !Array.isArray(value) ? Object.entries(value) : [];
  const rows = members.map(([n, v]) => templateObjectRow(n, JSON.stringify(v))).join('');
  return '<fieldset data-template-object data-object-key="' + esc(key) + '" data-label="' + esc(label) + '"><legend>' + esc(label) + '</legend>' +
    (kind === 'object_or_null' ? '<label><input type="checkbox" data-template-object-null' + (isNull ? ' checked' : '') + '> 尚未設定（保留 null）</label>' : '') +
    '<div data-template-object-rows' + (kind === 'object_or_null' && isNull ? ' hidden' : '') + '>' + rows + '</div>' +
    '<button type="button" class="btn sm" data-template-object-add' + (kind === 'object_or_null' && isNull ? ' disabled' : '') + '>新增項目</button>' +
    '<p class="small muted">每列分開編輯；內容需填合法 JSON 值。未核定資料可留空物件或 null。保存只供追溯，不會套用費率或薪資公式。</p></fieldset>';
}
function templateObjectRow(name, value) {
  return '<div data-template-object-row class="fields"><label class="f">項目名稱<input maxlength="64" data-object-name value="' + esc(name) + '"></label>' +
    '<label class="f">內容（JSON 值）<input data-object-value value="' + esc(value) + '"></label>' +
    '<button type="button" class="btn sm" data-template-object-remove>移除此項目</button></div>';
}
function renderPayrollTemplates(j) {
  const box = $('payroll-industry-templates');
  const cards = (j.templates || []).map((t) => {
    const chosen = j.selected === t.id;
    const sources = (t.legal_sources || []).map((s) => '<a href="' + esc(s.url) + '" target="_blank" rel="noopener noreferrer">' + esc(s.title) +
      '（' + esc(s.applicable_from === null || s.applicable_from === undefined ? '法規參考' : s.applicable_from) + '）</a>').join(' · ') || '尚無來源';
    const defs = PAYROLL_PARAMETERS[t.id] || [];
    return '<div class="card" data-template-card="' + esc(t.id) + '"><b>' + esc(t.name) + '</b> <span class="badge">' + esc(t.use_label) + '</span>' +
      '<p class="small">' + esc(t.summary) + '</p><p class="small">版本 ' + esc(t.version) + ' · ' + (t.review_status === 'approved' ? '已審核' : '待專業審核') + '</p>' +
      '<p class="small">官方參考來源：' + sources + '</p>' +
      '<p class="small">工時：' + esc((t.work_patterns || []).map((k) => WORK_PATTERN_LABELS[k] || k).join('、')) + '；薪資類型：' +
      esc((t.wage_types || []).map((k) => PAY_TYPE_LABELS[k] || k).join('、')) + '</p>' +
      '<details><summary>編輯範本設定</summary><p class="small muted">逐項編輯範本設定；未核定項目維持留白或 null。JSON 欄位只保存資料，絕不套用費率或薪資公式。</p>' +
      defs.map((d) => templateEditor(t, d)).join('') +
      '<button type="button" class="btn sm" data-save-template-parameters="' + esc(t.id) + '">保存範本設定</button></details>' +
      '<button type="button" class="btn' + (chosen ? ' primary' : '') + '" data-industry-template="' + esc(t.id) + '">' + (chosen ? '目前選擇' : '選擇範本') + '</button></div>';
  });
  cards.push('<div class="card"><b>先不用考勤薪資</b><p class="small">不選擇行業範本，不會建立薪資設定。</p><button type="button" class="btn' +
    (j.selected === 'none' ? ' primary' : '') + '" data-industry-template="none">' + (j.selected === 'none' ? '目前選擇' : '選擇此項') + '</button></div>');
  box.innerHTML = cards.join('');
}
async function loadPayrollTemplates() {
  try {
    const j = await getJson('/api/payroll/templates');
    if (!j || !j.ok) { $('payroll-industry-templates').textContent = (j && j.msg) || '範本讀取失敗'; return; }
    PAYROLL_TEMPLATES = j;
    renderPayrollTemplates(j);
  } catch (e) { $('payroll-industry-templates').textContent = (e && e.message) || '範本讀取失敗'; }
}
async function selectPayrollTemplate(id) {
  const buttons = Array.from(document.querySelectorAll('#payroll-industry-templates button'));
  buttons.forEach((b) => { b.disabled = true; });
  try {
    const j = await post('/api/payroll/templates/select', { template_id: id });
    if (!j.ok) throw new Error(j.msg || '選擇保存失敗');
    toast(j.msg, true);
    await loadPayrollTemplates();
  } catch (e) {
    toast((e && e.message) || '選擇保存失敗', false);
    buttons.forEach((b) => { b.disabled = false; });
  }
}
// The parameter object of one card in definition order, or the first problem's text.
function templateParameters(card, id) {
  const out = {};
  for (const [key, label, kind] of PAYROLL_PARAMETERS[id] || []) {
    if (kind === 'number') {
      const input = card.querySelector('[data-template-parameter][data-parameter-key="' + key + '"]');
      if (!input) return { error: '找不到設定欄位：' + label };
      const text = input.value.trim();
      if (text === '') { out[key] = null; continue; }
      const n = Number(text);
      if (!/^\d+$/.test(text) || !Number.isSafeInteger(n)) return { error: label + '請填寫非負整數或留白' };
      out[key] = n;
      continue;
    }
    const group = card.querySelector('[data-template-object][data-object-key="' + key + '"]');
    if (!group) return { error: '找不到設定欄位：' + label };
    const nullBox = group.querySelector('[data-template-object-null]');
    if (nullBox && nullBox.checked) { out[key] = null; continue; }
    const obj = {};
    for (const row of group.querySelectorAll('[data-template-object-row]')) {
      const name = row.querySelector('[data-object-name]').value.trim();
      if (!name) return { error: label + '的項目名稱不可空白' };
      if (Object.prototype.hasOwnProperty.call(obj, name)) return { error: label + '有重複的項目名稱：' + name };
      try { obj[name] = JSON.parse(row.querySelector('[data-object-value]').value); } catch (e) { return { error: label + '「' + name + '」內容不是合法 JSON 值' }; }
    }
    out[key] = obj;
  }
  return { value: out };
}
async function saveTemplateParameters(button) {
  const id = button.dataset.saveTemplateParameters;
  const built = templateParameters(button.closest('[data-template-card]'), id);
  if (built.error) { toast(built.error, false); return; }
  button.disabled = true;
  try {
    const j = await post('/api/payroll/templates/parameters', { template_id: id, parameters: JSON.stringify(built.value) });
    if (!j.ok) throw new Error(j.msg || '參數保存失敗');
    toast(j.msg, true);
    await loadPayrollTemplates();
  } catch (e) {
    toast((e && e.message) || '參數保存失敗', false);
    button.disabled = false;
  }
}
function onTemplatePanelClick(ev) {
  const t = ev.target;
  if (t.closest('[data-industry-template]')) { selectPayrollTemplate(t.closest('[data-industry-template]').dataset.industryTemplate); return; }
  if (t.closest('[data-save-template-parameters]')) { saveTemplateParameters(t.closest('[data-save-template-parameters]')); return; }
  if (t.closest('[data-template-object-remove]')) { t.closest('[data-template-object-row]').remove(); return; }
  const add = t.closest('[data-template-object-add]');
  if (add) {
    const group = add.closest('[data-template-object]');
    const nullBox = group.querySelector('[data-template-object-null]');
    if (nullBox) nullBox.checked = false;
    const rows = group.querySelector('[data-template-object-rows]');
    rows.hidden = false;
    rows.insertAdjacentHTML('beforeend', templateObjectRow('', 'null'));
  }
}
function onTemplatePanelChange(ev) {
  const box = ev.target.closest('[data-template-object-null]');
  if (!box) return;
  const group = box.closest('[data-template-object]');
  group.querySelector('[data-template-object-rows]').hidden = box.checked;
  group.querySelector('[data-template-object-add]').disabled = box.checked;
}

function profilePayTypeFields() {
  const type = $('pp-pay-type').value;
  const show = { base: type === 'monthly', daily: type === 'daily', hourly: type === 'hourly' || type === 'part_time' };
  $('pp-base-wrap').hidden = !show.base; $('pp-base').required = show.base;
  $('pp-daily-wrap').hidden = !show.daily; $('pp-daily-rate').required = show.daily;
  $('pp-hourly-wrap').hidden = !show.hourly; $('pp-hourly-rate').required = show.hourly;
}
function profileResidency() {
  const non = $('pp-tax-residency').value === 'nonresident';
  if (non) {
    $('pp-included').checked = false;
    if (!$('pp-note').value.trim()) $('pp-note').value = '非居住者，需專業人員另行計算';
  }
  $('pp-included').disabled = non;
}
function nextMonthFirst(month) {
  let [y, m] = month.split('-').map(Number);
  m += 1; if (m > 12) { m = 1; y += 1; }
  return y + '-' + pad2(m) + '-01';
}
function fillProfileForm() {
  const people = (PAYROLL_SETUP && PAYROLL_SETUP.people) || [];
  const p = people.find((x) => String(x.user_no) === $('pp-user').value);
  const month = $('pp-month').value || localMonthInput();
  const first = month + '-01';
  $('pp-effective').value = p && p.effective_from && p.effective_from >= first ? nextMonthFirst(month) : first;
  const has = p && p.profile_id !== null && p.profile_id !== undefined;
  const v = (x, d) => (x === null || x === undefined ? d : x);
  $('pp-pay-type').value = has ? v(p.pay_type, 'monthly') : 'monthly';
  $('pp-base').value = has ? v(p.base_salary, '') : '';
  $('pp-daily-rate').value = has && p.daily_rate ? p.daily_rate : '';
  $('pp-hourly-rate').value = has && p.hourly_rate ? p.hourly_rate : '';
  $('pp-labor').value = has ? v(p.labor_wage, '') : '';
  $('pp-health').value = has ? v(p.health_wage, '') : '';
  $('pp-pension').value = has ? v(p.pension_wage, '') : '';
  $('pp-health-deps').value = has ? v(p.health_dependents, 0) : 0;
  $('pp-tax-deps').value = has ? v(p.tax_dependents, 0) : 0;
  $('pp-tax-residency').value = has && (p.tax_residency === 'resident' || p.tax_residency === 'nonresident') ? p.tax_residency : '';
  $('pp-tax-method').value = has ? v(p.monthly_withholding_method, 'table') : 'table';
  $('pp-employer-pension').value = has ? v(p.employer_pension_rate, 6) : 6;
  $('pp-voluntary-pension').value = has ? v(p.voluntary_pension_rate, 0) : 0;
  $('pp-disaster').value = has && p.disaster_rate_bp !== null && p.disaster_rate_bp !== undefined ? (p.disaster_rate_bp / 100).toFixed(2) : '';
  $('pp-included').checked = has ? p.included !== false : true;
  $('pp-note').value = has ? v(p.exception_note, '') : '';
  $('pp-included').disabled = false;
  profilePayTypeFields();
  if ($('pp-tax-residency').value === 'nonresident') $('pp-included').disabled = true;
}
function renderProfileRows() {
  const people = (PAYROLL_SETUP && PAYROLL_SETUP.people) || [];
  const select = $('pp-user'), prev = select.value;
  drawChoice(select, people, (p) => '<option value="' + esc(p.user_no) + '">#' + esc(p.user_no) + ' · ' + esc(p.name) +
    (p.emp_id ? '（' + esc(p.emp_id) + '）' : '') + '</option>', '<option value="">沒有在職人員</option>', (p) => String(p.user_no) === prev);
  const dash = (x) => (x === null || x === undefined || x === '' ? '—' : esc(money(x)));
  drawWindowed($('payroll-profile-rows'), people, (p) => {
    const has = p.profile_id !== null && p.profile_id !== undefined;
    const rate = p.pay_type === 'daily' ? p.daily_rate : p.pay_type === 'hourly' || p.pay_type === 'part_time' ? p.hourly_rate : p.base_salary;
    const state = !has ? '<span class="warn-text">未設定</span>' : p.included ? '<span class="ok-text">計入</span>' : '排除 · ' + esc(p.exception_note || '有註記');
    return '<tr><td>' + esc(p.name) + '<div class="small">#' + esc(p.user_no) + ' · ' + esc(p.emp_id || '') + '</div></td>' +
      '<td>' + esc(has ? (PAY_TYPE_LABELS[p.pay_type] || '待確認') : '待確認') + '</td><td>' + (rate ? esc(money(rate)) : '—') + ' 元</td>' +
      '<td>' + dash(p.labor_wage) + '</td><td>' + dash(p.health_wage) + '</td><td>' + dash(p.pension_wage) + '</td>' +
      '<td>' + (p.tax_residency === 'resident' ? '境內居住' : p.tax_residency === 'nonresident' ? '非居住者' : '待確認') + '</td>' +
      '<td>' + ((p.pay_type || 'monthly') === 'monthly' ? (p.monthly_withholding_method === 'five_percent' ? '全月 5%' : '依扣繳表') : '未套用') + '</td>' +
      '<td>' + esc(p.effective_from || '—') + '</td><td>' + state + '</td></tr>';
  }, '<tr><td colspan="10">沒有在職人員。</td></tr>', 10);
  fillProfileForm();
}
async function loadProfilesMonth() {
  if (!$('pp-month').value) $('pp-month').value = ($('payroll-month') && $('payroll-month').value) || localMonthInput();
  await loadPayrollSetup($('pp-month').value);
  renderProfileRows();
}
async function openPayrollProfiles() {
  if (!$('pp-month').value) $('pp-month').value = localMonthInput();
  await Promise.all([loadProfilesMonth(), loadPayrollTemplates()]);
}
async function saveProfile(ev) {
  ev.preventDefault();
  const type = $('pp-pay-type').value;
  const data = {
    user_no: $('pp-user').value, effective_from: $('pp-effective').value, pay_type: type,
    base_salary: type === 'monthly' ? $('pp-base').value : '0', daily_rate: type === 'daily' ? $('pp-daily-rate').value : '0',
    hourly_rate: type === 'hourly' || type === 'part_time' ? $('pp-hourly-rate').value : '0',
    labor_wage: $('pp-labor').value, health_wage: $('pp-health').value, pension_wage: $('pp-pension').value,
    health_dependents: $('pp-health-deps').value, tax_dependents: $('pp-tax-deps').value, tax_residency: $('pp-tax-residency').value,
    monthly_withholding_method: $('pp-tax-method').value, employer_pension_rate: $('pp-employer-pension').value,
    voluntary_pension_rate: $('pp-voluntary-pension').value, disaster_rate_bp: String(Math.round(Number($('pp-disaster').value) * 100)),
    included: $('pp-included').checked ? '1' : '0', exception_note: $('pp-note').value,
  };
  await payrollAction($('payroll-profile-submit'), async () => {
    const j = await post('/api/payroll/profile/save', data);
    payrollFeedback('payroll-profile-feedback', j.msg, j.ok ? 'ok' : 'bad');
    if (j.ok) { await loadPayrollSetup($('pp-month').value); renderProfileRows(); }
  }, (m) => payrollFeedback('payroll-profile-feedback', m || '薪資設定儲存失敗', 'bad'));
}

// Calculate view: readiness, the month's items with the attendance import, the latest run.
function payrollItemPeople() {
  const first = payrollMonth() + '-01';
  return ((PAYROLL_SETUP && PAYROLL_SETUP.people) || []).filter((p) => p.profile_id !== null && p.profile_id !== undefined &&
    p.included && p.effective_from && p.effective_from <= first && p.employment_start);
}
function payrollReady() {
  const s = PAYROLL_SETUP || {};
  return !!s.attendance_closed && PAYROLL_SOURCE_KEYS.every((k) => s.sources && s.sources[k]);
}
function renderPayrollReadiness() {
  const s = PAYROLL_SETUP || {};
  $('payroll-period-status').innerHTML = s.attendance_closed ? '<span class="ok-text">考勤月結已鎖定</span> · 可建立薪資試算'
    : '<span class="warn-text">考勤尚未月結</span> · 請先至「考勤／月度核對」結算同月份';
  const missing = PAYROLL_SOURCE_KEYS.filter((k) => !(s.sources && s.sources[k])).map((k) => PAYROLL_SOURCE_LABELS[k]);
  $('payroll-source-readiness').innerHTML = '<div class="cards">' + PAYROLL_SOURCE_KEYS.map((k) => '<div class="card small">' +
    esc(PAYROLL_SOURCE_LABELS[k]) + '<b class="' + (s.sources && s.sources[k] ? 'ok-text">已核准' : 'warn-text">尚未啟用') + '</b></div>').join('') + '</div>' +
    (missing.length ? '<p class="notice">試算前還需核准：' + esc(missing.join('、')) + '。 <button type="button" class="btn sm" data-go="payroll/settings/sources">前往資料來源</button></p>'
      : '<p class="small muted">職災費率需依公司核定資料逐人設定；特殊投保身分請排除，不要以一般受僱者公式代算。</p>');
  $('payroll-calculate').disabled = !payrollReady();
}
function itemKindFields() {
  const kind = $('pi-kind').value;
  $('pi-nhi-person').disabled = kind !== 'bonus';
  if (kind !== 'bonus') $('pi-nhi-person').checked = false;
  $('pi-withholding').disabled = kind !== 'earning';
  if (kind === 'earning') $('pi-withholding').value = 'monthly_table';
  if (kind === 'bonus') $('pi-withholding').value = 'nonmonthly_5';
  if (kind === 'deduction') { $('pi-nhi-company').checked = false; $('pi-withholding').value = 'monthly_table'; }
}
function renderPayrollItems() {
  const people = payrollItemPeople();
  drawChoice($('pi-user'), people, (p) => '<option value="' + esc(p.user_no) + '">' + esc(p.name) + '（#' + esc(p.user_no) + '）</option>',
    '<option value="">沒有本月可計薪的人員；請確認任職日期、薪資設定及計薪狀態</option>', () => false);
  $('payroll-item-submit').disabled = !people.length;
  const names = new Map(((PAYROLL_SETUP && PAYROLL_SETUP.people) || []).map((p) => [p.user_no, p.name]));
  const items = (PAYROLL_SETUP && PAYROLL_SETUP.items) || [];
  drawWindowed($('payroll-item-rows'), items, (it) => {
    const method = it.kind === 'bonus' || it.withholding_method === 'nonmonthly_5' ? '5%單次扣繳' : it.kind === 'deduction' ? '免計' : '月薪表';
    return '<tr><td>' + esc(names.get(it.user_no) || ('#' + it.user_no)) + '</td><td>' + esc(PAYROLL_ITEM_KINDS[it.kind] || it.kind) + '</td>' +
      '<td>' + esc(it.label) + (it.nhi_company_salary ? '<div class="small">公司補充保費費基</div>' : '') + (it.nhi_employee_bonus ? '<div class="small">個人獎金補充保費</div>' : '') + '</td>' +
      '<td>' + esc(it.payment_date || '—') + '</td><td>' + method + '</td><td>' + esc(money(it.amount)) + '</td><td>' + esc(it.note || '—') + '</td>' +
      '<td><button type="button" class="btn sm danger" data-payroll-item-delete="' + esc(it.id) + '">移除</button></td></tr>';
  }, '<tr><td colspan="8">本月沒有變動項目。</td></tr>', 8);
}
function runPersonRow(run, p) {
  if (p.excluded) return '<tr><td>' + esc(p.name) + '</td><td>排除</td><td colspan="9">' + esc(p.reason) + '</td></tr>';
  const ins = p.insurance || {};
  return '<tr><td>' + esc(p.name) + '</td><td>' + esc(money(p.gross)) + '</td><td>' + esc(money(ins.labor_employee)) + '</td><td>' + esc(money(ins.health_employee)) +
    '</td><td>' + esc(money(ins.health_supplementary_employee)) + '</td><td>' + esc(money(ins.withholding)) + '</td><td>' + esc(money(ins.pension_voluntary)) +
    '</td><td>' + esc(money(p.manual_deduction)) + '</td><td><b>' + esc(money(p.net)) + '</b></td><td>' + esc(money(p.employer_cost)) +
    '</td><td><button type="button" class="btn sm" data-payroll-slip="' + esc(run.id) + ':' + esc(p.user_no) + '">薪資單</button></td></tr>';
}
// The calculation basis of a run: its rules, sources and every person's inputs and results, as one JSON text.
function payrollRunBasis(snap) {
  return JSON.stringify({ formula_rules: snap.formula_rules, attendance_close: snap.attendance_close, source_versions: snap.source_versions,
    people: (snap.people || []).map((p) => ({ user_no: p.user_no, name: p.name, excluded: p.excluded, reason: p.reason, inputs: p.inputs,
      items: p.items, insurance: p.insurance, gross: p.gross, net: p.net, employer_cost: p.employer_cost })) }, null, 2);
}
// The body of the run's people rows: one for every run drawn, so that drawWindowed follows the scrolling with one
// listener rather than one more for each redraw.
const PAYROLL_RUN_ROWS = document.createElement('tbody');
function renderPayrollRun() {
  const run = PAYROLL_RUNS[0];
  if (!run) { $('payroll-run-content').textContent = '尚無此月份試算版本。'; return; }
  const snap = run.snapshot || {}, totals = snap.totals || {};
  const tone = run.status === 'approved' ? 'ok-text' : run.status === 'preview' ? 'warn-text' : 'muted';
  const canSystem = typeof hasPermission === 'function' ? hasPermission('system') : false;
  $('payroll-run-content').innerHTML = '<p><span class="badge ' + tone + '">v' + esc(run.version) + ' · ' + esc(PAYROLL_RUN_STATUS[run.status] || run.status) + '</span> ' +
    '<span class="small">建立 ' + esc(run.created_at) + ' · SHA-256 ' + esc(String(run.sha256 || '').slice(0, 20)) + '…' +
    (run.approved_at ? ' · 定稿 ' + esc(run.approved_at) : '') + (run.reopen_reason ? ' · 重開原因：' + esc(run.reopen_reason) : '') + '</span></p>' +
    '<div class="toolbar">' + (run.status === 'preview' ? '<button type="button" class="btn primary" data-payroll-approve="' + esc(run.id) + '">覆核並定稿</button>' : '') +
    (run.status === 'approved' && canSystem ? '<button type="button" class="btn" data-payroll-reopen="' + esc(run.id) + '">系統管理者重開</button>' : '') +
    '<button type="button" class="btn" data-payroll-export="' + esc(run.id) + '">匯出此版本 CSV</button></div>' +
    '<div class="cards">' + summaryTile('應發總額', money(totals.gross) + ' 元') + summaryTile('計薪人數', money(totals.employee_count) + ' 位') +
    '<div class="card"><div class="small">公司健保補充保費試算</div>' + (totals.supplementary_health_complete
      ? '<b>' + esc(money(totals.supplementary_health_employer)) + ' 元</b><div class="small">費基 ' + esc(money(totals.supplementary_health_employer_base)) + ' 元</div>'
      : '<b>待人工核算</b><div class="small">有排除人員，請併入公司總薪資人工核算</div>') + '</div></div>' +
    '<table class="table"><thead><tr><th>人員</th><th>應發</th><th>勞保／就保</th><th>健保</th><th>個人補充保費</th><th>所得扣繳</th><th>勞退員工自提</th><th>其他扣款</th><th>實發</th><th>公司成本*</th><th></th></tr></thead></table>' +
    '<p class="small muted">*公司成本欄為人員層級，不含表上方列示的公司補充保費。</p>' +
    '<details><summary>計算依據與官方資料版本</summary><p class="small">一般月薪受僱者試算。非全月加退保、特殊補助與投保身分需人工覆核。加班／請假金額應先核准後逐項輸入。健保補充保費依薪資管理者勾選的費基計算；仍需依公司及員工實際所得類別覆核。</p>' +
    '<pre></pre></details>';
  const content = $('payroll-run-content');
  content.querySelector('table').appendChild(PAYROLL_RUN_ROWS);
  drawWindowed(PAYROLL_RUN_ROWS, snap.people || [], (p) => runPersonRow(run, p), '', 11);
  // The basis of a whole site runs to tens of megabytes of text, which only an opened block shows: it is written
  // when the block is first opened.
  const basis = content.querySelector('details');
  basis.addEventListener('toggle', () => {
    const pre = basis.querySelector('pre');
    if (basis.open && !pre.firstChild) pre.textContent = payrollRunBasis(snap);
  });
}
// Shows the runs of a reply (a promise of getJson's answer).
async function showPayrollRuns(reply) {
  const j = await reply;
  if (!j || !j.ok) throw new Error((j && j.msg) || '薪資版本讀取失敗');
  PAYROLL_RUNS = j.runs || [];
  renderPayrollRun();
}
function readPayrollRuns() { return getJson('/api/payroll/runs?month=' + encodeURIComponent(payrollMonth())); }
function loadPayrollRuns() { return showPayrollRuns(readPayrollRuns()); }
async function loadCalculateMonth() {
  const month = payrollMonth();
  $('payroll-month').value = month;
  $('pp-month').value = month;
  const paid = $('pi-paid-on').value;
  if (!paid || paid.slice(0, 7) !== month) $('pi-paid-on').value = month + '-01';
  // The month sheet and its runs are read at once: at a large site each reply is tens of megabytes. The runs are
  // shown after the sheet, as before; a failure of their read is reported there.
  const runs = readPayrollRuns();
  runs.catch(() => {});
  await loadPayrollSetup(month);
  renderPayrollReadiness();
  renderPayrollItems();
  await showPayrollRuns(runs);
}
async function openPayrollCalculate() {
  if (!$('payroll-month').value) $('payroll-month').value = ($('pp-month') && $('pp-month').value) || localMonthInput();
  await loadCalculateMonth();
}
function reloadCalculate() {
  return loadCalculateMonth().catch((e) => payrollFeedback('payroll-run-feedback', (e && e.message) || '薪資資料讀取失敗', 'bad'));
}
async function saveItem(ev) {
  ev.preventDefault();
  const data = { month: payrollMonth(), user_no: $('pi-user').value, kind: $('pi-kind').value, label: $('pi-label').value,
    payment_date: $('pi-paid-on').value, withholding_method: $('pi-withholding').value, amount: $('pi-amount').value, note: $('pi-note').value,
    nhi_company_salary: $('pi-nhi-company').checked ? '1' : '0', nhi_employee_bonus: $('pi-nhi-person').checked ? '1' : '0' };
  await payrollAction($('payroll-item-submit'), async () => {
    const j = await post('/api/payroll/item/save', data);
    payrollFeedback('payroll-item-feedback', j.msg, j.ok ? 'ok' : 'bad');
    if (!j.ok) return;
    ['pi-label', 'pi-amount', 'pi-note'].forEach((id) => { $(id).value = ''; });
    $('pi-nhi-company').checked = false; $('pi-nhi-person').checked = false;
    await reloadCalculate();
  }, (m) => payrollFeedback('payroll-item-feedback', m || '薪資項目儲存失敗', 'bad'));
  $('payroll-item-submit').disabled = !payrollItemPeople().length;
}
async function deleteItem(button) {
  if (!confirm('移除此薪資項目？')) return;
  await payrollAction(button, async () => {
    const j = await post('/api/payroll/item/delete', { id: button.dataset.payrollItemDelete });
    payrollFeedback('payroll-item-feedback', j.msg, j.ok ? 'ok' : 'bad');
    if (j.ok) await reloadCalculate();
  }, (m) => payrollFeedback('payroll-item-feedback', m || '薪資項目移除失敗', 'bad'));
}
async function runCalculation() {
  const button = $('payroll-calculate');
  await payrollAction(button, async () => {
    const j = await post('/api/payroll/calculate', { month: payrollMonth() });
    payrollFeedback('payroll-run-feedback', j.msg, j.ok ? 'ok' : 'bad');
    if (j.ok) await loadPayrollRuns();
  }, (m) => payrollFeedback('payroll-run-feedback', m || '薪資試算失敗', 'bad'));
  button.disabled = !payrollReady();
}
async function runDecision(button, path, data, fallback) {
  await payrollAction(button, async () => {
    const j = await post(path, data);
    payrollFeedback('payroll-run-feedback', j.msg, j.ok ? 'ok' : 'bad');
    if (j.ok) await loadPayrollRuns();
  }, (m) => payrollFeedback('payroll-run-feedback', m || fallback, 'bad'));
}
// The page's CSV cell, except that a number is never taken for a formula (a negative net pay stays a number).
function payrollCsvCell(v) { return typeof v === 'number' ? '"' + String(v) + '"' : csvCell(v); }
function payrollCsv(run) {
  const snap = run.snapshot || {}, totals = snap.totals || {};
  const rows = [['月份', '版本', '人員', '應發', '勞保就保', '健保', '個人補充保費', '扣繳', '員工勞退自提', '其他扣款', '實發', '人員公司成本（未含公司補充保費）', '公司補充保費彙總']];
  for (const p of snap.people || []) {
    if (p.excluded) continue;
    const ins = p.insurance || {};
    rows.push([snap.month, 'v' + run.version, p.name, p.gross, ins.labor_employee, ins.health_employee, ins.health_supplementary_employee,
      ins.withholding, ins.pension_voluntary, p.manual_deduction, p.net, p.employer_cost, null]);
  }
  const pad = Array(11).fill(null);
  const done = totals.supplementary_health_complete;
  rows.push(['公司補充保費費基'].concat(pad, [done ? totals.supplementary_health_employer_base : '待人工核算']));
  rows.push(['公司補充保費'].concat(pad, [done ? totals.supplementary_health_employer : '待人工核算']));
  return '\ufeff' + rows.map((r) => r.map(payrollCsvCell).join(',')).join('\r\n');
}
function exportPayrollRun(id) {
  const run = PAYROLL_RUNS.find((r) => String(r.id) === String(id));
  if (!run) return;
  downloadText('薪資_' + (run.snapshot && run.snapshot.month) + '_v' + run.version + '.csv', payrollCsv(run));
}
function payslip(ref) {
  const [runId, userNo] = String(ref).split(':');
  const run = PAYROLL_RUNS.find((r) => String(r.id) === runId);
  const p = run && ((run.snapshot && run.snapshot.people) || []).find((x) => String(x.user_no) === userNo);
  if (!p) return;
  const win = window.open('', '_blank', 'width=800,height=900');
  if (!win) { payrollFeedback('payroll-run-feedback', '瀏覽器封鎖薪資單視窗，請允許此網站開啟彈出視窗。', 'bad'); return; }
  const ins = p.insurance || {};
  const line = (label, amount, bold) => '<tr><td>' + (bold ? '<b>' + esc(label) + '</b>' : esc(label)) + '</td><td style="text-align:right">' +
    (bold ? '<b>' : '') + esc(money(amount)) + ' 元' + (bold ? '</b>' : '') + '</td></tr>';
  const items = p.items || [];
  const rows = [line('本薪', p.base_salary)].concat(items.filter((i) => i.kind !== 'deduction').map((i) => line(i.label, i.amount)),
    [line('應發合計', p.gross, true)], items.filter((i) => i.kind === 'deduction').map((i) => line(i.label, -Number(i.amount || 0))),
    [line('勞保／就保', -Number(ins.labor_employee || 0)), line('健保', -Number(ins.health_employee || 0)),
      line('健保補充保費', -Number(ins.health_supplementary_employee || 0)), line('月薪所得稅扣繳', -Number(ins.withholding_monthly || 0)),
      line('非每月給付扣繳', -Number(ins.withholding_nonmonthly || 0)), line('勞退員工自提', -Number(ins.pension_voluntary || 0)), line('實發金額', p.net, true)]);
  const brand = ($('brand-name') && $('brand-name').textContent) || document.title || '';
  win.document.write('<!doctype html><html lang="zh-Hant"><head><meta charset="utf-8"><title>' + esc('薪資單 ' + p.name) + '</title></head><body>' +
    '<div style="display:flex;justify-content:space-between"><div><h1>薪資明細</h1><div>' + esc(run.snapshot.month + ' · v' + run.version + ' · ' +
    (run.status === 'approved' ? '已定稿' : '試算預覽')) + '</div></div><div style="text-align:right"><b>' + esc(p.name) + '</b><div>員工編號 ' + esc(p.user_no) +
    '</div></div></div><table style="width:100%">' + rows.join('') + '</table><p><small>本薪資明細由 ' + esc(brand) + ' 依此計算版本產生。列印時間：' +
    esc(new Date().toLocaleString('zh-TW', { hour12: false })) + '</small></p></body></html>');
  win.document.close();
  // Printing starts once the page has loaded; a written page is usually complete at once.
  if (win.document.readyState === 'complete') win.print();
  else win.addEventListener('load', () => win.print(), { once: true });
}
async function openAttendanceImport() {
  const button = $('payroll-import-att-btn');
  payrollFeedback('payroll-item-feedback', '');
  const month = payrollMonth();
  const j = await payrollAction(button, () => getJson('/api/payroll/attendance-import?month=' + encodeURIComponent(month)),
    (m) => payrollFeedback('payroll-item-feedback', m || '讀取失敗', 'bad'));
  if (!j) return;
  if (!j.ok) { payrollFeedback('payroll-item-feedback', j.msg || '無法讀取考勤月結試算', 'bad'); return; }
  PAYROLL_ATT_SUGGESTIONS = j.suggestions || [];
  $('payroll-att-import-desc').textContent = month + '（考勤月結 v' + j.close_version + '）：' + j.disclaimer;
  payrollFeedback('payroll-att-import-feedback', '');
  const list = $('payroll-att-import-list');
  if (!PAYROLL_ATT_SUGGESTIONS.length) {
    list.innerHTML = '<p>本月考勤月結沒有需要帶入的已核准加班費或病／事假扣款。</p>';
    $('payroll-att-import-submit').disabled = true;
  } else {
    // The amounts are shown as the import will store them: it recomputes each one and takes no amount it is sent.
    list.innerHTML = '<table class="table"><thead><tr><th><input type="checkbox" id="payroll-att-all" checked aria-label="全選"></th><th>人員</th><th>項目</th>' +
      '<th>時數</th><th>試算金額</th><th>說明</th></tr></thead><tbody>' + PAYROLL_ATT_SUGGESTIONS.map((s, i) =>
      '<tr><td><input type="checkbox" data-att-imp-idx="' + i + '"' + (s.already_imported ? '' : ' checked') + '></td>' +
      '<td>' + esc(s.name) + '<div class="small">#' + esc(s.user_no) + '</div></td>' +
      '<td><span class="badge">' + (s.kind === 'earning' ? '給付' : '扣款') + '</span> ' + esc(s.label) + (s.already_imported ? '<div class="small warn-text">（已有同名項目）</div>' : '') + '</td>' +
      '<td>' + esc(s.hours) + 'h</td><td data-att-imp-amt="' + i + '">' + esc(money(s.amount)) + '</td><td class="small">' + esc(s.note) + '</td></tr>').join('') + '</tbody></table>';
    $('payroll-att-import-submit').disabled = false;
  }
  $('payroll-att-import-dialog').showModal();
}
async function submitAttendanceImport(ev) {
  ev.preventDefault();
  const chosen = Array.from(document.querySelectorAll('#payroll-att-import-list [data-att-imp-idx]:checked'))
    .map((box) => PAYROLL_ATT_SUGGESTIONS[Number(box.dataset.attImpIdx)]).filter(Boolean)
    .map((s) => ({ user_no: s.user_no, kind: s.kind, label: s.label, amount: s.amount, note: s.note }));
  if (!chosen.length) { payrollFeedback('payroll-att-import-feedback', '請至少勾選一筆項目。', 'bad'); return; }
  await payrollAction($('payroll-att-import-submit'), async () => {
    const j = await post('/api/payroll/attendance-import', { month: payrollMonth(), items: JSON.stringify(chosen) });
    if (!j.ok) { payrollFeedback('payroll-att-import-feedback', j.msg || '帶入失敗', 'bad'); return; }
    $('payroll-att-import-dialog').close();
    payrollFeedback('payroll-item-feedback', j.msg, 'ok');
    await reloadCalculate();
    payrollFeedback('payroll-item-feedback', j.msg, 'ok');
  }, (m) => payrollFeedback('payroll-att-import-feedback', m || '帶入失敗', 'bad'));
}

function wirePayroll() {
  if (!$('payroll-sources-sync-all')) return;
  $('payroll-sources-sync-all').addEventListener('click', syncAllPayrollSources);
  $('payroll-sources-refresh').addEventListener('click', () => loadPayrollSources().catch((e) =>
    payrollFeedback('payroll-sources-feedback', (e && e.message) || '重新整理失敗', 'bad')));
  document.querySelectorAll('[data-payroll-sync]').forEach((b) => b.addEventListener('click', () => syncPayrollSource(b)));
  $('payroll-source-rows').addEventListener('click', (ev) => {
    const b = ev.target.closest('[data-payroll-activate]');
    if (b) openPayrollSourceDialog(b);
  });
  $('payroll-source-activate-form').addEventListener('submit', submitPayrollSource);
  $('payroll-source-dialog-cancel').addEventListener('click', () => { pendingPayrollSource = null; $('payroll-source-dialog').close(); });

  $('payroll-industry-templates').addEventListener('click', onTemplatePanelClick);
  $('payroll-industry-templates').addEventListener('change', onTemplatePanelChange);
  $('payroll-profiles-refresh').addEventListener('click', () => loadProfilesMonth().catch((e) => payrollFeedback('payroll-profile-feedback', (e && e.message) || '薪資設定讀取失敗', 'bad')));
  $('pp-month').addEventListener('change', () => loadProfilesMonth().catch((e) => payrollFeedback('payroll-profile-feedback', (e && e.message) || '薪資設定讀取失敗', 'bad')));
  $('pp-user').addEventListener('change', fillProfileForm);
  $('pp-pay-type').addEventListener('change', profilePayTypeFields);
  $('pp-tax-residency').addEventListener('change', profileResidency);
  $('payroll-profile-form').addEventListener('submit', saveProfile);

  $('payroll-calculate-refresh').addEventListener('click', reloadCalculate);
  $('payroll-month').addEventListener('change', reloadCalculate);
  $('pi-kind').addEventListener('change', itemKindFields);
  $('payroll-item-form').addEventListener('submit', saveItem);
  $('payroll-item-rows').addEventListener('click', (ev) => {
    const b = ev.target.closest('[data-payroll-item-delete]');
    if (b) deleteItem(b);
  });
  $('payroll-calculate').addEventListener('click', runCalculation);
  $('payroll-run-content').addEventListener('click', (ev) => {
    const t = ev.target;
    const approve = t.closest('[data-payroll-approve]'), reopen = t.closest('[data-payroll-reopen]');
    const exp = t.closest('[data-payroll-export]'), slip = t.closest('[data-payroll-slip]');
    if (approve && confirm('確認此試算與明細後定稿？定稿會鎖定此版本；更正需系統管理者重開並留下原因。')) {
      runDecision(approve, '/api/payroll/approve', { id: approve.dataset.payrollApprove }, '薪資定稿失敗');
    } else if (reopen) {
      const reason = prompt('請輸入重開薪資月份的原因（至少 5 個字）：');
      if (reason) runDecision(reopen, '/api/payroll/reopen', { id: reopen.dataset.payrollReopen, reason }, '薪資重開失敗');
    } else if (exp) {
      exportPayrollRun(exp.dataset.payrollExport);
    } else if (slip) {
      payslip(slip.dataset.payrollSlip);
    }
  });
  $('payroll-import-att-btn').addEventListener('click', openAttendanceImport);
  $('payroll-att-import-form').addEventListener('submit', submitAttendanceImport);
  $('payroll-att-import-cancel').addEventListener('click', () => $('payroll-att-import-dialog').close());
  $('payroll-att-import-list').addEventListener('change', (ev) => {
    if (ev.target.id !== 'payroll-att-all') return;
    document.querySelectorAll('#payroll-att-import-list [data-att-imp-idx]').forEach((b) => { b.checked = ev.target.checked; });
  });
  itemKindFields();
}
wirePayroll();
OPENERS['payroll/sources'] = loadPayrollSources;
OPENERS['payroll/profiles'] = openPayrollProfiles;
OPENERS['payroll/calculate'] = openPayrollCalculate;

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

// A job made for a list of people (the batch dialog, a retry) has items but no per-controller run rows: its
// progress is counted from the items, controller by controller, in the run's own form.
const APL_OFFLINE_SKIP = '卡機離線';
const APL_UNCHANGED = '寫入前讀回已相符';
function aplRunFromItems(run, items) {
  const byDevice = new Map(), lastAt = new Map();
  for (const i of items) {
    if (!byDevice.has(i.device)) {
      const d = APL.devices.find((x) => x.key === i.device) || {};
      byDevice.set(i.device, { device: i.device, name: i.device_name || d.name || '', door_name: d.door_name || '',
        direction: d.direction || 'single', status: '', pending: 0, msg: '', total: 0, verified: 0, unchanged: 0, running: 0,
        paused: 0, review: 0, failed: 0, offline: 0, skipped: 0, resolved: 0, no_group: !!d.no_group, last: '', now: '',
        problems: [] });
    }
    const r = byDevice.get(i.device);
    const msg = String(i.msg || '');
    r.total++;
    if (i.state === 'verified') { r.verified++; if (msg.startsWith(APL_UNCHANGED)) r.unchanged++; }
    else if (i.state === 'queued' || i.state === 'running') r.running++;
    else if (i.state === 'skipped' && msg.startsWith(APL_OFFLINE_SKIP)) r.offline++;
    else if (i.state === 'skipped' || i.state === 'cancelled') r.skipped++;
    else if (['paused', 'review', 'failed', 'resolved'].includes(i.state)) r[i.state]++;
    if (i.state === 'running' && !r.now) r.now = msg;
    // The newest finished item's text, as the run's "last"; the items come by person, so their times decide.
    const at = String(i.updated_at || '');
    if (i.state !== 'queued' && i.state !== 'running' && at >= (lastAt.get(i.device) || '')) { r.last = msg; lastAt.set(i.device, at); }
    const problem = ['review', 'failed', 'paused'].includes(i.state) || (i.state === 'skipped' && !msg.startsWith(APL_OFFLINE_SKIP));
    if (problem && r.problems.length < 20) r.problems.push({ user_no: i.user_no, name: i.name || '', state: i.state, msg });
  }
  return Object.assign({}, run, { devices: Array.from(byDevice.values()) });
}
async function aplReadRun(job) {
  const r = await getJson('/api/apply/run?job=' + encodeURIComponent(job));
  if (!r.ok || (r.devices || []).length) return r;
  const items = await getJson('/api/jobs/items?id=' + encodeURIComponent(job));
  return items && items.ok && items.items.length ? aplRunFromItems(r, items.items) : r;
}

async function aplPoll() {
  clearTimeout(APL.timer);
  if (APL.job === null || APL.job === undefined) { APL.run = null; aplOrder(); drawApplyPage(); return; }
  let r;
  try {
    r = await aplReadRun(APL.job);
  } catch (e) {
    if (aplShown()) APL.timer = setTimeout(aplPoll, 3000);
    return;
  }
  APL.run = r.ok ? r : null;
  drawApplyPage();
  if (aplRunning() && aplShown()) APL.timer = setTimeout(aplPoll, 1500);
  else if (aplShown()) await loadApplyStatus(false).catch(() => {});
}

// Names the job the sync page follows; a run read for another job is dropped, so the page never shows one job's
// result under another's number while the first read of the new job is on its way.
function aplSetJob(job) {
  if (APL.job !== job) APL.run = null;
  APL.job = job;
}

function aplFollow(job) {
  aplSetJob(job);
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

// The controller page (門禁設定): the toolbar, the list of controllers grouped by area with their lamps and tags,
// the selected controller with its status cells, form and tabs, the network stability tests of one controller
// and of all, and clearing the loss statistics. The form's actions and the dialogs of the toolbar are in
// 09_sync.js.

const CD_LOSS_KEY = 'vorn_cd_loss_hours';
const CD_LOSS_HOURS = [1, 24, 168, 720];
let CD_PING_ROUNDS = 60, CD_PING_INTERVAL_MS = 1000;
const CD = {
  devices: [],     // GET /api/devices
  overview: [],    // GET /api/devices/overview
  key: null,       // the selected controller's key; null with a new controller's form or nothing shown
  isNew: false,
  tab: 'list',
  q: '', area: null, areas: [],
  hits: [],        // the last scan's results
  branches: [],
  ping: null,      // the running test of one controller: { key, stop }
  stab: null,      // the running test of all: { stop }
};

function cdLossHours() {
  let v = 24;
  try { v = Number(localStorage.getItem(CD_LOSS_KEY)) || 24; } catch (e) { v = 24; }
  return CD_LOSS_HOURS.includes(v) ? v : 24;
}
function cdSelected() { return CD.overview.find((d) => d.key === CD.key) || null; }
function cdIsBranch(address) { return /^b/.test(String(address || '')) && String(address).includes('/'); }
function cdHost(address) {
  let h = String(address || '');
  const at = h.lastIndexOf(':');
  if (at >= 0) h = h.slice(0, at);
  return h.replace(/^\[/, '').replace(/\]$/, '');
}

// Failed collection rounds of all rounds: { text, tone } when there were failures, else null.
function cdLossRate(d) {
  const ok = Number(d.poll_ok) || 0, fail = Number(d.poll_fail) || 0;
  if (!fail) return null;
  const pct = (fail / (ok + fail)) * 100;
  const text = pct < 0.1 ? '<0.1%' : pct >= 100 ? '100%' : pct.toFixed(1) + '%';
  return { text, tone: pct > 5 || Number(d.poll_drops) > 0 ? 'bad' : pct > 1 ? 'warn' : '' };
}

function cdLamp(d) {
  const state = d.retired_at ? 'retired' : deviceLinkState(d);
  const cls = state === 'online' ? ' is-online' : state === 'offline' ? ' is-offline' : '';
  const label = state === 'online' ? '在線' : state === 'offline' ? '離線' : state === 'retired' ? '已停用' : '狀態不明';
  return '<span class="status-lamp' + cls + '" title="' + label + '" aria-label="' + label + '"></span>';
}

function cdTags(d) {
  const tags = [];
  const badge = (tone, text) => tags.push('<span class="badge ' + tone + '">' + esc(text) + '</span>');
  if (!d.retired_at) {
    if (d.no_group) badge('bad', '未加入門組');
    if (d.drift !== null && d.drift !== undefined && Math.abs(Number(d.drift)) > 60) badge('warn', '時鐘差 ' + durationText(d.drift));
    if (Number(d.failed) > 0) badge('bad', d.failed + ' 位未完成');
    if (Number(d.pending) > 0) badge('warn', d.pending + ' 位待套用');
    if (d.hold) badge('warn', '收取暫停');
    const loss = cdLossRate(d);
    if (loss) badge(loss.tone || 'info', '損失 ' + loss.text);
  }
  if (d.direction === 'in') badge('info', '進');
  if (d.direction === 'out') badge('info', '出');
  badge('info', d.power_saver ? '節電器' : d.model);
  return tags.join('');
}

function cdMatches(d) {
  if (CD.area !== null && d.area !== CD.area) return false;
  const q = CD.q.trim().toLowerCase();
  if (!q) return true;
  return [d.door_name, d.name, d.address, String(d.node), d.area].some((v) => String(v || '').toLowerCase().includes(q));
}

function drawDeviceSummary() {
  const active = CD.overview.filter((d) => !d.retired_at);
  const online = active.filter((d) => deviceLinkState(d) === 'online').length;
  const lossy = active.filter((d) => cdLossRate(d)).length;
  const retired = CD.overview.length - active.length;
  $('cd-summary').textContent = CD.overview.length ? '在線 ' + online + '／' + active.length + ' 台 · 通訊損失 ' + lossy + ' 台 · 已停用 ' + retired + ' 台' : '';
}

// The area filter: every area in use ('' shown as 未分區); CD.area null shows all.
function drawAreaFilter() {
  const sel = $('cd-area');
  const areas = Array.from(new Set(CD.overview.map((d) => d.area))).sort((a, b) => a.localeCompare(b, 'zh-Hant'));
  if (CD.area !== null && !areas.includes(CD.area)) CD.area = null;
  sel.innerHTML = '<option value="*">全部區域</option>' +
    areas.map((a, i) => '<option value="' + i + '">' + esc(a || '未分區') + '</option>').join('');
  CD.areas = areas;
  sel.value = CD.area === null ? '*' : String(areas.indexOf(CD.area));
}

function drawDeviceList() {
  const order = (a, b) => (Number(a.node) - Number(b.node)) || String(a.address).localeCompare(String(b.address));
  const groups = new Map();
  const shown = CD.overview.filter(cdMatches);
  for (const d of shown.filter((x) => !x.retired_at)) {
    const g = d.area || '未分區';
    if (!groups.has(g)) groups.set(g, []);
    groups.get(g).push(d);
  }
  const retired = shown.filter((x) => x.retired_at);
  const block = (title, list) => '<div class="cd-group">' + esc(title) + '</div>' + list.sort(order).map((d) => {
    const selected = d.key === CD.key;
    return '<button type="button" class="cd-row" role="option" data-cd-key="' + esc(d.key) + '" aria-selected="' + selected + '">' +
      cdLamp(d) + '<b>' + esc(d.node) + '</b><span class="cd-label">' + esc(d.door_name || d.name) + '</span>' +
      '<span class="cd-addr small muted">' + esc(d.address) + '</span><span class="cd-tags">' + cdTags(d) + '</span></button>';
  }).join('');
  let html = Array.from(groups.keys()).sort((a, b) => a.localeCompare(b, 'zh-Hant')).map((g) => block(g, groups.get(g))).join('');
  if (retired.length) html += block('已停用', retired);
  $('cd-list').innerHTML = html || (CD.overview.length ? '<p class="muted small">沒有符合的卡機。</p>' : '');
  $('cd-empty').hidden = CD.overview.length > 0 || CD.isNew || !!CD.key;
}

function cdCell(title, c) {
  const tone = c.tone === 'ok' ? ' ok-text' : c.tone === 'bad' ? ' bad-text' : c.tone === 'warn' ? ' warn-text' : '';
  return '<div class="cd-cell"><span class="small muted">' + esc(title) + '</span><b class="' + tone.trim() + '">' + esc(c.text) + '</b>' +
    (c.detail ? '<span class="small muted">' + esc(c.detail) + '</span>' : '') + '</div>';
}

// The header of the selected controller: its status cells, the reason line and the buttons that follow its state.
function drawDeviceHeader() {
  const d = cdSelected();
  $('cd-detail').hidden = !d && !CD.isNew;
  $('cd-tabs').querySelectorAll('[data-cd-tab]').forEach((b) => {
    const t = b.getAttribute('data-cd-tab');
    b.disabled = t !== 'list' && !CD.key;
    b.setAttribute('aria-selected', t === CD.tab ? 'true' : 'false');
  });
  if (!d) {
    $('cd-title').textContent = CD.isNew ? '新增卡機' : '';
    $('cd-status').innerHTML = '';
    $('cd-reason').textContent = '';
    $('cd-retire').hidden = true;
    $('cd-delete').hidden = true;
    $('cd-loss-clear').hidden = true;
    $('cd-ping-box').hidden = true;
    return;
  }
  $('cd-title').textContent = (d.door_name || d.name) + (d.retired_at ? '（已停用）' : '');
  const cells = deviceStatusCells(d);
  $('cd-status').innerHTML = cdCell('事件收取', cells.collection) + cdCell('人員同步', cells.sync) + cdCell('卡機時鐘', cells.clock);
  const state = d.retired_at ? 'retired' : deviceLinkState(d);
  $('cd-reason').textContent = state === 'online' || state === 'retired' ? '' : deviceFailureReason(d);
  $('cd-retire').hidden = false;
  $('cd-retire').textContent = d.retired_at ? '重新啟用' : '停用此設備';
  $('cd-delete').hidden = !d.retired_at;
  $('cd-loss-clear').hidden = !cdLossRate(d);
  $('cd-ping-box').hidden = cdIsBranch(d.address) || !!d.retired_at;
}

function cdSyncSaverBox() {
  const h = $('cd-model').value === 'H';
  $('cd-saver-box').hidden = !h;
  if (!h) $('cd-saver').checked = false;
}

// Fills the form from a controller of the device list, or empties it for a new one (with scan results).
function cdFillForm(device, prefill) {
  const d = device || {};
  const p = prefill || {};
  const [addr, branch] = cdIsBranch(d.address) ? [d.address.slice(d.address.indexOf('/') + 1), d.address.slice(1, d.address.indexOf('/'))] : [d.address || '', ''];
  const at = addr.lastIndexOf(':');
  $('cd-name').value = d.name || '';
  $('cd-door-name').value = d.door_name || '';
  $('cd-direction').value = d.direction || 'single';
  $('cd-area-name').value = d.area || '';
  $('cd-model').value = p.model || d.model || 'E';
  $('cd-saver').checked = !!d.power_saver;
  $('cd-host').value = p.host !== undefined ? p.host : (at >= 0 ? cdHost(addr) : '');
  $('cd-port').value = p.port !== undefined ? p.port : (at >= 0 ? addr.slice(at + 1) : '1621');
  $('cd-node').value = p.node !== undefined ? p.node : (d.node !== undefined ? String(d.node) : '');
  $('cd-branch-box').hidden = CD.branches.length === 0;
  if (CD.branches.length) {
    $('cd-branch').innerHTML = '<option value="">本地網路</option>' + CD.branches.map((b) => '<option value="' + esc(b.id) + '">' + esc(b.name) + '</option>').join('');
    $('cd-branch').value = branch;
  }
  cdSyncSaverBox();
}

function cdShowTab(tab) {
  CD.tab = CD.key || tab === 'list' ? tab : 'list';
  TAB_MEMORY['access/settings'] = CD.tab;
  ROUTE.tab = CD.tab;
  const params = document.querySelector('section[data-view="access/params"]');
  if (params) params.hidden = CD.tab === 'list';
  $('cd-form').hidden = CD.tab !== 'list';
  document.querySelector('.cd-actions').hidden = CD.tab !== 'list';
  drawDeviceHeader();
  if (CD.tab !== 'list') paramsShow(CD.key, CD.tab);
}

function selectDevice(key) {
  cdStopPing();
  CD.key = key;
  CD.isNew = false;
  const device = CD.devices.find((d) => d.key === key) || cdSelected();
  cdFillForm(device);
  cdMessage('', true);
  $('cd-ping-strip').innerHTML = '';
  $('cd-ping-summary').textContent = '';
  drawDeviceList();
  cdShowTab(CD.tab);
}

function openNewDeviceForm(prefill) {
  cdStopPing();
  CD.key = null;
  CD.isNew = true;
  cdFillForm(null, prefill);
  cdMessage('', true);
  drawDeviceList();
  cdShowTab('list');
}

async function loadDevices() {
  const j = await getJson('/api/devices');
  if (j && j.ok) CD.devices = j.devices || [];
}

async function loadDeviceOverview() {
  const j = await getJson('/api/devices/overview?hours=' + cdLossHours());
  if (!j || !j.ok) return;
  CD.overview = j.devices || [];
  setDeviceMonitor(j.monitor_at);
  drawAreaFilter();
  drawDeviceList();
  drawDeviceSummary();
  drawDeviceHeader();
}

// The 15-second reload: the list and the header cells, never the form being edited.
function reloadDeviceList() { return loadDeviceOverview().catch(() => null); }

// After a change: the device list and the overview, then the given controller selected (none: nothing shown).
async function reloadDevicePage(key) {
  await loadDevices().catch(() => null);
  await loadDeviceOverview().catch(() => null);
  if (key && CD.overview.some((d) => d.key === key)) selectDevice(key);
  else { CD.key = null; CD.isNew = false; drawDeviceList(); drawDeviceHeader(); }
}

async function openDeviceSettings(route) {
  CD.tab = ['list', 'door', 'adv'].includes(route.tab) ? route.tab : 'list';
  $('cd-loss-hours').value = String(cdLossHours());
  const keep = CD.key;
  await loadDevices().catch(() => null);
  const branches = await getJson('/api/branches').catch(() => null);
  CD.branches = branches && branches.ok ? branches.branches || [] : [];
  await loadDeviceOverview().catch(() => null);
  // A controller named in the address (by key or display label, as a to-do or the tray opens it) comes first.
  const named = route.query ? route.query.get('device') : null;
  const listed = CD.overview.map((d) => Object.assign({ device_key: d.key }, d));
  const focus = named && listed.find((d) => d.key === named || deviceDisplayLabel(d, listed) === named);
  if (focus) selectDevice(focus.key);
  else if (keep && CD.overview.some((d) => d.key === keep)) selectDevice(keep);
  else if (!CD.isNew && CD.overview.length) selectDevice(CD.overview[0].key);
  else cdShowTab(CD.tab);
  await loadClockSchedule();
  await loadCollectionSettings();
}

// ---- Network stability ---------------------------------------------------------------------------------------
function cdStopPing() { if (CD.ping) CD.ping.stop(); }

function cdPageVisible() {
  const s = document.querySelector('section[data-view="system/devices"]');
  return !!s && !s.hidden;
}

function cdPingSummary(times, sent, final) {
  const got = times.length, lost = sent - got;
  let text = '已送出 ' + sent + ' · 收到 ' + got + ' · 遺失 ' + lost + '（' + (sent ? (lost / sent * 100).toFixed(1) : '0.0') + '%）';
  if (got) {
    const ms = (v) => v < 1 ? '<1' : String(Math.round(v));
    text += ' · 最短 ' + ms(Math.min(...times)) + ' ms · 平均 ' + ms(times.reduce((a, b) => a + b, 0) / got) + ' ms · 最長 ' + ms(Math.max(...times)) + ' ms';
  }
  if (final && sent) {
    if (!got) text += '。沒有回應：卡機主機沒有回覆 ping，請確認電源、網線與 IP。';
    else if (!lost) text += '。穩定：測試期間沒有掉封包。';
    else if (lost / sent < 0.05) text += '。偶爾掉封包：網路大致正常，可留意線路或交換器。';
    else text += '。網路不穩：掉封包偏多，請檢查網路線路、交換器或無線橋接。';
  }
  return text;
}

async function startDevicePing() {
  const d = cdSelected();
  if (!d || CD.ping) return;
  let stopped = false;
  CD.ping = { key: d.key, stop: () => { stopped = true; } };
  $('cd-ping-start').hidden = true;
  $('cd-ping-stop').hidden = false;
  const strip = $('cd-ping-strip');
  strip.innerHTML = '<span></span>'.repeat(CD_PING_ROUNDS);
  const cells = strip.querySelectorAll('span');
  const times = [];
  let sent = 0, failure = '';
  for (let i = 0; i < CD_PING_ROUNDS && !stopped && cdPageVisible(); i++) {
    const began = Date.now();
    let j;
    try { j = await post('/api/device/ping', { device: d.key }); } catch (e) { j = { ok: false, msg: e.message }; }
    if (stopped) break;
    if (!j.ok) { failure = j.msg || ''; break; }
    sent++;
    cells[i].className = j.reply ? 'is-ok' : 'is-lost';
    if (j.reply) times.push(Number(j.ms) || 0);
    $('cd-ping-summary').textContent = cdPingSummary(times, sent, false);
    const wait = CD_PING_INTERVAL_MS - (Date.now() - began);
    if (i + 1 < CD_PING_ROUNDS && wait > 0) await new Promise((r) => setTimeout(r, wait));
  }
  $('cd-ping-summary').textContent = failure || cdPingSummary(times, sent, true);
  $('cd-ping-start').hidden = false;
  $('cd-ping-stop').hidden = true;
  CD.ping = null;
}

function cdStabHosts() {
  const hosts = new Set(CD.overview.filter((d) => !d.retired_at && !cdIsBranch(d.address)).map((d) => cdHost(d.address)));
  return Array.from(hosts).sort((a, b) => a.localeCompare(b, undefined, { numeric: true }));
}

function cdStabVerdict(row) {
  if (!row.sent) return '未測';
  if (!row.got) return '沒有回應';
  if (row.got === row.sent) return '穩定';
  return (row.sent - row.got) / row.sent < 0.05 ? '偶爾掉封包' : '網路不穩';
}

function openStabilityDialog() {
  const hosts = cdStabHosts();
  CD.stabRows = hosts.map((h) => ({ host: h, sent: 0, got: 0 }));
  $('cd-stab-rows').innerHTML = hosts.length ? hosts.map((h, i) => '<div class="cd-stab-row" data-cd-stab="' + i + '"><b>' + esc(h) + '</b>' +
    '<div class="cd-strip">' + '<span></span>'.repeat(CD_PING_ROUNDS) + '</div><span class="cd-stab-verdict">未測</span></div>').join('')
    : '<p class="muted">沒有可測試的卡機主機。</p>';
  setFeedback('cd-stab-msg', '', true);
  $('cd-stab-dialog').showModal();
}

async function runStabilityTest() {
  if (CD.stab) return;
  let stopped = false;
  CD.stab = { stop: () => { stopped = true; } };
  const dialog = $('cd-stab-dialog');
  const rows = CD.stabRows || [];
  $('cd-stab-start').disabled = true;
  for (let round = 0; round < CD_PING_ROUNDS && !stopped && dialog.open && cdPageVisible(); round++) {
    const began = Date.now();
    let j;
    try { j = await post('/api/devices/ping', {}); } catch (e) { j = { ok: false, msg: e.message }; }
    if (!j.ok) { setFeedback('cd-stab-msg', j.msg || '', false); break; }
    for (const r of j.results || []) {
      const i = rows.findIndex((x) => x.host === r.host);
      if (i < 0) continue;
      rows[i].sent++;
      if (r.reply) rows[i].got++;
      const el = document.querySelector('[data-cd-stab="' + i + '"]');
      el.querySelectorAll('.cd-strip span')[round].className = r.reply ? 'is-ok' : 'is-lost';
      el.querySelector('.cd-stab-verdict').textContent = cdStabVerdict(rows[i]);
    }
    const wait = CD_PING_INTERVAL_MS - (Date.now() - began);
    if (round + 1 < CD_PING_ROUNDS && wait > 0) await new Promise((r) => setTimeout(r, wait));
  }
  const lossy = rows.filter((r) => r.sent && r.got < r.sent).length;
  if (rows.some((r) => r.sent)) setFeedback('cd-stab-msg', '測試完成：' + (lossy ? lossy + ' 台主機有掉封包' : '所有主機都沒有掉封包'), !lossy);
  $('cd-stab-start').disabled = false;
  CD.stab = null;
}

async function clearDeviceLoss(key) {
  const ask = key ? '清除這台卡機的損失率統計，從現在重新計算？' : '清除全部卡機的損失率統計，從現在重新計算？';
  if (!confirm(ask)) return;
  try {
    const j = await post('/api/devices/loss/clear', { device: key || '' });
    toast(j.msg || '', !!j.ok);
    if (j.ok) await reloadDeviceList();
  } catch (e) {
    toast(e.message, false);
  }
}

(function wireDevicePage() {
  const on = (id, type, fn) => { const el = $(id); if (el) el.addEventListener(type, fn); };
  on('cd-list', 'click', (ev) => {
    const row = ev.target.closest('[data-cd-key]');
    if (row) selectDevice(row.getAttribute('data-cd-key'));
  });
  on('cd-tabs', 'click', (ev) => {
    const b = ev.target.closest('[data-cd-tab]');
    if (b && !b.disabled) cdShowTab(b.getAttribute('data-cd-tab'));
  });
  on('cd-new', 'click', () => openNewDeviceForm());
  on('cd-model', 'change', cdSyncSaverBox);
  on('cd-search', 'input', () => { CD.q = $('cd-search').value; drawDeviceList(); });
  on('cd-area', 'change', () => { const v = $('cd-area').value; CD.area = v === '*' ? null : CD.areas[Number(v)]; drawDeviceList(); });
  on('cd-loss-hours', 'change', () => {
    try { localStorage.setItem(CD_LOSS_KEY, $('cd-loss-hours').value); } catch (e) { /* kept for this page only */ }
    reloadDeviceList();
  });
  on('cd-branches', 'click', () => {
    const panel = $('br-panel');
    panel.hidden = !panel.hidden;
    // Opened, the panel shows the branches as they are now, not as they were when it was last used.
    if (!panel.hidden && typeof window.loadBranches === 'function') window.loadBranches();
  });
  on('cd-stability', 'click', openStabilityDialog);
  on('cd-stab-start', 'click', runStabilityTest);
  on('cd-stab-close', 'click', () => $('cd-stab-dialog').close());
  on('cd-stab-dialog', 'close', () => { if (CD.stab) CD.stab.stop(); });
  on('cd-ping-start', 'click', startDevicePing);
  on('cd-ping-stop', 'click', cdStopPing);
  on('cd-loss-clear', 'click', () => { if (CD.key) clearDeviceLoss(CD.key); });
  on('cd-loss-clear-all', 'click', () => { $('cd-more').open = false; clearDeviceLoss(''); });
})();

OPENERS['access/settings'] = openDeviceSettings;

// ---- Fingerprints (門禁 › 複製指紋) -------------------------------------------------------------------------------
// Captures chosen people's templates from one source controller into the vault and dispatches saved templates to
// target controllers; every write is read back on the server and an occupied position is never overwritten.
const FP = {
  devices: [], users: [], vault: new Map(), jobs: [],
  chosen: new Set(), filter: 'all', q: '', last: null,
  source: '', targets: new Set(), job: null, timer: 0,
};
const FP_STATE = {
  queued: '等待中', running: '處理中', reconcile_queued: '讀回確認中', verified: '已完成', skipped: '已略過',
  failed: '失敗', review: '需確認', paused: '已暫停', cancelled: '已取消',
};

function fpSaved(u) { return FP.vault.get(u.user_no) || null; }
function fpUsable(u) { const v = fpSaved(u); return !!(v && v.card_tag_matches); }
function fpKind(u) { const v = fpSaved(u); return !v ? 'missing' : (v.card_tag_matches ? 'saved' : 'changed'); }
function fpDeviceName(key) {
  const d = (CATALOG && CATALOG.devices || []).find((x) => x.key === key || x.device_key === key);
  return d && d.name ? d.name + '（' + key + '）' : key;
}
function fpMatches() {
  const q = FP.q.trim().toLowerCase();
  return FP.users.filter((u) => {
    if (FP.filter !== 'all' && fpKind(u) !== FP.filter) return false;
    if (!q) return true;
    return String(u.name || '').toLowerCase().includes(q) || String(u.user_no).includes(q) ||
      String(u.emp_id || '').toLowerCase().includes(q);
  });
}

async function fpLoadLists() {
  const [v, j] = await Promise.all([getJson('/api/fingerprint/vault'), getJson('/api/fingerprint/batch/jobs')]);
  if (v && v.ok) FP.vault = new Map(v.templates.map((t) => [t.user_no, t]));
  if (j && j.ok) FP.jobs = j.jobs;
}

async function openFingerprints() {
  if (!hasPermission('access')) return;
  const [d, u] = await Promise.all([
    getJson('/api/fingerprint/devices').catch(() => null),
    getJson('/api/users').catch(() => []),
    typeof loadCatalog === 'function' ? loadCatalog().catch(() => null) : null,
  ]);
  FP.devices = d && d.ok ? d.devices : [];
  FP.users = Array.isArray(u) ? u : (u && Array.isArray(u.users) ? u.users : []);
  await fpLoadLists();
  const supported = FP.devices.filter((x) => x.supported);
  if (!supported.some((x) => x.device === FP.source)) FP.source = supported.length ? supported[0].device : '';
  fpRender();
  fpRenderJob();
  clearInterval(FP.timer);
  FP.timer = setInterval(async () => {
    const view = document.querySelector('section[data-view="access/fingerprints"]');
    if (!view || view.hidden) { clearInterval(FP.timer); return; }
    await fpLoadLists().catch(() => null);
    fpRenderList();
    fpRenderJob();
  }, 2500);
}
OPENERS['access/fingerprints'] = openFingerprints;

function fpRender() {
  const supported = FP.devices.filter((x) => x.supported);
  $('fp-source').innerHTML = supported.map((x) => '<option value="' + esc(x.device) + '"' +
    (x.device === FP.source ? ' selected' : '') + '>' + esc(fpDeviceName(x.device)) + '</option>').join('');
  const others = supported.filter((x) => x.device !== FP.source);
  for (const k of [...FP.targets]) if (!others.some((x) => x.device === k)) FP.targets.delete(k);
  $('fp-targets').innerHTML = '<div class="fp-head">目標卡機</div>' + (others.length > 1
    ? '<button type="button" class="btn sm ghost" data-fp-targets="all">全選</button>' +
      '<button type="button" class="btn sm ghost" data-fp-targets="none">全部不選</button>' : '') +
    others.map((x) => '<label class="fp-target"><input type="checkbox" data-fp-target="' + esc(x.device) + '"' +
      (FP.targets.has(x.device) ? ' checked' : '') + '> ' + esc(fpDeviceName(x.device)) + '</label>').join('');
  const unsupported = FP.devices.length - supported.length;
  $('fp-support').textContent = !supported.length ? '沒有支援指紋的卡機（需要 Fingerprint 9000 機型）。'
    : (unsupported ? unsupported + ' 台卡機不支援指紋，未列出。' : '');
  fpRenderList();
}

function fpRenderList() {
  const counts = { all: FP.users.length, saved: 0, missing: 0, changed: 0 };
  for (const u of FP.users) counts[fpKind(u)]++;
  const filters = [['all', '全部'], ['saved', '已保存'], ['missing', '未保存']];
  if (counts.changed || FP.filter === 'changed') filters.push(['changed', '卡號已變更']);
  $('fp-filters').innerHTML = filters.map(([k, t]) => '<button type="button" class="chip' +
    (FP.filter === k ? ' on' : '') + '" data-fp-filter="' + k + '">' + t + ' ' + counts[k] + '</button>').join('');
  const matches = fpMatches();
  $('fp-list').innerHTML = matches.slice(0, 500).map((u) => {
    const v = fpSaved(u);
    const tag = !v ? '未保存' : (v.card_tag_matches ? String(v.record_lengths).split(',').length + ' 枚' : '卡號已變更');
    return '<label class="fp-row"><input type="checkbox" data-fp-user="' + esc(u.user_no) + '"' +
      (FP.chosen.has(u.user_no) ? ' checked' : '') + '> <span class="mono">' + esc(String(u.user_no).padStart(3, '0')) +
      '</span> ' + esc(u.name || '未命名') + ' <span class="tag">' + esc(tag) + '</span></label>';
  }).join('') + (matches.length > 500 ? '<p class="notice">只顯示前 500 位；全選仍會勾選全部 ' + matches.length + ' 位符合的人員。</p>' : '');
  $('fp-all').checked = matches.length > 0 && matches.every((u) => FP.chosen.has(u.user_no));
  $('fp-count').textContent = '已勾選 ' + FP.chosen.size + ' 位';
  const usable = FP.users.filter((u) => FP.chosen.has(u.user_no) && fpUsable(u)).length;
  $('fp-feedback').textContent = FP.chosen.size ? '已選 ' + FP.chosen.size + ' 位，其中 ' + usable + ' 位有可派送的保存範本。' : '';
}

function fpChosenList() { return [...FP.chosen].sort((a, b) => a - b); }

async function fpCapture() {
  const people = fpChosenList();
  if (!FP.source) { toast('請選擇來源卡機', false); return; }
  if (!people.length) { toast('請先勾選人員', false); return; }
  if (!confirm('從「' + fpDeviceName(FP.source) + '」讀取 ' + people.length + ' 位人員的指紋並保存？已保存的範本會換成卡機目前的範本。')) return;
  const r = await post('/api/fingerprint/capture', { source: FP.source, users: people.join(',') }).catch(() => null);
  if (!r) { toast('沒有取得結果，請看下方批次進度；不要重複啟動。', false); return; }
  toast(r.msg, r.ok);
  if (r.ok) { FP.job = r.id; await fpLoadLists(); fpRenderJob(); }
}

async function fpDispatch() {
  const people = fpChosenList(), targets = [...FP.targets];
  if (!people.length) { toast('請先勾選人員', false); return; }
  if (!targets.length) { toast('請選擇目標卡機', false); return; }
  const form = { users: people.join(','), targets: targets.join(',') };
  const p = await post('/api/fingerprint/batch/preflight', form).catch(() => null);
  if (!p) { toast('沒有取得結果，請先看下方批次進度確認；不要重複派送。', false); return; }
  if (!p.ok) { toast(p.msg, false); return; }
  if (!p.ready) { toast('沒有可派送項目：' + p.skipped + ' 筆會略過' + (p.issues.length ? '；' + p.issues[0] : ''), false); return; }
  const issues = p.issues.slice(0, 6).join('\n');
  if (!confirm('將派送 ' + p.ready + ' 筆到 ' + p.targets + ' 台卡機，略過 ' + p.skipped + ' 筆。\n每筆寫入都會讀回核對；' +
    '目標位置已有範本的會略過，不會覆寫。' + (issues ? '\n\n' + issues : ''))) return;
  const r = await post('/api/fingerprint/batch/create', form).catch(() => null);
  if (!r) { toast('沒有取得結果，請先看下方批次進度確認；不要重複派送。', false); return; }
  toast(r.msg, r.ok);
  if (r.ok) { FP.job = r.id; await fpLoadLists(); fpRenderJob(); }
}

async function fpDelete() {
  const people = fpChosenList().filter((n) => FP.vault.has(n));
  if (!people.length) { toast('所選人員沒有保存的指紋', false); return; }
  if (!confirm('刪除 ' + people.length + ' 位人員的保存指紋？卡機上的指紋不會改變。')) return;
  let done = 0, first = '';
  for (const n of people) {
    const r = await post('/api/fingerprint/vault/delete', { user_no: n }).catch(() => null);
    if (r && r.ok) done++;
    else if (!first) first = r ? r.msg : '沒有取得結果';
  }
  toast('已刪除 ' + done + ' 位的保存指紋' + (first ? '；' + first : ''), !first);
  await fpLoadLists();
  fpRenderList();
}

// Shows a batch on the page (the to-do bar opens a batch this way).
async function fpShowJob(id) {
  FP.job = Number(id) || null;
  await fpLoadLists().catch(() => null);
  fpRenderJob();
}

async function fpRenderJob() {
  const box = $('fp-job');
  if (!box) return;
  const job = FP.jobs.find((j) => j.id === FP.job) || FP.jobs[0];
  if (!job) { box.innerHTML = ''; return; }
  const done = job.total ? (job.total - job.active - job.paused - job.review) / job.total : 0;
  const tags = [['進行中', job.active], ['成功', job.success], ['略過', job.skipped], ['失敗', job.failed],
    ['需確認', job.review], ['暫停', job.paused]].filter(([, n]) => n > 0)
    .map(([t, n]) => '<span class="tag">' + t + ' ' + n + '</span>').join(' ');
  box.innerHTML = '<div class="fp-job" data-fp-job="' + job.id + '"><div class="fp-head">' +
    '<select id="fp-history">' + FP.jobs.slice(0, 12).map((j) => '<option value="' + j.id + '"' +
      (j.id === job.id ? ' selected' : '') + '>#' + j.id + ' ' + esc(j.label) + '</option>').join('') + '</select> ' +
    '<strong>' + (job.mode === 'capture' ? '讀取' : '派送') + '</strong> ' + esc(job.label) + ' · ' +
    esc(localTimestamp(job.created_at)) + ' · ' + job.total + ' 筆</div>' +
    '<progress max="1" value="' + done + '"></progress> ' + tags +
    '<div class="actions">' +
    (job.review + job.failed + job.paused > 0 ? '<button type="button" class="btn sm" id="fp-reconcile">讀回確認</button>' : '') +
    (job.active + job.paused > 0 ? '<button type="button" class="btn sm" id="fp-cancel">取消未送出的</button>' : '') +
    '</div><div id="fp-items"></div></div>';
  const items = [];
  for (let offset = 0; offset < Math.min(job.total, 5000); offset += 500) {
    const r = await getJson('/api/fingerprint/batch/items?id=' + job.id + '&offset=' + offset + '&limit=500').catch(() => null);
    if (!r || !r.ok) break;
    items.push(...r.items);
    if (r.items.length < 500) break;
  }
  const shown = items.filter((i) => !['verified', 'queued', 'running', 'reconcile_queued'].includes(i.state));
  const el = $('fp-items');
  if (!el) return;
  el.innerHTML = shown.length ? '<table class="grid"><thead><tr><th>位置</th><th>姓名</th><th>目標</th><th>狀態</th><th>訊息</th></tr></thead><tbody>' +
    shown.map((i) => '<tr><td>' + esc(i.user_no) + '</td><td>' + esc(i.name || '未命名') + '</td><td>' +
      esc(fpDeviceName(i.target)) + '</td><td>' + esc(FP_STATE[i.state] || i.state) + '</td><td>' + esc(i.msg) +
      '</td></tr>').join('') + '</tbody></table>' : '';
}

document.addEventListener('click', async (ev) => {
  const t = ev.target;
  if (!t || !t.closest || !t.closest('section[data-view="access/fingerprints"]')) return;
  if (t.dataset.fpFilter) { FP.filter = t.dataset.fpFilter; fpRenderList(); return; }
  if (t.dataset.fpUser) {
    const n = Number(t.dataset.fpUser);
    const list = fpMatches().slice(0, 500).map((u) => u.user_no);
    if (ev.shiftKey && FP.last != null && list.includes(FP.last)) {
      const [a, b] = [list.indexOf(FP.last), list.indexOf(n)].sort((x, y) => x - y);
      for (const m of list.slice(a, b + 1)) { if (t.checked) FP.chosen.add(m); else FP.chosen.delete(m); }
    } else if (t.checked) FP.chosen.add(n); else FP.chosen.delete(n);
    FP.last = n;
    fpRenderList();
    return;
  }
  if (t.dataset.fpTarget) { if (t.checked) FP.targets.add(t.dataset.fpTarget); else FP.targets.delete(t.dataset.fpTarget); return; }
  if (t.dataset.fpTargets) {
    FP.targets = new Set(t.dataset.fpTargets === 'all' ? FP.devices.filter((x) => x.supported && x.device !== FP.source).map((x) => x.device) : []);
    fpRender();
    return;
  }
  if (t.id === 'fp-all') {
    for (const u of fpMatches()) { if (t.checked) FP.chosen.add(u.user_no); else FP.chosen.delete(u.user_no); }
    fpRenderList();
  } else if (t.id === 'fp-refresh') { openFingerprints(); }
  else if (t.id === 'fp-delete') { fpDelete(); }
  else if (t.id === 'fp-capture') { fpCapture(); }
  else if (t.id === 'fp-dispatch') { fpDispatch(); }
  else if (t.id === 'fp-reconcile' || t.id === 'fp-cancel') {
    const job = Number(t.closest('[data-fp-job]').dataset.fpJob);
    if (t.id === 'fp-cancel' && !confirm('取消這一批還沒送出的項目？正在執行的項目不會中斷。')) return;
    const r = await post(t.id === 'fp-cancel' ? '/api/fingerprint/batch/cancel' : '/api/fingerprint/batch/reconcile', { id: job }).catch(() => null);
    toast(r ? r.msg : '沒有取得結果', !!(r && r.ok));
    await fpShowJob(job);
  }
});
document.addEventListener('input', (ev) => {
  if (ev.target && ev.target.id === 'fp-search') { FP.q = ev.target.value; fpRenderList(); }
});
document.addEventListener('change', (ev) => {
  const t = ev.target;
  if (!t) return;
  if (t.id === 'fp-source') { FP.source = t.value; fpRender(); }
  else if (t.id === 'fp-history') { fpShowJob(t.value); }
});

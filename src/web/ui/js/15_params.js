// Controller parameters (the 開門設定 and 進階 tabs of the controller page): the parameters of every controller read
// in the background, the selected one's information and clock lines, the relay, close-delay, access-mode,
// master-card and edit-password groups, the 00H advanced options, the 00H template onto other E-series controllers,
// snapshots and the read-back of the controller's users with their import into the people. Every write is
// read back by the server; the page shows its text and reads all controllers again.

const PM = {
  key: null,         // the selected controller's device key
  tab: 'door',       // 'door' or 'adv'
  list: null,        // the /api/params entries, null until read
  loading: null,     // the read in flight
  snapshots: [],
  users: null,       // the last /api/params/users reply
};
const PM_FLAGS = [
  ['antipassback', '一進一出（反潛回）'], ['entry', '設為進入門（否＝外出門）'], ['force_open_alarm', '強迫開門警報'],
  ['egress_button', '啟用開門按鈕'], ['skip_pin', '卡+密碼時略過密碼'], ['auto_lock', '關門自動上鎖'],
  ['attendance', '納入考勤'], ['inhibit_keypad', '停用鍵盤'], ['fp_only', '僅指紋通行'], ['egress_beep', '開門按鈕提示音'],
];
const PM_TYPES = { 192: 'VK-310E', 193: 'VK-320Ev2', 194: 'VK-330Ev5/340E', 195: 'VK-340-EF/350EFv5' };
const PM_CAPACITY = { 0: '16384／64 樓', 1: '32768／32 樓', 2: '65536／16 樓' };
const PM_PIN = { 8: '僅 4 碼 PIN', 4: '位址＋4 碼 PIN' };

function pmEntry(key) { return (PM.list || []).find((e) => e && e.device === key) || null; }
function pmIsH(e) { return !!e && e.family === 'H'; }
function pmMsg(text, ok) { setFeedback('pm-msg', text, ok); }
function pmNum(v) { return v === null || v === undefined ? '' : String(v); }

// Called by the controller page whenever its 開門設定 or 進階 tab is shown.
function paramsShow(key, tab) {
  PM.key = key;
  PM.tab = tab === 'adv' ? 'adv' : 'door';
  $('pm-door').hidden = PM.tab !== 'door';
  $('pm-adv').hidden = PM.tab !== 'adv';
  if (PM.list) pmDraw();
  else pmLoad();
}

async function pmLoad(note) {
  if (PM.loading) return PM.loading;
  pmMsg(note || '讀取卡機參數中…', true);
  PM.loading = (async () => {
    const [j, snaps] = await Promise.all([getJson('/api/params').catch(() => null), getJson('/api/params/snapshots').catch(() => null)]);
    PM.loading = null;
    if (snaps && snaps.ok) PM.snapshots = snaps.snapshots || [];
    if (!j) { pmMsg('卡機參數讀取失敗，請稍後重試。', false); return; }
    PM.list = j.ok ? (j.controllers || []) : [];
    if (!j.ok) pmMsg(j.msg || '卡機參數讀取失敗，請稍後重試。', false);
    else pmMsg(note ? '已重新讀取' : '', true);
    pmDraw();
  })();
  return PM.loading;
}

function pmDeviceLabel(e) {
  const d = (CD.devices || []).find((x) => x.key === e.device || x.device_key === e.device);
  return ((d && d.name) || e.device) + ' · ' + e.device + (e.ok ? '' : '（讀取失敗）');
}

function pmInfoText(e) {
  if (!e) return '這台卡機沒有參數資料。';
  if (!e.ok) return '讀取失敗：' + (e.msg || '');
  if (pmIsH(e)) return 'H 系列（VK-110H／120H） · 運作模式 ' + e.op_mode + '（僅顯示）';
  const type = PM_TYPES[e.ctrl_type] || ('type 0x' + Number(e.ctrl_type).toString(16).toUpperCase());
  return type + ' · UART2：' + e.biometric_mode + ' · 主門 ' + e.main_door + ' · WG 門 ' + e.wg_door +
    ' · 主門反潛回 ' + (e.antipassback_main ? '開' : '關') + ' · 開門按鈕 ' + (e.egress_main ? '開' : '關');
}

function pmClockText(e) {
  if (!e || !e.ok) return '';
  if (e.clock === null || e.clock === undefined) return '時鐘讀取失敗';
  if (e.clock_drift === null || e.clock_drift === undefined) return '卡機時間 ' + e.clock + '（時間無效）';
  const d = e.clock_drift;
  const how = Math.abs(d) <= 2 ? ' · 與主機一致' : ' · 比主機' + (d > 0 ? '快 ' : '慢 ') + Math.abs(d) + ' 秒';
  return '卡機時間 ' + e.clock + how;
}

function pmField(id, label, value, extra) {
  return '<label class="f">' + esc(label) + '<input id="' + id + '" value="' + esc(pmNum(value)) + '"' + (extra || '') + '></label>';
}
function pmCheck(id, label, on) {
  return '<label class="chk"><input type="checkbox" id="' + id + '"' + (on ? ' checked' : '') + '> ' + esc(label) + '</label>';
}

function pmDraw() {
  const sel = $('pm-device');
  sel.innerHTML = (PM.list || []).filter(Boolean).map((e) => '<option value="' + esc(e.device) + '">' + esc(pmDeviceLabel(e)) + '</option>').join('');
  if (PM.key) sel.value = PM.key;
  const e = pmEntry(PM.key);
  $('pm-info').textContent = PM.key ? pmInfoText(e) : '未選卡機';
  $('pm-clock').textContent = pmClockText(e);
  $('pm-door').innerHTML = pmDoorHtml(e);
  $('pm-adv').innerHTML = pmAdvHtml(e);
  bdDraw(e);
  pmDrawSnapshots();
}

function pmDoorHtml(e) {
  const h = pmIsH(e), ok = !!e && e.ok;
  let out = '<h4>開門（繼電器）時間（秒，0～600）</h4><div class="fields">' +
    pmField('pm-main', '主門', ok ? e.relay_main : '', ' inputmode="decimal"') +
    (h ? '' : pmField('pm-wg', 'WG 門', ok ? e.relay_wg : '', ' inputmode="decimal"')) +
    pmField('pm-alarm', '警報', ok ? e.relay_alarm : '', ' inputmode="decimal"') +
    (h ? '' : pmField('pm-lift', '電梯', ok ? e.relay_lift : '', ' inputmode="decimal"')) +
    '</div><div class="toolbar"><button type="button" class="btn primary" id="pm-apply-relay">套用開門時間</button></div>';
  if (h) {
    out += '<h4>關門延遲（秒，0～600）</h4><div class="fields">' + pmField('pm-close', '關門延遲', ok ? e.close_delay : '', ' inputmode="decimal"') +
      '</div><p class="small muted">H 系列卡機的運作模式只供顯示。</p>' +
      '<div class="toolbar"><button type="button" class="btn" id="pm-apply-close">套用關門延遲</button></div>';
  } else {
    const pin = ok ? e.access_mode : 4, cap = ok ? e.capacity_mode : 0;
    out += '<h4>存取模式</h4><div class="fields">' +
      '<label class="f">PIN 模式<select id="pm-pin">' + Object.entries(PM_PIN).map(([v, t]) => '<option value="' + v + '"' + (Number(v) === pin ? ' selected' : '') + '>' + esc(t) + '</option>').join('') + '</select></label>' +
      '<label class="f">容量模式<select id="pm-cap">' + Object.entries(PM_CAPACITY).map(([v, t]) => '<option value="' + v + '"' + (Number(v) === cap ? ' selected' : '') + '>' + esc(t) + '</option>').join('') + '</select></label>' +
      pmCheck('pm-free-main', '主門任意卡自由通行', ok && e.free_main) + pmCheck('pm-free-wg', 'WG 門任意卡自由通行', ok && e.free_wg) +
      pmCheck('pm-black', '啟用黑名單', ok && e.black_uid) +
      '</div><div class="toolbar"><button type="button" class="btn" id="pm-apply-access">套用存取模式</button></div>' +
      '<h4>主卡（高:低，空白＝清除該格）</h4><div class="fields">' +
      [0, 1, 2].map((i) => pmField('pm-m' + i, '主卡 ' + (i + 1), ok && e.masters ? e.masters[i] : '')).join('') +
      '</div><div class="toolbar"><button type="button" class="btn" id="pm-apply-master">套用主卡</button></div>' +
      '<h4>Edit（設定）密碼</h4><div class="fields">' + pmField('pm-pw', 'Edit 密碼', ok ? e.edit_password : '', ' type="password" inputmode="numeric" autocomplete="off"') +
      '</div><div class="toolbar"><button type="button" class="btn" id="pm-apply-pw">套用 Edit 密碼</button></div>';
    out += pmTemplateHtml(e);
  }
  return out + pmReadBackHtml(e);
}

function pmAdvHtml(e) {
  if (pmIsH(e)) return '<p class="notice">H 系列沒有進階選項（00H）。</p>';
  const o = e && e.ok ? e.options : null;
  const door = (p, title) => '<fieldset class="span"><legend>' + esc(title) + '</legend>' +
    PM_FLAGS.map(([k, t]) => pmCheck('pm-' + p + k, t, o && o[p === 'main_' ? 'main' : 'wg'][k])).join('') + '</fieldset>';
  return '<h4>進階選項（00H）</h4><div class="fields">' + door('main_', '主門（Main）') + door('wg_', 'WG 讀頭') +
    pmField('pm-main-close', '主門關門延遲（秒）', o ? o.main_close_delay : '') + pmField('pm-wg-close', 'WG 門關門延遲（秒）', o ? o.wg_close_delay : '') +
    pmField('pm-arm', '警戒延遲（秒）', o ? o.arm_delay : '') + pmField('pm-alarm-delay', '警報延遲（秒）', o ? o.alarm_delay : '') +
    pmField('pm-duress', '脅迫（求援）密碼', o ? o.duress_code : '', ' type="password" inputmode="numeric" autocomplete="off"') +
    pmField('pm-lock', '連續錯誤上鎖次數', o ? o.max_error_lock : '') +
    '</div><div class="toolbar"><button type="button" class="btn primary" id="pm-apply-options"' + (o ? '' : ' disabled') + '>套用進階選項</button></div>';
}

function pmTemplateHtml(e) {
  const others = (PM.list || []).filter((x) => x && x.ok && x.family !== 'H' && x.device !== PM.key);
  let out = '<details class="pm-tpl"><summary>參數範本（套用到多台）</summary>';
  if (!e || !e.ok) return out + '<p class="small">來源卡機非 E 系列，無法作為範本來源。</p></details>';
  out += '<p class="small">來源：' + esc(pmDeviceLabel(e)) + '</p>';
  if (!others.length) return out + '<p class="small muted">目前沒有其他 E 系列卡機可套用。</p></details>';
  out += others.map((x) => '<label class="chk"><input type="checkbox" data-pm-target="' + esc(x.device) + '"> ' + esc(pmDeviceLabel(x)) + '</label>').join('');
  return out + '<div class="toolbar"><button type="button" class="btn" id="pm-tpl-apply">套用到選取的卡機</button></div><div id="pm-tpl-result"></div></details>';
}

function pmReadBackHtml(e) {
  const h = pmIsH(e);
  return '<details class="pm-read" open><summary>讀回卡機到程式</summary><p class="small muted">只讀卡機，不會改卡機或通行</p>' +
    '<div class="toolbar"><input id="pm-snap-name" maxlength="60" placeholder="快照名稱" aria-label="快照名稱">' +
    '<button type="button" class="btn" id="pm-snap-save">讀回參數存為快照</button>' +
    '<button type="button" class="btn" id="pm-users-read">讀回人員資料</button></div>' +
    '<div id="pm-users"></div>' +
    '<div class="toolbar">' + pmCheck('pm-imp-card', '卡號', true) + pmCheck('pm-imp-pin', '密碼', false) +
    (h ? '' : pmCheck('pm-imp-alias', '別名', true)) + pmCheck('pm-imp-over', '覆寫既有', false) +
    '<button type="button" class="btn" id="pm-import">存回程式</button></div>' +
    '<h4>已存快照</h4><div id="pm-snaps"></div></details>';
}

function pmSnapshotSummary(s) {
  const d = s.data || {};
  if (s.model === 'H' || d.family === 'H') return '開門 ' + d.relay_main + 's · 警報 ' + d.relay_alarm + 's · 關門延遲 ' + d.close_delay + 's';
  return '主門 ' + d.relay_main + 's · WG ' + d.relay_wg + 's · ' + (PM_PIN[d.access_mode] || ('PIN 模式 ' + d.access_mode));
}

function pmDrawSnapshots() {
  const box = $('pm-snaps');
  if (!box) return;
  if (!PM.snapshots.length) { box.innerHTML = '<p class="small muted">尚無快照</p>'; return; }
  box.innerHTML = '<ul class="pm-snap-list">' + PM.snapshots.map((s) => '<li data-pm-snap="' + esc(s.id) + '"><b>' + esc(s.name) + '</b> · ' +
    esc(s.device_name) + ' · ' + esc(localTimestamp(s.taken_at)) + ' · ' + esc(s.model) + ' 系列 · <span class="small">' +
    esc(pmSnapshotSummary(s)) + '</span> <button type="button" class="btn ghost sm" data-pm-snap-del="' + esc(s.id) + '">刪除</button></li>').join('') + '</ul>';
}

function pmDrawUsers(j) {
  const box = $('pm-users');
  if (!j.ok) { box.innerHTML = ''; pmMsg(j.msg || '讀回失敗', false); return; }
  const e = j.model === 'E';
  const two = (dev, prog) => esc(dev) + (prog && prog !== dev ? '<br><span class="small muted">' + esc(prog) + '</span>' : '');
  box.innerHTML = '<table class="grid"><thead><tr><th>位置</th><th>卡號</th><th>密碼</th><th>存取模式</th><th>時段</th><th>門</th><th>期限</th><th>反潛回</th>' +
    (e ? '<th>別名</th>' : '') + '</tr></thead><tbody>' + j.users.map((u) => u.ok
    ? '<tr><td>' + esc(u.user_no) + '</td><td>' + two(u.card, u.prog_card) + '</td><td>' + (u.has_pin ? '有' : '—') + '</td><td>' + esc(u.mode) +
      '</td><td>' + esc(u.zone) + '</td><td>' + esc(pmNum(u.doors)) + '</td><td>' + esc(u.expire || '') + '</td><td>' + (u.antipassback ? '是' : '') + '</td>' +
      (e ? '<td>' + two(u.alias === null ? '' : u.alias, u.prog_alias) + '</td>' : '') + '</tr>'
    : '<tr><td>' + esc(u.user_no) + '</td><td colspan="' + (e ? 8 : 7) + '" class="muted">' +
      (u.not_read ? '未讀取：卡機連續未回應，其後位置不再詢問' : '讀取失敗或空槽') + '</td></tr>').join('') + '</tbody></table>';
  const skipped = j.users.filter((u) => u.not_read).length;
  pmMsg('已讀回 ' + (j.users.length - skipped) + ' 位人員（' + j.model + ' 系列）' +
    (skipped ? '；卡機連續未回應，' + skipped + ' 位未讀取' : ''), !skipped);
}

// One group's write: the fields with device and kind, the reply's text, then every controller read again.
async function pmApply(kind, fields, confirmText) {
  if (!PM.key) { pmMsg('未選卡機', false); return; }
  if (confirmText && !confirm(confirmText)) return;
  pmMsg('套用並讀回核對中…', true);
  const j = await post('/api/params/apply', Object.assign({ device: PM.key, kind }, fields)).catch((err) => ({ ok: false, msg: err.message }));
  PM.list = null;
  await pmLoad('重新讀取中…');
  pmMsg(j.msg || '', !!j.ok);
}

function pmFlags(prefix) {
  const out = {};
  for (const [k] of PM_FLAGS) out[prefix + k] = $('pm-' + prefix + k).checked ? '1' : '0';
  return out;
}

async function pmTemplate() {
  const targets = Array.from(document.querySelectorAll('[data-pm-target]:checked')).map((b) => b.getAttribute('data-pm-target'));
  if (!targets.length) { pmMsg('請至少勾選一台目標卡機。', false); return; }
  $('tpl-dlg-body').textContent = '來源：' + pmDeviceLabel(pmEntry(PM.key)) + '\n目標：\n' + targets.map((t) => pmDeviceLabel(pmEntry(t) || { device: t, ok: true })).join('\n');
  if (!(await askConfirm('tpl-dialog', 'tpl-confirm', 'tpl-cancel'))) return;
  pmMsg('套用並逐台讀回核對中…', true);
  const j = await post('/api/params/template/apply', { source: PM.key, targets: targets.join(',') }).catch(() => null);
  const box = $('pm-tpl-result');
  if (!j) { pmMsg('未取得套用結果；請重新讀取各台核對，不會自動重送。', false); return; }
  if (!j.ok) { pmMsg(j.msg, false); return; }
  box.innerHTML = '<table class="grid"><tbody>' + j.results.map((r) => '<tr><td>' + esc(r.name) + '</td><td>' + (r.ok ? '✓ ' : '✗ ') + esc(r.result) + '</td></tr>').join('') + '</tbody></table>';
  pmMsg('完成：' + j.applied + '/' + j.total + ' 台讀回相符', j.applied === j.total);
}

async function pmClick(ev) {
  const t = ev.target;
  const id = t.id;
  const val = (x) => ($(x) ? $(x).value : '');
  if (id === 'pm-reload') { PM.list = null; return pmLoad('重新讀取中…'); }
  if (id === 'pm-apply-relay') return pmApply('relay', pmIsH(pmEntry(PM.key)) ? { main: val('pm-main'), alarm: val('pm-alarm') } : { main: val('pm-main'), wg: val('pm-wg'), alarm: val('pm-alarm'), lift: val('pm-lift') });
  if (id === 'pm-apply-close') return pmApply('closedelay', { close_delay: val('pm-close') });
  if (id === 'pm-apply-access') return pmApply('access', { pin_mode: val('pm-pin'), capacity: val('pm-cap'), free_main: $('pm-free-main').checked ? '1' : '0', free_wg: $('pm-free-wg').checked ? '1' : '0', black_uid: $('pm-black').checked ? '1' : '0' });
  if (id === 'pm-apply-master') return pmApply('master', { m0: val('pm-m0'), m1: val('pm-m1'), m2: val('pm-m2') }, '確定要覆寫三張主卡設定？');
  if (id === 'pm-apply-pw') return pmApply('editpw', { pw: val('pm-pw') }, '改 Edit 密碼會影響由鍵盤進入設定模式，確定套用？');
  if (id === 'pm-apply-options') {
    return pmApply('options', Object.assign({ main_close_delay: val('pm-main-close'), wg_close_delay: val('pm-wg-close'), arm_delay: val('pm-arm'), alarm_delay: val('pm-alarm-delay'), duress_code: val('pm-duress'), max_error_lock: val('pm-lock') }, pmFlags('main_'), pmFlags('wg_')), '套用進階選項會改動整台卡機的門禁行為，確定套用？');
  }
  if (id === 'pm-tpl-apply') return pmTemplate();
  if (id === 'pm-snap-save') {
    if (!PM.key) { pmMsg('未選卡機', false); return; }
    pmMsg('讀回卡機參數中…', true);
    const j = await post('/api/params/snapshot/save', { device: PM.key, name: val('pm-snap-name') }).catch((err) => ({ ok: false, msg: err.message }));
    pmMsg(j.msg, !!j.ok);
    if (j.ok) {
      $('pm-snap-name').value = '';
      const s = await getJson('/api/params/snapshots').catch(() => null);
      if (s && s.ok) { PM.snapshots = s.snapshots || []; pmDrawSnapshots(); }
    }
    return;
  }
  if (id === 'pm-users-read') {
    if (!PM.key) { pmMsg('未選卡機', false); return; }
    pmMsg('讀回人員資料中…', true);
    const j = await getJson('/api/params/users?device=' + encodeURIComponent(PM.key)).catch((err) => ({ ok: false, msg: err.message }));
    PM.users = j;
    pmDrawUsers(j);
    return;
  }
  if (id === 'pm-import') {
    if (!PM.key) { pmMsg('未選卡機', false); return; }
    const words = [['pm-imp-card', 'card'], ['pm-imp-pin', 'pin'], ['pm-imp-alias', 'alias']].filter(([b]) => $(b) && $(b).checked).map(([, w]) => w);
    if (!confirm('把卡機讀回的資料存回程式的人員資料？（不會改卡機或通行）')) return;
    const j = await post('/api/params/users/import', { device: PM.key, fields: words.join(','), overwrite: $('pm-imp-over').checked ? '1' : '0' }).catch((err) => ({ ok: false, msg: err.message }));
    pmMsg(j.msg, !!j.ok);
    if (j.ok) {
      const again = await getJson('/api/params/users?device=' + encodeURIComponent(PM.key)).catch(() => null);
      if (again) { pmDrawUsers(again); pmMsg(j.msg, true); }
    }
    return;
  }
  const del = t.getAttribute && t.getAttribute('data-pm-snap-del');
  if (del) {
    if (!confirm('刪除這個快照？')) return;
    const j = await post('/api/params/snapshot/delete', { id: del }).catch((err) => ({ ok: false, msg: err.message }));
    pmMsg(j.msg, !!j.ok);
    if (j.ok) { PM.snapshots = PM.snapshots.filter((s) => String(s.id) !== del); pmDrawSnapshots(); }
  }
}

(function wireParams() {
  const body = $('access-params-body');
  if (body) body.addEventListener('click', (ev) => { pmClick(ev).catch((err) => pmMsg(err.message, false)); });
})();

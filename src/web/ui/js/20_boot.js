// Start-up of the signed-in page: the account record, the body classes that show and hide what the account
// may use, the dealer brand, the forced dialogs, and the first view.

const WORD_NAMES = { system: '系統', people: '人員', attendance: '考勤', access: '門禁', payroll: '薪資', devices: '裝機', remote: '遠端開門' };
let BOOT_TIMERS = [];
const DEVICE_LIST_RELOAD_MS = 15000;

function roleText(auth) {
  if (auth.is_manager) return '主管';
  if (auth.person_user_no != null) return '員工自助';
  const words = (auth.permissions || []).map((w) => WORD_NAMES[w]).filter(Boolean);
  return words.length ? words.join('、') : '唯讀檢視者';
}

async function applyBrand() {
  let brand = null;
  try { brand = await getJson('/api/brand'); } catch (e) { brand = null; }
  if (!brand || !brand.ok || !brand.name) return;
  $('brand-name').textContent = brand.name;
  document.title = brand.name;
  if (brand.logo) {
    const img = $('brand-logo');
    img.src = '/api/brand/image?kind=logo&v=' + encodeURIComponent(brand.v || '');
    img.hidden = false;
  }
  const card = '<div class="vendor-card card"><div class="vc-main">' +
    (brand.logo ? '<img class="vc-logo" alt="" src="/api/brand/image?kind=logo&v=' + encodeURIComponent(brand.v || '') + '">' : '') +
    '<div><div class="vc-title small muted">安裝廠商</div><b>' + esc(brand.name) + '</b>' +
    (brand.phone ? '<div class="vc-k"><a href="tel:' + esc(brand.phone) + '">' + esc(brand.phone) + '</a></div>' : '') +
    (brand.email ? '<div class="vc-k"><a href="mailto:' + esc(brand.email) + '">' + esc(brand.email) + '</a></div>' : '') +
    (brand.line ? '<div class="vc-k">LINE：' + (/^https:\/\//.test(brand.line) ? '<a href="' + esc(brand.line) + '" rel="noopener" target="_blank">' +
      esc(brand.line) + '</a>' : esc(brand.line)) + '</div>' : '') + '</div></div>' +
    (brand.line_qr ? '<img class="vc-qr" alt="LINE QR" src="/api/brand/image?kind=line_qr&v=' + encodeURIComponent(brand.v || '') + '">' : '') + '</div>';
  document.querySelectorAll('.vendor-slot').forEach((el) => { el.innerHTML = card; });
}

async function boot() {
  wireAccountMenu();
  wireModules();
  wireWizard();
  wireUpdates();
  wireBackup();
  wireMigration();
  wireAttendanceRequests();
  wireAttendanceClose();
  wireManagerPage();
  wireAttendanceRequestDialogs();
  wireSelfAttendance();
  wireLeaveBalances();
  wireSelfServiceSettings();
  wireAttendancePolicy();
  wireAttendShifts();
  wireCalendarExceptions();
  wireAttendRoster();
  const res = await apiFetch('/api/auth/me');
  const me = await res.json();
  if (!me.ok) throw new Error(me.msg || '');
  AUTH = me;
  const body = document.body;
  body.classList.toggle('remote-session', !!me.remote);
  body.classList.toggle('support-lan', !!me.support_lan);

  if (me.support) {
    $('support-actor').textContent = String(me.username || '').replace(/^廠商遠端協助：/, '');
    $('support-scope').textContent = '客戶開放的權限：' + (me.support_group || '全部功能');
    $('support-lan-note').textContent = me.support_lan ? '' : '（部分設定只能由客戶在內網修改）';
    $('support-banner').hidden = false;
    $('password-open').hidden = true;
    BOOT_TIMERS.push(setInterval(() => { apiFetch('/api/auth/me').catch(() => null); }, 10000));
  }

  const mods = modulesState();
  body.classList.toggle('mod-att-off', mods.attendance === false);
  body.classList.toggle('mod-pay-off', mods.payroll === false);
  if (mods.scenario === 'community' || mods.scenario === 'lodging') startCommunityTerms();

  const name = String(me.username || '');
  $('session-info').textContent = name;
  $('account-avatar').textContent = (Array.from(name)[0] || '·').toUpperCase();
  $('account-btn').title = '權限：' + roleText(me);

  await applyBrand();

  if (hasPermission('system') && !me.remote && typeof startBranchHostScreen === 'function') {
    if (await startBranchHostScreen()) return;
  }

  if (me.must_change_password) { openPasswordDialog(true); return; }
  if (me.email_missing && !me.support) { openEmailDialog(); return; }

  for (const w of ['people', 'access', 'system', 'payroll', 'devices', 'remote']) body.classList.toggle('can-' + w, hasPermission(w));
  $('system-open').hidden = !firstSystemPage();

  const words = me.permissions || [];
  if (!words.length && (me.is_manager || me.person_user_no != null)) {
    const r = parseHash(location.hash || '#log/list');
    await go(r.module || 'log', r.page || 'list', false, location.hash || '#log/list');
    BOOT_TIMERS.push(setInterval(() => { if (!document.querySelector('section[data-view="log/list"]').hidden && typeof loadOverview === 'function') loadOverview(); }, 60000));
    return;
  }

  if ((hasPermission('access') || hasPermission('people')) && typeof loadCatalog === 'function') loadCatalog().catch(() => null);

  const params = new URLSearchParams(location.search);
  let first = params.get('view') ? '#' + params.get('view') : location.hash;
  if (!first && hasPermission('system')) {
    const state = await getJson('/api/setup-wizard/state').catch(() => null);
    if (state && state.completed === false) first = '#system/wizard';
  }
  const r = parseHash(first || '');
  if (r.module && r.page) await go(r.module, r.page, false, first);
  else { const [m, p] = homeRoute(); await go(m, p, false); }

  BOOT_TIMERS.push(setInterval(() => {
    if (document.hidden) return;
    const log = document.querySelector('section[data-view="log/list"]');
    if (log && !log.hidden && typeof loadOverview === 'function') loadOverview();
  }, 30000));
  // The doors held open, for the remote right: now and every 30 s while the page is visible.
  if (hasPermission('remote') && typeof refreshHoldBanner === 'function') {
    refreshHoldBanner();
    BOOT_TIMERS.push(setInterval(() => { if (!document.hidden) refreshHoldBanner(); }, 30000));
  }
  // The controller list and its header cells, while the access settings page shows them.
  BOOT_TIMERS.push(setInterval(() => {
    if (document.hidden) return;
    const list = document.querySelector('section[data-view="system/devices"]');
    if (list && !list.hidden && typeof reloadDeviceList === 'function') reloadDeviceList();
  }, DEVICE_LIST_RELOAD_MS));
}

// The migration page also offers to resume event collection held after a legacy import.
(function () {
  const open = OPENERS['system/migration'];
  OPENERS['system/migration'] = async (route) => {
    if (open) await open(route);
    try {
      const j = await getJson('/api/legacy/install/collection-status');
      const held = !!(j && j.ok && j.collection_paused);
      $('mig-resume').hidden = !held;
      if (held) $('mig-resume-note').textContent = '{{BRAND}} 事件收取仍暫停（包含服務重新啟動後）。先停止 701Voveda，再按下方按鈕確認恢復。';
    } catch (e) {
      $('mig-resume').hidden = true;
    }
  };
  document.addEventListener('click', async (ev) => {
    if (!ev.target || ev.target.id !== 'mig-resume-btn') return;
    if (!confirm('請先在 Windows 工作管理員確認 VorIvurer.exe（701Voveda）已停止。系統也會再檢查程序；若仍執行，將拒絕恢復收取。繼續嗎？')) return;
    try {
      const j = await post('/api/legacy/install/confirm-collection', {});
      setFeedback('mig-resume-feedback', j.msg || '', !!j.ok);
      if (j.ok) $('mig-resume').hidden = true;
    } catch (e) {
      setFeedback('mig-resume-feedback', e.message, false);
    }
  });
})();

function startBoot() {
  boot().catch((e) => {
    if (e && e.message === '登入已失效') return;
    toast('設定載入失敗，請重新整理。', false);
  });
}
// The scripts after this one (the branch dialogs) must be in place before start-up asks for them.
if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', startBoot);
else startBoot();

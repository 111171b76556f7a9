// Navigation: which pages exist and who may see them, the main menu, the sub-menu and the tab row, routing
// through the address's hash, the CSV writer, and the system pages: the set-up wizard, updates, backup and restore,
// and the legacy migration with its browser-side conversion of picked folders.

const MENU = [
  { key: 'log', name: '進出紀錄', pages: [['list', '進出紀錄', '刷卡、開門與拒絕的紀錄。']] },
  { key: 'rooms', name: '房間', pages: [['list', '房間', '依樓層顯示各房間。']] },
  { key: 'people', name: '人員', rows: [['list', 'departments'], ['enroll']], pages: [
    ['list', '人員名單', '人員、卡號與門禁狀態。'], ['departments', '部門與職務', '部門、職務與任職異動。'],
    ['enroll', '連續感應建卡', '在卡機上連續感應卡片建立人員。'], ['person', '人員資料', '一位人員的資料。'],
    ['new', '新增人員', '建立一位新的人員。'], ['settings', '人員設定', '人員照片與匯出入格式。']] },
  { key: 'attendance', name: '考勤', pages: [
    ['daily', '今日出勤', '今天每個人的出勤。'], ['requests', '待審核', '補登、加班與請假申請。'],
    ['schedule', '班表排班', '人員排班、班表方案與行事曆。'], ['close', '月結核對', '核對並結算月份。'],
    ['settings', '考勤設定', '班別、出勤規則、假別額度與員工自助。'], ['manager', '主管審核', '你負責的人員的申請與出勤。', 'hidden'],
    ['reports', '考勤報表', '考勤報表。', 'hidden']] },
  { key: 'payroll', name: '薪資', pages: [
    ['profiles', '人員薪資', '每個人的薪資設定。'], ['calculate', '月薪試算與定稿', '試算、核准與重開月薪。'],
    ['insurance', '勞健保與勞退', '投保級距與保費計算。', 'planned'], ['payslips', '薪資單與轉帳', '薪資單與轉帳檔。', 'planned'],
    ['settings', '薪資設定', '官方費率與稅表。']] },
  { key: 'self', name: '員工專區', pages: [
    ['attendance', '我的出勤', '你的打卡、出勤與申請。'], ['requests', '我的申請', '你的申請紀錄。', 'planned'],
    ['payslips', '我的薪資單', '你的薪資單。', 'planned']] },
  { key: 'access', name: '門禁', rows: [['groups', 'times', 'holidays'], ['remote', 'auto', 'lifts'], ['fingerprints', 'sync']], pages: [
    ['groups', '門組', '每台卡機可通行的門。'], ['times', '時段', '通行時段。'], ['holidays', '假日', '假日與補班日。'],
    ['remote', '遠端開門', '從這裡開門。'], ['auto', '自動開門', '依時段自動開門。'], ['lifts', '樓層控制', '電梯卡機與用戶可搭的樓層。'],
    ['fingerprints', '複製指紋', '在卡機之間複製指紋。'], ['sync', '同步卡機', '把設定寫入卡機。'],
    ['settings', '門禁設定', '卡機清單與開門設定。'], ['params', '開門設定', '卡機參數。', 'hidden'],
    ['ledger', '卡機名單核對', '讀回卡機的人員名單。', 'hidden'], ['enroll', '感應建卡', '感應建卡已改到人員。', 'hidden']] },
  { key: 'system', name: '系統設定', pages: [
    ['accounts', '帳號與權限', '帳號、群組與權限。'], ['modules', '使用情境與功能', '使用情境與功能開關。'],
    ['lan', '內網存取與連接埠', '內網 HTTPS 與管理頁連接埠。'], ['cloud', '雲端服務', '遠端存取與雲端備份。'],
    ['backup', '備份與還原', '還原點與每日備份。'], ['audit', '操作紀錄', '登入與操作紀錄。'],
    ['updates', '版本與更新', '線上更新。'], ['migration', '舊系統整體匯入', '從 701 匯入。'],
    ['wizard', '首次設定精靈', '一步步完成新主機的設定。'], ['company', '公司與據點', '公司與據點資料。', 'planned'],
    ['connection', '遠端連線', '遠端連線設定。', 'planned'], ['devices', '卡機清單', '卡機清單。', 'hidden']] },
];
const MAIN_MENU = ['log', 'rooms', 'access', 'people', 'attendance', 'payroll', 'self'];
const MAIN_MENU_LABELS = { self: '我的出勤' };

const TABS = {
  'access/settings': { def: 'list', tabs: [['list', '基本', ['system/devices', 'access/params']], ['door', '開門設定', ['system/devices', 'access/params']], ['adv', '進階', ['system/devices', 'access/params']]] },
  'people/settings': { def: 'photos', tabs: [['photos', '人員照片', ['people/photos']], ['format', '匯出入格式', ['people/format']]] },
  'attendance/schedule': { def: 'roster', tabs: [['roster', '人員排班', ['attendance/workbench-roster']], ['rules', '班表方案', ['attendance/workbench-rules']], ['calendar', '行事曆', ['attendance/calendar']]] },
  'attendance/settings': { def: 'shifts', tabs: [['shifts', '共用班別', ['attendance/workbench-shifts']], ['policy', '出勤規則', ['attendance/policy']], ['balances', '假別額度', ['attendance/balances']], ['selfservice', '員工自助與審核', ['attendance/selfservice']]] },
  'payroll/settings': { def: 'sources', tabs: [['sources', '官方費率與稅表', ['payroll/sources']]] },
};

const MOVED = {
  'overview/health': ['log/list'], 'overview/todo': ['log/list'], 'access/log': ['log/list'],
  'access/apply': ['access/sync'], 'access/jobs': ['access/sync'],
  'system/devices': ['access/settings', 'list'], 'access/devices': ['access/settings', 'list'], 'access/params': ['access/settings', 'door'],
  'system/selfservice': ['attendance/settings', 'selfservice'],
  'attendance/shifts': ['attendance/settings', 'shifts'], 'attendance/roster': ['attendance/schedule', 'roster'],
  'attendance/manager': ['attendance/requests'], 'attendance/reports': ['attendance/daily'],
  'payroll/sources': ['payroll/settings', 'sources'], 'people/positions': ['people/departments'], 'people/import': ['system/migration'],
};

const PAGE_PERMISSION = {
  rooms: 'access', people: 'people', attendance: 'attendance', payroll: 'payroll',
  'access/params': 'devices', 'access/ledger': 'devices', 'access/settings': 'devices', 'access/auto': 'devices',
  'access/remote': 'remote', 'system/devices': 'devices',
};
const ITEM_KEYS = {
  'people/list': 'people.list', 'people/person': 'people.list', 'people/new': 'people.list', 'people/enroll': 'people.enroll',
  'people/departments': 'people.org', 'people/positions': 'people.org', 'people/settings': 'people.settings',
  'access/groups': 'access.groups', 'access/times': 'access.times', 'access/holidays': 'access.holidays', 'access/lifts': 'access.lifts',
  'access/fingerprints': 'access.fingerprints', 'access/sync': 'access.sync',
  'attendance/daily': 'attendance.daily', 'attendance/requests': 'attendance.review', 'attendance/schedule': 'attendance.schedule',
  'attendance/close': 'attendance.close', 'attendance/reports': 'attendance.reports', 'attendance/settings': 'attendance.settings',
  'payroll/profiles': 'payroll.profiles', 'payroll/calculate': 'payroll.calculate', 'payroll/settings': 'payroll.settings',
  'system/accounts': 'system.accounts', 'system/modules': 'system.modules', 'system/lan': 'system.lan', 'system/cloud': 'system.cloud',
  'system/backup': 'system.backup', 'system/audit': 'system.audit', 'system/updates': 'system.updates',
  'system/migration': 'system.migration', 'system/wizard': 'system.migration',
};

const OPENERS = {};
let ROUTE = { module: '', page: '', tab: '', query: new URLSearchParams() };
const TAB_MEMORY = {};

function hasPermission(word) { return !!(AUTH && (AUTH.permissions || []).includes(word)); }
function itemDenied(key) {
  if (!AUTH || !(AUTH.denied || []).includes(key)) return false;
  return hasPermission(String(key).split('.')[0]);
}
function modulesState() { return (AUTH && AUTH.modules) || { scenario: 'company', attendance: true, payroll: true }; }
function isCommunity() { return modulesState().scenario === 'community'; }
function isLodging() { return modulesState().scenario === 'lodging'; }
function isPlainViewer() {
  return !!AUTH && AUTH.role === 'viewer' && !(AUTH.permissions || []).length && AUTH.person_user_no == null && !AUTH.is_manager;
}
function isReadOnlyViewer() { return !!AUTH && !(AUTH.permissions || []).length; }

function pageOf(module, page) {
  const m = MENU.find((x) => x.key === module);
  if (!m) return null;
  const p = m.pages.find((x) => x[0] === page);
  return p ? { module: m, key: p[0], name: p[1], desc: p[2], flag: p[3] || '' } : null;
}

function canSee(module, page) {
  const view = module + '/' + page;
  const key = ITEM_KEYS[view];
  if (key && itemDenied(key)) return false;
  if (view === 'people/enroll') return hasPermission('people') && hasPermission('access');
  if (view === 'people/person') return hasPermission('people') || hasPermission('access');
  if (view === 'people/new') return hasPermission('people');
  const mods = modulesState();
  if ((module === 'attendance' || (module === 'self' && page !== 'payslips')) && mods.attendance === false) return false;
  if ((module === 'payroll' || view === 'self/payslips') && mods.payroll === false) return false;
  if (view === 'attendance/manager' && AUTH && AUTH.is_manager) return true;
  if (view === 'self/attendance' && AUTH && AUTH.person_user_no != null) return true;
  if (view === 'log/list') {
    if ((AUTH && (AUTH.permissions || []).length) || isPlainViewer()) return true;
    return !!AUTH && (AUTH.is_manager || AUTH.person_user_no != null) && AUTH.self_log !== false;
  }
  if (view === 'system/migration') {
    return hasPermission('system') && hasPermission('people') && (mods.attendance === false || hasPermission('attendance'));
  }
  if (TABS[view]) return visibleTabs(view).length > 0;
  if (view === 'rooms/list') return !!(AUTH && AUTH.power_savers) && (hasPermission('access') || isPlainViewer());
  if (module === 'self') return hasPermission('payroll') && page === 'payslips';
  const word = PAGE_PERMISSION[view] || PAGE_PERMISSION[module] || ({ access: 'access', system: 'system' })[module] || '';
  if (word && hasPermission(word)) return true;
  return isPlainViewer() && (view === 'log/list' || view === 'rooms/list' || view === 'people/list');
}

function sectionAllowed(view) {
  if (view === 'attendance/balances') return hasPermission('attendance') && (hasPermission('people') || hasPermission('system'));
  const [m, p] = view.split('/');
  if (view === 'system/devices' || view === 'access/params') return hasPermission('devices');
  if (m && p && pageOf(m, p)) return canSee(m, p);
  // A section that is not a page of its own (a tab's part) needs the word of its module.
  const word = PAGE_PERMISSION[view] || PAGE_PERMISSION[m];
  return !word || hasPermission(word);
}

function visibleTabs(view) {
  const t = TABS[view];
  if (!t) return [];
  return t.tabs.filter((tab) => tab[2].some(sectionAllowed));
}

function menuPages(module) {
  const m = MENU.find((x) => x.key === module);
  if (!m) return [];
  const closeOrDaily = canSee('attendance', 'daily') || canSee('attendance', 'close');
  return m.pages.filter((p) => p[0] !== 'person' && p[0] !== 'new' && p[3] !== 'hidden' &&
    !(module === 'attendance' && p[0] === 'reports' && closeOrDaily) && (p[3] === 'planned' || canSee(module, p[0])));
}

function homeRoute() {
  if (canSee('log', 'list')) return ['log', 'list'];
  for (const m of ['people', 'attendance', 'access', 'system', 'payroll', 'self']) {
    const p = menuPages(m).find((x) => x[3] !== 'planned');
    if (p) return [m, p[0]];
  }
  return ['log', 'list'];
}

function firstSystemPage() {
  const p = menuPages('system').find((x) => x[3] !== 'planned');
  return p ? p[0] : null;
}

function moduleVisible(key) {
  if (key === 'rooms') return canSee('rooms', 'list');
  if (key === 'self') return !!AUTH && AUTH.person_user_no != null && canSee('self', 'attendance');
  return menuPages(key).some((p) => p[3] !== 'planned');
}

function moduleEntry(key) {
  if (key === 'self') return ['self', 'attendance'];
  if (key === 'attendance') {
    if (AUTH && AUTH.is_manager && canSee('attendance', 'manager')) return ['attendance', 'manager'];
    if (canSee('attendance', 'daily')) return ['attendance', 'daily'];
  }
  const p = menuPages(key).find((x) => x[3] !== 'planned');
  return p ? [key, p[0]] : homeRoute();
}

const ICONS = {
  log: '<path d="M4 6h16M4 12h16M4 18h10"/>', rooms: '<path d="M3 21V8l9-5 9 5v13"/><path d="M9 21v-6h6v6"/>',
  access: '<rect x="5" y="11" width="14" height="10" rx="2"/><path d="M8 11V7a4 4 0 0 1 8 0v4"/>',
  people: '<circle cx="9" cy="8" r="3"/><path d="M3 20a6 6 0 0 1 12 0"/><path d="M16 4a3 3 0 0 1 0 6M21 20a6 6 0 0 0-4-5.6"/>',
  attendance: '<circle cx="12" cy="12" r="9"/><path d="M12 7v5l3 2"/>', payroll: '<rect x="3" y="6" width="18" height="12" rx="2"/><circle cx="12" cy="12" r="2.5"/>',
  self: '<circle cx="12" cy="8" r="4"/><path d="M4 21a8 8 0 0 1 16 0"/>',
  settings: '<circle cx="12" cy="12" r="3"/><path d="M19.4 15a1.7 1.7 0 0 0 .3 1.8l.1.1a2 2 0 1 1-2.8 2.8l-.1-.1a1.7 1.7 0 0 0-1.8-.3 1.7 1.7 0 0 0-1 1.5V21a2 2 0 1 1-4 0v-.1a1.7 1.7 0 0 0-1.1-1.5 1.7 1.7 0 0 0-1.8.3l-.1.1a2 2 0 1 1-2.8-2.8l.1-.1a1.7 1.7 0 0 0 .3-1.8 1.7 1.7 0 0 0-1.5-1H3a2 2 0 1 1 0-4h.1a1.7 1.7 0 0 0 1.5-1.1 1.7 1.7 0 0 0-.3-1.8l-.1-.1a2 2 0 1 1 2.8-2.8l.1.1a1.7 1.7 0 0 0 1.8.3H9a1.7 1.7 0 0 0 1-1.5V3a2 2 0 1 1 4 0v.1a1.7 1.7 0 0 0 1 1.5 1.7 1.7 0 0 0 1.8-.3l.1-.1a2 2 0 1 1 2.8 2.8l-.1.1a1.7 1.7 0 0 0-.3 1.8V9a1.7 1.7 0 0 0 1.5 1H21a2 2 0 1 1 0 4h-.1a1.7 1.7 0 0 0-1.5 1z"/>',
};
function icon(name) { return '<svg class="icon" viewBox="0 0 24 24" aria-hidden="true">' + (ICONS[name] || ICONS.log) + '</svg>'; }

function drawMainMenu() {
  const nav = $('modules');
  if (!nav) return;
  nav.innerHTML = MAIN_MENU.filter(moduleVisible).map((key) => {
    const m = MENU.find((x) => x.key === key);
    const current = ROUTE.module === key ? ' aria-current="page"' : '';
    return '<button class="btn navitem" data-module="' + key + '" data-nav-module="' + key + '"' + current + '>' + icon(key) +
      '<span>' + esc(MAIN_MENU_LABELS[key] || m.name) + '</span></button>';
  }).join('');
}

function drawSubMenu() {
  const sub = $('subnav');
  const bar = $('topbar');
  const m = MENU.find((x) => x.key === ROUTE.module);
  if (!sub || !bar || !m) return;
  const pages = menuPages(m.key).filter((p) => p[3] !== 'planned');
  const normal = pages.filter((p) => p[0] !== 'settings' || m.key === 'system');
  const settings = m.key === 'system' ? null : pages.find((p) => p[0] === 'settings');
  const link = (p, cls) => '<button class="btn sm ' + (cls || '') + '" data-go="' + m.key + '/' + p[0] + '"' +
    (ROUTE.page === p[0] ? ' aria-current="page"' : '') + '>' + (cls ? icon('settings') : '') + esc(p[1]) +
    (m.key === 'attendance' && p[0] === 'requests' ? ' <span class="badge warn" data-req-badge' +
      (ATT_INBOX_PENDING > 0 ? '' : ' hidden') + '>' + ATT_INBOX_PENDING + '</span>' : '') + '</button>';
  sub.innerHTML = normal.map((p) => link(p)).join('') + (settings ? link(settings, 'sub-settings') : '');
  const tabs = drawTabs();
  const count = normal.length + (settings ? 1 : 0);
  bar.hidden = count < 2 && !tabs;
  if (!bar.hidden && window.innerWidth <= 700) {
    const cur = sub.querySelector('[aria-current="page"]');
    if (cur) sub.scrollLeft = Math.max(0, cur.offsetLeft - 24);
  }
}

function drawTabs() {
  const row = $('tabrow');
  if (!row) return false;
  const view = ROUTE.module + '/' + ROUTE.page;
  const tabs = visibleTabs(view);
  if (tabs.length < 2 || view === 'access/settings') { row.hidden = true; row.innerHTML = ''; return false; }
  row.hidden = false;
  row.innerHTML = '<div class="seg" role="tablist">' + tabs.map((t) => '<button role="tab" data-tab="' + t[0] + '" aria-selected="' +
    (t[0] === ROUTE.tab ? 'true' : 'false') + '">' + esc(t[1]) + '</button>').join('') + '</div>';
  return true;
}

function showPlanned(page) {
  const box = $('planned-view');
  const pages = menuPages(page.module.key);
  box.innerHTML = '<div class="view-head"><h2>' + esc(page.module.name) + ' · ' + esc(page.name) +
    '</h2><span class="badge warn">規劃中 · 尚未實作</span></div><p class="muted">' + esc(page.desc) + '</p><div class="cards">' +
    pages.map((p) => '<div class="card"><b>' + esc(p[1]) + (p[3] === 'planned' ? ' · 規劃中' : '') + '</b><p class="small muted">' +
      esc(p[3] === 'planned' ? p[2] : '已可使用') + '</p></div>').join('') + '</div>';
  box.hidden = false;
}

function parseHash(hash) {
  const h = String(hash || '').replace(/^#/, '');
  const [pathPart, queryPart] = h.split('?');
  const [module, page, tab] = (pathPart || '').split('/');
  return { module: module || '', page: page || '', tab: tab || '', query: new URLSearchParams(queryPart || '') };
}

// ---- Attendance workbench panes ------------------------------------------------------------------------------
// The attendance pages the workbench section serves, by page or page and tab; any other route has no pane.
const WORKBENCH_PANES = {
  'attendance/daily': 'daily', 'attendance/schedule/roster': 'roster', 'attendance/schedule/rules': 'rules',
  'attendance/settings/shifts': 'shifts',
};
function workbenchPane(module, page, tab) {
  return WORKBENCH_PANES[module + '/' + page] || WORKBENCH_PANES[module + '/' + page + '/' + tab] || null;
}
// Before a route change: the workbench may refuse it (a write running, unsaved editor changes declined).
function workbenchMayNavigate(pane, module, page, tab) {
  const wb = window.attendanceWorkbench;
  if (!wb || typeof wb.mayNavigate !== 'function') return true;
  return wb.mayNavigate(pane, module + '/' + page + '/' + tab !== ROUTE.module + '/' + ROUTE.page + '/' + ROUTE.tab) !== false;
}
// After it: the workbench section stands in for the frames of its pages; true when a pane is shown.
async function showWorkbenchPane(pane) {
  const section = document.querySelector('main section.att-wb');
  const wb = window.attendanceWorkbench;
  if (!section || !wb || typeof wb.showPage !== 'function') return false;
  section.hidden = !pane;
  if (pane) {
    document.querySelectorAll('main section[data-view="attendance/daily"], main section[data-view^="attendance/workbench-"]')
      .forEach((s) => { s.hidden = true; });
  }
  try { await wb.showPage(pane); } catch (e) { toast('資料載入失敗，請重新整理。', false); }
  return !!pane;
}

// Routes to module/page: moved addresses, visibility, leave checks, the hash, the sections and the opener.
async function go(module, page, addHistory, targetHash) {
  if (addHistory === undefined) addHistory = true;
  document.querySelectorAll('dialog.drawer[open]').forEach((d) => d.close());
  let query = targetHash ? parseHash(targetHash).query : new URLSearchParams();
  let tab = targetHash ? parseHash(targetHash).tab : '';
  let view = module + '/' + page;
  if (view === 'attendance/daily' && query.has('requests')) { view = 'attendance/requests'; query.delete('requests'); }
  if (view === 'system/settings') { const first = firstSystemPage(); view = 'system/' + (first || 'audit'); }
  if (view === 'overview/todo' && typeof OVW === 'object') OVW.focus = true;  // the to-do bar opens and scrolls into view
  if (MOVED[view]) { const to = MOVED[view]; if (to[1]) tab = to[1]; view = to[0]; }
  // The old rights page held groups, times and fingerprints as tabs: its address opens the one last used.
  if (view === 'access/rights') { view = 'access/' + (RIGHTS_TABS.includes(tab) ? tab : TAB_MEMORY['access/rights'] || 'groups'); tab = ''; }
  [module, page] = view.split('/');
  const info = pageOf(module, page);
  if (!info || (info.flag !== 'planned' && !canSee(module, page))) { [module, page] = homeRoute(); tab = ''; }
  if (dirty && ROUTE.module === 'people' && ROUTE.page === 'person' && !(module === 'people' && page === 'person')) {
    if (!confirm('人員有尚未儲存的修改，確定離開？')) { history.replaceState(null, '', routeHash(ROUTE)); return; }
    dirty = false;
  }
  // The door-group and time-zone editors ask before their unsaved changes are dropped (and refuse while saving).
  const leaving = ROUTE.module + '/' + ROUTE.page;
  if (leaving !== module + '/' + page && !editorMayLeave(leaving)) {
    history.replaceState(null, '', location.pathname + routeHash(ROUTE));
    return;
  }
  const full = module + '/' + page;
  if (TABS[full]) {
    const visible = visibleTabs(full).map((t) => t[0]);
    const wanted = tab || query.get('tab') || TAB_MEMORY[full];
    tab = visible.includes(wanted) ? wanted : (visible.includes(TABS[full].def) ? TABS[full].def : visible[0] || '');
  } else {
    tab = '';
  }
  const wbPane = workbenchPane(module, page, tab);
  if (!workbenchMayNavigate(wbPane, module, page, tab)) { history.replaceState(null, '', location.pathname + routeHash(ROUTE)); return; }
  // Captures of the page being left stop with it.
  if (leaving !== full && (leaving === 'people/person' || leaving === 'people/new') && typeof pfStopCapture === 'function') pfStopCapture();
  if (module === 'access' && RIGHTS_TABS.includes(page)) TAB_MEMORY['access/rights'] = page;
  query.delete('view');
  if (module === 'attendance' && tab) query.set('tab', tab);
  ROUTE = { module, page, tab, query };
  const hash = routeHash(ROUTE);
  if (location.hash !== hash) {
    if (addHistory && module === 'attendance') history.pushState(null, '', hash);
    else history.replaceState(null, '', location.pathname + hash);
  }
  showRoute();
  if (await showWorkbenchPane(wbPane)) return;
  // The page's own opener, then those of the sections its current tab shows.
  const tabViews = TABS[full] ? ((TABS[full].tabs.find((x) => x[0] === tab) || [])[2] || []).filter(sectionAllowed) : [];
  for (const opener of [OPENERS[full]].concat(tabViews.filter((v) => v !== full).map((v) => OPENERS[v]))) {
    if (!opener) continue;
    try { await opener(ROUTE); } catch (e) { toast('資料載入失敗，請重新整理。', false); }
  }
}

const RIGHTS_TABS = ['groups', 'times', 'fingerprints'];
function editorMayLeave(view) {
  if (view === 'access/groups' && typeof grpMayLeave === 'function') return grpMayLeave();
  if (view === 'access/times' && typeof tzMayLeave === 'function') return tzMayLeave();
  return true;
}

function routeHash(r) {
  const q = r.query && r.query.toString();
  return '#' + r.module + '/' + r.page + (q ? '?' + q : '');
}

function showRoute() {
  const full = ROUTE.module + '/' + ROUTE.page;
  const info = pageOf(ROUTE.module, ROUTE.page);
  let shown = [full];
  if (TABS[full]) {
    const t = TABS[full].tabs.find((x) => x[0] === ROUTE.tab);
    shown = t ? t[2].filter(sectionAllowed) : [];
  }
  document.querySelectorAll('main section[data-view]').forEach((s) => { s.hidden = !shown.includes(s.getAttribute('data-view')); });
  const planned = $('planned-view');
  if (planned) planned.hidden = true;
  if (info && info.flag === 'planned') showPlanned(info);
  drawMainMenu();
  drawSubMenu();
  window.scrollTo(0, 0);
}

document.addEventListener('click', (ev) => {
  const t = ev.target.closest('[data-go],[data-nav-module],[data-tab]');
  if (!t) return;
  if (t.hasAttribute('data-tab')) {
    const full = ROUTE.module + '/' + ROUTE.page;
    TAB_MEMORY[full] = t.getAttribute('data-tab');
    if (ROUTE.module === 'attendance') { go(ROUTE.module, ROUTE.page, true, '#' + full + '/' + TAB_MEMORY[full]); return; }
    ROUTE.tab = TAB_MEMORY[full];
    showRoute();
    return;
  }
  ev.preventDefault();
  if (t.hasAttribute('data-nav-module')) {
    const [m, p] = moduleEntry(t.getAttribute('data-nav-module'));
    go(m, p);
    return;
  }
  const parts = t.getAttribute('data-go').split('/');
  go(parts[0], parts[1], true, parts[2] ? '#' + parts[0] + '/' + parts[1] + '/' + parts[2] : undefined);
});

window.addEventListener('hashchange', () => {
  const r = parseHash(location.hash);
  if (r.module + '/' + r.page === ROUTE.module + '/' + ROUTE.page && r.query.toString() === ROUTE.query.toString()) return;
  go(r.module, r.page, false, location.hash);
});

// CSV written in the browser: UTF-8 with a byte-order mark, CR LF line ends, every cell quoted, and a leading
// apostrophe before cells a spreadsheet would read as a formula.
function csvCell(value) {
  let s = value === null || value === undefined ? '' : String(value);
  if (/^[\s\x00-\x1f]*[=+@-]/.test(s)) s = "'" + s;
  return '"' + s.replace(/"/g, '""') + '"';
}
function csvText(rows) { return '\ufeff' + rows.map((r) => r.map(csvCell).join(',')).join('\r\n') + '\r\n'; }
function downloadText(name, text, mime) {
  downloadBlob(name, new Blob([text], { type: mime || 'text/csv;charset=utf-8' }));
}

// ---- Set-up wizard ------------------------------------------------------------------------------------------
const WZ = { state: null, data: {}, detect: { client_detected: false, server_detected: false }, backupDir: '', retention: {} };
const WZ_TITLES = ['管理者與主機用途', '使用情境與安裝方式', '公司資料', '連接卡機', '行業與薪資', '人員資料', '備份位置', '完成檢查'];

function wzRadio(name) { const el = document.querySelector('input[name="' + name + '"]:checked'); return el ? el.value : ''; }
function wzSetRadio(name, value) { document.querySelectorAll('input[name="' + name + '"]').forEach((el) => { el.checked = el.value === value; }); }

function wzPageData() {
  const out = {};
  for (const name of ['host_role', 'usage_scenario', 'installation_mode', 'industry_template_id', 'people_import_method']) {
    const v = wzRadio(name);
    if (v) out[name] = v;
  }
  document.querySelectorAll('[data-wz]').forEach((el) => { out[el.getAttribute('data-wz')] = el.value.trim(); });
  return out;
}

function wzFill() {
  const d = WZ.data;
  wzSetRadio('host_role', d.host_role || 'standalone');
  wzSetRadio('usage_scenario', d.usage_scenario || modulesState().scenario || 'company');
  const legacy = WZ.detect.client_detected || WZ.detect.server_detected;
  wzSetRadio('installation_mode', d.installation_mode || (legacy ? '701' : 'fresh'));
  wzSetRadio('industry_template_id', d.industry_template_id || 'none');
  wzSetRadio('people_import_method', d.people_import_method || (legacy ? '701' : 'later'));
  document.querySelectorAll('[data-wz]').forEach((el) => { el.value = d[el.getAttribute('data-wz')] || ''; });
}

function wzShow() {
  const step = WZ.state.step;
  document.querySelectorAll('.wz-step').forEach((el) => { el.hidden = el.id !== 'wz-step-' + step; });
  $('wz-title').textContent = WZ_TITLES[step - 1];
  $('wz-progress').textContent = '第 ' + step + ' 步／8 步 · ' + (WZ.state.completed ? '已完成（可重新設定）' : '進行中');
  $('wz-steps').innerHTML = WZ_TITLES.map((t, i) => '<span class="badge"' + (i + 1 === step ? ' aria-current="step"' : '') + '>' +
    (i + 1) + ' ' + esc(t) + '</span>').join('');
  $('wz-user').textContent = (AUTH && AUTH.username) || '';
  $('wz-skip').hidden = step === 2;
  $('wz-back').disabled = step === 1;
  $('wz-next').textContent = step === 8 ? '完成並保存' : '下一步';
  $('wz-branch-box').hidden = wzRadio('host_role') !== 'branch';
  $('wz-migrate-link').hidden = wzRadio('installation_mode') !== '701';
  $('wz-payroll-off').hidden = modulesState().payroll !== false;
  $('wz-templates').hidden = modulesState().payroll === false;
  setFeedback('wz-step-feedback', '', true);
}

async function openWizard() {
  const [state, detect, company, schedule] = await Promise.all([
    getJson('/api/setup-wizard/state').catch(() => null),
    getJson('/api/setup-wizard/detect-701').catch(() => null),
    getJson('/api/setup-wizard/company').catch(() => null),
    getJson('/api/backups/schedule').catch(() => null),
  ]);
  WZ.state = state && typeof state.step === 'number' ? state : { completed: false, step: 1, data: {} };
  WZ.data = Object.assign({}, WZ.state.data || {});
  WZ.detect = detect && typeof detect.client_detected === 'boolean' ? detect : { client_detected: false, server_detected: false };
  if (company && company.ok) {
    if (WZ.data.company_name === undefined) WZ.data.company_name = company.company_name || '';
    if (WZ.data.attendance_day_cutoff === undefined) WZ.data.attendance_day_cutoff = company.attendance_day_cutoff || '03:59';
    WZ.companyCutoff = company.attendance_day_cutoff || '03:59';
  }
  if (WZ.data.attendance_day_cutoff === undefined) WZ.data.attendance_day_cutoff = '03:59';
  if (schedule && schedule.ok) {
    WZ.backupDir = schedule.secondary_dir || '';
    WZ.retention = { local_retention: schedule.local_retention, secondary_retention: schedule.secondary_retention };
    if (WZ.data.backup_location === undefined) WZ.data.backup_location = WZ.backupDir;
  }
  WZ.state.step = Math.min(8, Math.max(1, Number(WZ.state.step) || 1));
  wzFill();
  wzShow();
  setFeedback('wz-feedback', '', true);
}

async function wzSave(step, completed) {
  setFeedback('wz-feedback', '正在保存設定進度…', true);
  const data = Object.assign({}, WZ.data, wzPageData());
  const res = await apiFetch('/api/setup-wizard/state', {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', 'X-CSRF-Token': (AUTH && AUTH.csrf) || '' },
    body: JSON.stringify({ completed: !!completed, step, data }),
  });
  const j = await res.json().catch(() => ({ ok: false, msg: '設定進度保存失敗' }));
  if (!j.ok) { setFeedback('wz-feedback', j.msg || '設定進度保存失敗', false); return false; }
  WZ.data = data;
  WZ.state = { completed: !!completed, step, data };
  setFeedback('wz-feedback', '進度已保存。', true);
  return true;
}

// Applies the current step's own change; a text when it refuses, null when the wizard may move on.
async function wzApply(step) {
  const d = wzPageData();
  if (step === 2) {
    if (!d.usage_scenario) return '請選擇使用情境；之後可在「系統設定 → 使用情境與功能」修改。';
    if (d.usage_scenario !== modulesState().scenario) {
      const on = d.usage_scenario === 'company' ? 'on' : 'off';
      const j = await post('/api/modules/save', { scenario: d.usage_scenario, attendance: on, payroll: on });
      if (!j.ok) return j.msg || '使用情境保存失敗';
      WZ.reload = true;
    }
  }
  if (step === 3) {
    if (!d.company_name) return '請填寫公司名稱；也可以選擇略過。';
    const oldCut = WZ.companyCutoff || '03:59';
    const newCut = d.attendance_day_cutoff || oldCut;
    if (newCut !== oldCut && !confirm('換日時間將由 ' + oldCut + ' 改為 ' + newCut + '。未結算歷史資料會依新規則重算。要保存嗎？')) return '未變更公司資料。';
    const j = await post('/api/setup-wizard/company', { company_name: d.company_name, attendance_day_cutoff: newCut });
    if (!j.ok) return j.msg || '公司資料保存失敗';
    WZ.companyCutoff = newCut;
  }
  if (step === 5 && modulesState().payroll !== false) {
    const j = await post('/api/payroll/templates/select', { template_id: d.industry_template_id || 'none' });
    if (!j.ok) return j.msg || '行業範本保存失敗';
  }
  if (step === 7) {
    if (!d.backup_location) return '請提供備份位置，或選擇略過。';
    const t = await post('/api/setup-wizard/backup-test', { path: d.backup_location });
    if (!t.ok) return t.msg || '測試失敗；請確認資料夾權限。';
    if (d.backup_location !== WZ.backupDir) {
      if (!confirm('將第二份每日備份位置改為：' + d.backup_location + '。要保存此設定嗎？')) return '路徑已測試可寫，但排程位置未變更。';
      const j = await post('/api/backups/schedule', Object.assign({ secondary_dir: d.backup_location }, WZ.retention));
      if (!j.ok) return j.msg || '備份排程保存失敗';
      WZ.backupDir = d.backup_location;
    }
  }
  return null;
}

async function wzMove(delta, apply) {
  const step = WZ.state.step;
  const buttons = [$('wz-back'), $('wz-skip'), $('wz-next')];
  buttons.forEach((b) => { b.disabled = true; });
  try {
    if (apply) {
      const refusal = await wzApply(step);
      if (refusal) { setFeedback('wz-step-feedback', refusal, false); return; }
    }
    const finish = apply && step === 8;
    const next = finish ? 8 : Math.min(8, Math.max(1, step + delta));
    if (!(await wzSave(next, finish))) return;
    if (WZ.reload) { setFeedback('wz-feedback', '使用情境已保存，重新載入中…', true); setTimeout(() => location.reload(), 400); return; }
    wzShow();
  } catch (e) {
    setFeedback('wz-feedback', ownMessage(e, '設定進度的保存結果未確認；請重新整理後核對目前步驟。'), false);
  } finally {
    buttons.forEach((b) => { b.disabled = false; });
    if (WZ.state) $('wz-back').disabled = WZ.state.step === 1;
  }
}

function wireWizard() {
  $('wz-back').onclick = () => wzMove(-1, false);
  $('wz-skip').onclick = () => wzMove(1, false);
  $('wz-next').onclick = () => wzMove(1, true);
  document.querySelectorAll('input[name="host_role"],input[name="installation_mode"]').forEach((el) => {
    el.addEventListener('change', () => {
      $('wz-branch-box').hidden = wzRadio('host_role') !== 'branch';
      $('wz-migrate-link').hidden = wzRadio('installation_mode') !== '701';
    });
  });
  $('wz-probe').onclick = async () => {
    const host = document.querySelector('[data-wz="card_machine_ip"]').value.trim();
    if (!host) { setFeedback('wz-step-feedback', '請先輸入卡機 IP。', false); return; }
    try {
      const j = await post('/api/device/probe', { host, port: '1621', node: '4' });
      if (j.ok && j.node) setFeedback('wz-step-feedback', '已回覆：站號 ' + j.node + '，型號 ' + (j.model || '') + '。尚未確認臉部協定。', true);
      else setFeedback('wz-step-feedback', j.msg || '未偵測到卡機。', false);
    } catch (e) {
      setFeedback('wz-step-feedback', '探測失敗；未修改設備。', false);
    }
  };
  $('wz-backup-test').onclick = async () => {
    const path = document.querySelector('[data-wz="backup_location"]').value.trim();
    if (!path) { setFeedback('wz-step-feedback', '請先輸入絕對路徑。', false); return; }
    try {
      const j = await post('/api/setup-wizard/backup-test', { path });
      setFeedback('wz-step-feedback', j.msg || '', !!j.ok);
    } catch (e) {
      setFeedback('wz-step-feedback', '測試失敗；請確認資料夾權限。', false);
    }
  };
}

// ---- Update page --------------------------------------------------------------------------------------------
const UP_STATES = {
  applying: '安裝中', success: '成功', failed: '未更換', rolled_back: '已還原舊版', rollback_failed: '還原失敗，請檢查', unknown: '結果不明',
};
const UP_TRIGGERS = { manual: '手動', auto: '自動' };
// The tab's marker of an install in progress: it outlives the service's restart, which the page cannot read through.
const UP_WATCH_KEY = 'up_watch';
let UP_TIMER = 0;

function upWatch() {
  try { return JSON.parse(sessionStorage.getItem(UP_WATCH_KEY) || 'null'); } catch (e) { return null; }
}
function upSetWatch(on) {
  if (on) sessionStorage.setItem(UP_WATCH_KEY, JSON.stringify({ at: Date.now() }));
  else sessionStorage.removeItem(UP_WATCH_KEY);
}
function upShown() {
  const s = document.querySelector('section[data-view="system/updates"]');
  return !!s && !s.hidden;
}
function upPoll(ms) {
  clearTimeout(UP_TIMER);
  UP_TIMER = setTimeout(() => { if (upShown()) refreshUpdates(); }, ms);
}
function upBar(percent, text) {
  $('up-progress-box').hidden = percent === null;
  if (percent === null) return;
  const p = Math.max(0, Math.min(100, Math.round(Number(percent) || 0)));
  $('up-progress').value = p;
  $('up-phase').textContent = p + ' % · ' + (text || '');
}
function upLine(id, text) { $(id).hidden = !text; $(id).textContent = text || ''; }

function renderUpdateRuns(runs) {
  $('up-runs').innerHTML = runs.length ? '<table class="table"><thead><tr><th>時間</th><th>版本</th><th>方式</th><th>結果</th><th>說明</th></tr></thead><tbody>' +
    runs.map((r) => '<tr data-up-run><td>' + esc(r.at) + '</td><td>' + esc(r.from) + ' → ' + esc(r.to) + '</td><td>' +
      esc(UP_TRIGGERS[r.trigger] || r.trigger) + '</td><td data-up-state>' + esc(UP_STATES[r.state] || UP_STATES.unknown) + '</td><td>' +
      esc(r.detail) + '</td></tr>').join('') + '</tbody></table>' : '<p class="muted">尚無安裝紀錄。</p>';
}

// The end of a watched install, once the service answers and nothing runs: the outcome of the run that ended
// since the watch began, else the last error of an install that failed before it recorded a run.
function endUpdateWatch(j, watch, newest) {
  upSetWatch(false);
  const ours = newest && Number(newest.ended) * 1000 >= watch.at - 60000 ? newest : null;
  if (ours && ours.state === 'success' && ours.to === j.current) {
    toast('更新完成，已是 ' + j.current + '。', true);
    $('up-reload').hidden = false;
    return;
  }
  toast('這次更新沒有完成：' + (ours ? (UP_STATES[ours.state] || UP_STATES.unknown) : (j.last_error || UP_STATES.unknown)), false);
}

async function refreshUpdates() {
  let j = null;
  try { j = await getJson('/api/update/status'); } catch (e) { j = null; }
  const watch = upWatch();
  if (!j || !j.ok) {
    if (watch) { upBar(97, '服務重新啟動中，請稍候（卡機照常通行）…'); upPoll(2000); return; }
    setFeedback('up-feedback', (j && j.msg) || '更新狀態讀取失敗', false);
    return;
  }
  const runs = Array.isArray(j.runs) ? j.runs : [];
  const newest = runs[0] || null;
  const applying = !!newest && newest.state === 'applying';
  const summary = ['目前版本：' + j.current];
  if (j.latest && j.latest !== j.current) summary.push('新版本：' + j.latest);
  if (j.last_check) summary.push('上次檢查：' + new Date(j.last_check * 1000).toLocaleString('zh-TW', { hour12: false }));
  $('up-summary').textContent = summary.join(' · ');
  $('up-blocked').hidden = !j.blocked;
  upLine('up-offer', j.available ? '可安裝 ' + j.latest + (j.mode === 'auto' ? '，會在 ' + j.window + ' 起的時段自動安裝' : '，尚未安裝') : '');
  upLine('up-notes', j.available ? j.notes : '');
  upLine('up-hint', j.source && j.source !== 'central' ? '目前使用開發用的更新來源。' : (!j.registered ? '線上更新要先到「雲端服務」註冊。' : ''));
  const recent = newest && newest.state === 'success' && Number(newest.ended) * 1000 > Date.now() - 3600000;
  upLine('up-done', recent ? '✓ 更新完成：已從 ' + newest.from + ' 更新到 ' + newest.to : '');
  const install = $('up-install');
  install.hidden = !j.available || j.busy || applying;
  install.disabled = !j.can_install;
  install.title = j.can_install ? '' : '只有以 Windows 服務執行時才能安裝';
  if (document.activeElement !== $('up-window')) {
    $('up-mode').value = j.mode === 'manual' ? 'manual' : 'auto';
    $('up-window').value = j.window || '';
  }
  renderUpdateRuns(runs);
  if (watch && !j.busy && !applying) endUpdateWatch(j, watch, newest);
  if (j.busy) { upBar(j.progress, j.phase); upPoll(1500); } else if (applying) { upBar(97, '正在換版並重新啟動服務…'); upPoll(1500); } else upBar(null);
}

async function openUpdates() {
  $('up-reload').hidden = true;
  setFeedback('up-feedback', '', true);
  await refreshUpdates();
}

// The text of a caught error for the page: this script's and the request layer's own messages (plain Errors); a
// browser's error (a failed fetch, an unreadable file, a reply that is not JSON) gives the action's fallback.
function ownMessage(e, fallback) { return e && e.constructor === Error && e.message ? e.message : fallback; }

// One action of a system page with its button (if any) disabled and labelled busy: the reply, or null after a
// transport failure, for which lostText is shown in the feedback line.
async function systemAction(button, busyText, feedbackId, send, lostText) {
  const label = button ? button.textContent : '';
  if (button) { button.disabled = true; button.textContent = busyText; }
  try {
    return await send();
  } catch (e) {
    setFeedback(feedbackId, lostText, false);
    return null;
  } finally {
    if (button) { button.disabled = false; button.textContent = label; }
  }
}

function wireUpdates() {
  if (!$('up-check')) return;
  $('up-save').addEventListener('click', async () => {
    const j = await systemAction($('up-save'), '儲存中…', 'up-settings-feedback',
      () => post('/api/update/settings', { mode: $('up-mode').value, window: $('up-window').value.trim() }),
      '尚未確認儲存結果，請重新整理後核對更新方式。');
    if (!j) return;
    setFeedback('up-settings-feedback', j.msg || (j.ok ? '更新設定已儲存。' : '更新設定儲存失敗'), !!j.ok);
    if (j.ok) await refreshUpdates();
  });
  $('up-check').addEventListener('click', async () => {
    const j = await systemAction($('up-check'), '檢查中…', 'up-feedback', () => post('/api/update/check', {}), '檢查結果未確認，請重新整理。');
    if (!j) return;
    setFeedback('up-feedback', j.msg || (j.ok ? '已檢查更新。' : '檢查更新失敗'), !!j.ok);
    await refreshUpdates();
  });
  $('up-install').addEventListener('click', async () => {
    if (!confirm('現在安裝新版？\n\n服務會短暫重新啟動，卡機照常通行；頁面會暫時連不上。')) return;
    const j = await systemAction($('up-install'), '安裝中…', 'up-feedback', () => post('/api/update/install', {}),
      '安裝要求的結果未確認；頁面會繼續追蹤，請稍後查看安裝紀錄。');
    if (j && !j.ok) { setFeedback('up-feedback', j.msg || '無法開始安裝', false); return; }
    if (j) setFeedback('up-feedback', j.msg || '', true);
    upSetWatch(true);
    upBar(0, '準備下載新版…');
    upPoll(1500);
  });
  $('up-reload').addEventListener('click', () => location.reload());
}

// ---- Backup page --------------------------------------------------------------------------------------------
const BK_MAX_FILE = 128 * 1024 * 1024;
const BK_KINDS = { import_before: '匯入前', import_after: '匯入完成', restore_guard: '還原前保護點', restored_point: '已還原來源' };
const BK = { site: '', points: [] };

function backupKindLabel(p) {
  const label = String(p.label || '');
  if (label.includes('手動建立')) return '手動備份';
  if (label.includes('外部備份')) return '外部備份';
  return BK_KINDS[p.kind] || '安全還原點';
}
function mibText(bytes) { return (Number(bytes || 0) / 1048576).toFixed(1) + ' MB'; }
// Cloud sizes: under 1 MiB in KB (at least 1), else MB with one decimal.
function cloudSizeText(bytes) {
  const n = Number(bytes || 0);
  return n < 1048576 ? Math.max(1, Math.round(n / 1024)) + ' KB' : (n / 1048576).toFixed(1) + ' MB';
}
function unixLocalText(seconds) {
  if (!seconds) return '';
  return new Date(Number(seconds) * 1000).toLocaleString('zh-TW', { hour12: false, year: 'numeric', month: '2-digit', day: '2-digit', hour: '2-digit', minute: '2-digit' });
}

function renderBackupPoints(points) {
  BK.points = points;
  $('bk-points').innerHTML = points.length ? '<table class="table"><thead><tr><th>還原點</th><th>建立時間</th><th>大小</th><th>狀態</th><th></th></tr></thead><tbody>' +
    points.map((p) => '<tr data-bk-point="' + esc(p.id) + '"><td>' + esc(p.label) + '<div class="small muted">' + esc(backupKindLabel(p)) + '</div></td><td>' +
      esc(p.created_at) + '</td><td>' + esc(mibText(p.size_bytes)) + '</td><td data-bk-state>' +
      esc(p.valid ? '可用 · 還原前會再驗證' : '備份檔遺失或尺寸異常') + '</td><td class="toolbar">' +
      '<button class="btn sm" data-bk-download="' + esc(p.id) + '"' + (p.valid ? '' : ' disabled') + '>下載備份</button>' +
      '<button class="btn sm" data-bk-restore="' + esc(p.id) + '"' + (p.valid ? '' : ' disabled') + '>完整還原</button></td></tr>').join('') +
    '</tbody></table>' : '';
  setFeedback('bk-points-feedback', points.length ? '目前有 ' + points.length + ' 個還原點。下載檔未加密，請妥善保管。' : '尚無安全還原點', true);
}

function clearAllWord() { return BK.site || '清空'; }

async function loadBackupPoints() {
  const j = await getJson('/api/legacy/backups');
  if (!j.ok) { setFeedback('bk-points-feedback', j.msg || '無法讀取還原點', false); return; }
  BK.site = j.site || '';
  $('bk-resume').hidden = !j.collection_paused;
  $('bk-site-text').textContent = '目前資料：' + (j.site || '（未命名，可在首次設定精靈填社區或公司名稱）') + ' · ' +
    Number(j.people || 0) + ' 位人員 · ' + Number(j.devices || 0) + ' 台卡機';
  $('bk-clear-confirm').placeholder = '輸入「' + clearAllWord() + '」確認';
  renderBackupPoints(Array.isArray(j.backups) ? j.backups : []);
}

function scheduleStatusText(s) {
  if (!s.last_date) return '每日凌晨 ' + s.time + ' 執行；尚無成功紀錄。';
  if (s.status === 'ok') return '最近成功：' + s.last_date + ' · 第二份備份已驗證';
  return '備份失敗：' + s.last_date + ' · ' + (s.detail || '');
}

async function loadBackupSchedule() {
  const s = await getJson('/api/backups/schedule');
  if (!s.ok) { setFeedback('bk-daily-feedback', s.msg || '無法讀取每日備份設定', false); return; }
  $('bk-second-folder').value = s.secondary_dir || '';
  $('bk-keep-local').value = s.local_retention;
  $('bk-keep-second').value = s.secondary_retention;
  $('bk-daily-status').textContent = scheduleStatusText(s);
}

async function loadCloudBackup() {
  const badge = $('bk-cloud-badge');
  let c = null;
  try { c = await getJson('/api/backups/cloud'); } catch (e) { c = null; }
  const controls = ['bk-cloud-on', 'bk-cloud-off', 'bk-cloud-keep-save', 'bk-cloud-upload'];
  $('bk-cloud-unregistered').hidden = true;
  if (!c || !c.ok) {
    badge.textContent = '無法讀取';
    $('bk-cloud-status').textContent = (c && c.msg) || '';
    $('bk-cloud-list').innerHTML = '';
    return;
  }
  if (!c.registered) {
    badge.textContent = '未註冊';
    $('bk-cloud-unregistered').hidden = false;
    $('bk-cloud-status').textContent = '';
    $('bk-cloud-list').innerHTML = '';
    controls.forEach((id) => { $(id).hidden = true; });
    $('bk-cloud-keep').closest('label').hidden = true;
    return;
  }
  $('bk-cloud-keep').closest('label').hidden = false;
  badge.textContent = c.enabled && c.fails > 0 ? '上傳失敗' : (c.enabled ? '已開啟' : '未開啟');
  const max = Number(c.keep_max) || 7;
  $('bk-cloud-keep').max = max;
  $('bk-cloud-keep').value = c.keep || Number(c.keep_default) || 2;
  $('bk-cloud-on').hidden = !!c.enabled;
  $('bk-cloud-off').hidden = !c.enabled;
  $('bk-cloud-keep-save').hidden = !c.enabled;
  $('bk-cloud-upload').hidden = !c.enabled;
  let status;
  if (!c.enabled && c.purge_pending) status = '已關閉。雲端上的備份會在連上雲端服務後自動刪除。';
  else if (!c.enabled) status = '尚未開啟。本機每日備份不受影響。';
  else if (c.error) status = '上傳失敗（已連續 ' + c.fails + ' 次，每小時重試）：' + c.error;
  else if (c.last_day) status = '最近上傳：' + c.last_day + ' 的備份（' + cloudSizeText(c.last_size) + '），' + unixLocalText(c.last_ok) + '。';
  else status = '已開啟，幾分鐘內會上傳最近一份每日備份。';
  if (c.enabled && c.consent_at) status += ' 同意人：' + (c.consent_by || '') + ' · ' + unixLocalText(c.consent_at);
  $('bk-cloud-status').textContent = status;
  const list = Array.isArray(c.backups) ? c.backups : [];
  let html;
  if (c.remote_error) html = '<p class="muted">暫時無法讀取雲端清單：' + esc(c.remote_error) + '</p>';
  else if (!list.length) html = '<p class="muted">雲端上目前沒有備份。</p>';
  else {
    html = '<table class="table"><thead><tr><th>日期</th><th>上傳時間</th><th>大小</th><th>版本</th><th></th></tr></thead><tbody>' +
      list.map((b) => '<tr><td>' + esc(b.day) + '</td><td>' + esc(b.uploaded_at ? unixLocalText(b.uploaded_at) : '') + '</td><td>' +
        esc(cloudSizeText(b.size)) + (b.plain_size ? '<div class="small muted">原始 ' + esc(cloudSizeText(b.plain_size)) + '</div>' : '') +
        '</td><td>' + esc(b.version || '') + '</td><td><button class="btn sm" data-bk-cloud-fetch="' + esc(b.day) + '">下載到這台</button></td></tr>').join('') +
      '</tbody></table>';
  }
  const downloads = Array.isArray(c.downloads) ? c.downloads : [];
  if (downloads.length) {
    html += '<p class="small">廠商下載紀錄：' + downloads.map((d) => esc([d.day, d.by, d.at ? unixLocalText(d.at) : ''].filter(Boolean).join(' · '))).join('、') + '</p>';
  }
  $('bk-cloud-list').innerHTML = html;
}

async function openBackup() {
  await Promise.all([loadCloudBackup(), (async () => { await loadBackupPoints(); await loadBackupSchedule(); })()]);
}

// The file posted as the raw body of an import or a switch, with its name in a header.
async function postBackupFile(path, file) {
  const name = Array.from(file.name || '').slice(0, 120).join('') || 'backup.sqlite';
  const res = await apiFetch(path, {
    method: 'POST',
    headers: { 'Content-Type': 'application/octet-stream', 'X-CSRF-Token': (AUTH && AUTH.csrf) || '', 'X-Backup-Filename': encodeURIComponent(name) },
    body: file,
  });
  return res.json().catch(() => ({ ok: false, msg: '回覆格式無效（HTTP ' + res.status + '）' }));
}

// The download's name from Content-Disposition: its UTF-8 filename* first, then the quoted filename.
function dispositionName(header) {
  const h = String(header || '');
  const star = /filename\*=UTF-8''([^;]+)/i.exec(h);
  if (star) { try { return decodeURIComponent(star[1].trim()); } catch (e) { /* the plain name then */ } }
  const plain = /filename="([^"]*)"/i.exec(h);
  return plain ? plain[1] : '';
}

async function downloadBackupPoint(id) {
  const res = await apiFetch('/api/legacy/backups/download?id=' + encodeURIComponent(id));
  const type = res.headers.get('content-type') || '';
  if (!res.ok || type.includes('application/json')) {
    const j = await res.json().catch(() => ({}));
    throw new Error(j.msg || '備份下載失敗');
  }
  const blob = await res.blob();
  downloadBlob(dispositionName(res.headers.get('content-disposition')) || 'vorn-access-backup-' + id + '.sqlite', blob);
}

async function restoreBackupPoint(id) {
  const p = BK.points.find((x) => String(x.id) === String(id));
  if (!p) return;
  if (!confirm('確定完整還原至「' + p.label + '」？\n\n系統會先保護目前資料；還原後這個備份時間之後的變更不會保留，且需要重新登入。')) return;
  const button = document.querySelector('[data-bk-restore="' + CSS.escape(String(id)) + '"]');
  const j = await systemAction(button, '還原中…', 'bk-points-feedback', () => post('/api/legacy/backups/restore', { id }),
    '還原結果未確認；請重新整理還原點清單並核對資料後再操作。');
  if (j) {
    setFeedback('bk-points-feedback', j.msg || (j.ok ? '' : '還原失敗'), !!j.ok);
    if (j.ok) toast('資料庫已還原，請重新登入。', true);
  }
  await loadBackupPoints().catch(() => {});
  if (j) setFeedback('bk-points-feedback', j.msg || (j.ok ? '' : '還原失敗'), !!j.ok);
}

// The reply of a switch or a clear-all: a refusal stays on the page; after success the data are another site's,
// so its message is shown and the browser signs in again.
function siteReplaced(j, failText) {
  if (!j) return;
  if (!j.ok) { setFeedback('bk-site-feedback', j.msg || failText, false); return; }
  alert(j.msg || '');
  location.href = '/login';
}

function wireBackup() {
  if (!$('bk-refresh')) return;
  $('bk-refresh').addEventListener('click', () => openBackup().catch(() => toast('資料載入失敗，請重新整理。', false)));
  $('bk-create').addEventListener('click', async () => {
    setFeedback('bk-points-feedback', '正在建立並檢查本機資料庫快照；完成前請勿關閉頁面。', true);
    const j = await systemAction($('bk-create'), '建立中…', 'bk-points-feedback', () => post('/api/legacy/backups/create', {}),
      '建立結果未確認；請重新整理還原點清單確認。');
    if (!j) return;
    if (j.ok) await loadBackupPoints().catch(() => {});
    setFeedback('bk-points-feedback', j.msg || (j.ok ? '' : '備份建立失敗'), !!j.ok);
    if (j.ok) toast('本機安全備份已建立。', true);
  });
  $('bk-points').addEventListener('click', async (ev) => {
    const d = ev.target.closest('[data-bk-download]');
    if (d) {
      d.disabled = true;
      try {
        await downloadBackupPoint(d.dataset.bkDownload);
        setFeedback('bk-points-feedback', '備份已下載。檔案未加密，請妥善保管。', true);
      } catch (e) {
        setFeedback('bk-points-feedback', ownMessage(e, '備份下載失敗'), false);
      } finally {
        d.disabled = false;
      }
      return;
    }
    const r = ev.target.closest('[data-bk-restore]');
    if (r) await restoreBackupPoint(r.dataset.bkRestore);
  });
  $('bk-resume').addEventListener('click', async () => {
    if (!confirm('已還原的系統資料確認無誤，現在恢復所有卡機事件收取？')) return;
    const j = await systemAction($('bk-resume'), '恢復中…', 'bk-points-feedback', () => post('/api/legacy/backups/confirm-collection', {}),
      '恢復結果未確認；請重新整理後確認收取狀態。');
    if (!j) return;
    setFeedback('bk-points-feedback', j.msg || (j.ok ? '' : '恢復收取失敗'), !!j.ok);
    if (j.ok) $('bk-resume').hidden = true;
  });
  $('bk-import-file').addEventListener('change', async () => {
    const input = $('bk-import-file');
    const file = input.files && input.files[0];
    input.value = '';
    if (!file) return;
    if (file.size > BK_MAX_FILE) { setFeedback('bk-points-feedback', '備份檔超過 128 MB，沒有載入。', false); return; }
    setFeedback('bk-points-feedback', '正在檢查備份檔…', true);
    const j = await systemAction(null, '', 'bk-points-feedback', () => postBackupFile('/api/legacy/backups/import', file),
      '載入結果未確認；請重新整理還原點清單確認。');
    if (!j) return;
    if (j.ok) await loadBackupPoints().catch(() => {});
    setFeedback('bk-points-feedback', j.msg || (j.ok ? '' : '備份檔載入失敗'), !!j.ok);
    if (j.ok) toast('外部備份已驗證並加入清單。', true);
  });
  $('bk-switch').addEventListener('click', async () => {
    const file = $('bk-switch-file').files && $('bk-switch-file').files[0];
    if (!file) { setFeedback('bk-site-feedback', '請先選擇備份檔。', false); return; }
    if (file.size > BK_MAX_FILE) { setFeedback('bk-site-feedback', '備份檔超過 128 MB，沒有切換。', false); return; }
    if (!confirm('切換到「' + file.name + '」？目前資料會先自動備份，再整個換成這個備份檔的內容，之後要重新登入。')) return;
    const j = await systemAction($('bk-switch'), '切換中…', 'bk-site-feedback', () => postBackupFile('/api/legacy/backups/switch', file),
      '切換結果未確認；請重新整理並核對目前資料。');
    siteReplaced(j, '切換失敗；目前資料沒有變更。');
  });
  $('bk-clear').addEventListener('click', async () => {
    const word = clearAllWord();
    const typed = $('bk-clear-confirm').value.trim();
    if (!typed) { setFeedback('bk-site-feedback', '請先在框內輸入「' + word + '」。', false); return; }
    if (!confirm('清空全部資料（人員、卡機、門組、紀錄、登入帳號）？清空前會自動備份，可以再切換回來。')) return;
    const j = await systemAction($('bk-clear'), '清空中…', 'bk-site-feedback', () => post('/api/legacy/backups/reset', { confirm: typed }),
      '清空結果未確認；請重新整理並核對目前資料。');
    siteReplaced(j, '清空失敗；目前資料沒有變更。');
  });
  $('bk-daily-save').addEventListener('click', async () => {
    const j = await systemAction($('bk-daily-save'), '儲存中…', 'bk-daily-feedback', () => post('/api/backups/schedule', {
      secondary_dir: $('bk-second-folder').value.trim(), local_retention: $('bk-keep-local').value.trim(),
      secondary_retention: $('bk-keep-second').value.trim(),
    }), '儲存結果未確認；請重新整理後核對備份設定。');
    if (!j) return;
    if (!j.ok) { setFeedback('bk-daily-feedback', j.msg || '每日備份設定儲存失敗', false); return; }
    $('bk-second-folder').value = j.secondary_dir || '';
    $('bk-keep-local').value = j.local_retention;
    $('bk-keep-second').value = j.secondary_retention;
    $('bk-daily-status').textContent = '每日凌晨 ' + j.time + ' 執行；最近狀態：' + (j.last_date || '尚未執行') + ' ' + (j.status || '');
    setFeedback('bk-daily-feedback', '每日備份設定已儲存。', true);
  });
  const cloudPost = async (button, data, busy) => {
    const j = await systemAction(button, busy, 'bk-cloud-feedback', () => post('/api/backups/cloud/settings', data),
      '雲端備份設定結果未確認；請重新整理後核對。');
    if (!j) return;
    setFeedback('bk-cloud-feedback', j.msg || (j.ok ? '雲端備份設定已儲存。' : '雲端備份設定儲存失敗'), !!j.ok);
    await loadCloudBackup();
  };
  $('bk-cloud-on').addEventListener('click', () => {
    if (!confirm('開啟雲端備份？\n\n每天會把自動產生的每日備份上傳一份到雲端服務。備份檔本身沒有加密，傳輸過程有加密；' +
      '廠商下載備份時會記錄在這一頁；關閉雲端備份時，雲端上的備份會全部刪除。')) return;
    cloudPost($('bk-cloud-on'), { enabled: 1, keep: $('bk-cloud-keep').value.trim() }, '開啟中…');
  });
  $('bk-cloud-off').addEventListener('click', () => {
    if (!confirm('關閉雲端備份？\n\n雲端上的備份會全部刪除，無法復原。本機與第二份備份不受影響。')) return;
    cloudPost($('bk-cloud-off'), { enabled: 0, keep: $('bk-cloud-keep').value.trim() }, '關閉中…');
  });
  $('bk-cloud-keep-save').addEventListener('click', () => {
    const max = Number($('bk-cloud-keep').max) || 7;
    const keep = Number($('bk-cloud-keep').value);
    if (!Number.isInteger(keep) || keep < 1 || keep > max) { setFeedback('bk-cloud-feedback', '保留份數請輸入 1～' + max, false); return; }
    cloudPost($('bk-cloud-keep-save'), { enabled: 1, keep }, '儲存中…');
  });
  $('bk-cloud-upload').addEventListener('click', async () => {
    const j = await systemAction($('bk-cloud-upload'), '上傳中…', 'bk-cloud-feedback', () => post('/api/backups/cloud/upload', {}),
      '上傳結果未確認；請稍後重新整理查看最近上傳。');
    if (!j) return;
    setFeedback('bk-cloud-feedback', j.msg || (j.ok ? '已上傳。' : '上傳失敗'), !!j.ok);
    await loadCloudBackup();
  });
  $('bk-cloud-list').addEventListener('click', async (ev) => {
    const b = ev.target.closest('[data-bk-cloud-fetch]');
    if (!b) return;
    const j = await systemAction(b, '下載中…', 'bk-cloud-feedback', () => post('/api/backups/cloud/fetch', { day: b.dataset.bkCloudFetch }),
      '下載結果未確認；請重新整理還原點清單確認。');
    if (!j) return;
    setFeedback('bk-cloud-feedback', j.msg || (j.ok ? '' : '雲端備份下載失敗'), !!j.ok);
    if (j.ok) await loadBackupPoints().catch(() => {});
  });
}

// ---- Migration page -----------------------------------------------------------------------------------------
const MIG_DEFAULT_CLIENT = 'C:\\Program Files (x86)\\701Kelvo';
const MIG_DEFAULT_SERVER = 'C:\\Program Files (x86)\\701Voveda';
const MIG_OVERRIDES = ['users', 'punches', 'zones', 'holidays', 'special_holidays', 'messages'];
const MIG_ACCESS_MODES = ['停用', '僅卡片', '卡片或 PIN', '卡片＋PIN'];
const MIG_MAX_TEXT = 24 * 1024 * 1024;
const MIG_MAX_MSG_BYTES = 12 * 1024 * 1024;
const MIG_MAX_PEOPLE_BYTES = 32 * 1024 * 1024;
const MIG = { seq: 0, preview: null, fields: null, picked: { client: null, server: null }, exportOpened: false, busy: false };

// ---- Browser conversion of the legacy files
function le16(b, o) { return b[o] | (b[o + 1] << 8); }
// The code units that count as white space at either end of a legacy text field.
function legacySpace(u) {
  return (u >= 0x09 && u <= 0x0D) || u === 0x20 || u === 0x85 || u === 0xA0 || u === 0x1680 || (u >= 0x2000 && u <= 0x200A) ||
    u === 0x2028 || u === 0x2029 || u === 0x202F || u === 0x205F || u === 0x3000;
}
const UTF16_DECODER = new TextDecoder('utf-16le');
// A UTF-16LE field: its whole units up to the first 0x0000 unit or its width, trimmed; broken pairs read as U+FFFD.
function legacyText(b, offset, width) {
  const end = Math.min(b.length, offset + width);
  let stop = offset;
  while (stop + 2 <= end && le16(b, stop) !== 0) stop += 2;
  let from = offset;
  while (from < stop && legacySpace(le16(b, from))) from += 2;
  while (stop > from && legacySpace(le16(b, stop - 2))) stop -= 2;
  return UTF16_DECODER.decode(b.subarray(from, stop));
}
function legacyDate(year, month, day) {
  if (year < 1900 || year > 2200 || month < 1 || month > 12 || day < 1 || day > 31) return '';
  return String(year).padStart(4, '0') + '-' + pad2(month) + '-' + pad2(day);
}
function quotedLine(values) { return values.map((v) => '"' + String(v).replace(/"/g, '""') + '"').join(',') + '\r\n'; }

const USR_HEADER = 'user_no,name,emp_id,alias,card,pin,gender,birthday,national_id,phone,email,address,car_no,department1,' +
  'department2,attendance_group,time_zone,door_group,access_level,access_mode,valid_from,valid_to,expiry_enabled,' +
  'department1_name,department2_name,attendance_group_name\r\n';

// A name table's entries (64-byte texts, at most 500); a table of another length is refused.
function legacyNameTable(name, b) {
  if (b.length % 64 !== 0 || b.length / 64 > 500) throw new Error(name + ' 名稱表格式不符，無法安全對照。');
  const out = [];
  for (let at = 0; at < b.length; at += 64) out.push(legacyText(b, at, 64));
  return out;
}
function tableName(table, code) { return !code || !table || code >= table.length ? '' : table[code]; }

// Default.usr as the people import's canonical text. The expiry switch is bit 2 of byte 5, as the server's reader
// and the export writer have it, so a picked folder gives the same people as a typed one.
function convertDefaultUsr(b, tables) {
  const t = tables || {};
  if (!b.length || b.length % 576 !== 0) throw new Error('這不是有效的 701Kelvo Default.usr（檔案長度不符）。');
  const records = b.length / 576;
  if (records > 50000) throw new Error('Default.usr 超過 50,000 個位置，無法匯入。');
  let out = USR_HEADER;
  let n = 0;
  for (let i = 1; i < records; i++) {
    const r = b.subarray(i * 576, (i + 1) * 576);
    const low = le16(r, 2), high = le16(r, 12);
    const name = legacyText(r, 56, 76);
    if (!name) {
      if (!low && !high) continue;
      throw new Error('701Kelvo 位置 #' + i + ' 有卡號或密碼但沒有姓名，請先在原系統補齊資料。');
    }
    const d1 = r[129], d2 = r[130], wg = r[121];
    out += quotedLine([i, name, legacyText(r, 16, 40), legacyText(r, 204, 76), low || high ? high + ':' + String(low).padStart(5, '0') : '',
      le16(r, 0), r[131], legacyDate(le16(r, 144), r[146], r[147]), legacyText(r, 164, 40), legacyText(r, 244, 80),
      legacyText(r, 324, 80), legacyText(r, 404, 140), legacyText(r, 544, 32), d1, d2, wg, r[10], r[6], r[11], r[5] >> 6,
      legacyDate(le16(r, 140), r[142], r[143]), legacyDate(le16(r, 14), r[8], r[9]), r[5] & 0x04 ? 1 : 0,
      tableName(t.dep, d1), tableName(t.dep2, d2), tableName(t.wrk, wg)]);
    n++;
  }
  if (!n) throw new Error('Default.usr 沒有找到可匯入的人員。');
  return out;
}

const HEX = Array.from({ length: 256 }, (_, i) => i.toString(16).padStart(2, '0'));
function hexOf(b) {
  const parts = [];
  for (let at = 0; at < b.length; at += 65536) {
    const end = Math.min(b.length, at + 65536);
    let s = '';
    for (let i = at; i < end; i++) s += HEX[b[i]];
    parts.push(s);
  }
  return parts.join('');
}
function allZero(b) { for (let i = 0; i < b.length; i++) if (b[i]) return false; return true; }
async function fileBytes(file) { return new Uint8Array(await file.arrayBuffer()); }

// The files directly in a picked folder (not in its sub-folders), by lower-case name.
function pickedTop(files) {
  return files.filter((f) => String(f.webkitRelativePath || f.name).split('/').length <= 2);
}
function named(files, name) { return files.filter((f) => f.name.toLowerCase() === name.toLowerCase()); }

const KELVO_OTHER = /^(default\.(grp|usrdoormap|sly|dor|usrsite|wrk\d*|acc|dgn|email)|\d{4}duty\.wth|leave\.set)$/i;

// The 701Kelvo part of the preview fields from a picked folder, with the files it lists as not imported or empty.
async function convertKelvoFolder(all) {
  const files = pickedTop(all);
  const usr = named(files, 'Default.usr');
  if (usr.length !== 1) throw new Error('701Kelvo 資料夾需要且只能有一個 Default.usr（目前找到 ' + usr.length + ' 個）。');
  const tables = {};
  for (const [key, name] of [['dep', 'Default.usrdep'], ['dep2', 'Default.usrdep2'], ['wrk', 'Default.wrkName']]) {
    const found = named(files, name);
    if (found.length > 1) throw new Error(name + ' 名稱表格式不符，無法安全對照。');
    if (found.length) tables[key] = legacyNameTable(name, await fileBytes(found[0]));
  }
  const out = { users: convertDefaultUsr(await fileBytes(usr[0]), tables), other: [], empty: [] };
  const setting = async (name, size, text) => {
    const found = named(files, name);
    if (!found.length) return '';
    const b = await fileBytes(found[0]);
    if (b.length !== size) throw new Error(text);
    if (allZero(b)) out.empty.push('701Kelvo\\' + found[0].name);
    return hexOf(b);
  };
  out.zones = await setting('Default.zon', 1920, 'Default.zon 長度異常，沒有套用門禁設定。');
  out.holidays = await setting('Default.hol', 240, 'Default.hol 長度異常，沒有套用假日設定。');
  out.special_holidays = await setting('SpecialHoliday.hol', 240, 'SpecialHoliday.hol 長度異常，沒有套用假日設定。');
  for (const f of files) {
    if (!KELVO_OTHER.test(f.name) || /^default\.wrkname$/i.test(f.name)) continue;
    if (/^default\.grp$/i.test(f.name) && f.size === 131584 && allZero(await fileBytes(f))) { out.empty.push('701Kelvo\\' + f.name); continue; }
    out.other.push('701Kelvo\\' + f.name);
  }
  return out;
}

// The daily files of one extension inside the date range: without bounds every file with the extension, with a
// bound only those named as a date within it.
function dailyFiles(files, ext, from, to) {
  const re = new RegExp('\\.' + ext + '$', 'i');
  return files.filter((f) => {
    if (!re.test(f.name)) return false;
    if (!from && !to) return true;
    const m = /^(\d{4})(\d{2})(\d{2})\./.exec(f.name);
    if (!m || f.name.length !== 8 + 1 + ext.length) return false;
    const d = m[1] + '-' + m[2] + '-' + m[3];
    return (!from || d >= from) && (!to || d <= to);
  }).sort((a, b) => (a.name < b.name ? -1 : a.name > b.name ? 1 : 0));
}
function realDate(y, m, d) {
  const t = new Date(Date.UTC(y, m - 1, d));
  return t.getUTCFullYear() === y && t.getUTCMonth() === m - 1 && t.getUTCDate() === d;
}

async function convertVovedaFolder(all, from, to) {
  const files = pickedTop(all);
  const duts = dailyFiles(files, 'dut', from, to);
  const misnamed = duts.filter((f) => !/^\d{8}\.dut$/i.test(f.name)).length;
  if (misnamed) throw new Error('701Voveda 有 ' + misnamed + ' 個 .dut 檔名不是 YYYYMMDD.dut，請先確認來源。');
  const lines = ['date,user_no,time\r\n'];
  let size = lines[0].length;
  for (const f of duts) {
    const y = Number(f.name.slice(0, 4)), m = Number(f.name.slice(4, 6)), d = Number(f.name.slice(6, 8));
    if (!realDate(y, m, d)) throw new Error('打卡檔 ' + f.name + ' 日期無效');
    if (!f.size || f.size % 48 !== 0 || f.size / 48 > 65536) throw new Error('打卡檔 ' + f.name + ' 的記錄長度不符');
    const b = await fileBytes(f);
    const date = f.name.slice(0, 4) + '-' + f.name.slice(4, 6) + '-' + f.name.slice(6, 8);
    for (let n = 1; n < b.length / 48; n++) {
      for (let slot = 0; slot < 8; slot++) {
        const v = le16(b, n * 48 + 28 + 2 * slot);
        if (v < 1 || v > 1439) continue;
        const line = date + ',' + n + ',' + pad2(Math.floor(v / 60)) + ':' + pad2(v % 60) + '\r\n';
        size += line.length;
        lines.push(line);
      }
      if (size > MIG_MAX_TEXT) throw new Error('考勤資料超過 24 MB，請先縮小資料範圍。');
    }
  }
  const msgs = dailyFiles(files, 'msg', from, to);
  if (msgs.length > 370) throw new Error('一次最多選取 370 個歷史事件檔，請縮小日期範圍。');
  let total = 0;
  const hex = [];
  for (const f of msgs) {
    if (f.size % 100 !== 0) throw new Error('歷史事件檔 ' + f.name + ' 的記錄長度不符');
    total += f.size;
    if (total > MIG_MAX_MSG_BYTES) throw new Error('歷史事件檔總量超過 12 MB，請縮小日期範圍。');
    hex.push(hexOf(await fileBytes(f)));
  }
  const other = files.filter((f) => /^default\.(idname|areaname|acc)$/i.test(f.name)).map((f) => '701Voveda\\' + f.name);
  return { punches: duts.length ? lines.join('') : '', messages: hex.join(''), other, empty: [] };
}

// ---- Scan, preview and apply
function migDiscard() {
  MIG.preview = null;
  MIG.fields = null;
  $('mig-result').innerHTML = '';
  $('mig-confirm-bar').hidden = true;
}
function migMode() { const el = document.querySelector('input[name="mig-conflict"]:checked'); return el ? el.value : 'update'; }

function migShowPicked(side) {
  const p = MIG.picked[side];
  const el = $('mig-' + side + '-picked');
  el.hidden = !p;
  el.textContent = p ? '已選取資料夾「' + p.name + '」（' + p.files.length + ' 個檔案）；不使用上面的路徑。' : '';
}

async function migFields(from, to) {
  const f = { client_dir: $('mig-client-folder').value.trim(), server_dir: $('mig-server-folder').value.trim(), date_from: from, date_to: to };
  for (const k of MIG_OVERRIDES) { f[k + '_override'] = ''; f['use_' + k + '_override'] = '0'; }
  const found = { other: [], empty: [] };
  const take = (part, keys) => {
    for (const k of keys) { f[k + '_override'] = part[k]; f['use_' + k + '_override'] = '1'; }
    found.other.push(...part.other);
    found.empty.push(...part.empty);
  };
  if (MIG.picked.client) take(await convertKelvoFolder(MIG.picked.client.files), ['users', 'zones', 'holidays', 'special_holidays']);
  if (MIG.picked.server) take(await convertVovedaFolder(MIG.picked.server.files, from, to), ['punches', 'messages']);
  return { fields: f, found };
}

function mergeNames(list, more) { return Array.from(new Set((list || []).concat(more))).sort().slice(0, 40); }

function migPeopleTable(rows) {
  if (!rows.length) return '';
  return '<table class="table" id="mig-people-rows"><thead><tr><th>位置</th><th>姓名</th><th>工號</th><th>卡號</th><th>密碼</th><th>701 門組／模式／時段</th><th>部門</th><th>狀態</th></tr></thead><tbody>' +
    rows.map((r) => '<tr><td>' + esc(r.user_no) + '</td><td>' + esc(r.name) + '</td><td>' + esc(r.emp_id) + '</td><td>' + esc(r.card) + '</td><td>' +
      (r.has_pin ? '已提供' : '未提供') + '</td><td>' + (r.has_legacy_profile || r.has_policy ? esc([r.door_group, MIG_ACCESS_MODES[r.access_mode] || '', r.time_zone].map((v) => (v === null || v === undefined ? '—' : v)).join(' / ')) +
      (r.expiry_enabled ? '<div class="small">有期限</div>' : '') : '—') + '</td><td>' + esc(r.department1_name || '') + '</td><td>' + esc(r.state) +
      (r.message ? '<div class="small">' + esc(r.message) + '</div>' : '') + '</td></tr>').join('') + '</tbody></table>';
}

function migRender(j) {
  const u = j.users, p = j.punches, s = j.sources || {};
  const days = s.days || [];
  const tiles = [
    summaryTile('人員', u.total + ' 位 · 新增 ' + u.create + ' · 更新 ' + u.update + ' · 略過 ' + u.skip + ' · 含 701 補充資料 ' + (u.profile_count || 0)),
    summaryTile('打卡', p.total_unique + ' 筆 · 新增 ' + p.new + ' · 已有 ' + p.existing),
    summaryTile('701 時段', (s.time_zone_count || 0) + ' 個'),
    summaryTile('假日', (s.holiday_count || 0) + ' 天 · 特殊假日 ' + (s.special_holiday_count || 0) + ' 天（不匯入）'),
    summaryTile('歷史事件', '新增 ' + (s.event_new || 0) + ' · 已有 ' + (s.event_existing || 0) + ' · 掃描 ' + (s.message_records || 0) + ' 筆'),
    summaryTile('打卡日期', (s.date_from || s.date_to ? (s.date_from || '…') + '～' + (s.date_to || '…') + ' · ' : '') +
      (days.length ? days[0] + '～' + days[days.length - 1] + '（' + days.length + ' 天）' : '沒有打卡檔')),
    summaryTile('未匯入的檔案', (s.other_files || []).length + ' 個'),
    summaryTile('空白設定', (s.empty_settings || []).length ? s.empty_settings.join('、') : '無'),
  ];
  const punchDays = (p.days || []).length ? '<table class="table" id="mig-punch-days"><thead><tr><th>日期</th><th>新增</th><th>已有</th></tr></thead><tbody>' +
    p.days.map((d) => '<tr><td>' + esc(d.date) + '</td><td>' + esc(d.new) + '</td><td>' + esc(d.existing) + '</td></tr>').join('') + '</tbody></table>' : '';
  const groups = [
    ['門禁設定', '時段 ' + (s.time_zone_count || 0) + ' 個、假日 ' + (s.holiday_count || 0) + ' 天；新人員帶入 701 門組、模式與時段'],
    ['考勤規則', '打卡 ' + p.total_unique + ' 筆；班別與規則不匯入，請在考勤設定建立'],
    ['薪資設定', '不匯入'],
    ['歷史通行事件', '新增 ' + (s.event_new || 0) + ' 筆'],
    ['系統設定與紀錄', (s.other_files || []).length ? '不匯入：' + s.other_files.join('、') : '沒有其他檔案'],
  ];
  $('mig-result').innerHTML = '<div class="cards" id="mig-cards">' + tiles.join('') + '</div>' + migPeopleTable(u.rows || []) + punchDays +
    (p.unknown_users ? '<p class="notice">有 ' + esc(p.unknown_users) + ' 筆打卡的位置沒有對應的人員。</p>' : '') +
    '<ul class="small" id="mig-groups">' + groups.map((g) => '<li><b>' + esc(g[0]) + '</b>：' + esc(g[1]) + '</li>').join('') + '</ul>';
  const any = u.total || p.total_unique || s.time_zone_count || s.holiday_count || s.event_count;
  $('mig-confirm-bar').hidden = !any;
  $('mig-confirm-note').textContent = any ? '預覽完成，確認後才會匯入。' : '';
}

async function migScan() {
  const from = $('mig-from').value, to = $('mig-to').value;
  migDiscard();
  if (from && to && from > to) { setFeedback('mig-feedback', '開始日期不能晚於結束日期。', false); return; }
  if (!MIG.picked.client && !MIG.picked.server && (!$('mig-client-folder').value.trim() || !$('mig-server-folder').value.trim())) {
    setFeedback('mig-feedback', '請填入 701Kelvo 與 701Voveda 資料夾位置。', false);
    return;
  }
  const seq = ++MIG.seq;
  setFeedback('mig-feedback', '正在讀取並掃描 701 資料…', true);
  let built;
  try {
    built = await migFields(from, to);
  } catch (e) {
    if (seq === MIG.seq) setFeedback('mig-feedback', ownMessage(e, '無法讀取選取的資料夾檔案。'), false);
    return;
  }
  const fields = Object.assign({}, built.fields, { mode: migMode(), fingerprint: '' });
  let j;
  try {
    j = await post('/api/legacy/install/preview', fields);
  } catch (e) {
    if (seq === MIG.seq) setFeedback('mig-feedback', '掃描失敗；沒有匯入任何資料。', false);
    return;
  }
  if (seq !== MIG.seq) return;
  if (!j.ok || !j.users || !j.users.ok || !j.punches || !j.punches.ok) {
    const msg = j.msg || (j.users && !j.users.ok && j.users.msg) || (j.punches && !j.punches.ok && j.punches.msg) || '掃描失敗';
    setFeedback('mig-feedback', msg + '；沒有匯入任何資料。', false);
    return;
  }
  j.sources = j.sources || {};
  j.sources.other_files = mergeNames(j.sources.other_files, built.found.other);
  j.sources.empty_settings = mergeNames(j.sources.empty_settings, built.found.empty);
  MIG.preview = j;
  MIG.fields = fields;
  migRender(j);
  setFeedback('mig-feedback', '掃描完成；請核對預覽後按「確認匯入」。', true);
}

function migSourceControls(disabled) {
  document.querySelectorAll('#mig-folders-card input, #mig-folders-card button').forEach((el) => { el.disabled = disabled; });
}

function migShowHold(text) {
  $('mig-resume').hidden = false;
  $('mig-resume-note').textContent = text;
  setFeedback('mig-resume-feedback', '', true);
}

async function migApply() {
  const j = MIG.preview;
  if (!j || !MIG.fields) return;
  const u = j.users, p = j.punches, s = j.sources || {};
  const range = s.date_from || s.date_to ? (s.date_from || '不限') + '～' + (s.date_to || '不限') : '全部日期';
  const text = '確認匯入 701 資料？\n\n日期範圍：' + range + '\n人員：新增 ' + u.create + '、更新 ' + u.update + '、略過 ' + u.skip +
    '\n打卡：新增 ' + p.new + '、已有 ' + p.existing + '\n時段：' + (s.time_zone_count || 0) + ' 個\n假日：' + (s.holiday_count || 0) +
    ' 天\n特殊假日：' + (s.special_holiday_count || 0) + ' 天（不匯入）\n歷史事件：' + (s.event_new || 0) + ' 筆\n\n' +
    '新人員帶入 701 的門組、通行模式與時段；已有人員的權限保持不變。匯入前會先建立並驗證安全備份，整批在同一個交易中完成；不會寫入任何卡機。\n' +
    '匯入時 {{BRAND}} 事件收取會暫停，直到確認 701Voveda 已停止。';
  if (!confirm(text)) return;
  const button = $('mig-apply');
  const label = button.textContent;
  migSourceControls(true);
  button.disabled = true;
  button.textContent = '正在備份並匯入…';
  let r = null;
  try {
    r = await post('/api/legacy/install/apply', Object.assign({}, MIG.fields, { mode: migMode(), fingerprint: j.fingerprint || '' }));
  } catch (e) {
    r = null;
  } finally {
    migSourceControls(false);
    button.disabled = false;
    button.textContent = label;
  }
  if (!r) {
    setFeedback('mig-feedback', '匯入結果未確認；請到「備份與還原」核對安全備份及資料狀態，再重新掃描。', false);
    migDiscard();
    if (OPENERS['system/migration']) await OPENERS['system/migration'](ROUTE).catch(() => {});
    return;
  }
  if (r.ok) {
    const people = (u.create || 0) + (u.update || 0);
    migDiscard();
    if (r.collection_paused) {
      migShowHold('已處理 ' + people + ' 位人員、' + p.new + ' 筆考勤及 ' + (s.event_new || 0) +
        ' 筆歷史通行事件。事件收取已暫停；先停止 701Voveda，再按下方按鈕確認恢復。匯入不會修改 701 檔案或寫入卡機。');
    }
    setFeedback('mig-feedback', r.msg || '', true);
    toast('舊系統資料匯入完成；事件收取暫停中。', true);
    if (typeof loadCatalog === 'function' && (hasPermission('access') || hasPermission('people'))) loadCatalog().catch(() => null);
    return;
  }
  if (r.collection_paused) {
    migShowHold('匯入結果未確認；事件收取仍暫停。先停止 701Voveda，再確認收取狀態。');
    setFeedback('mig-feedback', (r.msg || '匯入失敗') + '；收取仍暫停，請停止 701Voveda 後確認。', false);
  } else {
    setFeedback('mig-feedback', (r.msg || '匯入失敗') + '。查看匯入備份與還原，核對安全備份及資料狀態。', false);
  }
}

// ---- Export to the legacy formats
function migExportQuery() {
  return 'from=' + encodeURIComponent($('mig-export-from').value) + '&to=' + encodeURIComponent($('mig-export-to').value) +
    '&year=' + encodeURIComponent($('mig-export-year').value.trim());
}
async function migExportPreview() {
  $('mig-export-download').disabled = true;
  const button = $('mig-export-preview');
  button.disabled = true;
  try {
    const j = await getJson('/api/legacy/export/preview?' + migExportQuery());
    if (!j.ok) { $('mig-export-result').innerHTML = ''; setFeedback('mig-export-feedback', j.msg || '預覽失敗', false); return; }
    $('mig-export-result').innerHTML = '<table class="table"><thead><tr><th>檔案</th><th>筆數</th></tr></thead><tbody>' +
      (j.files || []).map((f) => '<tr><td>' + esc(f.file) + '</td><td>' + esc(f.count) + '</td></tr>').join('') + '</tbody></table>' +
      '<ul class="small">' + (j.notes || []).map((n) => '<li>' + esc(n) + '</li>').join('') + '</ul>';
    setFeedback('mig-export-feedback', '可以匯出：進出紀錄 ' + j.events + ' 筆' + (j.skipped ? '，另有 ' + j.skipped + ' 筆無法以 701 格式表示' : ''), true);
    $('mig-export-download').disabled = false;
  } catch (e) {
    setFeedback('mig-export-feedback', ownMessage(e, '預覽失敗'), false);
  } finally {
    button.disabled = false;
  }
}
async function migExportDownload() {
  const button = $('mig-export-download');
  button.disabled = true;
  try {
    const j = await getJson('/api/legacy/export/download?' + migExportQuery());
    if (!j.ok) { setFeedback('mig-export-feedback', j.msg || '下載失敗', false); return; }
    const bin = atob(j.b64 || '');
    const bytes = new Uint8Array(bin.length);
    for (let i = 0; i < bin.length; i++) bytes[i] = bin.charCodeAt(i);
    downloadBlob(j.name || 'export.zip', new Blob([bytes], { type: j.mime || 'application/zip' }));
    setFeedback('mig-export-feedback', '已下載 ' + (j.name || 'ZIP') + '。', true);
  } catch (e) {
    setFeedback('mig-export-feedback', ownMessage(e, '下載失敗'), false);
  } finally {
    button.disabled = false;
  }
}

// ---- People file import
const MIG_PEOPLE = { text: null, name: '' };
function peopleMode() { const el = document.querySelector('input[name="mig-people-mode"]:checked'); return el ? el.value : 'skip'; }
function departmentWord() { return isLodging() ? '房號' : (isCommunity() ? '戶別' : '部門'); }

async function migPeopleRead() {
  const file = $('mig-people-file').files && $('mig-people-file').files[0];
  MIG_PEOPLE.text = null;
  $('mig-people-result').innerHTML = '';
  if (!file) return;
  try {
    if (file.size > MIG_MAX_PEOPLE_BYTES) throw new Error('檔案超過 32 MB，請拆分後再匯入。');
    let text;
    if (/\.usr$/i.test(file.name)) text = convertDefaultUsr(await fileBytes(file));
    else {
      text = await file.text();
      if (text.includes('\ufffd')) throw new Error('檔案可能不是 UTF-8 編碼，請另存為 UTF-8 CSV 後再試。');
    }
    if (new Blob([text]).size > MIG_MAX_PEOPLE_BYTES) throw new Error('檔案超過 32 MB，請拆分後再匯入。');
    MIG_PEOPLE.text = text;
    MIG_PEOPLE.name = file.name;
    setFeedback('mig-people-feedback', '已讀取「' + file.name + '」；請按預覽。', true);
  } catch (e) {
    setFeedback('mig-people-feedback', ownMessage(e, '無法讀取選取的檔案。'), false);
  }
}

async function migPeopleSend(path) {
  const res = await apiFetch(path + '?mode=' + encodeURIComponent(peopleMode()), {
    method: 'POST',
    headers: { 'Content-Type': 'text/csv; charset=utf-8', 'X-CSRF-Token': (AUTH && AUTH.csrf) || '' },
    body: MIG_PEOPLE.text,
  });
  return res.json().catch(() => ({ ok: false, msg: '回覆格式無效（HTTP ' + res.status + '）' }));
}

async function migPeoplePreview() {
  if (!MIG_PEOPLE.text) { setFeedback('mig-people-feedback', '請先選擇人員檔。', false); return; }
  const button = $('mig-people-preview');
  button.disabled = true;
  try {
    const j = await migPeopleSend('/api/people/import/preview');
    if (!j.ok) { $('mig-people-result').innerHTML = ''; setFeedback('mig-people-feedback', j.msg || '預覽失敗', false); return; }
    $('mig-people-result').innerHTML = '<div class="cards">' + summaryTile('檔案列數', j.total) + summaryTile('新增', j.create) +
      summaryTile('含 701 補充資料', j.profile_count || 0) + summaryTile('更新', j.update) + summaryTile('略過', j.skip) + '</div>' +
      ((j.new_departments || []).length ? '<p>新' + esc(departmentWord()) + '：' + esc(j.new_departments.join('、')) + '</p>' : '') +
      migPeopleTable(j.rows || []).replace('id="mig-people-rows"', 'id="mig-people-file-rows"');
    setFeedback('mig-people-feedback', '預覽完成；確認無誤再按匯入。', true);
  } catch (e) {
    setFeedback('mig-people-feedback', ownMessage(e, '預覽失敗'), false);
  } finally {
    button.disabled = false;
  }
}

async function migPeopleApply() {
  if (!MIG_PEOPLE.text) { setFeedback('mig-people-feedback', '請先選擇人員檔。', false); return; }
  if (!confirm('匯入「' + MIG_PEOPLE.name + '」的人員？匯入前會先建立安全備份。')) return;
  const button = $('mig-people-apply');
  button.disabled = true;
  try {
    const j = await migPeopleSend('/api/people/import/apply');
    setFeedback('mig-people-feedback', j.msg || (j.ok ? '人員已匯入。' : '匯入失敗'), !!j.ok);
    if (j.ok && typeof loadCatalog === 'function') loadCatalog().catch(() => null);
  } catch (e) {
    setFeedback('mig-people-feedback', '匯入結果未確認；請重新整理人員名單核對後再操作。', false);
  } finally {
    button.disabled = false;
  }
}

async function openMigration() {
  if (!$('mig-client-folder').value.trim()) $('mig-client-folder').value = MIG_DEFAULT_CLIENT;
  if (!$('mig-server-folder').value.trim()) $('mig-server-folder').value = MIG_DEFAULT_SERVER;
  if (!MIG.exportOpened) {
    MIG.exportOpened = true;
    const now = new Date();
    $('mig-export-to').value = dateText(now);
    $('mig-export-from').value = dateText(new Date(now.getFullYear(), now.getMonth(), 1));
    $('mig-export-year').value = now.getFullYear();
    $('mig-export-download').disabled = true;
  }
}

function wireMigration() {
  if (!$('mig-scan')) return;
  for (const side of ['client', 'server']) {
    $('mig-' + side + '-pick').addEventListener('click', (ev) => { ev.preventDefault(); $('mig-' + side + '-files').click(); });
    $('mig-' + side + '-files').addEventListener('change', () => {
      const files = Array.from($('mig-' + side + '-files').files || []);
      const first = files[0] && String(files[0].webkitRelativePath || '').split('/')[0];
      MIG.picked[side] = files.length ? { name: first || files[0].name, files } : null;
      migShowPicked(side);
      migDiscard();
    });
    $('mig-' + side + '-folder').addEventListener('input', () => {
      MIG.picked[side] = null;
      $('mig-' + side + '-files').value = '';
      migShowPicked(side);
      migDiscard();
    });
  }
  $('mig-defaults').addEventListener('click', () => {
    $('mig-client-folder').value = MIG_DEFAULT_CLIENT;
    $('mig-server-folder').value = MIG_DEFAULT_SERVER;
    for (const side of ['client', 'server']) { MIG.picked[side] = null; $('mig-' + side + '-files').value = ''; migShowPicked(side); }
    migDiscard();
  });
  ['mig-from', 'mig-to'].forEach((id) => $(id).addEventListener('change', migDiscard));
  document.querySelectorAll('input[name="mig-conflict"]').forEach((el) => el.addEventListener('change', migDiscard));
  $('mig-scan').addEventListener('click', migScan);
  $('mig-apply').addEventListener('click', migApply);
  $('mig-backup-now').addEventListener('click', async () => {
    const button = $('mig-backup-now');
    button.disabled = true;
    try {
      const j = await post('/api/legacy/backups/create', {});
      setFeedback('mig-feedback', j.msg || (j.ok ? '' : '備份建立失敗'), !!j.ok);
    } catch (e) {
      setFeedback('mig-feedback', '建立結果未確認；請到「備份與還原」確認還原點。', false);
    } finally {
      button.disabled = false;
    }
  });
  ['mig-export-from', 'mig-export-to', 'mig-export-year'].forEach((id) => $(id).addEventListener('input', () => { $('mig-export-download').disabled = true; }));
  $('mig-export-preview').addEventListener('click', migExportPreview);
  $('mig-export-download').addEventListener('click', migExportDownload);
  $('mig-people-file').addEventListener('change', migPeopleRead);
  $('mig-people-preview').addEventListener('click', migPeoplePreview);
  $('mig-people-apply').addEventListener('click', migPeopleApply);
  $('mig-people-default').addEventListener('click', async () => {
    try {
      const res = await apiFetch('/api/people/import/default-usr');
      if (!(res.headers.get('content-type') || '').startsWith('text/csv')) {
        const j = await res.json().catch(() => ({}));
        throw new Error(j.msg || '無法讀取本機預設 Default.usr');
      }
      MIG_PEOPLE.text = await res.text();
      MIG_PEOPLE.name = 'Default.usr';
      $('mig-people-result').innerHTML = '';
      setFeedback('mig-people-feedback', '已讀取本機預設 Default.usr；請按預覽。', true);
    } catch (e) {
      setFeedback('mig-people-feedback', ownMessage(e, '無法讀取本機預設 Default.usr'), false);
    }
  });
  $('mig-people-template').addEventListener('click', () => {
    downloadText('Vorn-Access-人員匯入範本.csv', csvText([['user_no', 'name', 'emp_id', 'alias', 'card', 'pin'], ['', '王小明', 'E001', '小明', '1:00002', '1234']]));
  });
}

OPENERS['system/wizard'] = openWizard;
OPENERS['system/updates'] = openUpdates;
OPENERS['system/backup'] = openBackup;
OPENERS['system/migration'] = openMigration;
OPENERS['people/import'] = () => go('system', 'migration');

// ---- Attendance: requests page ----------------------------------------------------------------------------
// Writes the work date into the address without a history entry.
function rememberAttendanceDate(date) {
  if (!ROUTE || !ROUTE.query) return;
  if (date) ROUTE.query.set('date', date); else ROUTE.query.delete('date');
  history.replaceState(null, '', location.pathname + routeHash(ROUTE));
}

function inboxPicked() {
  return Array.from(document.querySelectorAll('#req-list [data-req-pick]:checked')).map((el) => {
    const [kind, id] = el.dataset.reqPick.split(':');
    return { kind, id };
  });
}
function updateInboxBatch() {
  const btn = $('req-batch');
  if (!btn) return;
  const n = inboxPicked().length;
  btn.textContent = '批次核准（' + n + '）';
  btn.disabled = n === 0;
}

// The route of one review from the inbox: the kind's own unless the account's group has switched that item off,
// then the manager route.
function inboxReview(kind, id, decision, note) {
  if (!itemDenied('attendance.review')) return post('/api/attendance/' + kind + '/review', { id, decision, note });
  return post('/api/attendance/manager/review', { kind, id, decision, note });
}

const DAILY_REJECT_TEXTS = {
  correction: '退回補登請填寫至少 3 個字的原因', overtime: '退回加班請填寫至少 3 個字的原因', leave: '退回請假請填寫至少 2 個字的原因',
};

const REVIEW_SHORT = (kind, min) => '退回原因至少 ' + min + ' 個字';
// Where one review goes from each list, its refusal text for a short reason, its text for a reply that never
// arrived, and what it reads again afterwards.
const REVIEW_MODES = {
  inbox: { send: inboxReview, short: REVIEW_SHORT, lost: '覆核結果未確認，請重新整理後確認。',
    reload: () => loadAttendanceInbox(ATT_INBOX_PAGE) },
  daily: { send: (kind, id, decision, note) => post('/api/attendance/' + kind + '/review', { id, decision, note }),
    short: (kind) => DAILY_REJECT_TEXTS[kind], lost: '覆核結果未確認，正在重新讀取；請核對狀態後再操作。',
    reload: () => Promise.all([loadAttendanceRequests(), loadAttendanceInbox(ATT_INBOX_PAGE)]) },
  manager: { send: (kind, id, decision, note) => post('/api/attendance/manager/review', { kind, id, decision, note }),
    short: REVIEW_SHORT, lost: '覆核結果未確認，正在重新讀取待辦；請核對狀態後再操作。',
    reload: () => Promise.all([loadManagerQueue(MANAGER_QUEUE_PAGE), loadManagerDay(MANAGER_DAY_PAGE), loadManagerMonth(MANAGER_MONTH_PAGE)]) },
};

// One review from a row of a list. The row's buttons are disabled while it is sent and enabled again on a
// refusal; a reply that never arrived is never resent: the list is read again instead.
async function sendRowReview(button, modeName) {
  const mode = REVIEW_MODES[modeName];
  const kind = button.dataset.kind, id = button.dataset.id;
  const row = button.closest('tr');
  const panel = row && row.querySelector('[data-note-for]');
  const noteEl = panel && panel.querySelector('[data-review-note]');
  const note = noteEl ? noteEl.value.trim() : '';
  const decision = button.dataset.review === 'approve' ? 'approved' : 'rejected';
  if (decision === 'rejected') {
    const min = rejectionMinimum(kind);
    if (Array.from(note).length < min) {
      toast(mode.short(kind, min), false);
      if (noteEl) noteEl.focus();
      return;
    }
  }
  const controls = row ? Array.from(row.querySelectorAll('button')) : [button];
  controls.forEach((b) => { b.disabled = true; });
  let j;
  try {
    j = await mode.send(kind, id, decision, note);
  } catch (e) {
    toast(mode.lost, false);
    await mode.reload();
    return;
  }
  if (!j.ok) {
    controls.forEach((b) => { b.disabled = false; });
    toast(j.msg || '覆核失敗', false);
    return;
  }
  toast(j.msg || '已完成覆核', true);
  await mode.reload();
}

// Review controls shared by the inbox, the daily lists and the manager queue: reject opens the row's reason
// panel first, cancel hides and empties it; the rest goes to send.
function onReviewClick(ev, send) {
  const b = ev.target.closest('[data-review]');
  if (!b) return;
  const row = b.closest('tr');
  const panel = row && row.querySelector('[data-note-for]');
  if (b.dataset.review === 'reject' && panel && panel.hidden) {
    panel.hidden = false;
    panel.querySelector('[data-review-note]').focus();
    return;
  }
  if (b.dataset.review === 'cancel') {
    if (panel) { panel.hidden = true; panel.querySelector('[data-review-note]').value = ''; }
    return;
  }
  send(b);
}

async function batchApproveInbox() {
  const picked = inboxPicked();
  if (!picked.length) return;
  if (!confirm('確定要一鍵批次核准所選的 ' + picked.length + ' 件申請？')) return;
  $('req-batch').disabled = true;
  let ok = 0, failed = 0;
  for (const p of picked) {
    try {
      const j = await inboxReview(p.kind, p.id, 'approved', '');
      if (j.ok) ok++; else failed++;
    } catch (e) {
      failed++;
    }
  }
  toast('批次核准完成：成功 ' + ok + ' 件' + (failed ? '，失敗 ' + failed + ' 件' : ''), failed === 0);
  await loadAttendanceInbox(ATT_INBOX_PAGE);
}

let reqSearchTimer = 0;
function wireAttendanceRequests() {
  const list = $('req-list');
  if (!list) return;
  list.addEventListener('click', (ev) => onReviewClick(ev, (b) => sendRowReview(b, 'inbox')));
  list.addEventListener('change', (ev) => { if (ev.target.matches('[data-req-pick]')) updateInboxBatch(); });
  for (const kind of Object.keys(ATT_REQUEST_LISTS)) $('att-' + kind + '-list').addEventListener('click', (ev) => onReviewClick(ev, (b) => sendRowReview(b, 'daily')));
  $('req-q').addEventListener('input', () => { clearTimeout(reqSearchTimer); reqSearchTimer = setTimeout(() => loadAttendanceInbox(1), 250); });
  $('req-kind').addEventListener('change', () => loadAttendanceInbox(1));
  $('req-refresh').addEventListener('click', () => loadAttendanceInbox(1));
  $('req-prev').addEventListener('click', () => loadAttendanceInbox(Math.max(1, ATT_INBOX_PAGE - 1)));
  $('req-next').addEventListener('click', () => loadAttendanceInbox(ATT_INBOX_PAGE + 1));
  $('req-check-all').addEventListener('change', (ev) => {
    list.querySelectorAll('[data-req-pick]').forEach((el) => { el.checked = ev.target.checked; });
    updateInboxBatch();
  });
  $('req-batch').addEventListener('click', batchApproveInbox);
  $('att-date').addEventListener('change', () => {
    if (!$('att-date').value) $('att-date').value = localAttendanceDateInput();
    rememberAttendanceDate($('att-date').value);
    loadAttendanceRequests();
  });
  $('att-refresh').addEventListener('click', () => loadAttendanceRequests());
  $('req-history').addEventListener('toggle', () => { if ($('req-history').open) loadAttendanceRequests(); });
}

// The requests page: the date from the address, else the day board's, else the current work date; with a date in
// the address the history block opens and its lists load besides the inbox.
OPENERS['attendance/requests'] = async (route) => {
  const named = route.query.get('date');
  const board = $('ad-date') && $('ad-date').value;
  $('att-date').value = named || board || localAttendanceDateInput();
  const jobs = [loadAttendanceInbox(1)];
  if (named) {
    if ($('req-history').open) jobs.push(loadAttendanceRequests()); else $('req-history').open = true;
  }
  await Promise.all(jobs);
};

// ---- Attendance: month close page -------------------------------------------------------------------------
const RAW_EXPORT_HEAD = ['月份', '員工編號', '姓名', '原始打卡筆數', '有打卡日期數', '第一個打卡日', '最後一個打卡日'];
function rawExportRows(month, rows) {
  return [RAW_EXPORT_HEAD].concat(rows.map((r) => [month, r.user_no, r.name, r.punch_count, r.active_days,
    r.first_punch_date || '', r.last_punch_date || '']));
}

function exportMonthRaw() {
  const month = $('att-month').value;
  downloadText('attendance_raw_' + month + '_page' + ATT_MONTH_PAGE + '.csv', csvText(rawExportRows(month, ATT_MONTH_ROWS)));
}

function exportMonthMatrix() {
  const m = ATT_MONTH_MATRIX;
  if (!m) { toast('尚未載入出勤矩陣', false); return; }
  const month = m.month || $('att-month').value;
  const head = ['月份', '員工編號', '姓名', '出勤天數', '遲到(分)', '早退(分)', '缺卡天數', '請假單位', '核准加班(分)', '待審數']
    .concat((m.days || []).map((d) => String(d.date)));
  const rows = (m.people || []).map((p) => {
    const s = p.summary || {};
    return [month, p.user_no, p.name, s.ok_days, s.late_minutes, s.early_minutes, s.absent_days, s.leave_units, s.ot_minutes,
      s.pending_count].concat((p.days || []).map((c) => c.status || MATRIX_CODES[c.code] || '·'));
  });
  downloadText('attendance_matrix_' + month + '_page' + (Number(m.page) || ATT_MONTH_PAGE) + '.csv', csvText([head].concat(rows)));
}

async function closeMonth() {
  const month = $('att-month').value;
  if (!confirm('結算 ' + month + '？系統會鎖定該月更正，並保存含打卡明細與考勤規則的版本快照。卡機仍會繼續接收原始事件；之後若收到該月新資料，需重開並重新結算。')) return;
  const btn = $('att-close-btn');
  btn.disabled = true;
  let j;
  try {
    j = await post('/api/attendance/period-close', { month });
  } catch (e) {
    toast('結算結果未確認，正在重新讀取；請核對月結狀態後再操作。', false);
    await loadPeriodClose(month);
    return;
  }
  toast(j.msg || (j.ok ? '已完成結算' : '結算失敗'), !!j.ok);
  await loadPeriodClose(month);
}

async function reopenMonth() {
  const cur = ATT_CLOSE_CURRENT;
  if (!cur) return;
  const month = $('att-month').value;
  $('att-close-reopen-text').textContent = '即將重開 ' + month + ' 月 v' + cur.version + '。原快照會保留；再次結算將產生新版本。請輸入可追溯的原因。';
  $('att-close-reopen-reason').value = '';
  setFeedback('att-close-reopen-feedback', '', true);
  const dlg = $('att-close-reopen-dialog');
  const send = async () => {
    const ok = $('att-close-reopen-ok');
    ok.disabled = true;
    try {
      const j = await post('/api/attendance/period-close/reopen', { id: cur.id, reason: $('att-close-reopen-reason').value.trim() });
      if (!j.ok) { setFeedback('att-close-reopen-feedback', j.msg || '重開失敗', false); return; }
      dlg.close();
      toast(j.msg || '已重開月份', true);
    } catch (e) {
      dlg.close();
      toast('重開結果未確認，正在重新讀取；請核對月結狀態後再操作。', false);
    } finally {
      ok.disabled = false;
    }
    await loadAttendanceMonth(ATT_MONTH_PAGE);
  };
  $('att-close-reopen-ok').onclick = send;
  $('att-close-reopen-cancel').onclick = () => dlg.close();
  dlg.showModal();
}

let monthSearchTimer = 0;
function wireAttendanceClose() {
  if (!$('att-month')) return;
  $('att-month').addEventListener('change', () => loadAttendanceMonth(1));
  $('att-month-q').addEventListener('input', () => { clearTimeout(monthSearchTimer); monthSearchTimer = setTimeout(() => loadAttendanceMonth(1), 300); });
  $('att-month-prev').addEventListener('click', () => loadAttendanceMonth(Math.max(1, ATT_MONTH_PAGE - 1)));
  $('att-month-next').addEventListener('click', () => loadAttendanceMonth(ATT_MONTH_PAGE + 1));
  $('att-month-export').addEventListener('click', exportMonthRaw);
  $('att-matrix-export').addEventListener('click', exportMonthMatrix);
  $('att-matrix-issues').addEventListener('change', renderMonthMatrix);
  $('att-close-btn').addEventListener('click', closeMonth);
  $('att-reopen-btn').addEventListener('click', reopenMonth);
  $('att-matrix').addEventListener('click', (ev) => {
    const b = ev.target.closest('[data-matrix-day]');
    if (b) go('attendance', 'daily', true, '#attendance/daily?date=' + encodeURIComponent(b.dataset.matrixDay));
  });
  $('att-close-history').addEventListener('click', async (ev) => {
    const b = ev.target.closest('[data-close-download]');
    if (!b) return;
    b.disabled = true;
    try {
      await downloadPeriodClose(b.dataset.closeDownload, b.dataset.version);
      toast('已下載並驗證月結快照。', true);
    } catch (e) {
      toast(e.message, false);
    } finally {
      b.disabled = false;
    }
  });
}

OPENERS['attendance/close'] = (route) => {
  const month = route.query.get('month');
  if (month) $('att-month').value = month;
  return loadAttendanceMonth(1);
};

// ---- Attendance: the manager's page -----------------------------------------------------------------------
let mgQueueTimer = 0, mgDayTimer = 0, mgMonthTimer = 0;
function wireManagerPage() {
  if (!$('mg-queue-rows')) return;
  $('mg-queue-rows').addEventListener('click', (ev) => onReviewClick(ev, (b) => sendRowReview(b, 'manager')));
  $('mg-queue-q').addEventListener('input', () => { clearTimeout(mgQueueTimer); mgQueueTimer = setTimeout(() => loadManagerQueue(1), 250); });
  $('mg-queue-kind').addEventListener('change', () => loadManagerQueue(1));
  $('mg-queue-clear').addEventListener('click', () => { $('mg-queue-q').value = ''; $('mg-queue-kind').value = ''; loadManagerQueue(1); });
  $('mg-queue-prev').addEventListener('click', () => loadManagerQueue(Math.max(1, MANAGER_QUEUE_PAGE - 1)));
  $('mg-queue-next').addEventListener('click', () => loadManagerQueue(MANAGER_QUEUE_PAGE + 1));
  $('mg-day-date').addEventListener('change', () => loadManagerDay(1));
  $('mg-day-filter').addEventListener('change', () => loadManagerDay(1));
  $('mg-day-q').addEventListener('input', () => { clearTimeout(mgDayTimer); mgDayTimer = setTimeout(() => loadManagerDay(1), 300); });
  $('mg-day-prev').addEventListener('click', () => loadManagerDay(Math.max(1, MANAGER_DAY_PAGE - 1)));
  $('mg-day-next').addEventListener('click', () => loadManagerDay(MANAGER_DAY_PAGE + 1));
  $('mg-month').addEventListener('change', () => loadManagerMonth(1));
  $('mg-month-q').addEventListener('input', () => { clearTimeout(mgMonthTimer); mgMonthTimer = setTimeout(() => loadManagerMonth(1), 300); });
  $('mg-month-prev').addEventListener('click', () => loadManagerMonth(Math.max(1, MANAGER_MONTH_PAGE - 1)));
  $('mg-month-next').addEventListener('click', () => loadManagerMonth(MANAGER_MONTH_PAGE + 1));
  $('mg-month-csv').addEventListener('click', () => {
    const month = $('mg-month').value;
    downloadText('team_attendance_raw_' + month + '_page' + MANAGER_MONTH_PAGE + '.csv', csvText(rawExportRows(month, MANAGER_MONTH_ROWS)));
  });
}

// The manager's page; its address forwards to the requests page, so it is opened only through this opener.
OPENERS['attendance/manager'] = () => Promise.all([loadManagerQueue(1), loadManagerDay(1), loadManagerMonth(1)]);

// ---- Attendance: the leave and overtime forms (the day board's dialogs and the employee's page) ---------------
function timeMinutes(t) { return /^\d\d:\d\d$/.test(t || '') ? minutesOf(t) : null; }
function hoursMinutesText(minutes) { return Math.floor(minutes / 60) + ' 小時 ' + (minutes % 60) + ' 分鐘'; }
// Calendar days from start to end, both counted.
function calendarDays(start, end) {
  const utc = (d) => { const [y, m, day] = d.split('-').map(Number); return Date.UTC(y, m - 1, day); };
  return Math.round((utc(end) - utc(start)) / 86400000) + 1;
}

function leavePreviewText(p, kind) {
  if (kind === 'half_day') return '本次預計請假：0.5 日（半日）';
  if (kind === 'hours') {
    const from = timeMinutes($(p + '-start-time').value), to = timeMinutes($(p + '-end-time').value);
    if (from === null || to === null) return '請選擇開始與結束時間以預估時數';
    return to > from ? '本次預計請假：' + hoursMinutesText(to - from) : '結束時間須晚於開始時間';
  }
  const start = $(p + '-start').value, end = $(p + '-end').value;
  if (!start || !end) return '';
  if (end < start) return '結束日期不可早於開始日期';
  return '本次預計申請區間：共 ' + calendarDays(start, end) + ' 天（實際依排班工作日扣減額度）';
}

// Minutes from start to end, past midnight when the end is not later.
function overtimePreviewText(start, end) {
  const from = timeMinutes(start), to = timeMinutes(end);
  if (from === null || to === null) return '';
  const cross = to <= from;
  return '本次申報加班時段：共 ' + hoursMinutesText(cross ? 1440 - from + to : to - from) + (cross ? '（跨日）' : '');
}

// The leave form of a prefix: half day shows the morning/afternoon choice, hours the two times; choosing anything
// but a full day, or a new start date then, copies the start date into the end date (copy); then the preview.
function updateLeaveForm(p, copy) {
  const kind = wzRadio(p + '-span') || 'full_day';
  $(p + '-half-box').hidden = kind !== 'half_day';
  $(p + '-hours-box').hidden = kind !== 'hours';
  if (copy && kind !== 'full_day') $(p + '-end').value = $(p + '-start').value;
  $(p + '-preview').textContent = leavePreviewText(p, kind);
}
function updateOvertimeForm(p) { $(p + '-preview').textContent = overtimePreviewText($(p + '-start').value, $(p + '-end').value); }

function wireLeaveForm(p) {
  document.querySelectorAll('input[name="' + p + '-span"]').forEach((el) => el.addEventListener('change', () => updateLeaveForm(p, true)));
  $(p + '-start').addEventListener('input', () => updateLeaveForm(p, true));
  [p + '-end', p + '-start-time', p + '-end-time'].forEach((id) => $(id).addEventListener('input', () => updateLeaveForm(p, false)));
}
function wireOvertimeForm(p) {
  [p + '-start', p + '-end'].forEach((id) => $(id).addEventListener('input', () => updateOvertimeForm(p)));
}

// The fields of one leave request, or the browser's refusal.
function leaveRequestData(p, userNo) {
  const start = $(p + '-start').value, end = $(p + '-end').value, kind = wzRadio(p + '-span') || 'full_day';
  if (start && end && end < start) return { error: '結束日期不可早於開始日期' };
  if (kind !== 'full_day' && start !== end) return { error: '半日或時數請假只能選擇同一天' };
  const data = { user_no: userNo, start_date: start, end_date: end, leave_type: $(p + '-type').value, duration_kind: kind };
  if (kind === 'half_day') data.part = wzRadio(p + '-half') || 'am';
  if (kind === 'hours') { data.start_time = $(p + '-start-time').value; data.end_time = $(p + '-end-time').value; }
  data.reason = $(p + '-reason').value.trim();
  return { data };
}
function overtimeRequestData(p, userNo) {
  return { data: { user_no: userNo, work_date: $(p + '-date').value, start_time: $(p + '-start').value, end_time: $(p + '-end').value,
    reason: $(p + '-reason').value.trim() } };
}

// Every field of a form card back to its markup's default.
function resetFormFields(card) {
  card.querySelectorAll('input, textarea, select').forEach((el) => {
    if (el.type === 'radio' || el.type === 'checkbox') el.checked = el.defaultChecked;
    else if (el.tagName === 'SELECT') el.selectedIndex = Math.max(0, Array.from(el.options).findIndex((o) => o.defaultSelected));
    else el.value = '';
  });
}

const REQUESTS_SENDING = new Set();
// Files one request, one at a time per form: { reply }, { lost } when no reply arrived (never resent), or
// { skipped } while the form's previous request is still on its way.
async function fileRequest(key, button, route, data, busyText) {
  if (REQUESTS_SENDING.has(key)) return { skipped: true };
  REQUESTS_SENDING.add(key);
  const label = button.textContent;
  button.disabled = true;
  if (busyText) button.textContent = busyText;
  try {
    return { reply: await post(route, data) };
  } catch (e) {
    return { lost: true };
  } finally {
    REQUESTS_SENDING.delete(key);
    button.disabled = false;
    button.textContent = label;
  }
}

// ---- Attendance: the day board's leave and overtime dialogs ----------------------------------------------------
const REQUEST_DIALOGS = {
  leave: { prefix: 'rqd-leave', route: '/api/attendance/leave/create', data: leaveRequestData, done: '請假申請已送出，等待覆核' },
  overtime: { prefix: 'rqd-ot', route: '/api/attendance/overtime/create', data: overtimeRequestData, done: '加班申請已送出，等待覆核' },
};
let REQUEST_DIALOG_ROW = null;

// Opens the leave ("leave") or overtime ("overtime") dialog for a day row's person and date.
function openAttendanceRequest(kind, row) {
  const d = REQUEST_DIALOGS[kind];
  if (!d || !row) return;
  const p = d.prefix;
  REQUEST_DIALOG_ROW = { kind, user_no: row.user_no, date: row.date };
  resetFormFields($(p + '-dialog'));
  $(p + '-person').textContent = (row.name ? row.name + ' · ' : '') + '員工編號 ' + row.user_no;
  if (kind === 'leave') {
    $(p + '-start').value = row.date || '';
    $(p + '-end').value = row.date || '';
    updateLeaveForm(p);
  } else {
    $(p + '-date').value = row.date || '';
    updateOvertimeForm(p);
  }
  setFeedback(p + '-feedback', '', true);
  $(p + '-dialog').showModal();
}

// After a request filed from a dialog: the request lists on the requests page, elsewhere the workbench's day board.
async function afterDialogRequest() {
  if (ROUTE.module === 'attendance' && ROUTE.page === 'requests') {
    await Promise.all([loadAttendanceRequests(), loadAttendanceInbox(ATT_INBOX_PAGE)]).catch(() => {});
    return;
  }
  const wb = window.attendanceWorkbench;
  if (wb && typeof wb.refreshDaily === 'function') {
    try { await wb.refreshDaily(); } catch (e) { /* the board shows its own failure */ }
  }
}

async function submitRequestDialog(kind) {
  const d = REQUEST_DIALOGS[kind], p = d.prefix, row = REQUEST_DIALOG_ROW;
  if (!row || row.kind !== kind) return;
  const { data, error } = d.data(p, row.user_no);
  if (error) { setFeedback(p + '-feedback', error, false); return; }
  const sent = await fileRequest(p, $(p + '-submit'), d.route, data);
  if (sent.skipped) return;
  if (sent.lost) {
    setFeedback(p + '-feedback', '送出結果未確認。請到申請與覆核確認是否已有案件，再決定是否重送。', false);
    await afterDialogRequest();
    return;
  }
  if (!sent.reply.ok) { setFeedback(p + '-feedback', sent.reply.msg || '送出失敗', false); return; }
  $(p + '-dialog').close();
  toast(d.done, true);
  await afterDialogRequest();
}

function wireAttendanceRequestDialogs() {
  if (!$('rqd-leave-dialog')) return;
  wireLeaveForm('rqd-leave');
  wireOvertimeForm('rqd-ot');
  for (const kind of Object.keys(REQUEST_DIALOGS)) {
    const p = REQUEST_DIALOGS[kind].prefix;
    $(p + '-submit').addEventListener('click', () => submitRequestDialog(kind));
    $(p + '-cancel').addEventListener('click', () => $(p + '-dialog').close());
  }
}

// ---- Attendance: the staff member's own page -------------------------------------------------------------------
const SELF_FORMS = { leave: 'sa-leave-form', overtime: 'sa-overtime-form', correction: 'sa-correction-form' };
function showSelfForm(kind) {
  for (const [k, id] of Object.entries(SELF_FORMS)) {
    $(id).hidden = k !== kind;
    $('sa-' + k + '-open').setAttribute('aria-selected', String(k === kind));
  }
}

function selfChosenDay() { return $('sa-date').value || localAttendanceDateInput(); }
// The form dates that are empty (all five with all) take the chosen day.
function fillSelfFormDates(all) {
  const day = selfChosenDay();
  for (const id of ['sa-leave-start', 'sa-leave-end', 'sa-ot-date', 'sa-cor-workday', 'sa-cor-date']) if (all || !$(id).value) $(id).value = day;
  updateLeaveForm('sa-leave');
  updateOvertimeForm('sa-ot');
}

// A correction's punch date follows its work date and time: a time at or before the cut-off is the next day's.
function followCorrectionDate() {
  const work = $('sa-cor-workday').value, time = $('sa-cor-time').value;
  if (work) $('sa-cor-date').value = timeMinutes(time) === null ? work : attendancePunchDate(work, time);
}

function openSelfCorrection(date) {
  showSelfForm('correction');
  $('sa-cor-workday').value = date;
  document.querySelectorAll('input[name="sa-cor-dir"]').forEach((r) => { r.checked = r.value === 'in'; });
  followCorrectionDate();
  $('sa-cor-time').focus();
}

const SELF_REQUESTS = {
  leave: { button: 'sa-leave-submit', route: '/api/attendance/leave/create', data: (u) => leaveRequestData('sa-leave', u) },
  overtime: { button: 'sa-ot-submit', route: '/api/attendance/overtime/create', data: (u) => overtimeRequestData('sa-ot', u) },
  correction: { button: 'sa-cor-submit', route: '/api/attendance/correction/create', data: (u) => ({ data: {
    user_no: u, work_date: $('sa-cor-workday').value, punch_date: $('sa-cor-date').value, punch_time: $('sa-cor-time').value,
    kind: wzRadio('sa-cor-dir') || 'in', reason: $('sa-cor-reason').value.trim() } }) },
};

async function submitSelfRequest(kind) {
  const f = SELF_REQUESTS[kind];
  const { data, error } = f.data(AUTH && AUTH.person_user_no);
  if (error) { setFeedback('sa-feedback', error, false); toast(error, false); return; }
  const sent = await fileRequest('sa-' + kind, $(f.button), f.route, data, '送出中…');
  if (sent.skipped) return;
  if (sent.lost) {
    toast('送出結果未確認，先重新讀取申請紀錄；請核對後再決定是否重送。', false);
    await loadSelfAttendance();
    return;
  }
  const j = sent.reply;
  setFeedback('sa-feedback', j.msg || '', !!j.ok);
  if (!j.ok) { toast(j.msg || '送出失敗', false); return; }
  toast(j.msg || '申請已送出', true);
  resetFormFields($(SELF_FORMS[kind]));
  fillSelfFormDates(false);
  const loads = [loadSelfAttendance()].concat(kind === 'leave' ? [loadSelfLeaveBalances()] : []);
  if (!(await Promise.all(loads)).every(Boolean)) toast('申請已送出，但最新紀錄或假額讀取失敗；請稍後更新查看。', false);
}

// The browser's position (high accuracy, at most 10 seconds), or null without one or when the user refuses.
function currentPosition() {
  return new Promise((resolve) => {
    if (!navigator.geolocation) { resolve(null); return; }
    navigator.geolocation.getCurrentPosition(resolve, () => resolve(null), { enableHighAccuracy: true, timeout: 10000 });
  });
}

async function selfPunch(kind) {
  const buttons = [$('sa-punch-in'), $('sa-punch-out')];
  buttons.forEach((b) => { b.disabled = true; });
  setFeedback('sa-feedback', '正在取得 GPS 定位並打卡…', true);
  try {
    const c = (await currentPosition() || {}).coords;
    let j;
    try {
      j = await post('/api/self/punch', { kind, lat: c ? c.latitude.toFixed(6) : '', lng: c ? c.longitude.toFixed(6) : '',
        accuracy: c ? Math.round(c.accuracy) : '' });
    } catch (e) {
      // A punch whose reply never came is not sent again: the day is read back for the user to check.
      const lost = '打卡結果未確認，正在重新讀取出勤；請先核對打卡紀錄，不要直接重打。';
      setFeedback('sa-feedback', lost, false);
      toast(lost, false);
      await loadSelfAttendance();
      return;
    }
    setFeedback('sa-feedback', j.msg || '', !!j.ok);
    toast(j.msg || (j.ok ? '打卡完成' : '打卡失敗'), !!j.ok);
    if (j.ok) await loadSelfAttendance();
  } finally {
    buttons.forEach((b) => { b.disabled = false; });
  }
}

async function loadSelfPhoto() {
  const img = $('sa-photo');
  try {
    const j = await getJson('/api/self/photo');
    if (j.ok && j.photo) { img.src = j.photo; img.hidden = false; return; }
  } catch (e) { /* the page works without the photo */ }
  img.hidden = true;
  img.removeAttribute('src');
}

function wireSelfAttendance() {
  if (!$('sa-date')) return;
  $('sa-query').addEventListener('click', () => loadSelfAttendance());
  $('sa-date').addEventListener('change', () => loadSelfAttendance());
  $('sa-month-input').addEventListener('change', () => loadSelfAttendance());
  for (const kind of Object.keys(SELF_FORMS)) $('sa-' + kind + '-open').addEventListener('click', () => showSelfForm(kind));
  wireLeaveForm('sa-leave');
  wireOvertimeForm('sa-ot');
  $('sa-leave-start').addEventListener('change', () => loadSelfLeaveBalances());
  $('sa-leave-type').addEventListener('change', () => loadSelfLeaveBalances());
  $('sa-cor-workday').addEventListener('input', followCorrectionDate);
  $('sa-cor-time').addEventListener('input', followCorrectionDate);
  for (const kind of Object.keys(SELF_REQUESTS)) $(SELF_REQUESTS[kind].button).addEventListener('click', () => submitSelfRequest(kind));
  $('sa-punch-in').addEventListener('click', () => selfPunch('in'));
  $('sa-punch-out').addEventListener('click', () => selfPunch('out'));
  $('sa-month').addEventListener('click', (ev) => {
    const b = ev.target.closest('[data-self-correct]');
    if (b) openSelfCorrection(b.dataset.selfCorrect);
  });
}

// The employee's page: the switches, the photo and the rules first (the cut-off decides the default day), then the
// balances and the person's attendance.
OPENERS['self/attendance'] = async (route) => {
  await Promise.all([applySelfService(), loadSelfPhoto(), loadAttendancePolicy().catch(() => null)]);
  const day = route.query.get('date') || localAttendanceDateInput();
  $('sa-date').value = day;
  $('sa-month-input').value = day.slice(0, 7);
  fillSelfFormDates(true);
  await loadSelfLeaveBalances();
  await loadSelfAttendance();
};

// ---- Attendance: leave balances (one person, the company report, the annual grant) -----------------------------
let LB_COMPANY = null, lbSearchTimer = 0;
function lbYear() {
  if (!$('lb-year').value) $('lb-year').value = new Date().getFullYear();
  return $('lb-year').value;
}

// One person's cards; unless keepForm, the selected type's stored days fill the form.
async function loadPersonBalances(keepForm) {
  const user = $('lb-user').value.trim();
  if (!user) { setFeedback('lb-feedback', '請先輸入員工編號。', false); $('lb-cards').innerHTML = ''; return false; }
  const btn = $('lb-load');
  btn.disabled = true;
  $('lb-cards').innerHTML = stateMessage('loading', '讀取假別額度中…');
  try {
    const j = await getJson('/api/attendance/leave-balances?user_no=' + encodeURIComponent(user) + '&year=' + encodeURIComponent(lbYear()));
    if (!j.ok) throw new Error(j.msg || '讀取失敗');
    $('lb-cards').innerHTML = leaveBalanceCards(j.rows || [], '未設定額度', '剩餘 ');
    if (!keepForm) {
      const r = (j.rows || []).find((x) => x.kind === $('lb-type').value);
      $('lb-entitled').value = r && r.configured ? r.entitled_days : '';
      $('lb-carry').value = r && r.configured ? r.carry_days : '';
    }
    setFeedback('lb-feedback', '', true);
    return true;
  } catch (e) {
    $('lb-cards').innerHTML = stateMessage('error', '無法讀取假別額度', e.message);
    return false;
  } finally {
    btn.disabled = false;
  }
}

function orEmpty(v) { return v === null || v === undefined ? '' : v; }
function ntd(v) { return 'NT$ ' + Number(v || 0).toLocaleString('en-US'); }
// A balance of the company report: available / quota (and carry), used and pending; "未設限" without a quota.
function companyBalanceCell(b) {
  if (!b) return '—';
  const used = '<div class="small">已休 ' + days2(b.used) + ' · 待審 ' + days2(b.pending) + '</div>';
  if (!b.configured) return '未設限' + used;
  return esc(days2(b.available) + ' / ' + days2(b.entitled) + (Number(b.carry) ? ' ＋ ' + days2(b.carry) : '') + ' 日') + used;
}

function companyBalanceNote(j) {
  const parts = [];
  if (Number(j.missing_hire_date) > 0) parts.push('有 ' + j.missing_hire_date + ' 位在職人員尚未填寫到職日，無法自動計算特休');
  parts.push('共 ' + (j.rows || []).length + ' 人', '基準日 ' + j.as_of, '未休特休合計 ' + days2(j.total_unused_annual_days) + ' 日',
    '預估折算 ' + ntd(j.total_unused_annual_pay_est) + '（僅供試算）');
  return parts.join(' · ');
}

async function loadCompanyBalances() {
  const box = $('lb-co-list');
  const buttons = ['lb-co-refresh', 'lb-co-export', 'lb-grant'].map($);
  buttons.forEach((b) => { b.disabled = true; });
  box.innerHTML = stateMessage('loading', '讀取全公司假別額度中…');
  try {
    const j = await getJson('/api/attendance/leave-balances/company?year=' + encodeURIComponent(lbYear()) + '&q=' +
      encodeURIComponent($('lb-co-q').value.trim()) + '&mode=' + encodeURIComponent($('lb-co-mode').value));
    if (!j.ok) throw new Error(j.msg || '讀取失敗');
    LB_COMPANY = j;
    $('lb-co-note').textContent = companyBalanceNote(j);
    box.innerHTML = requestTable(['人員', '到職日／年資', '建議特休（日）', '特休', '預估未休折算工資', '病假', '事假', ''], j.rows || [],
      '沒有符合的在職人員', (r) => {
        const b = r.balances || {};
        return '<tr data-lb-person="' + esc(r.user_no) + '"><td>' + personCell(r) + '</td><td>' + esc(r.hire_date || '—') + '<div class="small">' +
          esc(r.tenure) + '</div></td><td>' + esc(r.suggested_annual === null ? '—' : days2(r.suggested_annual)) + '</td><td>' +
          companyBalanceCell(b.annual) + '</td><td>' + (r.unused_annual_pay_est === null || r.unused_annual_pay_est === undefined ? '—' :
          esc(ntd(r.unused_annual_pay_est)) + '<div class="small">僅供試算</div>') + '</td><td>' + companyBalanceCell(b.sick) + '</td><td>' +
          companyBalanceCell(b.personal) + '</td><td><button type="button" class="btn sm" data-lb-fill="' + esc(r.user_no) + '">帶入編輯</button></td></tr>';
      });
    return true;
  } catch (e) {
    LB_COMPANY = null;
    $('lb-co-note').textContent = '';
    box.innerHTML = stateMessage('error', '無法讀取全公司假別額度', e.message);
    return false;
  } finally {
    buttons.forEach((b) => { b.disabled = false; });
  }
}

function fillBalanceFromCompany(userNo) {
  const r = ((LB_COMPANY && LB_COMPANY.rows) || []).find((x) => String(x.user_no) === String(userNo));
  if (!r) return;
  const annual = (r.balances || {}).annual || {};
  $('lb-user').value = r.user_no;
  $('lb-type').value = 'annual';
  $('lb-entitled').value = orEmpty(r.suggested_annual);
  $('lb-carry').value = Number(annual.carry || 0);
  loadPersonBalances(true);
}

const UNUSED_ANNUAL_HEAD = ['用戶位置', '姓名', '員工編號', '到職日', '年資', '特休總額(日)', '已休/待審(日)', '剩餘未休(日)', '預估日薪(僅供試算)',
  '預估未休折算工資(僅供試算)'];
function exportUnusedAnnual() {
  const rows = (LB_COMPANY && LB_COMPANY.rows) || [];
  if (!rows.length) { toast('目前沒有可匯出的特休結算資料', false); return; }
  const body = rows.map((r) => {
    const a = (r.balances || {}).annual || {};
    return [r.user_no, r.name, r.emp_id, r.hire_date, r.tenure, a.configured ? days2(Number(a.entitled) + Number(a.carry || 0)) : '',
      days2(a.used) + '/' + days2(a.pending), orEmpty(r.unused_annual_days), orEmpty(r.daily_wage_est), orEmpty(r.unused_annual_pay_est)];
  });
  downloadText('vorn-unused-annual-leave-' + LB_COMPANY.year + '.csv', csvText([UNUSED_ANNUAL_HEAD].concat(body)));
}

function reloadBalances() {
  return Promise.all([$('lb-user').value.trim() ? loadPersonBalances(false) : true, loadCompanyBalances()]);
}

function saveLeaveBalance() {
  const user = $('lb-user').value.trim();
  if (!user) { setFeedback('lb-feedback', '請先輸入員工編號。', false); return; }
  return checkedWrite('lb-save', 'lb-feedback', '/api/attendance/leave-balances', { user_no: user, year: lbYear(),
    leave_type: $('lb-type').value, entitled_days: $('lb-entitled').value.trim() || '0', carry_days: $('lb-carry').value.trim() || '0' },
  '尚未確認儲存結果，正在重新讀取假別額度；請先核對額度，不要直接重送。', reloadBalances);
}

async function grantAnnualLeave() {
  const year = lbYear(), mode = $('lb-co-mode').value;
  const overwrite = $('lb-grant-overwrite').checked, sick = $('lb-grant-sick').checked;
  const text = '依' + (mode === 'anniversary' ? '週年制' : '曆年制（依在職天數比例折算）') + '計算 ' + year + ' 年所有在職人員的特休額度？' +
    (overwrite ? '已設定的額度會被覆寫。' : '已設定額度的人員會略過。') +
    (sick ? (overwrite ? '病假（30 日）與事假（14 日）也會一併寫入。' : '尚未設定的病假（30 日）與事假（14 日）會一併初始化。') : '病假與事假不變動。');
  if (!confirm(text)) return;
  if (await checkedWrite('lb-grant', 'lb-co-feedback', '/api/attendance/leave-balances/auto-annual', { year, mode,
    overwrite: overwrite ? '1' : '0', include_sick_personal: sick ? '1' : '0' },
  '尚未確認計算結果，正在重新讀取全公司額度；請先核對清單，不要直接重送。', loadCompanyBalances)) toast('特休額度已寫入', true);
}

function wireLeaveBalances() {
  if (!$('lb-user')) return;
  $('lb-load').addEventListener('click', () => loadPersonBalances(false));
  $('lb-save').addEventListener('click', saveLeaveBalance);
  $('lb-type').addEventListener('change', () => { if ($('lb-user').value.trim()) loadPersonBalances(false); });
  $('lb-year').addEventListener('change', reloadBalances);
  $('lb-co-q').addEventListener('input', () => { clearTimeout(lbSearchTimer); lbSearchTimer = setTimeout(loadCompanyBalances, 280); });
  $('lb-co-mode').addEventListener('change', loadCompanyBalances);
  $('lb-co-refresh').addEventListener('click', loadCompanyBalances);
  $('lb-co-export').addEventListener('click', exportUnusedAnnual);
  $('lb-grant').addEventListener('click', grantAnnualLeave);
  $('lb-co-list').addEventListener('click', (ev) => {
    const b = ev.target.closest('[data-lb-fill]');
    if (b) fillBalanceFromCompany(b.dataset.lbFill);
  });
}

OPENERS['attendance/balances'] = () => { lbYear(); return loadCompanyBalances(); };

// ---- Attendance: the self-service settings and the photo switches ----------------------------------------------
async function saveSelfServiceSwitches(prefix, extra, reread) {
  const data = {};
  $(prefix + '-switches').querySelectorAll('[data-switch]').forEach((b) => { data[b.dataset.switch] = b.checked ? '1' : '0'; });
  if (await checkedWrite(prefix + '-save', prefix + '-feedback', '/api/self-service/save', Object.assign(data, extra),
    '尚未確認儲存結果，正在重新讀取員工自助設定；請先核對設定，不要直接重送。', reread)) toast('設定已儲存', true);
}

function wireSelfServiceSettings() {
  if ($('ss-save')) {
    $('ss-save').addEventListener('click', () => saveSelfServiceSwitches('ss', { approval_levels: wzRadio('ss-levels'),
      approval_overdue_days: $('ss-overdue').value.trim() }, loadSelfServiceSettings));
  }
  if ($('ph-save')) $('ph-save').addEventListener('click', () => saveSelfServiceSwitches('ph', {}, () => loadSelfServiceSwitches('ph')));
}
OPENERS['attendance/selfservice'] = loadSelfServiceSettings;
OPENERS['people/photos'] = () => loadSelfServiceSwitches('ph');

// ---- Attendance: rules page -------------------------------------------------------------------------------
function policyDescription(p) {
  const cut = p.cutoff || '03:59';
  const rest = Number(p.warning_min_rest_minutes || 0) / 60;
  return '出勤日於 ' + cut + ' 換日；' + cut + '（含）以前的打卡歸到前一日。同一出勤日的第一筆打卡視為上班、最後一筆視為下班，' +
    '卡機有進出方向時依方向配對。請假以每日 ' + Number(p.leave_day_minutes || 480) + ' 分鐘換算一個工作日。' +
    (rest > 0 ? '兩班之間少於 ' + rest + ' 小時會提醒；' : '不提醒班表間隔；') +
    (Number(p.warning_max_consecutive_days) > 0 ? '連續排班超過 ' + Number(p.warning_max_consecutive_days) + ' 天會提醒。' : '不提醒連續排班。');
}

// The staff page's punch buttons follow the mobile punching switch.
function showMobilePunch(on) {
  ['sa-punch-in', 'sa-punch-out'].forEach((id) => { if ($(id)) $(id).hidden = !on; });
}

async function loadAttendancePolicy() {
  const j = await getJson('/api/attendance/policy');
  if (!j.ok) throw new Error(j.msg || '無法讀取考勤規則');
  if (j.cutoff) ATT_POLICY_CUTOFF = j.cutoff;
  showMobilePunch(!!j.mobile_punch_enabled);
  return j;
}

async function openAttendancePolicy() {
  $('policy-save').hidden = !hasPermission('system');
  let p;
  try {
    p = await loadAttendancePolicy();
  } catch (e) {
    setFeedback('policy-feedback', e.message, false);
    return;
  }
  $('policy-cutoff').value = p.cutoff || '03:59';
  $('policy-leave-minutes').value = p.leave_day_minutes || 480;
  $('policy-rest-hours').value = Number(p.warning_min_rest_minutes || 0) / 60;
  $('policy-max-days').value = p.warning_max_consecutive_days || 0;
  $('policy-mobile').checked = !!p.mobile_punch_enabled;
  $('policy-gps-lat').value = p.gps_lat === null || p.gps_lat === undefined ? '' : p.gps_lat;
  $('policy-gps-lng').value = p.gps_lng === null || p.gps_lng === undefined ? '' : p.gps_lng;
  $('policy-gps-radius').value = p.gps_radius_m || 200;
  $('policy-webhook').value = p.notify_webhook_url || '';
  $('policy-notify-submit').checked = p.notify_on_submit !== false;
  $('policy-notify-review').checked = p.notify_on_review !== false;
  $('policy-last-error').hidden = !p.notify_last_error;
  $('policy-last-error').textContent = p.notify_last_error ? '上次通知沒有送出：' + p.notify_last_error : '';
  $('policy-description').textContent = policyDescription(p);
  setFeedback('policy-feedback', '', true);
}

// The four browser checks, in order; the first failing message, or null.
function policyFormError() {
  if (!/^([01]\d|2[0-3]):[0-5]\d$/.test($('policy-cutoff').value.trim())) return '請輸入有效的 24 小時制時間。';
  const leave = Number($('policy-leave-minutes').value);
  if (!Number.isInteger(leave) || leave < 60 || leave > 1440 || $('policy-leave-minutes').value.trim() === '') return '額度換算工作日需介於 60 至 1440 分鐘。';
  const restText = $('policy-rest-hours').value.trim();
  const rest = Number(restText);
  if (restText === '' || !Number.isFinite(rest) || rest < 0 || rest > 24 || !Number.isInteger(rest * 2)) return '班表間隔提醒需介於 0 至 24 小時，並以半小時為單位。';
  const daysText = $('policy-max-days').value.trim();
  const days = Number(daysText);
  if (daysText === '' || !Number.isInteger(days) || days < 0 || days > 31) return '連續排班提醒需介於 0 至 31 天。';
  return null;
}

async function saveAttendancePolicy() {
  const problem = policyFormError();
  if (problem) { setFeedback('policy-feedback', problem, false); return; }
  if (!confirm('儲存換日與假別換算規則、班表提醒門檻、手機打卡及推播設定？')) return;
  const cutoff = $('policy-cutoff').value.trim();
  const btn = $('policy-save');
  btn.disabled = true;
  try {
    const j = await post('/api/attendance/policy', {
      cutoff, leave_day_minutes: Number($('policy-leave-minutes').value),
      warning_min_rest_minutes: Math.round(Number($('policy-rest-hours').value) * 60),
      warning_max_consecutive_days: Number($('policy-max-days').value),
      mobile_punch_enabled: $('policy-mobile').checked ? '1' : '0',
      notify_on_submit: $('policy-notify-submit').checked ? '1' : '0',
      notify_on_review: $('policy-notify-review').checked ? '1' : '0',
      gps_lat: $('policy-gps-lat').value.trim(), gps_lng: $('policy-gps-lng').value.trim(),
      gps_radius_m: $('policy-gps-radius').value.trim() || '200',
      notify_webhook_url: $('policy-webhook').value.trim(),
    });
    setFeedback('policy-feedback', j.msg || '', !!j.ok);
    if (!j.ok) return;
    ATT_POLICY_CUTOFF = cutoff;
    toast(j.msg || '考勤規則已儲存', true);
    await openAttendancePolicy();
    setFeedback('policy-feedback', j.msg || '', true);
  } catch (e) {
    // The reply never came: the stored rules are read again and the user checks them; nothing is resent.
    await openAttendancePolicy().catch(() => {});
    setFeedback('policy-feedback', '尚未確認儲存結果，正在重新讀取出勤規則；請先核對設定，不要直接重送。', false);
  } finally {
    btn.disabled = false;
  }
}

function wireAttendancePolicy() {
  if (!$('policy-save')) return;
  $('policy-save').addEventListener('click', saveAttendancePolicy);
  $('policy-locate').addEventListener('click', () => {
    if (!navigator.geolocation) { toast('此瀏覽器不支援 GPS 定位', false); return; }
    navigator.geolocation.getCurrentPosition((pos) => {
      $('policy-gps-lat').value = pos.coords.latitude.toFixed(6);
      $('policy-gps-lng').value = pos.coords.longitude.toFixed(6);
      toast('已帶入目前座標（±' + Math.round(pos.coords.accuracy) + ' 公尺）', true);
    }, () => toast('無法取得目前座標', false), { enableHighAccuracy: true, timeout: 10000 });
  });
  $('policy-webhook-test').addEventListener('click', async () => {
    try {
      const j = await post('/api/attendance/notify/test', { webhook_url: $('policy-webhook').value.trim() });
      toast(j.msg || (j.ok ? '推播測試已送出' : '推播測試失敗'), !!j.ok);
    } catch (e) {
      toast(e.message, false);
    }
  });
}
OPENERS['attendance/policy'] = openAttendancePolicy;

// The weekly-roster shifts (their address forwards to the workbench tab, so only this opener shows them) and
// the calendar tab both load the schedules.
function schedulesOpener(listId) {
  return async () => {
    try {
      await loadAttendSchedules();
    } catch (e) {
      $(listId).innerHTML = stateMessage('error', '無法讀取班表', e.message);
    }
  };
}
OPENERS['attendance/shifts'] = schedulesOpener('as-list');
OPENERS['attendance/calendar'] = schedulesOpener('ac-list');

// The weekly rosters and person schedules (their address too forwards to a workbench tab): the dates get their
// defaults, the schedules are loaded and a new roster form is drawn.
const loadRosterSchedules = schedulesOpener('ar-people');
OPENERS['attendance/roster'] = async () => {
  rosterScreenDefaults();
  await loadRosterSchedules();
  newRosterForm();
};

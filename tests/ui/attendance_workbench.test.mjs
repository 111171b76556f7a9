// Browser test of the attendance workbench against the real program: the roster grid (brushes, undo, drafts,
// publishing, the stale-revision check, copying a week, assigning a plan to people picked on two pages, the CSV
// export), the leave guards of the shell's routing, the shift and plan editors, the daily page with its detail
// (confirming an auto day, a correction, a leave request through the shell's dialog) and the roster import of a
// workbook saved by LibreOffice. Screenshots in the light and dark themes are kept as artifacts.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { startStage, firstAdminPage, sqlite, artifacts } from './ui_harness.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const DIRTY = '設定有尚未儲存的變更，確定放棄這次編輯？';
let stage, page;
let nextMonday;

// The daily page judges today's punches against the clock: before 09:00 a punch at 08:55 lies ahead and the day
// offers other corrections. The stage and the browser run in a zone where it is now 22:00-22:59, and the work
// date stays the same until the 04:00 cut-off, however long the test takes.
const zoneHours = ((22 - new Date().getUTCHours() + 36) % 24) - 12;  // UTC-12 to UTC+11
process.env.TZ = 'Etc/GMT' + (zoneHours > 0 ? '-' : '+') + Math.abs(zoneHours);

const pathIs = (p) => (r) => new URL(r.url()).pathname === p;
const wbPath = (op) => '/api/attendance/workbench/' + op;
// A workbench write through the page's own request layer, as the screens send it.
async function wbWrite(p, op, data) {
  const j = await p.evaluate(([o, d]) => post('/api/attendance/workbench/' + o, { data: JSON.stringify(d) }), [op, data]);
  assert.equal(j.ok, true, op + ': ' + j.msg);
  return j;
}
const config = (p = page) => p.evaluate(() => getJson('/api/attendance/workbench/config'));
function sentData(request) { return JSON.parse(new URLSearchParams(request.postData()).get('data')); }
async function toastText(p = page) {
  await p.waitForSelector('#toast.show');
  return p.textContent('#toast');
}
async function hideToast(p = page) {
  await p.evaluate(() => { const t = document.getElementById('toast'); t.classList.remove('show'); t.textContent = ''; });
}
// Opens a route through the shell and waits for the pane and, for the grid, its table.
async function openRoster(p = page) {
  const loaded = p.waitForResponse(pathIs(wbPath('grid')));
  await p.evaluate(() => go('attendance', 'schedule', true, '#attendance/schedule/roster'));
  await loaded;
  await p.waitForSelector('#wb-roster:not([hidden]) #wb-grid table');
}
async function nextWeek(p = page) {
  const loaded = p.waitForResponse(pathIs(wbPath('grid')));
  await p.click('#wb-next');
  await loaded;
  await p.waitForSelector('#wb-grid table');
}
const cell = (user, date) => '#wb-grid .wb-cell[data-k="' + user + '|' + date + '"]';
async function clickModal(p = page, fill = {}) {
  await p.waitForSelector('#wb-confirm[open]');
  for (const [label, value] of Object.entries(fill)) {
    const field = p.locator('#wb-confirm-fields label', { hasText: label }).locator('input,select,textarea');
    if (await field.evaluate((e) => e.tagName) === 'SELECT') await field.selectOption(String(value)); else await field.fill(String(value));
  }
  await p.click('#wb-confirm-ok');
}

before(async () => {
  stage = await startStage({
    prepare: (db) => {
      execFileSync(process.env.VORN_ACCESS_PROGRAM, ['init-db', db]);
      const people = Array.from({ length: 60 }, (_, i) => '(' + (i + 1) + ",'員工" + String(i + 1).padStart(3, '0') + "','E" + (i + 1) + "')").join(',');
      sqlite(db, 'INSERT INTO users(user_no,name,emp_id) VALUES' + people + ';');
    },
  });
  page = await firstAdminPage(stage, undefined, { acceptDialogs: false });
  // The first version is the day shift "S1" that the roster workbook fixture names.
  const c = await config();
  const day = { name: '日班', segments: [{ start: 540, end: 1080 }], breaks: [{ start: 720, end: 780 }], flex: 0, late_grace: 0, early_grace: 0, window: 120, duplicate: 2, devices: [], color: 'blue' };
  const saved = await wbWrite(page, 'shift', { payload: day, revision: c.revision });
  assert.equal(saved.id, 1);
  const c2 = await config();
  const days = [0, 1, 2, 3, 4, 5, 6].map((i) => (i < 5 ? { day_type: 'work', shifts: [day], note: '' } : { day_type: 'rest', shifts: [], note: '' }));
  await wbWrite(page, 'plan', { payload: { name: '固定日班', mode: 'fixed', days, cycle_start: '', holiday_policy: 'rest' }, revision: c2.revision });
  nextMonday = await page.evaluate(() => { const d = new Date(); d.setDate(d.getDate() - ((d.getDay() + 6) % 7) + 7); return dateText(d); });
});

after(async () => {
  if (page) {
    await page.screenshot({ path: join(artifacts, 'attendance_workbench_light.png'), fullPage: true }).catch(() => {});
    await page.evaluate(() => { document.documentElement.dataset.theme = 'dark'; }).catch(() => {});
    await page.screenshot({ path: join(artifacts, 'attendance_workbench_dark.png'), fullPage: true }).catch(() => {});
  }
  if (stage) await stage.stop();
});

test('brushed cells are undone, saved as drafts, published with a reason and shown after a reload', async () => {
  await openRoster();
  await nextWeek();
  const tuesday = await page.evaluate((d) => { const x = new Date(d + 'T00:00'); x.setDate(x.getDate() + 1); return dateText(x); }, nextMonday);
  await page.click('#wb-brushes [data-brush="s0"]');
  for (const u of [1, 2, 3]) await page.click(cell(u, nextMonday));
  await page.click('#wb-brushes [data-brush="rest"]');
  await page.click(cell(1, tuesday));
  assert.equal(await page.textContent('#wb-state'), '4 個日期尚未儲存');
  assert.match(await page.textContent(cell(1, tuesday)), /排休/);
  await page.click('#wb-undo');
  assert.equal(await page.textContent('#wb-state'), '3 個日期尚未儲存');
  assert.doesNotMatch(await page.textContent(cell(1, tuesday)), /排休/);
  assert.match(await page.textContent(cell(1, nextMonday)), /日班09:00–18:00/);
  assert.equal(await page.locator(cell(1, nextMonday) + ' .wb-dot').count(), 1);

  // Future dates only: no question, an empty reason.
  const [draft] = await Promise.all([page.waitForRequest(pathIs(wbPath('draft'))), page.click('#wb-save')]);
  const sent = sentData(draft);
  assert.equal(sent.reason, '');
  assert.deepEqual(sent.edits.map((e) => e.user_no).sort(), [1, 2, 3]);
  assert.equal(sent.edits[0].arrangement.shifts[0].name, '日班');
  await page.waitForFunction(() => document.getElementById('wb-state').textContent === '此頁有草稿待發布');
  assert.equal(sqlite(stage.db, "SELECT COUNT(*) FROM attendance_wb_days WHERE work_date='" + nextMonday + "'"), '3');

  await hideToast();
  await page.click('#wb-publish');
  await page.waitForSelector('#wb-confirm[open]');
  assert.equal(await page.textContent('#wb-confirm-title'), '發布班表');
  assert.equal(await page.textContent('#wb-confirm-text'), '影響 3 位人員、1 個日期。發布後才影響每日出勤，原版本保留。');
  const [publish] = await Promise.all([page.waitForRequest(pathIs(wbPath('publish'))), clickModal(page, { 發布備註: '下週排班' })]);
  const published = sentData(publish);
  assert.equal(published.reason, '下週排班');
  assert.equal(published.edits.length, 3);
  await page.waitForFunction(() => document.getElementById('wb-state').textContent === '所有本機編輯已儲存');

  await page.reload();
  await page.waitForSelector('#wb-roster:not([hidden]) #wb-grid table');
  await nextWeek();
  assert.match(await page.textContent(cell(2, nextMonday)), /日班09:00–18:00/);
  assert.equal(await page.locator(cell(2, nextMonday) + ' .wb-dot').count(), 0);
  assert.deepEqual(stage.errors, []);
});

test('a revision raised by a second page meanwhile stops the save until the latest data is checked', async () => {
  await page.click('#wb-brushes [data-brush="rest"]');
  await page.click(cell(4, nextMonday));
  const other = await page.context().newPage();
  await other.goto(stage.base + '/#attendance/schedule/roster');
  await other.waitForSelector('#wb-roster:not([hidden]) #wb-grid table');
  const c = await config(other);
  await wbWrite(other, 'draft', { revision: c.revision, edits: [{ user_no: 5, date: nextMonday, arrangement: { day_type: 'rest', shifts: [], note: '' } }], reason: '' });
  await other.close();

  await hideToast();
  await page.click('#wb-save');
  assert.match(await toastText(), / 本機編輯仍保留；可按「核對最新資料」處理。$/);
  await page.waitForSelector('#wb-rebase:not([hidden])');
  assert.equal(sqlite(stage.db, "SELECT group_concat(u.user_no) FROM attendance_wb_days d JOIN person_identity u ON u.id=d.person_id WHERE work_date='" + nextMonday + "'"), '5');
  assert.equal(await page.textContent('#wb-state'), '1 個日期尚未儲存');

  await page.click('#wb-rebase');
  await page.waitForSelector('#wb-confirm[open]');
  assert.equal(await page.textContent('#wb-confirm-title'), '核對最新資料');
  assert.match(await page.textContent('#wb-confirm-extra'), /員工004 · \d{4}-\d\d-\d\d 目前：未排班 → 我的編輯：排休共 1 個日期/);
  await hideToast();
  await page.click('#wb-confirm-ok');
  assert.equal(await toastText(), '已保留編輯並改用核對後的版本；請再按儲存或發布。');
  await hideToast();
  await Promise.all([page.waitForResponse(pathIs(wbPath('draft'))), page.click('#wb-save')]);
  await page.waitForFunction(() => document.getElementById('wb-state').textContent === '此頁有草稿待發布');
  assert.equal(sqlite(stage.db, "SELECT COUNT(*) FROM attendance_wb_days WHERE work_date='" + nextMonday + "'"), '2');
});

test('unsaved work asks before leaving; a week is copied onto the next; a plan goes to people picked on two pages', async () => {
  // The grid's local edits hold the browser page.
  await page.click('#wb-brushes [data-brush="s0"]');
  await page.click(cell(6, nextMonday));
  assert.equal(await page.evaluate(() => { const e = new Event('beforeunload', { cancelable: true }); window.dispatchEvent(e); return e.defaultPrevented; }), true);
  await page.click('#wb-undo');

  // An editor with changes holds a route change to another attendance page; declined, the address and the edit stay.
  await page.evaluate(() => go('attendance', 'settings', true, '#attendance/settings/shifts'));
  await page.waitForSelector('#wb-shifts:not([hidden]) #wb-shift-form');
  await page.fill('#wb-shift-form [name="name"]', '日班（改）');
  const asked = [];
  page.once('dialog', (d) => { asked.push(d.message()); d.dismiss(); });
  await page.click('#subnav [data-go="attendance/schedule"]');
  assert.deepEqual(asked, [DIRTY]);
  assert.match(await page.evaluate(() => location.hash), /^#attendance\/settings\?tab=shifts/);
  assert.equal(await page.inputValue('#wb-shift-form [name="name"]'), '日班（改）');
  assert.equal(await page.isVisible('#wb-shifts'), true);
  page.once('dialog', (d) => d.accept());
  await openRoster();

  // The published week copied onto the week after.
  const current = page.waitForResponse(pathIs(wbPath('grid')));
  await page.click('#wb-current');
  await current;
  await nextWeek();
  await nextWeek();
  await page.click('#wb-copy');
  await page.waitForSelector('#wb-confirm[open]');
  assert.equal(await page.textContent('#wb-confirm-text'), '套用至 50 位人員。本次先產生未儲存編輯，核對後再儲存或發布。');
  await hideToast();
  const copied = page.waitForResponse(pathIs(wbPath('grid')));
  await page.click('#wb-confirm-ok');
  await copied;
  assert.equal(await toastText(), '已產生複製草稿；沒有對應的日期保留原安排。');
  const week2 = await page.evaluate((d) => { const x = new Date(d + 'T00:00'); x.setDate(x.getDate() + 7); return dateText(x); }, nextMonday);
  assert.match(await page.textContent(cell(1, week2)), /日班/);
  assert.match(await page.textContent('#wb-state'), /^\d+ 個日期尚未儲存$/);
  while (!(await page.isDisabled('#wb-undo'))) await page.click('#wb-undo');
  assert.equal(await page.textContent('#wb-state'), '所有本機編輯已儲存');

  // People picked on page 1 and page 2.
  await page.click('#wb-grid [data-wb-pick="1"]');
  const p2 = page.waitForResponse(pathIs(wbPath('grid')));
  await page.click('#wb-page-next');
  await p2;
  await page.waitForSelector('#wb-grid [data-wb-pick="55"]');
  await page.click('#wb-grid [data-wb-pick="55"]');
  assert.match(await page.textContent('#wb-count'), /共 60 人 · 第 2 \/ 2 頁 · 已選 2 人/);
  await page.click('#wb-assign');
  await page.waitForSelector('#wb-confirm[open]');
  assert.equal(await page.textContent('#wb-confirm-text'), '已選 2 位人員。新指派會保留區間前後的原方案；個別日期已發布的安排仍優先。');
  const [assign] = await Promise.all([page.waitForRequest(pathIs(wbPath('assign'))),
    clickModal(page, { 班表方案: '2', 指派原因: '自本月改採固定班' })]);
  const a = sentData(assign);
  assert.deepEqual([a.user_nos, a.plan_id, a.to, a.reason], [[1, 55], 2, null, '自本月改採固定班']);
  await page.waitForFunction(() => window.attendanceWorkbench.state().picked.length === 0);
  assert.equal(sqlite(stage.db, 'SELECT COUNT(*) FROM attendance_wb_assignments WHERE plan_id=2'), '2');
});

test('the shift editor refuses a fifth segment and saves a night shift in versions; the plan editor saves a rotation', async () => {
  await page.evaluate(() => go('attendance', 'settings', true, '#attendance/settings/shifts'));
  await page.waitForSelector('#wb-shifts:not([hidden]) #wb-shift-form');
  await page.click('#wb-shift-list [data-shift-new]');
  assert.equal(await page.textContent('#wb-shift-form h3'), '新增班別');
  for (let i = 0; i < 3; i++) await page.click('#wb-shift-form [data-add="seg"]');
  assert.equal(await page.locator('#wb-segs .wb-span').count(), 4);
  await hideToast();
  await page.click('#wb-shift-form [data-add="seg"]');
  assert.equal(await toastText(), '一個班別最多 4 段。');
  assert.equal(await page.locator('#wb-segs .wb-span').count(), 4);
  for (let i = 0; i < 3; i++) await page.click('#wb-segs .wb-span:last-child [data-remove]');
  await page.click('#wb-breaks .wb-span [data-remove]');
  await page.fill('#wb-shift-form [name="name"]', '夜班');
  await page.selectOption('#wb-shift-form [name="color"]', 'purple');
  await page.fill('#wb-segs [data-t="start"]', '22:00');
  await page.fill('#wb-segs [data-t="end"]', '06:00');
  await page.selectOption('#wb-segs [data-t="end"] + select', '1');
  assert.equal(await page.textContent('#wb-shift-summary'), '1 段工作 · 預計 8 時 00 分。寬限內不列遲到／早退；超過寬限則自原定時間計算。');
  const [first] = await Promise.all([page.waitForRequest(pathIs(wbPath('shift'))), page.click('#wb-shift-form [data-save]')]);
  const sent = sentData(first);
  assert.deepEqual(sent.payload.segments, [{ start: 1320, end: 1800 }]);
  assert.equal('family' in sent, false);
  await page.waitForFunction(() => document.getElementById('wb-shift-state')?.textContent === '目前版本已儲存');
  assert.match(await page.textContent('#wb-shift-list [aria-current="true"]'), /夜班22:00–翌日 06:00/);

  await page.click('#wb-shift-form details summary');
  await page.fill('#wb-shift-form [name="late_grace"]', '5');
  const [second] = await Promise.all([page.waitForRequest(pathIs(wbPath('shift'))), page.click('#wb-shift-form [data-save]')]);
  assert.equal(typeof sentData(second).family, 'number');
  await page.waitForFunction(() => document.getElementById('wb-shift-state')?.textContent === '目前版本已儲存');
  assert.equal(sqlite(stage.db, "SELECT COUNT(*)||'/'||COUNT(DISTINCT family) FROM attendance_wb_versions WHERE kind='shift' AND name='夜班'"), '2/1');

  await page.evaluate(() => go('attendance', 'schedule', true, '#attendance/schedule/rules'));
  await page.waitForSelector('#wb-rules:not([hidden]) #wb-plan-form');
  await page.click('#wb-plan-list [data-plan-new]');
  await page.fill('#wb-plan-form [name="name"]', '四班二輪');
  await page.selectOption('#wb-plan-form [name="mode"]', 'rotation');
  await page.fill('#wb-plan-form [name="cycle"]', '6');
  await page.dispatchEvent('#wb-plan-form [name="cycle"]', 'change');
  assert.equal(await page.locator('#wb-plan-days [data-plan-day]').count(), 6);
  assert.equal(await page.textContent('#wb-plan-days [data-plan-day="5"] span'), '第 6 天');
  for (const i of [0, 1, 2, 3]) await page.selectOption('#wb-plan-days [data-plan-day="' + i + '"] select', { label: '日班' });
  await page.selectOption('#wb-plan-days [data-plan-day="4"] select', { label: '排休' });
  await page.fill('#wb-plan-form [name="cycle_start"]', '2030-01-01');
  const [plan] = await Promise.all([page.waitForRequest(pathIs(wbPath('plan'))), page.click('#wb-plan-form [data-save]')]);
  const p = sentData(plan).payload;
  assert.deepEqual([p.mode, p.days.length, p.cycle_start, p.days.map((d) => d.day_type).join()], ['rotation', 6, '2030-01-01', 'work,work,work,work,rest,rest']);
  await page.waitForFunction(() => document.getElementById('wb-plan-state')?.textContent === '目前版本已儲存');
  assert.match(await page.textContent('#wb-plan-list [aria-current="true"]'), /四班二輪排班制 · 6 天/);
  assert.deepEqual(stage.errors, []);
});

test('the daily page confirms an auto day, files a correction with its kind and files leave through the shell\'s dialog', async () => {
  const day = await page.evaluate(() => localAttendanceDateInput());
  // Punches at 08:30 and 17:30 fit both candidates of an auto day, so the day waits for a confirmation.
  const early = { name: '早班', segments: [{ start: 480, end: 1020 }], breaks: [], flex: 0, late_grace: 0, early_grace: 0, window: 120, duplicate: 2, devices: [], color: 'blue' };
  await wbWrite(page, 'shift', { payload: early, revision: (await config()).revision });
  const c = await config();
  const shifts = c.shifts.filter((s) => s.name === '日班' || s.name === '早班').map((s) => s.data);
  sqlite(stage.db, "INSERT INTO punches(user_no,date,time,source) VALUES(7,'" + day + "','08:30','test'),(7,'" + day + "','17:30','test')");
  await wbWrite(page, 'publish', { revision: c.revision, reason: '測試自動判班', edits: [
    { user_no: 7, date: day, arrangement: { day_type: 'auto', shifts, note: '' } },
    { user_no: 8, date: day, arrangement: { day_type: 'work', shifts: [shifts.find((s) => s.name === '日班')], note: '' } },
  ] });
  sqlite(stage.db, "INSERT INTO punches(user_no,date,time,source) VALUES(8,'" + day + "','08:55','test')");

  const loaded = page.waitForResponse(pathIs(wbPath('daily')));
  await page.evaluate((d) => go('attendance', 'daily', true, '#attendance/daily?date=' + d), day);
  await loaded;
  await page.waitForSelector('#wb-daily:not([hidden]) tr[data-day-row="7"]');
  assert.equal(await page.inputValue('#wb-day-date'), day);

  await page.click('tr[data-day-row="7"]');
  await page.waitForSelector('#wb-detail [data-detail="confirm"]');
  assert.equal(await page.textContent('#wb-detail [data-detail="confirm"]'), '確認實際班別');
  await page.click('#wb-detail [data-detail="confirm"]');
  await page.waitForSelector('#wb-confirm[open]');
  assert.equal(await page.textContent('#wb-confirm-title'), '確認實際班別');
  const [confirmed] = await Promise.all([page.waitForResponse(pathIs(wbPath('confirm'))), clickModal(page, { 實際班別: '0', 確認原因: '主管確認上日班' })]);
  assert.equal((await confirmed.json()).ok, true);
  assert.equal(sqlite(stage.db, 'SELECT shift_index||reason FROM attendance_wb_confirmations'), '0主管確認上日班');

  await page.waitForSelector('tr[data-day-row="8"]');
  await page.click('tr[data-day-row="8"]');
  await page.waitForSelector('#wb-detail [data-detail="correct"]');
  await page.click('#wb-detail [data-detail="correct"]');
  await page.waitForSelector('#wb-confirm[open]');
  assert.equal(await page.inputValue('#wb-confirm-fields [name="punch_time"]'), '18:00');
  assert.equal(await page.inputValue('#wb-confirm-fields [name="kind"]'), 'out');
  const [correction] = await Promise.all([page.waitForRequest(pathIs('/api/attendance/correction/create')), clickModal(page, { 補登原因: '忘記刷下班卡' })]);
  const fields = new URLSearchParams(correction.postData());
  assert.deepEqual([fields.get('kind'), fields.get('punch_time'), fields.get('work_date'), fields.get('user_no')], ['out', '18:00', day, '8']);
  await page.waitForFunction(() => !document.getElementById('wb-detail'));
  assert.equal(sqlite(stage.db, "SELECT COUNT(*) FROM attendance_corrections WHERE user_no=8 AND status='pending'"), '1');

  // The shell's leave dialog opens for the row's person and date; after filing, the shell refreshes the list.
  await page.click('tr[data-day-row="8"]');
  await page.click('#wb-detail [data-detail="leave"]');
  await page.waitForSelector('#rqd-leave-dialog[open]');
  assert.equal(await page.locator('#wb-detail').count(), 0);
  assert.equal(await page.inputValue('#rqd-leave-start'), day);
  await page.fill('#rqd-leave-reason', '家中有事');
  const refreshed = page.waitForResponse(pathIs(wbPath('daily')));
  const [filed] = await Promise.all([page.waitForResponse(pathIs('/api/attendance/leave/create')), page.click('#rqd-leave-submit')]);
  const leave = await filed.json();
  assert.equal(leave.ok, true, leave.msg);
  await refreshed;
  assert.equal(sqlite(stage.db, "SELECT COUNT(*) FROM attendance_leave_requests WHERE user_no=8 AND status='pending'"), '1');
  await page.screenshot({ path: join(artifacts, 'attendance_workbench_daily.png'), fullPage: true });
});

test('the import panel previews a LibreOffice workbook, corrects a row and applies it as drafts', async () => {
  await openRoster();
  await page.click('#wb-import-open');
  await page.waitForSelector('#wb-import:not([hidden])');
  await page.fill('#wb-import-month', '2030-05');
  const posts = [];
  const onRequest = (r) => { if (new URL(r.url()).pathname === wbPath('import-preview')) posts.push(r); };
  page.on('request', onRequest);
  await page.setInputFiles('#wb-import-file', { name: 'big.xlsx', mimeType: 'application/octet-stream', buffer: Buffer.alloc(5 * 1024 * 1024) });
  assert.equal(await page.textContent('#wb-import-feedback'), '請選擇 4 MB 以內的 .xlsx 檔案。');
  await page.setInputFiles('#wb-import-file', { name: 'roster.xls', mimeType: 'application/octet-stream', buffer: Buffer.from('x') });
  assert.equal(await page.textContent('#wb-import-feedback'), '請選擇 4 MB 以內的 .xlsx 檔案。');
  assert.equal(posts.length, 0);

  const workbook = readFileSync(join(here, 'fixtures', 'libreoffice_roster.xlsx'));
  const [first] = await Promise.all([page.waitForResponse(pathIs(wbPath('import-preview'))),
    page.setInputFiles('#wb-import-file', { name: 'libreoffice_roster.xlsx', mimeType: 'application/vnd.openxmlformats-officedocument.spreadsheetml.sheet', buffer: workbook })]);
  const preview = await first.json();
  assert.equal(preview.ok, true, preview.msg);
  await page.waitForFunction(() => document.getElementById('wb-import-feedback').textContent === '請修正或略過問題列。');
  // The first row proposes the day shift that user 1's plan already gives: nothing to change.
  assert.match(await page.textContent('#wb-import-statuses'), /^全部 3新增 1替換 0保留草稿 0略過 1需處理 1$/);
  assert.match(await page.textContent('#wb-import-detail'), /第 4 列/);
  assert.equal(await page.isDisabled('#wb-import-apply'), true);

  await page.fill('#wb-imp-user', '3');
  const [again] = await Promise.all([page.waitForRequest(pathIs(wbPath('import-preview'))), page.click('[data-imp-act="map"]')]);
  assert.deepEqual(sentData(again).review, { 4: { user_no: 3, shifts: ['S1', '', '', ''] } });
  await page.waitForFunction(() => document.getElementById('wb-import-feedback').textContent === '預覽完成，待儲存 2 筆（2 人）。');
  const [applied] = await Promise.all([page.waitForResponse(pathIs(wbPath('import-apply'))), page.click('#wb-import-apply')]);
  const reply = await applied.json();
  assert.equal(reply.ok, true, reply.msg);
  await page.waitForFunction((m) => document.getElementById('wb-import-feedback').textContent === m + '。請在班表核對後發布。', reply.msg);
  assert.equal(await page.textContent('#wb-period'), '2030 年 5 月');
  assert.equal(sqlite(stage.db, "SELECT COUNT(*) FROM attendance_wb_days WHERE work_date LIKE '2030-05-%'"), '2');
  await page.waitForSelector(cell(3, '2030-05-07') + ' .wb-dot');
  page.off('request', onRequest);
  await page.click('#wb-import-close');
});

test('the roster export guards a formula sign with an apostrophe', async () => {
  sqlite(stage.db, "UPDATE users SET name='=HYPERLINK(1)' WHERE user_no=9");
  await openRoster();
  const [download] = await Promise.all([page.waitForEvent('download'), page.click('#wb-export')]);
  const text = readFileSync(await download.path(), 'utf8');
  assert.ok(text.startsWith('\ufeff"姓名","員工編號","部門",'), text.slice(0, 60));
  assert.ok(text.includes('\r\n"\'=HYPERLINK(1)","E9",'), 'the formula name is guarded');
  assert.match(download.suggestedFilename(), /^班表_\d{4}-\d\d-\d\d_\d{4}-\d\d-\d\d\.csv$/);
  assert.deepEqual(stage.errors, []);
});

// Browser test of the employee's own attendance page and of the day board's request dialogs against the real
// program: an employee account linked to a person sees only what the self-service switches open, the leave and
// overtime previews, a leave filed for hours with its two times, a filing whose reply is lost (re-read, never
// resent), the punch buttons hidden while mobile punching is off and a punch sent with a mocked position, a
// failing loader that shows its msg and keeps no stale rows; then the staff's leave and overtime dialogs with
// their checks, the workbench's refresh after a filing from the day board and the request lists' reload on the
// requests page.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { startSignedIn, sqlite, artifacts } from './ui_harness.mjs';

const EMPLOYEE = { username: 'emp-one', first: 'employee-first-pw-1', password: 'employee-lamp-river-42' };
let stage, page, base, day, emp;

async function employeePage(options = {}) {
  const p = await stage.newPage(options);
  await p.goto(base + '/login');
  await p.fill('#username', EMPLOYEE.username);
  await p.fill('#password', EMPLOYEE.password);
  await Promise.all([p.waitForURL(base + '/'), p.click('#submit')]);
  await p.waitForFunction(() => typeof AUTH !== 'undefined' && !!AUTH && !AUTH.must_change_password);
  return p;
}

// Opens the employee's page (again, when it is shown already) and waits until its own requests have been read.
async function openSelf(p) {
  const loaded = p.waitForResponse((r) => new URL(r.url()).pathname === '/api/attendance/self/requests');
  await p.evaluate(() => { go('self', 'attendance', false, '#self/attendance'); });
  await p.waitForSelector('section[data-view="self/attendance"]:not([hidden])');
  await loaded;
  await p.waitForFunction(() => !document.querySelector('#sa-requests .state-box.loading') && !document.getElementById('sa-query').disabled);
}

async function toastText(p) {
  await p.waitForSelector('#toast.show');
  return p.textContent('#toast');
}

function posted(p, path) {
  const bodies = [];
  p.on('request', (r) => { if (r.method() === 'POST' && new URL(r.url()).pathname === path) bodies.push(new URLSearchParams(r.postData())); });
  return bodies;
}

before(async () => {
  ({ stage, page } = await startSignedIn(null));
  base = stage.base;
  sqlite(stage.db, "INSERT INTO users(user_no,card_tag,name) VALUES(1,101,'王小明'),(2,102,'陳美玲');");
  const saved = await page.evaluate((e) => post('/api/auth/account/save', {
    id: '', username: e.username, role: 'employee', person_user_no: '1', manager_user_nos: '', scope_departments: '', groups: '',
    enabled: '1', password: e.first, current_password: '',
  }), EMPLOYEE);
  assert.equal(saved.ok, true, JSON.stringify(saved));
  // The first password is replaced through its route; the dialog's own flow is the accounts test's.
  const first = await stage.newPage();
  await first.goto(base + '/login');
  await first.fill('#username', EMPLOYEE.username);
  await first.fill('#password', EMPLOYEE.first);
  await Promise.all([first.waitForURL(base + '/'), first.click('#submit')]);
  await first.waitForFunction(() => typeof AUTH !== 'undefined' && !!AUTH);
  const changed = await first.evaluate((e) => post('/api/auth/password/change', { current_password: e.first, new_password: e.password }), EMPLOYEE);
  assert.equal(changed.ok, true, JSON.stringify(changed));
  await first.context().close();
  emp = await employeePage();
  day = await emp.evaluate(() => localAttendanceDateInput());
});

after(async () => {
  if (emp) await emp.screenshot({ path: join(artifacts, 'attendance_self.png'), fullPage: true }).catch(() => {});
  if (page) await page.screenshot({ path: join(artifacts, 'attendance_request_dialog.png'), fullPage: true }).catch(() => {});
  if (stage) await stage.stop();
});

test('the employee view hides the forms and cards whose switch is off and reads nothing for them', async () => {
  const off = await page.evaluate(() => post('/api/self-service/save', { leave: '0', view: '0', overtime: '1', correction: '1' }));
  assert.equal(off.ok, true, off.msg);
  const reads = [];
  emp.on('request', (r) => { const path = new URL(r.url()).pathname; if (/^\/api\/attendance\/self(\/month)?$/.test(path)) reads.push(path); });
  await openSelf(emp);
  for (const id of ['sa-leave-open', 'sa-balance-card', 'sa-day-card', 'sa-month-card']) assert.equal(await emp.isVisible('#' + id), false, id);
  assert.equal(await emp.isVisible('#sa-overtime-open'), true);
  assert.equal(await emp.isVisible('#sa-correction-open'), true);
  assert.deepEqual(reads, []);

  const on = await page.evaluate(() => post('/api/self-service/save', { leave: '1', view: '1' }));
  assert.equal(on.ok, true, on.msg);
  await openSelf(emp);
  await emp.waitForSelector('#sa-day .cards, #sa-day .state-box.empty');
  await emp.waitForSelector('#sa-month table');
  for (const id of ['sa-leave-open', 'sa-balance-card', 'sa-day-card', 'sa-month-card']) assert.equal(await emp.isVisible('#' + id), true, id);
  assert.deepEqual(reads.sort(), ['/api/attendance/self', '/api/attendance/self/month']);
  assert.equal(await emp.inputValue('#sa-leave-start'), day);
  assert.equal(await emp.inputValue('#sa-month-input'), day.slice(0, 7));
  assert.match(await emp.textContent('#sa-balances'), /特休未設定/);
});

test('the leave, overtime and correction forms preview and follow their rules', async () => {
  await openSelf(emp);
  await emp.click('#sa-leave-open');
  await emp.check('input[name="sa-leave-span"][value="hours"]');
  assert.equal(await emp.textContent('#sa-leave-preview'), '請選擇開始與結束時間以預估時數');
  await emp.fill('#sa-leave-start-time', '09:00');
  await emp.fill('#sa-leave-end-time', '11:30');
  assert.equal(await emp.textContent('#sa-leave-preview'), '本次預計請假：2 小時 30 分鐘');
  await emp.fill('#sa-leave-end-time', '08:00');
  assert.equal(await emp.textContent('#sa-leave-preview'), '結束時間須晚於開始時間');
  await emp.check('input[name="sa-leave-span"][value="full_day"]');
  await emp.fill('#sa-leave-start', '2026-03-02');
  await emp.fill('#sa-leave-end', '2026-03-04');
  assert.equal(await emp.textContent('#sa-leave-preview'), '本次預計申請區間：共 3 天（實際依排班工作日扣減額度）');
  await emp.check('input[name="sa-leave-span"][value="half_day"]');
  assert.equal(await emp.textContent('#sa-leave-preview'), '本次預計請假：0.5 日（半日）');
  assert.equal(await emp.inputValue('#sa-leave-end'), '2026-03-02');
  assert.equal(await emp.isVisible('#sa-leave-half-box'), true);
  assert.equal(await emp.isVisible('#sa-leave-hours-box'), false);

  await emp.click('#sa-overtime-open');
  assert.equal(await emp.isVisible('#sa-leave-form'), false);
  await emp.fill('#sa-ot-start', '22:00');
  await emp.fill('#sa-ot-end', '02:00');
  assert.equal(await emp.textContent('#sa-ot-preview'), '本次申報加班時段：共 4 小時 0 分鐘（跨日）');
  await emp.fill('#sa-ot-end', '23:15');
  assert.equal(await emp.textContent('#sa-ot-preview'), '本次申報加班時段：共 1 小時 15 分鐘');

  // The punch date follows the cut-off: 02:30 of work date 2026-01-10 is a punch of 2026-01-11.
  await emp.click('#sa-correction-open');
  await emp.fill('#sa-cor-workday', '2026-01-10');
  await emp.fill('#sa-cor-time', '02:30');
  assert.equal(await emp.inputValue('#sa-cor-date'), '2026-01-11');
  await emp.fill('#sa-cor-time', '09:00');
  assert.equal(await emp.inputValue('#sa-cor-date'), '2026-01-10');
});

test('a leave for hours is sent with its two times; a filing whose reply is lost is re-read and not resent', async () => {
  await openSelf(emp);
  const sent = posted(emp, '/api/attendance/leave/create');
  await emp.click('#sa-leave-open');
  await emp.check('input[name="sa-leave-span"][value="hours"]');
  await emp.fill('#sa-leave-start-time', '09:00');
  await emp.fill('#sa-leave-end-time', '11:00');
  await emp.fill('#sa-leave-reason', '看醫生');
  const balances = emp.waitForResponse((r) => new URL(r.url()).pathname === '/api/attendance/self/leave-balances');
  const [res] = await Promise.all([
    emp.waitForResponse((r) => new URL(r.url()).pathname === '/api/attendance/leave/create'),
    emp.click('#sa-leave-submit'),
  ]);
  assert.equal((await res.json()).ok, true);
  const body = sent[0];
  assert.deepEqual([body.get('user_no'), body.get('start_date'), body.get('end_date'), body.get('duration_kind'), body.get('start_time'),
    body.get('end_time'), body.get('reason'), body.has('part')], ['1', day, day, 'hours', '09:00', '11:00', '看醫生', false]);
  await balances;
  await emp.waitForSelector('#sa-requests tr[data-self-request^="leave:"]');
  assert.match(await emp.textContent('#sa-requests'), /待覆核/);
  // The form is reset and its dates refilled with the chosen day.
  assert.equal(await emp.inputValue('#sa-leave-reason'), '');
  assert.equal(await emp.isChecked('input[name="sa-leave-span"][value="full_day"]'), true);
  assert.equal(await emp.inputValue('#sa-leave-start'), day);

  let calls = 0;
  await emp.route('**/api/attendance/leave/create', async (route) => {
    calls++;
    await route.fetch();
    return route.abort('connectionreset');
  });
  await emp.check('input[name="sa-leave-span"][value="hours"]');
  await emp.fill('#sa-leave-start-time', '13:00');
  await emp.fill('#sa-leave-end-time', '15:00');
  await emp.fill('#sa-leave-reason', '辦理證件');
  const reread = emp.waitForResponse((r) => new URL(r.url()).pathname === '/api/attendance/self/requests');
  await emp.click('#sa-leave-submit');
  await reread;
  assert.equal(await toastText(emp), '送出結果未確認，先重新讀取申請紀錄；請核對後再決定是否重送。');
  await emp.waitForFunction(() => document.querySelectorAll('#sa-requests tr[data-self-request^="leave:"]').length === 2);
  await emp.unroute('**/api/attendance/leave/create');
  assert.equal(calls, 1);
  assert.equal(sqlite(stage.db, 'SELECT COUNT(*) FROM attendance_leave_requests WHERE user_no=1'), '2');
  // The form keeps what the user typed, to check before sending again.
  assert.equal(await emp.inputValue('#sa-leave-reason'), '辦理證件');
});

test('a loader that fails shows its msg, keeps no stale rows and enables its button again', async () => {
  await openSelf(emp);
  assert.ok(await emp.locator('#sa-requests tbody tr').count() > 0);
  await emp.route('**/api/attendance/self/requests', (route) => route.fulfill({ contentType: 'application/json',
    body: JSON.stringify({ ok: false, msg: '申請紀錄暫時無法讀取' }) }));
  await emp.click('#sa-query');
  await emp.waitForSelector('#sa-requests .state-box.error');
  assert.match(await emp.textContent('#sa-requests'), /無法讀取申請紀錄申請紀錄暫時無法讀取/);
  assert.equal(await emp.locator('#sa-requests tbody tr').count(), 0);
  await emp.waitForFunction(() => !document.getElementById('sa-query').disabled);
  await emp.unroute('**/api/attendance/self/requests');
});

test('the punch buttons are hidden with mobile punching off; a punch is sent with the browser position', async () => {
  await openSelf(emp);
  assert.equal(await emp.isVisible('#sa-punch-in'), false);
  assert.equal(await emp.isVisible('#sa-punch-out'), false);
  const saved = await page.evaluate(() => post('/api/attendance/policy', { cutoff: '03:59', leave_day_minutes: 480, warning_min_rest_minutes: 0,
    warning_max_consecutive_days: 0, mobile_punch_enabled: '1', notify_on_submit: '1', notify_on_review: '1', gps_lat: '25.033964',
    gps_lng: '121.564468', gps_radius_m: '200', notify_webhook_url: '' }));
  assert.equal(saved.ok, true, saved.msg);

  const phone = await employeePage({ geolocation: { latitude: 25.0341, longitude: 121.5645, accuracy: 12 }, permissions: ['geolocation'] });
  await openSelf(phone);
  await phone.waitForSelector('#sa-punch-in:not([hidden])');
  assert.equal(await phone.isVisible('#sa-punch-out'), true);
  const sent = posted(phone, '/api/self/punch');
  const [res] = await Promise.all([
    phone.waitForResponse((r) => new URL(r.url()).pathname === '/api/self/punch'),
    phone.click('#sa-punch-in'),
  ]);
  const reply = await res.json();
  assert.equal(reply.ok, true, reply.msg);
  assert.deepEqual([sent[0].get('kind'), sent[0].get('lat'), sent[0].get('lng'), sent[0].get('accuracy')], ['in', '25.034100', '121.564500', '12']);
  await phone.waitForFunction(() => document.getElementById('sa-feedback').textContent.startsWith('手機上班打卡成功'));
  assert.equal(sqlite(stage.db, "SELECT COUNT(*) FROM punches WHERE user_no=1 AND source='mobile_gps' AND direction='in'"), '1');
  await phone.waitForFunction(() => !document.getElementById('sa-punch-in').disabled && !document.getElementById('sa-punch-out').disabled);
  await phone.context().close();
  assert.deepEqual(stage.errors, []);
});

test('the day board dialogs check, file for the row and refresh the workbench or the request lists', async () => {
  await page.goto(base + '/#attendance/daily');
  // The daily page is the workbench's daily pane, shown in place of the page's frame.
  await page.waitForSelector('section.att-wb:not([hidden]) #wb-daily:not([hidden])');
  await page.evaluate(() => {
    window.refreshed = 0;
    window.attendanceWorkbench = Object.assign(window.attendanceWorkbench || {}, { refreshDaily() { window.refreshed++; } });
  });
  const row = { user_no: 2, name: '陳美玲', date: day };
  await page.evaluate((r) => openAttendanceRequest('overtime', r), row);
  await page.waitForSelector('#rqd-ot-dialog[open]');
  assert.equal(await page.textContent('#rqd-ot-person'), '陳美玲 · 員工編號 2');
  assert.equal(await page.inputValue('#rqd-ot-date'), day);
  await page.fill('#rqd-ot-start', '22:00');
  await page.fill('#rqd-ot-end', '02:00');
  assert.equal(await page.textContent('#rqd-ot-preview'), '本次申報加班時段：共 4 小時 0 分鐘（跨日）');
  await page.fill('#rqd-ot-reason', '趕工出貨');
  const overtime = posted(page, '/api/attendance/overtime/create');
  await page.click('#rqd-ot-submit');
  await page.waitForSelector('#rqd-ot-dialog:not([open])', { state: 'attached' });
  assert.equal(await toastText(page), '加班申請已送出，等待覆核');
  assert.deepEqual([overtime[0].get('user_no'), overtime[0].get('work_date'), overtime[0].get('start_time'), overtime[0].get('end_time')],
    ['2', day, '22:00', '02:00']);
  await page.waitForFunction(() => window.refreshed === 1);

  // The leave dialog's checks refuse before anything is sent.
  const leaves = posted(page, '/api/attendance/leave/create');
  await page.evaluate((r) => openAttendanceRequest('leave', r), row);
  await page.waitForSelector('#rqd-leave-dialog[open]');
  assert.equal(await page.inputValue('#rqd-leave-start'), day);
  await page.fill('#rqd-leave-start', '2026-05-06');
  await page.fill('#rqd-leave-end', '2026-05-05');
  await page.click('#rqd-leave-submit');
  assert.equal(await page.textContent('#rqd-leave-feedback'), '結束日期不可早於開始日期');
  await page.check('input[name="rqd-leave-span"][value="half_day"]');
  assert.equal(await page.inputValue('#rqd-leave-end'), '2026-05-06');
  await page.fill('#rqd-leave-end', '2026-05-07');
  await page.click('#rqd-leave-submit');
  assert.equal(await page.textContent('#rqd-leave-feedback'), '半日或時數請假只能選擇同一天');
  assert.equal(leaves.length, 0);
  await page.click('#rqd-leave-cancel');

  // On the requests page a filing reloads the request lists instead.
  await page.goto(base + '/#attendance/requests?date=' + day);
  await page.waitForSelector('#att-leave-list table, #att-leave-list .state-box.empty');
  await page.evaluate((r) => openAttendanceRequest('leave', r), row);
  await page.fill('#rqd-leave-reason', '家中有事');
  await page.selectOption('#rqd-leave-type', 'personal');
  const relisted = page.waitForResponse((r) => new URL(r.url()).pathname === '/api/attendance/leaves');
  await page.click('#rqd-leave-submit');
  await page.waitForSelector('#rqd-leave-dialog:not([open])', { state: 'attached' });
  await relisted;
  await page.waitForSelector('#att-leave-list tr[data-request^="leave:"]');
  assert.equal(leaves.length, 1);
  assert.equal(leaves[0].has('part'), false);
  assert.equal(leaves[0].get('duration_kind'), 'full_day');
  assert.equal(await page.evaluate(() => window.refreshed), 1);
  assert.deepEqual(stage.errors, []);
});

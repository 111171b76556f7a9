// Browser test of the requests page against the real program: the review inbox (the administrator approves
// three people by an approval_people entry) with its badge, a batch approval in which one item is refused, the
// rejection reason rules, and the three daily lists loading side by side with one of them failing alone.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { startSignedIn, sqlite, artifacts } from './ui_harness.mjs';

let stage, page, base, day;

// Requests filed through the page's own request layer, as the staff's dialogs do.
async function file(path, data) {
  const j = await page.evaluate(([p, d]) => post(p, d), [path, data]);
  assert.equal(j.ok, true, path + ': ' + j.msg);
  return j;
}
function pendingCount() {
  return Number(sqlite(stage.db, "SELECT (SELECT COUNT(*) FROM attendance_leave_requests WHERE status='pending')+" +
    "(SELECT COUNT(*) FROM attendance_overtime_requests WHERE status='pending')+" +
    "(SELECT COUNT(*) FROM attendance_corrections WHERE status='pending')"));
}
async function openInbox() {
  const loaded = page.waitForResponse((r) => new URL(r.url()).pathname === '/api/attendance/manager/queue');
  // Through the router, so that opening the page again while it is shown still runs its opener.
  await page.evaluate(() => go('attendance', 'requests', false, '#attendance/requests'));
  await loaded;
  await page.waitForSelector('#req-list table, #req-list .state-box:not(.loading)');
}
async function toastText() {
  await page.waitForSelector('#toast.show');
  return page.textContent('#toast');
}

before(async () => {
  ({ stage, page } = await startSignedIn(null));
  base = stage.base;
  sqlite(stage.db, "INSERT INTO users(user_no,card_tag,name) VALUES(1,101,'王小明'),(2,102,'陳美玲'),(3,103,'林大同');" +
    "INSERT INTO approval_people(account_id,user_no,mode) SELECT id,u,'include' FROM auth_accounts, " +
    '(SELECT 1 AS u UNION SELECT 2 UNION SELECT 3);');
  day = await page.evaluate(() => localAttendanceDateInput());
  for (const u of [1, 2, 3]) {
    await file('/api/attendance/leave/create', { user_no: u, start_date: day, end_date: day, leave_type: 'personal',
      duration_kind: 'full_day', reason: '家中有事' });
  }
  await file('/api/attendance/overtime/create', { user_no: 1, work_date: day, start_time: '22:00', end_time: '02:00', reason: '機房搬遷' });
});

after(async () => {
  if (page) await page.screenshot({ path: join(artifacts, 'attendance_requests.png'), fullPage: true }).catch(() => {});
  if (stage) await stage.stop();
});

test('the inbox lists the pending requests with the badge; a batch of three with one refused reports it', async () => {
  await openInbox();
  assert.equal(await page.locator('#req-list [data-req-pick]').count(), 4);
  assert.equal(await page.textContent('#subnav [data-req-badge]'), '4');
  const overtime = await page.textContent('#req-list tr[data-request^="overtime:"]');
  assert.match(overtime, /22:00–02:00/);
  assert.match(overtime, /本月 \d+\.\d 小時 · 近三月 \d+\.\d 小時/);

  const leaves = page.locator('#req-list tr[data-request^="leave:"] [data-req-pick]');
  assert.equal(await leaves.count(), 3);
  for (let i = 0; i < 3; i++) await leaves.nth(i).check();
  assert.equal(await page.textContent('#req-batch'), '批次核准（3）');
  // The second picked request is decided elsewhere after the page drew it: the server refuses that one.
  const second = (await leaves.nth(1).getAttribute('data-req-pick')).split(':')[1];
  sqlite(stage.db, "UPDATE attendance_leave_requests SET status='rejected',review_note='已由他人退回' WHERE id=" + second);
  const reviews = [];
  page.on('request', (r) => { if (new URL(r.url()).pathname === '/api/attendance/leave/review') reviews.push(r.postData()); });
  const reloaded = page.waitForResponse((r) => new URL(r.url()).pathname === '/api/attendance/manager/queue');
  await page.click('#req-batch');
  assert.equal(await toastText(), '批次核准完成：成功 2 件，失敗 1 件');
  await reloaded;
  assert.equal(reviews.length, 3);
  assert.equal(pendingCount(), 1);
  await page.waitForFunction(() => document.querySelectorAll('#req-list [data-req-pick]').length === 1);
  assert.equal(await page.textContent('#subnav [data-req-badge]'), '1');
});

test('a leave rejection needs two characters and reaches the kind\'s own route', async () => {
  await file('/api/attendance/leave/create', { user_no: 2, start_date: day, end_date: day, leave_type: 'sick',
    duration_kind: 'full_day', reason: '感冒' });
  await openInbox();
  const row = page.locator('#req-list tr[data-request^="leave:"]');
  const sent = [];
  page.on('request', (r) => { if (/\/review$/.test(new URL(r.url()).pathname)) sent.push(new URL(r.url()).pathname); });
  await row.locator('[data-review="reject"]').click();
  await row.locator('[data-review-note]').fill('病');
  await row.locator('[data-review="send-reject"]').click();
  assert.equal(await toastText(), '退回原因至少 2 個字');
  assert.deepEqual(sent, []);
  await row.locator('[data-review-note]').fill('證明');
  const [res] = await Promise.all([
    page.waitForResponse((r) => new URL(r.url()).pathname === '/api/attendance/leave/review'),
    row.locator('[data-review="send-reject"]').click(),
  ]);
  assert.equal((await res.json()).ok, true);
  assert.equal(sqlite(stage.db, "SELECT status||' '||review_note FROM attendance_leave_requests WHERE reason='感冒'"), 'rejected 證明');
  // Cancel hides the panel and empties it.
  await page.waitForSelector('#req-list tr[data-request^="overtime:"]');
  const ot = page.locator('#req-list tr[data-request^="overtime:"]');
  await ot.locator('[data-review="reject"]').click();
  await ot.locator('[data-review-note]').fill('不需要');
  await ot.locator('[data-review="cancel"]').click();
  assert.equal(await ot.locator('[data-note-for]').isHidden(), true);
  assert.equal(await ot.locator('[data-review-note]').inputValue(), '');
});

test('the daily lists load side by side and one failing list keeps the others', async () => {
  await page.route('**/api/attendance/overtime?*', (route) => route.fulfill({
    status: 500, contentType: 'application/json', body: JSON.stringify({ ok: false, msg: '資料庫暫時無法讀取' }),
  }));
  await page.goto(base + '/#attendance/requests?date=' + day);
  await page.waitForSelector('#att-requests-feedback.bad-text');
  assert.equal(await page.textContent('#att-requests-feedback'), day + ' · 部分申請讀取失敗');
  assert.match(await page.textContent('#att-overtime-list .state-box.error'), /無法讀取加班申請資料庫暫時無法讀取/);
  assert.equal(await page.locator('#att-leave-list tr[data-request^="leave:"]').count(), 4);
  assert.match(await page.textContent('#att-correction-list'), /這一天沒有補登申請/);
  assert.equal(await page.isEnabled('#att-refresh'), true);

  await page.unroute('**/api/attendance/overtime?*');
  await page.click('#att-refresh');
  await page.waitForSelector('#att-requests-feedback.ok-text');
  assert.equal(await page.textContent('#att-requests-feedback'), day + ' · 查詢完成');
  const ot = await page.textContent('#att-overtime-list tr[data-request^="overtime:"]');
  assert.match(ot, /22:00–02:00（跨日）/);
  assert.match(ot, /4\.0 小時/);

  // A rejection from the daily list has its own wording and length rule.
  const row = page.locator('#att-overtime-list tr[data-request^="overtime:"]');
  await row.locator('[data-review="reject"]').click();
  await row.locator('[data-review-note]').fill('不必');
  await row.locator('[data-review="send-reject"]').click();
  assert.equal(await toastText(), '退回加班請填寫至少 3 個字的原因');
  const [res] = await Promise.all([
    page.waitForResponse((r) => new URL(r.url()).pathname === '/api/attendance/overtime/review'),
    row.locator('[data-review="approve"]').click(),
  ]);
  assert.equal((await res.json()).ok, true);
  await page.waitForFunction(() => /已核准/.test(document.querySelector('#att-overtime-list')?.textContent));
  assert.deepEqual(stage.errors, []);
});

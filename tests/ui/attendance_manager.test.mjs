// Browser test of the manager's page against the real program (the administrator approves two people by an
// approval_people entry). Its address forwards to the requests page, so the test shows the section and runs its
// opener directly: the queue drops a reply that is not the newest, reviews go to the manager route with the
// rejection length rule, the day view marks the rows to check and the month export names its page.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { startSignedIn, sqlite, artifacts } from './ui_harness.mjs';

let stage, page, base, day;

async function openManager() {
  await page.evaluate(() => {
    document.querySelectorAll('section[data-view]').forEach((s) => { s.hidden = s.dataset.view !== 'attendance/manager'; });
    return OPENERS['attendance/manager']({ query: new URLSearchParams() });
  });
}
async function toastText() {
  await page.waitForSelector('#toast.show');
  return page.textContent('#toast');
}

before(async () => {
  ({ stage, page } = await startSignedIn(null, { acceptDownloads: true }));
  base = stage.base;
  sqlite(stage.db, "INSERT INTO users(user_no,card_tag,name) VALUES(1,101,'王小明'),(2,102,'陳美玲');" +
    "INSERT INTO approval_people(account_id,user_no,mode) SELECT id,u,'include' FROM auth_accounts, (SELECT 1 AS u UNION SELECT 2);");
  day = await page.evaluate(() => localAttendanceDateInput());
  sqlite(stage.db, "INSERT INTO punches(user_no,date,time,source) VALUES(1,'" + day + "','00:01','test')");
  const j = await page.evaluate((d) => post('/api/attendance/leave/create', { user_no: 2, start_date: d, end_date: d,
    leave_type: 'personal', duration_kind: 'full_day', reason: '家中有事' }), day);
  assert.equal(j.ok, true, j.msg);
});

after(async () => {
  if (page) await page.screenshot({ path: join(artifacts, 'attendance_manager.png'), fullPage: true }).catch(() => {});
  if (stage) await stage.stop();
});

test('the queue keeps only the newest reply', async () => {
  await openManager();
  assert.equal(await page.locator('#mg-queue-rows tr[data-request^="leave:"]').count(), 1);
  let release;
  const held = new Promise((r) => { release = r; });
  let calls = 0;
  await page.route('**/api/attendance/manager/queue?*', async (route) => {
    calls++;
    if (calls === 1) {
      await held;
      return route.fulfill({ contentType: 'application/json', body: JSON.stringify({ ok: true, total: 1, page: 1, page_size: 50,
        rows: [{ kind: 'overtime', id: 999, user_no: 9, name: '過時的回覆', date: day, detail: '18:00–20:00', reason: '' }] }) });
    }
    return route.continue();
  });
  await page.evaluate(() => { window.firstQueue = loadManagerQueue(1); return loadManagerQueue(1); });
  release();
  await page.evaluate(() => window.firstQueue);
  await page.unroute('**/api/attendance/manager/queue?*');
  assert.equal(calls, 2);
  assert.doesNotMatch(await page.textContent('#mg-queue-rows'), /過時的回覆/);
  assert.equal(await page.locator('#mg-queue-rows tr[data-request^="leave:"]').count(), 1);
});

test('a rejection goes to the manager route once its reason is long enough', async () => {
  await openManager();
  const row = page.locator('#mg-queue-rows tr[data-request^="leave:"]');
  const sent = [];
  page.on('request', (r) => { if (/\/review$/.test(new URL(r.url()).pathname)) sent.push(new URL(r.url()).pathname); });
  await row.locator('[data-review="reject"]').click();
  await row.locator('[data-review-note]').fill('不');
  await row.locator('[data-review="send-reject"]').click();
  assert.equal(await toastText(), '退回原因至少 2 個字');
  assert.deepEqual(sent, []);
  await row.locator('[data-review-note]').fill('不准');
  const [res] = await Promise.all([
    page.waitForResponse((r) => new URL(r.url()).pathname === '/api/attendance/manager/review'),
    row.locator('[data-review="send-reject"]').click(),
  ]);
  assert.equal((await res.json()).ok, true);
  assert.equal(new URLSearchParams(res.request().postData()).get('kind'), 'leave');
  await page.waitForSelector('#mg-queue-rows .state-box');
  assert.equal(sqlite(stage.db, "SELECT status||' '||review_note FROM attendance_leave_requests"), 'rejected 不准');
});

test('the day view marks rows to check and the month export names its page', async () => {
  await openManager();
  await page.waitForSelector('#mg-day-rows table');
  const rows = await page.$$eval('#mg-day-rows tbody tr', (trs) => trs.map((tr) => [tr.dataset.dayPerson, tr.dataset.marked || '']));
  assert.equal(rows.length, 2);
  const statuses = await page.evaluate(async (d) => (await getJson('/api/attendance/manager/day?date=' + d)).rows
    .map((r) => [String(r.user_no), ['未打卡', '缺上班卡', '缺下班卡', '遲到', '早退', '請假日有打卡', '休息日有打卡'].includes(r.status) ||
      r.late_minutes > 0 || r.early_minutes > 0 ? '1' : '']), day);
  assert.deepEqual(rows, statuses);

  const [file] = await Promise.all([page.waitForEvent('download'), page.click('#mg-month-csv')]);
  assert.equal(file.suggestedFilename(), 'team_attendance_raw_' + (await page.inputValue('#mg-month')) + '_page1.csv');
  const text = readFileSync(await file.path(), 'utf8');
  assert.ok(text.startsWith('\ufeff"月份","員工編號","姓名","原始打卡筆數"'));
  assert.deepEqual(stage.errors, []);
});

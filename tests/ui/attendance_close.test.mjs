// Browser test of the month review against the real program: last month's summary, people and pending list, the
// status matrix with its issues-only switch, the close badge through its three states (closing, reopening, a punch
// that arrives after the close), the verified snapshot download, the raw and matrix exports (a name that begins
// with "=" after a blank is written with the apostrophe), and a failing month read that leaves no stale rows.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { startSignedIn, sqlite, artifacts } from './ui_harness.mjs';

let stage, page, base, month;

function lastMonth() {
  const d = new Date();
  d.setDate(1);
  d.setMonth(d.getMonth() - 1);
  return d.getFullYear() + '-' + String(d.getMonth() + 1).padStart(2, '0');
}
async function openMonth() {
  const matrix = page.waitForResponse((r) => new URL(r.url()).pathname === '/api/attendance/month-matrix');
  const close = page.waitForResponse((r) => new URL(r.url()).pathname === '/api/attendance/period-close');
  // Through the router, so that opening the page again while it is shown still runs its opener.
  await page.evaluate((m) => go('attendance', 'close', false, '#attendance/close?month=' + m), month);
  await Promise.all([matrix, close]);
  await page.waitForSelector('#att-matrix table');
}
async function closeState() {
  const reply = page.waitForResponse((r) => new URL(r.url()).pathname === '/api/attendance/period-close' && r.request().method() === 'GET');
  return reply;
}
async function download(click) {
  const [file] = await Promise.all([page.waitForEvent('download'), click()]);
  return { name: file.suggestedFilename(), text: readFileSync(await file.path(), 'utf8') };
}

before(async () => {
  ({ stage, page } = await startSignedIn(null, { acceptDownloads: true }));
  base = stage.base;
  month = lastMonth();
  sqlite(stage.db, "INSERT INTO users(user_no,card_tag,name) VALUES(1,101,'王小明'),(2,102,' =HYPERLINK(1)'),(3,103,'林大同');" +
    "INSERT INTO punches(user_no,date,time,source) VALUES(1,'" + month + "-03','09:00','test'),(1,'" + month + "-03','18:00','test')," +
    "(1,'" + month + "-04','09:02','test'),(3,'" + month + "-05','08:55','test');");
  const j = await page.evaluate((m) => post('/api/attendance/leave/create', { user_no: 2, start_date: m + '-10', end_date: m + '-10',
    leave_type: 'personal', duration_kind: 'full_day', reason: '家中有事' }), month);
  assert.equal(j.ok, true, j.msg);
});

after(async () => {
  if (page) await page.screenshot({ path: join(artifacts, 'attendance_close.png'), fullPage: true }).catch(() => {});
  if (stage) await stage.stop();
});

test('the month review shows its summary, people, pending list and matrix', async () => {
  await openMonth();
  const summary = await page.textContent('#att-month-summary');
  assert.match(summary, /原始打卡4/);
  assert.match(summary, /有打卡人數2/);
  assert.match(summary, /待審請假1/);
  assert.equal(await page.locator('#att-month-list tbody tr').count(), 2);
  assert.match(await page.textContent('#att-month-page'), /第 1 \/ 1 頁 · 共 2 人/);
  assert.equal(await page.getAttribute('#att-month-pending a', 'href'), '#attendance/requests?date=' + month + '-10');

  const days = Number(await page.evaluate(() => ATT_MONTH_MATRIX.days.length));
  assert.ok(days >= 28 && days <= 31);
  assert.equal(await page.locator('#att-matrix tbody tr').count(), 3);
  assert.equal(await page.locator('#att-matrix tr[data-matrix-person="1"] [data-matrix-day]').count(), days);
  assert.match(await page.getAttribute('#att-matrix tr[data-matrix-person="1"] td[title^="' + month + '-03"]', 'title'), /打卡 09:00 – 18:00/);
  assert.match(await page.getAttribute('#att-matrix tr[data-matrix-person="2"] td[title^="' + month + '-10"]', 'title'), /有待審申請/);

  // Issues only keeps the people with absences, late or early minutes or pending requests: the pending leave of #2.
  await page.check('#att-matrix-issues');
  const kept = await page.$$eval('#att-matrix tbody tr', (rows) => rows.map((r) => r.dataset.matrixPerson));
  assert.ok(kept.includes('2'));
  const expected = await page.evaluate(() => ATT_MONTH_MATRIX.people.filter((p) => p.summary.absent_days > 0 ||
    p.summary.late_minutes > 0 || p.summary.early_minutes > 0 || p.summary.pending_count > 0).map((p) => String(p.user_no)));
  assert.deepEqual(kept, expected);
  await page.uncheck('#att-matrix-issues');
  assert.equal(await page.locator('#att-matrix tbody tr').count(), 3);
});

test('the exports write the page through the CSV writer with the formula guard', async () => {
  await openMonth();
  const raw = await download(() => page.click('#att-month-export'));
  assert.equal(raw.name, 'attendance_raw_' + month + '_page1.csv');
  assert.ok(raw.text.startsWith('\ufeff"月份","員工編號","姓名","原始打卡筆數","有打卡日期數","第一個打卡日","最後一個打卡日"\r\n'));
  assert.match(raw.text, new RegExp('"' + month + '","1","王小明","3","2","' + month + '-03","' + month + '-04"'));

  const matrix = await download(() => page.click('#att-matrix-export'));
  assert.equal(matrix.name, 'attendance_matrix_' + month + '_page1.csv');
  const lines = matrix.text.split('\r\n');
  assert.match(lines[0], /^\ufeff"月份","員工編號","姓名","出勤天數","遲到\(分\)","早退\(分\)","缺卡天數","請假單位","核准加班\(分\)","待審數","/);
  const two = lines.find((l) => l.includes('HYPERLINK'));
  assert.ok(two.startsWith('"' + month + '","2","\' =HYPERLINK(1)",'), two);
});

test('closing, the snapshot, reopening and a late punch move the close badge through its states', async () => {
  // A month with a pending request cannot be closed: the leave is approved first.
  const id = sqlite(stage.db, 'SELECT id FROM attendance_leave_requests');
  const reviewed = await page.evaluate((i) => post('/api/attendance/leave/review', { id: i, decision: 'approved', note: '' }), id);
  assert.equal(reviewed.ok, true, reviewed.msg);
  await openMonth();
  assert.equal(await page.textContent('#att-close-badge'), '預檢 · 未結算');
  assert.equal(await page.getAttribute('#att-close-badge', 'class'), 'badge');
  assert.equal(await page.isEnabled('#att-close-btn'), true);
  assert.equal(await page.textContent('#att-close-btn'), '結算此月份');
  assert.equal(await page.isHidden('#att-reopen-btn'), true);

  let reread = closeState();
  const [res] = await Promise.all([
    page.waitForResponse((r) => new URL(r.url()).pathname === '/api/attendance/period-close' && r.request().method() === 'POST'),
    page.click('#att-close-btn'),
  ]);
  const closed = await res.json();
  assert.equal(closed.ok, true, closed.msg);
  await reread;
  await page.waitForFunction(() => document.getElementById('att-close-badge').textContent === '已結算 · v1');
  assert.equal(await page.getAttribute('#att-close-badge', 'class'), 'badge warn');
  assert.equal(await page.isDisabled('#att-close-btn'), true);
  assert.equal(await page.isVisible('#att-reopen-btn'), true);
  assert.match(await page.textContent('#att-close-history'), /v1有效/);

  const digest = sqlite(stage.db, "SELECT snapshot_sha256 FROM attendance_period_closes WHERE month='" + month + "'");
  assert.match(await page.textContent('#att-close-history [data-close-download]'), new RegExp('下載 ' + digest.slice(0, 16) + '$'));
  const snap = await download(() => page.click('#att-close-history [data-close-download]'));
  assert.equal(snap.name, 'attendance_close_' + month + '_v1.json');
  const body = JSON.parse(snap.text);
  assert.equal(body.month, month);
  assert.ok(Array.isArray(body.daily_rows));
  assert.ok(snap.text.includes('\n  "'));
  await page.waitForFunction(() => document.getElementById('toast').textContent === '已下載並驗證月結快照。');

  await page.click('#att-reopen-btn');
  assert.equal(await page.textContent('#att-close-reopen-text'), '即將重開 ' + month + ' 月 v1。原快照會保留；再次結算將產生新版本。請輸入可追溯的原因。');
  await page.fill('#att-close-reopen-reason', '補登遺漏的出差紀錄');
  reread = closeState();
  await page.click('#att-close-reopen-ok');
  await reread;
  await page.waitForFunction(() => document.getElementById('att-close-badge').textContent === '預檢 · 未結算');
  assert.equal(await page.textContent('#att-close-btn'), '建立新版結算');
  assert.match(await page.textContent('#att-close-history'), /v1已重開.*補登遺漏的出差紀錄/);

  sqlite(stage.db, "INSERT INTO attendance_period_changes(month,user_no,punch_date,punch_time) VALUES('" + month + "',1,'" +
    month + "-20','08:58')");
  await openMonth();
  assert.equal(await page.textContent('#att-close-badge'), '有 1 筆月結後新打卡');
  assert.equal(await page.getAttribute('#att-close-badge', 'class'), 'badge warn');
  assert.equal(await page.isVisible('#att-close-notice'), true);
});

test('a failing month read shows its message, keeps no old rows and enables its buttons again', async () => {
  await openMonth();
  await page.route('**/api/attendance/month?*', (route) => route.fulfill({
    status: 400, contentType: 'application/json', body: JSON.stringify({ ok: false, msg: '月份資料暫時無法讀取' }),
  }));
  await page.fill('#att-month', '2020-02');
  await page.dispatchEvent('#att-month', 'change');
  await page.waitForSelector('#att-month-feedback .state-box.error');
  assert.match(await page.textContent('#att-month-feedback'), /無法讀取月份資料月份資料暫時無法讀取/);
  for (const id of ['att-month-summary', 'att-month-list', 'att-month-pending', 'att-matrix']) {
    assert.equal(await page.innerHTML('#' + id), '', id);
  }
  assert.equal(await page.evaluate(() => ATT_MONTH_ROWS.length), 0);
  for (const id of ['att-month-prev', 'att-month-next', 'att-month-export']) assert.equal(await page.isEnabled('#' + id), true, id);
  await page.unroute('**/api/attendance/month?*');
  assert.deepEqual(stage.errors, []);
});

// Browser test of the weekly-roster shifts against the real program. Their address forwards to the workbench
// tab, so the test shows the section and runs its opener directly: a night shift of two segments is saved, a
// malformed segments text and a half-given break are refused in the browser, a copy is named with " 新版" and
// saved as a new shift, and a save whose reply is lost is reported as unconfirmed, re-read and not resent. The
// calendar tab saves a date exception with one of those shifts and keeps past rows as history.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { startSignedIn, sqlite, artifacts } from './ui_harness.mjs';

let stage, page;

async function openShifts() {
  const loaded = page.waitForResponse((r) => new URL(r.url()).pathname === '/api/attendance/schedules');
  await page.evaluate(() => {
    document.querySelectorAll('section[data-view]').forEach((s) => { s.hidden = s.dataset.view !== 'attendance/shifts'; });
    return OPENERS['attendance/shifts']({ query: new URLSearchParams() });
  });
  await loaded;
}
async function stored() {
  return (await page.evaluate(() => getJson('/api/attendance/schedules'))).shifts;
}
function savePosted() {
  return page.waitForResponse((r) => new URL(r.url()).pathname === '/api/attendance/shift/save');
}

before(async () => {
  ({ stage, page } = await startSignedIn(null));
});

after(async () => {
  if (page) await page.screenshot({ path: join(artifacts, 'attendance_shifts.png'), fullPage: true }).catch(() => {});
  if (stage) await stage.stop();
});

test('a two-segment night shift is saved and malformed forms are refused in the browser', async () => {
  await openShifts();
  assert.equal(await page.textContent('#as-list'), '尚未建立班別');
  const posts = [];
  page.on('request', (r) => { if (new URL(r.url()).pathname === '/api/attendance/shift/save') posts.push(r.postData()); });

  await page.fill('#as-name', '大夜班');
  for (const bad of ['22:00-02:00', '22:00-02:00;2:30-06:00', '22:00-02:00,02:30-06:00', 'a;b;c;d;e']) {
    await page.fill('#as-segments', bad);
    await page.click('#as-save');
    assert.equal(await page.textContent('#as-feedback'), '多段班請用 HH:MM-HH:MM 格式設定 2～4 段，以分號分隔。', bad);
  }
  await page.fill('#as-segments', '');
  await page.fill('#as-start', '09:00');
  await page.fill('#as-end', '18:00');
  await page.fill('#as-break-start', '12:00');
  await page.click('#as-save');
  assert.equal(await page.textContent('#as-feedback'), '休息開始與結束時間請同時填寫，或同時留空。');
  assert.deepEqual(posts, []);

  await page.fill('#as-break-start', '12:30');
  await page.fill('#as-segments', '22:00-02:00;02:30-06:00');
  const [res] = await Promise.all([savePosted(), page.click('#as-save')]);
  const reply = await res.json();
  assert.equal(reply.ok, true, reply.msg);
  const sent = new URLSearchParams(posts[0]);
  assert.deepEqual([sent.get('start'), sent.get('end'), sent.get('segments'), sent.get('break_start'), sent.get('break_end')],
    ['22:00', '06:00', '22:00-02:00;02:30-06:00', '', '']);
  await page.waitForSelector('#as-list tr[data-shift]');
  assert.match(await page.textContent('#as-list tr[data-shift]'), /大夜班22:00–06:00 隔日下班多段：22:00-02:00；02:30-06:00/);
  const shifts = await stored();
  assert.equal(shifts.length, 1);
  assert.deepEqual(shifts[0].segments, ['22:00-02:00', '02:30-06:00']);
});

test('a copy is named with the suffix and saved as a new shift', async () => {
  await openShifts();
  await page.click('#as-list [data-shift-act="copy"]');
  assert.equal(await page.inputValue('#as-name'), '大夜班 新版');
  assert.equal(await page.inputValue('#as-id'), '');
  assert.equal(await page.inputValue('#as-segments'), '22:00-02:00;02:30-06:00');
  const [res] = await Promise.all([savePosted(), page.click('#as-save')]);
  assert.equal((await res.json()).ok, true);
  await page.waitForFunction(() => document.querySelectorAll('#as-list tr[data-shift]').length === 2);
  assert.deepEqual((await stored()).map((s) => s.name).sort(), ['大夜班', '大夜班 新版']);
});

test('a save whose reply is lost is reported as unconfirmed, re-read and never resent', async () => {
  await openShifts();
  let sent = 0;
  await page.route('**/api/attendance/shift/save', async (route) => {
    sent++;
    await route.fetch();
    return route.abort('connectionreset');
  });
  await page.click('#as-reset');
  await page.fill('#as-name', '早班');
  await page.fill('#as-start', '08:00');
  await page.fill('#as-end', '17:00');
  const reread = page.waitForResponse((r) => new URL(r.url()).pathname === '/api/attendance/schedules');
  await page.click('#as-save');
  await reread;
  await page.waitForFunction(() => document.getElementById('as-feedback').textContent.startsWith('尚未確認'));
  assert.equal(await page.textContent('#as-feedback'), '尚未確認儲存結果，正在重新讀取班別；請先核對清單，不要直接重送。');
  await page.unroute('**/api/attendance/shift/save');
  assert.equal(sent, 1);
  await page.waitForFunction(() => document.querySelectorAll('#as-list tr[data-shift]').length === 3);
  assert.equal((await stored()).filter((s) => s.name === '早班').length, 1);
  assert.deepEqual(stage.errors, []);
});

test('a calendar exception is saved with a shift and past rows stay as history', async () => {
  sqlite(stage.db, "INSERT INTO attendance_calendar(date,kind,name) VALUES('2020-01-02','holiday','舊的調整')");
  const loaded = page.waitForResponse((r) => new URL(r.url()).pathname === '/api/attendance/schedules');
  await page.goto(stage.base + '/#attendance/schedule/calendar');
  await page.waitForSelector('section[data-view="attendance/calendar"]:not([hidden])');
  await loaded;
  await page.waitForSelector('#ac-list tr[data-calendar="2020-01-02"]');
  assert.match(await page.textContent('#ac-list tr[data-calendar="2020-01-02"]'), /舊的調整歷史保留/);
  assert.equal(await page.locator('#ac-list tr[data-calendar="2020-01-02"] button').count(), 0);
  const today = await page.evaluate(() => localDateInput());
  assert.equal(await page.getAttribute('#ac-date', 'min'), today);

  const next = Number(today.slice(0, 4)) + 1 + '-03-02';
  assert.equal(await page.isDisabled('#ac-shift'), true);
  await page.selectOption('#ac-kind', 'shift');
  assert.equal(await page.isEnabled('#ac-shift'), true);
  await page.selectOption('#ac-shift', { label: '大夜班（22:00–06:00） 隔日' });
  await page.fill('#ac-date', next);
  await page.fill('#ac-name', '盤點日');
  const [res] = await Promise.all([
    page.waitForResponse((r) => new URL(r.url()).pathname === '/api/attendance/calendar/save'),
    page.click('#ac-save'),
  ]);
  const reply = await res.json();
  assert.equal(reply.ok, true, reply.msg);
  assert.equal(reply.msg, '日期例外已儲存');
  await page.waitForSelector('#ac-list tr[data-calendar="' + next + '"] [data-calendar-delete]');
  assert.match(await page.textContent('#ac-list tr[data-calendar="' + next + '"]'), /指定班別大夜班盤點日移除/);

  await Promise.all([
    page.waitForResponse((r) => new URL(r.url()).pathname === '/api/attendance/calendar/delete'),
    page.click('#ac-list [data-calendar-delete="' + next + '"]'),
  ]);
  await page.waitForFunction((d) => !document.querySelector('#ac-list tr[data-calendar="' + d + '"]'), next);
  assert.equal(sqlite(stage.db, "SELECT COUNT(*) FROM attendance_calendar WHERE date='" + next + "'"), '0');
  assert.deepEqual(stage.errors, []);
});

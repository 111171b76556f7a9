// Browser test of the weekly-roster screen against the real program. Its address forwards to a workbench tab, so
// the test shows the section and runs its opener directly: a weekly roster is saved and edited again; the people
// picker's select-all of a search with 350 hits picks 350 while 200 are listed; the assignment refuses in the
// browser what it must and names roster, people and range in its confirmation; person day schedules keep
// per-person drafts until the date changes; a person's month grid is loaded, checked and saved; a month is copied;
// a month save whose reply is lost is reported, re-read and not resent; a month grid that cannot be read shows
// the reply's message and keeps no rows.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { startSignedIn, sqlite, artifacts } from './ui_harness.mjs';

let stage, page;
let early, late;  // shift ids
const dialogs = [];

function pathIs(path) { return (r) => new URL(r.url()).pathname === path; }
async function openRoster() {
  const loaded = page.waitForResponse(pathIs('/api/attendance/schedules'));
  await page.evaluate(() => {
    document.querySelectorAll('section[data-view]').forEach((s) => { s.hidden = s.dataset.view !== 'attendance/roster'; });
    return OPENERS['attendance/roster']({ query: new URLSearchParams() });
  });
  await loaded;
}
async function schedules() { return page.evaluate(() => getJson('/api/attendance/schedules')); }
function count(sql) { return Number(sqlite(stage.db, sql)); }
async function search(text) {
  await page.fill('#ar-q', text);
}
async function pickOnly(userNos) {
  await page.click('#ar-clear');
  for (const n of userNos) {
    await search('倉儲' + String(n).padStart(3, '0'));
    await page.check('#ar-people [data-pick="' + n + '"]');
  }
  await search('');
}
// Clicks and resolves with the reply of the route the click posts to.
async function clickPosting(selector, path) {
  const [res] = await Promise.all([page.waitForResponse(pathIs(path)), page.click(selector)]);
  return res.json();
}
// Loads the month grid of a person and waits for the reply.
async function loadGrid(userNo) {
  await page.fill('#am-user', String(userNo));
  await Promise.all([page.waitForResponse(pathIs('/api/attendance/person-schedule/month')), page.click('#am-load')]);
}
function monthAfter(month, by) {
  const [y, m] = month.split('-').map(Number);
  const d = new Date(y, m - 1 + by, 1);
  return d.getFullYear() + '-' + String(d.getMonth() + 1).padStart(2, '0');
}

before(async () => {
  ({ stage, page } = await startSignedIn(null));
  page.on('dialog', (d) => dialogs.push(d.message()));
  const people = [];
  for (let n = 1; n <= 350; n++) people.push('(' + n + ',' + (1000 + n) + ",'倉儲" + String(n).padStart(3, '0') + "')");
  for (let n = 351; n <= 360; n++) people.push('(' + n + ',' + (1000 + n) + ",'行政" + n + "')");
  people.push("(361,1361,'Amy Chen')");
  sqlite(stage.db, 'INSERT INTO users(user_no,card_tag,name) VALUES' + people.join(',') + ';' +
    'INSERT INTO person_identity(user_no) SELECT user_no FROM users u WHERE NOT EXISTS(SELECT 1 FROM person_identity p ' +
    'WHERE p.user_no=u.user_no AND p.retired_at IS NULL);');
  for (const s of [{ name: '早班', start: '08:00', end: '17:00' }, { name: '晚班', start: '14:00', end: '23:00' }]) {
    const j = await page.evaluate((d) => post('/api/attendance/shift/save', d), s);
    assert.equal(j.ok, true, j.msg);
  }
  const shifts = (await schedules()).shifts;
  early = shifts.find((s) => s.name === '早班').id;
  late = shifts.find((s) => s.name === '晚班').id;
});

after(async () => {
  if (page) await page.screenshot({ path: join(artifacts, 'attendance_roster.png'), fullPage: true }).catch(() => {});
  if (stage) await stage.stop();
});

test('the section\'s element ids are its own: no other markup or script of the page uses them', async () => {
  const shared = await page.evaluate(() => {
    const scripts = Array.from(document.scripts).map((s) => s.textContent).join('\n');
    return Array.from(document.querySelectorAll('section[data-view="attendance/roster"] [id]')).map((el) => el.id)
      .filter((id) => document.querySelectorAll('[id="' + id + '"]').length !== 1 || scripts.includes('id="' + id + '"'));
  });
  assert.deepEqual(shared, []);
});

test('a weekly roster is saved from its seven rows and drawn again for editing', async () => {
  await openRoster();
  assert.equal(await page.locator('#ar-days tr[data-weekday]').count(), 7);
  assert.equal(await page.inputValue('#ar-roster'), '');
  await page.fill('#ar-name', '標準週班');
  for (let i = 1; i <= 5; i++) await page.selectOption('#ar-days tr[data-weekday="' + i + '"] [data-roster-work]', String(early));
  const sat = '#ar-days tr[data-weekday="6"] ';
  await page.selectOption(sat + '[data-roster-work]', String(late));
  assert.equal(await page.isDisabled(sat + '[data-roster-holiday]'), true);
  await page.selectOption(sat + '[data-roster-mode]', 'shift');
  assert.equal(await page.isEnabled(sat + '[data-roster-holiday]'), true);
  await page.selectOption(sat + '[data-roster-holiday]', String(early));
  await page.selectOption('#ar-days tr[data-weekday="0"] [data-roster-mode]', 'rest');
  const reply = await clickPosting('#ar-save', '/api/attendance/roster/save');
  assert.equal(reply.ok, true, reply.msg);
  await page.waitForFunction(() => document.getElementById('ar-name').value === '');

  const roster = (await schedules()).rosters[0];
  assert.equal(roster.name, '標準週班');
  assert.deepEqual(roster.days.map((d) => [d.workday && d.workday.id, d.holiday_mode, d.holiday && d.holiday.id]),
    [[null, 'rest', null], [early, 'same', null], [early, 'same', null], [early, 'same', null], [early, 'same', null],
      [early, 'same', null], [late, 'shift', early]]);
  await page.selectOption('#ar-roster', String(roster.id));
  assert.equal(await page.inputValue('#ar-name'), '標準週班');
  assert.equal(await page.inputValue('#ar-days tr[data-weekday="3"] [data-roster-work]'), String(early));
  assert.equal(await page.inputValue(sat + '[data-roster-holiday]'), String(early));
  await page.click('#ar-new');
  assert.equal(await page.inputValue('#ar-name'), '');
  assert.deepEqual(stage.errors, []);
});

test('select-all of a search with 350 hits picks 350 while 200 are listed; picks span searches', async () => {
  await openRoster();
  await search('倉儲');
  assert.equal(await page.locator('#ar-people [data-pick]').count(), 200);
  assert.equal(await page.textContent('#ar-scope'), '已選 0 位 · 符合 350 位，列出前 200 位');
  await page.click('#ar-select-all');
  assert.equal(await page.evaluate(() => ATT_PICK.size), 350);
  assert.equal(await page.textContent('#ar-scope'), '已選 350 位 · 符合 350 位，列出前 200 位');
  assert.equal(await page.locator('#ar-people [data-pick]:checked').count(), 200);

  await search('行政');
  assert.equal(await page.textContent('#ar-scope'), '已選 350 位（其中 350 位不在目前搜尋結果中） · 符合 10 位');
  await page.check('#ar-people [data-pick="352"]');
  assert.equal(await page.textContent('#ar-scope'), '已選 351 位（其中 350 位不在目前搜尋結果中） · 符合 10 位');
  await page.uncheck('#ar-people [data-pick="352"]');
  await search('AMY');
  assert.deepEqual(await page.locator('#ar-people [data-pick]').evaluateAll((els) => els.map((e) => e.dataset.pick)), ['361']);
  await search('361 a');
  assert.equal(await page.locator('#ar-people [data-pick]').count(), 1);
  await page.click('#ar-clear');
  assert.equal(await page.evaluate(() => ATT_PICK.size), 0);
});

test('the assignment refuses in the browser, confirms with roster, people and range, and assigns', async () => {
  await openRoster();
  const posts = [];
  const onRequest = (r) => { if (pathIs('/api/attendance/assign')(r)) posts.push(r.postData()); };
  page.on('request', onRequest);
  const roster = (await schedules()).rosters[0];
  const today = await page.evaluate(() => localDateInput());
  assert.equal(await page.inputValue('#ar-start'), today);
  assert.equal(await page.isDisabled('#ar-assign'), true);
  const refusal = async () => { await page.evaluate(() => assignRoster()); return page.textContent('#ar-assign-feedback'); };

  assert.equal(await refusal(), '請先選擇週班表');
  await page.selectOption('#ar-assign-roster', String(roster.id));
  assert.equal(await refusal(), '請先選擇要排班的人員');
  await search('倉儲');
  await page.click('#ar-select-all');
  assert.equal(await page.isEnabled('#ar-assign'), true);
  await page.fill('#ar-start', '');
  assert.equal(await page.isDisabled('#ar-assign'), true);
  assert.equal(await refusal(), '請設定生效日期');
  await page.fill('#ar-start', today);
  await page.fill('#ar-end', '2000-01-01');
  await page.click('#ar-assign');
  assert.equal(await page.textContent('#ar-assign-feedback'), '結束日期不可早於生效日期');
  await page.fill('#ar-end', '');

  // Declining the confirmation sends nothing.
  const asked = await page.evaluate(async () => {
    const real = window.confirm;
    let text = '';
    window.confirm = (m) => { text = m; return false; };
    try { await assignRoster(); } finally { window.confirm = real; }
    return text;
  });
  assert.equal(asked, '將週班表「標準週班」指派給 350 位人員，期間 ' + today + ' 起（未設結束日）？');
  assert.deepEqual(posts, []);

  dialogs.length = 0;
  const reply = await clickPosting('#ar-assign', '/api/attendance/assign');
  assert.equal(reply.ok, true, reply.msg);
  assert.equal(reply.msg, '已指派 350 位人員');
  assert.deepEqual(dialogs, [asked]);
  assert.equal(posts.length, 1);
  const sent = new URLSearchParams(posts[0]);
  assert.equal(sent.get('user_nos').split(',').length, 350);
  assert.deepEqual([sent.get('roster_id'), sent.get('starts_on'), sent.get('ends_on')], [String(roster.id), today, '']);
  assert.equal(count('SELECT COUNT(*) FROM attendance_assignments'), 350);
  page.off('request', onRequest);

  // The list shows the assignments of the people in the search; one is removed after its confirmation.
  await search('倉儲300');
  await page.waitForSelector('#ar-assignments [data-assignment-delete]');
  assert.match(await page.textContent('#ar-assignments tbody'), new RegExp('倉儲300#300標準週班' + today + ' 起（未設結束日）移除'));
  dialogs.length = 0;
  await clickPosting('#ar-assignments [data-assignment-delete]', '/api/attendance/assignment/delete');
  await page.waitForSelector('#ar-assignments .state-box');
  assert.deepEqual(dialogs, ['移除此人員的週班表指派？']);
  assert.equal(count('SELECT COUNT(*) FROM attendance_assignments'), 349);
  await page.click('#ar-clear');
  await search('');
  assert.deepEqual(stage.errors, []);
});

test('person day schedules: the browser checks, drafts dropped with the date, the save and a removal', async () => {
  await openRoster();
  const tomorrow = await page.evaluate(() => tomorrowInput());
  const today = await page.evaluate(() => localDateInput());
  assert.equal(await page.inputValue('#ap-date'), tomorrow);
  const refusal = async () => { await page.click('#ap-day-save'); return page.textContent('#ap-day-feedback'); };
  assert.equal(await refusal(), '請先選擇要排班的人員');
  await search('倉儲');
  await page.click('#ar-select-all');
  assert.equal(await refusal(), '單次最多套用 200 位人員；請分批操作。');
  await pickOnly([1, 2]);
  await page.fill('#ap-date', today);
  assert.equal(await refusal(), '個人月排班僅能設定明日以後日期。');
  await page.fill('#ap-date', tomorrow);
  assert.equal(await refusal(), '請為 #1 選擇班別。');

  await page.selectOption('#ap-shift', String(late));
  await page.fill('#ap-note', '支援盤點');
  const row2 = '#ap-rows tr[data-ap-user="2"] ';
  assert.equal(await page.inputValue(row2 + '[data-ap-shift]'), String(late));
  await page.selectOption(row2 + '[data-ap-kind]', 'rest');
  assert.equal(await page.isDisabled(row2 + '[data-ap-shift]'), true);
  const later = await page.evaluate(() => { const d = new Date(); d.setDate(d.getDate() + 2); return dateText(d); });
  await page.fill('#ap-date', later);
  await page.dispatchEvent('#ap-date', 'change');
  assert.equal(await page.inputValue(row2 + '[data-ap-kind]'), 'shift');
  await page.fill('#ap-date', tomorrow);
  await page.dispatchEvent('#ap-date', 'change');
  await page.selectOption(row2 + '[data-ap-kind]', 'rest');

  let posted = null;
  const onRequest = (r) => { if (pathIs('/api/attendance/person-schedule/save')(r)) posted = r.postData(); };
  page.on('request', onRequest);
  dialogs.length = 0;
  const reply = await clickPosting('#ap-day-save', '/api/attendance/person-schedule/save');
  page.off('request', onRequest);
  assert.equal(reply.ok, true, reply.msg);
  assert.deepEqual(dialogs, ['為 2 位人員儲存 ' + tomorrow + ' 的個人排班？']);
  const sent = new URLSearchParams(posted);
  assert.equal(sent.get('date'), tomorrow);
  assert.deepEqual(JSON.parse(sent.get('entries')), [{ user_no: 1, kind: 'shift', shift_id: late, name: '支援盤點' },
    { user_no: 2, kind: 'rest', shift_id: null, name: '支援盤點' }]);
  assert.equal(sqlite(stage.db, "SELECT user_no||':'||kind||':'||IFNULL(shift_id,'-') FROM attendance_person_calendar WHERE date='" +
    tomorrow + "' ORDER BY user_no"), '1:shift:' + late + '\n2:rest:-');

  await page.waitForSelector('#ap-list [data-person-day-delete="2"]');
  assert.match(await page.textContent('#ap-list tr[data-person-day="2:' + tomorrow + '"]'), /倉儲002#2休息—支援盤點移除/);
  dialogs.length = 0;
  await clickPosting('#ap-list [data-person-day-delete="2"]', '/api/attendance/person-schedule/delete');
  await page.waitForFunction(() => !document.querySelector('#ap-list [data-person-day-delete="2"]'));
  assert.deepEqual(dialogs, ['移除這位人員當天的個人排班？']);
  assert.equal(count("SELECT COUNT(*) FROM attendance_person_calendar WHERE date='" + tomorrow + "'"), 1);
  assert.deepEqual(stage.errors, []);
});

test('a person month grid is loaded, checked in the browser and saved', async () => {
  await openRoster();
  const month = await page.evaluate(() => nextMonthInput());
  const days = await page.evaluate((m) => monthDayCount(m), month);
  assert.equal(await page.inputValue('#am-month'), month);
  assert.equal(await page.getAttribute('#am-month', 'min'), month);
  await page.fill('#am-user', '3');
  await page.click('#am-save');
  assert.equal(await page.textContent('#am-feedback'), '請先載入完整月份班表。');

  await loadGrid(3);
  await page.waitForSelector('#am-grid tr[data-am-day]');
  assert.equal(await page.locator('#am-grid tr[data-am-day]').count(), days);
  const grid = await page.evaluate(() => ATT_MONTH_GRID.map((d) => [d.date, d.kind, d.shift_id]));
  const weekday = (date) => { const [y, m, d] = date.split('-').map(Number); return new Date(y, m - 1, d).getDay(); };
  const holidays = sqlite(stage.db, "SELECT date FROM holiday_dates WHERE date LIKE '" + month + "-%'").split('\n');
  for (const [date, kind, shift] of grid) {
    const wd = weekday(date);
    if (holidays.includes(date)) continue;
    if (wd === 0) assert.deepEqual([kind, shift], ['rest', ''], date);
    else if (wd === 6) assert.deepEqual([kind, shift], ['shift', String(late)], date);
    else assert.deepEqual([kind, shift], ['shift', String(early)], date);
  }
  const restIndex = grid.findIndex((d) => d[1] === 'rest');
  const rest = '#am-grid tr[data-am-day="' + restIndex + '"] ';
  assert.equal(await page.isDisabled(rest + '[data-am-shift]'), true);
  await page.selectOption(rest + '[data-am-kind]', 'shift');
  assert.equal(await page.isEnabled(rest + '[data-am-shift]'), true);
  await page.click('#am-save');
  assert.equal(await page.textContent('#am-feedback'), grid[restIndex][0] + ' 尚未選擇班別。');
  await page.selectOption(rest + '[data-am-shift]', String(late));
  await page.fill('#am-grid tr[data-am-day="0"] [data-am-note]', '月初盤點');
  assert.equal(await page.getAttribute('#am-grid tr[data-am-day="0"] [data-am-note]', 'maxlength'), '60');

  // Another person in the field: the grid on screen is not that person's.
  await page.fill('#am-user', '4');
  await page.click('#am-save');
  assert.equal(await page.textContent('#am-feedback'), '請先載入完整月份班表。');
  await loadGrid(3);
  await page.waitForSelector('#am-grid tr[data-am-day]');
  await page.selectOption(rest + '[data-am-kind]', 'shift');
  await page.selectOption(rest + '[data-am-shift]', String(late));
  await page.fill('#am-grid tr[data-am-day="0"] [data-am-note]', '月初盤點');

  dialogs.length = 0;
  const reread = page.waitForResponse(pathIs('/api/attendance/person-schedule/month'));
  const reply = await clickPosting('#am-save', '/api/attendance/person-schedule/save-month');
  assert.equal(reply.ok, true, reply.msg);
  assert.equal(reply.msg, '已儲存整月 ' + days + ' 天個人排班');
  assert.deepEqual(dialogs, ['儲存 #3 ' + month + ' 整月 ' + days + ' 天的個人排班？']);
  await reread;
  await page.waitForFunction((i) => /個人月排班/.test(document.querySelector('#am-grid tr[data-am-day="' + i + '"]')?.textContent || ''),
    restIndex);
  assert.equal(count("SELECT COUNT(*) FROM attendance_person_calendar WHERE user_no=3 AND date LIKE '" + month + "-%'"), days);
  assert.equal(sqlite(stage.db, "SELECT kind||':'||shift_id FROM attendance_person_calendar WHERE user_no=3 AND date='" +
    grid[restIndex][0] + "'"), 'shift:' + late);
  assert.equal(sqlite(stage.db, "SELECT name FROM attendance_person_calendar WHERE user_no=3 AND date='" + month + "-01'"), '月初盤點');
  assert.deepEqual(stage.errors, []);
});

test('a month is copied for the picked people after its checks and confirmation', async () => {
  await openRoster();
  const next = await page.evaluate(() => nextMonthInput());
  assert.equal(await page.getAttribute('#am-copy-target', 'min'), next);
  assert.equal(await page.inputValue('#am-copy-target'), next);
  await page.click('#ar-clear');
  const refusal = async () => { await page.click('#am-copy'); return page.textContent('#am-copy-feedback'); };
  assert.equal(await refusal(), '請先選擇要排班的人員');
  await search('倉儲');
  await page.click('#ar-select-all');
  assert.equal(await refusal(), '單次最多複製 200 位人員；請分批操作。');
  await pickOnly([3, 4]);
  await page.fill('#am-copy-target', monthAfter(next, -1));
  assert.equal(await refusal(), '目標月份需為下個月以後。');

  // The source is the month before the target: next month, whose every day has the roster.
  const target = monthAfter(next, 1);
  await page.fill('#am-copy-target', target);
  assert.equal(await page.textContent('#am-copy-source'), '來源月份：' + next);
  dialogs.length = 0;
  const reply = await clickPosting('#am-copy', '/api/attendance/person-schedule/copy-month');
  assert.equal(reply.ok, true, reply.msg);
  assert.deepEqual(dialogs, ['將 ' + next + ' 的排班複製到 ' + target + '（2 位人員）？日期依每月幾號對應複製；' +
    '目標月份較短時，超出月底的日期會略過。']);
  const copied = await page.evaluate(([a, b]) => Math.min(monthDayCount(a), monthDayCount(b)), [next, target]);
  assert.equal(count("SELECT COUNT(*) FROM attendance_person_calendar WHERE date LIKE '" + target + "-%'"), copied * 2);
  // Day by day number, the target holds what the source month resolves to, noted with its source.
  assert.equal(count("SELECT COUNT(*) FROM attendance_person_calendar t JOIN attendance_person_calendar s ON s.user_no=t.user_no AND " +
    "s.date='" + next + "-'||substr(t.date,9,2) WHERE t.user_no=3 AND t.date LIKE '" + target + "-%' AND t.shift_id IS s.shift_id"), copied);
  assert.equal(sqlite(stage.db, "SELECT DISTINCT name FROM attendance_person_calendar WHERE date LIKE '" + target + "-%'"), '複製自 ' + next);
  assert.deepEqual(stage.errors, []);
});

test('a month save whose reply is lost is reported as unconfirmed, re-read and never resent', async () => {
  await openRoster();
  await loadGrid(5);
  await page.waitForSelector('#am-grid tr[data-am-day]');
  await page.fill('#am-grid tr[data-am-day="1"] [data-am-note]', '未確認');
  let sent = 0;
  await page.route('**/api/attendance/person-schedule/save-month', async (route) => {
    sent++;
    await route.fetch();
    return route.abort('connectionreset');
  });
  const reread = page.waitForResponse(pathIs('/api/attendance/person-schedule/month'));
  await page.click('#am-save');
  await reread;
  await page.waitForFunction(() => document.getElementById('am-feedback').textContent.startsWith('尚未確認'));
  await page.unroute('**/api/attendance/person-schedule/save-month');
  assert.equal(await page.textContent('#am-feedback'), '尚未確認儲存結果，正在重新讀取整月班表；請先核對內容，不要直接重送。');
  assert.equal(sent, 1);
  assert.equal(await page.isEnabled('#am-save'), true);
  // What is on screen now is what the server holds: the save did land once, so the day is the person's own.
  await page.waitForFunction(() => /個人月排班/.test(document.querySelector('#am-grid tr[data-am-day="1"]')?.textContent || ''));
  assert.equal(await page.inputValue('#am-grid tr[data-am-day="1"] [data-am-note]'), '未確認');
  assert.equal(count("SELECT COUNT(*) FROM attendance_person_calendar WHERE user_no=5 AND name='未確認'"), 1);
  assert.deepEqual(stage.errors, []);
});

test('a month grid that cannot be read shows the reply\'s message, keeps no rows and enables its button again', async () => {
  await openRoster();
  await loadGrid(3);
  await page.waitForSelector('#am-grid tr[data-am-day]');
  const month = await page.inputValue('#am-month');
  await loadGrid(351);
  await page.waitForSelector('#am-grid .state-box.error');
  assert.equal(await page.locator('#am-grid tr[data-am-day]').count(), 0);
  assert.equal(await page.textContent('#am-grid .state-box.error'), '無法讀取整月班表人員 #351 在 ' + month + '-01 尚未指派週班表');
  assert.equal(await page.isEnabled('#am-load'), true);
  assert.deepEqual(await page.evaluate(() => [ATT_MONTH_GRID.length, ATT_MONTH_GRID_FOR]), [0, null]);
  await page.click('#am-save');
  assert.equal(await page.textContent('#am-feedback'), '請先載入完整月份班表。');
  assert.deepEqual(stage.errors, []);
});

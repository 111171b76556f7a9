// Browser test of the access log with real controllers: two simulator programs (an E-series one that queues
// events on request, and an H-series one that the system is told is E series, so its collection is held), then
// `vorn_access serve` configured with both, driven through Debian's chromium by playwright-core.
//   VORN_ACCESS_PROGRAM  the built vorn_access
//   VORN_CONTROLLER_SIM  the built vorn_controller_sim
//   VORN_UI_ARTIFACTS    where screenshots are kept
//   VORN_CHROMIUM        optional: the browser to use (else chromium or chromium-browser on PATH)
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { startStage, startProgram, stopProgram, createFirstAdmin, artifacts, sqlite } from './ui_harness.mjs';

const simulator = process.env.VORN_CONTROLLER_SIM;
const ADMIN = { username: 'log-admin@example.com', password: 'correct-horse-battery', email: 'log-admin@example.com' };

function todayText() {
  const d = new Date();
  return d.getFullYear() + '-' + String(d.getMonth() + 1).padStart(2, '0') + '-' + String(d.getDate()).padStart(2, '0');
}

let sim, heldSim, stage, base, page;

before(async () => {
  assert.ok(simulator, 'VORN_CONTROLLER_SIM must name the built simulator');
  const listening = /模擬卡機監聽 (127\.0\.0\.1:\d+)/;
  const e = await startProgram(simulator, ['--port', '0', '--stations', '1'], listening, { stdin: true });
  sim = e.child;
  const h = await startProgram(simulator, ['--port', '0', '--stations', '1', '--model', 'H'], listening);
  heldSim = h.child;
  stage = await startStage({ serveArgs: [e.match[1] + '@1', h.match[1] + '@1'] });
  base = stage.base;
  // Dialogs are answered by the test that opens them.
  page = await stage.newPage({ acceptDialogs: false, acceptDownloads: true });
  // The first administrator, from this computer.
  await createFirstAdmin(page, base, ADMIN);
  // Signed in once the shell has read the account. A new installation then opens the set-up wizard; the log is
  // visited only after that, or the wizard's late arrival would hide it.
  await page.waitForFunction((name) => document.getElementById('session-info').textContent === name, ADMIN.username);
  await page.waitForSelector('section[data-view="system/wizard"]:not([hidden])');
});

after(async () => {
  if (page && stage && stage.errors.length === 0) await page.screenshot({ path: join(artifacts, 'access-log.png'), fullPage: true }).catch(() => {});
  if (stage) await stage.stop();
  await stopProgram(sim);
  await stopProgram(heldSim);
});

test('the log view shows an event the controller queues while it is open', async () => {
  await page.goto(base + '/#log/list');
  await page.waitForSelector('section[data-view="log/list"]:not([hidden])');
  await page.waitForFunction(() => /^第 1／1 頁 · 共 \d+ 筆$/.test(document.getElementById('lgx-page').textContent));
  assert.equal(await page.textContent('#lgx-day-label'), (() => {
    const d = new Date();
    return String(d.getMonth() + 1).padStart(2, '0') + '/' + String(d.getDate()).padStart(2, '0') + '（' + '日一二三四五六'[d.getDay()] + '）';
  })());
  assert.equal(await page.isDisabled('#lgx-next-day'), true);
  const before = await page.$$eval('#lgx-rows tr[data-key]', (rows) => rows.length);
  sim.stdin.write('event 7\n');
  // Collected within its idle wait, then drawn by the 5-second live refresh.
  await page.waitForFunction((n) => document.querySelectorAll('#lgx-rows tr[data-key]').length === n + 1, before, { timeout: 20000 });
  const last = await page.$eval('#lgx-rows tr[data-key]:last-child', (tr) => Array.from(tr.cells).map((td) => td.textContent));
  assert.equal(last[1], todayText());
  assert.equal(last[5], '7');
  assert.equal(last[6], '用戶位置 7');
  assert.equal(last[8], '通過');
  sim.stdin.write('event 8 5\n');
  await page.waitForFunction((n) => document.querySelectorAll('#lgx-rows tr[data-key]').length === n + 2, before, { timeout: 20000 });
  assert.deepEqual(stage.errors, []);
});

test('filters narrow the rows on the server and show as tags', async () => {
  await page.click('#lgx-filter-toggle');
  await page.selectOption('#lgx-result', 'deny');
  await page.waitForFunction(() => document.querySelectorAll('#lgx-rows tr[data-key]').length === 1);
  assert.match(await page.textContent('#lgx-rows tr[data-key] td:nth-child(9)'), /^拒絕/);
  assert.equal(await page.textContent('#lgx-tag-list'), '結果：拒絕 ×');
  assert.equal(await page.textContent('#lgx-filter-count'), '1');
  await page.fill('#lgx-q', '不存在的關鍵字');
  await page.waitForFunction(() => document.getElementById('lgx-rows').textContent.includes('這些條件沒有進出紀錄'));
  assert.equal(await page.isVisible('#lgx-clear'), true);
  assert.equal(await page.isDisabled('#lgx-xlsx'), true);
  await page.click('#lgx-clear');
  await page.waitForFunction(() => document.querySelectorAll('#lgx-rows tr[data-key]').length >= 2);
  assert.equal(await page.isVisible('#lgx-tags'), false);
  // Hiding every kind is refused.
  for (const kind of ['pass', 'remote', 'device']) await page.click('[data-lgx-kind="' + kind + '"]');
  await page.click('[data-lgx-kind="system"]');
  await page.waitForFunction(() => document.getElementById('toast').textContent === '至少要顯示一種事件。');
  assert.equal(await page.textContent('#lgx-tag-list'), '不含：刷卡通行、遠端開門、卡機狀態 ×');
  await page.click('[data-lgx-tag="0"]');
  await page.waitForFunction(() => document.querySelectorAll('#lgx-rows tr[data-key]').length >= 2);
  // Sorting by user position, descending.
  await page.click('[data-lgx-sort="user_no"]');
  await page.click('[data-lgx-sort="user_no"]');
  await page.waitForFunction(() => document.querySelector('#lgx-rows tr[data-key] td:nth-child(6)').textContent === '8');
  assert.equal(await page.getAttribute('th[aria-sort="descending"] button', 'data-lgx-sort'), 'user_no');
  await page.click('[data-lgx-tag="0"]');
  await page.waitForFunction(() => !document.querySelector('th[aria-sort="descending"]'));
});

test('the people and department pickers open on the first click or Enter and close on a click outside', async () => {
  for (const kind of ['people', 'depts']) {
    const button = '[data-lgx-pick="' + kind + '"]';
    const panel = '[data-lgx-panel="' + kind + '"]';
    await page.click(button);
    assert.equal(await page.isVisible(panel), true, kind + ' opens on the first click');
    assert.equal(await page.getAttribute(button, 'aria-expanded'), 'true');
    // A link inside the panel redraws it and keeps it open.
    await page.click('[data-lgx-all="' + kind + '"]');
    assert.equal(await page.isVisible(panel), true, kind + ' stays open after 全選');
    await page.click('[data-lgx-none="' + kind + '"]');
    await page.click('#lgx-page');
    assert.equal(await page.isVisible(panel), false, kind + ' closes on a click outside');
    await page.focus(button);
    await page.keyboard.press('Enter');
    assert.equal(await page.isVisible(panel), true, kind + ' opens on Enter');
    await page.keyboard.press('Escape');
    assert.equal(await page.isVisible(panel), false);
  }
  assert.deepEqual(stage.errors, []);
});

test('the Excel and CSV exports download the rows shown', async () => {
  const [xlsx] = await Promise.all([page.waitForEvent('download'), page.click('#lgx-xlsx')]);
  const day = todayText().replace(/-/g, '');
  assert.equal(xlsx.suggestedFilename(), '進出紀錄_' + day + '.xlsx');
  const bytes = readFileSync(await xlsx.path());
  assert.equal(bytes.subarray(0, 2).toString(), 'PK');
  await page.waitForFunction(() => /^已匯出 \d+ 筆$/.test(document.getElementById('toast').textContent));
  await page.click('#lgx-more summary');
  const [csv] = await Promise.all([page.waitForEvent('download'), page.click('#lgx-csv')]);
  assert.equal(csv.suggestedFilename(), '進出紀錄_' + day + '.csv');
  const text = readFileSync(await csv.path(), 'utf8');
  assert.ok(text.startsWith('\ufeff"流水號","日期","時間","門","方向","用戶位置","姓名","部門","結果"\r\n'), text.slice(0, 80));
  assert.match(text, /"用戶位置 7","","通過"\r\n/);
});

test('the column choice is saved to the account', async () => {
  await page.click('#lgx-more summary');
  await page.click('#lgx-cols-open');
  await page.uncheck('[data-col-tick="dept"]');
  await page.check('[data-col-tick="event"]');
  await page.click('#lgx-cols-save');
  await page.waitForFunction(() => document.getElementById('toast').textContent === '欄位已儲存在你的帳號');
  const heads = await page.$$eval('#lgx-thead th', (ths) => ths.map((th) => th.textContent.replace(/[ ↑↓]/g, '')));
  assert.deepEqual(heads, ['流水號', '日期', '時間', '門', '方向', '用戶位置', '姓名', '結果', '事件說明', '處理']);
  const pref = await (await page.request.get(base + '/api/prefs?key=access_log_columns')).json();
  assert.equal(pref.value, 'seq,date,time,door,direction,user_no,name,result,event');
});

test('a held controller shows its reason and can be resumed', async () => {
  await page.reload();
  await page.waitForSelector('#lgx-holds .lgx-hold', { timeout: 20000 });
  const line = await page.textContent('#lgx-holds .lgx-hold');
  assert.match(line, /收取暫停/);
  assert.match(line, /設定為 E 系列，但卡機回應不是 E 系列格式/);
  page.once('dialog', (d) => d.accept());
  await page.click('[data-lgx-resolve]');
  await page.waitForFunction(() => document.getElementById('toast').textContent.startsWith('已恢復收取'));
  assert.deepEqual(stage.errors, []);
});

test('a failed daily backup on the collection card shows its run date as that date in every zone', async () => {
  // The newest failed run is the card's last warning; a run date later than any real run keeps it the newest.
  sqlite(stage.db, "INSERT INTO scheduled_backup_runs(run_date,status,attempts,detail,started_at,finished_at) VALUES(" +
    "'2099-01-05','failed',1,'無法建立第二份備份資料夾：這台電腦沒有磁碟機 E:','2099-01-05 04:09:00','2099-01-05 04:09:01')");
  const signedIn = await page.context().storageState();
  // East and west of Greenwich, and on it: UTC midnight of the date falls on the day before in the west.
  for (const timezoneId of ['Asia/Taipei', 'America/Los_Angeles', 'Pacific/Kiritimati', 'UTC']) {
    const zoned = await stage.newPage({ acceptDialogs: false, storageState: signedIn, timezoneId });
    await zoned.goto(base + '/#log/list');
    await zoned.waitForFunction(() => document.getElementById('lgx-collection-warn').textContent.includes('資料備份失敗'));
    assert.equal(await zoned.textContent('#lgx-collection-warn p:last-child'),
      '資料備份失敗 · 資料備份 · 無法建立第二份備份資料夾：這台電腦沒有磁碟機 E: · 2099/1/5', timezoneId);
    await zoned.context().close();
  }
  assert.deepEqual(stage.errors, []);
});

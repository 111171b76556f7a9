// The main job of the Windows build, end to end: vorn_access.exe serve under Wine on a new database, signed in to
// from Debian's chromium, collecting the events of the controller simulator (the Windows build of it, under Wine
// too) over loopback into its database; a second serve on the same file is then refused.
//   VORN_ACCESS_PROGRAM  a launcher that runs vorn_access.exe under Wine with the arguments it is given
//   VORN_CONTROLLER_SIM  the same for vorn_controller_sim.exe
//   VORN_UI_ARTIFACTS    where screenshots are kept
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { join } from 'node:path';
import { startStage, startProgram, stopProgram, createFirstAdmin, artifacts } from './ui_harness.mjs';

const simulator = process.env.VORN_CONTROLLER_SIM;
const ADMIN = { username: 'win-admin@example.com', password: 'correct-horse-battery', email: 'win-admin@example.com' };

let sim, stage, page;

before(async () => {
  assert.ok(simulator, 'VORN_CONTROLLER_SIM must name the simulator launcher');
  const listening = /模擬卡機監聽 (127\.0\.0\.1:\d+)/;
  const e = await startProgram(simulator, ['--port', '0', '--stations', '1'], listening, { stdin: true });
  sim = e.child;
  stage = await startStage({ serveArgs: [e.match[1] + '@1'] });
  // Wine is given Taipei's zone as the POSIX rule CST-8, which the browser's ICU does not read (it would count in
  // UTC, and see another day than the server after 16:00 UTC): the browser is told the zone by name.
  page = await stage.newPage({ acceptDialogs: false, timezoneId: 'Asia/Taipei' });
  await createFirstAdmin(page, stage.base, ADMIN);
  await page.waitForFunction((name) => document.getElementById('session-info').textContent === name, ADMIN.username);
  await page.waitForSelector('section[data-view="system/wizard"]:not([hidden])');
});

after(async () => {
  if (page && stage && stage.errors.length === 0) await page.screenshot({ path: join(artifacts, 'windows-serve.png'), fullPage: true }).catch(() => {});
  if (stage) await stage.stop();
  await stopProgram(sim);
});

test('the Windows program collects the controller simulator\'s events into its database', async () => {
  await page.goto(stage.base + '/#log/list');
  await page.waitForSelector('section[data-view="log/list"]:not([hidden])');
  await page.waitForFunction(() => /^第 1／1 頁 · 共 \d+ 筆$/.test(document.getElementById('lgx-page').textContent));
  const before = await page.$$eval('#lgx-rows tr[data-key]', (rows) => rows.length);
  sim.stdin.write('event 7\n');
  // Collected within the idle wait, then drawn by the live refresh from the database.
  await page.waitForFunction((n) => document.querySelectorAll('#lgx-rows tr[data-key]').length === n + 1, before, { timeout: 60000 });
  const last = await page.$eval('#lgx-rows tr[data-key]:last-child', (tr) => Array.from(tr.cells).map((td) => td.textContent));
  assert.equal(last[5], '7');
  assert.equal(last[6], '用戶位置 7');
  assert.deepEqual(stage.errors, []);
});

test('a second server on the same database file is refused', async () => {
  const { code, output } = await new Promise((resolve) => {
    execFile(process.env.VORN_ACCESS_PROGRAM, ['serve', stage.db, '127.0.0.1:0'], { timeout: 60000 }, (err, stdout, stderr) => {
      resolve({ code: err ? err.code : 0, output: stdout + stderr });
    });
  });
  assert.notEqual(code, 0);
  assert.match(output, /另一個伺服器正在使用這個資料庫，不能再啟動一個/);
  // The first one goes on serving.
  const reply = await page.request.get(stage.base + '/api/auth/me');
  assert.equal(reply.status(), 200);
});

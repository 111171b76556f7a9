// Browser test of the update page (版本與更新) against the real program: the runs table's state labels, an
// install in its switch-over phase, and the install watch of the tab's session storage, which follows the service
// through a restart of the server and reports the finished run afterwards.
//   VORN_ACCESS_PROGRAM  the built vorn_access
//   VORN_UI_ARTIFACTS    where screenshots are kept
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { startSignedIn, sqlite, artifacts } from './ui_harness.mjs';

let stage, page, version;

before(async () => {
  ({ stage, page } = await startSignedIn('system/updates'));
  await page.waitForFunction(() => /^目前版本：/.test(document.getElementById('up-summary').textContent));
  version = await page.evaluate(async () => (await (await fetch('/api/update/status')).json()).current);
});

after(async () => {
  if (stage) await stage.stop();
});

const now = () => Math.floor(Date.now() / 1000);

test('the runs table names every state and an unregistered site is told where to register', async () => {
  const t = now() - 7200;
  sqlite(stage.db, 'INSERT INTO update_runs(from_version,to_version,trigger,state,detail,started_at,finished_at) VALUES' +
    ["('0.1','0.2','manual','success','',"+ t + ',' + t + ')', "('0.2','0.3','auto','failed','下載失敗'," + t + ',' + t + ')',
      "('0.3','0.4','auto','rolled_back',''," + t + ',' + t + ')', "('0.4','0.5','manual','rollback_failed',''," + t + ',' + t + ')',
      "('0.5','0.6','auto','unknown',''," + t + ',' + t + ')'].join(','));
  await page.reload();
  await page.waitForSelector('[data-up-run]');
  const rows = await page.$$eval('[data-up-run]', (trs) => trs.map((tr) => Array.from(tr.cells).map((c) => c.textContent)));
  assert.deepEqual(rows.map((r) => r[3]), ['結果不明', '還原失敗，請檢查', '已還原舊版', '未更換', '成功']);
  assert.deepEqual(rows.map((r) => r[1]), ['0.5 → 0.6', '0.4 → 0.5', '0.3 → 0.4', '0.2 → 0.3', '0.1 → 0.2']);
  assert.deepEqual(rows.map((r) => r[2]), ['自動', '手動', '自動', '自動', '手動']);
  assert.equal(rows[3][4], '下載失敗');
  assert.equal(await page.textContent('#up-hint'), '線上更新要先到「雲端服務」註冊。');
  assert.equal(await page.isHidden('#up-install'), true);
  // A success older than an hour is not announced.
  assert.equal(await page.isHidden('#up-done'), true);
});

test('a watched install is followed through the switch-over and the restart of the service to its result', async () => {
  // The switch-over phase of an install this tab started: the run is applying.
  sqlite(stage.db, "INSERT INTO update_runs(from_version,to_version,trigger,state,started_at) VALUES('0.9','" + version + "','manual','applying'," + now() + ')');
  await page.evaluate(() => sessionStorage.setItem('up_watch', JSON.stringify({ at: Date.now() - 1000 })));
  await page.reload();
  await page.waitForFunction(() => document.getElementById('up-phase').textContent === '97 % · 正在換版並重新啟動服務…');
  assert.equal(await page.isHidden('#up-progress-box'), false);
  assert.equal(await page.textContent('[data-up-run] [data-up-state]'), '安裝中');

  // The service restarts: while it cannot be read the watch says so; the updater records the run meanwhile.
  await stage.restart(async () => {
    await page.waitForFunction(() => document.getElementById('up-phase').textContent === '97 % · 服務重新啟動中，請稍候（卡機照常通行）…');
    sqlite(stage.db, "UPDATE update_runs SET state='success',finished_at=" + now() + " WHERE state='applying'");
  });
  await page.waitForFunction((v) => document.getElementById('toast').textContent === '更新完成，已是 ' + v + '。', version, { timeout: 60000 });
  assert.equal(await page.isHidden('#up-reload'), false);
  assert.equal(await page.isHidden('#up-progress-box'), true);
  assert.equal(await page.textContent('#up-done'), '✓ 更新完成：已從 0.9 更新到 ' + version);
  assert.equal(await page.evaluate(() => sessionStorage.getItem('up_watch')), null);
  await page.screenshot({ path: join(artifacts, 'updates.png'), fullPage: true });
});

test('a watch whose run did not reach the new version reports the state it ended in', async () => {
  sqlite(stage.db, "INSERT INTO update_runs(from_version,to_version,trigger,state,detail,started_at,finished_at) VALUES('" + version +
    "','99.0','manual','rolled_back','自我測試失敗'," + now() + ',' + now() + ')');
  await page.evaluate(() => sessionStorage.setItem('up_watch', JSON.stringify({ at: Date.now() - 1000 })));
  await page.reload();
  await page.waitForFunction(() => document.getElementById('toast').textContent === '這次更新沒有完成：已還原舊版');
  assert.equal(await page.isHidden('#up-reload'), true);
  assert.deepEqual(stage.errors, []);
});

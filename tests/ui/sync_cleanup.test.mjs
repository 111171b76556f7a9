// Browser test of the sync page's offers from other screens against the real program and a simulator program:
// a time zone two people use is deleted with a replacement, and the sync page then offers those people (also
// when it is opened afresh), refuses to write them before the controller holds the new zone table, and queues
// them after; the people list's batch dialog makes one apply job for the ticked people, which the sync page then
// follows to its end.
//   VORN_ACCESS_PROGRAM  the built vorn_access
//   VORN_CONTROLLER_SIM  the built vorn_controller_sim
//   VORN_UI_ARTIFACTS    where screenshots are kept
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import { startSignedIn, startProgram, stopProgram, sqlite, artifacts } from './ui_harness.mjs';

const simulator = process.env.VORN_CONTROLLER_SIM;
let sim, stage, page, key;
const asked = [];

async function tzDialog(title) {
  await page.waitForFunction((t) => document.getElementById('tz-dialog').open &&
    document.getElementById('tz-dialog-title').textContent === t, title);
}
const act = (label) => page.click('#tz-dialog-actions button:text-is("' + label + '")');
// Waits until the job the sync page follows has finished on the controller, and gives its row state's text
// (the status cell itself shows first what still waits, such as the holiday table).
async function runDone(job) {
  await page.waitForFunction((j) => APL.job === j && APL.run && APL.run.devices.length > 0 && !aplRunning(), job, { timeout: 60000 });
  return page.evaluate(() => aplRowState(APL.run.devices[0]).text);
}
const lastJob = () => Number(sqlite(stage.db, 'SELECT MAX(id) FROM apply_jobs'));
const notice = () => page.textContent('#tz-sync-notice');
// Presses "同步引用變更的人員" and gives the line it answers in.
async function pressPeople() {
  await page.evaluate(() => { document.getElementById('tz-sync-feedback').textContent = ''; });
  await page.click('#tz-sync-people');
  await page.waitForFunction(() => document.getElementById('tz-sync-feedback').textContent !== '');
  return page.textContent('#tz-sync-feedback');
}
async function pending() {
  return (await (await page.request.get(stage.base + '/api/timezones/pending')).json()).people;
}

before(async () => {
  assert.ok(simulator, 'VORN_CONTROLLER_SIM must name the built simulator');
  const s = await startProgram(simulator, ['--port', '0', '--stations', '1'], /模擬卡機監聽 (127\.0\.0\.1:\d+)/);
  sim = s.child;
  key = s.match[1] + '@1';
  ({ stage, page } = await startSignedIn('access/times', {
    prepare: (db) => {
      execFileSync(process.env.VORN_ACCESS_PROGRAM, ['init-db', db]);
      sqlite(db, "INSERT INTO configured_devices(device_key,address,node,name,door_name,apply_target) VALUES('" + key + "','" +
        s.match[1] + "',1,'大門主機','大門',0);" +
        "INSERT INTO time_zones(idx,name,link,days) VALUES(5,'夜班',127,'0,0,1200,1380,1200,1380,1200,1380,1200,1380,1200,1380,0,0')," +
        "(7,'日班',127,'0,0,480,1020,480,1020,480,1020,480,1020,480,1020,0,0');" +
        "INSERT INTO users(user_no,card_tag,name) VALUES(1,101,'王小明'),(2,102,'李小華'),(3,103,'陳大同');" +
        'INSERT INTO person_identity(user_no) SELECT user_no FROM users;' +
        "INSERT INTO user_access(user_no,mode,zone,zone2,group_id) SELECT user_no,1,CASE user_no WHEN 3 THEN 7 ELSE 5 END,0," +
        "(SELECT id FROM access_groups WHERE builtin='all') FROM users");
    },
  }));
  page.on('dialog', (d) => asked.push(d.message()));
  await page.waitForSelector('#tz-list [data-tz-pick="5"]');
});

after(async () => {
  if (page && stage && stage.errors.length === 0) await page.screenshot({ path: join(artifacts, 'sync_cleanup.png'), fullPage: true }).catch(() => {});
  if (stage) await stage.stop();
  await stopProgram(sim);
});

test('people whose zone was deleted are offered on the sync page and written once the zone table is verified', async () => {
  await page.click('#tz-list [data-tz-pick="5"]');
  await page.click('#tz-more summary');
  await page.click('#tz-delete');
  await tzDialog('刪除時段並轉移引用');
  await page.selectOption('#tz-replacement', '7');
  await act('預覽影響');
  await tzDialog('確認儲存時段');
  await act('儲存');
  await tzDialog('已儲存，是否同步卡機？');
  await act('選擇卡機');
  await page.waitForSelector('section[data-view="access/sync"]:not([hidden]) #tz-sync-notice:not([hidden])');
  const offer = '時段設定已儲存：請勾選卡機並按「時段」同步。另有 2 位的時段引用改變；完成時段同步後，再同步這些人員。';
  assert.match(await notice(), new RegExp('^' + offer + ' 同步引用變更的人員 關閉'));
  assert.deepEqual(await pending(), [1, 2]);

  // Opened afresh, the page asks the server which people still hold the old number.
  await page.reload();
  await page.waitForSelector('#tz-sync-notice:not([hidden])');
  assert.match(await notice(), new RegExp('^' + offer));

  // No controller chosen, then one that has not been given the new zone table: refused, nothing queued.
  assert.equal(await pressPeople(), '請先完成勾選卡機的時段同步並讀回核對。');
  const saved = page.waitForResponse((r) => new URL(r.url()).pathname === '/api/apply/targets');
  await page.click('[data-apl-tick="' + key + '"]');
  await saved;
  await page.waitForFunction(async () => {
    await loadApplyStatus(false);
    return APL.devices[0].link === 'online';
  }, null, { polling: 500, timeout: 60000 });
  assert.equal(await pressPeople(), '請先完成勾選卡機的時段同步並讀回核對。');
  assert.equal(sqlite(stage.db, "SELECT COUNT(*) FROM apply_items WHERE kind='person'"), '0');

  // The zone table is written and read back; then the two people are queued and written.
  await Promise.all([page.waitForResponse((r) => new URL(r.url()).pathname === '/api/apply/run' && r.request().method() === 'POST'),
    page.click('[data-apl-item="timezones"]')]);
  assert.equal(await runDone(lastJob()), '已完成 1/1');
  await page.waitForFunction(() => !APL.devices[0].config_pending.includes('timezones'));
  assert.equal(sqlite(stage.db, "SELECT COUNT(*) FROM device_config_applied WHERE kind='timezones' AND device_key='" + key + "'"), '1');
  asked.length = 0;
  assert.equal(await pressPeople(), '人員同步工作已建立；請查看逐台結果。');
  assert.deepEqual(asked, ['同步這 2 位的時段引用到 1 台卡機？']);
  assert.equal(await runDone(lastJob()), '已完成 2/2');
  assert.equal(sqlite(stage.db, "SELECT group_concat(user_no||':'||state) FROM apply_items WHERE kind='person' ORDER BY user_no"), '1:verified,2:verified');
  assert.deepEqual(await pending(), []);

  // With nobody left to clean up and no save remembered, the notice stays away.
  await page.reload();
  // The notice box is made when the page has asked for pending people.
  await page.waitForSelector('#tz-sync-notice', { state: 'attached' });
  assert.equal(await page.isHidden('#tz-sync-notice'), true);
});

test('the batch dialog makes one apply job for the ticked people and the sync page follows it', async () => {
  await page.evaluate(() => go('people', 'list'));
  await page.waitForSelector('[data-pick="3"]');
  await page.check('[data-pick="1"]');
  await page.check('[data-pick="3"]');
  await page.click('#batch-job');
  await page.waitForSelector('#batch-dialog[open]');
  assert.equal(await page.textContent('#batch-title'), '建立套用工作');
  assert.match(await page.textContent('#batch-summary'), /^已選 2 位：#1 王小明、#3 陳大同/);
  const [created] = await Promise.all([
    page.waitForResponse((r) => new URL(r.url()).pathname === '/api/jobs/create'),
    page.click('#batch-go'),
  ]);
  const j = await created.json();
  assert.equal(j.ok, true, j.msg);
  assert.equal(j.msg, '已建立套用工作 #' + j.id + '，由主機在背景處理');
  assert.equal(new URLSearchParams(created.request().postData()).get('users'), '1,3');
  await page.waitForSelector('section[data-view="access/sync"]:not([hidden])');
  assert.equal(await page.evaluate(() => APL.job), j.id);
  // The job has items only, no run rows: the page counts it from its items until the controller is done.
  assert.equal(await runDone(j.id), '已完成 2/2');
  assert.equal(sqlite(stage.db, 'SELECT label FROM apply_jobs WHERE id=' + j.id), '人員批次套用 2 位');
  assert.equal(sqlite(stage.db, 'SELECT COUNT(*) FROM apply_run_devices WHERE job_id=' + j.id), '0');
  assert.equal(sqlite(stage.db, 'SELECT group_concat(user_no||\':\'||state) FROM apply_items WHERE job_id=' + j.id + ' ORDER BY user_no'),
    '1:verified,3:verified');
  assert.match(await page.textContent('#apl-sub'), /^假日 1 台$/);
  assert.deepEqual(stage.errors, []);
});

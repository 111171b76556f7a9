// Browser test of the sync page against the real program and a simulator program: a new user ticks the
// controller, presses the sync button and follows the run until it reads done; a review row's "再確認一次" settles
// it by reading the controller back; a range of 20 to 10 with purge is refused before anything is posted; both
// range fields emptied run over every position.
//   VORN_ACCESS_PROGRAM  the built vorn_access
//   VORN_CONTROLLER_SIM  the built vorn_controller_sim
//   VORN_UI_ARTIFACTS    where screenshots are kept
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import { startSignedIn, startProgram, stopProgram, artifacts } from './ui_harness.mjs';

const simulator = process.env.VORN_CONTROLLER_SIM;
let sim, stage, page, key;
const posts = [];

function sql(db, text) {
  return execFileSync('sqlite3', ['-cmd', '.timeout 10000', db, text], { encoding: 'utf8' }).trim();
}
const cell = () => page.textContent('[data-apl-row="' + key + '"] .apl-status');
async function waitCell(re) {
  await page.waitForFunction(([k, src]) => {
    const el = document.querySelector('[data-apl-row="' + k + '"] .apl-status');
    return el && new RegExp(src).test(el.textContent);
  }, [key, re.source], { timeout: 30000 });
}

before(async () => {
  assert.ok(simulator, 'VORN_CONTROLLER_SIM must name the built simulator');
  const s = await startProgram(simulator, ['--port', '0', '--stations', '1'], /模擬卡機監聽 (127\.0\.0\.1:\d+)/);
  sim = s.child;
  key = s.match[1] + '@1';
  ({ stage, page } = await startSignedIn('access/sync', {
    prepare: (db) => {
      execFileSync(process.env.VORN_ACCESS_PROGRAM, ['init-db', db]);
      sql(db, "INSERT INTO configured_devices(device_key,address,node,name,door_name,apply_target) VALUES('" + key + "','" +
        s.match[1] + "',1,'大門主機','大門',0);" +
        "INSERT INTO users(user_no,card_tag,name) VALUES(1,101,'王小明'),(2,102,'李小華');" +
        'INSERT INTO person_identity(user_no) SELECT user_no FROM users;' +
        "INSERT INTO user_access(user_no,mode,zone,group_id) SELECT user_no,1,0,(SELECT id FROM access_groups WHERE builtin='all') FROM users");
    },
  }));
  page.on('request', (r) => { if (r.method() === 'POST') posts.push(new URL(r.url()).pathname); });
  await page.waitForSelector('[data-apl-row="' + key + '"]');
});

after(async () => {
  if (page && stage && stage.errors.length === 0) await page.screenshot({ path: join(artifacts, 'sync.png'), fullPage: true }).catch(() => {});
  if (stage) await stage.stop();
  await stopProgram(sim);
});

test('a ticked controller is synced and its progress followed until it reads done', async () => {
  assert.match(await cell(), /人員 2 位/);
  assert.match(await cell(), /沒打勾，不會同步/);
  // The page redraws the tick at once and saves it after; the saved answer is what the database is read after.
  const saved = page.waitForResponse((r) => new URL(r.url()).pathname === '/api/apply/targets');
  await page.click('[data-apl-tick="' + key + '"]');
  await saved;
  await page.waitForFunction(() => !document.getElementById('apl-head').textContent.includes('沒打勾'));
  assert.equal(sql(stage.db, 'SELECT apply_target FROM configured_devices'), '1');
  await page.click('#apl-all');
  await waitCell(/^已完成 \d+ 筆/);
  assert.equal(sql(stage.db, "SELECT COUNT(*) FROM apply_items WHERE kind='person' AND state='verified'"), '2');
  assert.match(await page.textContent('#apl-head'), /所有卡機上次核對都相符/);
  assert.equal(await page.isHidden('#apl-stop'), true);
});

test('a review row is settled by reading the controller back', async () => {
  // A later run left person 1 in review on this controller (same record); the controller already holds it.
  sql(stage.db, "INSERT INTO apply_jobs(id,label) VALUES(900,'同步卡機：人員');" +
    "INSERT INTO apply_run_devices(job_id,device_key,status,pending) VALUES(900,'" + key + "','queued',1);" +
    "INSERT INTO apply_items(job_id,user_no,device_key,fingerprint,state,msg) SELECT 900,1,'" + key + "',fingerprint," +
    "'review','寫入後未收到讀回' FROM apply_items WHERE user_no=1 AND kind='person' AND state='verified' LIMIT 1");
  await page.reload();
  await waitCell(/1 筆沒寫成功/);
  await page.click('[data-apl-why="' + key + '"]');
  await page.waitForSelector('tr.apl-why');
  assert.match(await page.textContent('tr.apl-why'), /王小明 #1 — 寫入後未收到讀回/);
  await page.click('[data-apl-recheck="' + key + '"]');
  await page.waitForFunction(() => /讀回核對/.test(document.getElementById('toast').textContent));
  assert.match(await page.textContent('#toast'), /^讀回核對：1 筆相符/);
  await waitCell(/^已完成 1 筆/);
  assert.equal(sql(stage.db, 'SELECT state FROM apply_items WHERE job_id=900'), 'verified');
});

test('a range of 20 to 10 with purge posts nothing', async () => {
  posts.length = 0;
  await page.fill('#apl-from', '20');
  await page.fill('#apl-to', '10');
  await page.check('#apl-purge');
  await page.click('#apl-all');
  assert.equal(await page.textContent('#apl-err'), '用戶範圍「從」不能大於「到」。');
  await page.fill('#apl-to', '');
  await page.click('[data-apl-item="clock"]');
  assert.equal(await page.textContent('#apl-err'), '要刪除軟體沒有的用戶，用戶範圍「從」和「到」都要填。');
  assert.deepEqual(posts, []);
  assert.equal(sql(stage.db, 'SELECT COUNT(*) FROM apply_jobs WHERE id>900'), '0');
});

test('both range fields emptied sync every position, one above 100 included', async () => {
  sql(stage.db, "INSERT INTO users(user_no,card_tag,name) VALUES(150,250,'張大千');" +
    'INSERT INTO person_identity(user_no) VALUES(150);' +
    "INSERT INTO user_access(user_no,mode,zone,group_id) SELECT 150,1,0,id FROM access_groups WHERE builtin='all'");
  await page.reload();
  await page.waitForSelector('[data-apl-row="' + key + '"]');
  await page.fill('#apl-from', '');
  await page.fill('#apl-to', '');
  await page.uncheck('#apl-purge');
  const ran = page.waitForResponse((r) => new URL(r.url()).pathname === '/api/apply/run' && r.request().method() === 'POST');
  await page.click('#apl-bar [data-apl-item="people"][title^="門組"]');
  const reply = await (await ran).json();
  assert.equal(reply.ok, true, reply.msg);
  assert.equal(await page.isHidden('#apl-err'), true);
  await waitCell(/^已完成 \d+ 筆/);
  assert.equal(sql(stage.db, "SELECT state FROM apply_items WHERE job_id=" + Number(reply.job) +
    " AND user_no=150 AND kind='person'"), 'verified');
});

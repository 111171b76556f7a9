// Browser test of continuous card enrolment against the real program and an E-series simulator program whose
// standard input presents cards: three cards fill three positions in a row (a repeated card is saved once, a card
// someone holds is skipped), undo gives a position its earlier card back, and the batch is synced to the
// controller and verified; a card saved with a department chosen gives the new person that department from today.
//   VORN_ACCESS_PROGRAM  the built vorn_access
//   VORN_CONTROLLER_SIM  the built vorn_controller_sim
//   VORN_UI_ARTIFACTS    where screenshots are kept
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import { startStage, startProgram, stopProgram, artifacts, sqlite, firstAdminPage } from './ui_harness.mjs';

const simulator = process.env.VORN_CONTROLLER_SIM;
const ADMIN = { username: 'enroll-admin@example.com', password: 'correct-horse-battery', email: 'enroll-admin@example.com' };

let sim, stage, page;

const sql = sqlite;
const api = (path) => page.evaluate((p) => getJson(p), path);
// A card presented at the simulated reader: an event of no person with that card.
const present = (card) => sim.stdin.write('event 0 11 ' + card + '\n');

before(async () => {
  assert.ok(simulator, 'VORN_CONTROLLER_SIM must name the built simulator');
  const e = await startProgram(simulator, ['--port', '0', '--stations', '1'], /模擬卡機監聽 (127\.0\.0\.1:\d+)/, { stdin: true });
  sim = e.child;
  const key = e.match[1] + '@1';
  stage = await startStage({
    prepare: (db) => {
      execFileSync(process.env.VORN_ACCESS_PROGRAM, ['init-db', db]);
      // One controller; person 1 holds card 0:00101, person 11 waits with no card.
      sql(db, "INSERT INTO configured_devices(device_key,address,node,name,model) VALUES('" + key + "','" + e.match[1] + "',1,'大門','E');" +
        "INSERT INTO users(user_no,name,card_tag,card_display) VALUES(1,'王小明',101,'0:00101'),(11,'李小華',0,'');" +
        "INSERT INTO user_access(user_no,mode,zone,group_id) SELECT user_no,1,0,(SELECT id FROM access_groups WHERE builtin='all') FROM users;" +
        "INSERT INTO hr_departments(name) VALUES('倉儲部');");
    },
  });
  page = await firstAdminPage(stage, ADMIN);
});

after(async () => {
  if (page && stage && stage.errors.length === 0) await page.screenshot({ path: join(artifacts, 'enroll.png'), fullPage: true }).catch(() => {});
  if (stage) await stage.stop();
  await stopProgram(sim);
});

test('three cards fill three positions; a repeat and a held card are skipped; undo and sync', async () => {
  await page.goto(stage.base + '/#people/enroll');
  await page.waitForSelector('section[data-view="people/enroll"]:not([hidden])');
  // The first position nobody holds.
  await page.waitForFunction(() => document.getElementById('en-start').value === '2');
  await page.fill('#en-start', '10');
  await page.fill('#en-prefix', '新人');
  await page.waitForFunction(() => document.getElementById('en-preview').textContent.startsWith('依序使用 010、011、012、013、014、015…；新人員姓名 新人10、新人11…'));
  await page.click('#en-start-btn');
  await page.waitForFunction(() => document.getElementById('en-state').textContent === '接收中…請到這台卡機逐張刷卡');

  present('5:00001');
  await page.waitForFunction(() => document.querySelectorAll('#en-rows tr').length === 1, null, { timeout: 30000 });
  present('5:00001');  // read again: saved once
  present('0:00101');  // person 1's card: never saved
  present('5:00002');
  await page.waitForFunction(() => document.querySelectorAll('#en-rows tr').length === 2, null, { timeout: 30000 });
  present('5:00003');
  await page.waitForFunction(() => document.querySelectorAll('#en-rows tr').length === 3, null, { timeout: 30000 });
  assert.equal(await page.textContent('#en-counts'), '3 位 · 新增 2 · 填卡 1');
  assert.deepEqual(sql(stage.db, 'SELECT user_no||\'|\'||name||\'|\'||card_display FROM users WHERE user_no>=10 ORDER BY user_no').split('\n'),
    ['10|新人10|5:00001', '11|李小華|5:00002', '12|新人12|5:00003']);
  assert.equal(sql(stage.db, 'SELECT COUNT(*) FROM users WHERE card_display=\'0:00101\''), '1');
  assert.equal(await page.inputValue('#en-next'), '13');

  // Undo position 11: its earlier (empty) card comes back and the position can be filled again.
  await page.click('#en-start-btn');
  await page.waitForFunction(() => document.getElementById('en-state').textContent === '已停止接收');
  await page.click('#en-rows tr[data-record] >> nth=1 >> [data-undo]');
  await page.waitForSelector('#en-dialog[open]');
  assert.equal(await page.textContent('#en-dialog-title'), '復原本次填卡？');
  await page.click('#en-dialog-go');
  await page.waitForFunction(() => document.querySelectorAll('#en-rows tr').length === 2);
  assert.equal((await api('/api/enroll/person?user_no=11')).person.card_tag, 0);
  assert.equal(await page.inputValue('#en-next'), '11');

  // The two live records go to the controller and are verified there.
  await page.click('#en-sync');
  await page.waitForFunction(() => document.getElementById('en-bottom').textContent.startsWith('已同步 2 位'), null, { timeout: 60000 });
  assert.equal(await page.$$eval('#en-rows tr', (r) => r.length), 0);
  assert.match(await page.textContent('#en-history'), /010 · 新人10 · 已同步卡機並核對/);
  const sync = await api('/api/sync');
  assert.deepEqual(sync.people.filter((p) => p.user_no === 10 || p.user_no === 12).map((p) => p.state), ['synced', 'synced']);
  assert.deepEqual(stage.errors, []);
});

test('the old enrolment address shows only the notice, whose button opens the enrolment view', async () => {
  await page.goto(stage.base + '/#access/enroll');
  const notice = 'section[data-view="access/enroll"]';
  await page.waitForSelector(notice + ':not([hidden])');
  assert.equal(await page.evaluate(() => location.hash), '#access/enroll');
  assert.deepEqual(await page.$$eval(notice + ' > *', (els) => els.map((e) => e.textContent.trim())),
    ['感應建卡已改到「人員 → ＋新增人員 → 連續感應建卡」：刷一張就建立一位，事後補名字。', '前往連續感應建卡']);
  await page.click(notice + ' button');
  await page.waitForSelector('section[data-view="people/enroll"]:not([hidden])');
  assert.equal(await page.evaluate(() => location.hash), '#people/enroll');
  assert.equal(await page.textContent('section[data-view="people/enroll"] h2'), '依用戶位置連續建卡');
  // The view opened for real: its default start position comes from the server's positions.
  await page.waitForFunction(() => document.getElementById('en-preview').textContent.startsWith('依序使用 '));
});

test('a card saved with a department chosen gives the new person that department from today', async () => {
  await page.goto(stage.base + '/#people/enroll');
  await page.reload();
  await page.waitForSelector('section[data-view="people/enroll"]:not([hidden])');
  await page.waitForFunction(() => document.getElementById('en-start').value !== '' &&
    [...document.querySelectorAll('#en-dept option')].some((o) => o.textContent === '倉儲部'));
  await page.selectOption('#en-dept', { label: '倉儲部' });
  await page.fill('#en-start', '30');
  await page.fill('#en-prefix', '新人');
  await page.waitForFunction(() => document.getElementById('en-preview').textContent.startsWith('依序使用 030、'));
  await page.click('#en-start-btn');
  await page.waitForFunction(() => document.getElementById('en-state').textContent === '接收中…請到這台卡機逐張刷卡');
  present('5:00030');
  // Saved, or stopped with the save's refusal: either ends the wait, and only the first is right.
  await page.waitForFunction(() => document.querySelectorAll('#en-rows tr[data-record]').length === 1 ||
    document.getElementById('en-start-btn').textContent !== '停止接收', null, { timeout: 30000 });
  assert.equal(await page.textContent('#en-state'), '已建立人員 030，尚未寫入卡機。');
  const today = await page.evaluate(() => localDateInput());
  const assigned = (table) => sql(stage.db, 'SELECT COALESCE(d.name,\'\')||\'|\'||a.effective_from FROM ' + table + ' a JOIN hr_departments d ON d.id=a.' +
    (table === 'hr_person_assignments' ? 'department_id' : 'new_department_id') + ' JOIN person_identity p ON p.id=a.person_id AND p.retired_at IS NULL WHERE p.user_no=30');
  assert.equal(sql(stage.db, "SELECT name||'|'||card_display||'|'||employment_start FROM users WHERE user_no=30"), '新人30|5:00030|' + today);
  assert.equal(assigned('hr_person_assignments'), '倉儲部|' + today);
  assert.equal(assigned('hr_assignment_history'), '倉儲部|' + today);
  await page.click('#en-start-btn');
  await page.waitForFunction(() => document.getElementById('en-state').textContent === '已停止接收');
  assert.deepEqual(stage.errors, []);
});

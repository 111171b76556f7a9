// Browser test of the organisation screen against the real program: a two-level tree is built by typing, a unit
// dropped in the middle of a unit with three children goes last among them, ticked members dragged onto a unit
// move in one request, and the lodging scenario's words.
//   VORN_ACCESS_PROGRAM  the built vorn_access
//   VORN_UI_ARTIFACTS    where screenshots are kept
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import { startStage, artifacts, sqlite, firstAdminPage } from './ui_harness.mjs';

const ADMIN = { username: 'org-admin@example.com', password: 'correct-horse-battery', email: 'org-admin@example.com' };

let stage, page;

const sql = sqlite;

before(async () => {
  stage = await startStage({
    prepare: (db) => {
      execFileSync(process.env.VORN_ACCESS_PROGRAM, ['init-db', db]);
      // Unit A with three children, a unit B, three people without a unit (one has left).
      sql(db, "INSERT INTO hr_departments(id,name,sort_order,parent_id) VALUES(1,'A',1,NULL),(2,'A1',1,1),(3,'A2',2,1),(4,'A3',3,1)," +
        "(5,'B',2,NULL);" +
        "INSERT INTO users(user_no,name,employment_status,employment_end) VALUES(1,'王小明','active',NULL),(2,'李小華','active',NULL)," +
        "(3,'張三','inactive','2026-01-01');" +
        'INSERT INTO person_identity(user_no) SELECT user_no FROM users;');
    },
  });
  page = await firstAdminPage(stage, ADMIN);
});

after(async () => {
  if (page && stage && stage.errors.length === 0) await page.screenshot({ path: join(artifacts, 'org.png'), fullPage: true }).catch(() => {});
  if (stage) await stage.stop();
});

async function openOrgScreen() {
  await page.goto(stage.base + '/#people/departments');
  await page.waitForSelector('section[data-view="people/departments"]:not([hidden]) #org-tree');
}

test('a two-level tree is built by typing names', async () => {
  await openOrgScreen();
  await page.click('#org-new-top');
  await page.fill('#org-name', '總部');
  await page.press('#org-name', 'Enter');
  await page.waitForFunction(() => document.getElementById('toast').textContent === '已新增「總部」，可以繼續輸入下一個');
  const id = sql(stage.db, "SELECT id FROM hr_departments WHERE name='總部'");
  await page.click('.org-node[data-node="' + id + '"]');
  await page.click('#org-child');
  await page.fill('#org-name', '業務課');
  await page.press('#org-name', 'Enter');
  await page.waitForFunction(() => document.getElementById('toast').textContent === '已新增「業務課」，可以繼續輸入下一個');
  const child = sql(stage.db, "SELECT id FROM hr_departments WHERE name='業務課'");
  await page.waitForSelector('#org-tree .org-node[data-node="' + child + '"]');
  assert.equal(sql(stage.db, 'SELECT parent_id FROM hr_departments WHERE id=' + child), id);
  assert.deepEqual(stage.errors, []);
});

test('a unit dropped in the middle of a unit with three children goes last among them', async () => {
  await openOrgScreen();
  const moves = [];
  page.on('request', (r) => { if (r.url().endsWith('/api/hr/department/move')) moves.push(Object.fromEntries(new URLSearchParams(r.postData()))); });
  await page.dragAndDrop('.org-node[data-node="5"]', '.org-node[data-node="1"]');
  await page.waitForFunction(() => document.querySelector('.org-node[data-node="5"]').style.paddingLeft === '24px');
  assert.deepEqual(moves, [{ id: '5', parent_id: '1', order: '2,3,4,5' }]);
  assert.equal(sql(stage.db, 'SELECT parent_id FROM hr_departments WHERE id=5'), '1');
  assert.deepEqual(stage.errors, []);
});

test('ticked members dragged onto a unit move in one request', async () => {
  await openOrgScreen();
  const batches = [];
  page.on('request', (r) => { if (r.url().endsWith('/api/hr/assignment/batch')) batches.push(Object.fromEntries(new URLSearchParams(r.postData()))); });
  await page.click('.org-node[data-node="0"]');
  await page.check('[data-tick="1"]');
  await page.check('[data-tick="2"]');
  await page.dragAndDrop('tr[data-member="1"]', '.org-node[data-node="5"]');
  await page.waitForFunction(() => document.querySelectorAll('tr[data-member]').length === 1);
  assert.deepEqual(batches, [{ user_nos: '1,2', department_id: '5' }]);
  assert.equal((await page.textContent('tr[data-member="3"]')).replace(/\s+/g, ' '), '3張三 已離職（無職務）');
  assert.deepEqual(stage.errors, []);
});

test('the lodging scenario speaks of floors, rooms and check-out', async () => {
  const saved = await page.evaluate(() => post('/api/modules/save', { scenario: 'lodging', attendance: 'on', payroll: 'on' }));
  assert.equal(saved.ok, true, JSON.stringify(saved));
  // A fresh load for the new words; its start-up ends on the set-up wizard, which must be shown before the
  // address changes, or the start-up's own navigation would win over ours.
  await page.goto(stage.base + '/');
  await page.waitForSelector('section[data-view="system/wizard"]:not([hidden])');
  await openOrgScreen();
  assert.equal(await page.textContent('#org-new-top'), '＋樓層');
  assert.equal(await page.getAttribute('#org-search', 'placeholder'), '搜尋房號、姓名');
  await page.click('.org-node[data-node="0"]');
  assert.match(await page.textContent('#org-right'), /未指派房號/);
  assert.match(await page.textContent('tr[data-member="3"]'), /已退房/);
  assert.match(await page.textContent('#org-positions'), /還沒有身分/);
  assert.deepEqual(stage.errors, []);
});

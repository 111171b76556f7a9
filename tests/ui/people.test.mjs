// Browser test of the people screens against the real program and an E-series simulator program: the editor
// refuses card-and-PIN without a PIN, then saves a new person and offers to write it, and the write is verified
// at the controller; the list pages 150 people, searches and sorts; the batch bar without the access right sends
// only the employment change; a batch delete counts 3 seconds down before it can be confirmed and its undo ticks
// the people again; a deletion refused when it comes due shows on the list with its reason until it is read; the
// time-zone week text reads as the person editor shows it.
//   VORN_ACCESS_PROGRAM  the built vorn_access
//   VORN_CONTROLLER_SIM  the built vorn_controller_sim
//   VORN_UI_ARTIFACTS    where screenshots are kept
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import { startStage, startProgram, stopProgram, artifacts, sqlite, firstAdminPage } from './ui_harness.mjs';

const simulator = process.env.VORN_CONTROLLER_SIM;
const ADMIN = { username: 'people-admin@example.com', password: 'correct-horse-battery', email: 'people-admin@example.com' };

let sim, stage, page;

const sql = sqlite;
const api = (path) => page.evaluate((p) => getJson(p), path);

before(async () => {
  assert.ok(simulator, 'VORN_CONTROLLER_SIM must name the built simulator');
  const e = await startProgram(simulator, ['--port', '0', '--stations', '1'], /模擬卡機監聽 (127\.0\.0\.1:\d+)/);
  sim = e.child;
  const key = e.match[1] + '@1';
  stage = await startStage({
    prepare: (db) => {
      execFileSync(process.env.VORN_ACCESS_PROGRAM, ['init-db', db]);
      // One controller and 150 people at positions 1 to 150, with a department for the batch change.
      const people = Array.from({ length: 150 }, (_, i) => "(" + (i + 1) + ",'員工" + String(i + 1).padStart(3, '0') + "','E" + (i + 1) + "')").join(',');
      sql(db, "INSERT INTO configured_devices(device_key,address,node,name,model) VALUES('" + key + "','" + e.match[1] + "',1,'大門','E');" +
        'INSERT INTO users(user_no,name,emp_id) VALUES' + people + ';' +
        "INSERT INTO user_access(user_no,mode,zone,group_id) SELECT user_no,1,0,(SELECT id FROM access_groups WHERE builtin='all') FROM users;" +
        "INSERT INTO hr_departments(name) VALUES('業務部');");
    },
  });
  page = await firstAdminPage(stage, ADMIN);
});

after(async () => {
  if (stage) await stage.stop();
  await stopProgram(sim);
});

// The list as a fresh page shows it (the sort and ticks of an earlier test gone).
async function openList() {
  await page.goto(stage.base + '/#people/list');
  await page.reload();
  await page.waitForFunction(() => document.querySelectorAll('#pl-rows tr[data-user]').length > 0);
}

async function shot(name) {
  if (stage.errors.length === 0) await page.screenshot({ path: join(artifacts, name), fullPage: true }).catch(() => {});
}

test('the editor refuses card and PIN without a PIN, then saves, offers the write and the write is verified', async () => {
  await page.goto(stage.base + '/#people/new');
  await page.waitForSelector('section[data-view="people/new"]:not([hidden]) #pf');
  // The next free position after the highest stored one.
  await page.waitForFunction(() => document.getElementById('pf-user_no').value === '151');
  await page.fill('#pf-name', '陳大文');
  await page.click('#pf-mode [data-mode="3"]');
  await page.click('#pf-save');
  await page.waitForFunction(() => document.getElementById('pf-feedback').textContent.includes('讀卡加密碼需要開門密碼'));
  assert.equal(Number(sql(stage.db, 'SELECT COUNT(*) FROM users WHERE user_no=151')), 0);
  // The hint's offer switches to card only, which saves.
  await page.click('#pf-pin-hint [data-offer-mode="1"]');
  await page.click('#pf-save');
  await page.waitForSelector('#pf-ask[open]');
  assert.match(await page.textContent('#pf-ask-text'), /^要現在寫入卡機嗎？會寫到 1 台卡機（門組「全部門（ALL）」：可通行 1 台），寫入後會讀回核對。$/);
  assert.equal(await page.textContent('#pf-title'), '#151 陳大文');
  await page.click('#pf-ask-actions [data-ask="write"]');
  await page.waitForFunction(() => document.getElementById('pf-feedback').textContent === '已套用 1 台', null, { timeout: 60000 });
  const sync = await api('/api/sync');
  assert.equal(sync.people.find((p) => p.user_no === 151).state, 'synced');
  await shot('people-person.png');
  // A new person's form never overwrites whoever holds the typed position.
  await page.goto(stage.base + '/#people/new?u=151');
  await page.waitForFunction(() => document.getElementById('pf-user_no').value === '151' && document.getElementById('pf-name').value === '');
  await page.fill('#pf-name', '另一位');
  await page.click('#pf-save');
  await page.waitForFunction(() => document.getElementById('pf-feedback').textContent === '位置 151 已有人員（陳大文），請改用空位或開啟那位人員。');
  assert.equal(sql(stage.db, 'SELECT name FROM users WHERE user_no=151'), '陳大文');
  assert.deepEqual(stage.errors, []);
});

test('the list pages, searches and sorts, and keeps its filters in the address', async () => {
  await page.goto(stage.base + '/#people/list');
  await page.waitForSelector('section[data-view="people/list"]:not([hidden])');
  await page.waitForFunction(() => document.getElementById('pl-page').textContent === '第 1／2 頁 · 共 151 位');
  assert.equal(await page.$$eval('#pl-rows tr[data-user]', (r) => r.length), 100);
  await page.click('#pl-next');
  await page.waitForFunction(() => document.getElementById('pl-page').textContent.startsWith('第 2／2 頁'));
  assert.equal(await page.$$eval('#pl-rows tr[data-user]', (r) => r.length), 51);
  await page.fill('#pl-q', '陳大文');
  await page.waitForFunction(() => document.getElementById('pl-page').textContent === '第 1／1 頁 · 共 1 位');
  assert.match(await page.evaluate(() => location.hash), /q=%E9%99%B3/);
  assert.equal(await page.textContent('#pl-rows tr[data-user] a'), '陳大文');
  await page.click('#pl-chips-clear');
  await page.waitForFunction(() => document.getElementById('pl-page').textContent === '第 1／2 頁 · 共 151 位');
  await page.click('#pl-head [data-sort="position"]');
  await page.click('#pl-head [data-sort="position"]');
  await page.waitForFunction(() => document.querySelector('#pl-rows tr[data-user]').getAttribute('data-user') === '151');
  assert.equal(await page.textContent('#pl-head [data-sort="position"]'), '用戶位置 ↓');
  // Opening a row opens the editor of that position.
  await page.click('#pl-rows tr[data-user="151"] a');
  await page.waitForSelector('section[data-view="people/person"]:not([hidden])');
  await page.waitForFunction(() => document.getElementById('pf-name').value === '陳大文');
  assert.deepEqual(stage.errors, []);
});

test('the batch bar without the access right sends only the employment change', async () => {
  await openList();
  const sent = [];
  page.on('request', (r) => { if (r.method() === 'POST' && r.url().includes('/api/users/batch-')) sent.push(new URL(r.url()).pathname); });
  // This session loses the access word in the page; the server still holds the account's own words.
  await page.evaluate(() => { AUTH.permissions = AUTH.permissions.filter((w) => w !== 'access'); renderUsers(); });
  await page.check('#pl-rows [data-pick="1"]');
  await page.check('#pl-rows [data-pick="2"]');
  assert.equal(await page.textContent('#batch-count'), '已選 2 位');
  assert.equal(await page.isVisible('#batch-mode'), false);
  await page.selectOption('#batch-dept', { label: '業務部' });
  await page.click('#batch-save');
  await page.waitForFunction(() => document.getElementById('toast').textContent.startsWith('已儲存 2 位'));
  assert.deepEqual(sent, ['/api/users/batch-hr']);
  assert.equal(sql(stage.db, "SELECT COUNT(*) FROM hr_person_assignments a JOIN hr_departments d ON d.id=a.department_id WHERE d.name='業務部'"), '2');
  await page.evaluate(() => { AUTH.permissions.push('access'); PICK.clear(); renderUsers(); });
  assert.deepEqual(stage.errors, []);
});

// Ticks the people on a fresh list, asks for their deletion and confirms once the countdown allows it; counting
// looks at the dialog while it counts down. Ends with the undo bar shown.
async function deleteTicked(users, counting = async () => {}) {
  await openList();
  for (const n of users) await page.check('#pl-rows [data-pick="' + n + '"]');
  await page.click('#batch-delete');
  await page.waitForSelector('#del-ask[open]');
  await counting();
  await page.waitForFunction(() => !document.getElementById('del-ask-go').disabled, null, { timeout: 10000 });
  assert.equal(await page.textContent('#del-ask-go'), '確定刪除');
  await page.click('#del-ask-go');
  await page.waitForSelector('#undo-bar:not([hidden])');
}

test('a batch delete counts three seconds down, and its undo brings the people back ticked', async () => {
  await deleteTicked([3, 4], async () => {
    assert.equal(await page.textContent('#del-ask-go'), '確定刪除（3）');
    assert.equal(await page.isDisabled('#del-ask-go'), true);
  });
  assert.equal(await page.textContent('#undo-text'), '已刪除 2 位');
  assert.match(await page.textContent('#undo-left'), /^（\d+ 秒內可復原）$/);
  assert.equal(sql(stage.db, 'SELECT group_concat(user_no) FROM pending_user_deletes'), '3,4');
  await shot('people-list.png');
  await page.click('#undo-btn');
  await page.waitForFunction(() => document.getElementById('toast').textContent === '已復原 2 位');
  // The list is read again after the undo; until then the two rows may be missing.
  await page.waitForFunction(() => ['3', '4'].every((n) => { const box = document.querySelector('#pl-rows [data-pick="' + n + '"]'); return box && box.checked; }));
  assert.equal(sql(stage.db, 'SELECT COUNT(*) FROM pending_user_deletes'), '0');
  assert.equal(await page.textContent('#batch-count'), '已選 2 位');
  assert.deepEqual(stage.errors, []);
});

test('a deletion refused when it comes due shows on the list with its reason until it is read', async () => {
  await deleteTicked([5, 6]);
  // A payroll row for #6 arrives within the ten seconds: the batch was answered, the deletion is refused later.
  sql(stage.db, "INSERT INTO payroll_items(month,user_no,kind,label,amount,created_by) " +
    "VALUES('2026-01',6,'bonus','獎金',100,(SELECT MIN(id) FROM auth_accounts))");
  assert.equal(await page.isHidden('#pl-refused'), true);
  await page.waitForSelector('#pl-refused:not([hidden])', { timeout: 30000 });
  assert.equal(await page.textContent('#pl-refused-text'), '排定刪除的 1 位沒有刪除，仍在名單中：#6 有薪資紀錄，不能刪除。');
  assert.equal(sql(stage.db, "SELECT outcome FROM auth_audit WHERE action='user_delete_batch_refused' AND target='#6'"),
    '#6 有薪資紀錄，不能刪除');
  assert.equal(sql(stage.db, 'SELECT group_concat(user_no) FROM users WHERE user_no IN (5,6)'), '6');
  await shot('people-delete-refused.png');
  // Read: gone, also on the next opening of the list.
  await page.click('#pl-refused-ok');
  assert.equal(await page.isHidden('#pl-refused'), true);
  await openList();
  await page.waitForFunction(() => document.querySelector('#pl-rows [data-pick="6"]'));
  assert.equal(await page.isHidden('#pl-refused'), true);
  assert.deepEqual(stage.errors, []);
});

test('the week text of a time zone follows its chain', async () => {
  const texts = await page.evaluate(() => {
    const day = '480,1020';
    const week = ['0,0', day, day, day, day, day, '0,0'].join(',');
    return [
      zoneWeekText([{ idx: 3, days: week, link: 3 }], 3),
      zoneWeekText([{ idx: 4, days: week, link: 127 }], 4),
      zoneWeekText([{ idx: 5, days: week, link: 6 }, { idx: 6, days: '0,0,0,0,0,0,0,0,0,0,0,0,1320,360', link: 127 }], 5),
      zoneWeekText([{ idx: 7, days: week, link: 0 }], 7),
      zoneWeekText([{ idx: 8, days: week, link: 9 }], 8),
      zoneWeekText([{ idx: 10, days: '1,2,3', link: 127 }], 10),
      zoneWeekText([], 11),
    ];
  });
  assert.deepEqual(texts, [
    '連結循環，請檢查時段',
    '一～五 08:00–17:00・六日 不開放',
    '一～五 08:00–17:00・六 22:00–次日 06:00・日 不開放',
    '不限時間（FREE）',
    '連結時段尚未設定',
    '時段資料需確認',
    '',
  ]);
});

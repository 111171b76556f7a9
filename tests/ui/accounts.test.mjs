// Browser tests of the account screens against the real program: the group matrix saves the words and denied
// items it shows, and an administrator creates a group and an account in it that signs in and sees only what
// its words allow, with every change in the audit log.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { startSignedIn, ADMIN, artifacts } from './ui_harness.mjs';

let stage, admin, base;
let guardPassword = '';

async function groupSaveRequest(page, click) {
  const [req] = await Promise.all([
    page.waitForRequest((r) => new URL(r.url()).pathname === '/api/auth/group/save'),
    click(),
  ]);
  return new URLSearchParams(req.postData());
}

async function pressed(page, key) {
  return page.getAttribute('[data-ap-item="' + key + '"]', 'aria-pressed');
}

before(async () => {
  // A new installation opens the set-up wizard first; the accounts page is visited once that start-up is done.
  ({ stage, page: admin } = await startSignedIn('system/accounts'));
  base = stage.base;
  await admin.waitForSelector('#acc-group-list [data-acc-entry]');
});

after(async () => { if (stage) await stage.stop(); });

test('the group matrix saves the words and denied items it shows', async () => {
  // The super-administrator group opens first and cannot be changed.
  assert.equal(await admin.textContent('#acc-group-head'), '超級管理員全部功能，不可取消');
  assert.equal(await admin.isDisabled('[data-ap-item="people.list"]'), true);

  await admin.click('#acc-new-group');
  await admin.fill('#ap-name', '門禁值班');
  await admin.click('[data-ap-module="2"]');          // 門禁: every item on
  await admin.click('[data-ap-item="access.sync"]');  // but not the sync
  await admin.click('[data-ap-item="log.all"]');      // and everyone's access log
  const sent = await groupSaveRequest(admin, () => admin.click('#ap-save'));
  assert.equal(sent.get('id'), '');
  assert.equal(sent.get('name'), '門禁值班');
  assert.equal(sent.get('permissions'), 'access,remote,devices');
  assert.equal(sent.get('denied'), 'access.sync');
  await admin.waitForFunction(() => document.getElementById('acc-group-feedback').textContent === '群組已儲存；成員的權限立即生效');
  await admin.waitForSelector('[data-acc-entry][aria-current="true"]:has-text("門禁值班")');
  assert.equal(await pressed(admin, 'access.sync'), 'false');
  assert.equal(await pressed(admin, 'remote'), 'true');
  assert.equal(await pressed(admin, 'people.list'), 'false');

  const stored = (await (await admin.request.get(base + '/api/auth/groups')).json()).groups.find((g) => g.name === '門禁值班');
  assert.deepEqual(stored.permissions, ['access', 'devices', 'remote']);
  assert.deepEqual(stored.denied, ['access.sync']);

  // Switching the whole 人員 module off a built-in group saves it without the word and without people items.
  await admin.click('[data-acc-entry]:has-text("人事主管")');
  await admin.click('[data-ap-module="1"]');
  const hr = await groupSaveRequest(admin, () => admin.click('#ap-save'));
  assert.equal(hr.get('permissions'), 'attendance,payroll');
  assert.equal(hr.get('denied'), '');
  await admin.waitForFunction(() => document.getElementById('acc-group-feedback').textContent === '群組已儲存；成員的權限立即生效');
  // Its defaults bring the module back.
  await admin.click('#ap-defaults');
  assert.equal(await pressed(admin, 'people.list'), 'true');
  await admin.click('#ap-revert');
  assert.equal(await pressed(admin, 'people.list'), 'false');

  await admin.click('[data-acc-entry]:has-text("門禁值班")');
  await admin.waitForSelector('[data-acc-entry][aria-current="true"]:has-text("門禁值班")');
});

test('an account made in the new group signs in and sees only what the group allows', async () => {
  await admin.click('#acc-new');
  await admin.fill('#af-username', 'guard1');
  assert.equal(await admin.inputValue('#af-group'), String((await (await admin.request.get(base + '/api/auth/groups')).json())
    .groups.find((g) => g.name === '門禁值班').id));
  // The group manages doors, so the account cannot be saved without an e-mail address.
  await admin.waitForSelector('#af-email-warn:not([hidden])');
  assert.equal(await admin.isDisabled('#af-save'), true);
  await admin.fill('#af-email', 'guard1@example.com');
  assert.equal(await admin.isDisabled('#af-save'), false);
  await admin.click('#af-generate');
  const generated = await admin.inputValue('#af-password');
  assert.match(generated, /^[A-HJ-NP-Za-km-z2-9]{14}$/);
  await admin.click('#af-save');
  await admin.waitForSelector('#af-initial');
  guardPassword = await admin.textContent('#af-initial');
  assert.equal(guardPassword, generated);
  assert.match(await admin.textContent('#af-note'), /^帳號已建立。初始密碼只顯示這一次：.{14}　請交給本人，首次登入時會要求修改。$/);
  assert.ok((await admin.textContent('#acc-rows')).includes('guard1'));
  await admin.screenshot({ path: join(artifacts, 'accounts.png'), fullPage: true });

  const guard = await stage.newPage();
  await guard.goto(base + '/login');
  await guard.fill('#username', 'guard1');
  await guard.fill('#password', guardPassword);
  await Promise.all([guard.waitForURL(base + '/'), guard.click('#submit')]);
  // The initial password must be replaced first.
  await guard.waitForSelector('#password-dialog[open]');
  assert.equal(await guard.textContent('#password-title'), '首次登入：請先更改密碼');
  await guard.fill('#password-current', guardPassword);
  await guard.fill('#password-new', 'guard-password-123');
  await guard.fill('#password-confirm', 'guard-password-123');
  await guard.click('#password-submit');
  await guard.waitForFunction(() => document.getElementById('session-info').textContent === 'guard1' && !document.getElementById('password-dialog').open);
  await guard.waitForSelector('section[data-view="log/list"]:not([hidden])');
  await guard.waitForSelector('#modules .navitem[aria-current="page"]');
  const nav = await guard.$$eval('#modules .navitem', (items) => items.map((b) => b.textContent.trim()));
  assert.ok(nav.includes('門禁') && nav.includes('進出紀錄'), 'navigation: ' + nav);
  for (const hidden of ['人員', '考勤', '薪資']) assert.ok(!nav.includes(hidden), 'navigation shows ' + hidden + ': ' + nav);
  assert.equal(await guard.isHidden('#system-open'), true);
  // The page switched off in the group is neither offered nor reachable, and the server refuses what it does not allow.
  await guard.click('#modules [data-nav-module="access"]');
  await guard.waitForSelector('#subnav [data-go="access/groups"]');
  assert.equal(await guard.$('#subnav [data-go="access/sync"]'), null);
  await guard.goto(base + '/#system/accounts');
  await guard.waitForFunction(() => location.hash !== '#system/accounts');
  assert.equal((await guard.request.get(base + '/api/auth/accounts')).status(), 403);
  assert.equal((await guard.request.get(base + '/api/auth/audit')).status(), 403);
  await guard.context().close();
});

test('the audit log shows each change', async () => {
  await admin.goto(base + '/#system/audit');
  await admin.waitForSelector('section[data-view="system/audit"]:not([hidden])');
  await admin.waitForFunction(() => /^第 1 頁 · [1-9]\d* 筆$/.test(document.getElementById('audit-page').textContent));
  const rows = await admin.$$eval('#audit-rows tr', (trs) => trs.map((tr) => Array.from(tr.children, (td) => td.textContent)));
  const has = (actor, action, target) => rows.some((r) => r[1] === actor && r[2] === action && r[3] === target && r[4] === '成功');
  assert.ok(has(ADMIN.username, '群組設定', '門禁值班;permissions=access,devices,remote;off=access.sync'), JSON.stringify(rows));
  assert.ok(has(ADMIN.username, '群組設定', '人事主管;permissions=attendance,payroll;off='), JSON.stringify(rows));
  assert.ok(has(ADMIN.username, '帳號設定', 'guard1;person=none;departments=0;team=0;exclude=0;groups=門禁值班'), JSON.stringify(rows));
  assert.ok(rows.some((r) => r[1] === 'guard1' && r[2] === '登入'), JSON.stringify(rows));
  assert.ok(rows.some((r) => r[1] === 'guard1' && r[2] === '變更密碼'), JSON.stringify(rows));
});

test('an administrator switches an account off and on from its row', async () => {
  await admin.goto(base + '/#system/accounts');
  await admin.waitForSelector('[data-acc-entry]:has-text("門禁值班")');
  await admin.click('[data-acc-entry]:has-text("門禁值班")');
  const id = (await (await admin.request.get(base + '/api/auth/accounts')).json()).accounts.find((a) => a.username === 'guard1').id;
  await admin.click('[data-acc-toggle="' + id + '"]');
  await admin.waitForFunction(() => document.getElementById('acc-feedback').textContent === '已停用 1 個帳號，其登入已撤銷');
  // Disabled accounts are hidden until asked for.
  assert.equal(await admin.$('[data-acc-toggle="' + id + '"]'), null);
  await admin.check('#acc-show-disabled');
  await admin.click('[data-acc-toggle="' + id + '"]');
  await admin.waitForFunction(() => document.getElementById('acc-feedback').textContent === '已啟用 1 個帳號');
});

test('the account form refuses in the browser what the server would accept or reject later', async () => {
  await admin.click('#acc-new');
  await admin.fill('#af-username', 'kiosk');
  await admin.selectOption('#af-group', '');
  assert.equal(await admin.isDisabled('#af-save'), false);
  await admin.fill('#af-password', 'short');
  await admin.fill('#af-password2', 'short');
  await admin.click('#af-save');
  await admin.waitForFunction(() => document.getElementById('af-feedback').textContent === '新帳號請設定至少 12 字的密碼');
  await admin.fill('#af-password2', 'different');
  await admin.click('#af-save');
  await admin.waitForFunction(() => document.getElementById('af-feedback').textContent === '兩次密碼不一致');
  // The employee pseudo-group without a person: the server would accept an account without rights, the screen does not.
  await admin.fill('#af-password', 'kiosk-password-1');
  await admin.fill('#af-password2', 'kiosk-password-1');
  await admin.click('#af-save');
  await admin.waitForFunction(() => document.getElementById('af-feedback').textContent === '「員工」帳號請綁定一位員工，或改選其他群組');
  const accounts = (await (await admin.request.get(base + '/api/auth/accounts')).json()).accounts;
  assert.ok(!accounts.some((a) => a.username === 'kiosk'));
  await admin.click('#af-cancel');
});

test('no script error was raised on any page', () => {
  assert.deepEqual(stage.errors, []);
});

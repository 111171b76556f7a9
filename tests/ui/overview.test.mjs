// Browser test of the to-do bar on the access-log view against the real program: six shared door PINs show five
// rows and a toggle counting six, a dismissal and a snooze with its reason reach the server and the snooze is
// lifted again, a cancelled reason prompt sends nothing, a "system" to-do offers only one day. The rendering rules
// that need states the seeded site does not have (failure texts without to-dos, the filter moving on, retiring
// only "device_offline:" items for holders of "access") are drawn from replies set in the page, and the event
// badge is checked as a table in the page.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { startStage, firstAdminPage, sqlite, artifacts, ADMIN } from './ui_harness.mjs';

let stage, page, base;
let onDialog = (d) => d.accept();
const posts = [];

const rows = () => page.$$eval('#ov-work-list .ov-item', (els) => els.map((e) => e.getAttribute('data-ov-key')));
const text = (sel) => page.textContent(sel);
// Reads the overview again in the page and waits for its reply to be drawn.
async function refresh() {
  await Promise.all([
    page.waitForResponse((r) => new URL(r.url()).pathname === '/api/overview'),
    page.evaluate(() => loadOverview()),
  ]);
  await page.evaluate(() => new Promise((r) => setTimeout(r, 0)));
}

before(async () => {
  stage = await startStage();
  base = stage.base;
  page = await firstAdminPage(stage, ADMIN, { acceptDialogs: false });
  page.on('dialog', (d) => onDialog(d));
  page.on('request', (r) => { if (r.method() === 'POST') posts.push(new URL(r.url()).pathname); });
  // Six pairs of people sharing a door PIN: six "action" to-dos of the access domain.
  const values = [];
  for (let i = 1; i <= 12; i++) values.push('(' + i + ",'員工" + i + "'," + (1000 + Math.ceil(i / 2)) + ')');
  sqlite(stage.db, 'INSERT INTO users(user_no,name,pin) VALUES' + values.join(','));
  await page.goto(base + '/#log/list');
  await page.waitForSelector('section[data-view="log/list"]:not([hidden]) #lgx-todo:not([hidden])');
  await page.waitForFunction(() => document.querySelectorAll('#ov-work-list .ov-item').length === 5);
});

after(async () => {
  if (page) await page.screenshot({ path: join(artifacts, 'overview.png'), fullPage: true }).catch(() => {});
  if (stage) await stage.stop();
});

test('six action items show five rows and a toggle counting six', async () => {
  assert.equal(await text('#lgx-todo-title'), '待處理 6 件');
  assert.equal(await text('#lgx-todo-sum'), '人員同步 6');
  assert.equal(await text('#ov-work-all'), '顯示全部（共 6 筆）');
  assert.equal(await text('#ov-work-filters [aria-pressed="true"]'), '需要處理 6');
  await page.click('#ov-work-all');
  assert.equal((await rows()).length, 6);
  assert.equal(await text('#ov-work-all'), '收合');
  await page.click('#ov-work-all');
  assert.equal((await rows()).length, 5);
  // Shared PINs are not snoozable, and no controller has gone: neither a snooze list nor the retire link.
  assert.equal(await page.$$eval('#ov-work-list select[data-ov-snooze]', (e) => e.length), 0);
  assert.equal(await page.$$eval('#ov-work-list [data-ov-retire]', (e) => e.length), 0);
});

test('a dismissal reaches the server and the bar is read again', async () => {
  const first = (await rows())[0];
  let asked = '';
  onDialog = (d) => { asked = d.message(); d.accept(); };
  await Promise.all([
    page.waitForResponse((r) => new URL(r.url()).pathname === '/api/todos/dismiss'),
    page.click('#ov-work-list .ov-item:first-child [data-ov-dismiss]'),
  ]);
  assert.equal(asked, '刪除這項首頁警告？工作紀錄保留，狀況改變時會重新提醒。');
  await page.waitForFunction(() => document.getElementById('lgx-todo-title').textContent === '待處理 5 件');
  assert.equal(sqlite(stage.db, "SELECT todo_key FROM todo_dismissals"), first);
  assert.ok(!(await rows()).includes(first));
  assert.equal(await page.isHidden('#ov-work-all'), true);
});

test('a system to-do offers one day; a cancelled prompt sends nothing; a snooze and its lifting reach the server', async () => {
  // A run dated after today's, so that the server's own daily run (which may already have made today's row)
  // neither collides with it nor replaces it as the latest.
  sqlite(stage.db, "INSERT INTO scheduled_backup_runs(run_date,status,detail,finished_at) VALUES('2999-12-31','failed','磁碟已滿',datetime('now','localtime'))");
  await refresh();
  const select = '#ov-work-list [data-ov-key="backup_failed"] select[data-ov-snooze]';
  await page.waitForSelector(select);
  assert.deepEqual(await page.$$eval(select + ' option', (o) => o.map((x) => x.textContent)), ['暫緩…', '1 天']);
  assert.equal(await page.$$eval('#ov-work-list [data-ov-key^="pin_duplicate"] select', (e) => e.length), 0);

  // Cancelled: nothing is sent and the choice goes back.
  let asked = '';
  onDialog = (d) => { asked = d.message(); d.dismiss(); };
  const before = posts.length;
  await page.selectOption(select, '1');
  await page.waitForFunction((s) => document.querySelector(s).value === '', select);
  assert.equal(asked, '暫緩 1 天。狀況改變或解決後會自動恢復提醒。原因（可留空）：');
  assert.equal(posts.length, before);
  assert.equal(sqlite(stage.db, 'SELECT COUNT(*) FROM todo_snoozes'), '0');

  // Answered: the snooze is stored with its reason and the item moves to the snoozed list.
  onDialog = (d) => d.accept('等廠商');
  await Promise.all([
    page.waitForResponse((r) => new URL(r.url()).pathname === '/api/todos/snooze'),
    page.selectOption(select, '1'),
  ]);
  await page.waitForSelector('#ov-snoozed-bar:not([hidden])');
  assert.equal(sqlite(stage.db, "SELECT todo_key||'|'||reason FROM todo_snoozes"), 'backup_failed|等廠商');
  assert.equal(await page.$$eval('#ov-work-list [data-ov-key="backup_failed"]', (e) => e.length), 0);
  assert.match(await text('#ov-snoozed-bar'), /^已暫緩 1 項 · 查看$/);
  await page.click('#ov-snoozed-bar [data-ov-snoozed-toggle]');
  const line = await text('#ov-snoozed .ov-snoozed-item .small');
  assert.match(line, /^admin@example\.com 於 .+ 暫緩，至 .+ · 原因：等廠商$/);
  await Promise.all([
    page.waitForResponse((r) => new URL(r.url()).pathname === '/api/todos/unsnooze'),
    page.click('#ov-snoozed [data-ov-unsnooze]'),
  ]);
  await page.waitForSelector('#ov-snoozed-bar[hidden]', { state: 'attached' });
  assert.equal(sqlite(stage.db, 'SELECT COUNT(*) FROM todo_snoozes'), '0');
  await page.waitForSelector('#ov-work-list [data-ov-key="backup_failed"]');
});

test('rendering rules on set replies: failures without to-dos, the filter moving on, retiring and dismissing', async () => {
  // No periodic read may replace the replies set here.
  await page.evaluate(() => { window.loadOverview = async () => {}; });
  const item = (key, state, kind, domain, extra) => Object.assign({ key, state, kind, domain, title: key, subject: 's', reason: 'r',
    route: 'log/list', meta: '', signature: '', snoozable: false, target: {} }, extra || {});
  const show = (reply) => page.evaluate((r) => { OVF.data = Object.assign({ ok: true, todos: [], snoozed: [], todo_failures: [] }, r); renderOverview(); }, reply);

  await show({ todo_failures: ['待移除人員：資料庫忙碌', '自動備份：讀取失敗'] });
  assert.equal(await page.isVisible('#lgx-todo'), true);
  assert.equal(await text('#ov-work-warn'), '部分來源暫時無法更新：待移除人員：資料庫忙碌；自動備份：讀取失敗。已顯示成功讀取的資料，不代表沒有待辦。');
  assert.equal(await text('#ov-work-list'), '✓ 目前沒有待處理事項');
  assert.equal(await text('#lgx-todo-title'), '待處理');
  assert.equal(await page.isHidden('#ov-work-filters'), true);

  await show({ todos: [item('job:1', 'progress', 'job', 'access'), item('my_request:leave:1', 'waiting', 'request', 'self')] });
  assert.equal(await text('#ov-work-filters [aria-pressed="true"]'), '處理中 1');
  assert.deepEqual(await rows(), ['job:1']);
  await show({ todos: [item('my_request:leave:1', 'waiting', 'request', 'self')] });
  assert.equal(await text('#ov-work-filters [aria-pressed="true"]'), '等待中 1');

  await show({ todos: [
    item('device_offline:10.0.0.9:1621@1', 'action', 'device', 'access', { target: { device_key: '10.0.0.9:1621@1' }, snoozable: true }),
    item('device_stale:10.0.0.8:1621@1', 'action', 'device', 'access', { target: { device_key: '10.0.0.8:1621@1' } }),
    item('request_review:leave:1', 'action', 'attendance', 'attendance'),
  ] });
  assert.deepEqual(await page.$$eval('#ov-work-list [data-ov-retire]', (e) => e.map((x) => x.closest('.ov-item').getAttribute('data-ov-key'))),
    ['device_offline:10.0.0.9:1621@1']);
  assert.equal(await text('#ov-work-list [data-ov-retire]'), '這台已拆除？停用');
  assert.deepEqual(await page.$$eval('#ov-work-list [data-ov-key="device_offline:10.0.0.9:1621@1"] option', (o) => o.map((x) => x.textContent)),
    ['暫緩…', '1 天', '7 天', '30 天']);
  assert.equal(await page.$$eval('#ov-work-list [data-ov-key="request_review:leave:1"] [data-ov-dismiss]', (e) => e.length), 0);
  assert.equal(await page.$$eval('#ov-work-list [data-ov-key^="device_"] [data-ov-dismiss]', (e) => e.length), 2);
  assert.equal(await page.evaluate(() => document.getElementById('lgx-todo').classList.contains('alarm')), true);
  // Without "access" nobody is offered the retire link.
  await page.evaluate(() => { AUTH.permissions = AUTH.permissions.filter((w) => w !== 'access'); renderOverview(); });
  assert.equal(await page.$$eval('#ov-work-list [data-ov-retire]', (e) => e.length), 0);
});

test('the event badge: each tag and its tone', async () => {
  const cases = [
    ['允許｜刷卡開門', 'ok', '允許｜刷卡開門'],
    ['拒絕｜無效卡', 'bad', '拒絕｜無效卡'],
    ['警報｜脅迫按鈕觸發', 'bad', '警報｜脅迫按鈕觸發'],
    ['故障｜門鎖操作失敗', 'bad', '故障｜門鎖操作失敗'],
    ['求助｜警衛求助', 'warn', '求助｜警衛求助'],
    ['設備｜電源中斷', 'warn', '設備｜電源中斷'],
    ['本系統｜遠端開門（1）已回覆', 'info', '本系統｜遠端開門（1）已回覆'],
    ['本系統｜遠端開門（1）未回覆', 'warn', '本系統｜遠端開門（1）未回覆'],
    ['出門｜按鈕開門', 'info', '出門｜按鈕開門'],
    ['', 'info', '其他事件'],
  ];
  const got = await page.evaluate((cs) => cs.map(([t]) => {
    const el = document.createElement('div');
    el.innerHTML = eventBadge(t);
    const b = el.firstElementChild;
    return [t, b.className.replace('badge ', ''), b.textContent];
  }), cases);
  assert.deepEqual(got, cases);
  assert.deepEqual(stage.errors, []);
});

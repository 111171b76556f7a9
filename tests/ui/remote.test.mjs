// Browser test of the door wall, the held-door banner and the rooms page against the real program and simulator
// programs: a new user opens a simulated door once after the confirmation and sees the reply with the row stored,
// arms an E controller and sees it sent but unconfirmed, sees an unconfirmed hold in the banner, follows a
// power-saver unit's switch event on the rooms page without a reload, drags a floor row and a room in the rooms
// editor and saves the layout, and an account without the access right sees the editor hidden with the reason.
//   VORN_ACCESS_PROGRAM  the built vorn_access
//   VORN_CONTROLLER_SIM  the built vorn_controller_sim
//   VORN_UI_ARTIFACTS    where screenshots are kept
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import { startSignedIn, startProgram, stopProgram, artifacts, sqlite } from './ui_harness.mjs';

const simulator = process.env.VORN_CONTROLLER_SIM;
let door, saver, stage, page, doorKey, saverKey, db;

const sql = sqlite;

before(async () => {
  assert.ok(simulator, 'VORN_CONTROLLER_SIM must name the built simulator');
  const listening = /模擬卡機監聽 (127\.0\.0\.1:\d+)/;
  const a = await startProgram(simulator, ['--port', '0', '--stations', '1'], listening);
  const b = await startProgram(simulator, ['--port', '0', '--stations', '1', '--model', 'H'], listening, { stdin: true });
  door = a.child;
  saver = b.child;
  doorKey = a.match[1] + '@1';
  saverKey = b.match[1] + '@1';
  ({ stage, page } = await startSignedIn(null, {
    acceptDialogs: false,
    prepare: (file) => {
      db = file;
      execFileSync(process.env.VORN_ACCESS_PROGRAM, ['init-db', file]);
      sql(file, "INSERT INTO configured_devices(device_key,address,node,name,model,door_name,area,power_saver) VALUES('" + doorKey + "','" +
        a.match[1] + "',1,'大門','E','正門','',0),('" + saverKey + "','" + b.match[1] + "',1,'節電器','H','301','3F',1)");
    },
  }));
});

after(async () => {
  if (page && stage && stage.errors.length === 0) await page.screenshot({ path: join(artifacts, 'remote.png'), fullPage: true }).catch(() => {});
  if (stage) await stage.stop();
  await stopProgram(door);
  await stopProgram(saver);
});

test('the door wall sends one pulse after the confirmation and shows the reply', async () => {
  await page.goto(stage.base + '/#access/remote');
  await page.waitForSelector('section[data-view="access/remote"]:not([hidden])');
  const card = '.rm-card[data-key="' + doorKey + '"]';
  await page.waitForSelector(card);
  await page.waitForFunction((sel) => /上鎖/.test(document.querySelector(sel + ' .rm-status')?.textContent), card, { timeout: 20000 });
  await page.click(card + ' [data-rm="open"][data-port="0"]');
  await page.waitForSelector('#rm-dialog[open]');
  assert.equal(await page.textContent('#rm-confirm'), '確認開門');
  assert.match(await page.textContent('#rm-dlg-body'), /#1 大門 · 主門/);
  assert.equal(sql(db, 'SELECT COUNT(*) FROM door_commands'), '0');
  await page.click('#rm-confirm');
  await page.waitForFunction(() => /已送出遠端開門/.test(document.getElementById('rm-feedback').textContent));
  assert.equal(await page.textContent('#rm-feedback'), '已送出遠端開門（主門）');
  assert.match(sql(db, "SELECT door||'|'||state||'|'||actor_name FROM door_commands"), /^主門\|confirmed\|admin/);

  await page.click(card + ' .rm-menu summary');
  await page.click(card + ' [data-rm="arm"]');
  await page.waitForSelector('#rm-dialog[open]');
  assert.equal(await page.textContent('#rm-title'), '遠端警戒 · 確認');
  await page.click('#rm-confirm');
  await page.waitForFunction(() => /保全｜啟用/.test(document.getElementById('rm-feedback').textContent));
  assert.match(await page.textContent('#rm-feedback'), /^「警戒」命令已送出/);
  assert.equal(sql(db, "SELECT state FROM door_commands WHERE door='主門・警戒'"), 'sent_unconfirmed');
  assert.equal(sql(db, 'SELECT COUNT(*) FROM door_commands'), '2');
});

test('the banner lists an unconfirmed hold', async () => {
  sql(db, "INSERT INTO door_commands(device_key,node,door,actor_id,actor_name,state,detail) VALUES('" + doorKey +
    "',1,'主門・常開',1,'admin','sent_unconfirmed','命令已送出、卡機未回覆')");
  // The door wall's next poll refreshes the banner; the E status read (locked) is older than the hold row only
  // when it came first, so the banner is read after a fresh page.
  await page.evaluate(() => refreshHoldBanner());
  await page.waitForSelector('#hold-banner:not([hidden])', { timeout: 20000 });
  const text = await page.textContent('#hold-banner');
  assert.match(text, /・未確認/);
  assert.match(text, /正門/);
});

test('the rooms page follows a switch event and orders floors high to low', async () => {
  await page.goto(stage.base + '/#rooms/list');
  await page.waitForSelector('section[data-view="rooms/list"]:not([hidden])');
  const card = '.room-card[data-key="' + saverKey + '"]';
  await page.waitForSelector(card);
  assert.equal(await page.textContent(card + ' .room-state'), '尚無紀錄');
  saver.stdin.write('event 1 49\n');
  await page.waitForFunction((sel) => document.querySelector(sel + ' .room-state')?.textContent === '［斷電］' ||
    document.querySelector(sel + ' .room-state').textContent === '［用電中］', card, { timeout: 30000 });
  const order = await page.evaluate(() => ['1F', '未分樓層', 'B2', '大廳', '10F', '3F', 'b1'].sort(roomsFloorCompare));
  assert.deepEqual(order, ['10F', '3F', '1F', 'b1', 'B2', '大廳', '未分樓層']);
  assert.equal(await page.isVisible('#rooms-edit-toggle'), true);
  assert.deepEqual(stage.errors, []);
});

test('the rooms editor moves a floor row and a room by drag and drop and saves the layout', async () => {
  const card = '.room-card[data-key="' + saverKey + '"]';
  await page.click('#rooms-edit-toggle');
  await page.waitForSelector('#rooms-custom-bar:not([hidden])');
  await page.fill('#rooms-new-floor', '5F');
  await page.click('#rooms-add-floor');
  await page.waitForSelector('.rooms-floor[data-floor="5F"]');
  assert.deepEqual(await page.$$eval('.rooms-floor', (fs) => fs.map((f) => f.dataset.floor)), ['3F', '5F']);
  // The new floor row dragged above 3F, then the room dragged onto it.
  await page.dragAndDrop('.rooms-floor[data-floor="5F"] > h3', '.rooms-floor[data-floor="3F"] > h3', { sourcePosition: { x: 4, y: 6 }, targetPosition: { x: 4, y: 6 } });
  await page.waitForFunction(() => document.querySelector('.rooms-floor').dataset.floor === '5F');
  await page.dragAndDrop(card, '.rooms-floor[data-floor="5F"] > h3', { sourcePosition: { x: 4, y: 6 }, targetPosition: { x: 4, y: 6 } });
  await page.waitForSelector('.rooms-floor[data-floor="5F"] ' + card);
  assert.match(await page.textContent('.rooms-floor[data-floor="5F"] > h3'), /^5F · 用電中 \d／共 1/);
  assert.equal(sql(db, "SELECT area FROM configured_devices WHERE device_key='" + saverKey + "'"), '3F');

  await page.click('#rooms-save-all');
  await page.waitForFunction(() => /房間設定已儲存/.test(document.getElementById('toast').textContent));
  assert.equal(sql(db, "SELECT area FROM configured_devices WHERE device_key='" + saverKey + "'"), '5F');
  const layout = JSON.parse(sql(db, "SELECT value FROM app_settings WHERE key='rooms_layout'"));
  assert.deepEqual(layout, { floors: ['5F', '3F'], rooms: [saverKey] });
  await page.click('#rooms-edit-done');
  await page.waitForSelector('#rooms-custom-bar', { state: 'hidden' });
  assert.deepEqual(await page.$$eval('.rooms-floor', (fs) => fs.map((f) => f.dataset.floor)), ['5F']);
});

test('an account without the access right sees the rooms but not the editor, with the reason', async () => {
  const saved = await page.evaluate(() => post('/api/auth/account/save', {
    id: '', username: 'watcher', role: 'general', person_user_no: '', manager_user_nos: '', scope_departments: '', groups: '',
    enabled: '1', email: 'watcher@example.com', password: 'watcher-initial-pw', current_password: '',
  }));
  assert.equal(saved.ok, true, JSON.stringify(saved));
  const watcher = await stage.newPage();
  await watcher.goto(stage.base + '/login');
  await watcher.fill('#username', 'watcher');
  await watcher.fill('#password', 'watcher-initial-pw');
  await Promise.all([watcher.waitForURL(stage.base + '/'), watcher.click('#submit')]);
  // The first password is replaced through its route: the dialog's own flow is the accounts test's.
  await watcher.waitForFunction(() => typeof AUTH !== 'undefined' && !!AUTH);
  if (await watcher.evaluate(() => AUTH.must_change_password)) {
    const changed = await watcher.evaluate(() => post('/api/auth/password/change', { current_password: 'watcher-initial-pw', new_password: 'lamp-river-stone-42' }));
    assert.equal(changed.ok, true, JSON.stringify(changed));
    await watcher.goto(stage.base + '/');
    await watcher.waitForFunction(() => typeof AUTH !== 'undefined' && !!AUTH && !AUTH.must_change_password);
  }
  assert.equal(await watcher.evaluate(() => hasPermission('access')), false);
  await watcher.goto(stage.base + '/#rooms/list');
  await watcher.waitForSelector('section[data-view="rooms/list"]:not([hidden]) .room-card[data-key="' + saverKey + '"]');
  assert.equal(await watcher.isHidden('#rooms-edit-toggle'), true);
  assert.equal(await watcher.isVisible('#rooms-lock-why'), true);
  assert.equal(await watcher.textContent('#rooms-lock-why'), '唯讀帳號不能編輯樓層與房號');
  assert.equal(await watcher.$('.room-card[draggable="true"]'), null);
  await watcher.context().close();
  assert.deepEqual(stage.errors, []);
});

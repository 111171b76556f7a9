// Browser test of the access groups and the access log's explanation against the real program and an E-series
// simulator program: a group gets a controller's doors on the group screen, is saved, and the offer to write its
// people writes them to the controller and counts the result; in the log, a refused card nobody holds explains
// itself as an unknown card, and a refusal for a missing door offers "加入門組", whose "只加入門組" adds the
// controller to the person's group; that group is deleted and its member, now in the built-in group, written.
//   VORN_ACCESS_PROGRAM  the built vorn_access
//   VORN_CONTROLLER_SIM  the built vorn_controller_sim
//   VORN_UI_ARTIFACTS    where screenshots are kept
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import { startStage, startProgram, stopProgram, createFirstAdmin, artifacts } from './ui_harness.mjs';

const simulator = process.env.VORN_CONTROLLER_SIM;
const ADMIN = { username: 'group-admin@example.com', password: 'correct-horse-battery', email: 'group-admin@example.com' };

let sim, stage, page, key;

function sql(db, text) {
  return execFileSync('sqlite3', ['-cmd', '.timeout 10000', db, text], { encoding: 'utf8' }).trim();
}

before(async () => {
  assert.ok(simulator, 'VORN_CONTROLLER_SIM must name the built simulator');
  const e = await startProgram(simulator, ['--port', '0', '--stations', '1'], /模擬卡機監聽 (127\.0\.0\.1:\d+)/);
  sim = e.child;
  key = e.match[1] + '@1';
  stage = await startStage({
    prepare: (db) => {
      execFileSync(process.env.VORN_ACCESS_PROGRAM, ['init-db', db]);
      // One controller (the front door of the lobby), two groups without it, a person in each, and two refusals
      // of today at that controller: a card nobody holds, and person 1's card refused for a missing door.
      sql(db, "INSERT INTO configured_devices(device_key,address,node,name,model,area,door_name) VALUES('" + key + "','" +
        e.match[1] + "',1,'一號機','E','大廳','正門');" +
        "INSERT INTO access_groups(id,name) VALUES(7,'夜班'),(8,'訪客');" +
        "INSERT INTO users(user_no,card_tag,card_display,name,alias) VALUES(1,101,'0:00101','王小明','小明'),(2,102,'0:00102','李小華','小華');" +
        'INSERT INTO user_access(user_no,mode,zone,group_id) VALUES(1,1,0,7),(2,1,0,8);' +
        "INSERT INTO access_events(node,event_time,func_code,event_name,user_no,card_tag,card_display,source_device,created_at," +
        "device_name_snapshot) VALUES(1,datetime('now','localtime','-2 minutes'),3,'拒絕｜卡片無效',0,999,'0:00999','" + key +
        "',datetime('now','localtime','-2 minutes'),'一號機');" +
        "INSERT INTO access_events(node,event_time,func_code,event_name,user_no,card_tag,card_display,source_device,created_at," +
        "device_name_snapshot,deny_reason_snapshot,name_snapshot,person_no_snapshot) VALUES(1,datetime('now','localtime','-1 minutes'),3," +
        "'拒絕｜卡片無效',1,101,'0:00101','" + key + "',datetime('now','localtime','-1 minutes'),'一號機','no_door','王小明',1)");
    },
  });
  page = await stage.newPage();
  await createFirstAdmin(page, stage.base, ADMIN);
  await page.waitForFunction((name) => document.getElementById('session-info').textContent === name, ADMIN.username);
  await page.waitForSelector('section[data-view="system/wizard"]:not([hidden])');
});

after(async () => {
  if (page && stage && stage.errors.length === 0) await page.screenshot({ path: join(artifacts, 'groups.png'), fullPage: true }).catch(() => {});
  if (stage) await stage.stop();
  await stopProgram(sim);
});

test('a group gets the doors of a controller, is saved, and its people are queued to the controllers', async () => {
  await page.goto(stage.base + '/#access/groups?id=8');
  await page.waitForSelector('section[data-view="access/groups"]:not([hidden])');
  await page.waitForFunction(() => document.getElementById('group-current').textContent === '目前編輯：訪客');
  const tile = '[data-grp-door="' + key + '"]';
  assert.equal(await page.getAttribute(tile, 'aria-pressed'), 'false');
  assert.match(await page.textContent(tile), /^正門1-一號機尚未加入任何門組$/);
  assert.equal(await page.isDisabled('#save-group'), true);
  await page.click(tile);
  assert.equal(await page.getAttribute(tile, 'aria-pressed'), 'true');
  assert.equal(await page.textContent('#group-state'), '未儲存變更');
  assert.equal(await page.textContent('#group-summary'), '1 門');
  await page.click('#save-group');
  await page.waitForSelector('#group-ask[open]');
  assert.equal(await page.textContent('#group-ask-title'), '已儲存');
  assert.equal(await page.textContent('#group-ask-text'), '同步這 1 位到卡機？門組「訪客」的門有變更，寫入後會讀回核對。');
  assert.equal(sql(stage.db, 'SELECT device_key||"|"||door_bits FROM access_group_devices WHERE group_id=8'), key + '|65535');
  // The people screens' write: queued, followed to its end, and counted by controller.
  await page.click('#group-ask-sync');
  await page.waitForFunction(() => document.getElementById('toast').textContent.startsWith('已排入'));
  await page.waitForFunction(() => document.getElementById('toast').textContent === '已套用 1 台', null, { timeout: 60000 });
  assert.equal(sql(stage.db, "SELECT group_concat(state) FROM apply_items WHERE user_no=2 AND device_key='" + key + "'"), 'verified');
  assert.equal(await page.textContent('#group-state'), '已儲存於電腦');

  // The built-in group is shown, never edited.
  await page.click('[data-grp-id="' + sql(stage.db, "SELECT id FROM access_groups WHERE builtin='all'") + '"]');
  await page.waitForFunction(() => document.getElementById('group-current').textContent === '目前查看：全部門（ALL）');
  assert.equal(await page.isDisabled('#g-name'), true);
  assert.equal(await page.isHidden('#group-savebar'), true);
});

test('the log explains a refused card and adds the controller to the person group', async () => {
  await page.goto(stage.base + '/#log/list');
  await page.waitForSelector('section[data-view="log/list"]:not([hidden])');
  await page.waitForFunction(() => document.querySelectorAll('#lgx-rows tr[data-key]').length === 2);
  const rows = await page.$$eval('#lgx-rows tr[data-key]', (trs) => trs.map((tr) => ({
    key: tr.getAttribute('data-key'),
    buttons: Array.from(tr.querySelectorAll('button')).map((b) => b.textContent),
  })));
  assert.deepEqual(rows[0].buttons, ['新增人員', '為什麼？']);
  assert.ok(rows[1].buttons.includes('加入門組'), rows[1].buttons.join(','));
  assert.ok(!rows[1].buttons.includes('新增人員'));

  await page.click('#lgx-rows tr[data-key="' + rows[0].key + '"] [data-lgx-why]');
  await page.waitForFunction(() => /這張卡沒有登記給任何人員。/.test((document.getElementById('lgx-why-body') || {}).textContent || ''));
  assert.match(await page.textContent('#lgx-why-title'), /^為什麼進不去：未登記卡片 · /);
  assert.equal(await page.textContent('#lgx-why-body p:first-child'), '卡機回報：卡片無效');
  assert.deepEqual(await page.$$eval('#lgx-why-actions button', (bs) => bs.map((b) => b.textContent)), ['新增人員']);
  await page.click('[data-lgx-why-close]');
  assert.equal(await page.$('#lgx-why'), null);

  await page.click('#lgx-rows tr[data-key="' + rows[1].key + '"] button:text-is("加入門組")');
  await page.waitForFunction(() => /門組「夜班」沒有包含「正門」/.test((document.getElementById('lgx-why-body') || {}).textContent || ''));
  await page.click('#lgx-why-actions button:text-is("把「正門」加入門組…")');
  assert.equal(await page.textContent('#lgx-why-actions p'), '「正門」將開放給門組「夜班」共 1 人，不只這一位。');
  await page.click('#lgx-why-actions button:text-is("只加入門組")');
  await page.waitForFunction(() => (document.getElementById('lgx-why-result') || {}).textContent === '已把「正門」加入門組「夜班」。還沒寫到卡機，請按「同步卡機」。');
  assert.equal(sql(stage.db, 'SELECT device_key||"|"||door_bits FROM access_group_devices WHERE group_id=7'), key + '|65535');
  assert.deepEqual(stage.errors, []);
});

test('a deleted group offers its people, now in the built-in group, and writes them with the people screens\' write', async () => {
  await page.goto(stage.base + '/#access/groups?id=7');
  await page.waitForSelector('section[data-view="access/groups"]:not([hidden])');
  await page.waitForFunction(() => document.getElementById('group-current').textContent === '目前編輯：夜班');
  await page.click('#group-menu summary');
  await page.click('#group-delete');
  await page.waitForSelector('#group-ask[open]');
  assert.equal(await page.textContent('#group-ask-title'), '門組已刪除');
  assert.equal(await page.textContent('#group-ask-text'), '同步這 1 位到卡機？他們已改成「全部門（ALL）」，寫入後會讀回核對。');
  assert.equal(sql(stage.db, "SELECT group_id=(SELECT id FROM access_groups WHERE builtin='all') FROM user_access WHERE user_no=1"), '1');
  await page.click('#group-ask-sync');
  await page.waitForFunction(() => document.getElementById('toast').textContent === '已套用 1 台', null, { timeout: 60000 });
  assert.equal(sql(stage.db, "SELECT state FROM apply_items WHERE user_no=1 AND device_key='" + key + "' ORDER BY id DESC LIMIT 1"), 'verified');
  assert.deepEqual(stage.errors, []);
});

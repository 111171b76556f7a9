// Browser test of the lift page (樓層控制) against the real program and an H-series simulator program: a new car
// on the H controller with named floors, floors ticked for two people, the save and the lift item it queues (which
// the apply worker writes), the read-back against the simulator, the legacy lift floor file exported and imported
// back, the board limits of an import and of an E car, and the refusal to write unsaved changes.
//   VORN_ACCESS_PROGRAM  the built vorn_access
//   VORN_CONTROLLER_SIM  the built vorn_controller_sim
//   VORN_UI_ARTIFACTS    where screenshots are kept
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { startStage, startProgram, stopProgram, createFirstAdmin, artifacts } from './ui_harness.mjs';

const simulator = process.env.VORN_CONTROLLER_SIM;
const ADMIN = { username: 'lift-admin@example.com', password: 'correct-horse-battery', email: 'lift-admin@example.com' };

let sim, stage, page, hKey;
const eKey = '127.0.0.1:9@2';

function sql(db, text) {
  return execFileSync('sqlite3', ['-cmd', '.timeout 10000', db, text], { encoding: 'utf8' }).trim();
}

before(async () => {
  assert.ok(simulator, 'VORN_CONTROLLER_SIM must name the built simulator');
  const h = await startProgram(simulator, ['--port', '0', '--stations', '1', '--model', 'H'], /模擬卡機監聽 (127\.0\.0\.1:\d+)/);
  sim = h.child;
  hKey = h.match[1] + '@1';
  stage = await startStage({
    prepare: (db) => {
      execFileSync(process.env.VORN_ACCESS_PROGRAM, ['init-db', db]);
      // An H-series lift controller on the simulator, an E-series one nobody answers, and four people: three
      // in the built-in group, one without an access row.
      sql(db, "INSERT INTO configured_devices(device_key,address,node,name,model) VALUES('" + hKey + "','" + h.match[1] +
        "',1,'電梯主機','H'),('" + eKey + "','127.0.0.1:9',2,'貨梯主機','E');" +
        "INSERT INTO users(user_no,card_tag,name) VALUES(1,101,'王小明'),(2,102,'李小華'),(3,103,'陳大同'),(4,104,'林');" +
        "INSERT INTO user_access(user_no,mode,zone,group_id) SELECT user_no,1,0,(SELECT id FROM access_groups WHERE builtin='all') " +
        'FROM users WHERE user_no<4');
    },
  });
  page = await stage.newPage({ acceptDownloads: true });
  await createFirstAdmin(page, stage.base, ADMIN);
  await page.waitForFunction((name) => document.getElementById('session-info').textContent === name, ADMIN.username);
  await page.waitForSelector('section[data-view="system/wizard"]:not([hidden])');
  await page.goto(stage.base + '/#access/lifts');
  await page.waitForSelector('section[data-view="access/lifts"]:not([hidden])');
});

after(async () => {
  if (page && stage && stage.errors.length === 0) await page.screenshot({ path: join(artifacts, 'lifts.png'), fullPage: true }).catch(() => {});
  if (stage) await stage.stop();
  await stopProgram(sim);
});

const msg = () => page.textContent('#lf-msg');
const pressed = (relay) => page.getAttribute('[data-lf-relay="' + relay + '"]', 'aria-pressed');
async function waitMsg(text) {
  await page.waitForFunction((t) => document.getElementById('lf-msg').textContent === t, text);
}

test('a new car on the H controller is named, ticked for two people, saved and written as one lift item', async () => {
  await page.waitForSelector('#lf-empty:not([hidden])');
  assert.equal(await page.textContent('#lf-empty'), '還沒有電梯。按「新增電梯」，選一台 E 或 H 系列卡機。');
  await page.click('[data-lf-tab="new"]');
  await page.waitForSelector('#lf-editor:not([hidden])');
  assert.equal(await page.inputValue('#lf-name'), '電梯 1');
  assert.equal(await page.inputValue('#lf-device'), hKey);
  assert.match(await page.textContent('#lf-device option:checked'), /^電梯主機（H 系列，站號 1）$/);
  assert.equal(await page.isDisabled('#lf-write'), true);
  await page.fill('#lf-name', '一號梯');

  // The rename mode names relays 1 to 3.
  await page.click('#lf-rename');
  for (const [relay, name] of [[1, '1F'], [2, '2F'], [3, '3F']]) {
    await page.fill('[data-lf-label="' + relay + '"]', name);
    await page.press('[data-lf-label="' + relay + '"]', 'Enter');
  }
  await page.click('#lf-rename');
  assert.equal(await page.textContent('[data-lf-relay="3"] .lf-label'), '3F');

  // Person 1 alone gets 3F; then ticking 1 and 2 and clicking 3F gives it to both, and again takes it from both.
  await page.click('[data-lf-user="1"] .lf-name');
  await page.click('[data-lf-relay="3"]');
  assert.equal(await pressed(3), 'true');
  await page.click('[data-lf-tick="1"]');
  await page.click('[data-lf-tick="2"]');
  assert.equal(await pressed(3), 'mixed');
  await page.click('[data-lf-relay="3"]');
  assert.equal(await pressed(3), 'true');
  assert.equal(await msg(), '3F：勾選的 2 位已加上，按「儲存」才存。');
  await page.click('[data-lf-relay="3"]');
  assert.equal(await pressed(3), 'false');
  assert.equal(await msg(), '3F：勾選的 2 位已拿掉，按「儲存」才存。');
  await page.click('[data-lf-relay="3"]');
  await page.click('[data-lf-relay="1"]');
  assert.equal(await page.textContent('#lf-write'), '寫入勾選 2 位');

  await page.click('#lf-save');
  await waitMsg('已儲存。要把這 2 位寫入卡機「電梯主機」嗎？');
  assert.equal(await page.isVisible('#lf-ask'), true);
  assert.match(await page.textContent('[data-lf-tab]:not([data-lf-tab="new"])'), /^一號梯 H · 16 路$/);
  assert.equal(sql(stage.db, 'SELECT user_no||":"||lift_floors FROM users ORDER BY user_no'), '1:1F,3F\n2:1F,3F\n3:\n4:');

  // Writing queues one lift item for positions 1 and 2, which the apply worker writes to the simulator and proves;
  // the page follows the job through GET /api/apply/run and shows the item's own result.
  await page.click('#lf-ask-yes');
  const item = "SELECT user_no,lift_to,lift_users,state,kind FROM apply_items";
  // The item may not be queued yet when the click returns: wait while it is missing as well as while it is open.
  const open = () => { const row = sql(stage.db, item); return row === '' || /queued|running/.test(row); };
  for (let i = 0; i < 300 && open(); i++) await new Promise((r) => setTimeout(r, 100));
  assert.equal(sql(stage.db, item), '1|2|1,2|verified|lift');
  await waitMsg(sql(stage.db, 'SELECT msg FROM apply_items'));
  assert.equal(sql(stage.db, 'SELECT label FROM apply_jobs'), '電梯寫入：2 位用戶');
  assert.deepEqual(stage.errors, []);
});

test('reading back lists what differs from the controller and changes nothing', async () => {
  // The computer takes person 1's floors away without writing; the controller still holds 1F and 3F.
  sql(stage.db, "UPDATE users SET lift_floors='' WHERE user_no=1");
  await page.reload();
  await page.waitForSelector('section[data-view="access/lifts"]:not([hidden])');
  await page.waitForSelector('[data-lf-user="1"]');
  await page.click('[data-lf-user="1"] .lf-name');
  assert.equal(await page.textContent('#lf-read'), '讀回這位');
  await page.click('#lf-read');
  await waitMsg('讀回 001 王小明：1 位和電腦不同。');
  assert.equal(await page.textContent('#lf-panel tbody tr'), '001 王小明（無）1F、3F');
  assert.deepEqual(await page.$$eval('.lf-relay.is-diff', (els) => els.map((e) => e.getAttribute('data-lf-relay'))), ['1', '3']);
  await page.click('[data-lf-user="3"] .lf-name');
  await page.click('#lf-read');
  await waitMsg('讀回 003 陳大同：卡機和電腦相符。');
  assert.equal(await page.isVisible('#lf-panel'), false);
  assert.equal(sql(stage.db, 'SELECT COUNT(*) FROM apply_items'), '1');
  sql(stage.db, "UPDATE users SET lift_floors='1F,3F' WHERE user_no=1");
  await page.reload();
  await page.waitForSelector('[data-lf-user="1"]');
});

test('a write is refused while the working copy is unsaved', async () => {
  await page.click('[data-lf-relay="2"]');
  assert.equal(await page.textContent('#lf-dirty'), '未儲存 · 1 位');
  await page.click('#lf-write');
  assert.equal(await msg(), '有未儲存的變更，請先按「儲存」。');
  await page.click('#lf-read');
  assert.equal(await msg(), '有未儲存的變更，請先按「儲存」再讀回比對。');
  await page.click('[data-lf-relay="2"]');
  assert.equal(await page.isVisible('#lf-dirty'), false);
  assert.equal(sql(stage.db, 'SELECT COUNT(*) FROM apply_items'), '1');
});

test('the export downloads LiftFloor01.txt in the legacy format and imports back on the page', async () => {
  await page.click('#lf-more summary');
  const [download] = await Promise.all([page.waitForEvent('download'), page.click('#lf-export')]);
  assert.equal(download.suggestedFilename(), 'LiftFloor01.txt');
  await waitMsg('已匯出 LiftFloor01.txt（701 格式）。');
  const path = await download.path();
  const bytes = readFileSync(path);
  const text = new TextDecoder('big5').decode(bytes);
  const lines = text.split('\r\n');
  assert.equal(lines[0], 'EANF,01,一號梯,0,1,0,1,  #Elevator ID,Name,Area,Node,Subnode,Flags');
  assert.equal(lines[1], 'L0116,1F,2F,3F,FL4,FL5,FL6,FL7,FL8,FL9,FL10,FL11,FL12,FL13,FL14,FL15,FL16,  #Floor 01 ~ 16 Label Name');
  assert.equal(lines[4], 'L4964,' + Array.from({ length: 16 }, (_, i) => 'FL' + (49 + i)).join(',') + ',  #Floor 49 ~ 64 Label Name');
  assert.deepEqual(lines.slice(5), ['U00001,1F,3F,', 'U00002,1F,3F,', '']);

  // Person 2 loses the floors here; the file gives them back.
  await page.click('[data-lf-user="2"] .lf-name');
  await page.click('#lf-clear');
  assert.equal(await page.textContent('#lf-dirty'), '未儲存 · 1 位');
  await page.click('#lf-more summary');
  await page.click('#lf-import');
  await page.setInputFiles('#lf-file', path);
  await page.waitForSelector('#lf-panel:not([hidden]) #lf-import-apply');
  const preview = await page.textContent('#lf-panel');
  assert.ok(preview.includes('匯入預覽：'), preview);
  assert.ok(preview.includes('1 位會變更（檔案共 2 位）'), preview);
  assert.ok(preview.includes('只改檔案裡列出的用戶；套用後按「儲存」才存。'), preview);
  await page.click('#lf-import-apply');
  await waitMsg('已匯入：1 位變更，按「儲存」才存。');
  assert.equal(await pressed(1), 'true');
  assert.equal(await page.isVisible('#lf-dirty'), false);
});

test('an import whose highest relay is 40 keeps an H car at two boards', async () => {
  const file = 'EANF,01,測試梯,0,5,0,1,  #Elevator ID,Name,Area,Node,Subnode,Flags\r\n' +
    'L0116,1F,2F,3F\r\nL3348,33F,34F,35F,36F,37F,38F,39F,40F\r\nU00003,40F,2F,\r\nU00099,1F,\r\nU00001,9F,\r\n';
  await page.click('#lf-more summary');
  await page.click('#lf-import');
  await page.setInputFiles('#lf-file', { name: 'LiftFloor07.txt', mimeType: 'text/plain', buffer: Buffer.from(file, 'utf8') });
  await page.waitForSelector('#lf-panel:not([hidden]) #lf-import-apply');
  const preview = await page.textContent('#lf-panel');
  assert.ok(preview.includes('匯入預覽：LiftFloor07.txt'), preview);
  assert.ok(preview.includes('，和這部電梯的卡機（站號 1）不同，請確認是這部電梯'), preview);
  assert.ok(preview.includes('超過的不匯入'), preview);
  assert.ok(preview.includes('99，略過'), preview);
  assert.ok(preview.includes('9F，略過'), preview);
  await page.click('#lf-import-apply');
  assert.equal(await page.getAttribute('[data-lf-boards="2"]', 'aria-selected'), 'true');
  assert.equal(await page.$('[data-lf-boards="3"]'), null);
  assert.equal(await page.textContent('#lf-relays'), '共 32 路');
  assert.equal(await page.inputValue('#lf-name'), '測試梯');
  assert.equal(await page.textContent('[data-lf-relay="17"] .lf-label'), 'FL17');
  await page.click('[data-lf-user="3"] .lf-name');
  assert.equal(await pressed(2), 'true');
  assert.equal(await pressed(1), 'false');
  // Person 1 is listed with a floor the file does not name: the file empties this car's floors for them.
  await page.click('[data-lf-user="1"] .lf-name');
  assert.equal(await pressed(1), 'false');
});

test('an E car cut from four boards to two drops the relays above 32', async () => {
  // Leaving the unsaved import is confirmed (the page accepts dialogs).
  await page.click('[data-lf-tab="new"]');
  assert.equal(await page.inputValue('#lf-device'), eKey);
  assert.equal(await page.isVisible('#lf-e-tag'), true);
  await page.click('[data-lf-boards="4"]');
  assert.equal(await page.textContent('#lf-relays'), '共 64 路');
  await page.click('#lf-rename');
  await page.fill('[data-lf-label="40"]', '40F');
  await page.press('[data-lf-label="40"]', 'Enter');
  await page.click('#lf-rename');
  await page.click('[data-lf-user="1"] .lf-name');
  await page.click('[data-lf-relay="40"]');
  await page.click('[data-lf-relay="20"]');
  await page.click('[data-lf-boards="2"]');
  assert.equal(await page.$('[data-lf-relay="40"]'), null);
  assert.equal(await pressed(20), 'true');
  await page.click('[data-lf-boards="4"]');
  assert.equal(await page.textContent('[data-lf-relay="40"] .lf-label'), 'FL40');
  assert.equal(await pressed(40), 'false');
  assert.equal(await page.getAttribute('#lf-write', 'title'), 'E 系列樓層寫入尚未驗證');
  await page.click('#lf-save');
  await waitMsg('已儲存（只存電腦；E 系列樓層寫入尚未驗證）。');
  assert.equal(await page.isDisabled('#lf-write'), true);
  assert.equal(sql(stage.db, "SELECT boards FROM lift_cars WHERE device_key='" + eKey + "'"), '4');

  // Deleting asks first and keeps the people's floors.
  await page.click('#lf-more summary');
  await page.click('#lf-delete');
  assert.equal(await page.textContent('#lf-panel h3'), '刪除電梯「電梯 2」？');
  await page.click('#lf-delete-yes');
  await page.waitForFunction(() => document.getElementById('toast').textContent === '已刪除電梯設定；卡機上的樓層資料不會自動清除');
  await page.waitForFunction(() => document.querySelectorAll('[data-lf-tab]').length === 2);
  assert.equal(await page.getAttribute('[data-lf-tab]:not([data-lf-tab="new"])', 'aria-selected'), 'true');
  assert.equal(sql(stage.db, 'SELECT COUNT(*) FROM lift_cars'), '1');
  assert.deepEqual(stage.errors, []);
});

test('the person form asks the lift data when it opens and shows each car with the person\'s floors, following the mode', async () => {
  const asked = [];
  const note = (r) => { if (new URL(r.url()).pathname === '/api/lifts') asked.push(r.url()); };
  page.on('request', note);
  try {
    // The people list shows nothing of the lift data and does not ask it.
    await page.goto(stage.base + '/#people/list');
    await page.waitForSelector('#pl-rows tr[data-user="1"]');
    assert.deepEqual(asked, []);

    // Set person 1's floors to the car's first two relays, then open the person: the box lists the car with them.
    const floors = sql(stage.db, "SELECT name FROM lift_floors WHERE car_id=(SELECT id FROM lift_cars WHERE device_key='" +
      hKey + "') AND relay IS NOT NULL ORDER BY relay LIMIT 2").split('\n');
    sql(stage.db, "UPDATE users SET lift_floors='" + floors.slice().reverse().join(',') + ",無此樓' WHERE user_no=1");
    const car = sql(stage.db, "SELECT name FROM lift_cars WHERE device_key='" + hKey + "'");
    await page.goto(stage.base + '/#people/person?user_no=1');
    await page.waitForSelector('section[data-view="people/person"]:not([hidden])');
    await page.waitForFunction(() => document.querySelectorAll('#pf-lift-box .lf-box-row').length > 0);
    assert.equal(asked.length, 1);
    const rows = () => page.$$eval('#pf-lift-box .lf-box-row', (els) => els.map((e) => e.textContent));
    assert.deepEqual(await rows(), [car + ' ' + floors.join(' ')]);
    assert.equal(await page.getAttribute('#pf-lift-box a', 'href'), '#access/lifts?u=1');

    // The box follows the form's mode, and another person is drawn from the same lift data.
    await page.click('#pf-mode [data-mode="0"]');
    await page.waitForFunction(() => /不可通行，不能搭/.test(document.getElementById('pf-lift-box').textContent));
    assert.deepEqual(await rows(), [car + ' 不可通行，不能搭']);
    await page.goto(stage.base + '/#people/person?user_no=4');
    await page.waitForFunction(() => document.getElementById('pf-name').value === '林');
    await page.waitForFunction(() => document.querySelectorAll('#pf-lift-box .lf-box-row').length > 0);
    assert.equal(asked.length, 1);
  } finally {
    page.off('request', note);
  }
  assert.deepEqual(stage.errors, []);
});

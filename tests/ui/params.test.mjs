// Browser test of the parameter page (the 開門設定 tab of the controller page) against the real program and two
// simulator programs: a new user reads the controllers, changes the door relay time and sees the read-back proof
// with the previous value, saves a snapshot and finds it listed without passwords, and a write to the controller
// that drops every acknowledgement says so.
//   VORN_ACCESS_PROGRAM  the built vorn_access
//   VORN_CONTROLLER_SIM  the built vorn_controller_sim
//   VORN_UI_ARTIFACTS    where screenshots are kept
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import { startSignedIn, startProgram, stopProgram, artifacts } from './ui_harness.mjs';

const simulator = process.env.VORN_CONTROLLER_SIM;
let good, deaf, stage, page, goodKey, deafKey, db;

function sql(file, text) {
  return execFileSync('sqlite3', ['-cmd', '.timeout 10000', file, text], { encoding: 'utf8' }).trim();
}
const msg = () => page.textContent('#pm-msg');
async function waitMsg(re) {
  await page.waitForFunction((src) => new RegExp(src).test(document.getElementById('pm-msg').textContent), re.source, { timeout: 30000 });
}

before(async () => {
  assert.ok(simulator, 'VORN_CONTROLLER_SIM must name the built simulator');
  const a = await startProgram(simulator, ['--port', '0', '--stations', '1'], /模擬卡機監聽 (127\.0\.0\.1:\d+)/);
  const b = await startProgram(simulator, ['--port', '0', '--stations', '1', '--writes', 'unanswered'], /模擬卡機監聽 (127\.0\.0\.1:\d+)/);
  good = a.child;
  deaf = b.child;
  goodKey = a.match[1] + '@1';
  deafKey = b.match[1] + '@1';
  ({ stage, page } = await startSignedIn(null, {
    prepare: (file) => {
      db = file;
      execFileSync(process.env.VORN_ACCESS_PROGRAM, ['init-db', file]);
      sql(file, "INSERT INTO configured_devices(device_key,address,node,name,model) VALUES('" + goodKey + "','" + a.match[1] +
        "',1,'大門','E'),('" + deafKey + "','" + b.match[1] + "',1,'後門','E')");
    },
  }));
  page.on('dialog', (d) => d.accept());
  await page.goto(stage.base + '/#access/settings');
  await page.waitForSelector('section[data-view="system/devices"]:not([hidden])');
  await page.click('[data-cd-key="' + goodKey + '"]');
  await page.click('[data-cd-tab="door"]');
  await page.waitForSelector('section[data-view="access/params"]:not([hidden])');
});

after(async () => {
  if (page && stage && stage.errors.length === 0) await page.screenshot({ path: join(artifacts, 'params.png'), fullPage: true }).catch(() => {});
  if (stage) await stage.stop();
  await stopProgram(good);
  await stopProgram(deaf);
});

test('the controller is read, its relay time changed and proven by reading it back', async () => {
  await page.waitForFunction(() => /VK-330Ev5\/340E/.test(document.getElementById('pm-info').textContent));
  assert.match(await page.textContent('#pm-clock'), /^卡機時間 20\d\d-/);
  assert.equal(await page.inputValue('#pm-main'), '5');
  assert.equal(await page.inputValue('#pm-pw'), '0');
  assert.equal(await page.getAttribute('#pm-pw', 'type'), 'password');

  await page.fill('#pm-main', '7.5');
  await page.click('#pm-apply-relay');
  await waitMsg(/已讀回核對相符$/);
  assert.equal(await msg(), '開門時間（原值 主5.0s/WG5.0s/警報30.0s/電梯0.0s）：已讀回核對相符');
  assert.equal(await page.inputValue('#pm-main'), '7.5');
});

test('a snapshot is saved and listed without the passwords', async () => {
  await page.fill('#pm-snap-name', '改時間後');
  await page.click('#pm-snap-save');
  await waitMsg(/並存為快照/);
  assert.equal(await msg(), '已讀回「大門」目前參數並存為快照：改時間後');
  await page.waitForSelector('#pm-snaps [data-pm-snap]');
  assert.match(await page.textContent('#pm-snaps'), /改時間後 · 大門 .* · E 系列 · 主門 7\.5s · WG 5s/);
  assert.equal(await page.inputValue('#pm-snap-name'), '');
  const data = sql(db, 'SELECT data FROM param_snapshots');
  assert.doesNotMatch(data, /password|duress/);
  assert.match(data, /"relay_main":7\.5/);
});

test('a controller that drops the acknowledgement is reported, never as written', async () => {
  await page.click('[data-cd-tab="list"]');
  await page.click('[data-cd-key="' + deafKey + '"]');
  await page.click('[data-cd-tab="door"]');
  await page.waitForFunction(() => document.getElementById('pm-info').textContent !== '');
  await page.fill('#pm-main', '9');
  await page.click('#pm-apply-relay');
  await waitMsg(/：寫入未取得 ACK，未讀回$/);
  assert.equal(await page.getAttribute('#pm-msg', 'class'), 'small bad-text');
});

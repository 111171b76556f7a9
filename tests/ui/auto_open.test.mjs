// Browser test of the auto-open page against the real program and simulator programs: a new user reads an
// E-series controller, adds an overnight period that the page writes as two rows (each proven by reading back),
// sees the two rows joined again as one period after the re-read, copies the table onto another door, and
// shortens the period so that its second row is written unused.
//   VORN_ACCESS_PROGRAM  the built vorn_access
//   VORN_CONTROLLER_SIM  the built vorn_controller_sim
//   VORN_UI_ARTIFACTS    where screenshots are kept
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import { startSignedIn, startProgram, stopProgram, artifacts, sqlite } from './ui_harness.mjs';

const simulator = process.env.VORN_CONTROLLER_SIM;
let front, back, lift, stage, page, frontKey, backKey, liftKey;

const sql = sqlite;
// What the controller holds now, read through the server's route.
async function held(key) {
  return page.evaluate(async (k) => (await fetch('/api/params/auto-open?device=' + encodeURIComponent(k))).json(), key);
}
const row = (r) => ({ start: r.start, stop: r.stop, ports: r.ports, days: r.days });
async function waitText(selector, re) {
  await page.waitForFunction(([sel, src]) => { const el = document.querySelector(sel); return !!el && new RegExp(src).test(el.textContent); },
    [selector, re.source], { timeout: 60000 });
}

before(async () => {
  assert.ok(simulator, 'VORN_CONTROLLER_SIM must name the built simulator');
  const listening = /模擬卡機監聽 (127\.0\.0\.1:\d+)/;
  const a = await startProgram(simulator, ['--port', '0', '--stations', '1'], listening);
  const b = await startProgram(simulator, ['--port', '0', '--stations', '2'], listening);
  const c = await startProgram(simulator, ['--port', '0', '--stations', '3', '--model', 'H'], listening);
  front = a.child;
  back = b.child;
  lift = c.child;
  frontKey = a.match[1] + '@1';
  backKey = b.match[1] + '@2';
  liftKey = c.match[1] + '@3';
  ({ stage, page } = await startSignedIn(null, {
    prepare: (file) => {
      execFileSync(process.env.VORN_ACCESS_PROGRAM, ['init-db', file]);
      sql(file, "INSERT INTO configured_devices(device_key,address,node,name,model,door_name) VALUES('" + frontKey + "','" + a.match[1] +
        "',1,'大門','E','正門'),('" + backKey + "','" + b.match[1] + "',2,'後門','E','後門'),('" + liftKey + "','" + c.match[1] + "',3,'側門','H','側門')");
    },
  }));
});

after(async () => {
  if (page && stage && stage.errors.length === 0) await page.screenshot({ path: join(artifacts, 'auto_open.png'), fullPage: true }).catch(() => {});
  if (stage) await stage.stop();
  await stopProgram(front);
  await stopProgram(back);
  await stopProgram(lift);
});

test('an overnight period is written as two rows and read back as one period', async () => {
  await page.goto(stage.base + '/#access/auto');
  await page.waitForSelector('section[data-view="access/auto"]:not([hidden])');
  // Two E-series controllers: none is opened on its own; the H-series one is listed but cannot be chosen.
  await page.waitForSelector('[data-ao-key="' + liftKey + '"]');
  assert.equal(await page.isDisabled('[data-ao-key="' + liftKey + '"]'), true);
  assert.match(await page.textContent('[data-ao-key="' + liftKey + '"]'), /H 系列，此型號尚未支援/);
  assert.match(await page.textContent('#ao-main'), /請從左側選一台 E 系列卡機/);

  await page.click('[data-ao-key="' + frontKey + '"]');
  await waitText('#ao-state', /^和卡機一致$/);
  assert.equal(await page.textContent('#ao-count'), '已用 0／16 組');
  const before = await held(frontKey);
  assert.equal(before.single_port_supported, true);

  await page.click('#ao-add');
  await page.waitForSelector('#ao-start');
  assert.equal(await page.inputValue('#ao-start'), '08:30');
  assert.equal(await page.inputValue('#ao-end'), '17:30');
  await page.fill('#ao-start', '22:00');
  await page.fill('#ao-end', '06:00');
  await waitText('#ao-periods', /跨夜 · 佔 2 組/);
  assert.equal(await page.textContent('#ao-count'), '已用 2／16 組');
  await page.check('[data-ao-flag="0"]');
  await page.check('[data-ao-flag="3"]');
  await waitText('#ao-state', /項變更尚未寫入$/);

  await page.click('#ao-write');
  await page.waitForSelector('#ao-dialog[open]');
  const steps = (await page.textContent('#ao-summary')).split('\n');
  assert.equal(steps[0], '1. 第 1 組：平日 22:00–23:59 兩門');
  assert.equal(steps[1], '2. 第 2 組：二三四五六 00:00–06:00 兩門');
  // Switching auto-open on goes last.
  if (!before.flags[0] || !before.flags[3]) assert.match(steps[steps.length - 1], /^\d\. 開關與開門方式：主門 開.*WG 門 開/);
  assert.match(await page.textContent('#ao-warning'), /立刻依新設定動作/);
  await page.click('#ao-confirm');
  await waitText('#ao-result', /^已寫入 \d 項並讀回核對$/);
  await waitText('#ao-state', /^和卡機一致$/);

  const after = await held(frontKey);
  assert.deepEqual(row(after.rows[0]), { start: 1320, stop: 1439, ports: 3, days: 124 });
  assert.deepEqual(row(after.rows[1]), { start: 0, stop: 360, ports: 3, days: 248 });
  assert.equal(after.flags[0], true);
  assert.equal(after.flags[3], true);
  // Read again, the two rows are one overnight period.
  assert.equal(await page.locator('.ao-period').count(), 1);
  assert.match(await page.textContent('.ao-period'), /平日 22:00–06:00 跨夜 · 佔 2 組 兩門/);
  assert.equal(await page.locator('.ao-bar').count(), 10);
  await waitText('[data-ao-key="' + frontKey + '"] .ao-sum', /^平日 22:00–06:00$/);
});

test('the table is copied onto another door, only what differs', async () => {
  await page.click('#ao-copy');
  await page.waitForSelector('#ao-copy-dialog[open]');
  assert.match(await page.textContent('#ao-copy-source'), /#1 正門/);
  await page.check('[data-ao-copy="' + backKey + '"]');
  await page.click('#ao-copy-confirm');
  await waitText('#ao-result', /^已複製到 1／1 扇門/);
  assert.match(await page.textContent('#ao-result'), /後門：已寫入 \d 項並讀回核對/);
  const copied = await held(backKey);
  assert.deepEqual(row(copied.rows[0]), { start: 1320, stop: 1439, ports: 3, days: 124 });
  assert.deepEqual(row(copied.rows[1]), { start: 0, stop: 360, ports: 3, days: 248 });
  assert.equal(copied.flags[0], true);

  // Copying again finds nothing to write.
  await page.click('#ao-copy');
  await page.waitForSelector('#ao-copy-dialog[open]');
  await page.check('[data-ao-copy="' + backKey + '"]');
  await page.click('#ao-copy-confirm');
  await waitText('#ao-result', /後門：本來就一樣，沒有寫入/);
});

test('a shortened period frees its second row, which is written unused', async () => {
  await page.click('.ao-period');
  await page.waitForSelector('#ao-start');
  await page.fill('#ao-start', '08:00');
  await page.fill('#ao-end', '18:00');
  await page.click('[data-ao-days="130"]');
  await waitText('#ao-state', /^2 項變更尚未寫入$/);
  assert.equal(await page.textContent('#ao-count'), '已用 1／16 組');
  // An empty time is the first error and blocks the write.
  await page.fill('#ao-end', '');
  await waitText('#ao-state', /^請輸入開始與結束時間$/);
  assert.equal(await page.isDisabled('#ao-write'), true);
  await page.fill('#ao-end', '18:00');
  await waitText('#ao-state', /^2 項變更尚未寫入$/);

  await page.click('#ao-write');
  await page.waitForSelector('#ao-dialog[open]');
  assert.equal(await page.textContent('#ao-summary'), '1. 第 1 組：週末 08:00–18:00 兩門\n2. 第 2 組：停用');
  await page.click('#ao-confirm');
  await waitText('#ao-result', /^已寫入 2 項並讀回核對$/);
  const after = await held(frontKey);
  assert.deepEqual(row(after.rows[0]), { start: 480, stop: 1080, ports: 3, days: 130 });
  assert.deepEqual(row(after.rows[1]), { start: 0, stop: 360, ports: 0, days: 0 });
  assert.deepEqual(stage.errors, []);
});

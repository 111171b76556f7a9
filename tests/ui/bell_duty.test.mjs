// Browser test of the parameter page's duty and bell panels against the real program and a simulator program: a
// new user reads the seven duty days, writes one weekday with an overnight period and its codes after the
// confirmation, reads the sixteen bell rows and writes one; each write is proven by reading back, and what the
// page refuses is never sent.
//   VORN_ACCESS_PROGRAM  the built vorn_access
//   VORN_CONTROLLER_SIM  the built vorn_controller_sim
//   VORN_UI_ARTIFACTS    where screenshots are kept
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import { startSignedIn, startProgram, stopProgram, artifacts, sqlite } from './ui_harness.mjs';

const simulator = process.env.VORN_CONTROLLER_SIM;
let sim, stage, page, key;
const writes = [];

const sql = sqlite;
async function api(path) {
  return page.evaluate(async (p) => (await fetch(p)).json(), path);
}
async function waitText(id, re) {
  await page.waitForFunction(([i, src]) => new RegExp(src).test(document.getElementById(i).textContent), [id, re.source], { timeout: 60000 });
}

before(async () => {
  assert.ok(simulator, 'VORN_CONTROLLER_SIM must name the built simulator');
  const a = await startProgram(simulator, ['--port', '0', '--stations', '1'], /模擬卡機監聽 (127\.0\.0\.1:\d+)/);
  sim = a.child;
  key = a.match[1] + '@1';
  ({ stage, page } = await startSignedIn(null, {
    prepare: (file) => {
      execFileSync(process.env.VORN_ACCESS_PROGRAM, ['init-db', file]);
      sql(file, "INSERT INTO configured_devices(device_key,address,node,name,model) VALUES('" + key + "','" + a.match[1] + "',1,'大門','E')");
    },
  }));
  page.on('request', (r) => {
    const path = new URL(r.url()).pathname;
    if (r.method() === 'POST' && (path === '/api/params/duty' || path === '/api/params/bell')) writes.push(path);
  });
  await page.goto(stage.base + '/#access/settings');
  await page.waitForSelector('section[data-view="system/devices"]:not([hidden])');
  await page.click('[data-cd-key="' + key + '"]');
  await page.click('[data-cd-tab="door"]');
  await page.waitForSelector('#pm-sched:not([hidden]) #bd-duty-read');
});

after(async () => {
  if (page && stage && stage.errors.length === 0) await page.screenshot({ path: join(artifacts, 'bell_duty.png'), fullPage: true }).catch(() => {});
  if (stage) await stage.stop();
  await stopProgram(sim);
});

test('a weekday of duty periods is written after the confirmation and read back', async () => {
  await page.click('#bd-duty-read');
  await waitText('bd-duty-msg', /^已讀回 7 天值班時段；某段起迄都留空＝停用該段$/);
  assert.equal(await page.locator('[data-bd-day]').count(), 7);
  const monday = '[data-bd-day="1"] ';
  // One time without the other is refused before anything is sent.
  await page.fill(monday + '[data-bd-sec="1"] [data-bd-start]', '12:00');
  await page.fill(monday + '[data-bd-sec="1"] [data-bd-end]', '');
  await page.click('[data-bd-duty-apply="1"]');
  await waitText('bd-duty-msg', /^每段的起迄時刻請都填，或兩者都留空＝停用該段。$/);
  assert.equal(await page.isVisible('#dt-dialog'), false);
  assert.deepEqual(writes, []);

  // Periods 2 to 8 left empty are not in use.
  for (let i = 1; i < 8; i += 1) {
    await page.fill(monday + '[data-bd-sec="' + i + '"] [data-bd-start]', '');
    await page.fill(monday + '[data-bd-sec="' + i + '"] [data-bd-end]', '');
  }
  await page.fill(monday + '[data-bd-sec="0"] [data-bd-start]', '08:00');
  await page.fill(monday + '[data-bd-sec="0"] [data-bd-end]', '07:00');
  await page.selectOption(monday + '[data-bd-sec="0"] [data-bd-work]', '3');
  await page.selectOption(monday + '[data-bd-sec="0"] [data-bd-hol]', '5');
  await page.click('[data-bd-duty-apply="1"]');
  await page.waitForSelector('#dt-dialog[open]');
  assert.equal(await page.textContent('#dt-dlg-body'), '卡機：大門 · ' + key + '\n星期：週一\n有效時段：1 段');
  await page.click('#dt-confirm');
  await waitText('bd-duty-msg', /^已讀回核對相符$/);
  assert.deepEqual(writes, ['/api/params/duty']);
  // The panel shows the weekday as read again.
  assert.equal(await page.inputValue(monday + '[data-bd-sec="0"] [data-bd-end]'), '07:00');
  const duty = await api('/api/params/duty?device=' + encodeURIComponent(key) + '&index=1&records=1');
  assert.deepEqual(duty.days[0].sections[0], { sh: 8, sm: 0, eh: 7, em: 0, holiday: 5, workday: 3 });
  assert.deepEqual(duty.days[0].sections[1], { sh: 255, sm: 255, eh: 255, em: 255, holiday: 15, workday: 15 });
});

test('a bell row is written after the confirmation and read back', async () => {
  await page.click('#bd-bell-read');
  await waitText('bd-bell-msg', /^已讀回 16 組定時鈴$/);
  assert.equal(await page.locator('[data-bd-row]').count(), 16);
  const third = '[data-bd-row="2"] ';
  await page.fill(third + '[data-bd-bstart]', '12:30');
  await page.fill(third + '[data-bd-secs]', '0');
  await page.click('[data-bd-bell-apply="2"]');
  await waitText('bd-bell-msg', /^響鈴秒數須為 1～3600 的整數。$/);
  assert.deepEqual(writes, ['/api/params/duty']);

  await page.fill(third + '[data-bd-secs]', '10');
  for (let bit = 0; bit < 8; bit += 1) await page.setChecked(third + '[data-bd-bit="' + bit + '"]', bit === 2 || bit === 6);
  await page.click('[data-bd-bell-apply="2"]');
  await page.waitForSelector('#bl-dialog[open]');
  assert.equal(await page.textContent('#bl-summary'), '組別：3\n開始：12:30\n響鈴：10 秒\n適用日：一、五');
  assert.match(await page.textContent('#bl-warning'), /警報繼電器/);
  // Cancelling sends nothing.
  await page.click('#bl-cancel');
  assert.deepEqual(writes, ['/api/params/duty']);
  await page.click('[data-bd-bell-apply="2"]');
  await page.waitForSelector('#bl-dialog[open]');
  await page.click('#bl-confirm');
  await waitText('bd-bell-msg', /^已讀回核對相符$/);
  assert.deepEqual(writes, ['/api/params/duty', '/api/params/bell']);
  const bell = await api('/api/params/bell?device=' + encodeURIComponent(key));
  assert.deepEqual(bell.rows[2], { start: 750, active: 10, days: 68 });
  assert.equal(await page.inputValue(third + '[data-bd-secs]'), '10');
  assert.deepEqual(stage.errors, []);
});

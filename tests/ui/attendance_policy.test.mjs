// Browser test of the attendance rules page against the real program: the four browser checks refuse before
// anything is sent, a rest gap of 7.5 hours is sent as 450 minutes after the confirmation, the page reloads
// with the stored rules, and the staff page's punch buttons follow the mobile punching switch.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { startSignedIn, artifacts } from './ui_harness.mjs';

let stage, page, base;

async function openPolicy() {
  const loaded = page.waitForResponse((r) => new URL(r.url()).pathname === '/api/attendance/policy');
  await page.goto(base + '/#attendance/settings/policy');
  await loaded;
  await page.waitForSelector('section[data-view="attendance/policy"]:not([hidden])');
  await page.waitForFunction(() => document.getElementById('policy-cutoff').value !== '');
}

before(async () => {
  ({ stage, page } = await startSignedIn(null));
  base = stage.base;
});

after(async () => {
  if (page) await page.screenshot({ path: join(artifacts, 'attendance_policy.png'), fullPage: true }).catch(() => {});
  if (stage) await stage.stop();
});

test('the browser checks refuse in order and 7.5 rest hours are sent as 450 minutes', async () => {
  await openPolicy();
  assert.equal(await page.inputValue('#policy-cutoff'), '03:59');
  assert.match(await page.textContent('#policy-description'), /^出勤日於 03:59 換日；03:59（含）以前的打卡歸到前一日。/);
  assert.equal(await page.isVisible('#policy-save'), true);
  const posts = [];
  page.on('request', (r) => { if (r.method() === 'POST' && new URL(r.url()).pathname === '/api/attendance/policy') posts.push(r.postData()); });

  const cases = [
    [{ '#policy-cutoff': '24:00' }, '請輸入有效的 24 小時制時間。'],
    [{ '#policy-cutoff': '04:30', '#policy-leave-minutes': '59' }, '額度換算工作日需介於 60 至 1440 分鐘。'],
    [{ '#policy-leave-minutes': '480', '#policy-rest-hours': '7.25' }, '班表間隔提醒需介於 0 至 24 小時，並以半小時為單位。'],
    [{ '#policy-rest-hours': '7.5', '#policy-max-days': '32' }, '連續排班提醒需介於 0 至 31 天。'],
  ];
  for (const [fields, message] of cases) {
    for (const [sel, value] of Object.entries(fields)) await page.fill(sel, value);
    await page.click('#policy-save');
    assert.equal(await page.textContent('#policy-feedback'), message);
  }
  assert.deepEqual(posts, []);

  await page.fill('#policy-max-days', '6');
  const [res] = await Promise.all([
    page.waitForResponse((r) => r.request().method() === 'POST' && new URL(r.url()).pathname === '/api/attendance/policy'),
    page.click('#policy-save'),
  ]);
  const reply = await res.json();
  assert.equal(reply.ok, true, reply.msg);
  const sent = new URLSearchParams(posts[0]);
  assert.equal(sent.get('warning_min_rest_minutes'), '450');
  assert.equal(sent.get('cutoff'), '04:30');
  assert.equal(sent.get('mobile_punch_enabled'), '0');
  assert.equal(sent.get('gps_radius_m'), '200');
  await page.waitForFunction(() => document.getElementById('policy-rest-hours').value === '7.5' && ATT_POLICY_CUTOFF === '04:30');
  const stored = await page.evaluate(() => getJson('/api/attendance/policy'));
  assert.equal(stored.warning_min_rest_minutes, 450);
  assert.equal(stored.warning_max_consecutive_days, 6);
  assert.equal(stored.cutoff, '04:30');
});

test('a save whose reply is lost is reported as unconfirmed, re-read and never resent', async () => {
  await openPolicy();
  let sent = 0;
  // The request reaches the server; its reply is dropped on the way back.
  await page.route('**/api/attendance/policy', async (route) => {
    if (route.request().method() !== 'POST') return route.continue();
    sent++;
    await route.fetch();
    return route.abort('connectionreset');
  });
  await page.fill('#policy-max-days', '9');
  const reread = page.waitForResponse((r) => r.request().method() === 'GET' && new URL(r.url()).pathname === '/api/attendance/policy');
  await page.click('#policy-save');
  await reread;
  await page.waitForFunction(() => document.getElementById('policy-feedback').textContent.startsWith('尚未確認儲存結果'));
  assert.equal(await page.textContent('#policy-feedback'), '尚未確認儲存結果，正在重新讀取出勤規則；請先核對設定，不要直接重送。');
  await page.unroute('**/api/attendance/policy');
  assert.equal(sent, 1);
  assert.equal(await page.inputValue('#policy-max-days'), '9');
  assert.equal((await page.evaluate(() => getJson('/api/attendance/policy'))).warning_max_consecutive_days, 9);
});

test('the punch buttons of the staff page follow mobile punching', async () => {
  await openPolicy();
  assert.equal(await page.getAttribute('#sa-punch-in', 'hidden'), '');
  assert.equal(await page.getAttribute('#sa-punch-out', 'hidden'), '');
  await page.check('#policy-mobile');
  await page.fill('#policy-gps-lat', '25.033964');
  await page.fill('#policy-gps-lng', '121.564468');
  await Promise.all([
    page.waitForResponse((r) => r.request().method() === 'POST' && new URL(r.url()).pathname === '/api/attendance/policy'),
    page.click('#policy-save'),
  ]);
  await page.waitForFunction(() => !document.getElementById('sa-punch-in').hidden && !document.getElementById('sa-punch-out').hidden);
  assert.deepEqual(stage.errors, []);
});

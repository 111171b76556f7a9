// Browser test of the leave balances and the self-service settings against the real program: one person's
// balances need a number, are saved and shown; the company report names the people without a hire date, fills the
// person form, exports its CSV with the formula guard and runs the annual grant after its confirmation; a failing
// report shows its msg and keeps no stale rows; the self-service settings load and save the switches with the
// approval flow, and a save whose reply is lost is re-read and never resent.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { startSignedIn, sqlite, artifacts } from './ui_harness.mjs';

let stage, page, base, year;

async function openBalances() {
  const loaded = page.waitForResponse((r) => new URL(r.url()).pathname === '/api/attendance/leave-balances/company');
  await page.goto(base + '/#attendance/settings/balances');
  await page.waitForSelector('section[data-view="attendance/balances"]:not([hidden])');
  await loaded;
  await page.waitForSelector('#lb-co-list table');
}

function posted(path) {
  const bodies = [];
  page.on('request', (r) => { if (r.method() === 'POST' && new URL(r.url()).pathname === path) bodies.push(new URLSearchParams(r.postData())); });
  return bodies;
}

before(async () => {
  ({ stage, page } = await startSignedIn(null, { acceptDownloads: true }));
  base = stage.base;
  sqlite(stage.db, "INSERT INTO users(user_no,card_tag,name,emp_id,employment_start) VALUES(1,101,'王小明','E001','2020-03-01')," +
    "(2,102,' =SUM(1)','E002',NULL);");
  year = String(new Date().getFullYear());
});

after(async () => {
  if (page) await page.screenshot({ path: join(artifacts, 'attendance_balances.png'), fullPage: true }).catch(() => {});
  if (stage) await stage.stop();
});

test("one person's balances need a number, are saved and shown with the company report", async () => {
  await openBalances();
  assert.equal(await page.inputValue('#lb-year'), year);
  assert.match(await page.textContent('#lb-co-note'), /^有 1 位在職人員尚未填寫到職日，無法自動計算特休 · 共 2 人 · 基準日 \d{4}-12-31/);
  assert.equal(await page.locator('#lb-co-list tbody tr').count(), 2);

  const reads = [];
  page.on('request', (r) => { if (new URL(r.url()).pathname === '/api/attendance/leave-balances' && r.method() === 'GET') reads.push(r.url()); });
  await page.click('#lb-load');
  assert.equal(await page.textContent('#lb-feedback'), '請先輸入員工編號。');
  assert.deepEqual(reads, []);

  await page.fill('#lb-user', '1');
  await page.click('#lb-load');
  await page.waitForSelector('#lb-cards [data-balance="annual"]');
  assert.match(await page.textContent('#lb-cards [data-balance="annual"]'), /^特休未設定額度已核准 0\.00 · 待覆核 0\.00$/);

  const saves = posted('/api/attendance/leave-balances');
  await page.fill('#lb-entitled', '10');
  await page.fill('#lb-carry', '2');
  const company = page.waitForResponse((r) => new URL(r.url()).pathname === '/api/attendance/leave-balances/company');
  await page.click('#lb-save');
  await company;
  await page.waitForFunction(() => /剩餘 12\.00 日/.test(document.querySelector('#lb-cards [data-balance="annual"]')?.textContent));
  assert.deepEqual(Object.fromEntries(saves[0]), { user_no: '1', year, leave_type: 'annual', entitled_days: '10', carry_days: '2' });
  await page.waitForFunction(() => /12\.00 \/ 10\.00 ＋ 2\.00 日/.test(document.querySelector('#lb-co-list tr[data-lb-person="1"]')?.textContent));
  assert.equal(await page.evaluate(() => document.getElementById('lb-feedback').classList.contains('ok-text')), true);

  // The type change reloads the number's stored days into the form.
  await page.selectOption('#lb-type', 'sick');
  await page.waitForFunction(() => document.getElementById('lb-entitled').value === '');
  await page.selectOption('#lb-type', 'annual');
  await page.waitForFunction(() => document.getElementById('lb-entitled').value === '10' && document.getElementById('lb-carry').value === '2');

  // "帶入編輯" fills the form with the annual type and the suggested days.
  await page.selectOption('#lb-type', 'sick');
  await page.waitForFunction(() => document.getElementById('lb-entitled').value === '' && !document.getElementById('lb-load').disabled);
  const suggested = await page.evaluate(() => LB_COMPANY.rows.find((r) => r.user_no === 1).suggested_annual);
  await page.click('#lb-co-list tr[data-lb-person="1"] [data-lb-fill]');
  assert.equal(await page.inputValue('#lb-type'), 'annual');
  assert.equal(await page.inputValue('#lb-entitled'), String(suggested));
  assert.equal(await page.inputValue('#lb-carry'), '2');
});

test('the export writes the unused annual leave with the formula guard and the grant posts its choices', async () => {
  await openBalances();
  const [file] = await Promise.all([page.waitForEvent('download'), page.click('#lb-co-export')]);
  assert.equal(file.suggestedFilename(), 'vorn-unused-annual-leave-' + year + '.csv');
  const lines = readFileSync(await file.path(), 'utf8').split('\r\n');
  assert.equal(lines[0], '\ufeff"用戶位置","姓名","員工編號","到職日","年資","特休總額(日)","已休/待審(日)","剩餘未休(日)","預估日薪(僅供試算)",' +
    '"預估未休折算工資(僅供試算)"');
  assert.match(lines[1], /^"1","王小明","E001","2020-03-01","[^"]+","12\.00","0\.00\/0\.00","12","",""$/);
  assert.match(lines[2], /^"2","' =SUM\(1\)","E002","","未填到職日","","0\.00\/0\.00","","",""$/);

  const grants = posted('/api/attendance/leave-balances/auto-annual');
  let asked = '';
  page.once('dialog', (d) => { asked = d.message(); });
  await page.check('#lb-grant-sick');
  const reloaded = page.waitForResponse((r) => new URL(r.url()).pathname === '/api/attendance/leave-balances/company');
  await page.click('#lb-grant');
  await reloaded;
  assert.match(asked, /^依曆年制（依在職天數比例折算）計算 \d{4} 年所有在職人員的特休額度？已設定額度的人員會略過。尚未設定的病假（30 日）與事假（14 日）會一併初始化。$/);
  assert.deepEqual(Object.fromEntries(grants[0]), { year, mode: 'calendar', overwrite: '0', include_sick_personal: '1' });
  await page.waitForFunction(() => /已依勞基法/.test(document.getElementById('lb-co-feedback').textContent));
  assert.equal(sqlite(stage.db, "SELECT COUNT(*) FROM attendance_leave_balances WHERE leave_type='sick' AND entitled_days=30"), '2');
  // The set annual quota was kept.
  assert.equal(sqlite(stage.db, "SELECT entitled_days FROM attendance_leave_balances WHERE user_no=1 AND leave_type='annual'"), '10.0');
});

test('a failing company report shows its msg, keeps no stale rows and enables its buttons again', async () => {
  await openBalances();
  await page.route('**/api/attendance/leave-balances/company?*', (route) => route.fulfill({ contentType: 'application/json',
    body: JSON.stringify({ ok: false, msg: '額度資料暫時無法讀取' }) }));
  await page.click('#lb-co-refresh');
  await page.waitForSelector('#lb-co-list .state-box.error');
  assert.match(await page.textContent('#lb-co-list'), /額度資料暫時無法讀取/);
  assert.equal(await page.locator('#lb-co-list tbody tr').count(), 0);
  assert.equal(await page.textContent('#lb-co-note'), '');
  for (const id of ['lb-co-refresh', 'lb-co-export', 'lb-grant']) assert.equal(await page.isEnabled('#' + id), true, id);
  await page.click('#lb-co-export');
  await page.waitForSelector('#toast.show');
  assert.equal(await page.textContent('#toast'), '目前沒有可匯出的特休結算資料');
  await page.unroute('**/api/attendance/leave-balances/company?*');
});

test('the self-service settings load and save the switches and the approval flow; a lost reply is not resent', async () => {
  const loaded = page.waitForResponse((r) => new URL(r.url()).pathname === '/api/self-service');
  await page.goto(base + '/#attendance/settings/selfservice');
  await page.waitForSelector('section[data-view="attendance/selfservice"]:not([hidden])');
  await loaded;
  await page.waitForFunction(() => !document.getElementById('ss-save').disabled);
  const stored = await page.evaluate(() => getJson('/api/self-service'));
  for (const key of ['log', 'view', 'leave', 'overtime', 'correction']) {
    assert.equal(await page.isChecked('#ss-switches [data-switch="' + key + '"]'), stored[key], key);
  }
  assert.equal(await page.inputValue('#ss-overdue'), String(stored.approval_overdue_days));

  const saves = posted('/api/self-service/save');
  await page.setChecked('#ss-switches [data-switch="leave"]', false);
  await page.check('input[name="ss-levels"][value="2"]');
  await page.fill('#ss-overdue', '5');
  await Promise.all([page.waitForResponse((r) => new URL(r.url()).pathname === '/api/self-service/save'), page.click('#ss-save')]);
  await page.waitForFunction(() => document.getElementById('ss-feedback').textContent === '設定已儲存；立即生效');
  assert.equal(saves[0].get('leave'), '0');
  assert.equal(saves[0].get('view'), stored.view ? '1' : '0');
  assert.equal(saves[0].get('approval_levels'), '2');
  assert.equal(saves[0].get('approval_overdue_days'), '5');
  const after = await page.evaluate(() => getJson('/api/self-service'));
  assert.deepEqual([after.leave, after.approval_levels, after.approval_overdue_days], [false, 2, 5]);

  let calls = 0;
  await page.route('**/api/self-service/save', async (route) => {
    calls++;
    await route.fetch();
    return route.abort('connectionreset');
  });
  await page.check('#ss-switches [data-switch="leave"]');
  const reread = page.waitForResponse((r) => new URL(r.url()).pathname === '/api/self-service');
  await page.click('#ss-save');
  await reread;
  await page.waitForFunction(() => document.getElementById('ss-feedback').textContent.startsWith('尚未確認儲存結果'));
  assert.equal(await page.textContent('#ss-feedback'), '尚未確認儲存結果，正在重新讀取員工自助設定；請先核對設定，不要直接重送。');
  await page.unroute('**/api/self-service/save');
  assert.equal(calls, 1);
  // The re-read shows what the server stored: the save did arrive.
  assert.equal(await page.isChecked('#ss-switches [data-switch="leave"]'), true);
  assert.deepEqual(stage.errors, []);
});

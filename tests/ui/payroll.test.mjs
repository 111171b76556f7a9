// Browser test of the payroll screens against the real program, driving one month from the official sources to an
// approved run: "sync all" with two refusals (the program's own HTTP client cannot be handed a fake catalogue, so
// the sync replies come through the browser's request routing and approved versions are written into the database
// first), the activation dialog, the template parameter checks, the pay settings form, an item, the attendance
// import, the calculation, approval by a second payroll account (whose first sign-in goes through the moved
// password dialog), the CSV export and the payslip window; and the shared dialogs in their order with the payroll
// module switched off. Screenshots of the three views are kept as artifacts.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { startSignedIn, sqlite, artifacts } from './ui_harness.mjs';

let stage, page, base;
const MONTH = '2025-05';

const TABLES = {
  labor_grade: '[{"序號":"1","月投保薪資":"40,100"},{"序號":"2","月投保薪資":"45,800"}]',
  labor_share: '[{"投保薪資":"40100","勞工應負擔保費金額":"1,003","單位應負擔保費金額":"3,509"},' +
    '{"投保薪資":45800,"勞工應負擔保費金額":1145,"單位應負擔保費金額":4008}]',
  labor_disaster_rate: '[{"費率編號":"01","行業類別":"製造業","災保費率%":"0.21"}]',
  labor_pension_grade: '[{"實際工資/執行業務所得":"38,201至40,100","月提繳工資金額/月提繳執行業務所得金額":"40,100"},' +
    '{"實際工資/執行業務所得":"40,101至42,000","月提繳工資金額/月提繳執行業務所得金額":"42,000"},' +
    '{"實際工資/執行業務所得":"45,801至48,200","月提繳工資金額/月提繳執行業務所得金額":48200},' +
    '{"實際工資/執行業務所得":"147,901以上","月提繳工資金額/月提繳執行業務所得金額":"150,000"}]',
  health_grade: '\ufeff投保等級,月投保金額(元),實際薪資月額\n1,"40,100","38,201~40,100"\n2,"45,800",x\n3,"150,000",x\n',
  health_share: '投保金額等級,月投保金額,本人負擔金額,本人+1眷口負擔金額,本人+2眷口負擔金額,本人+3眷口負擔金額,投保單位負擔金額\n' +
    '1,"40,100",622,1244,1866,2488,1940\n2,"45,800",710,1420,2130,2840,2216\n3,"150,000",2325,4650,6975,9300,7256\n',
  withholding_table: '每月薪資所得,配偶及受扶養親屬計0人,配偶及受扶養親屬計1人\n"84,001~88,500",0,0\n"88,501~89,500",2010,0\n' +
    '"89,501~90,500",2110,0\n"145,001~155,000",8000,6000\n',
};
const SHARED = ['ao-dialog', 'ao-copy-dialog', 'bl-dialog', 'dt-dialog', 'pe-dialog', 'pi-dialog', 'lgx-cols-dialog', 'rm-dialog',
  'tpl-dialog', 'download-dialog', 'del-ask', 'undo-bar', 'pc-dialog', 'batch-dialog', 'clear-dialog', 'terms-dialog', 'email-dialog',
  'share-dialog', 'password-dialog'];

const q = (s) => "'" + String(s).replace(/'/g, "''") + "'";
const sha = (text) => createHash('sha256').update(Buffer.from(text, 'utf8')).digest('hex');

async function openView(p, view, path) {
  const reply = p.waitForResponse((r) => new URL(r.url()).pathname === path);
  await p.goto(base + '/#' + view);
  await reply;
  await p.waitForSelector('section[data-view="' + (view === 'payroll/settings/sources' ? 'payroll/sources' : view) + '"]:not([hidden])');
}
async function feedback(p, id, pattern) {
  await p.waitForFunction(([i, src]) => new RegExp(src).test(document.getElementById(i).textContent), [id, pattern.source]);
  return p.textContent('#' + id);
}

before(async () => {
  ({ stage, page } = await startSignedIn(null, { acceptDownloads: true }));
  base = stage.base;
  const rows = [];
  for (const [key, payload] of Object.entries(TABLES)) {
    // The withholding table is still waiting for its review.
    const pending = key === 'withholding_table';
    rows.push('(' + [q(key), q(key + ' 表'), q('https://example.invalid/' + key), 'CAST(' + q(payload) + ' AS BLOB)', q(sha(payload)), 2,
      q(pending ? 'pending' : 'active'), q(pending ? '' : '2025-01-01'), pending ? 'NULL' : 1].join(',') + ')');
  }
  const dayRow = '{"day_kind":"weekday","day_type":"workday","engine":"workbench_v1","name":"王小明","overtime_approved_minutes":90,"user_no":1}';
  const snapshot = '{"schema":2,"month":"2025-05","range":{"from":"2025-05-01","to":"2025-05-31"},"closed_at":"2025-06-02T09:00:00+08:00",' +
    '"rules":{"day_cutoff":"04:00","leave_day_minutes":480,"record_mode":"direction_or_first_last","shifts":[]},"daily_rows":[' + dayRow + ']}';
  sqlite(stage.db, "INSERT INTO users(user_no,card_tag,name,emp_id,employment_status,employment_start) VALUES(1,101,'=王小明','E1','active','2020-03-01');" +
    'INSERT INTO payroll_source_versions(source_key,source_title,source_url,payload,sha256,record_count,status,applicable_from,reviewed_by) VALUES' +
    rows.join(',') + ';' +
    "INSERT INTO attendance_period_closes(month,version,status,snapshot_json,snapshot_sha256,closed_by) VALUES('2025-05',1,'closed'," +
    q(snapshot) + ',' + q(sha(snapshot)) + ',1);');
});

after(async () => {
  if (stage) await stage.stop();
});

test('sync all reports the two refusals; the activation dialog checks its month and approves the pending version', async () => {
  await page.route('**/api/payroll/sources/sync', (route) => {
    const key = new URLSearchParams(route.request().postData() || '').get('source');
    const refused = key === 'labor_share' || key === 'health_grade';
    route.fulfill({ status: refused ? 502 : 200, contentType: 'application/json',
      body: JSON.stringify(refused ? { ok: false, msg: '官方資料目錄暫時無法連線' } : { ok: true, msg: '已取得新版本' }) });
  });
  await openView(page, 'payroll/settings/sources', '/api/payroll/sources');
  await page.waitForSelector('#payroll-source-rows [data-payroll-activate]');
  await page.click('#payroll-sources-sync-all');
  const text = await feedback(page, 'payroll-sources-feedback', /^同步完成/);
  assert.equal(text, '同步完成，5/7 項成功。未成功：勞就保保險費分擔金額表：官方資料目錄暫時無法連線；健保投保金額分級表：官方資料目錄暫時無法連線');
  assert.equal(await page.getAttribute('#payroll-sources-feedback', 'class'), 'feedback pre-line warn-text');
  await page.unroute('**/api/payroll/sources/sync');

  const pending = page.locator('#payroll-source-rows [data-status="pending"]');
  assert.equal(await pending.textContent(), '核准並確認適用日');
  assert.equal(await page.locator('#payroll-source-rows [data-status="active"]').first().textContent(), '調整適用起日');
  assert.equal(await page.getAttribute('#payroll-source-rows a >> nth=0', 'rel'), 'noopener noreferrer');
  await pending.click();
  await page.waitForSelector('#payroll-source-dialog[open]');
  assert.equal(await page.textContent('#payroll-source-dialog-submit'), '核准並啟用此版本');
  assert.match(await page.textContent('#payroll-source-dialog-name'), /^withholding_table 表 · 核准新版本$/);
  assert.equal(await page.textContent('#payroll-source-dialog-hash'), sha(TABLES.withholding_table));
  // 2026-13 is no month: the field gives it up and nothing is sent.
  let sent = 0;
  page.on('request', (r) => { if (new URL(r.url()).pathname === '/api/payroll/sources/activate') sent++; });
  await page.evaluate(() => { document.getElementById('payroll-source-dialog-month').value = '2026-13'; });
  await page.click('#payroll-source-dialog-submit');
  assert.equal(await feedback(page, 'payroll-source-dialog-feedback', /./), '請選擇有效的適用月份。');
  assert.equal(sent, 0);
  await page.fill('#payroll-source-dialog-month', '2025-01');
  const activated = page.waitForResponse((r) => new URL(r.url()).pathname === '/api/payroll/sources/activate');
  await page.click('#payroll-source-dialog-submit');
  const body = new URLSearchParams((await activated).request().postData());
  assert.equal(body.get('applicable_from'), '2025-01-01');
  await page.waitForFunction((id) => !document.getElementById(id).open, 'payroll-source-dialog');
  assert.equal(await feedback(page, 'payroll-sources-feedback', /已將/), '已將此官方資料版本設為待薪資計算使用；舊版本保留');
  await page.waitForFunction(() => !document.querySelector('#payroll-source-rows [data-status="pending"]'));
  await page.screenshot({ path: join(artifacts, 'payroll_sources.png'), fullPage: true });
});

test('the template numbers are checked by the screen and a blank is saved as null', async () => {
  await openView(page, 'payroll/profiles', '/api/payroll/setup');
  await page.waitForSelector('[data-template-card="general_office"]');
  const card = page.locator('[data-template-card="general_office"]');
  await card.locator('summary').click();
  const field = card.locator('[data-parameter-key="late_grace_minutes"]');
  let sent = 0;
  page.on('request', (r) => { if (new URL(r.url()).pathname === '/api/payroll/templates/parameters') sent++; });
  for (const bad of ['-1', '1.5']) {
    await field.fill(bad);
    await card.locator('[data-save-template-parameters]').click();
    await page.waitForSelector('#toast.show');
    assert.equal(await page.textContent('#toast'), '遲到寬限（分鐘）請填寫非負整數或留白');
    await page.evaluate(() => document.getElementById('toast').classList.remove('show'));
  }
  assert.equal(sent, 0);
  await field.fill('');
  const saved = page.waitForResponse((r) => new URL(r.url()).pathname === '/api/payroll/templates/parameters');
  await card.locator('[data-save-template-parameters]').click();
  const params = JSON.parse(new URLSearchParams((await saved).request().postData()).get('parameters'));
  assert.equal(params.late_grace_minutes, null);
  assert.deepEqual(Object.keys(params), ['late_grace_minutes', 'leave_allowances', 'salary_rates', 'official_rate_tables']);
});

test('pay settings: a non-resident is locked out of the period; a resident is saved as a new version', async () => {
  await page.waitForSelector('#pp-user option[value="1"]', { state: 'attached' });
  await page.selectOption('#pp-user', '1');
  assert.equal(await page.inputValue('#pp-effective'), await page.evaluate(() => document.getElementById('pp-month').value + '-01'));
  await page.fill('#pp-note', '');
  await page.selectOption('#pp-tax-residency', 'nonresident');
  assert.equal(await page.isChecked('#pp-included'), false);
  assert.equal(await page.isDisabled('#pp-included'), true);
  assert.equal(await page.inputValue('#pp-note'), '非居住者，需專業人員另行計算');
  await page.selectOption('#pp-tax-residency', 'resident');
  assert.equal(await page.isDisabled('#pp-included'), false);
  await page.check('#pp-included');
  await page.fill('#pp-note', '');

  await page.fill('#pp-month', MONTH);
  await page.dispatchEvent('#pp-month', 'change');
  await page.waitForFunction(() => document.getElementById('pp-effective').value === '2025-05-01');
  await page.fill('#pp-effective', '2025-01-01');
  await page.selectOption('#pp-tax-residency', 'resident');
  await page.fill('#pp-base', '45000');
  await page.fill('#pp-labor', '45800');
  await page.fill('#pp-health', '45800');
  await page.fill('#pp-pension', '48200');
  await page.fill('#pp-disaster', '0.21');
  const saved = page.waitForResponse((r) => new URL(r.url()).pathname === '/api/payroll/profile/save');
  await page.click('#payroll-profile-submit');
  const body = new URLSearchParams((await saved).request().postData());
  assert.equal(body.get('disaster_rate_bp'), '21');
  assert.equal(await feedback(page, 'payroll-profile-feedback', /./), '薪資設定已新增版本；既有月份與舊版本不變');
  await page.waitForFunction(() => /計入/.test(document.getElementById('payroll-profile-rows').textContent));
  await page.screenshot({ path: join(artifacts, 'payroll_profiles.png'), fullPage: true });
});

test('a whole month: an item, the attendance import, the calculation, approval, the CSV and the payslip', async () => {
  // Readiness while a source is pending again: the calculation stays disabled and the notice names it.
  sqlite(stage.db, "UPDATE payroll_source_versions SET status='pending',applicable_from='' WHERE source_key='labor_share'");
  await page.evaluate(() => { document.getElementById('payroll-month').value = '2025-05'; });
  await openView(page, 'payroll/calculate', '/api/payroll/runs');
  await page.waitForFunction(() => /試算前還需核准：勞就保分擔。/.test(document.getElementById('payroll-source-readiness').textContent));
  assert.equal(await page.isDisabled('#payroll-calculate'), true);
  sqlite(stage.db, "UPDATE payroll_source_versions SET status='active',applicable_from='2025-01-01' WHERE source_key='labor_share'");
  await page.click('#payroll-calculate-refresh');
  await page.waitForFunction(() => !document.getElementById('payroll-calculate').disabled);
  assert.match(await page.textContent('#payroll-period-status'), /考勤月結已鎖定 · 可建立薪資試算/);

  await page.selectOption('#pi-user', '1');
  await page.fill('#pi-label', '交通津貼');
  await page.fill('#pi-paid-on', '2025-05-31');
  await page.fill('#pi-amount', '3000');
  await page.fill('#pi-note', '五月份交通補助');
  await page.click('#payroll-item-submit');
  await page.waitForFunction(() => /交通津貼/.test(document.getElementById('payroll-item-rows').textContent));

  await page.click('#payroll-import-att-btn');
  await page.waitForSelector('#payroll-att-import-dialog[open]');
  assert.match(await page.textContent('#payroll-att-import-desc'), /^2025-05（考勤月結 v1）：以下加班費與請假扣款/);
  assert.equal(await page.locator('#payroll-att-import-list [data-att-imp-idx]').count(), 1);
  assert.equal(await page.textContent('[data-att-imp-amt="0"]'), '375');  // 1.5 h × 4/3 × 45,000 ÷ 240
  // The import stores the amount it recomputes, so the screen offers no amount to edit and sends the suggested one.
  assert.equal(await page.locator('#payroll-att-import-list input:not([type="checkbox"])').count(), 0);
  const [imported] = await Promise.all([
    page.waitForRequest((r) => new URL(r.url()).pathname === '/api/payroll/attendance-import' && r.method() === 'POST'),
    page.click('#payroll-att-import-submit'),
  ]);
  assert.deepEqual(JSON.parse(new URLSearchParams(imported.postData()).get('items')).map((i) => i.amount), [375]);
  await page.waitForFunction((id) => !document.getElementById(id).open, 'payroll-att-import-dialog');
  assert.equal(sqlite(stage.db, "SELECT amount FROM payroll_items WHERE label='加班費（考勤試算）'"), '375');
  assert.equal(await feedback(page, 'payroll-item-feedback', /已將/), '已將 1 筆考勤試算項目帶入 2025-05 薪資變動項目（僅供試算，可於下方調整）');
  await page.waitForFunction(() => /加班費（考勤試算）/.test(document.getElementById('payroll-item-rows').textContent));
  // Opened again, the imported row starts unchecked and is marked.
  await page.click('#payroll-import-att-btn');
  await page.waitForSelector('#payroll-att-import-dialog[open]');
  assert.equal(await page.isChecked('[data-att-imp-idx="0"]'), false);
  assert.match(await page.textContent('#payroll-att-import-list'), /（已有同名項目）/);
  await page.click('#payroll-att-import-submit');
  assert.equal(await feedback(page, 'payroll-att-import-feedback', /./), '請至少勾選一筆項目。');
  await page.click('#payroll-att-import-cancel');

  await page.click('#payroll-calculate');
  await page.waitForSelector('[data-payroll-approve]');
  assert.match(await page.textContent('#payroll-run-content'), /v1 · 待覆核/);
  await page.screenshot({ path: join(artifacts, 'payroll_calculate.png'), fullPage: true });

  // A second payroll account approves: made by the administrator, signed in through the forced password change.
  const groups = await page.evaluate(() => getJson('/api/auth/groups'));
  const group = groups.groups.find((g) => String(g.permissions || '').split(',').includes('system')) || groups.groups[0];
  const made = await page.evaluate((g) => post('/api/auth/account/save', { id: '', username: 'reviewer', role: 'general', person_user_no: '',
    manager_user_nos: '', scope_departments: '', groups: g, enabled: '1', email: 'reviewer@example.com', password: 'reviewer-first-pass', current_password: '' }), group.id);
  assert.equal(made.ok, true, made.msg);
  const reviewer = await stage.newPage({ acceptDownloads: true });
  await reviewer.goto(base + '/login');
  await reviewer.fill('#username', 'reviewer');
  await reviewer.fill('#password', 'reviewer-first-pass');
  await Promise.all([reviewer.waitForURL(base + '/'), reviewer.click('#submit')]);
  await reviewer.waitForSelector('#password-dialog[open]');
  assert.equal(await reviewer.textContent('#password-title'), '首次登入：請先更改密碼');
  assert.equal(await reviewer.textContent('#password-crumb'), '帳號安全');
  await reviewer.fill('#password-current', 'reviewer-first-pass');
  await reviewer.fill('#password-new', 'reviewer-second-pass');
  await reviewer.fill('#password-confirm', 'reviewer-second-pass');
  await Promise.all([reviewer.waitForNavigation(), reviewer.click('#password-submit')]);
  await reviewer.waitForFunction(() => document.getElementById('session-info').textContent === 'reviewer');
  // The start-up opens the set-up wizard of the new installation after the session line; a page opened before
  // that would be replaced by it.
  await reviewer.waitForSelector('section[data-view="system/wizard"]:not([hidden])');
  await reviewer.evaluate(() => { document.getElementById('payroll-month').value = '2025-05'; });
  await openView(reviewer, 'payroll/calculate', '/api/payroll/runs');
  await reviewer.click('[data-payroll-approve]');
  assert.equal(await feedback(reviewer, 'payroll-run-feedback', /覆核/), '覆核完成；薪資版本已鎖定並保留快照。');
  await reviewer.waitForFunction(() => /v1 · 已定稿/.test(document.getElementById('payroll-run-content').textContent));
  await reviewer.waitForSelector('[data-payroll-reopen]');

  await page.click('#payroll-calculate-refresh');
  await page.waitForFunction(() => /v1 · 已定稿/.test(document.getElementById('payroll-run-content').textContent));
  const [file] = await Promise.all([page.waitForEvent('download'), page.click('[data-payroll-export]')]);
  assert.equal(file.suggestedFilename(), '薪資_2025-05_v1.csv');
  const csv = readFileSync(await file.path(), 'utf8');
  const lines = csv.replace(/^\ufeff/, '').split('\r\n');
  assert.equal(lines[0], '"月份","版本","人員","應發","勞保就保","健保","個人補充保費","扣繳","員工勞退自提","其他扣款","實發","人員公司成本（未含公司補充保費）","公司補充保費彙總"');
  assert.match(lines[1], /^"2025-05","v1","'=王小明","48375",/);
  assert.match(lines[2], /^"公司補充保費費基"(,""){11},"/);

  const [slip] = await Promise.all([page.waitForEvent('popup'), page.click('[data-payroll-slip="1:1"]')]);
  await slip.waitForLoadState();
  assert.equal(await slip.title(), '薪資單 =王小明');
  const slipText = await slip.textContent('body');
  assert.match(slipText, /薪資明細2025-05 · v1 · 已定稿/);
  assert.match(slipText, /本薪45,000 元/);
  assert.match(slipText, /加班費（考勤試算）375 元/);
  assert.match(slipText, /勞保／就保-1,145 元/);
  await slip.close();
  assert.deepEqual(stage.errors, []);
});

test('the shared dialogs stand in their order after the main area, with the payroll module off', async () => {
  const off = await page.evaluate(() => post('/api/modules/save', { scenario: 'company', attendance: 'on', payroll: '' }));
  assert.equal(off.ok, true, off.msg);
  await page.goto(base + '/#system/accounts');
  await page.reload();
  await page.waitForFunction(() => document.body.classList.contains('mod-pay-off'));
  const placed = await page.evaluate((ids) => {
    const main = document.getElementById('main');
    const els = ids.map((id) => document.getElementById(id));
    const missing = ids.filter((id, i) => !els[i]);
    let ordered = true;
    for (let i = 1; i < els.length; i++) {
      if (els[i - 1] && els[i] && !(els[i - 1].compareDocumentPosition(els[i]) & Node.DOCUMENT_POSITION_FOLLOWING)) ordered = false;
    }
    const afterMain = els.every((el) => el && !main.contains(el) && (main.compareDocumentPosition(el) & Node.DOCUMENT_POSITION_FOLLOWING));
    const toast = document.getElementById('toast');
    const planned = document.getElementById('planned-view');
    return { missing, ordered, afterMain, toastAfterMain: !main.contains(toast), plannedLast: main.lastElementChild === planned };
  }, SHARED);
  assert.deepEqual(placed.missing, []);
  assert.equal(placed.ordered, true);
  assert.equal(placed.afterMain, true);
  assert.equal(placed.toastAfterMain, true);
  assert.equal(placed.plannedLast, true);
  const texts = await page.evaluate(() => ({
    email: [document.getElementById('email-submit').textContent, document.getElementById('email-logout').textContent],
    password: [document.getElementById('password-close').textContent, document.getElementById('password-submit').textContent],
    cols: ['lgx-cols-save', 'lgx-cols-reset', 'lgx-cols-cancel'].map((id) => document.getElementById(id).textContent),
  }));
  assert.deepEqual(texts, { email: ['儲存並繼續', '登出'], password: ['稍後', '更新密碼'], cols: ['儲存', '恢復預設', '取消'] });
});

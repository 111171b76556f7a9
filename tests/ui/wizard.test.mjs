// Browser test of the set-up wizard run step by step to completion against the real program: the scenario kept,
// the company name saved with a changed cut-off that is confirmed first, the read-only probe of a simulator program
// on the wizard's fixed port and station, a payroll template, a backup folder tested and saved as the second daily
// backup's folder, and the finished state. Screenshots of the steps are kept.
//   VORN_ACCESS_PROGRAM  the built vorn_access
//   VORN_CONTROLLER_SIM  the built vorn_controller_sim
//   VORN_UI_ARTIFACTS    where screenshots are kept
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startSignedIn, startProgram, stopProgram, artifacts } from './ui_harness.mjs';

// The wizard probes port 1621, station 4: the simulator listens there on an address of this test's own.
const SIM_HOST = '127.0.63.4';
let sim, stage, page, folder;
const dialogs = [];

before(async () => {
  sim = (await startProgram(process.env.VORN_CONTROLLER_SIM, ['--host', SIM_HOST, '--port', '1621', '--stations', '4'],
    /模擬卡機監聽/)).child;
  ({ stage, page } = await startSignedIn(null, { acceptDialogs: false }));
  page.on('dialog', (d) => { dialogs.push(d.message()); d.accept(); });
  folder = mkdtempSync(join(tmpdir(), 'vorn-wizard-backup-'));
});

after(async () => {
  if (stage) await stage.stop();
  await stopProgram(sim);
  if (folder) rmSync(folder, { recursive: true, force: true });
});

async function atStep(n, title) {
  await page.waitForFunction((s) => document.getElementById('wz-progress').textContent === '第 ' + s + ' 步／8 步 · 進行中', n);
  assert.equal(await page.textContent('#wz-title'), title);
  assert.equal(await page.isVisible('#wz-step-' + n), true);
}
// Next, then the wait until the step's apply and save are done (the buttons are disabled meanwhile).
async function next() {
  await page.click('#wz-next');
  await page.waitForFunction(() => !document.getElementById('wz-next').disabled);
}
const get = (path) => page.evaluate(async (p) => (await fetch(p)).json(), path);

test('the wizard runs through its eight steps and applies each one', async () => {
  await atStep(1, '管理者與主機用途');
  assert.equal(await page.textContent('#wz-user'), 'admin@example.com');
  assert.equal(await page.isChecked('input[name="host_role"][value="standalone"]'), true);
  await page.check('input[name="host_role"][value="branch"]');
  assert.equal(await page.isVisible('#wz-branch-box'), true);
  await page.check('input[name="host_role"][value="standalone"]');
  await next();

  // Step 2 keeps the company scenario (no reload) and has no skip.
  await atStep(2, '使用情境與安裝方式');
  assert.equal(await page.isHidden('#wz-skip'), true);
  assert.equal(await page.isChecked('input[name="usage_scenario"][value="company"]'), true);
  assert.equal(await page.isChecked('input[name="installation_mode"][value="fresh"]'), true);
  await page.check('input[name="installation_mode"][value="701"]');
  assert.equal(await page.isVisible('#wz-migrate-link'), true);
  await page.check('input[name="installation_mode"][value="fresh"]');
  await next();

  // Step 3: a name is required; the changed cut-off is confirmed before the save.
  await atStep(3, '公司資料');
  await page.fill('[data-wz="company_name"]', '');
  await next();
  assert.equal(await page.textContent('#wz-step-feedback'), '請填寫公司名稱；也可以選擇略過。');
  await page.fill('[data-wz="company_name"]', '測試科技股份有限公司');
  assert.equal(await page.inputValue('[data-wz="attendance_day_cutoff"]'), '03:59');
  await page.fill('[data-wz="attendance_day_cutoff"]', '04:30');
  await next();
  assert.ok(dialogs.includes('換日時間將由 03:59 改為 04:30。未結算歷史資料會依新規則重算。要保存嗎？'), dialogs.join('|'));
  await atStep(4, '連接卡機');
  const company = await get('/api/setup-wizard/company');
  assert.equal(company.company_name, '測試科技股份有限公司');
  assert.equal(company.attendance_day_cutoff, '04:30');
  await page.screenshot({ path: join(artifacts, 'wizard-step4.png'), fullPage: true });

  // Step 4: the read-only probe answers from the simulator; an empty address is refused in the browser.
  await page.click('#wz-probe');
  assert.equal(await page.textContent('#wz-step-feedback'), '請先輸入卡機 IP。');
  await page.fill('[data-wz="card_machine_ip"]', SIM_HOST);
  await page.click('#wz-probe');
  await page.waitForFunction(() => /^已回覆：站號 4，型號 .+。尚未確認臉部協定。$/.test(document.getElementById('wz-step-feedback').textContent),
    null, { timeout: 30000 });
  await next();

  // Step 5: a payroll template.
  await atStep(5, '行業與薪資');
  assert.equal(await page.isChecked('input[name="industry_template_id"][value="none"]'), true);
  await page.check('input[name="industry_template_id"][value="general_office"]');
  await next();

  await atStep(6, '人員資料');
  assert.equal(await page.isChecked('input[name="people_import_method"][value="later"]'), true);
  await next();

  // Step 7: the folder is tested, then saved as the second daily backup's folder after a confirmation.
  await atStep(7, '備份位置');
  await page.fill('[data-wz="backup_location"]', folder);
  await page.click('#wz-backup-test');
  await page.waitForFunction(() => document.getElementById('wz-step-feedback').textContent === '備份資料夾可寫入；測試暫存檔已移除');
  const before = await get('/api/backups/schedule');
  await next();
  assert.ok(dialogs.includes('將第二份每日備份位置改為：' + folder + '。要保存此設定嗎？'), dialogs.join('|'));
  await atStep(8, '完成檢查');
  const schedule = await get('/api/backups/schedule');
  assert.equal(schedule.secondary_dir, folder);
  assert.equal(schedule.local_retention, before.local_retention);
  assert.equal(schedule.secondary_retention, before.secondary_retention);

  // Step 8 finishes.
  assert.equal(await page.textContent('#wz-next'), '完成並保存');
  await page.click('#wz-next');
  await page.waitForFunction(() => document.getElementById('wz-progress').textContent === '第 8 步／8 步 · 已完成（可重新設定）');
  const state = await get('/api/setup-wizard/state');
  assert.equal(state.completed, true);
  assert.equal(state.step, 8);
  assert.equal(state.data.company_name, '測試科技股份有限公司');
  assert.equal(state.data.card_machine_ip, SIM_HOST);
  assert.equal(state.data.industry_template_id, 'general_office');
  assert.equal(state.data.backup_location, folder);
  await page.screenshot({ path: join(artifacts, 'wizard-done.png'), fullPage: true });

  // A finished wizard no longer opens on its own at sign-in.
  await page.goto(stage.base + '/');
  await page.waitForSelector('section[data-view="log/list"]:not([hidden])');
  assert.deepEqual(stage.errors, []);
});

test('back and skip move without applying the step', async () => {
  await page.goto(stage.base + '/#system/wizard');
  await page.waitForFunction(() => document.getElementById('wz-progress').textContent === '第 8 步／8 步 · 已完成（可重新設定）');
  await page.click('#wz-back');
  await page.waitForFunction(() => document.getElementById('wz-progress').textContent === '第 7 步／8 步 · 進行中');
  // Skip leaves an empty backup folder untested and unsaved.
  await page.fill('[data-wz="backup_location"]', '');
  await page.click('#wz-skip');
  await page.waitForFunction(() => document.getElementById('wz-progress').textContent === '第 8 步／8 步 · 進行中');
  assert.equal((await get('/api/backups/schedule')).secondary_dir, folder);
});

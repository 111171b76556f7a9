// Browser test of the legacy migration page (舊系統整體匯入) against the real program, on fixture legacy folders
// written by vorn_legacy_folder_stage at the default drive paths: the browser's conversion of a picked 701Kelvo
// folder against the server's reader of the same files (expiries and name tables included), the preview of picked
// and of typed folders, a misnamed punch file refused before anything is sent, a stale scan's reply ignored, the
// apply with the collection pause, the resume refused while the legacy server runs, the export preview, and the
// page with the attendance module off.
//   VORN_ACCESS_PROGRAM        the built vorn_access
//   VORN_LEGACY_FOLDER_STAGE   the built vorn_legacy_folder_stage
//   VORN_UI_ARTIFACTS          where screenshots are kept
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, writeFileSync, readFileSync, chmodSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, delimiter } from 'node:path';
import { startSignedIn, sqlite, artifacts } from './ui_harness.mjs';

let stage, page, kelvo, voveda, misnamed, bin;
const dialogs = [];

// A tasklist stand-in on the server's PATH that lists what tasks.txt beside it holds.
function fakeTasklist() {
  bin = mkdtempSync(join(tmpdir(), 'vorn-tasklist-'));
  writeFileSync(join(bin, 'tasklist'), '#!/bin/sh\ncat "$(dirname "$0")/tasks.txt"\n');
  chmodSync(join(bin, 'tasklist'), 0o755);
  writeFileSync(join(bin, 'tasks.txt'), '"VorIvurer.exe","4242","Services","0","12,345 K"\r\n');
  process.env.PATH = bin + delimiter + process.env.PATH;
}

before(async () => {
  fakeTasklist();
  ({ stage, page } = await startSignedIn('system/migration', {
    acceptDialogs: false,
    acceptDownloads: true,
    prepare: () => {
      [kelvo, voveda, misnamed] = execFileSync(process.env.VORN_LEGACY_FOLDER_STAGE, [process.env.VORN_WINDOWS_ROOT], { encoding: 'utf8' })
        .trim().split('\n');
    },
  }));
  page.on('dialog', (d) => { dialogs.push(d.message()); d.accept(); });
});

after(async () => {
  if (stage) await stage.stop();
  if (bin) rmSync(bin, { recursive: true, force: true });
});

const feedback = () => page.textContent('#mig-feedback');
async function scan() {
  await page.evaluate(() => { document.getElementById('mig-feedback').textContent = ''; });
  await page.click('#mig-scan');
  await page.waitForFunction(() => {
    const t = document.getElementById('mig-feedback').textContent;
    return t !== '' && t !== '正在讀取並掃描 701 資料…';
  }, null, { timeout: 60000 });
  return feedback();
}
const preview = () => page.evaluate(() => MIG.preview);

test('the browser converts a picked 701Kelvo folder to the same people text as the server reader', async () => {
  await page.setInputFiles('#mig-client-files', kelvo);
  await page.waitForSelector('#mig-client-picked:not([hidden])');
  assert.match(await page.textContent('#mig-client-picked'), /^已選取資料夾「701Kelvo」（\d+ 個檔案）；不使用上面的路徑。$/);
  const [browser, server] = await page.evaluate(async () => [
    (await convertKelvoFolder(MIG.picked.client.files)).users,
    await (await fetch('/api/people/import/default-usr')).text(),
  ]);
  assert.equal(browser, server);
  const lines = browser.split('\r\n');
  assert.equal(lines.length, 5);  // header, three people, the empty end
  // Position 4: the trimmed name, the card-or-PIN mode, the expiry switch from bit 2 of byte 5, the department's name.
  const four = lines[3].split('","');
  assert.deepEqual([four[0], four[1], four[4], four[19], four[21], four[22], four[23]],
    ['"4', '林志豪', '2:00016', '2', '2026-12-31', '1', '業務部']);
});

test('picked and typed folders give the same preview, and a misnamed punch file is refused in the browser', async () => {
  await page.setInputFiles('#mig-server-files', voveda);
  assert.equal(await scan(), '掃描完成；請核對預覽後按「確認匯入」。');
  const picked = await preview();
  assert.equal(await page.isVisible('#mig-confirm-bar'), true);
  assert.equal(await page.locator('#mig-people-rows tbody tr').count(), 3);
  assert.equal(await page.locator('#mig-punch-days tbody tr').count(), 2);
  const cards = await page.textContent('#mig-cards');
  assert.match(cards, /701 時段2 個/);
  assert.match(await page.textContent('#mig-groups'), /不匯入：.*701Kelvo\\Default\.acc/);

  // The typed default paths read the same files on the server.
  await page.click('#mig-defaults');
  assert.equal(await page.isHidden('#mig-confirm-bar'), true);
  assert.equal(await scan(), '掃描完成；請核對預覽後按「確認匯入」。');
  const typed = await preview();
  const counts = (j) => [j.users.total, j.users.create, j.punches.total_unique, j.sources.time_zone_count, j.sources.holiday_count,
    j.sources.special_holiday_count, j.sources.event_count, j.sources.days.join(',')];
  assert.deepEqual(counts(picked), counts(typed));
  assert.deepEqual(picked.users.rows.map((r) => [r.user_no, r.name, r.card, r.expiry_enabled]),
    typed.users.rows.map((r) => [r.user_no, r.name, r.card, r.expiry_enabled]));

  // A .dut file not named YYYYMMDD.dut: nothing is sent.
  let sent = 0;
  const count = (req) => { if (req.url().includes('/api/legacy/install/preview')) sent++; };
  page.on('request', count);
  await page.setInputFiles('#mig-server-files', misnamed);
  assert.equal(await scan(), '701Voveda 有 1 個 .dut 檔名不是 YYYYMMDD.dut，請先確認來源。');
  page.off('request', count);
  assert.equal(sent, 0);
  assert.equal(await page.isHidden('#mig-confirm-bar'), true);
});

test('a second scan started before the first one answered wins', async () => {
  await page.click('#mig-defaults');
  // The first scan's request is held until the second scan has been shown.
  let release;
  const held = new Promise((resolve) => { release = resolve; });
  let first = true;
  await page.route('**/api/legacy/install/preview', async (route) => {
    if (first) { first = false; release(route); return; }
    await route.continue();
  });
  await page.fill('#mig-from', '2024-03-02');
  await page.click('#mig-scan');
  const firstRoute = await held;
  await page.fill('#mig-from', '');
  assert.equal(await scan(), '掃描完成；請核對預覽後按「確認匯入」。');
  const stale = page.waitForResponse((r) => r.url().includes('/api/legacy/install/preview') && r.request().postData().includes('date_from=2024-03-02'));
  await firstRoute.continue();
  await (await stale).finished();
  // One more round trip to the server lets the page finish reading the stale reply.
  await page.evaluate(async () => (await fetch('/api/auth/me')).json());
  await page.unroute('**/api/legacy/install/preview');
  // The shown preview is the second scan's: both days.
  assert.deepEqual((await preview()).sources.days, ['2024-03-01', '2024-03-02']);
});

test('the picked folders are imported with collection paused, and the resume is refused while the legacy server runs', async () => {
  await page.setInputFiles('#mig-client-files', kelvo);
  await page.setInputFiles('#mig-server-files', voveda);
  assert.equal(await scan(), '掃描完成；請核對預覽後按「確認匯入」。');
  await page.screenshot({ path: join(artifacts, 'migration-preview.png'), fullPage: true });
  dialogs.length = 0;
  await page.click('#mig-apply');
  await page.waitForFunction(() => document.getElementById('toast').textContent === '舊系統資料匯入完成；事件收取暫停中。', null, { timeout: 120000 });
  assert.match(dialogs[0], /^確認匯入 701 資料？/);
  assert.match(dialogs[0], /匯入時 .+ 事件收取會暫停，直到確認 701Voveda 已停止。$/);
  assert.doesNotMatch(dialogs[0], /\{\{BRAND\}\}/);
  await page.waitForSelector('#mig-resume:not([hidden])');
  assert.match(await page.textContent('#mig-resume-note'), /^已處理 3 位人員、\d+ 筆考勤及 2 筆歷史通行事件。事件收取已暫停；/);
  assert.equal(sqlite(stage.db, 'SELECT name||char(9)||card_tag FROM users WHERE user_no=4'), '林志豪\t131088');
  assert.equal(sqlite(stage.db, "SELECT count(*) FROM migration_backups WHERE label IN ('701 整體匯入前','701 整體匯入完成')"), '2');

  // The legacy server still runs: the resume is refused and the hold stays.
  dialogs.length = 0;
  await page.click('#mig-resume-btn');
  await page.waitForFunction(() => /VorIvurer\.exe/.test(document.getElementById('mig-resume-feedback').textContent));
  assert.match(dialogs[0], /^請先在 Windows 工作管理員確認 VorIvurer\.exe（701Voveda）已停止。/);
  assert.equal(await page.isVisible('#mig-resume'), true);
  // Reopened, the page shows the stored hold; once the legacy server is gone the resume goes through.
  await page.reload();
  await page.waitForSelector('#mig-resume:not([hidden])');
  assert.match(await page.textContent('#mig-resume-note'), /事件收取仍暫停（包含服務重新啟動後）/);
  writeFileSync(join(bin, 'tasks.txt'), 'INFO: No tasks are running which match the specified criteria.\r\n');
  await page.click('#mig-resume-btn');
  await page.waitForSelector('#mig-resume[hidden]', { state: 'attached' });
});

test('the export to the legacy formats is previewed before its download', async () => {
  assert.equal(await page.isDisabled('#mig-export-download'), true);
  const today = await page.evaluate(() => localDateInput());
  assert.equal(await page.inputValue('#mig-export-to'), today);
  await page.fill('#mig-export-from', '2024-03-01');
  await page.fill('#mig-export-to', '2024-03-31');
  await page.click('#mig-export-preview');
  await page.waitForFunction(() => document.getElementById('mig-export-feedback').textContent !== '');
  assert.match(await page.textContent('#mig-export-feedback'), /^可以匯出：進出紀錄 \d+ 筆/);
  assert.equal(await page.isDisabled('#mig-export-download'), false);
  const [zip] = await Promise.all([page.waitForEvent('download'), page.click('#mig-export-download')]);
  assert.equal(zip.suggestedFilename(), '匯出回701_20240301-20240331.zip');
  const bytes = readFileSync(await zip.path());
  assert.equal(bytes.subarray(0, 2).toString('latin1'), 'PK');
  await page.fill('#mig-export-year', '2025');
  assert.equal(await page.isDisabled('#mig-export-download'), true);
});

test('with the attendance module off the page shows for system and people, and its scan shows the refusal', async () => {
  const saved = await page.evaluate(async () => post('/api/modules/save', { scenario: 'community', attendance: 'off', payroll: 'off' }));
  assert.equal(saved.ok, true, saved.msg);
  await page.goto(stage.base + '/#system/migration');
  await page.reload();
  await page.waitForSelector('section[data-view="system/migration"]:not([hidden])');
  const nav = await page.$$eval('#modules .navitem', (items) => items.map((b) => b.dataset.module));
  assert.ok(!nav.includes('attendance'), nav.join(','));
  await page.click('#mig-defaults');
  assert.equal(await scan(), '需要管理者權限；沒有匯入任何資料。');
  assert.deepEqual(stage.errors, []);
});

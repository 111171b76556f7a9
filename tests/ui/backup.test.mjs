// Browser test of the backup page (備份與還原) against the real program: a group that switches the page off, a
// restore point made and downloaded, a full restore with its confirmation and the collection hold it leaves, an
// external backup file loaded, a point whose file went missing, and clear-all back to a fresh installation.
//   VORN_ACCESS_PROGRAM  the built vorn_access
//   VORN_UI_ARTIFACTS    where screenshots are kept
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { startSignedIn, sqlite, artifacts } from './ui_harness.mjs';

let stage, page, downloaded;

// The server makes its daily restore point from 02:00 local time, on its first pass after starting: the stage runs
// in a zone where it is just past midnight now (a POSIX zone whose offset is the hours left in the UTC day), so no
// daily point joins the ones this test counts.
const hoursLeft = (24 - new Date().getUTCHours()) % 24;
process.env.TZ = hoursLeft === 0 ? 'STG0' : 'STG-' + hoursLeft;
const dialogs = [];

before(async () => {
  ({ stage, page } = await startSignedIn(null, { acceptDialogs: false, acceptDownloads: true }));
  page.on('dialog', (d) => { dialogs.push(d.message()); d.accept(); });
});

after(async () => {
  if (stage) await stage.stop();
});

const feedback = () => page.textContent('#bk-points-feedback');
// Opens the page afresh: a new start-up reads the account (and what its group switched off) again.
async function openBackup() {
  await page.goto('about:blank');
  await page.goto(stage.base + '/#system/backup');
  await page.waitForSelector('section[data-view="system/backup"]:not([hidden])');
  await page.waitForFunction(() => document.getElementById('bk-site-text').textContent.startsWith('目前資料：'));
}

test('a group that switches the backup page off hides it from an account with the system word', async () => {
  sqlite(stage.db, "INSERT INTO auth_group_denied(group_id,item) SELECT group_id,'system.backup' FROM auth_account_groups");
  await page.goto('about:blank');
  await page.goto(stage.base + '/#system/backup');
  await page.waitForSelector('section[data-view="log/list"]:not([hidden])');
  assert.equal(await page.isHidden('section[data-view="system/backup"]'), true);
  await page.click('#account-btn');
  await page.click('#system-open');
  await page.waitForSelector('section[data-view="system/accounts"]:not([hidden])');
  const links = await page.$$eval('#subnav [data-go]', (bs) => bs.map((b) => b.dataset.go));
  assert.ok(!links.includes('system/backup') && links.includes('system/updates'), links.join(','));
  sqlite(stage.db, "DELETE FROM auth_group_denied WHERE item='system.backup'");
});

test('a restore point is made, listed, downloaded and restored, and collection waits for the confirmation', async () => {
  await openBackup();
  assert.equal(await feedback(), '尚無安全還原點');
  assert.equal(await page.textContent('#bk-site-text'), '目前資料：（未命名，可在首次設定精靈填社區或公司名稱） · 0 位人員 · 0 台卡機');
  assert.equal(await page.getAttribute('#bk-clear-confirm', 'placeholder'), '輸入「清空」確認');
  await page.waitForFunction(() => document.getElementById('bk-daily-status').textContent === '每日凌晨 02:00 執行；尚無成功紀錄。');
  assert.equal(await page.textContent('#bk-cloud-badge'), '未註冊');

  await page.click('#bk-create');
  await page.waitForFunction(() => /^已建立並驗證手動安全備份 #\d+。$/.test(document.getElementById('bk-points-feedback').textContent));
  await page.waitForFunction(() => document.getElementById('toast').textContent === '本機安全備份已建立。');
  const row = page.locator('[data-bk-point]').first();
  assert.match(await row.locator('td').first().textContent(), /手動備份$/);
  assert.equal(await row.locator('[data-bk-state]').textContent(), '可用 · 還原前會再驗證');

  const [download] = await Promise.all([page.waitForEvent('download'), row.locator('[data-bk-download]').click()]);
  downloaded = join(stage.db + '-downloaded.sqlite');
  await download.saveAs(downloaded);
  assert.match(download.suggestedFilename(), /\.sqlite$/);
  assert.equal(readFileSync(downloaded).subarray(0, 16).toString('latin1'), 'SQLite format 3\u0000');
  await page.waitForFunction(() => document.getElementById('bk-points-feedback').textContent === '備份已下載。檔案未加密，請妥善保管。');

  // A change after the point, undone by the restore.
  sqlite(stage.db, "INSERT INTO users(user_no,card_tag,name) VALUES(7,70007,'還原後消失')");
  await page.click('#bk-refresh');
  await page.waitForFunction(() => document.getElementById('bk-site-text').textContent.includes(' · 1 位人員'));
  const label = await page.evaluate(() => BK.points[BK.points.length - 1].label);
  dialogs.length = 0;
  await page.locator('[data-bk-point]').last().locator('[data-bk-restore]').click();
  await page.waitForFunction(() => document.getElementById('toast').textContent === '資料庫已還原，請重新登入。', null, { timeout: 60000 });
  assert.equal(dialogs[0], '確定完整還原至「' + label + '」？\n\n系統會先保護目前資料；還原後這個備份時間之後的變更不會保留，且需要重新登入。');
  assert.equal(sqlite(stage.db, 'SELECT count(*) FROM users'), '0');
  // The guard point is listed, and collection stays paused until confirmed.
  await page.waitForSelector('#bk-resume:not([hidden])');
  const kinds = await page.$$eval('[data-bk-point] td:first-child .small', (els) => els.map((e) => e.textContent));
  assert.ok(kinds.includes('還原前保護點'), kinds.join(','));
  await page.screenshot({ path: join(artifacts, 'backup.png'), fullPage: true });
  dialogs.length = 0;
  await page.click('#bk-resume');
  await page.waitForSelector('#bk-resume[hidden]', { state: 'attached' });
  assert.equal(dialogs[0], '已還原的系統資料確認無誤，現在恢復所有卡機事件收取？');
  assert.equal((await page.evaluate(async () => (await (await fetch('/api/legacy/backups')).json()).collection_paused)), false);
});

test('an external backup file is loaded as a point, and a point whose file is missing cannot be used', async () => {
  await openBackup();
  const count = await page.locator('[data-bk-point]').count();
  await page.setInputFiles('#bk-import-file', downloaded);
  await page.waitForFunction(() => document.getElementById('toast').textContent === '外部備份已驗證並加入清單。', null, { timeout: 60000 });
  assert.equal(await page.locator('[data-bk-point]').count(), count + 1);
  const kinds = await page.$$eval('[data-bk-point] td:first-child .small', (els) => els.map((e) => e.textContent));
  assert.ok(kinds.includes('外部備份'), kinds.join(','));

  const first = sqlite(stage.db, 'SELECT id||char(9)||path FROM migration_backups ORDER BY id LIMIT 1').split('\t');
  rmSync(first[1]);
  await page.click('#bk-refresh');
  const missing = page.locator('[data-bk-point="' + first[0] + '"]');
  await page.waitForFunction((id) => {
    const cell = document.querySelector('[data-bk-point="' + id + '"] [data-bk-state]');
    return cell && cell.textContent === '備份檔遺失或尺寸異常';
  }, first[0]);
  assert.equal(await missing.locator('[data-bk-download]').isDisabled(), true);
  assert.equal(await missing.locator('[data-bk-restore]').isDisabled(), true);
});

test('clear-all asks for the word, then leaves a fresh installation', async () => {
  await openBackup();
  await page.click('#bk-clear');
  assert.equal(await page.textContent('#bk-site-feedback'), '請先在框內輸入「清空」。');
  await page.fill('#bk-clear-confirm', '清空');
  dialogs.length = 0;
  await Promise.all([page.waitForURL(stage.base + '/login', { timeout: 60000 }), page.click('#bk-clear')]);
  assert.equal(dialogs[0], '清空全部資料（人員、卡機、門組、紀錄、登入帳號）？清空前會自動備份，可以再切換回來。');
  await page.waitForFunction(() => document.getElementById('title').textContent === '建立第一位管理者');
  assert.equal(sqlite(stage.db, 'SELECT count(*) FROM auth_accounts'), '0');
  assert.ok(Number(sqlite(stage.db, 'SELECT count(*) FROM migration_backups')) >= 3);
  assert.deepEqual(stage.errors, []);
});

// Browser test of the people list's file dialogs against the real program: the ⋯ menu's export in the legacy
// user-card layout downloads a text file of the chosen range with the count shown, and the import dialog takes a
// workbook saved by LibreOffice, shows the conversion's notes and the preview, and applies it.
//   VORN_ACCESS_PROGRAM  the built vorn_access
//   VORN_UI_ARTIFACTS    where screenshots are kept
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { startStage, artifacts, sqlite, firstAdminPage } from './ui_harness.mjs';

const ADMIN = { username: 'files-admin@example.com', password: 'correct-horse-battery', email: 'files-admin@example.com' };
// Saved by LibreOffice Calc from the flat document beside it (the default layout with its header row).
const WORKBOOK = join(dirname(fileURLToPath(import.meta.url)), '..', 'people_io', 'fixtures', 'libreoffice_usercard.xlsx');

let stage, page;

before(async () => {
  stage = await startStage({
    prepare: (db) => {
      execFileSync(process.env.VORN_ACCESS_PROGRAM, ['init-db', db]);
      sqlite(db, "INSERT INTO users(user_no,name,emp_id,card_tag,card_display,pin) VALUES(12,'王小明','A001',65538,'1:00002',7)," +
        "(40,'陳大文','B7',0,'',0);");
    },
  });
  page = await firstAdminPage(stage, ADMIN, { acceptDownloads: true });
});

after(async () => {
  if (stage) await stage.stop();
});

async function openMenuItem(id) {
  await page.goto(stage.base + '/#people/list');
  await page.reload();
  await page.waitForFunction(() => document.querySelectorAll('#pl-rows tr[data-user]').length > 0);
  await page.click('#pl-more');
  await page.click('#' + id);
}

test('the export dialog downloads the user-card text file of the chosen range', async () => {
  await openMenuItem('pl-export-701');
  await page.waitForSelector('#pe-dialog[open]');
  await page.check('input[name="pe-type"][value="txt"]');
  await page.fill('#pe-from', '1');
  await page.fill('#pe-to', '20');
  const [download] = await Promise.all([page.waitForEvent('download'), page.click('#pe-run')]);
  assert.match(download.suggestedFilename(), /^UserCard_\d{4}-\d{2}-\d{2}\.txt$/);
  const text = readFileSync(await download.path(), 'latin1');
  assert.ok(text.startsWith('Addres\tCard #'), text.slice(0, 40));
  assert.equal(text.split('\r\n').filter((l) => l).length, 2);  // the header and position 12 only
  await page.waitForFunction(() => document.getElementById('pe-feedback').textContent.startsWith('已匯出 1 位人員。'));
  await page.click('#pe-close');
});

test('the import dialog converts a LibreOffice workbook, previews it and applies it', async () => {
  await openMenuItem('pl-import');
  await page.waitForSelector('#pi-dialog[open]');
  assert.equal(await page.isDisabled('#pi-apply'), true);
  await page.setInputFiles('#pi-file', WORKBOOK);
  await page.waitForFunction(() => !document.getElementById('pi-apply').disabled);
  const notes = await page.textContent('#pi-feedback');
  assert.match(notes, /略過範圍 1～65535 以外的位址 1 筆/);
  assert.match(notes, /部門「不存在的部門」不存在/);
  const preview = await page.textContent('#pi-preview');
  assert.match(preview, /^共 2 筆：新增 1、更新 1、略過 0/);
  assert.match(preview, /#14 陳大文：新增/);
  await page.screenshot({ path: join(artifacts, 'people-import.png'), fullPage: true }).catch(() => {});
  await page.click('#pi-apply');
  await page.waitForFunction(() => document.getElementById('pi-feedback').classList.contains('ok-text') &&
    document.getElementById('pi-feedback').textContent.includes('安全備份已完成'), null, { timeout: 60000 });
  assert.equal(sqlite(stage.db, "SELECT name||'|'||car_no FROM users JOIN legacy_user_profiles USING(user_no) WHERE user_no=14"),
    '陳大文|ABC-1234');
  assert.equal(sqlite(stage.db, "SELECT phone FROM legacy_user_profiles WHERE user_no=12"), '0912345678');
  assert.deepEqual(stage.errors, []);
});

// Browser test of the time-zone page against the real program: a new rule with two periods on weekdays is
// previewed and saved (its chain of two slots reaches GET /api/timezones), a rule is edited, a rule two people
// use is deleted with a replacement (the people move, the number waits for the controllers), and the .ZON file
// is exported and imported back as a staged whole workspace. The database is prepared with three controllers
// and three people before the server starts.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { startSignedIn, artifacts } from './ui_harness.mjs';

let stage, page, base;

function sql(db, text) {
  return execFileSync('sqlite3', ['-cmd', '.timeout 10000', db, text], { encoding: 'utf8' }).trim();
}
async function api(path) {
  const j = await (await page.request.get(base + path)).json();
  assert.notEqual(j.ok, false, JSON.stringify(j));
  return j;
}
async function dialogTitle(title) {
  await page.waitForFunction((t) => {
    const d = document.getElementById('tz-dialog');
    return d.open && document.getElementById('tz-dialog-title').textContent === t;
  }, title);
}
const act = (label) => page.click('#tz-dialog-actions button:text-is("' + label + '")');
const dialogText = () => page.textContent('#tz-dialog-body');
// A commit and the workspace read that follows it.
async function committed(click) {
  const [res] = await Promise.all([
    page.waitForResponse((r) => new URL(r.url()).pathname === '/api/timezones/edit' &&
      !r.request().postData().includes('%22preview%22%3Atrue')),
    page.waitForResponse((r) => new URL(r.url()).pathname === '/api/timezones/workspace'),
    click(),
  ]);
  const j = await res.json();
  assert.equal(j.ok, true, j.msg);
  return j;
}

before(async () => {
  ({ stage, page } = await startSignedIn('access/times', {
    acceptDownloads: true,
    prepare: (db) => {
      execFileSync(process.env.VORN_ACCESS_PROGRAM, ['init-db', db]);
      sql(db, "INSERT INTO configured_devices(device_key,address,node,name,model) VALUES" +
        "('127.0.0.1:9@1','127.0.0.1:9',1,'前門','E'),('127.0.0.1:9@2','127.0.0.1:9',2,'後門','E'),('127.0.0.1:9@3','127.0.0.1:9',3,'側門','H');" +
        "INSERT INTO time_zones(idx,name,link,days) VALUES(5,'夜班',127,'0,0,1200,1380,1200,1380,1200,1380,1200,1380,1200,1380,0,0')," +
        "(7,'日班',127,'0,0,480,1020,480,1020,480,1020,480,1020,480,1020,0,0');" +
        "INSERT INTO users(user_no,card_tag,name) VALUES(1,101,'王小明'),(2,102,'李小華'),(3,103,'陳大同');" +
        "INSERT INTO user_access(user_no,mode,zone,zone2,group_id) VALUES(1,1,5,0,0),(2,1,7,5,0),(3,1,7,0,0)");
    },
  }));
  base = stage.base;
  await page.waitForSelector('#tz-list [data-tz-pick="7"]');
});

after(async () => {
  if (page) await page.screenshot({ path: join(artifacts, 'times.png'), fullPage: true }).catch(() => {});
  if (stage) await stage.stop();
});

test('a new rule with two periods on weekdays is previewed and saved as a chain of two slots', async () => {
  assert.equal(await page.textContent('#tz-capacity'), '已用 2 / 63 · H 系列上限 11');
  assert.equal(await page.textContent('#tz-list [data-tz-pick="5"] .small'), '2 人使用');
  await page.click('#tz-new');
  assert.equal(await page.textContent('#tz-root-label'), '主編號 01');
  assert.equal(await page.textContent('#tz-chain-summary'), '儲存前預覽配號');
  await page.fill('#tz-name', '午休班');
  const monday = '[data-tz-day="1"]';
  await page.selectOption(monday + ' [data-tz-mode]', 'range');
  assert.equal(await page.inputValue(monday + ' [data-tz-period="0"] [data-tz-time="end"]'), '18:00');
  await page.fill(monday + ' [data-tz-period="0"] [data-tz-time="end"]', '1200');
  await page.press(monday + ' [data-tz-period="0"] [data-tz-time="end"]', 'Tab');
  assert.equal(await page.inputValue(monday + ' [data-tz-period="0"] [data-tz-time="end"]'), '12:00');
  await page.click(monday + ' [data-tz-add]');
  assert.equal(await page.inputValue(monday + ' [data-tz-period="1"] [data-tz-time="start"]'), '12:01');
  await page.fill(monday + ' [data-tz-period="1"] [data-tz-time="start"]', '13:00');
  await page.fill(monday + ' [data-tz-period="1"] [data-tz-time="end"]', '8:30');
  await page.click('#tz-save');
  assert.equal(await page.textContent('#tz-feedback'), '請填完整的 24 小時制時間，例如 08:30 或 0830。');
  await page.fill(monday + ' [data-tz-period="1"] [data-tz-time="end"]', '1700');
  await page.selectOption('#tz-quick-day', '1');
  await page.click('#tz-quick-weekdays');  // the confirmation is accepted
  assert.equal(await page.inputValue('[data-tz-day="5"] [data-tz-period="1"] [data-tz-time="end"]'), '17:00');
  assert.equal(await page.textContent('#tz-state'), '未儲存變更');
  await page.screenshot({ path: join(artifacts, 'times-editor.png'), fullPage: true });

  await page.click('#tz-save');
  await dialogTitle('確認儲存時段');
  const preview = await dialogText();
  assert.match(preview, /新增 01、02；修改 無；移除 無/);
  assert.match(preview, /影響使用人員 0 位。/);
  assert.match(preview, /只儲存於電腦，之後由你選擇卡機同步並讀回核對。/);
  const saved = await committed(() => act('儲存'));
  assert.deepEqual(saved.changed, [1, 2]);
  await page.waitForFunction(() => document.getElementById('tz-state').textContent === '已儲存於電腦');
  assert.equal(await page.textContent('#tz-chain-summary'), '實際連結　01 → 02 → END');
  const slots = await api('/api/timezones');
  assert.deepEqual(slots.map((z) => [z.idx, z.name, z.link, z.days]), [
    [1, '午休班', 2, '0,0,480,720,480,720,480,720,480,720,480,720,0,0'],
    [2, '午休班 · 2', 127, '0,0,780,1020,780,1020,780,1020,780,1020,780,1020,0,0'],
    [5, '夜班', 127, '0,0,1200,1380,1200,1380,1200,1380,1200,1380,1200,1380,0,0'],
    [7, '日班', 127, '0,0,480,1020,480,1020,480,1020,480,1020,480,1020,0,0'],
  ]);
  // The rule's second slot is nobody's: the list shows the rule once.
  assert.equal(await page.isVisible('#tz-list [data-tz-pick="2"]'), false);
});

test('an edited rule shows its effect before it is committed', async () => {
  await page.click('#tz-list [data-tz-pick="7"]');
  await page.fill('#tz-name', '日班（新）');
  await page.click('#tz-holiday');
  await page.click('#tz-save');
  await dialogTitle('確認儲存時段');
  const preview = await dialogText();
  assert.match(preview, /新增 無；修改 07；移除 無/);
  assert.match(preview, /影響使用人員 2 位。/);
  await act('取消');
  assert.equal((await api('/api/timezones')).find((z) => z.idx === 7).name, '日班');
  await page.click('#tz-save');
  await dialogTitle('確認儲存時段');
  await committed(() => act('儲存'));
  // Two people use the rule: the page offers the sync page.
  await dialogTitle('已儲存，是否同步卡機？');
  assert.match(await dialogText(), /影響使用人員 2 位。請選擇卡機，先同步時段，再同步引用變更的人員。/);
  await act('稍後');
  const seven = (await api('/api/timezones')).find((z) => z.idx === 7);
  assert.deepEqual([seven.name, seven.holiday_pass], ['日班（新）', true]);
});

test('a rule in use is deleted with a replacement and its number waits for the controllers', async () => {
  await page.click('#tz-list [data-tz-pick="5"]');
  await page.click('#tz-more summary');
  await page.click('#tz-delete');
  await dialogTitle('刪除時段並轉移引用');
  assert.deepEqual(await page.$$eval('#tz-replacement option', (os) => os.map((o) => o.value)), ['1', '2', '7']);
  await page.selectOption('#tz-replacement', '7');
  await act('預覽影響');
  await dialogTitle('確認儲存時段');
  const preview = await dialogText();
  assert.match(preview, /新增 無；修改 無；移除 05/);
  assert.match(preview, /影響使用人員 2 位；其中 2 位的時段引用會變更。/);
  const r = await committed(() => act('儲存'));
  assert.deepEqual(r.moved, [1, 2]);
  await dialogTitle('已儲存，是否同步卡機？');
  assert.match(await dialogText(), /其中 2 位需同步新的時段引用/);
  await act('稍後');
  await page.waitForSelector('#tz-blocked:not([hidden])');
  assert.equal(await page.textContent('#tz-blocked'), '1 個編號待卡機停用設定／人員引用讀回，暫不重用。');
  assert.equal(await page.isVisible('#tz-list [data-tz-pick="5"]'), false);
  assert.equal(await page.textContent('#tz-list [data-tz-pick="7"] .small'), '3 人使用');
  assert.deepEqual((await api('/api/timezones/pending')).people, [1, 2]);
  assert.equal(sql(stage.db, 'SELECT group_concat(zone||\'/\'||zone2) FROM user_access'), '7/0,7/7,7/0');
});

test('the .ZON file is exported and imported back as a staged workspace', async () => {
  await page.click('#tz-files');
  await dialogTitle('時段檔案');
  const [download] = await Promise.all([page.waitForEvent('download'), act('匯出 .ZON')]);
  assert.equal(download.suggestedFilename(), 'Vorn-TimeZones.ZON');
  const file = join(artifacts, 'times-export.zon');
  await download.saveAs(file);
  const bytes = readFileSync(file);
  assert.equal(bytes.length, 1920);
  assert.deepEqual([...bytes.subarray(30, 34)], [0x02, 0x00, 0x00, 0x00]);  // slot 1 links to 2

  await page.click('#tz-files');
  await dialogTitle('時段檔案');
  await page.setInputFiles('#tz-file', file);
  await act('匯入並預覽');
  await dialogTitle('匯入方式');
  await act('保留原編號，預覽整套替換');
  await dialogTitle('載入設定預覽');
  assert.match(await dialogText(), /新增 無；修改 01、02、07；移除 無/);
  await act('載入草稿');
  assert.equal(await page.textContent('#tz-caption'), '整套設定草稿：times-export.zon');
  assert.equal(await page.textContent('#tz-save'), '儲存整套設定');
  assert.equal(await page.textContent('#tz-state'), '方案待套用');
  assert.equal(await page.isVisible('#tz-week'), false);
  await page.click('#tz-save');
  await dialogTitle('確認儲存時段');
  await committed(() => act('儲存'));
  const names = (await api('/api/timezones')).map((z) => z.idx + ' ' + z.name);
  assert.deepEqual(names, ['1 701 時段 01', '2 701 時段 02', '5 已移除・待停用核對', '7 701 時段 07']);
  assert.deepEqual(stage.errors, []);
});

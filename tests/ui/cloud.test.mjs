// Browser test of the cloud screen against the real program and the fake cloud program: a new site signs up
// with the e-mailed code, verifies a changed contact address, switches the remote address and a custom domain,
// switches vendor support off (its sessions end at once) and back on, saves notification settings that read back
// after a reload, and sends a test notice that reaches the fake cloud.
//   VORN_ACCESS_PROGRAM  the built vorn_access
//   VORN_FAKE_CLOUD      the built vorn_fake_cloud
//   VORN_UI_ARTIFACTS    where screenshots are kept
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, mkdirSync, writeFileSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, dirname } from 'node:path';
import { startSignedIn, startProgram, stopProgram, artifacts, sqlite, freePort } from './ui_harness.mjs';

let cloud, stage, page, work, out = '';

const sql = (text) => sqlite(stage.db, text);
const cloudJson = () => JSON.parse(readFileSync(join(dirname(stage.db), 'cloud.json'), 'utf8'));
const text = (sel) => page.textContent(sel);
const feedback = (id, wanted) => page.waitForFunction(([i, w]) => document.getElementById(i).textContent === w, [id, wanted]);
const setting = (key) => sql("SELECT value FROM app_settings WHERE key='" + key + "'");


// The newest code the fake cloud "e-mailed" to the address, once it has sent more than `seen` of them.
async function mailedCode(email, seen) {
  for (;;) {
    const codes = [...out.matchAll(/^code (\S+) (\d{6})$/gm)].filter((m) => m[1] === email).map((m) => m[2]);
    if (codes.length > seen) return codes[codes.length - 1];
    await new Promise((r) => cloud.stdout.once('data', r));
  }
}

// The requests the fake cloud answered so far ("METHOD target" each), as it lists them for a line of input
// followed by the sites it knows.
async function cloudRequests() {
  const mark = out.length;
  cloud.stdin.write('list\n');
  for (;;) {
    const lines = out.slice(mark).split('\n');
    if (lines.some((l) => l.startsWith('site '))) return lines.filter((l) => /^(GET|POST|PUT|DELETE) /.test(l));
    await new Promise((r) => cloud.stdout.once('data', r));
  }
}

before(async () => {
  assert.ok(process.env.VORN_FAKE_CLOUD, 'VORN_FAKE_CLOUD must name the built fake cloud');
  work = mkdtempSync(join(tmpdir(), 'vorn-cloud-'));
  // The machine identity sign-up sends, from a registry of the test's own.
  const key = join(work, 'registry', 'SOFTWARE', 'Microsoft', 'Cryptography');
  mkdirSync(key, { recursive: true });
  writeFileSync(join(key, 'MachineGuid'), 'sz:6f1c2d4e-8a9b-4c3d-9e2f-1a2b3c4d5e6f');
  process.env.VORN_REGISTRY_DIR = join(work, 'registry');
  const started = await startProgram(process.env.VORN_FAKE_CLOUD, ['--port', '0'], /^(127\.0\.0\.1:\d+)$/m, { stdin: true });
  cloud = started.child;
  out = started.match.input;
  cloud.stdout.on('data', (chunk) => { out += chunk.toString(); });
  process.env.VORN_ACCESS_CLOUD_URL = 'http://' + started.match[1];
  ({ stage, page } = await startSignedIn('system/cloud'));
});

after(async () => {
  if (page && stage && stage.errors.length === 0) await page.screenshot({ path: join(artifacts, 'cloud.png'), fullPage: true }).catch(() => {});
  if (stage) await stage.stop();
  await stopProgram(cloud);
  if (work) rmSync(work, { recursive: true, force: true });
});

test('a new site signs up with the e-mailed code', async () => {
  await page.waitForFunction(() => document.getElementById('cl-status').textContent.startsWith('尚未註冊雲端服務'));
  assert.equal(await page.isVisible('#cl-test-server'), true);
  assert.equal(await page.isVisible('#cl-remote-card'), false);
  assert.equal(await page.isDisabled('#cl-register'), true);
  await page.fill('#cl-email', 'site@example.com');
  await page.fill('#cl-site-name', '北門大樓');
  await page.fill('#cl-customer-id', 'north-gate');
  await page.fill('#cl-contact', '陳經理');
  await page.fill('#cl-phone', '02-1234-5678');
  // The dealer code is looked up as typed; the fake cloud knows no dealer.
  await page.fill('#cl-installer', 'AB1');
  await feedback('cl-dealer', '查不到這個代碼');
  await page.fill('#cl-installer', '');
  await page.click('#cl-terms-open');
  await page.waitForSelector('#terms-dialog[open]');
  assert.match(await text('#terms-body'), /2026-11-13/);
  await page.click('#terms-close');
  await page.check('#cl-terms');
  assert.equal(await page.isDisabled('#cl-register'), false);

  await page.click('#cl-register');
  await feedback('cl-register-feedback', '驗證碼已寄到 site@example.com');
  assert.equal(await page.isVisible('#cl-code-row'), true);
  // A code of five digits is refused by the program itself and keeps the code row open.
  await page.fill('#cl-code', '12345');
  await page.click('#cl-register');
  await feedback('cl-register-feedback', '請輸入 6 碼驗證碼');
  assert.equal(await page.isVisible('#cl-code-row'), true);
  await page.fill('#cl-code', await mailedCode('site@example.com', 0));
  await page.click('#cl-register');
  await page.waitForFunction(() => document.getElementById('cl-status').textContent.startsWith('已開通：北門大樓。'));
  const state = cloudJson();
  assert.equal(state.slug, 'north-gate');
  assert.equal(state.email, 'site@example.com');
  assert.equal(await text('#cl-site-id'), 'north-gate');
  assert.equal(await text('#cl-site-code'), state.site_id);
  assert.equal(await page.isVisible('#cl-register-card'), false);
  assert.equal(await page.isVisible('#cl-verify-card'), false);
  assert.deepEqual(sql("SELECT target||'|'||outcome FROM auth_audit WHERE action='cloud_register' ORDER BY id").split('\n'),
    ['slug=north-gate|failed', 'slug=north-gate|failed', 'slug=north-gate|ok']);
});

test('a changed contact address is verified with the mailed code, and the manual sync answers', async () => {
  assert.equal(await page.inputValue('#cl-contact-name'), '陳經理');
  await page.fill('#cl-contact-email', 'ops@example.com');
  await page.click('#cl-contact-save');
  await feedback('cl-contact-feedback', '聯絡資料已更新');
  await page.waitForSelector('#cl-verify-card:not([hidden])');
  assert.equal(cloudJson().email, 'ops@example.com');
  assert.equal(cloudJson().email_verified, false);
  await page.fill('#cl-verify-code', '00000a');
  await page.click('#cl-verify');
  await feedback('cl-verify-feedback', '請輸入 6 碼驗證碼');
  await page.click('#cl-verify-resend');
  await feedback('cl-verify-feedback', '驗證碼已重新寄出');
  await page.fill('#cl-verify-code', await mailedCode('ops@example.com', 1));
  await page.click('#cl-verify');
  await feedback('cl-verify-feedback', '信箱已驗證');
  await page.waitForSelector('#cl-verify-card', { state: 'hidden' });
  assert.equal(cloudJson().email_verified, true);

  const heartbeats = async () => (await cloudRequests()).filter((l) => l === 'POST /api/v1/heartbeat').length;
  const before = await heartbeats();
  await page.click('#cl-sync');
  await feedback('cl-contact-feedback', '已和雲端服務同步');
  assert.ok(await heartbeats() > before);
});

test('the remote address is switched with its port, and a custom domain is set and removed', async () => {
  await page.fill('#cl-remote-port', '1023');
  await page.click('#cl-remote-on');
  await feedback('cl-remote-feedback', '遠端專用埠請輸入 1024～65535，或留空自動選擇');
  assert.equal(cloudJson().remote_enabled, false);

  const port = await freePort();
  await page.fill('#cl-remote-port', String(port));
  await page.click('#cl-remote-on');
  await feedback('cl-remote-feedback', '遠端網址開啟中，連線需要幾秒鐘');
  assert.equal(cloudJson().remote_enabled, true);
  assert.equal(cloudJson().remote_port, port);
  await page.waitForSelector('#cl-remote-off:not([hidden])');
  await page.click('#cl-remote-off');
  await feedback('cl-remote-feedback', '遠端網址已關閉');
  assert.equal(cloudJson().remote_enabled, false);
  assert.equal(cloudJson().remote_port, port);
  // The status read after the save replaces any poll's older answer.
  await feedback('cl-remote-state', '遠端網址已關閉。');
  assert.equal(await page.isVisible('#cl-remote-on'), true);
  assert.deepEqual(sql("SELECT action||'|'||target||'|'||outcome FROM auth_audit WHERE action LIKE 'cloud_remote%' ORDER BY id").split('\n'),
    ['cloud_remote_on|port=1023|failed', 'cloud_remote_on|port=' + port + '|ok', 'cloud_remote_off|port=' + port + '|ok']);

  await page.fill('#cl-custom-host', 'door.example.com');
  await page.click('#cl-custom-apply');
  await feedback('cl-remote-feedback', '自訂網址已送出');
  assert.equal(cloudJson().remote_custom.host, 'door.example.com');
  assert.match(await text('#cl-custom-state'), /^自訂網址 door\.example\.com：等待 DNS 設定/);
  assert.equal(await text('#cl-cname-target'), 'north-gate.tunnel.example');
  await page.click('#cl-custom-remove');
  await feedback('cl-remote-feedback', '已移除自訂網址');
  assert.equal(cloudJson().remote_custom, null);
  assert.equal(await page.isDisabled('#cl-custom-remove'), true);
});

test('switching vendor support off stores it and ends the support sessions; the system group gives every right', async () => {
  sql("INSERT INTO auth_support_sessions(token_hash,csrf,operator,expires_at) VALUES(x'01','c1','op@vendor.example',unixepoch()+3600)," +
    "(x'02','c2','other@vendor.example',unixepoch()+3600)");
  const system = sql("SELECT name FROM auth_groups WHERE builtin='system'");
  const [otherId, otherName] = sql("SELECT id||'|'||name FROM auth_groups WHERE builtin IS NOT 'system' ORDER BY id LIMIT 1").split('|');
  const options = await page.$$eval('#cl-support-group option', (os) => os.map((o) => [o.value, o.textContent]));
  assert.deepEqual(options[0], ['', system + '（全部功能）']);
  assert.ok(options.some(([v, t]) => v === otherId && t === otherName), JSON.stringify(options));
  assert.equal(await page.isChecked('#cl-support'), true);

  await page.uncheck('#cl-support');
  await page.selectOption('#cl-support-group', otherId);
  await page.check('#cl-support-lan');
  await page.click('#cl-support-save');
  await feedback('cl-support-feedback', '廠商遠端協助設定已儲存');
  assert.equal(setting('support_enabled'), '0');
  assert.equal(setting('support_group'), otherId);
  assert.equal(setting('support_lan'), '1');
  assert.equal(sql('SELECT group_concat(revoked) FROM auth_support_sessions'), '1,1');
  assert.match(setting('support_revoked_before'), /^\d+$/);

  // A fresh page reads the settings back.
  await page.reload();
  await page.waitForFunction(() => document.getElementById('cl-status').textContent.startsWith('已開通'));
  assert.equal(await page.isChecked('#cl-support'), false);
  assert.equal(await page.inputValue('#cl-support-group'), otherId);
  assert.equal(await page.isChecked('#cl-support-lan'), true);

  await page.check('#cl-support');
  await page.selectOption('#cl-support-group', '');
  await page.uncheck('#cl-support-lan');
  await page.click('#cl-support-save');
  await feedback('cl-support-feedback', '廠商遠端協助設定已儲存');
  assert.equal(setting('support_enabled'), '1');
  assert.equal(setting('support_group'), '');
  assert.equal(setting('support_lan'), '0');
});

test('notification settings are saved and read back, a bad address is refused, and a test notice reaches the cloud', async () => {
  await page.waitForFunction(() => document.querySelectorAll('#cl-notify-events input').length === 5);
  assert.equal(await text('#cl-notify-state'), '通知未開啟。');
  assert.equal(await text('#cl-notify-on'), '開啟通知');
  const labels = await page.$$eval('#cl-notify-events label', (ls) => ls.map((l) => l.textContent.trim()));
  assert.deepEqual(labels, ['卡機離線（超過 10 分鐘）', '卡機恢復連線', '警報事件（5 分鐘內 1 次）', '每日備份失敗（連續 1 次）',
    '雲端備份上傳失敗（連續 3 次）']);
  const codes = await page.$$eval('#cl-notify-codes input', (is) => is.map((i) => [i.value, i.checked, i.disabled]));
  assert.deepEqual(codes, [['9', true, true], ['17', true, true], ['21', true, true], ['20', false, false], ['22', false, false],
    ['25', false, false], ['27', false, false]]);

  await page.uncheck('#cl-notify-events input[value="backup"]');
  await page.check('#cl-notify-codes input[value="20"]');
  await page.fill('#cl-notify-recipients', 'Guard@Example.com，ops@example.com');
  await page.check('#cl-notify-admins');
  await page.click('#cl-notify-on');
  await feedback('cl-notify-feedback', '已儲存');
  assert.equal(setting('notify_enabled'), '1');
  assert.equal(setting('notify_off'), 'backup');
  assert.equal(setting('notify_alarm_extra'), '20');
  assert.equal(setting('notify_recipients'), 'guard@example.com,ops@example.com');
  assert.equal(setting('notify_admins'), '1');
  assert.equal(await text('#cl-notify-on'), '關閉通知');

  await page.reload();
  await page.waitForFunction(() => document.getElementById('cl-notify-state').textContent.startsWith('通知已開啟'));
  assert.equal(await page.isChecked('#cl-notify-events input[value="backup"]'), false);
  assert.equal(await page.isChecked('#cl-notify-events input[value="alarm"]'), true);
  assert.equal(await page.isChecked('#cl-notify-codes input[value="20"]'), true);
  assert.equal(await page.inputValue('#cl-notify-recipients'), 'guard@example.com, ops@example.com');
  assert.equal(await page.isChecked('#cl-notify-admins'), true);

  await page.fill('#cl-notify-recipients', 'guard@example.com, not-an-address');
  await page.click('#cl-notify-save');
  await feedback('cl-notify-feedback', 'Email 格式不正確：not-an-address');
  assert.equal(setting('notify_recipients'), 'guard@example.com,ops@example.com');

  await page.fill('#cl-notify-recipients', 'guard@example.com, ops@example.com');
  const notices = async () => (await cloudRequests()).filter((l) => l === 'POST /api/v1/notify').length;
  const before = await notices();
  await page.click('#cl-notify-test');
  await page.waitForFunction(() => document.getElementById('cl-notify-feedback').textContent.startsWith('測試通知已寄到 '));
  assert.equal(await text('#cl-notify-feedback'), '測試通知已寄到 guard@example.com、ops@example.com、admin@example.com');
  assert.equal(await notices(), before + 1);

  // Switching notifications off keeps the other choices.
  await page.click('#cl-notify-on');
  await feedback('cl-notify-feedback', '已儲存');
  assert.equal(setting('notify_enabled'), '0');
  assert.equal(setting('notify_off'), 'backup');
  assert.equal(await text('#cl-notify-on'), '開啟通知');
});

test('no script error was raised', () => {
  assert.deepEqual(stage.errors, []);
});

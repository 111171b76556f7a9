// Browser test of the controller page (門禁設定) against the real program and two simulator programs listening on
// one port of 127.0.0.2 and 127.0.0.3: a scan of the loopback subnet, "新增這台" with the door named, the new
// controller online in the list and the overview, retire, restore, retire and delete with its restore point, and
// the events subcommand's line for the same simulator; then the screen's helpers (link state, clock cells, a
// retired controller), a new controller whose door route fails, and the stability tests (through the stand-in ping
// program), the clock-sync and the collection-interval dialogs.
//   VORN_ACCESS_PROGRAM  the built vorn_access
//   VORN_CONTROLLER_SIM  the built vorn_controller_sim
//   VORN_UI_ARTIFACTS    where screenshots are kept
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import { startSignedIn, startProgram, stopProgram, artifacts } from './ui_harness.mjs';

const simulator = process.env.VORN_CONTROLLER_SIM;
const listening = /模擬卡機監聽 (127\.0\.0\.\d+):(\d+)/;

let simE, simH, port, stage, page;

function sql(db, text) {
  return execFileSync('sqlite3', ['-cmd', '.timeout 10000', db, text], { encoding: 'utf8' }).trim();
}

// Two simulators on one port: the first picks it, the second takes the same one on the next address.
async function startSimulators() {
  for (let attempt = 0; attempt < 10; attempt++) {
    const e = await startProgram(simulator, ['--host', '127.0.0.2', '--port', '0', '--stations', '1'], listening, { stdin: true });
    try {
      const h = await startProgram(simulator, ['--host', '127.0.0.3', '--port', e.match[2], '--stations', '1', '--model', 'H'], listening);
      return [e.child, h.child, e.match[2]];
    } catch (err) {
      await stopProgram(e.child);
    }
  }
  throw new Error('no common port on 127.0.0.2 and 127.0.0.3');
}

before(async () => {
  assert.ok(simulator, 'VORN_CONTROLLER_SIM must name the built simulator');
  // The server inherits the stand-in ping program, which answers no address this test pings.
  process.env.VORN_ACCESS_PING_PROGRAM = new URL('../controller/fake_ping.sh', import.meta.url).pathname;
  [simE, simH, port] = await startSimulators();
  ({ stage, page } = await startSignedIn());
  await page.goto(stage.base + '/#access/settings');
  await page.waitForSelector('section[data-view="system/devices"]:not([hidden])');
});

after(async () => {
  if (page && stage && stage.errors.length === 0) await page.screenshot({ path: join(artifacts, 'devices.png'), fullPage: true }).catch(() => {});
  if (stage) await stage.stop();
  await stopProgram(simE);
  await stopProgram(simH);
});

const msg = () => page.textContent('#cd-msg');
async function waitMsg(pattern) {
  await page.waitForFunction((p) => new RegExp(p).test(document.getElementById('cd-msg').textContent), pattern.source);
}
const row = (key) => '[data-cd-key="' + key + '"]';

test('a scanned simulator is added, named, seen online, retired, restored, retired and deleted', async () => {
  const key = '127.0.0.2:' + port + '@1';
  assert.equal(await page.isVisible('#cd-empty'), true);
  await page.click('#cd-scan');
  await page.fill('#cd-scan-subnet', '127.0.0.');
  await page.fill('#cd-scan-port', port);
  await page.fill('#cd-scan-to', '2');
  await page.click('#cd-scan-start');
  await page.waitForFunction(() => /^掃描完成/.test(document.getElementById('cd-scan-msg').textContent), null, { timeout: 60000 });
  assert.equal(await page.textContent('#cd-scan-msg'), '掃描完成：網段 127.0.0，找到 2 台');
  assert.equal(await page.inputValue('#cd-scan-subnet'), '127.0.0');
  const hits = await page.$$eval('.cd-hit', (els) => els.map((e) => e.textContent));
  assert.deepEqual(hits, ['127.0.0.2:' + port + ' · 站號 1 · E 系列VK-330Ev5/340E（型別 0xC2）新增這台',
    '127.0.0.3:' + port + ' · 站號 1 · H 系列VK-110H／120H（H 系列）新增這台']);

  await page.click('[data-cd-hit="0"]');
  assert.equal(await page.isVisible('#cd-scan-dialog'), false);
  assert.equal(await msg(), '已帶入掃描結果，請填設備名稱後儲存。');
  assert.deepEqual([await page.inputValue('#cd-host'), await page.inputValue('#cd-port'), await page.inputValue('#cd-node'),
    await page.inputValue('#cd-model')], ['127.0.0.2', port, '1', 'E']);
  assert.equal(await page.evaluate(() => document.activeElement.id), 'cd-name');
  await page.fill('#cd-name', '大門卡機');
  await page.fill('#cd-door-name', '正門');
  await page.selectOption('#cd-direction', 'in');
  await page.click('#cd-save');
  await waitMsg(/^連線設定已儲存/);
  assert.equal(await msg(), '連線設定已儲存，輪詢與後續操作會載入新設定；尚未驗證實體連線，未寫入卡機設定' +
    '。下一步：到「門組」勾選這台卡機，再按「同步卡機」；加入門組之前，所有人刷這台卡機都會被拒絕。');
  assert.equal(sql(stage.db, 'SELECT device_key,name,door_name,direction,model FROM configured_devices'), key + '|大門卡機|正門|in|E');
  assert.equal(await page.getAttribute(row(key), 'aria-selected'), 'true');
  assert.match(await page.textContent(row(key)), /^1正門127\.0\.0\.2:\d+/);

  // Collection reaches the simulator; the list's 15-second reload shows it online.
  await page.waitForSelector(row(key) + ' .status-lamp.is-online', { timeout: 45000 });
  assert.equal(await page.textContent('#cd-status .cd-cell:first-child b'), '收取中');
  const overview = await page.evaluate(async () => (await getJson('/api/devices/overview')).devices);
  assert.equal(overview.length, 1);
  assert.equal(overview[0].link, 'response');
  assert.equal(await page.evaluate((d) => deviceLinkState(d), overview[0]), 'online');
  assert.match(await page.textContent('#cd-summary'), /^在線 1／1 台 · 通訊損失 \d+ 台 · 已停用 0 台$/);

  await page.click('#cd-retire');
  await waitMsg(/^設備已停用/);
  assert.equal(await msg(), '設備已停用：停止輪詢，保留設定與歷史；卡機記憶體未清除');
  assert.deepEqual(await page.$$eval('.cd-group', (els) => els.map((e) => e.textContent)), ['已停用']);
  assert.deepEqual(await page.$$eval('#cd-status .cd-cell b', (els) => els.map((e) => e.textContent)), ['—', '—', '—']);
  assert.equal(await page.textContent('#cd-retire'), '重新啟用');
  assert.equal(await page.isVisible('#cd-delete'), true);

  await page.click('#cd-retire');
  await waitMsg(/^設備已重新啟用/);
  assert.equal(await msg(), '設備已重新啟用：恢復唯讀輪詢，原有系統設定仍保留');
  assert.equal(await page.isVisible('#cd-delete'), false);

  await page.click('#cd-retire');
  await waitMsg(/^設備已停用/);
  await page.click('#cd-delete');
  await waitMsg(/^設備設定已移除/);
  const point = sql(stage.db, "SELECT id FROM migration_backups WHERE kind='restore_guard' AND label='刪除設備前安全還原點'");
  assert.match(point, /^\d+$/);
  assert.equal(await msg(), '設備設定已移除，刪除前安全還原點編號 ' + point +
    '。歷史通行與開門紀錄保留；控制器內的人員資料未清除，重新使用前請另行核對。');
  assert.equal(sql(stage.db, 'SELECT COUNT(*) FROM configured_devices'), '0');
  assert.equal(await page.isVisible('#cd-detail'), false);
  assert.equal(await page.$$eval('.cd-row', (els) => els.length), 0);

  // The events subcommand reads the same simulator's oldest event and prints its line.
  simE.stdin.write('event 123\n');
  await new Promise((r) => setTimeout(r, 300));
  const out = execFileSync(process.env.VORN_ACCESS_PROGRAM, ['events', '127.0.0.2:' + port, '1'], { encoding: 'utf8' });
  assert.match(out, /\n {2}\d{4}-\d\d-\d\d \d\d:\d\d:\d\d \| node {3}1 \| user {3}123 \| card 1:00123 \| 允許｜刷卡 \(0x0B\)\n$/);
  assert.deepEqual(stage.errors, []);
});

test('the link-state and clock helpers, and a retired controller', async () => {
  const cases = await page.evaluate(() => {
    const ago = (min) => new Date(Date.now() - min * 60000).toISOString();
    const polled = { link: 'response', checked_at: ago(4), probe_state: 'transport_error' };
    const online = { link: 'response', checked_at: ago(0.2) };
    const clock = (drift) => deviceStatusCells(Object.assign({ drift, clock_at: ago(2) }, online)).clock;
    return {
      probe3: deviceLinkState(Object.assign({ probe_at: ago(3) }, polled)),
      probe6: deviceLinkState(Object.assign({ probe_at: ago(6) }, polled)),
      stale: deviceLinkState({ link: 'response', checked_at: ago(7) }),
      drift2: clock(2), drift75: clock(-75), drift30: clock(30),
      retired: deviceStatusCells(Object.assign({ retired_at: '2025-01-01 00:00:00' }, online)),
      ago: [agoText(ago(0.1)), agoText(ago(1)), agoText(ago(30)), agoText(ago(200)), agoText('不是時間')],
    };
  });
  assert.equal(cases.probe3, 'offline');
  assert.equal(cases.probe6, 'online');
  assert.equal(cases.stale, 'stale');
  assert.deepEqual(cases.drift2, { text: '準確', detail: '2 分鐘前讀取', tone: 'ok' });
  assert.deepEqual(cases.drift75, { text: '慢 1 分鐘', detail: '2 分鐘前讀取', tone: 'bad' });
  assert.deepEqual(cases.drift30, { text: '快 30 秒', detail: '2 分鐘前讀取', tone: '' });
  for (const cell of ['collection', 'sync', 'clock']) assert.equal(cases.retired[cell].text, '—');
  assert.deepEqual(cases.ago, ['剛剛', '60 秒前', '30 分鐘前', '3 小時前', '']);
});

test('a new controller whose door route fails is still saved and the message names both results', async () => {
  await page.click('#cd-new');
  assert.equal(await page.textContent('#cd-title'), '新增卡機');
  assert.equal(await page.isDisabled('[data-cd-tab="door"]'), true);
  await page.fill('#cd-name', '側門卡機');
  await page.fill('#cd-host', '127.0.0.9');
  await page.fill('#cd-node', '2');
  await page.evaluate(() => { document.getElementById('cd-door-name').value = '門'.repeat(61); });
  await page.click('#cd-save');
  await waitMsg(/^連線設定已儲存/);
  assert.equal(await msg(), '連線設定已儲存，輪詢與後續操作會載入新設定；尚未驗證實體連線，未寫入卡機設定' +
    '；門名／方向未儲存：門名最多 60 字' +
    '。下一步：到「門組」勾選這台卡機，再按「同步卡機」；加入門組之前，所有人刷這台卡機都會被拒絕。');
  assert.equal(sql(stage.db, 'SELECT device_key,name,door_name,direction FROM configured_devices'), '127.0.0.9:1621@2|側門卡機||single');
  assert.equal(await page.isDisabled('[data-cd-tab="door"]'), false);
  assert.deepEqual(stage.errors, []);
});

test('the stability tests, the clock-sync dialog and the collection interval', async () => {
  await page.evaluate(() => { CD_PING_ROUNDS = 5; CD_PING_INTERVAL_MS = 10; });
  await page.click('#cd-ping-start');
  await page.waitForFunction(() => /。沒有回應/.test(document.getElementById('cd-ping-summary').textContent));
  assert.equal(await page.textContent('#cd-ping-summary'),
    '已送出 5 · 收到 0 · 遺失 5（100.0%）。沒有回應：卡機主機沒有回覆 ping，請確認電源、網線與 IP。');
  assert.equal(await page.$$eval('#cd-ping-strip .is-lost', (els) => els.length), 5);

  await page.click('#cd-stability');
  assert.equal(await page.textContent('.cd-stab-row'), '127.0.0.9未測');
  await page.click('#cd-stab-start');
  await page.waitForFunction(() => /^測試完成：/.test(document.getElementById('cd-stab-msg').textContent));
  assert.equal(await page.textContent('#cd-stab-msg'), '測試完成：1 台主機有掉封包');
  assert.equal(await page.textContent('.cd-stab-verdict'), '沒有回應');
  await page.click('#cd-stab-close');

  assert.equal(await page.textContent('#cd-clock-summary'), '每日 00:00');
  await page.click('#cd-clock');
  assert.equal(await page.inputValue('#cd-clock-times'), '00:00');
  await page.fill('#cd-clock-times', ' 07:00, ,12:30 ');
  await page.check('#cd-clock-startup');
  await page.click('#cd-clock-save');
  await page.waitForFunction(() => document.getElementById('cd-clock-summary').textContent === '每日 07:00、12:30＋啟動時');
  assert.equal(await page.textContent('#toast'), '自動校時設定已儲存');
  await page.click('#cd-clock-close');

  await page.click('#cd-more summary');
  await page.click('#cd-collect');
  await page.waitForFunction(() => document.getElementById('cd-collect-idle').value === '1500');
  assert.equal(await page.isVisible('#cd-collect-branch-box'), false);
  await page.selectOption('#cd-collect-idle', '3000');
  await page.click('#cd-collect-save');
  await page.waitForFunction(() => document.getElementById('cd-collect-msg').textContent !== '');
  assert.equal(await page.textContent('#cd-collect-msg'), '事件收取間隔已儲存；有事件時仍會立即連續收取');
  await page.click('#cd-collect-close');
  assert.deepEqual(stage.errors, []);
});

// Browser test of LAN access against the real program: the share dialog without an address shows only its
// reason; switching LAN access on shows "啟動中…" and polls until the listener runs; the screen's QR codes decode
// to its addresses; the downloaded root lets curl reach the LAN listener, and plain HTTP there gets the 301.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdtempSync, writeFileSync, readFileSync, rmSync } from 'node:fs';
import { connect } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startSignedIn, artifacts, freePort } from './ui_harness.mjs';

const work = mkdtempSync(join(tmpdir(), 'vorn-ui-lan-'));
process.env.VORN_FIREWALL_DIR = join(work, 'firewall');
let stage, page, base;


function rawRequest(port, text) {
  return new Promise((resolve, reject) => {
    const c = connect(port, '127.0.0.1', () => c.end(text));
    let got = '';
    c.on('data', (d) => { got += d.toString('latin1'); });
    c.on('end', () => resolve(got));
    c.on('error', reject);
  });
}

async function statusText() { return page.textContent('#lan-status'); }

before(async () => {
  ({ stage, page } = await startSignedIn());
  base = stage.base;
});

after(async () => {
  if (stage) await stage.stop();
  rmSync(work, { recursive: true, force: true });
});

test('the share dialog without an address shows only the reason', async () => {
  await page.click('#account-btn');
  await page.click('#share-open');
  await page.waitForFunction(() => document.getElementById('share-body').textContent !== '讀取中…');
  assert.equal(await page.textContent('#share-body'),
    '還沒有可分享的網址：請到「雲端服務」開啟遠端網址，或到「內網存取」開啟內網存取');
  assert.equal(await page.$('#share-copy'), null);
  assert.equal(await page.$('#share-body svg'), null);
  await page.click('#share-close');
});

test('switching LAN access on shows 啟動中… and polls until listening', async () => {
  await page.goto(base + '/#system/lan');
  await page.waitForSelector('section[data-view="system/lan"]:not([hidden])');
  await page.waitForFunction(() => document.getElementById('lan-status').textContent !== '讀取中…');
  assert.equal(await statusText(), '已關閉：只有這台主機能開啟管理頁。');
  assert.equal(await page.textContent('#lan-fingerprint'), '（開啟後產生）');
  assert.equal(await page.isDisabled('#lan-regenerate'), true);

  const port = await freePort();
  // The listener's controller looks every 3 seconds; until the test has seen the screen's wait, every read after
  // the save is shown as it stands before that look, so the wait is seen however loaded the machine is.
  let holding = true;
  await page.route('**/api/lan', async (route) => {
    const real = await route.fetch();
    const body = await real.json();
    if (holding && body.enabled) { body.listening = false; body.error = ''; }
    await route.fulfill({ response: real, json: body });
  });
  const reads = [];
  page.on('request', (r) => { if (new URL(r.url()).pathname === '/api/lan') reads.push(Date.now()); });
  await page.check('#lan-enabled');
  await page.fill('#lan-port', String(port));
  await page.click('#lan-save');
  await page.waitForFunction(() => document.getElementById('lan-feedback').textContent === '已開啟內網存取；幾秒內生效');
  await page.waitForFunction(() => document.getElementById('lan-status').textContent === '啟動中…');
  assert.equal(await page.getAttribute('#lan-status', 'class'), 'warn-text');
  holding = false;
  await page.waitForFunction((p) => document.getElementById('lan-status').textContent ===
    '已開啟：內網裝置可用 HTTPS 連線（連接埠 ' + p + '）。', port, { timeout: 15000 });
  assert.ok(reads.length >= 2, 'the card was read again while starting');
  assert.ok(reads[1] - reads[0] >= 1900, 'the polls are 2 seconds apart');
  assert.match(await page.textContent('#lan-fingerprint'), /^([0-9A-F]{2}:){31}[0-9A-F]{2}$/);
  await page.unroute('**/api/lan');
  await page.screenshot({ path: join(artifacts, 'lan-listening.png'), fullPage: true });

  // Every QR code on the screen decodes to the address under it.
  const figures = await page.$$eval('#lan-urls figure', (fs) => fs.map((f) => ({ svg: f.querySelector('svg').outerHTML, url: f.querySelector('figcaption').textContent })));
  assert.ok(figures.length >= 1);
  for (const { svg, url } of figures) {
    assert.ok(url.endsWith(':' + port));
    writeFileSync(join(work, 'code.svg'), svg);
    assert.equal(spawnSync('rsvg-convert', ['-w', '400', '-o', join(work, 'code.png'), join(work, 'code.svg')]).status, 0);
    assert.equal(spawnSync('zbarimg', ['--raw', '-q', join(work, 'code.png')]).stdout.toString(), url + '\n');
  }

  // The downloaded root is what curl trusts for the listener; plain HTTP gets the redirect.
  const cer = await page.request.get(base + '/lan/ca.cer');
  assert.equal(cer.status(), 200);
  writeFileSync(join(work, 'ca.der'), await cer.body());
  assert.equal(spawnSync('openssl', ['x509', '-inform', 'DER', '-in', join(work, 'ca.der'), '-out', join(work, 'ca.pem')]).status, 0);
  const curl = spawnSync('curl', ['-sS', '--cacert', join(work, 'ca.pem'), 'https://localhost:' + port + '/api/health']);
  assert.equal(curl.status, 0, curl.stderr.toString());
  assert.match(curl.stdout.toString(), /^\{"ok":true,/);
  assert.equal(await rawRequest(port, 'GET /login HTTP/1.1\r\nHost: elsewhere\r\n\r\n'),
    'HTTP/1.1 301 Moved Permanently\r\nLocation: https://127.0.0.1:' + port + '/login\r\nContent-Length: 0\r\nConnection: close\r\n\r\n');
  // No netsh here: the rule is kept in the stand-in store.
  assert.match(readFileSync(join(work, 'firewall', 'rules'), 'utf8'), new RegExp('^Vorn Access 內網 HTTPS\tin\tallow\tTCP\t' + port + '\tprivate,domain\n$'));

  // Now the share dialog hands out the LAN address.
  await page.click('#account-btn');
  await page.click('#share-open');
  await page.waitForSelector('#share-copy');
  assert.match(await page.textContent('#share-body'), /^內網網址：同一個網路裡才能開（第一次要依說明安裝憑證）。對方用自己的帳號登入。/);
  assert.ok((await page.textContent('#share-url')).endsWith(':' + port + '/'));
  assert.notEqual(await page.$('#share-body svg'), null);
  await page.click('#share-copy');
  await page.waitForFunction(() => ['已複製', '已選取網址，請按 Ctrl+C 複製'].includes(document.getElementById('share-copied').textContent));
  await page.click('#share-close');
  assert.deepEqual(stage.errors, []);
});

test('the certificate help page reads as written, in order, and leads to the login page', async () => {
  await page.goto(base + '/#system/lan');
  await page.waitForSelector('#lan-urls a[href="/lan/help"]');
  const [help] = await Promise.all([page.context().waitForEvent('page'), page.click('#lan-urls a[href="/lan/help"]')]);
  await help.waitForLoadState();
  assert.equal(await help.title(), '安裝 Vorn Access 憑證');
  assert.deepEqual(await help.$$eval('h1, h2, p, li', (els) => els.map((e) => e.textContent)), [
    '第一次用手機或電腦連線',
    '這台主機使用公司內部自己產生的安全憑證。每台裝置只要安裝一次，之後連線就不會再出現警告。',
    '下載憑證',
    'iPhone／iPad',
    '用 Safari 開啟本頁並按「下載憑證」，選「允許」。',
    '到「設定 → 一般 → VPN 與裝置管理」安裝「Vorn Access 本機根憑證」。',
    '到「設定 → 一般 → 關於本機 → 憑證信任設定」，打開這張憑證的完全信任。',
    'Android',
    '按「下載憑證」。',
    '到「設定 → 安全性 → 加密與憑證 → 安裝憑證 → CA 憑證」，選剛下載的檔案。',
    'Windows 電腦',
    '按「下載憑證」並開啟檔案，選「安裝憑證」。',
    '選「本機電腦」→「將所有憑證放入以下的存放區」→「受信任的根憑證授權單位」→ 完成。',
    '安裝前可請管理者核對憑證指紋（在「設定 → 內網存取」）。完成後回到 登入頁。',
  ]);
  assert.deepEqual(await help.$$eval('ol', (ols) => ols.map((o) => o.children.length)), [3, 2, 2]);
  const look = await help.evaluate(() => {
    const b = getComputedStyle(document.body), a = getComputedStyle(document.querySelector('a[href="/lan/ca.cer"]'));
    return { maxWidth: b.maxWidth, top: b.marginTop, left: b.paddingLeft, right: b.paddingRight, centred: b.marginLeft === b.marginRight,
      line: parseFloat(b.lineHeight) / parseFloat(b.fontSize), background: a.backgroundColor, color: a.color, radius: a.borderRadius,
      padding: a.padding, underline: a.textDecorationLine };
  });
  assert.deepEqual({ ...look, line: Math.round(look.line * 10) / 10 }, { maxWidth: '640px', top: '24px', left: '16px', right: '16px',
    centred: true, line: 1.7, background: 'rgb(44, 94, 168)', color: 'rgb(255, 255, 255)', radius: '8px', padding: '10px 16px',
    underline: 'none' });
  // The button fetches the root certificate once LAN access made one; the closing link leads to the login page.
  const cer = await help.request.get(new URL(await help.getAttribute('a.btn', 'href'), help.url()).href);
  assert.equal(cer.status(), 200);
  assert.equal(cer.headers()['content-type'], 'application/x-x509-ca-cert');
  await Promise.all([help.waitForURL((u) => u.pathname === '/login' || u.pathname === '/'), help.click('text=登入頁')]);
  await help.close();
});

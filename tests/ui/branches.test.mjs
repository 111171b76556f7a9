// Browser test of the branch panel (門禁 › 卡機設定 › 分店) against the program with a loopback stand-in for the
// remote listener (vorn_branch_stage) and a branch host written with Debian's python3-websockets: a new user of a
// registered site with branch links on creates a branch and sees its pairing code, the branch host pairs with
// that code at the address the panel names and links, and the panel shows it online, then offline once it closes.
//   VORN_ACCESS_PROGRAM  the built vorn_branch_stage
//   VORN_BRANCH_PEER     tests/branch/branch_peer.py
//   VORN_UI_ARTIFACTS    where screenshots are kept
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { startSignedIn, stopProgram, artifacts, reopenBranchPanel } from './ui_harness.mjs';

const peerScript = process.env.VORN_BRANCH_PEER;
let stage, page, peer;
let peerOut = '';

// The cloud service is never reached: a registered site's worker calls this closed loopback port instead.
process.env.VORN_ACCESS_CLOUD_URL = 'http://127.0.0.1:1';

async function until(what, check) {
  for (let i = 0; i < 600; i++) {
    if (await check()) return;
    await new Promise((r) => setTimeout(r, 50));
  }
  throw new Error('timed out waiting for ' + what + '; branch host said: ' + peerOut);
}
const rowText = () => page.textContent('#br-list');
const reopenPanel = () => reopenBranchPanel(page);

before(async () => {
  assert.ok(peerScript, 'VORN_BRANCH_PEER must name the branch host script');
  ({ stage, page } = await startSignedIn(null, {
    prepare: (file) => {
      execFileSync(process.env.VORN_ACCESS_PROGRAM, ['init-db', file]);
      // A site registered with the cloud service, branch links switched on.
      writeFileSync(join(dirname(file), 'cloud.json'), JSON.stringify({ site_id: 'site-ui', secret: 'ui-secret', branch_enabled: true }));
    },
  }));
  await page.goto(stage.base + '/#access/settings');
  await page.waitForSelector('section[data-view="system/devices"]:not([hidden])');
});

after(async () => {
  if (page && stage && stage.errors.length === 0) await page.screenshot({ path: join(artifacts, 'branches.png'), fullPage: true }).catch(() => {});
  await stopProgram(peer);
  if (stage) await stage.stop();
});

test('a new branch is created and its pairing code shown', async () => {
  await page.click('#cd-branches');
  await page.waitForSelector('#br-panel:not([hidden])');
  // Shown once the panel has read the branches.
  await page.waitForFunction(() => document.getElementById('br-summary').textContent !== '');
  assert.match(await page.textContent('#br-state'), /^分店連線已開啟，分店主機連到 127\.0\.0\.1:\d+。$/);
  assert.equal(await page.textContent('#br-summary'), '0/0');
  assert.equal(await page.isDisabled('#br-switch'), false);
  assert.equal(await page.isChecked('#br-switch'), true);

  await page.fill('#br-new-name', '台中分店');
  await page.click('#br-create');
  await page.waitForSelector('#br-code:not([hidden])');
  assert.match(await page.textContent('#br-code'), /^請在 30 分鐘內，到分店主機輸入這串配對碼：/);
  // The pairing text: the remote address the panel names, then the code.
  const host = /連到 (127\.0\.0\.1:\d+)。/.exec(await page.textContent('#br-state'))[1];
  assert.match(await page.textContent('#br-code .mono'), new RegExp('^' + host.replace(/\./g, '\\.') + '/[A-Z0-9]{4}-[A-Z0-9]{4}$'));
  assert.doesNotMatch(await page.textContent('#br-code'), /還沒有遠端網址/);
  await until('the new branch listed', async () => /台中分店/.test(await rowText()));
  assert.match(await rowText(), /^台中分店等待配對（配對碼 \d\d:\d\d 前有效）/);
  assert.equal(await page.textContent('#br-summary'), '0/1');
});

test('the branch host pairs with the code shown and links, and the panel shows it online', async () => {
  // The branch host is given what the panel shows, as a person would paste it; Debian's python, which has
  // python3-websockets, not whichever python3 comes first on the PATH.
  const [, host, port, code] = /^(127\.0\.0\.1:(\d+))\/(\S+)$/.exec((await page.textContent('#br-code .mono')).trim());
  peer = spawn('/usr/bin/python3', [peerScript, port, host, code, 'AQID', 'answer'], { stdio: ['pipe', 'pipe', 'pipe'] });
  peer.stdout.on('data', (c) => { peerOut += c.toString(); });
  peer.stderr.on('data', (c) => { peerOut += c.toString(); });
  await until('the welcome', () => /^welcome /m.test(peerOut));
  assert.match(peerOut, /^paired 200 \{"ok":true,.*"token":"[^"]+"/m);
  await until('the branch online', async () => { await reopenPanel(); return /在線/.test(await rowText()); });
  assert.match(await rowText(), /^台中分店在線/);
  assert.equal(await page.textContent('#br-summary'), '1/1');
  assert.match(await rowText(), /解除配對/);
});

test('the branch host closes its link and the panel shows it offline', async () => {
  peer.stdin.write('close\n');
  await until('the close', () => /^closed 1000$/m.test(peerOut));
  await until('the branch offline', async () => { await reopenPanel(); return /離線/.test(await rowText()); });
  assert.match(await rowText(), /^台中分店離線/);
  assert.equal(await page.textContent('#br-summary'), '0/1');
  assert.deepEqual(stage.errors, []);
});

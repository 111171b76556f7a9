// Browser test of the branch-host screen with two servers: a head office (vorn_branch_stage, the program with a
// loopback stand-in for the remote listener) whose branch panel creates a branch and shows its pairing text, and a
// branch PC (the program itself, on its own database) whose administrator pairs with that text. The branch's page
// then shows only the branch-host screen, connected; once the head office unpairs the branch in its panel, the
// screen turns to the head office's refusal on its own.
//   VORN_ACCESS_PROGRAM  the built vorn_access (the branch PC)
//   VORN_BRANCH_STAGE    the built vorn_branch_stage (the head office)
//   VORN_UI_ARTIFACTS    where screenshots are kept
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { startSignedIn, artifacts, reopenBranchPanel } from './ui_harness.mjs';

const branchProgram = process.env.VORN_ACCESS_PROGRAM;
const hqProgram = process.env.VORN_BRANCH_STAGE;
let hq, hqPage, branch, page;

// Neither server is registered with a reachable cloud service: a registered site's worker calls this closed port.
process.env.VORN_ACCESS_CLOUD_URL = 'http://127.0.0.1:1';

const text = (id) => page.textContent('#' + id);

before(async () => {
  assert.ok(hqProgram, 'VORN_BRANCH_STAGE must name the head-office program');
  // The harness starts whatever VORN_ACCESS_PROGRAM names: the head office first, then the branch PC.
  process.env.VORN_ACCESS_PROGRAM = hqProgram;
  ({ stage: hq, page: hqPage } = await startSignedIn(null, {
    prepare: (file) => {
      execFileSync(hqProgram, ['init-db', file]);
      writeFileSync(join(dirname(file), 'cloud.json'), JSON.stringify({ site_id: 'site-hq', secret: 'hq-secret', branch_enabled: true }));
    },
  }));
  process.env.VORN_ACCESS_PROGRAM = branchProgram;
  ({ stage: branch, page } = await startSignedIn(null));
});

after(async () => {
  if (page && branch && branch.errors.length === 0) await page.screenshot({ path: join(artifacts, 'branch_host.png'), fullPage: true }).catch(() => {});
  if (branch) await branch.stop();
  if (hq) await hq.stop();
});

test('the branch pairs with the text the head office shows and its screen shows the link connected', async () => {
  // Unpaired, the branch's page is the ordinary one.
  assert.equal(await page.isHidden('#bh-screen'), true);

  await hqPage.goto(hq.base + '/#access/settings');
  await hqPage.waitForSelector('section[data-view="system/devices"]:not([hidden])');
  await hqPage.click('#cd-branches');
  await hqPage.waitForFunction(() => document.getElementById('br-summary').textContent !== '');
  await hqPage.fill('#br-new-name', '台中分店');
  await hqPage.click('#br-create');
  await hqPage.waitForSelector('#br-code:not([hidden])');
  const shown = (await hqPage.textContent('#br-code .mono')).trim();
  const [, address] = /^(127\.0\.0\.1:\d+)\/[A-Z0-9]{4}-[A-Z0-9]{4}$/.exec(shown);

  // The loopback stand-in speaks plain HTTP, so the pasted text names the scheme.
  const paired = await page.evaluate((t) => post('/api/branch-host/pair', { text: t }), 'http://' + shown);
  assert.deepEqual(paired, { ok: true, msg: '已和總公司配對為「台中分店」，正在連線' });
  await page.reload();
  await page.waitForSelector('#bh-screen:not([hidden])');
  await page.waitForFunction(() => document.getElementById('bh-badge').textContent === '已連線');
  assert.equal(await text('bh-name'), '台中分店');
  assert.equal(await text('bh-head'), 'http://' + address);
  // Times in the browser's own form, never the server's Unix seconds.
  const when = '\\d{4}/\\d{1,2}/\\d{1,2} \\d{2}:\\d{2}:\\d{2}';
  assert.match(await text('bh-state'), new RegExp('^連線自 ' + when + '，回應 \\d+(\\.\\d)? ms$'));
  assert.match(await text('bh-paired'), new RegExp('^' + when + '$'));
  assert.equal(await page.isVisible('#bh-unpair'), true);
  assert.equal(await page.isVisible('#bh-logout'), true);
});

test('after the head office unpairs the branch, the screen shows the refusal without a reload', async () => {
  // The head office's panel reads its branches when opened: reopened until the branch is online.
  for (let i = 0; ; i++) {
    await reopenBranchPanel(hqPage);
    if (/^台中分店在線/.test(await hqPage.textContent('#br-list'))) break;
    assert.ok(i < 100, 'the head office never showed the branch online: ' + (await hqPage.textContent('#br-list')));
    await new Promise((r) => setTimeout(r, 100));
  }
  await hqPage.evaluate(() => { document.getElementById('toast').textContent = ''; });
  await hqPage.click('#br-list [data-br-action="unpair"]');
  await hqPage.waitForFunction(() => document.getElementById('toast').textContent !== '');
  assert.equal(await hqPage.textContent('#toast'), '已解除配對，分店主機已斷線');
  await page.waitForFunction(() => document.getElementById('bh-badge').textContent === '總公司不接受', null, { timeout: 30000 });
  assert.match(await page.innerHTML('#bh-state'), /^<b>總公司不接受這台[^<]*<\/b>$/);
  assert.equal(await text('bh-name'), '台中分店');
});

test('unpairing on the branch leaves the screen for the ordinary page', async () => {
  // The page reloads into the ordinary start of a new installation, the set-up wizard: wait for the new page, since
  // the old one may still be on screen when the selector is first asked.
  const reloaded = page.waitForEvent('load', { timeout: 60000 });
  await page.click('#bh-unpair');
  await reloaded;
  await page.waitForSelector('section[data-view="system/wizard"]:not([hidden])');
  assert.equal(await page.isHidden('#bh-screen'), true);
  assert.equal(await page.evaluate(() => getJson('/api/branch-host').then((j) => j.paired)), false);
  assert.deepEqual(branch.errors, []);
  assert.deepEqual(hq.errors, []);
});

// Browser test of the fingerprint page (門禁 › 複製指紋) against the real program and two Fingerprint 9000 simulator
// programs that start from seed files: the source holds two people's cards and templates, the target their cards
// only. A new user captures both people's templates into the vault, dispatches them to the target and sees both
// verified, and a second dispatch to the same positions is skipped without one template write.
//   VORN_ACCESS_PROGRAM  the built vorn_access
//   VORN_CONTROLLER_SIM  the built vorn_controller_sim
//   VORN_UI_ARTIFACTS    where screenshots are kept
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, writeFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startSignedIn, startProgram, stopProgram, artifacts } from './ui_harness.mjs';

const simulator = process.env.VORN_CONTROLLER_SIM;
let source, target, stage, page, sourceKey, targetKey, db, seeds;
let targetLog = '';

function sql(file, text) {
  return execFileSync('sqlite3', ['-cmd', '.timeout 10000', file, text], { encoding: 'utf8' }).trim();
}
// Template block writes (long frame, sub-command 24) the target has received.
const blockWrites = () => (targetLog.match(/^RX FF 00 5A A5 [0-9A-F]{2} [0-9A-F]{2} 01 8F 24 /gm) || []).length;
const jobText = () => page.textContent('#fp-job');
// Waits until the target's printed log has caught up with what it was sent.
async function waitWrites(n) {
  for (let i = 0; i < 600 && blockWrites() < n; i++) await new Promise((r) => setTimeout(r, 50));
  return blockWrites();
}
async function waitJob(re) {
  await page.waitForFunction((src) => new RegExp(src).test(document.getElementById('fp-job').textContent), re.source, { timeout: 60000 });
}

before(async () => {
  assert.ok(simulator, 'VORN_CONTROLLER_SIM must name the built simulator');
  seeds = mkdtempSync(join(tmpdir(), 'vorn-fp-seeds-'));
  writeFileSync(join(seeds, 'source.txt'), '# 王小明 with two fingers, 陳美玲 with one\n' +
    'user 1 1 1001\nuser 1 2 1002\nfingerprint 1 1 2\nfingerprint 1 2 1\n');
  writeFileSync(join(seeds, 'target.txt'), 'user 1 1 1001\nuser 1 2 1002\n');
  const listening = /模擬卡機監聽 (127\.0\.0\.1:\d+)/;
  const a = await startProgram(simulator, ['--port', '0', '--reader', '9000', '--seed', join(seeds, 'source.txt')], listening);
  const b = await startProgram(simulator, ['--port', '0', '--reader', '9000', '--seed', join(seeds, 'target.txt')], listening);
  source = a.child;
  target = b.child;
  target.stdout.on('data', (chunk) => { targetLog += chunk.toString(); });
  sourceKey = a.match[1] + '@1';
  targetKey = b.match[1] + '@1';
  ({ stage, page } = await startSignedIn('access/fingerprints', {
    prepare: (file) => {
      db = file;
      execFileSync(process.env.VORN_ACCESS_PROGRAM, ['init-db', file]);
      sql(file, "INSERT INTO configured_devices(device_key,address,node,name,model) VALUES('" + sourceKey + "','" + a.match[1] +
        "',1,'登記機','E'),('" + targetKey + "','" + b.match[1] + "',1,'大門','E');" +
        "INSERT INTO users(user_no,card_tag,name) VALUES(1,1001,'王小明'),(2,1002,'陳美玲')");
    },
  }));
});

after(async () => {
  if (page && stage && stage.errors.length === 0) await page.screenshot({ path: join(artifacts, 'fingerprints.png'), fullPage: true }).catch(() => {});
  if (stage) await stage.stop();
  await stopProgram(source);
  await stopProgram(target);
  if (seeds) rmSync(seeds, { recursive: true, force: true });
});

test('two people are captured from the source into the vault', async () => {
  // Both controllers are read live and offered; the people come from the person list.
  await page.waitForFunction(() => document.querySelectorAll('#fp-source option').length === 2, null, { timeout: 30000 });
  await page.selectOption('#fp-source', sourceKey);
  await page.waitForSelector('[data-fp-target="' + targetKey + '"]');
  await page.waitForSelector('[data-fp-user="2"]');
  assert.match(await page.textContent('#fp-filters'), /未保存 2/);
  await page.click('[data-fp-user="1"]');
  await page.click('[data-fp-user="2"]');
  assert.equal(await page.textContent('#fp-count'), '已勾選 2 位');
  await page.click('#fp-capture');
  await waitJob(/讀取並保存 · 2 位 × 1 台.*成功 2/);
  // The list shows each person's saved templates once the page has reloaded the vault.
  await page.waitForFunction(() => /已保存 2/.test(document.getElementById('fp-filters').textContent), null, { timeout: 30000 });
  assert.match(await page.textContent('#fp-list'), /王小明 2 枚/);
  assert.match(await page.textContent('#fp-list'), /陳美玲 1 枚/);
  assert.equal(sql(db, "SELECT group_concat(user_no||':'||card_tag||':'||record_lengths||':'||source_device,' ') FROM " +
    '(SELECT * FROM biometric_vault ORDER BY user_no)'), '1:1001:300,300:' + sourceKey + ' 2:1002:300:' + sourceKey);
});

test('the saved templates are dispatched to the target and proven by reading them back', async () => {
  assert.equal(blockWrites(), 0);
  await page.click('[data-fp-target="' + targetKey + '"]');
  await page.click('#fp-dispatch');
  await waitJob(/批次派送 · 2 位 × 1 台.*成功 2/);
  assert.doesNotMatch(await jobText(), /失敗|需確認|略過/);
  assert.equal(sql(db, "SELECT group_concat(state||':'||msg,' ') FROM (SELECT * FROM fingerprint_job_items i JOIN fingerprint_jobs j " +
    "ON j.id=i.job_id WHERE j.mode='copy' ORDER BY i.id)"), 'verified:已派送並讀回核對相符（2 枚） verified:已派送並讀回核對相符（1 枚）');
  // Three templates, one block each, written to the target.
  assert.equal(await waitWrites(3), 3);
});

test('a second dispatch to the same positions is skipped without a write', async () => {
  await page.click('#fp-dispatch');
  await waitJob(/批次派送 · 2 位 × 1 台.*略過 2/);
  await page.waitForFunction(() => document.querySelectorAll('#fp-items tbody tr').length === 2, null, { timeout: 30000 });
  const rows = await page.$$eval('#fp-items tbody tr', (trs) => trs.map((tr) => [...tr.cells].map((c) => c.textContent).join('|')));
  assert.deepEqual(rows, [
    '1|王小明|大門（' + targetKey + '）|已略過|未派送：目標位置已有指紋範本；預設拒絕覆寫',
    '2|陳美玲|大門（' + targetKey + '）|已略過|未派送：目標位置已有指紋範本；預設拒絕覆寫',
  ]);
  assert.equal(blockWrites(), 3);
  assert.deepEqual(stage.errors, []);
});

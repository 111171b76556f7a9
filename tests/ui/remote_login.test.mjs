// Browser test of signing in from outside: the real program with its remote listener on a fixed loopback port,
// stunnel4 in front of it as the tunnel's TLS end (the site's public address is the relay's), and the fake cloud
// program, which prints every code it "e-mails". The administrator signs in with the mailed code on the sign-in
// page, is remembered by the device cookie, and the page's reset form sets a new password with a second code.
//   VORN_ACCESS_PROGRAM  the built vorn_access
//   VORN_FAKE_CLOUD      the built vorn_fake_cloud
//   VORN_UI_ARTIFACTS    where screenshots are kept
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import { mkdtempSync, writeFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, dirname } from 'node:path';
import { startStage, startProgram, stopProgram, createFirstAdmin, artifacts, ADMIN, freePort } from './ui_harness.mjs';

let cloud, relay, stage, work, remote, codes = [];


// The next code the fake cloud prints for the address after `seen` codes were taken.
async function nextCode(email, seen) {
  for (;;) {
    const mine = codes.filter((c) => c.email === email);
    if (mine.length > seen) return mine[seen].code;
    await new Promise((r) => cloud.stdout.once('data', r));
  }
}

before(async () => {
  assert.ok(process.env.VORN_FAKE_CLOUD, 'VORN_FAKE_CLOUD must name the built fake cloud');
  work = mkdtempSync(join(tmpdir(), 'vorn-remote-'));
  const started = await startProgram(process.env.VORN_FAKE_CLOUD, ['--port', '0', '--no-code'], /^(127\.0\.0\.1:\d+)$/m,
    { stdin: true });
  cloud = started.child;
  cloud.stdout.on('data', (chunk) => {
    for (const m of chunk.toString().matchAll(/^code (\S+) (\d{6})$/gm)) codes.push({ email: m[1], code: m[2] });
  });
  const cloudBase = 'http://' + started.match[1];
  const reg = await (await fetch(cloudBase + '/api/v1/register', {
    method: 'POST', headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ terms_version: '2026-11-13', email: 'site@example.com', slug: 'remote-ui' }),
  })).json();
  assert.equal(reg.ok, true, JSON.stringify(reg));

  // The tunnel's TLS end: a certificate for 127.0.0.1 and stunnel4 relaying to the remote listener's port.
  const listenerPort = await freePort();
  const relayPort = await freePort();
  execFileSync('openssl', ['req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:P-256', '-nodes', '-days', '2',
    '-keyout', join(work, 'relay.key'), '-out', join(work, 'relay.pem'), '-subj', '/CN=127.0.0.1',
    '-addext', 'subjectAltName=IP:127.0.0.1'], { stdio: 'ignore' });
  writeFileSync(join(work, 'stunnel.conf'), 'foreground = yes\npid =\ndebug = 5\n[relay]\n' +
    'accept = 127.0.0.1:' + relayPort + '\nconnect = 127.0.0.1:' + listenerPort + '\ncert = ' + join(work, 'relay.pem') +
    '\nkey = ' + join(work, 'relay.key') + '\n');
  relay = (await startProgram('stunnel4', [join(work, 'stunnel.conf')], /Configuration successful/)).child;
  remote = 'https://127.0.0.1:' + relayPort;

  process.env.VORN_ACCESS_CLOUD_URL = cloudBase;
  stage = await startStage({
    // The site as registered, remote access on, and the tunnel as granted before: the listener's port fixed and
    // the public host the relay's, so the program serves the remote side without a connector.
    prepare: (db) => writeFileSync(join(dirname(db), 'cloud.json'), JSON.stringify({
      site_id: reg.site_id, secret: reg.secret, email: 'site@example.com', status: 'active', remote_enabled: true,
      remote_port: listenerPort, tunnel_ready: true, tunnel_port: listenerPort, tunnel_token: 'ready',
      remote_host: '127.0.0.1:' + relayPort,
    })),
  });
  const local = await stage.newPage();
  await createFirstAdmin(local, stage.base);
  await local.context().close();
});

after(async () => {
  if (stage) await stage.stop();
  await stopProgram(relay);
  await stopProgram(cloud);
  if (work) rmSync(work, { recursive: true, force: true });
});

// A page of a new browser on the site's public address, once the remote listener answers there.
async function remotePage() {
  const page = await stage.newPage({ ignoreHTTPSErrors: true });
  for (let tries = 0; ; ++tries) {
    assert.ok(tries < 500, 'the remote listener never answered through the relay');
    const r = await page.goto(remote + '/login').catch(() => null);
    if (r && r.status() === 200) break;
  }
  await page.waitForFunction(() => /外網登入/.test(document.getElementById('intro').textContent));
  return page;
}

async function signIn(page, password) {
  await page.fill('#username', ADMIN.username);
  await page.fill('#password', password);
  await page.click('#submit');
}

test('an administrator signs in from outside with the mailed code and is remembered', async () => {
  const page = await remotePage();
  await signIn(page, ADMIN.password);
  await page.waitForSelector('#code-form:not([hidden])');
  assert.equal(await page.textContent('#remember-text'), '在這個裝置上 30 天內免驗證');
  await page.fill('#code', await nextCode(ADMIN.email, 0));
  await page.check('#remember');
  await Promise.all([page.waitForURL(remote + '/'), page.click('#code-form button')]);
  await page.waitForFunction((name) => document.getElementById('session-info')?.textContent === name, ADMIN.username);
  const cookies = await page.context().cookies();
  assert.ok(cookies.some((c) => c.name === '__Host-vorn_access_device' && c.secure && c.httpOnly));

  await page.context().close();

  // The same browser without its session (only the device cookie kept) signs in again without a code.
  const device = cookies.filter((c) => c.name === '__Host-vorn_access_device');
  const again = await stage.newPage({ ignoreHTTPSErrors: true });
  await again.context().addCookies(device);
  await again.goto(remote + '/login');
  await again.waitForFunction(() => /外網登入/.test(document.getElementById('intro').textContent));
  await Promise.all([again.waitForURL(remote + '/'), signIn(again, ADMIN.password)]);
  await again.waitForFunction((name) => document.getElementById('session-info')?.textContent === name, ADMIN.username);
  assert.equal(codes.filter((c) => c.email === ADMIN.email).length, 1);
  await again.screenshot({ path: join(artifacts, 'remote_login.png') }).catch(() => {});
  await again.context().close();
  assert.deepEqual(stage.errors, []);
});

test('the reset form sets a new password with the mailed code', async () => {
  const page = await remotePage();
  await page.waitForSelector('#forgot:not([hidden])');
  await page.click('#forgot');
  await page.fill('#reset-username', ADMIN.username);
  const before = codes.filter((c) => c.email === ADMIN.email).length;
  await page.click('#reset-start button');
  await page.waitForSelector('#reset-finish:not([hidden])');
  await page.fill('#reset-code', await nextCode(ADMIN.email, before));
  const fresh = 'a-new-remote-password-7';
  await page.fill('#reset-password', fresh);
  await page.fill('#reset-password2', fresh);
  await page.click('#reset-finish button');
  await page.waitForFunction(() => document.getElementById('msg').textContent === '密碼已重設，請用新密碼登入。');
  // The new password passes the password step (a code is asked for: a new browser).
  await page.waitForSelector('#login-form:not([hidden])');
  await signIn(page, fresh);
  await page.waitForSelector('#code-form:not([hidden])');
  await page.context().close();
  assert.deepEqual(stage.errors, []);
});

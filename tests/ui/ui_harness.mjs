// What a browser test file needs around its cases: the real program on a temp database and a port the system
// picks, other programs it talks to, Debian's chromium driven by playwright-core, and the first sign-in.
import { spawn, execFileSync } from 'node:child_process';
import { mkdtempSync, mkdirSync, rmSync, existsSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join, delimiter } from 'node:path';

process.env.PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD = '1';
const { chromium } = await import('playwright-core');

export const artifacts = process.env.VORN_UI_ARTIFACTS || join(tmpdir(), 'vorn-ui-artifacts');

// The first administrator of a new database.
export const ADMIN = { username: 'admin@example.com', password: 'correct-horse-battery', email: 'admin@example.com' };

function findChromium() {
  if (process.env.VORN_CHROMIUM) return process.env.VORN_CHROMIUM;
  for (const dir of (process.env.PATH || '').split(delimiter)) {
    for (const name of ['chromium', 'chromium-browser']) {
      const p = join(dir, name);
      if (existsSync(p)) return p;
    }
  }
  throw new Error('chromium not found on PATH (set VORN_CHROMIUM)');
}

// Starts a program and resolves with the child and the first match of pattern in its output; with stdin the
// test can write to the child's standard input.
export function startProgram(path, args, pattern, { stdin = false } = {}) {
  return new Promise((resolve, reject) => {
    const child = spawn(path, args, { stdio: [stdin ? 'pipe' : 'ignore', 'pipe', 'pipe'] });
    let out = '';
    const timer = setTimeout(() => reject(new Error(path + ' did not start: ' + out)), 30000);
    const onData = (chunk) => {
      out += chunk.toString();
      const m = pattern.exec(out);
      if (m) { clearTimeout(timer); child.removeAllListeners('exit'); resolve({ child, match: m }); }
    };
    child.stdout.on('data', onData);
    child.stderr.on('data', onData);
    child.on('exit', (code) => { clearTimeout(timer); reject(new Error(path + ' exited with ' + code + ': ' + out)); });
  });
}

// A TCP port on 127.0.0.1 that was free a moment ago, for a listener the test has the program open.
export function freePort() {
  return new Promise((resolve) => {
    const s = createServer();
    s.listen(0, '127.0.0.1', () => { const { port } = s.address(); s.close(() => resolve(port)); });
  });
}

// Ends a started program: SIGTERM, then SIGKILL after 5 seconds.
export function stopProgram(child) {
  if (!child || child.exitCode !== null) return Promise.resolve();
  child.kill('SIGTERM');
  return new Promise((r) => { const t = setTimeout(() => { child.kill('SIGKILL'); r(); }, 5000); child.on('exit', () => { clearTimeout(t); r(); }); });
}

// A server on a new database (serveArgs follow its listen address, e.g. controllers) and a browser;
// newPage() opens an independent browser session each time. prepare(db) may fill the database file before the
// server starts; stage.db names that file.
export async function startStage({ serveArgs = [], prepare = null } = {}) {
  const program = process.env.VORN_ACCESS_PROGRAM;
  if (!program) throw new Error('VORN_ACCESS_PROGRAM must name the built program');
  const work = mkdtempSync(join(tmpdir(), 'vorn-ui-'));
  mkdirSync(artifacts, { recursive: true });
  const db = join(work, 'vorn_access.db');
  // Drive paths (the daily second backup's default folder among them) map into the stage's own folder.
  process.env.VORN_WINDOWS_ROOT = join(work, 'windows');
  if (prepare) await prepare(db);
  const started = /Web 介面啟動: (http:\/\/127\.0\.0\.1:(\d+))/;
  let { child, match } = await startProgram(program, ['serve', db, '127.0.0.1:0', ...serveArgs], started);
  const args = ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking', '--disable-component-update',
    '--disable-sync'];
  if (typeof process.getuid === 'function' && process.getuid() === 0) args.push('--no-sandbox');
  const browser = await chromium.launch({ executablePath: findChromium(), headless: true, args });
  const errors = [];
  const stage = {
    base: match[1],
    db,
    errors,
    // acceptDialogs: every dialog is accepted (otherwise the browser dismisses those the test does not handle);
    // the other options go to the browser context.
    async newPage({ acceptDialogs = true, ...options } = {}) {
      const context = await browser.newContext({ viewport: { width: 1280, height: 860 }, locale: 'zh-TW', ...options });
      const page = await context.newPage();
      page.on('pageerror', (err) => errors.push(String(err)));
      // A dialog the page closed itself (by going to another address) before the answer arrived needs none.
      if (acceptDialogs) page.on('dialog', (d) => d.accept().catch(() => {}));
      return page;
    },
    // Stops the server, runs between() (say, to change its database file), and starts it again on the same port.
    async restart(between = null) {
      await stopProgram(child);
      if (between) await between();
      ({ child } = await startProgram(program, ['serve', db, '127.0.0.1:' + match[2], ...serveArgs], started));
    },
    async stop() {
      await browser.close().catch(() => {});
      await stopProgram(child);
      rmSync(work, { recursive: true, force: true });
    },
  };
  return stage;
}

// Creates the first administrator on the login page of a new database and waits until the browser has left it.
export async function createFirstAdmin(page, base, admin = ADMIN) {
  await page.goto(base + '/login');
  await page.waitForFunction(() => document.getElementById('title').textContent === '建立第一位管理者');
  await page.fill('#username', admin.username);
  await page.fill('#password', admin.password);
  await page.fill('#password2', admin.password);
  await page.fill('#email', admin.email);
  await Promise.all([page.waitForURL(base + '/'), page.click('#submit')]);
}

// A stage whose first administrator has just signed in: a new installation shows the set-up wizard first, and
// view (such as 'access/holidays'), when given, is opened once that start-up is done. The options go to startStage
// (prepare) and to newPage (the rest).
export async function startSignedIn(view, { prepare = null, ...pageOptions } = {}) {
  const stage = await startStage({ prepare });
  const page = await stage.newPage(pageOptions);
  await createFirstAdmin(page, stage.base);
  await page.waitForSelector('section[data-view="system/wizard"]:not([hidden])');
  if (view) {
    await page.goto(stage.base + '/#' + view);
    await page.waitForSelector('section[data-view="' + view + '"]:not([hidden])');
  }
  return { stage, page };
}

// Runs SQL on the stage's database file with the sqlite3 program (waiting up to 10 s for the server's lock);
// gives its output trimmed.
export function sqlite(db, text) {
  return execFileSync('sqlite3', ['-cmd', '.timeout 10000', db, text], { encoding: 'utf8' }).trim();
}

// A new page of the stage on which the first administrator has signed in and the set-up wizard of a new
// installation has shown; the options go to newPage.
export async function firstAdminPage(stage, admin = ADMIN, pageOptions = {}) {
  const page = await stage.newPage(pageOptions);
  await createFirstAdmin(page, stage.base, admin);
  await page.waitForFunction((name) => document.getElementById('session-info').textContent === name, admin.username);
  await page.waitForSelector('section[data-view="system/wizard"]:not([hidden])');
  return page;
}

// Closes and opens the controller page's branch panel, which reads the branches again, and waits for that read
// to be shown.
export async function reopenBranchPanel(page) {
  await page.click('#cd-branches');
  await page.evaluate(() => { document.getElementById('br-summary').textContent = ''; });
  await page.click('#cd-branches');
  await page.waitForFunction(() => document.getElementById('br-summary').textContent !== '');
}

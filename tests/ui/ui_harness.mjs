// What a browser test file needs around its cases: the real program on a temp database and a port the system
// picks, and Debian's chromium driven by playwright-core.
import { spawn } from 'node:child_process';
import { mkdtempSync, mkdirSync, rmSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, delimiter } from 'node:path';

process.env.PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD = '1';
const { chromium } = await import('playwright-core');

export const artifacts = process.env.VORN_UI_ARTIFACTS || join(tmpdir(), 'vorn-ui-artifacts');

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

// Starts `vorn_access serve` and resolves with its address once it prints the line announcing it.
function startServer(program, dbPath) {
  return new Promise((resolve, reject) => {
    const child = spawn(program, ['serve', dbPath, '127.0.0.1:0'], { stdio: ['ignore', 'pipe', 'pipe'] });
    let out = '';
    const timer = setTimeout(() => reject(new Error('server did not start: ' + out)), 30000);
    const onData = (chunk) => {
      out += chunk.toString();
      const m = /Web 介面啟動: (http:\/\/127\.0\.0\.1:\d+)/.exec(out);
      if (m) { clearTimeout(timer); child.removeAllListeners('exit'); resolve({ child, url: m[1] }); }
    };
    child.stdout.on('data', onData);
    child.stderr.on('data', onData);
    child.on('exit', (code) => { clearTimeout(timer); reject(new Error('server exited with ' + code + ': ' + out)); });
  });
}

// A server on a new database and a browser; contexts() opens further independent browser sessions.
export async function startStage() {
  const program = process.env.VORN_ACCESS_PROGRAM;
  if (!program) throw new Error('VORN_ACCESS_PROGRAM must name the built program');
  const work = mkdtempSync(join(tmpdir(), 'vorn-ui-'));
  mkdirSync(artifacts, { recursive: true });
  const { child, url } = await startServer(program, join(work, 'vorn_access.db'));
  const args = ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking', '--disable-component-update',
    '--disable-sync'];
  if (typeof process.getuid === 'function' && process.getuid() === 0) args.push('--no-sandbox');
  const browser = await chromium.launch({ executablePath: findChromium(), headless: true, args });
  const errors = [];
  const stage = {
    base: url,
    errors,
    async newPage() {
      const context = await browser.newContext({ viewport: { width: 1280, height: 860 }, locale: 'zh-TW' });
      const page = await context.newPage();
      page.on('pageerror', (err) => errors.push(String(err)));
      page.on('dialog', (d) => d.accept());
      return page;
    },
    async stop() {
      await browser.close().catch(() => {});
      if (child.exitCode === null) {
        child.kill('SIGTERM');
        await new Promise((r) => { const t = setTimeout(() => { child.kill('SIGKILL'); r(); }, 5000); child.on('exit', () => { clearTimeout(t); r(); }); });
      }
      rmSync(work, { recursive: true, force: true });
    },
  };
  return stage;
}

// Browser tests of the UI: the real program (`vorn_access serve` on a temp database, a port the system picks)
// driven through Debian's chromium by playwright-core. Run by ctest; needs
//   VORN_ACCESS_PROGRAM  the built vorn_access
//   VORN_UI_ARTIFACTS    where screenshots are kept (under the build folder)
//   VORN_CHROMIUM        optional: the browser to use (else chromium or chromium-browser on PATH)
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { startStage, ADMIN, artifacts } from './ui_harness.mjs';

let stage, base, page;

before(async () => {
  stage = await startStage();
  base = stage.base;
  // Dialogs the test does not handle are dismissed.
  page = await stage.newPage({ acceptDialogs: false });
});

after(async () => { if (stage) await stage.stop(); });

test('the login page loads and offers the first-administrator form on a new database', async () => {
  const res = await page.goto(base + '/login');
  assert.equal(res.status(), 200);
  assert.equal(await page.title(), '登入｜Vorn Access');
  await page.waitForFunction(() => document.getElementById('title').textContent === '建立第一位管理者');
  assert.equal(await page.isVisible('#email-row'), true);
  assert.equal(await page.textContent('#submit'), '建立管理者並登入');
});

test('differing passwords are refused in the browser without a request', async () => {
  await page.fill('#username', ADMIN.username);
  await page.fill('#password', ADMIN.password);
  await page.fill('#password2', ADMIN.password + 'x');
  await page.fill('#email', ADMIN.email);
  await page.click('#submit');
  await page.waitForFunction(() => document.getElementById('msg').textContent === '兩次密碼不一致');
  assert.equal(await page.inputValue('#password'), '');
});

test('the first administrator is created from 127.0.0.1 and lands signed in on the shell', async () => {
  await page.fill('#username', ADMIN.username);
  await page.fill('#password', ADMIN.password);
  await page.fill('#password2', ADMIN.password);
  await page.fill('#email', ADMIN.email);
  await Promise.all([page.waitForURL(base + '/'), page.click('#submit')]);
  await page.waitForFunction((name) => document.getElementById('session-info').textContent === name, ADMIN.username);
  // A new installation opens the set-up wizard for an administrator.
  await page.waitForSelector('section[data-view="system/wizard"]:not([hidden])');
  await page.waitForFunction(() => document.getElementById('wz-progress').textContent.startsWith('第 1 步／8 步'));
  const nav = await page.$$eval('#modules .navitem', (items) => items.map((b) => b.textContent.trim()));
  for (const name of ['進出紀錄', '門禁', '人員', '考勤', '薪資']) assert.ok(nav.includes(name), 'navigation lacks ' + name + ': ' + nav);
});

test('the set-up wizard saves its progress on the server', async () => {
  await page.click('#wz-next');
  await page.waitForFunction(() => document.getElementById('wz-progress').textContent.startsWith('第 2 步／8 步'));
  assert.equal(await page.textContent('#wz-feedback'), '進度已保存。');
  const res = await page.request.get(base + '/api/setup-wizard/state');
  const state = await res.json();
  assert.equal(state.step, 2);
  assert.equal(state.completed, false);
  assert.equal(state.data.host_role, 'standalone');
});

test('the signed-in page has its brand filled in and no assembly marker left', async () => {
  const res = await page.request.get(base + '/');
  assert.equal(res.status(), 200);
  assert.equal(res.headers()['content-type'], 'text/html; charset=utf-8');
  const html = await res.text();
  for (const left of ['{{BRAND}}', '{{TAGLINE}}', '{{WORKBENCH_SCRIPT}}', '<!-- ATTENDANCE_WORKBENCH -->', '<!-- PART ']) {
    assert.ok(!html.includes(left), 'the page still holds ' + left);
  }
  assert.ok(html.includes('Vorn Access'));
  assert.equal(await page.textContent('#brand-name'), 'Vorn Access');
  // The theme script comes before the stylesheet, so the theme is known when the styles first apply.
  assert.ok(html.indexOf("localStorage.getItem('vorn-theme')") < html.indexOf('<style>'));
});

test('navigation moves between views and the audit view reads the real log', async () => {
  await page.click('#modules [data-nav-module="access"]');
  await page.waitForSelector('section[data-view="access/groups"]:not([hidden])');
  assert.equal(await page.isVisible('#topbar'), true);
  await page.goto(base + '/#system/audit');
  await page.waitForSelector('section[data-view="system/audit"]:not([hidden])');
  await page.waitForFunction(() => /^第 1 頁 · [1-9]\d* 筆$/.test(document.getElementById('audit-page').textContent));
  const actions = await page.$$eval('#audit-rows tr td:nth-child(3)', (tds) => tds.map((td) => td.textContent));
  assert.ok(actions.length > 0);
  await page.goto(base + '/#system/accounts');
  await page.waitForFunction((name) => document.getElementById('acc-rows').textContent.includes(name), ADMIN.username);
});

test('the shared helpers escape, date and label as the screens rely on', async () => {
  const r = await page.evaluate(() => {
    ATT_POLICY_CUTOFF = '03:59';
    return {
      esc: esc(`<a href="x" title='y'>&</a>`),
      escNull: esc(null) + esc(undefined),
      before: localAttendanceDateInput(new Date(2026, 0, 10, 3, 59)),
      after: localAttendanceDateInput(new Date(2026, 0, 10, 4, 0)),
      punch: attendancePunchDate('2026-01-10', '02:30'),
      punchLate: attendancePunchDate('2026-01-10', '08:00'),
      utc: localTimestamp('2026-01-10 08:00:00') === new Date(Date.UTC(2026, 0, 10, 8)).toLocaleString('zh-TW', { hour12: false }),
      offset: localTimestamp('2026-01-10T08:00:00+08:00') === new Date(Date.UTC(2026, 0, 10, 0)).toLocaleString('zh-TW', { hour12: false }),
      date: localTimestamp('2026-12-29'),
      empty: localTimestamp(''),
      bad: localTimestamp('not a time'),
      twins: [deviceDisplayLabel({ device_key: '10.0.0.1:1621@3', node: 3, name: 'A', address: '10.0.0.1:1621' },
        [{ device_key: '10.0.0.1:1621@3', node: 3, name: 'A', address: '10.0.0.1:1621' }, { device_key: '10.0.0.2:1621@3', node: 3, name: '', address: '10.0.0.2:1621' }]),
        deviceDisplayLabel({ device_key: 'k@3', node: 3, name: '' }, [{ device_key: 'k@3', node: 3 }, { device_key: 'j@3', node: 3, retired_at: 'x' }])],
      copied: copiedName('一'.repeat(40)),
      csv: csvText([['=1+1', 'a"b', ' -x']]),
    };
  });
  assert.equal(r.esc, '&lt;a href=&quot;x&quot; title=&#39;y&#39;&gt;&amp;&lt;/a&gt;');
  assert.equal(r.escNull, '');
  assert.equal(r.before, '2026-01-09');
  assert.equal(r.after, '2026-01-10');
  assert.equal(r.punch, '2026-01-11');
  assert.equal(r.punchLate, '2026-01-10');
  assert.ok(r.utc && r.offset);
  assert.equal(r.date, '2026/12/29');
  assert.equal(r.empty, '—');
  assert.equal(r.bad, 'not a time');
  assert.deepEqual(r.twins, ['3-A（10.0.0.1:1621）', '3-未命名卡機']);
  assert.equal(r.copied, '一'.repeat(35) + ' 新版');
  assert.equal(r.csv, '\ufeff"\'=1+1","a""b","\' -x"\r\n');
});

test('the request layer sends the token, leaves for the login page on 401 and names a broken tunnel', async () => {
  let seen = null;
  await page.route('**/api/probe-*', async (route) => {
    const url = route.request().url();
    if (url.endsWith('/api/probe-post')) {
      seen = { headers: route.request().headers(), body: route.request().postData() };
      return route.fulfill({ status: 200, contentType: 'application/json', body: '{"ok":false,"msg":"refused"}' });
    }
    if (url.endsWith('/api/probe-tunnel')) return route.fulfill({ status: 524, contentType: 'text/plain', body: 'timeout' });
    if (url.endsWith('/api/probe-html')) return route.fulfill({ status: 200, contentType: 'text/html', body: '<p>proxy</p>' });
    return route.fulfill({ status: 401, contentType: 'application/json', body: '{"ok":false,"msg":"請先登入"}' });
  });
  const out = await page.evaluate(async () => {
    const reply = await post('/api/probe-post', { a: '1 2', b: 'é' });
    const tunnel = await apiFetch('/api/probe-tunnel').then(() => 'no error', (e) => e.message);
    const html = await apiFetch('/api/probe-html').then(() => 'no error', (e) => e.message);
    return { reply, tunnel, html, csrf: AUTH.csrf };
  });
  assert.deepEqual(out.reply, { ok: false, msg: 'refused' });
  assert.equal(seen.headers['x-csrf-token'], out.csrf);
  assert.equal(seen.headers['content-type'], 'application/x-www-form-urlencoded');
  assert.equal(seen.body, 'a=1+2&b=%C3%A9');
  assert.equal(out.tunnel, '連不到這台主機（HTTP 524）：遠端連線可能暫時中斷。請稍後重試，或在主機上改用本機網址操作。');
  assert.match(out.html, /^連不到這台主機（HTTP 200）/);
  // The browser still holds a live session, so the login page sends it straight back to "/".
  const [leave] = await Promise.all([
    page.waitForRequest((req) => new URL(req.url()).pathname === '/login'),
    page.evaluate(() => apiFetch('/api/probe-gone').catch(() => null)),
  ]);
  assert.equal(new URL(leave.url()).searchParams.get('return'), '/#system/accounts');
  await page.unroute('**/api/probe-*');
});

test('the dark theme is applied before the first paint', async () => {
  await page.evaluate(() => localStorage.setItem('vorn-theme', 'dark'));
  // Recorded at the first animation frame, which comes before the first paint of the document.
  await page.addInitScript(() => {
    requestAnimationFrame(() => {
      const root = document.documentElement;
      window.__firstFrame = {
        theme: root.getAttribute('data-theme'),
        page: getComputedStyle(root).getPropertyValue('--page').trim(),
      };
    });
  });
  // A new document (the query makes it one): a change of the hash alone would keep the page.
  await page.goto(base + '/?fresh=1#log/list');
  await page.waitForFunction(() => window.__firstFrame !== undefined);
  const first = await page.evaluate(() => window.__firstFrame);
  assert.equal(first.theme, 'dark');
  assert.ok(first.page === '' || first.page === '#0b121e', 'light tokens painted first: ' + first.page);
  const bg = await page.evaluate(() => getComputedStyle(document.body).backgroundColor);
  assert.equal(bg, 'rgb(11, 18, 30)');
  await page.waitForFunction(() => document.getElementById('session-info').textContent !== '驗證登入中…');
  await page.screenshot({ path: join(artifacts, 'signed-in-shell-dark.png') });
});

test('a screenshot of the signed-in shell is kept', async () => {
  await page.evaluate(() => localStorage.setItem('vorn-theme', 'glass'));
  await page.goto(base + '/#log/list');
  await page.waitForSelector('section[data-view="log/list"]:not([hidden])');
  await page.waitForFunction(() => document.getElementById('session-info').textContent !== '驗證登入中…');
  const path = join(artifacts, 'signed-in-shell.png');
  await page.screenshot({ path, fullPage: true });
  assert.ok(existsSync(path));
  // The same shell on a phone: the sidebar becomes a top bar.
  await page.setViewportSize({ width: 390, height: 780 });
  await page.screenshot({ path: join(artifacts, 'signed-in-shell-phone.png') });
  await page.setViewportSize({ width: 1280, height: 860 });
});

// Each character the served pages and scripts hold is drawn in the page's own font stack beside code points that
// no font has: one drawn exactly as their empty box is missing from every font the browser can fall back on.
test('every character of the served pages and scripts is drawn by the fonts the page can use', async () => {
  // The signed-in page with this browser's session; the login and help pages as a browser without one gets them.
  const texts = [await (await page.request.get(base + '/')).text(),
    ...await Promise.all(['/login', '/lan/help'].map(async (p) => (await fetch(base + p)).text()))];
  const chars = [...new Set([...texts.join('')].filter((c) => c > '\u007f' && !/[\p{Cc}\p{Cf}\p{Z}\p{M}]/u.test(c)))];
  assert.ok(chars.length > 100, 'the pages hold their texts');
  const drawn = await page.evaluate((list) => {
    const font = getComputedStyle(document.body).fontFamily;
    const canvas = document.createElement('canvas');
    canvas.width = canvas.height = 48;
    const g = canvas.getContext('2d', { willReadFrequently: true });
    const draw = (ch) => {
      g.clearRect(0, 0, 48, 48);
      g.font = '32px ' + font;
      g.textBaseline = 'middle';
      g.fillText(ch, 4, 24);
      return g.getImageData(0, 0, 48, 48).data.filter((v, i) => i % 4 === 3).join(',');
    };
    const boxes = [0x378, 0x5ff, 0x1fffd].map((cp) => draw(String.fromCodePoint(cp)));
    return { boxes: new Set(boxes).size, inked: /[1-9]/.test(boxes[0]), missing: list.filter((ch) => boxes.includes(draw(ch))),
      blank: list.filter((ch) => !/[1-9]/.test(draw(ch))) };
  }, chars);
  assert.equal(drawn.boxes, 1, 'code points without a font share one box');
  assert.equal(drawn.inked, true, 'the box is drawn');
  assert.deepEqual(drawn.missing.map((c) => 'U+' + c.codePointAt(0).toString(16).toUpperCase()), []);
  assert.deepEqual(drawn.blank.map((c) => 'U+' + c.codePointAt(0).toString(16).toUpperCase()), []);

  // The workbench's brush row and the group list draw their icons, not characters.
  await page.goto(base + '/#attendance/schedule');
  await page.waitForSelector('#wb-brushes [data-brush=""]');
  assert.equal(await page.textContent('#wb-brushes [data-brush=""]'), ' 框選/點選');
  assert.notEqual(await page.$('#wb-brushes [data-brush=""] svg.icon'), null);
  await page.goto(base + '/#access/groups');
  await page.waitForSelector('#g-list .grp-item');
  assert.equal(await page.$$eval('#g-list .grp-item', (items) => items.every((b) => b.querySelector('svg.icon'))), true);
});

test('no script error was raised on any page', () => {
  assert.deepEqual(stage.errors, []);
});

test('signing out returns to the login page', async () => {
  await page.click('#account-btn');
  await Promise.all([page.waitForURL(base + '/login'), page.click('#logout')]);
  const res = await page.request.get(base + '/api/auth/me');
  assert.equal(res.status(), 401);
});

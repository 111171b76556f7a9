// Browser test of the to-do bar's "處理 →" and of leaving pages, against the real program: each kind of to-do that
// carries more than a date opens its page on what it names (the person in the people list, the apply job on the
// sync page, the fingerprint job, the controller on the equipment page, the team request in the review inbox);
// leaving the door-group and time-zone editors by the menu or the address asks before their edits are dropped;
// leaving the person editor ends its card capture; the old rights address opens the rights page last used. The
// two controllers answer nowhere, so they stay offline.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import { startSignedIn, sqlite, artifacts } from './ui_harness.mjs';

const FRONT = '127.0.0.1:9@1', BACK = '127.0.0.1:9@2';
let stage, page, base;
let onDialog = (d) => d.accept();
const asked = [];

// Opens the access-log view, reads the overview and presses "處理 →" on the item whose key is given.
async function openTodo(key) {
  await page.evaluate(() => go('log', 'list'));
  await page.waitForFunction(async (k) => {
    await loadOverview();
    if (!OVW.all && OVF.data && OVF.data.todos.some((t) => t.key === k)) {
      const t = OVF.data.todos.find((x) => x.key === k);
      OVW.state = t.state;
      OVW.all = true;
      renderOverview();
    }
    return !!document.querySelector('#ov-work-list [data-ov-key="' + k + '"]');
  }, key, { polling: 500, timeout: 60000 });
  await page.click('#ov-work-list [data-ov-key="' + key + '"] [data-ov-open]');
}
const shown = (view) => page.waitForSelector('section[data-view="' + view + '"]:not([hidden])');

before(async () => {
  ({ stage, page } = await startSignedIn(null, {
    acceptDialogs: false,
    prepare: (db) => {
      execFileSync(process.env.VORN_ACCESS_PROGRAM, ['init-db', db]);
      sqlite(db, "INSERT INTO configured_devices(device_key,address,node,name,apply_target) VALUES('" + FRONT + "','127.0.0.1:9',1,'前門',1)," +
        "('" + BACK + "','127.0.0.1:9',2,'後門',1);" +
        // 11 and 12 have no access settings yet (12 has left); 21 and 22 share a door PIN; 31 and 32 file requests.
        "INSERT INTO users(user_no,card_tag,name,pin,employment_status) VALUES(11,111,'待補通行',NULL,'active'),(12,112,'已離職者',NULL,'inactive')," +
        "(21,121,'同密碼甲',4321,'active'),(22,122,'同密碼乙',4321,'active'),(31,131,'林請假',NULL,'active'),(32,132,'吳加班',NULL,'active');" +
        'INSERT INTO person_identity(user_no) SELECT user_no FROM users;' +
        "INSERT INTO user_access(user_no,mode,zone,group_id) SELECT user_no,1,0,(SELECT id FROM access_groups WHERE builtin='all') FROM users WHERE user_no>20;" +
        "INSERT INTO access_groups(id,name) VALUES(7,'夜班');" +
        // Job 50 failed for person 21 at the back door; job 70, newer and done, is the one the sync page follows by itself.
        "INSERT INTO apply_jobs(id,label) VALUES(50,'人員批次套用 1 位'),(70,'同步卡機：人員');" +
        "INSERT INTO apply_items(job_id,user_no,device_key,fingerprint,state,msg) VALUES(50,21,'" + BACK + "','x','failed','密碼與其他人重複')," +
        "(70,22,'" + FRONT + "','y','verified','已寫入並讀回核對');" +
        "INSERT INTO apply_run_devices(job_id,device_key,status,pending) VALUES(70,'" + FRONT + "','queued',1);" +
        // Fingerprint job 60 failed; 61, newer and done, is the one the page shows by itself.
        "INSERT INTO fingerprint_jobs(id,mode,source_device,label) VALUES(60,'copy','" + FRONT + "','批次派送 · 1 位 × 1 台')," +
        "(61,'copy','" + FRONT + "','批次派送 · 1 位 × 1 台');" +
        "INSERT INTO fingerprint_job_items(job_id,user_no,target_device,state,msg) VALUES(60,21,'" + BACK + "','failed','目標有範本但內容不符')," +
        "(61,22,'" + BACK + "','verified','')");
    },
  }));
  base = stage.base;
  page.on('dialog', (d) => { asked.push(d.message()); onDialog(d); });
  // The administrator reviews 31 and 32, who each file a request today.
  sqlite(stage.db, "INSERT INTO approval_people(account_id,user_no,mode) SELECT id,u,'include' FROM auth_accounts, (SELECT 31 AS u UNION SELECT 32)");
  const day = await page.evaluate(() => localAttendanceDateInput());
  for (const [path, data] of [
    ['/api/attendance/leave/create', { user_no: 31, start_date: day, end_date: day, leave_type: 'personal', duration_kind: 'full_day', reason: '家中有事' }],
    ['/api/attendance/overtime/create', { user_no: 32, work_date: day, start_time: '18:00', end_time: '20:00', reason: '年終盤點' }],
  ]) {
    const j = await page.evaluate(([p, d]) => post(p, d), [path, data]);
    assert.equal(j.ok, true, path + ': ' + j.msg);
  }
  // Signed in again, so that the account reads as the reviewer of a team.
  await page.reload();
  await page.waitForFunction(() => AUTH && AUTH.is_manager === true);
});

after(async () => {
  if (page) await page.screenshot({ path: join(artifacts, 'todo_open.png'), fullPage: true }).catch(() => {});
  if (stage) await stage.stop();
});

test('a person to-do opens the people list on that person, ticked, under the employment state it carries', async () => {
  for (const [key, user, emp] of [['people:11', 11, 'all'], ['people:12', 12, 'inactive'], ['pin_duplicate:21,22', 21, 'all']]) {
    const listed = page.waitForResponse((r) => new URL(r.url()).pathname === '/api/users/page');
    await openTodo(key);
    await shown('people/list');
    const q = new URL((await listed).url()).searchParams;
    assert.equal(q.get('q'), String(user), key);
    assert.equal(q.get('employment'), emp, key);
    await page.waitForSelector('[data-pick="' + user + '"]:checked');
    assert.equal(await page.inputValue('#pl-emp'), emp);
    assert.equal(await page.textContent('#batch-count'), '已選 1 位');
    assert.deepEqual(await page.evaluate(() => Array.from(PICK)), [user]);
  }
});

test('an apply-job to-do opens the sync page on that job, counted from its items', async () => {
  await openTodo('job:50');
  await shown('access/sync');
  await page.waitForFunction((k) => /1 筆沒寫成功（完成 0\/1）/.test((document.querySelector('[data-apl-row="' + k + '"] .apl-status') || {}).textContent || ''), BACK);
  assert.equal(await page.evaluate(() => APL.job), 50);
  await page.click('[data-apl-why="' + BACK + '"]');
  assert.match(await page.textContent('tr.apl-why'), /同密碼甲 #21 — 密碼與其他人重複/);
  assert.match(await page.textContent('#apl-head'), /1 台有 1 筆沒寫成功/);
});

test('a fingerprint-job to-do opens the fingerprint page on that job', async () => {
  await openTodo('fingerprint_job:60');
  await shown('access/fingerprints');
  await page.waitForSelector('[data-fp-job="60"]');
  assert.equal(await page.inputValue('#fp-history'), '60');
  assert.match(await page.textContent('#fp-items'), /目標有範本但內容不符/);
});

test('a controller to-do opens the equipment page on that controller', async () => {
  await openTodo('device_offline:' + BACK);
  await shown('system/devices');
  await page.waitForFunction((k) => CD.key === k, BACK);
  assert.equal(await page.getAttribute('[data-cd-key="' + BACK + '"]', 'aria-selected'), 'true');
  assert.equal(await page.getAttribute('[data-cd-key="' + FRONT + '"]', 'aria-selected'), 'false');
});

test('a team request to-do opens the review inbox on that person and kind', async () => {
  const key = await page.evaluate(async () => {
    await loadOverview();
    return OVF.data.todos.find((t) => t.key.startsWith('team_request:leave:')).key;
  });
  const queued = page.waitForResponse((r) => new URL(r.url()).pathname === '/api/attendance/manager/queue');
  await openTodo(key);
  await shown('attendance/requests');
  const q = new URL((await queued).url()).searchParams;
  assert.equal(q.get('q'), '31');
  assert.equal(q.get('kind'), 'leave');
  await page.waitForSelector('#req-list table');
  const rows = await page.$$eval('#req-list tr[data-request]', (els) => els.map((e) => e.getAttribute('data-request').split(':')[0]));
  assert.deepEqual(rows, ['leave']);
  assert.match(await page.textContent('#req-list'), /林請假/);
  assert.doesNotMatch(await page.textContent('#req-list'), /吳加班/);
});

test('leaving a door group with changes asks first; declining keeps the edit, the page and the address', async () => {
  await page.evaluate(() => go('access', 'groups', true, '#access/groups?id=7'));
  await page.waitForFunction(() => document.getElementById('group-current').textContent === '目前編輯：夜班');
  await page.fill('#g-name', '夜班二');
  asked.length = 0;
  onDialog = (d) => d.dismiss();
  await page.click('[data-nav-module="people"]');
  assert.deepEqual(asked, ['門組有尚未儲存的修改，確定離開？']);
  assert.equal(await page.isVisible('section[data-view="access/groups"]'), true);
  assert.match(await page.evaluate(() => location.hash), /^#access\/groups/);
  assert.equal(await page.inputValue('#g-name'), '夜班二');
  // The address bar too: the hash is put back.
  const declined = new Promise((r) => { onDialog = (d) => { d.dismiss(); r(); }; });
  await page.evaluate(() => { location.hash = '#log/list'; });
  await declined;
  await page.waitForFunction(() => location.hash.startsWith('#access/groups'));
  assert.deepEqual(asked, ['門組有尚未儲存的修改，確定離開？', '門組有尚未儲存的修改，確定離開？']);
  assert.equal(await page.isVisible('section[data-view="access/groups"]'), true);
  onDialog = (d) => d.accept();
  await page.click('[data-nav-module="people"]');
  await shown('people/list');
  assert.equal(sqlite(stage.db, 'SELECT name FROM access_groups WHERE id=7'), '夜班');
});

test('leaving a time zone with changes asks first; declining keeps the edit', async () => {
  await page.evaluate(() => go('access', 'times'));
  await page.waitForSelector('#tz-list [data-tz-pick]');
  await page.click('#tz-new');
  await page.fill('#tz-name', '早班');
  asked.length = 0;
  onDialog = (d) => d.dismiss();
  await page.click('#subnav [data-go="access/holidays"]');
  assert.deepEqual(asked, ['時段有尚未儲存的修改，確定離開？']);
  assert.equal(await page.isVisible('section[data-view="access/times"]'), true);
  assert.equal(await page.inputValue('#tz-name'), '早班');
  onDialog = (d) => d.accept();
  await page.click('#subnav [data-go="access/holidays"]');
  await shown('access/holidays');
  assert.equal(sqlite(stage.db, "SELECT COUNT(*) FROM time_zones WHERE name='早班'"), '0');
});

test('leaving the person editor ends its card capture', async () => {
  await page.evaluate(() => go('people', 'person', true, '#people/person?user_no=11'));
  await page.waitForFunction(() => PF.user_no === 11 && document.getElementById('pf-capture-device').options.length === 2);
  const started = page.waitForResponse((r) => new URL(r.url()).pathname === '/api/enroll');
  await page.click('#pf-capture');
  await started;
  await page.waitForFunction(() => PF.capture !== null && document.getElementById('pf-capture').textContent === '停止刷卡');
  onDialog = (d) => d.accept();
  await page.click('[data-nav-module="access"]');
  await page.waitForFunction(() => ROUTE.module === 'access');
  assert.equal(await page.evaluate(() => PF.capture), null);
  assert.equal(await page.textContent('#pf-capture'), '刷卡帶入');
});

test('the old rights address opens the rights page last used, else the door groups', async () => {
  await page.evaluate(() => { delete TAB_MEMORY['access/rights']; });
  for (const [hash, view] of [['#access/rights', 'access/groups'], ['#access/times', 'access/times'], ['#access/rights', 'access/times'],
    ['#access/rights/fingerprints', 'access/fingerprints'], ['#access/rights?id=7', 'access/fingerprints']]) {
    await page.evaluate((h) => { location.hash = h; }, hash);
    await shown(view);
    assert.equal(await page.evaluate(() => ROUTE.module + '/' + ROUTE.page), view, hash);
  }
  assert.equal(await page.evaluate(() => location.hash), '#access/fingerprints?id=7');
  assert.deepEqual(stage.errors, []);
});

// Browser test of the person editor's photo, system login and records sections against the real program: a
// picture chosen in the browser is stored as a JPEG photo and thumbnail and can be deleted; a login typed in the
// editor is created with the person's save and shows its one-time password once, a taken name is refused with the
// person saved and the typed name kept, and a reset makes a new password; the records panel lists the person's
// newest passes (another person's left out) and the newest write at each controller; the attendance group is
// hidden while the workbench does not answer, and otherwise shows the person's plan and stores a changed one with
// the workbench's revision (first with the workbench's replies stood in by the browser, then against the real
// workbench routes: the grid cell's plan of today and the assignment the save makes); the department's effective
// date shows the stored one, and a new date alone is saved as a change with its history row. The photo settings
// page offers only the photos switch.
//   VORN_ACCESS_PROGRAM  the built vorn_access
//   VORN_UI_ARTIFACTS    where screenshots are kept
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import { startStage, artifacts, sqlite as sql, firstAdminPage } from './ui_harness.mjs';

const ADMIN = { username: 'sections-admin@example.com', password: 'correct-horse-battery', email: 'sections-admin@example.com' };
const KEY = '127.0.0.1:9@1';

let stage, page;

before(async () => {
  stage = await startStage({
    prepare: (db) => {
      execFileSync(process.env.VORN_ACCESS_PROGRAM, ['init-db', db]);
      // Two people, the photos switch on, a controller nobody listens at, two passes of person 1 and one of
      // person 2, and one verified write of person 1 there.
      sql(db, "INSERT INTO configured_devices(device_key,address,node,name,model) VALUES('" + KEY + "','127.0.0.1:9',1,'大門','E');" +
        "INSERT INTO users(user_no,card_tag,card_display,name,emp_id) VALUES(1,101,'0:00101','王小明','E1'),(2,102,'0:00102','李小華','E2');" +
        "INSERT INTO user_access(user_no,mode,zone,group_id) SELECT user_no,1,0,(SELECT id FROM access_groups WHERE builtin='all') FROM users;" +
        "INSERT INTO app_settings(key,value) VALUES('photos_enabled','1') ON CONFLICT(key) DO UPDATE SET value='1';" +
        "INSERT INTO person_identity(user_no) SELECT user_no FROM users u WHERE NOT EXISTS(SELECT 1 FROM person_identity p " +
        'WHERE p.user_no=u.user_no AND p.retired_at IS NULL);' +
        [[1, 101, '王小明', '允許｜正常進入', '-3 minutes'], [1, 101, '王小明', '允許｜正常離開', '-2 minutes'],
          [2, 102, '李小華', '允許｜正常進入', '-1 minutes']].map(([u, card, name, text, ago]) =>
          "INSERT INTO access_events(node,event_time,func_code,event_name,user_no,card_tag,card_display,source_device,created_at," +
          "device_name_snapshot,name_snapshot,person_no_snapshot) VALUES(1,datetime('now','localtime','" + ago + "'),1,'" + text + "'," +
          u + ',' + card + ",'0:00" + card + "','" + KEY + "',datetime('now','localtime','" + ago + "'),'大門','" + name + "'," + u + ');').join('') +
        "INSERT INTO device_upload_attempts(device_key,user_no,preview_token,allowed,door_bits,state,operation,person_id,fingerprint) " +
        "VALUES('" + KEY + "',1,'t',1,1,'verified','write',(SELECT id FROM person_identity WHERE user_no=1 AND retired_at IS NULL),'f');");
    },
  });
  page = await firstAdminPage(stage, ADMIN);
});

after(async () => {
  if (stage) await stage.stop();
});

async function openPerson(user_no) {
  await page.goto(stage.base + '/#people/person?user_no=' + user_no);
  await page.reload();
  await page.waitForFunction((n) => document.getElementById('pf-title').textContent.startsWith('#' + n + ' '), user_no);
  await page.waitForFunction(() => document.getElementById('pf-login-state').textContent !== '');
}

// A PNG of w×h pixels drawn in the page.
async function pngOf(w, h) {
  const b64 = await page.evaluate(([w, h]) => {
    const c = document.createElement('canvas');
    c.width = w; c.height = h;
    const ctx = c.getContext('2d');
    ctx.fillStyle = '#2a6'; ctx.fillRect(0, 0, w, h);
    ctx.fillStyle = '#c33'; ctx.fillRect(w / 4, h / 4, w / 2, h / 2);
    return c.toDataURL('image/png').split(',')[1];
  }, [w, h]);
  return Buffer.from(b64, 'base64');
}

test('a chosen picture is stored as a JPEG photo and thumbnail within their sizes, and deleted again', async () => {
  await openPerson(1);
  await page.waitForSelector('#pf-photo-wrap:not([hidden]) #pf-photo-none:not([hidden])');
  await page.setInputFiles('#pf-photo-file', { name: 'me.png', mimeType: 'image/png', buffer: await pngOf(1600, 1200) });
  await page.waitForSelector('#pf-photo:not([hidden])');
  assert.match(await page.getAttribute('#pf-photo', 'src'), /^data:image\/jpeg;base64,\/9j\//);
  const [photo, thumb] = sql(stage.db, 'SELECT length(photo),length(thumb) FROM person_photos WHERE user_no=1').split('|').map(Number);
  assert.ok(photo > 0 && photo <= 204800 && thumb > 0 && thumb <= 32768, photo + ' ' + thumb);
  assert.equal(await page.evaluate(() => dirty), false, 'the photo is saved on its own, not a change of the form');
  // A file that is no picture is refused in the browser; nothing is sent.
  await page.setInputFiles('#pf-photo-file', { name: 'x.png', mimeType: 'image/png', buffer: Buffer.from('not a picture') });
  await page.waitForFunction(() => document.body.textContent.includes('無法讀取這張圖片'));
  await page.click('#pf-photo-delete');
  await page.waitForSelector('#pf-ask[open]');
  await page.click('#pf-ask-actions [data-ask="delete"]');
  await page.waitForSelector('#pf-photo-none:not([hidden])');
  assert.equal(sql(stage.db, 'SELECT COUNT(*) FROM person_photos'), '0');
  // With the photos switch off the section is not shown.
  sql(stage.db, "UPDATE app_settings SET value='0' WHERE key='photos_enabled'");
  await openPerson(1);
  assert.equal(await page.isHidden('#pf-photo-wrap'), true);
  sql(stage.db, "UPDATE app_settings SET value='1' WHERE key='photos_enabled'");
});

test('the photo settings page offers the photos switch alone and its save leaves the upload switch as stored', async () => {
  sql(stage.db, "INSERT INTO app_settings(key,value) VALUES('self_service_photo_upload','1') ON CONFLICT(key) DO UPDATE SET value='1'");
  await page.goto(stage.base + '/#people/settings');
  await page.reload();
  await page.waitForSelector('section[data-view="people/photos"]:not([hidden])');
  await page.waitForFunction(() => !document.getElementById('ph-save').disabled);
  assert.deepEqual(await page.$$eval('#ph-switches [data-switch]', (boxes) => boxes.map((b) => b.dataset.switch)), ['photos']);
  assert.equal((await page.textContent('section[data-view="people/photos"]')).includes('上傳'), false);
  assert.equal(await page.isChecked('#ph-switches [data-switch="photos"]'), true);
  await page.uncheck('#ph-switches [data-switch="photos"]');
  await page.click('#ph-save');
  await page.waitForFunction(() => document.getElementById('toast').textContent === '設定已儲存');
  assert.equal(sql(stage.db, "SELECT value FROM app_settings WHERE key='photos_enabled'"), '0');
  assert.equal(sql(stage.db, "SELECT value FROM app_settings WHERE key='self_service_photo_upload'"), '1');
  sql(stage.db, "UPDATE app_settings SET value='1' WHERE key='photos_enabled'");
});

test('a login typed in the editor is created with the save and shows its password once; a taken name is refused', async () => {
  await openPerson(2);
  assert.equal(await page.textContent('#pf-login-state'), '尚未開放登入');
  // A name another account already has: the person is saved, the login is not, the typed name stays.
  await page.fill('#pf-alias', '小華');
  await page.fill('#pf-login', ADMIN.username);
  await page.click('#pf-save');
  await page.waitForFunction(() => document.getElementById('pf-feedback').textContent.startsWith('已儲存人員；登入帳號未儲存：'));
  assert.match(await page.textContent('#pf-feedback'), /這個登入帳號已被使用/);
  assert.equal(sql(stage.db, 'SELECT alias FROM users WHERE user_no=2'), '小華');
  assert.equal(await page.inputValue('#pf-login'), ADMIN.username);
  assert.equal(await page.evaluate(() => dirty), true);
  // A free name: created, its one-time password shown once, the account linked to the person.
  await page.fill('#pf-login', 'li.hua');
  await page.click('#pf-save');
  await page.waitForFunction(() => document.getElementById('pf-ask').open && document.getElementById('pf-ask-title').textContent === '一次性密碼');
  const first = (await page.textContent('#pf-ask-text')).match(/一次性密碼：(\S{14})（/);
  assert.ok(first, await page.textContent('#pf-ask-text'));
  await page.click('#pf-ask-actions [data-ask="ok"]');
  // The write offer follows the save as usual; not now.
  await page.waitForFunction(() => document.getElementById('pf-ask').open && document.getElementById('pf-ask-title').textContent === '寫入卡機');
  await page.click('#pf-ask-actions [data-ask="later"]');
  assert.equal(sql(stage.db, 'SELECT a.username||","||a.must_change_password FROM auth_accounts a JOIN auth_account_people p ON ' +
    'p.account_id=a.id WHERE p.user_no=2'), 'li.hua,1');
  await page.waitForFunction(() => document.getElementById('pf-login-state').textContent === '可以登入（本人登入後須修改密碼）');
  // Reset: a new password, different from the first.
  await page.click('#pf-login-reset');
  await page.waitForSelector('#pf-ask[open]');
  await page.click('#pf-ask-actions [data-ask="reset"]');
  await page.waitForFunction(() => document.getElementById('pf-ask').open && document.getElementById('pf-ask-title').textContent === '一次性密碼');
  const second = (await page.textContent('#pf-ask-text')).match(/一次性密碼：(\S{14})（/);
  assert.ok(second && second[1] !== first[1]);
  await page.click('#pf-ask-actions [data-ask="ok"]');
  // Saving again without touching the login leaves it alone (no second account, no audit row).
  await page.fill('#pf-alias', '華');
  await page.click('#pf-save');
  await page.waitForFunction(() => document.getElementById('pf-ask').open && document.getElementById('pf-ask-title').textContent === '寫入卡機');
  await page.click('#pf-ask-actions [data-ask="later"]');
  assert.equal(sql(stage.db, "SELECT COUNT(*) FROM auth_audit WHERE action LIKE 'person_login_%'"), '2');
});

test('the records panel lists the person\'s newest passes and the newest write at each controller', async () => {
  await openPerson(1);
  await page.click('#pf-records-box summary');
  await page.waitForFunction(() => document.querySelectorAll('#pf-passes li').length === 2 && document.querySelectorAll('#pf-uploads li').length === 1);
  const passes = await page.$$eval('#pf-passes li', (li) => li.map((x) => x.textContent));
  assert.match(passes[0], /大門 · 允許｜正常離開$/);
  assert.match(passes[1], /大門 · 允許｜正常進入$/);
  assert.match(await page.textContent('#pf-uploads li'), /^1-大門 · .+ · 寫入 · 已寫入並讀回核對$/);
  // The written record is older than what the person's record asks for now: still to be written.
  assert.equal(await page.textContent('#pf-last-result'), '有卡機還沒有寫入目前的資料。');
  if (stage.errors.length === 0) await page.screenshot({ path: join(artifacts, 'people-sections.png'), fullPage: true }).catch(() => {});
  // Person 2 has passes of its own only, and no write yet.
  await openPerson(2);
  await page.click('#pf-records-box summary');
  await page.waitForFunction(() => document.querySelectorAll('#pf-passes li').length === 1 && document.getElementById('pf-uploads').textContent !== '');
  assert.equal(await page.textContent('#pf-uploads'), '還沒有寫入過卡機');
  assert.deepEqual(stage.errors, []);
});

test('the attendance group is hidden without the workbench, shows the plan of today and stores a change', async () => {
  // A workbench that does not answer (an older server, a refused read) hides the field.
  await page.route('**/api/attendance/workbench/config', (r) => r.fulfill({ status: 501, json: { ok: false, msg: '功能尚未提供' } }));
  await openPerson(1);
  assert.equal(await page.isHidden('#pf-att-box'), true, 'the workbench does not answer here');
  await page.unrouteAll();
  const assigned = [];
  let refuse = true;
  await page.route('**/api/attendance/workbench/config', (r) => r.fulfill({ json: { ok: true, revision: 7, plans: [{ id: 3, data: { name: '早班組' } }, { id: 4, data: {} }] } }));
  await page.route('**/api/attendance/workbench/grid?**', (r) => {
    const q = new URL(r.request().url()).searchParams;
    assert.deepEqual([q.get('days'), q.get('q'), q.get('page')], ['1', '#1', '1']);
    r.fulfill({ json: { ok: true, people: [{ user_no: 1, days: [{ plan_id: 3 }] }] } });
  });
  await page.route('**/api/attendance/workbench/assign', (r) => {
    const request = r.request();
    assert.equal(request.headers()['content-type'], 'application/x-www-form-urlencoded');
    assigned.push([request.headers()['x-csrf-token'] !== '', JSON.parse(new URLSearchParams(request.postData()).get('data'))]);
    r.fulfill({ json: refuse ? { ok: false, msg: '排班已被其他人修改，請重新整理' } : { ok: true } });
  });
  await openPerson(1);
  await page.waitForSelector('#pf-att-box:not([hidden])');
  assert.equal(await page.inputValue('#pf-att-plan'), '3');
  assert.deepEqual(await page.$$eval('#pf-att-plan option', (o) => o.map((x) => x.textContent)), ['（未設定）', '早班組', '方案 #4']);
  // A refusal: the person is saved, the choice kept and still to be saved.
  await page.selectOption('#pf-att-plan', '4');
  await page.click('#pf-save');
  await page.waitForFunction(() => document.getElementById('pf-feedback').textContent.startsWith('已儲存人員；考勤組別未儲存：排班已被其他人修改'));
  assert.equal(await page.inputValue('#pf-att-plan'), '4');
  assert.equal(await page.evaluate(() => dirty), true);
  refuse = false;
  await page.click('#pf-save');
  await page.waitForFunction(() => document.getElementById('pf-ask').open && document.getElementById('pf-ask-title').textContent === '寫入卡機');
  await page.click('#pf-ask-actions [data-ask="later"]');
  assert.equal(assigned.length, 2);
  const today = await page.evaluate(() => localDateInput());
  assert.deepEqual(assigned[1], [true, { user_nos: [1], plan_id: 4, from: today, to: null, revision: 7, reason: '於人員資料設定考勤組別' }]);
  // An unchanged group is not sent again.
  await page.fill('#pf-alias', '明');
  await page.click('#pf-save');
  await page.waitForFunction(() => document.getElementById('pf-ask').open && document.getElementById('pf-ask-title').textContent === '寫入卡機');
  await page.click('#pf-ask-actions [data-ask="later"]');
  assert.equal(assigned.length, 2);
  await page.unrouteAll();
  assert.deepEqual(stage.errors, []);
});

test('against the real workbench routes the group shows the plan in force today and a stored change', async () => {
  const rest = '{"day_type":"rest","shifts":[],"note":""}';
  const plan = (name) => '{"name":"' + name + '","mode":"fixed","days":[' + Array(7).fill(rest).join(',') +
    '],"cycle_start":"","holiday_policy":"follow"}';
  sql(stage.db, "INSERT INTO attendance_wb_versions(id,family,kind,name,payload,created_by) VALUES(21,21,'plan','早班組','" +
    plan('早班組') + "',1),(22,22,'plan','晚班組','" + plan('晚班組') + "',1);" +
    "INSERT INTO attendance_wb_assignments(person_id,plan_id,starts_on,ends_on,created_by) SELECT id,21,'2020-01-01',NULL,1 " +
    'FROM person_identity WHERE user_no=1 AND retired_at IS NULL;');
  const assignments = (user_no) => sql(stage.db, 'SELECT a.plan_id,a.starts_on,COALESCE(a.ends_on,\'-\') FROM attendance_wb_assignments a ' +
    'JOIN person_identity p ON p.id=a.person_id WHERE p.user_no=' + user_no + ' ORDER BY a.starts_on');
  // Sixty people whose employee numbers hold a 1 and whose names sort first fill the grid's first page for a
  // search of 1: the editor must ask for person 1 by number, not by text.
  sql(stage.db, "WITH RECURSIVE n(i) AS (SELECT 300 UNION ALL SELECT i+1 FROM n WHERE i<359) " +
    "INSERT INTO users(user_no,card_tag,card_display,name,emp_id) SELECT i,1000+i,'0:0'||(1000+i),'A'||i,'X1'||i FROM n;" +
    'INSERT INTO person_identity(user_no) SELECT user_no FROM users WHERE user_no BETWEEN 300 AND 359;');
  // Person 2 has no assignment: （未設定）.
  await openPerson(2);
  await page.waitForSelector('#pf-att-box:not([hidden])');
  assert.equal(await page.inputValue('#pf-att-plan'), '');
  await openPerson(1);
  await page.waitForSelector('#pf-att-box:not([hidden])');
  assert.equal(await page.inputValue('#pf-att-plan'), '21');
  assert.deepEqual(await page.$$eval('#pf-att-plan option', (o) => o.map((x) => x.textContent)), ['（未設定）', '早班組', '晚班組']);
  // A change goes through the real assignment, which cuts the old one at yesterday; opened again it shows.
  await page.selectOption('#pf-att-plan', '22');
  await page.click('#pf-save');
  await page.waitForFunction(() => document.getElementById('pf-ask').open || document.getElementById('pf-feedback').textContent.startsWith('已儲存人員；'));
  assert.doesNotMatch(await page.textContent('#pf-feedback'), /未儲存/);
  await page.waitForFunction(() => document.getElementById('pf-ask').open && document.getElementById('pf-ask-title').textContent === '寫入卡機');
  await page.click('#pf-ask-actions [data-ask="later"]');
  const [today, yesterday] = await page.evaluate(() => {
    const d = new Date();
    const y = new Date(d.getFullYear(), d.getMonth(), d.getDate() - 1);
    const f = (x) => x.getFullYear() + '-' + String(x.getMonth() + 1).padStart(2, '0') + '-' + String(x.getDate()).padStart(2, '0');
    return [localDateInput(), f(y)];
  });
  assert.equal(assignments(1), '21|2020-01-01|' + yesterday + '\n22|' + today + '|-');
  await openPerson(1);
  await page.waitForSelector('#pf-att-box:not([hidden])');
  assert.equal(await page.inputValue('#pf-att-plan'), '22');
  assert.equal(assignments(2), '');
  assert.deepEqual(stage.errors, []);
});

test('a new effective date alone saves the department and title again from that date, with a history row', async () => {
  sql(stage.db, "INSERT INTO hr_departments(name) VALUES('業務部'),('研發部');" +
    "INSERT INTO hr_person_assignments(person_id,department_id,position_id,effective_from) SELECT id,(SELECT id FROM hr_departments " +
    "WHERE name='業務部'),NULL,'2024-01-01' FROM person_identity WHERE user_no=2 AND retired_at IS NULL;");
  const assignment = () => sql(stage.db, "SELECT COALESCE(d.name,'-')||'|'||a.effective_from FROM hr_person_assignments a JOIN person_identity p " +
    'ON p.id=a.person_id AND p.retired_at IS NULL LEFT JOIN hr_departments d ON d.id=a.department_id WHERE p.user_no=2');
  const history = () => sql(stage.db, "SELECT old_department||'>'||department||'|'||effective_from FROM hr_assignment_history WHERE user_no=2 ORDER BY id");
  const sent = [];
  const onRequest = (r) => { if (r.method() === 'POST' && new URL(r.url()).pathname === '/api/user/save') sent.push(new URLSearchParams(r.postData())); };
  page.on('request', onRequest);
  const save = async () => {
    await page.click('#pf-save');
    await page.waitForFunction(() => document.getElementById('pf-ask').open && document.getElementById('pf-ask-title').textContent === '寫入卡機');
    await page.click('#pf-ask-actions [data-ask="later"]');
  };
  try {
    // The field shows the date the stored department applies from; a save that leaves it sends no assignment.
    await openPerson(2);
    assert.equal(await page.inputValue('#pf-assign-from'), '2024-01-01');
    assert.equal(await page.$eval('#pf-dept', (s) => s.selectedOptions[0].textContent), '業務部');
    await page.fill('#pf-alias', '華華');
    await save();
    assert.equal(sent.at(-1).has('assign'), false);
    assert.equal(history(), '');
    // The same department from another date: saved with that date and recorded.
    await page.fill('#pf-assign-from', '2024-03-01');
    await save();
    assert.deepEqual([sent.at(-1).get('assign'), sent.at(-1).get('assign_from')], ['1', '2024-03-01']);
    assert.equal(assignment(), '業務部|2024-03-01');
    assert.equal(history(), '業務部>業務部|2024-03-01');
    await page.waitForFunction(() => document.getElementById('pf-assign-from').value === '2024-03-01');
    // Another department applies from today unless a date is typed; chosen back, the stored date returns.
    const today = await page.evaluate(() => localDateInput());
    await page.selectOption('#pf-dept', { label: '研發部' });
    assert.equal(await page.inputValue('#pf-assign-from'), today);
    await page.selectOption('#pf-dept', { label: '業務部' });
    assert.equal(await page.inputValue('#pf-assign-from'), '2024-03-01');
    await page.selectOption('#pf-dept', { label: '研發部' });
    await save();
    assert.equal(assignment(), '研發部|' + today);
    assert.equal(history(), '業務部>業務部|2024-03-01\n業務部>研發部|' + today);
  } finally {
    page.off('request', onRequest);
  }
  assert.deepEqual(stage.errors, []);
});

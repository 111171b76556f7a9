// Browser test of the payroll screens with more people than they draw at once: the pay settings overview draws the
// rows near the view between spacers and follows the scrolling, and the two person choices hold their chosen entry
// until they are opened, then every person, with the choice kept; a calculated run of every person draws its rows
// the same way, and writes its calculation basis, the text it always was, when that block is first opened.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { startSignedIn, sqlite } from './ui_harness.mjs';

const PEOPLE = 1200;
let stage, page, base;

before(async () => {
  ({ stage, page } = await startSignedIn(null));
  base = stage.base;
  // Everyone active since 2020; the even numbers have pay settings (600, more than a choice draws at once).
  sqlite(stage.db, 'WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ' + PEOPLE + ') ' +
    "INSERT INTO users(user_no,card_tag,name,emp_id,employment_status,employment_start) SELECT i,1000+i,'員工'||printf('%04d',i)," +
    "'E'||i,'active','2020-01-01' FROM n;" +
    'WITH RECURSIVE n(i) AS (SELECT 2 UNION ALL SELECT i + 2 FROM n WHERE i < ' + PEOPLE + ') ' +
    'INSERT INTO payroll_profiles(user_no,effective_from,base_salary,labor_wage,health_wage,pension_wage,created_by) ' +
    "SELECT i,'2024-01-01',30000+i,30300,30300,30300,1 FROM n;");
});

after(async () => {
  if (stage) await stage.stop();
});

async function open(view) {
  await page.goto(base + '/#system/wizard');
  await page.waitForSelector('section[data-view="system/wizard"]:not([hidden])');
  const reply = page.waitForResponse((r) => new URL(r.url()).pathname === '/api/payroll/setup');
  await page.goto(base + '/#' + view);
  await reply;
  await page.waitForSelector('section[data-view="' + view + '"]:not([hidden])');
}

// The rows of a table drawn now, and those of them inside the view, by their people's numbers (the overview shows
// "#12 · 員工0012", the run "員工0012").
const drawn = (body = '#payroll-profile-rows') => page.evaluate((b) => {
  const rows = [...document.querySelectorAll(b + ' tr:not([aria-hidden])')];
  const number = (r) => Number((/(\d+)/.exec(r.cells[0].textContent) || [])[1]);
  const seen = rows.filter((r) => { const box = r.getBoundingClientRect(); return box.bottom > 0 && box.top < innerHeight; });
  return { drawn: rows.map(number), seen: seen.map(number) };
}, body);
// The scrolling's redraw has run once two frames have been drawn.
const frames = () => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
const scrollTo = (fraction, body = '#payroll-profile-rows') => page.evaluate(([f, b]) => {
  const box = document.querySelector(b).getBoundingClientRect();
  window.scrollTo(0, window.scrollY + box.top + (box.height - innerHeight / 2) * f);
}, [fraction, body]);

test('the pay settings overview draws the rows in view and follows the scrolling to every person', async () => {
  await open('payroll/profiles');
  const order = await page.evaluate(() => PAYROLL_SETUP.people.map((p) => p.user_no));
  assert.equal(order.length, PEOPLE);
  const first = await drawn();
  assert.ok(first.drawn.length < 500, 'drew ' + first.drawn.length + ' rows');
  assert.deepEqual(first.drawn, order.slice(0, first.drawn.length));
  for (const fraction of [0.5, 1, 0.25, 0]) {
    await scrollTo(fraction);
    await frames();
    const now = await drawn();
    assert.ok(now.seen.length > 0, 'nothing in view at ' + fraction);
    // What is drawn is one run of the reply's order, and the spacers put it where the scrolling expects it.
    const at = order.indexOf(now.drawn[0]);
    assert.deepEqual(now.drawn, order.slice(at, at + now.drawn.length));
    const middle = order.indexOf(now.seen[Math.floor(now.seen.length / 2)]);
    assert.ok(Math.abs(middle / (PEOPLE - 1) - fraction) < 0.05, 'row ' + middle + ' in view at ' + fraction);
  }
  await scrollTo(1);
  await frames();
  assert.ok((await drawn()).seen.includes(order[PEOPLE - 1]), 'the last person is reached');
});

test('the person choice holds its entry until opened, then every person, and keeps the choice', async () => {
  await open('payroll/profiles');
  await page.evaluate(() => window.scrollTo(0, 0));
  const options = () => page.$$eval('#pp-user option', (l) => l.map((o) => o.value));
  assert.deepEqual(await options(), ['1']);
  await page.focus('#pp-user');
  assert.equal((await options()).length, PEOPLE);
  assert.equal(await page.inputValue('#pp-user'), '1');
  await page.selectOption('#pp-user', '700');
  assert.equal(await page.inputValue('#pp-base'), '30700');
  // Drawn again (a refresh), the list shows the kept person alone until it is opened again.
  const reply = page.waitForResponse((r) => new URL(r.url()).pathname === '/api/payroll/setup');
  await page.click('#payroll-profiles-refresh');
  await reply;
  await page.waitForFunction(() => document.querySelectorAll('#pp-user option').length === 1);
  assert.deepEqual(await options(), ['700']);
  assert.equal(await page.inputValue('#pp-base'), '30700');
  await page.click('#pp-user');
  assert.equal((await options()).length, PEOPLE);
  assert.equal(await page.inputValue('#pp-user'), '700');
  await page.keyboard.press('Escape');

  await open('payroll/calculate');
  assert.deepEqual(await page.$$eval('#pi-user option', (l) => l.map((o) => o.value)), ['2']);
  await page.focus('#pi-user');
  const eligible = await page.$$eval('#pi-user option', (l) => l.map((o) => Number(o.value)));
  assert.equal(eligible.length, PEOPLE / 2);
  assert.ok(eligible.every((n) => n % 2 === 0));
});

// Small official tables on which the even-numbered people's month calculates, and May 2025 closed in attendance.
const TABLES = {
  labor_grade: '[{"序號":"1","月投保薪資":"40,100"},{"序號":"2","月投保薪資":"45,800"}]',
  labor_share: '[{"投保薪資":"40100","勞工應負擔保費金額":"1,003","單位應負擔保費金額":"3,509"},{"投保薪資":45800,"勞工應負擔保費金額":1145,"單位應負擔保費金額":4008}]',
  labor_disaster_rate: '[{"費率編號":"01","行業類別":"製造業","災保費率%":"0.21"}]',
  labor_pension_grade: '[{"實際工資/執行業務所得":"45,801至48,200","月提繳工資金額/月提繳執行業務所得金額":48200}]',
  health_grade: '投保等級,月投保金額(元),實際薪資月額\n1,"40,100","38,201~40,100"\n2,"45,800",x\n',
  health_share: '投保金額等級,月投保金額,本人負擔金額,本人+1眷口負擔金額,本人+2眷口負擔金額,本人+3眷口負擔金額,投保單位負擔金額\n' +
    '1,"40,100",622,1244,1866,2488,1940\n2,"45,800",710,1420,2130,2840,2216\n',
  withholding_table: '每月薪資所得,配偶及受扶養親屬計0人,配偶及受扶養親屬計1人\n"84,001~88,500",0,0\n"88,501~89,500",2010,0\n',
};
const q = (s) => "'" + String(s).replace(/'/g, "''") + "'";
const sha = (text) => createHash('sha256').update(Buffer.from(text, 'utf8')).digest('hex');

test('a run of every person draws the rows in view, follows the scrolling, and writes its basis when it is opened', async () => {
  const tables = Object.entries(TABLES).map(([key, payload]) => '(' + [q(key), q(key), q('https://example.invalid/' + key),
    'CAST(' + q(payload) + ' AS BLOB)', q(sha(payload)), 2, q('active'), q('2025-01-01'), 1].join(',') + ')');
  const close = '{"schema":2,"month":"2025-05","range":{"from":"2025-05-01","to":"2025-05-31"},"closed_at":"2025-06-02T09:00:00+08:00",' +
    '"rules":{"day_cutoff":"04:00","leave_day_minutes":480,"record_mode":"direction_or_first_last","shifts":[]},"daily_rows":[]}';
  sqlite(stage.db, 'INSERT INTO payroll_source_versions(source_key,source_title,source_url,payload,sha256,record_count,status,applicable_from,' +
    'reviewed_by) VALUES' + tables.join(',') + ';' +
    "INSERT INTO attendance_period_closes(month,version,status,snapshot_json,snapshot_sha256,closed_by) VALUES('2025-05',1,'closed'," +
    q(close) + ',' + q(sha(close)) + ',1);' +
    "UPDATE payroll_profiles SET labor_wage=45800,health_wage=45800,pension_wage=48200,tax_residency='resident',disaster_rate_bp=21;" +
    // The odd numbers are excluded from the month, with their reason.
    'WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 2 FROM n WHERE i < ' + (PEOPLE - 1) + ') ' +
    'INSERT INTO payroll_profiles(user_no,effective_from,base_salary,labor_wage,health_wage,pension_wage,included,exception_note,created_by) ' +
    "SELECT i,'2024-01-01',30000,30300,30300,30300,0,'外派人員',1 FROM n;");
  const calculated = await page.evaluate(() => post('/api/payroll/calculate', { month: '2025-05' }));
  assert.equal(calculated.ok, true, calculated.msg);

  await page.goto(base + '/#system/wizard');
  await page.waitForSelector('section[data-view="system/wizard"]:not([hidden])');
  await page.evaluate(() => { document.getElementById('payroll-month').value = '2025-05'; window.scrollTo(0, 0); });
  const reply = page.waitForResponse((r) => new URL(r.url()).pathname === '/api/payroll/runs');
  await page.goto(base + '/#payroll/calculate');
  await reply;
  await page.waitForSelector('[data-payroll-approve]');
  await frames();
  const body = '#payroll-run-content tbody';
  const order = await page.evaluate(() => PAYROLL_RUNS[0].snapshot.people.map((p) => Number(/\d+/.exec(p.name)[0])));
  assert.equal(order.length, PEOPLE);
  const first = await drawn(body);
  assert.ok(first.drawn.length < 500, 'drew ' + first.drawn.length + ' rows');
  assert.deepEqual(first.drawn, order.slice(0, first.drawn.length));
  for (const fraction of [1, 0.5, 0]) {
    await scrollTo(fraction, body);
    await frames();
    const now = await drawn(body);
    assert.ok(now.seen.length > 0, 'nothing in view at ' + fraction);
    const at = order.indexOf(now.drawn[0]);
    assert.deepEqual(now.drawn, order.slice(at, at + now.drawn.length));
    if (fraction === 1) assert.ok(now.seen.includes(order[order.length - 1]), 'the last person is reached');
  }
  // A drawn row is the row the whole table had, an excluded person's too.
  const row = await page.$eval(body + ' tr:not([aria-hidden])', (r) => r.outerHTML);
  assert.equal(row, '<tr><td>員工0001</td><td>排除</td><td colspan="9">外派人員</td></tr>');
  const second = await page.$eval(body + ' tr:not([aria-hidden]):nth-child(2)', (r) => r.outerHTML);
  assert.match(second, /^<tr><td>員工0002<\/td><td>30,002<\/td>.*data-payroll-slip="1:2">薪資單<\/button><\/td><\/tr>$/);

  // The basis is written when the block opens, as the text the screen always showed.
  assert.equal(await page.$eval('#payroll-run-content details pre', (p) => p.textContent), '');
  await page.click('#payroll-run-content details summary');
  const [shown, expected] = await page.$eval('#payroll-run-content details pre', (pre) => {
    const snap = PAYROLL_RUNS[0].snapshot;
    const basis = { formula_rules: snap.formula_rules, attendance_close: snap.attendance_close, source_versions: snap.source_versions,
      people: snap.people.map((p) => ({ user_no: p.user_no, name: p.name, excluded: p.excluded, reason: p.reason, inputs: p.inputs,
        items: p.items, insurance: p.insurance, gross: p.gross, net: p.net, employer_cost: p.employer_cost })) };
    return [pre.textContent, JSON.stringify(basis, null, 2)];
  });
  assert.ok(shown.length > 100000, 'basis of ' + shown.length + ' characters');
  assert.equal(shown, expected);
  assert.deepEqual(stage.errors, []);
});

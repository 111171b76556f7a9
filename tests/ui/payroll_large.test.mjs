// Browser test of the payroll screens with more people than they draw at once: the pay settings overview draws the
// rows near the view between spacers and follows the scrolling, and the two person choices hold their chosen entry
// until they are opened, then every person, with the choice kept.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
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

// The rows of the overview drawn now, and those of them inside the view, by their people's numbers.
const drawn = () => page.evaluate(() => {
  const rows = [...document.querySelectorAll('#payroll-profile-rows tr:not([aria-hidden])')];
  const number = (r) => Number((/#(\d+)/.exec(r.cells[0].textContent) || [])[1]);
  const seen = rows.filter((r) => { const b = r.getBoundingClientRect(); return b.bottom > 0 && b.top < innerHeight; });
  return { drawn: rows.map(number), seen: seen.map(number) };
});
// The scrolling's redraw has run once two frames have been drawn.
const frames = () => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
const scrollTo = (fraction) => page.evaluate((f) => {
  const b = document.getElementById('payroll-profile-rows').getBoundingClientRect();
  window.scrollTo(0, window.scrollY + b.top + (b.height - innerHeight / 2) * f);
}, fraction);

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

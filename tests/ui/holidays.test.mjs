// Browser test of the holiday screen against the real program: a click on a day of next year sets it (saved in
// the holiday table and the attendance calendar, shown in the side list and the status line), a click again
// clears it, a rename is stored, and "帶入國定假日" adds only the dates not yet set and names only unnamed ones.
// The national-calendar request is answered by the test, so the program never reaches out to the internet.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { startSignedIn, artifacts } from './ui_harness.mjs';

let stage, page, base, year;

async function stored() {
  const j = await (await page.request.get(base + '/api/holidays')).json();
  assert.equal(j.ok, true);
  return j;
}
async function holidaysOf(prefix) {
  const j = await stored();
  return Object.fromEntries(j.dates.filter((d) => d.date.startsWith(prefix)).map((d) => [d.date, d.name]));
}
async function saved(click) {
  // Both waits start before the click: the page's reload can answer before the save's reply has been handled here.
  const reloaded = page.waitForResponse((r) => new URL(r.url()).pathname === '/api/holidays');
  const [res] = await Promise.all([
    page.waitForResponse((r) => ['/api/holiday/save', '/api/holiday/delete'].includes(new URL(r.url()).pathname)),
    click(),
  ]);
  await reloaded;
  return res.json();
}

before(async () => {
  ({ stage, page } = await startSignedIn('access/holidays'));
  base = stage.base;
  await page.waitForSelector('#hol-calendar [data-hol-date]');
  // Next year's days all lie in the future, so each also reaches the attendance calendar.
  year = Number((await page.textContent('#hol-year')).slice(0, 4)) + 1;
  await page.click('#hol-next');
  await page.waitForSelector('#hol-calendar [data-hol-date="' + year + '-01-01"]');
});

after(async () => {
  if (page) await page.screenshot({ path: join(artifacts, 'holidays.png'), fullPage: true }).catch(() => {});
  if (stage) await stage.stop();
});

test('a click on a day sets it and a second click clears it', async () => {
  assert.equal(await page.isVisible('#hol-this-year'), true);
  const day = '#hol-calendar [data-hol-date="' + year + '-07-15"]';
  const first = await saved(() => page.click(day));
  assert.equal(first.ok, true, first.msg);
  await page.waitForSelector(day + '.hol');
  await page.waitForSelector('[data-hol-entry="' + year + '-07-15"]');
  assert.deepEqual(await holidaysOf(year + '-'), { [year + '-07-15']: '' });
  const j = await stored();
  assert.deepEqual(j.attendance_calendar.map((c) => c.date + ' ' + c.kind), [year + '-07-15 holiday']);

  await saved(() => page.click(day));
  await page.waitForSelector(day + ':not(.hol)');
  assert.deepEqual(await holidaysOf(year + '-'), {});
  assert.deepEqual((await stored()).attendance_calendar, []);

  await saved(() => page.click(day));
  await page.fill('[data-hol-entry="' + year + '-07-15"] [data-hol-name]', '公司創立日');
  await saved(() => page.press('[data-hol-entry="' + year + '-07-15"] [data-hol-name]', 'Tab'));
  assert.deepEqual(await holidaysOf(year + '-'), { [year + '-07-15']: '公司創立日' });
});

test('帶入國定假日 adds only new dates and names only unnamed ones', async () => {
  // An unnamed holiday and a named one are there already.
  await saved(() => page.click('#hol-calendar [data-hol-date="' + year + '-10-10"]'));
  await saved(() => page.click('#hol-calendar [data-hol-date="' + year + '-12-25"]'));
  await page.fill('[data-hol-entry="' + year + '-12-25"] [data-hol-name]', '自訂名稱');
  await saved(() => page.press('[data-hol-entry="' + year + '-12-25"] [data-hol-name]', 'Tab'));

  let asked = null;
  await page.route('**/api/holiday/national?*', (route) => {
    asked = new URL(route.request().url()).searchParams;
    route.fulfill({
      contentType: 'application/json',
      body: JSON.stringify({
        ok: true, year, source: '內建資料', workdays: [],
        items: [{ date: year + '-01-01', name: '開國紀念日' }, { date: year + '-10-10', name: '國慶日' },
          { date: year + '-12-25', name: '行憲紀念日' }],
      }),
    });
  });
  const result = await saved(() => page.click('#hol-national'));
  assert.equal(result.ok, true, result.msg);
  assert.equal(asked.get('year'), String(year));
  assert.equal(asked.get('online'), '1');
  await page.waitForSelector('[data-hol-entry="' + year + '-01-01"]');
  assert.deepEqual(await holidaysOf(year + '-'), {
    [year + '-01-01']: '開國紀念日', [year + '-07-15']: '公司創立日', [year + '-10-10']: '國慶日', [year + '-12-25']: '自訂名稱',
  });
  assert.match(await page.textContent('#hol-status'), /卡機假日表範圍：/);
  assert.deepEqual(stage.errors, []);
});

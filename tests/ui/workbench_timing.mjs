// Timing of the attendance workbench in the browser, run on request (not a ctest entry; the server side of both
// figures is measured by bench/workbench and bench/day_board):
//   VORN_ACCESS_PROGRAM=build/release/vorn_access node tests/ui/workbench_timing.mjs [people [runs]]
// It prints the time from pressing "月" to a drawn month of 50 people × 31 days (each with a plan), and from
// pressing "匯出結果" to the downloaded daily list of all people (5,000 by default), three runs each.
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { startStage, firstAdminPage, sqlite } from './ui_harness.mjs';

const PEOPLE = Number(process.argv[2] || 5000);
const RUNS = Number(process.argv[3] || 3);

function median(list) { const s = list.slice().sort((a, b) => a - b); return s[Math.floor(s.length / 2)]; }

const stage = await startStage({
  prepare: (db) => {
    execFileSync(process.env.VORN_ACCESS_PROGRAM, ['init-db', db]);
    const rows = Array.from({ length: PEOPLE }, (_, i) => '(' + (i + 1) + ",'員工" + String(i + 1).padStart(5, '0') + "','E" + (i + 1) + "')");
    for (let i = 0; i < rows.length; i += 1000) sqlite(db, 'INSERT INTO users(user_no,name,emp_id) VALUES' + rows.slice(i, i + 1000).join(',') + ';');
  },
});
try {
  const page = await firstAdminPage(stage);
  const write = async (op, data) => {
    const j = await page.evaluate(([o, d]) => post('/api/attendance/workbench/' + o, { data: JSON.stringify(d) }), [op, data]);
    if (!j.ok) throw new Error(op + ': ' + j.msg);
    return j;
  };
  const revision = async () => (await page.evaluate(() => getJson('/api/attendance/workbench/config'))).revision;
  const day = { name: '日班', segments: [{ start: 540, end: 1080 }], breaks: [{ start: 720, end: 780 }], flex: 0, late_grace: 0, early_grace: 0, window: 120, duplicate: 2, devices: [], color: 'blue' };
  await write('shift', { payload: day, revision: await revision() });
  const days = [0, 1, 2, 3, 4, 5, 6].map((i) => (i < 5 ? { day_type: 'work', shifts: [day], note: '' } : { day_type: 'rest', shifts: [], note: '' }));
  const plan = await write('plan', { payload: { name: '固定日班', mode: 'fixed', days, cycle_start: '', holiday_policy: 'rest' }, revision: await revision() });
  const from = await page.evaluate(() => { const d = new Date(); return d.getFullYear() + '-' + String(d.getMonth() + 1).padStart(2, '0') + '-01'; });
  for (let i = 1; i <= PEOPLE; i += 500) {
    const user_nos = Array.from({ length: Math.min(500, PEOPLE - i + 1) }, (_, k) => i + k);
    await write('assign', { revision: await revision(), user_nos, plan_id: plan.id, from, to: null, reason: '計時用的指派' });
  }

  const month = [];
  for (let r = 0; r < RUNS; r++) {
    await page.evaluate(() => go('attendance', 'schedule', true, '#attendance/schedule/roster'));
    await page.waitForSelector('#wb-roster:not([hidden]) #wb-grid table');
    if (await page.getAttribute('#wb-view-month', 'aria-selected') === 'true') {
      await page.click('#wb-view-week');
      await page.waitForFunction(() => document.querySelectorAll('#wb-grid .wb-cell').length === 50 * 7);
    }
    const t0 = Date.now();
    await page.click('#wb-view-month');
    await page.waitForFunction(() => {
      const n = document.querySelectorAll('#wb-grid tbody tr').length;
      const d = document.querySelectorAll('#wb-grid thead th[data-col]').length;
      return n === 50 && d >= 28 && document.querySelectorAll('#wb-grid .wb-cell').length === n * d;
    }, null, { polling: 'raf', timeout: 120000 });
    month.push(Date.now() - t0);
  }

  const exportTimes = [];
  const pageTimes = [];
  let rows = 0;
  for (let r = 0; r < RUNS; r++) {
    await page.evaluate(() => go('attendance', 'daily', true, '#attendance/daily'));
    await page.waitForSelector('#wb-daily:not([hidden]) #wb-day-list table', { timeout: 120000 });
    const one = Date.now();
    await page.evaluate(() => getJson('/api/attendance/workbench/daily?page=1&date=' + document.getElementById('wb-day-date').value));
    pageTimes.push(Date.now() - one);
    const t0 = Date.now();
    const [download] = await Promise.all([page.waitForEvent('download', { timeout: 900000 }), page.click('#wb-day-export')]);
    const text = readFileSync(await download.path(), 'utf8');
    exportTimes.push(Date.now() - t0);
    rows = text.split('\r\n').filter(Boolean).length - 1;
  }
  console.log('month grid, 50 people × 31 days, press to drawn: median ' + median(month) + ' ms (runs ' + month.join(', ') + ')');
  console.log('daily export, ' + rows + ' rows: median ' + median(exportTimes) + ' ms (runs ' + exportTimes.join(', ') + '); one page of the daily route: median ' + median(pageTimes) + ' ms');
} finally {
  await stage.stop();
}

// Timing of the screens of a large site in the browser, run on request (not a ctest entry; the server side of each
// figure is measured by bench/large_site):
//   build/release/bench/bench_large_site --make-site /tmp/large.db 16000
//   VORN_ACCESS_PROGRAM=build/release/vorn_access VORN_LARGE_SITE=/tmp/large.db node tests/ui/large_site_timing.mjs [runs]
// The Windows build under Wine, on the same site (the launcher that scripts/setup windows writes runs the program
// under Wine; Wine and its C runtime read Taipei's zone as CST-8, the browser is told it by name):
//   WINEPREFIX=$PWD/build/windows/wine WINEDEBUG=-all TZ=CST-8 VORN_ACCESS_PROGRAM=build/windows/wine-launchers/vorn_access_program \
//     VORN_LARGE_SITE=/tmp/large.db node tests/ui/large_site_timing.mjs [runs]
// The calculation screen with a stored run of 16,000 people, on the payroll benchmark's database (alone, or beside
// the large site):
//   build/release/bench/bench_payroll --make-site /tmp/payroll.db 16000
//   VORN_ACCESS_PROGRAM=build/release/vorn_access VORN_PAYROLL_SITE=/tmp/payroll.db node tests/ui/large_site_timing.mjs [runs]
// For each screen it prints the time from the navigation (or the click) to the screen's rows drawn, cold (the first
// run) and warm (the median of the others), the longest script task meanwhile, and the bytes of the replies it
// waited for; the screens of the run also when their last reply had come in (the rest is the browser's drawing).
import { copyFileSync } from 'node:fs';
import { startStage, firstAdminPage } from './ui_harness.mjs';

const RUNS = Number(process.argv[2] || 4);
const site = process.env.VORN_LARGE_SITE;
const payrollSite = process.env.VORN_PAYROLL_SITE;
if (!site && !payrollSite) {
  throw new Error('VORN_LARGE_SITE must name a site made by bench_large_site --make-site, or VORN_PAYROLL_SITE one made by bench_payroll --make-site');
}

function median(list) { const s = list.slice().sort((a, b) => a - b); return s[Math.floor(s.length / 2)]; }

// A server on a copy of the file, with a signed-in page and its measuring tools.
async function stageOf(file) {
  const stage = await startStage({ prepare: (db) => copyFileSync(file, db) });
  const page = await firstAdminPage(stage, undefined, { timezoneId: 'Asia/Taipei' });
  await page.evaluate(() => {
    window.__longest = 0;
    new PerformanceObserver((list) => {
      for (const e of list.getEntries()) window.__longest = Math.max(window.__longest, e.duration);
    }).observe({ type: 'longtask', buffered: false });
  });
  const drawn = () => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  // One measurement: act() starts it; it ends when every reply whose path is in `waits` has come and a frame drew.
  const measure = async (act, waits) => {
    await page.evaluate(() => { window.__longest = 0; });
    let bytes = 0, replied = 0, t0 = 0;
    const replies = waits.map((path) => page.waitForResponse(async (r) => {
      if (new URL(r.url()).pathname !== path) return false;
      // The browser keeps no copy of a body of tens of megabytes for the inspector: the size is the reply's own.
      await r.finished();
      bytes += Number(r.headers()['content-length'] || 0);
      replied = Math.max(replied, Date.now() - t0);
      return true;
    }, { timeout: 180000 }));
    t0 = Date.now();
    await act();
    await Promise.all(replies);
    await drawn();
    const ms = Date.now() - t0;
    return { ms, replied, longest: await page.evaluate(() => window.__longest), bytes };
  };
  const away = async () => { await page.goto(stage.base + '/#system/wizard'); await page.waitForSelector('section[data-view="system/wizard"]:not([hidden])'); };
  return { stage, page, drawn, measure, away };
}
const report = (name, runs, withReplies = false) => {
  const warm = runs.slice(1);
  console.log(name.padEnd(28) + ' cold ' + String(runs[0].ms).padStart(6) + ' ms, warm ' + String(median(warm.map((r) => r.ms))).padStart(6) +
    ' ms, longest task ' + Math.round(Math.max(...runs.map((r) => r.longest))) + ' ms, replies ' +
    Math.round(runs[0].bytes / 1024) + ' KiB' + (withReplies ? ', replies in after ' + runs[0].replied + ' / ' +
    median(warm.map((r) => r.replied)) + ' ms (cold / warm)' : ''));
};

if (site) await largeSite();
if (payrollSite) await payrollRun();

async function payrollRun() {
  const { stage, page, measure, away } = await stageOf(payrollSite);
  try {
    // The benchmark's run is of May 2025; the screen keeps the month it was given.
    await page.evaluate(() => { document.getElementById('payroll-month').value = '2025-05'; });
    const runs = [];
    for (let i = 0; i < RUNS; i++) {
      await away();
      runs.push(await measure(() => page.goto(stage.base + '/#payroll/calculate'), ['/api/payroll/setup', '/api/payroll/runs']));
    }
    const people = await page.evaluate(() => ((PAYROLL_RUNS[0] && PAYROLL_RUNS[0].snapshot.people) || []).length);
    report('月薪試算 (a run of ' + people + ')', runs, true);
    if (stage.errors.length) console.log('page errors:', stage.errors);
  } finally {
    await stage.stop();
  }
}

async function largeSite() {
  const { stage, page, drawn, measure, away } = await stageOf(site);
  try {
    const screens = [
      ['月結核對 (this month)', '#attendance/close', ['/api/attendance/month-matrix']],
      ['今日出勤 (page 1)', '#attendance/daily', ['/api/attendance/workbench/daily']],
      ['人員名單 (page 1)', '#people/list', ['/api/users/page']],
      // The editor reads the lift data once per page load, so only the first opening waits for it.
      ['開啟一位人員 (#8000)', '#people/person?user_no=8000', (run) => (run === 0 ? ['/api/people/profile', '/api/lifts'] : ['/api/people/profile'])],
      ['月薪試算與定稿', '#payroll/calculate', ['/api/payroll/setup']],
      ['人員薪資', '#payroll/profiles', ['/api/payroll/setup']],
      ['start page: 進出紀錄 today', '#log/list', ['/api/access/log', '/api/overview']],
    ];
    for (const [name, hash, waits] of screens) {
      const runs = [];
      for (let i = 0; i < RUNS; i++) {
        await away();
        runs.push(await measure(() => page.goto(stage.base + '/' + hash), typeof waits === 'function' ? waits(i) : waits));
      }
      report(name, runs);
    }
    // The log over 60 days, then sorted by name.
    const today = await page.evaluate(() => lgxToday());
    const from = await page.evaluate((t) => lgxShift(t, -59), today);
    await page.click('#lgx-mode-range');
    await page.fill('#lgx-from', from);
    await page.fill('#lgx-to', today);
    await page.dispatchEvent('#lgx-to', 'change');
    await page.waitForTimeout(3000);
    const byName = [];
    for (let i = 0; i < RUNS; i++) {
      byName.push(await measure(() => page.click('[data-lgx-sort="name"]'), ['/api/access/log']));
    }
    report('進出紀錄 60 days, by name', byName);
    // The pickers.
    if (!(await page.isVisible('#lgx-filters'))) await page.click('#lgx-filter-toggle');
    for (const kind of ['people', 'depts']) {
      await page.evaluate(() => { window.__longest = 0; });
      const t0 = Date.now();
      await page.click('[data-lgx-pick="' + kind + '"]');
      const open = await page.isVisible('[data-lgx-panel="' + kind + '"]');
      await drawn();
      console.log(('picker ' + kind).padEnd(28) + ' ' + (open ? 'open' : 'NOT open') + ' after ' + (Date.now() - t0) + ' ms, longest task ' +
        Math.round(await page.evaluate(() => window.__longest)) + ' ms, check boxes ' +
        (await page.$$eval('[data-lgx-panel="' + kind + '"] input[type=checkbox]', (l) => l.length)));
      await page.keyboard.press('Escape');
    }
    // A day's CSV export (the last whole work day).
    await page.click('#lgx-mode-day');
    const workDay = await page.evaluate((t) => {
      let d = lgxShift(t, -1);
      while ([0, 6].includes(lgxDate(d).getDay())) d = lgxShift(d, -1);
      return d;
    }, today);
    await page.evaluate((d) => { LGX.day = d; lgxLoad(1); }, workDay);
    await page.waitForTimeout(2000);
    for (let i = 0; i < 2; i++) {
      await page.evaluate(() => { window.__longest = 0; });
      await page.click('#lgx-more summary');
      const t0 = Date.now();
      const [download] = await Promise.all([page.waitForEvent('download', { timeout: 180000 }), page.click('#lgx-csv')]);
      await download.path();
      console.log('進出紀錄 CSV of a day'.padEnd(28) + ' ' + (Date.now() - t0) + ' ms, longest task ' + Math.round(await page.evaluate(() => window.__longest)) + ' ms');
    }
    if (stage.errors.length) console.log('page errors:', stage.errors);
  } finally {
    await stage.stop();
  }
}

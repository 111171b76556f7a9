// Holidays: the year's twelve months, where a click (or a drag across days) sets or clears the chosen kind of day,
// the year's dates in a side list with their names, the controller window's status, and the national holidays
// merged in from GET /api/holiday/national. Every change is saved at once and the screen reloads what is stored.

const HOL = { year: 0, data: null, mode: 'holiday', wired: false, drag: null };
const HOL_KIND_TAGS = { holiday: ['假日', 'bad'], workday: ['補班', 'ok'], rest: ['休息', 'warn'], shift: ['指定班別', 'info'] };

function holAttendanceOn() { return modulesState().attendance !== false; }
function holDate(y, m, d) { return y + '-' + pad2(m) + '-' + pad2(d); }
function holWeekday(date) { const [y, m, d] = date.split('-').map(Number); return new Date(y, m - 1, d).getDay(); }
function holIsWeekend(date) { const w = holWeekday(date); return w === 0 || w === 6; }
function holYearDays(year) {
  const out = [];
  for (let d = new Date(year, 0, 1); d.getFullYear() === year; d.setDate(d.getDate() + 1)) out.push(dateText(d));
  return out;
}
function holToday() { return (HOL.data && HOL.data.today) || localDateInput(); }
function holAccess() { const m = new Map(); for (const h of (HOL.data && HOL.data.dates) || []) m.set(h.date, h.name || ''); return m; }
function holCalendar() {
  const m = new Map();
  if (!holAttendanceOn()) return m;
  for (const c of (HOL.data && HOL.data.attendance_calendar) || []) m.set(c.date, c);
  return m;
}
function holSyncFlag() { return holAttendanceOn() && $('hol-sync-att').checked ? '1' : '0'; }

async function loadHolidays() {
  const j = await getJson('/api/holidays').catch(() => null);
  if (!j || !j.ok) {
    $('hol-status').textContent = (j && j.msg) || '讀取失敗';
    return;
  }
  HOL.data = j;
  if (!HOL.year) HOL.year = Number(String(j.today).slice(0, 4));
  drawHolidays();
}

// The save and delete calls; a failure shows its message or "儲存失敗". Returns whether it succeeded.
async function holCall(path, fields) {
  try {
    const j = await post(path, fields);
    if (!j || !j.ok) { toast((j && j.msg) || '儲存失敗', false); return false; }
    return true;
  } catch (e) {
    toast('儲存失敗', false);
    return false;
  }
}
async function holSave(lines, kind, sync) {
  if (!lines.length) return true;
  return holCall('/api/holiday/save', { items: lines.join('\n'), kind, sync_attendance: sync });
}
async function holDelete(dates, sync) {
  if (!dates.length) return true;
  return holCall('/api/holiday/delete', { dates: dates.join(','), sync_attendance: sync });
}

function holStatusText() {
  const w = HOL.data.window;
  const cap = HOL.data.cap.e;
  let text = '卡機假日表範圍：' + w.from.slice(0, 7).replace('-', '/') + ' 至 ' + w.to.slice(0, 7).replace('-', '/') +
    '，其中門禁假日 ' + w.count + ' 天。';
  if (w.count > cap) text += '超過卡機容量 ' + cap + ' 天，只會寫入最近的 ' + cap + ' 天。';
  return text;
}

function drawHolidays() {
  if (!HOL.data) return;
  const year = HOL.year;
  const today = holToday();
  $('hol-year').textContent = year + ' 年';
  $('hol-this-year').hidden = year === Number(today.slice(0, 4));
  $('hol-prev').disabled = year <= 2000;
  $('hol-next').disabled = year >= 2099;
  $('hol-status').textContent = holStatusText();
  document.querySelectorAll('#hol-modes [data-hol-mode]').forEach((b) => b.setAttribute('aria-selected', String(b.dataset.holMode === HOL.mode)));
  const access = holAccess();
  const calendar = holCalendar();
  let months = '';
  for (let m = 1; m <= 12; m++) {
    let cells = WEEKDAYS.map((w) => '<span class="wd">' + esc(w.slice(-1)) + '</span>').join('');
    const first = new Date(year, m - 1, 1).getDay();
    for (let i = 0; i < first; i++) cells += '<span></span>';
    const last = new Date(year, m, 0).getDate();
    for (let d = 1; d <= last; d++) {
      const date = holDate(year, m, d);
      const cls = ['hol-day'];
      if (holIsWeekend(date)) cls.push('we');
      if (date === today) cls.push('today');
      if (access.has(date)) cls.push('hol');
      const c = calendar.get(date);
      if (c && c.kind !== 'holiday') cls.push('cal-' + c.kind);
      const title = [access.has(date) ? '門禁假日' + (access.get(date) ? '：' + access.get(date) : '') : '',
        c ? '考勤' + (CALENDAR_KINDS[c.kind] || c.kind) + (c.name ? '：' + c.name : '') : ''].filter(Boolean).join('；');
      cells += '<button type="button" class="' + cls.join(' ') + '" data-hol-date="' + date + '"' +
        (title ? ' title="' + esc(title) + '"' : '') + '>' + d + '</button>';
    }
    months += '<div class="hol-month"><h4>' + m + ' 月</h4><div class="hol-days">' + cells + '</div></div>';
  }
  $('hol-calendar').innerHTML = months;
  drawHolidayList(access, calendar);
}

function drawHolidayList(access, calendar) {
  const prefix = HOL.year + '-';
  const entries = [];
  for (const [date, name] of access) if (date.startsWith(prefix)) entries.push({ date, kind: 'holiday', name, access: true });
  for (const [date, c] of calendar) {
    if (!date.startsWith(prefix) || (c.kind === 'holiday' && access.has(date))) continue;
    entries.push({ date, kind: c.kind, name: c.name || '', access: false });
  }
  entries.sort((a, b) => (a.date < b.date ? -1 : a.date > b.date ? 1 : 0));
  if (!entries.length) {
    $('hol-list').innerHTML = '<p class="muted small">這一年還沒有設定日期。</p>';
    return;
  }
  $('hol-list').innerHTML = entries.map((e) => {
    const tag = HOL_KIND_TAGS[e.kind] || [e.kind, 'info'];
    return '<div class="hol-entry" data-hol-entry="' + e.date + '" data-kind="' + esc(e.kind) + '" data-access="' + (e.access ? '1' : '0') + '">' +
      '<span class="badge ' + tag[1] + '">' + esc(tag[0]) + '</span><span>' + e.date.slice(5).replace('-', '/') + '</span>' +
      '<span class="small muted">' + esc(WEEKDAYS[holWeekday(e.date)]) + '</span>' +
      '<input maxlength="40" value="' + esc(e.name) + '" aria-label="' + e.date + ' 名稱" data-hol-name>' +
      '<button class="btn sm ghost" data-hol-remove aria-label="移除 ' + e.date + '">移除</button></div>';
  }).join('');
}

// Whether a date already holds what the current mode sets (then a click clears it).
function holHasMode(date) {
  if (HOL.mode === 'holiday') return holAccess().has(date);
  const c = holCalendar().get(date);
  return !!c && c.kind === HOL.mode;
}

async function holApplyToggle(dates, set) {
  if (!dates.length) return;
  let ok;
  if (set) {
    ok = await holSave(dates, HOL.mode, holSyncFlag());
  } else if (HOL.mode === 'holiday') {
    ok = await holDelete(dates, holSyncFlag());
  } else {
    ok = true;
    for (const date of dates) ok = (await holCall('/api/attendance/calendar/delete', { date })) && ok;
  }
  if (ok) toast(set ? '已儲存 ' + dates.length + ' 天' : '已移除 ' + dates.length + ' 天', true);
  await loadHolidays();
}

async function holRemoveEntry(entry) {
  const date = entry.dataset.holEntry;
  if (entry.dataset.access === '1') await holDelete([date], holSyncFlag());
  else await holCall('/api/attendance/calendar/delete', { date });
  await loadHolidays();
}

async function holRename(entry, name) {
  const kind = entry.dataset.kind === 'shift' ? 'holiday' : entry.dataset.kind;
  if (await holSave([entry.dataset.holEntry + '\t' + name], kind, holAttendanceOn() ? '1' : '0')) toast('名稱已儲存', true);
  await loadHolidays();
}

async function holWeekendsOn() {
  const access = holAccess();
  const dates = holYearDays(HOL.year).filter((d) => holIsWeekend(d) && !access.has(d));
  if (!dates.length) { toast('這一年的週六日都已是假日', true); return; }
  if (!confirm('將 ' + HOL.year + ' 年尚未設定的 ' + dates.length + ' 個週六日設為門禁假日（不動考勤行事曆）？\n卡機的假日表最多 ' +
    HOL.data.cap.e + ' 天，超過時只寫入最近的日期。')) return;
  if (await holSave(dates, 'holiday', '0')) toast('已設定 ' + dates.length + ' 天', true);
  await loadHolidays();
}

async function holWeekendsOff() {
  const dates = [...holAccess()].filter(([d, name]) => d.startsWith(HOL.year + '-') && holIsWeekend(d) && !name).map(([d]) => d);
  if (!dates.length) { toast('這一年沒有未命名的週六日假日', true); return; }
  if (!confirm('取消 ' + HOL.year + ' 年 ' + dates.length + ' 個未命名的週六日假日？')) return;
  if (await holDelete(dates, '0')) toast('已取消 ' + dates.length + ' 天', true);
  await loadHolidays();
}

async function holClearYear() {
  const dates = [...holAccess().keys()].filter((d) => d.startsWith(HOL.year + '-'));
  if (!dates.length) { toast('這一年沒有門禁假日', true); return; }
  if (!confirm('清空 ' + HOL.year + ' 年全部 ' + dates.length + ' 天門禁假日？')) return;
  if (await holDelete(dates, holSyncFlag())) toast('已清空 ' + dates.length + ' 天', true);
  await loadHolidays();
}

async function holCopyLastYear() {
  const access = holAccess();
  const lines = [];
  for (const [date, name] of access) {
    if (!date.startsWith((HOL.year - 1) + '-')) continue;
    const target = HOL.year + date.slice(4);
    const [y, m, d] = target.split('-').map(Number);
    if (new Date(y, m - 1, d).getDate() !== d) continue;  // 29 February of a year without it
    if (!access.has(target)) lines.push(name ? target + '\t' + name : target);
    else if (!access.get(target) && name) lines.push(target + '\t' + name);
  }
  if (!lines.length) { toast('去年的假日這一年都已設定', true); return; }
  if (await holSave(lines, 'holiday', holSyncFlag())) toast('已帶入 ' + lines.length + ' 天', true);
  await loadHolidays();
}

async function holAttendanceSync() {
  const today = holToday();
  const lines = [...holAccess()].filter(([d, name]) => d.startsWith(HOL.year + '-') && d > today && (name || !holIsWeekend(d)))
    .map(([d, name]) => (name ? d + '\t' + name : d));
  if (!lines.length) { toast('這一年沒有要同步到考勤的未來假日', true); return; }
  if (await holSave(lines, 'holiday', '1')) toast('已同步 ' + lines.length + ' 天到考勤行事曆', true);
  await loadHolidays();
}

// "帶入國定假日": adds the national holidays not yet set, names the unnamed ones, and adds the make-up workdays
// the attendance calendar does not have yet.
async function holImportNational() {
  const button = $('hol-national');
  const year = HOL.year;
  button.disabled = true;
  const label = button.textContent;
  button.textContent = '查詢中…';
  let j = null;
  try {
    j = await getJson('/api/holiday/national?year=' + year + '&online=1');
  } catch (e) {
    toast('查詢失敗，請再試一次', false);
    return;
  } finally {
    button.disabled = false;
    button.textContent = label;
  }
  if (year !== HOL.year) return;
  if (!j || !j.ok) { toast((j && j.msg) || '查詢失敗', false); return; }
  const access = holAccess();
  const calendar = new Map();
  for (const c of HOL.data.attendance_calendar || []) calendar.set(c.date, c);
  const added = (j.items || []).filter((i) => !access.has(i.date));
  const named = (j.items || []).filter((i) => access.has(i.date) && !access.get(i.date) && i.name);
  const workdays = holAttendanceOn() ? (j.workdays || []).filter((w) => !calendar.has(w.date)) : [];
  if (!added.length && !named.length && !workdays.length) {
    toast(year + ' 年的國定假日都已設定（' + j.source + '）', true);
    return;
  }
  if (added.length || workdays.length) {
    const list = added.map((i) => i.date.slice(5) + ' ' + i.name).concat(workdays.map((w) => w.date.slice(5) + ' ' + w.name + '（補班）'));
    if (!confirm('帶入 ' + year + ' 年國定假日（' + j.source + '）：\n' + list.join('\n'))) return;
  }
  const lines = added.concat(named).map((i) => i.date + '\t' + i.name);
  if (!(await holSave(lines, 'holiday', holSyncFlag()))) { await loadHolidays(); return; }
  if (workdays.length && !(await holSave(workdays.map((w) => w.date + '\t' + w.name), 'workday', '1'))) { await loadHolidays(); return; }
  toast('已帶入國定假日 ' + (added.length + named.length) + ' 天、補班日 ' + workdays.length + ' 天（' + j.source + '）', true);
  await loadHolidays();
}

function holEndDrag() {
  const drag = HOL.drag;
  HOL.drag = null;
  if (drag && drag.dates.length) holApplyToggle(drag.dates, drag.set);
}

function wireHolidays() {
  if (HOL.wired) return;
  HOL.wired = true;
  const cal = $('hol-calendar');
  // A press on a day chooses set or clear from that day; every day the pointer passes before release gets the same.
  cal.addEventListener('pointerdown', (ev) => {
    const day = ev.target.closest('[data-hol-date]');
    if (!day || ev.button !== 0) return;
    ev.preventDefault();
    // A touch captures the pointer on the first day; release it so the days passed over are seen.
    if (day.hasPointerCapture && day.hasPointerCapture(ev.pointerId)) day.releasePointerCapture(ev.pointerId);
    const date = day.dataset.holDate;
    HOL.drag = { set: !holHasMode(date), dates: [date] };
    day.classList.add('picking');
  });
  cal.addEventListener('pointerover', (ev) => {
    const day = ev.target.closest('[data-hol-date]');
    if (!HOL.drag || !day || HOL.drag.dates.includes(day.dataset.holDate)) return;
    HOL.drag.dates.push(day.dataset.holDate);
    day.classList.add('picking');
  });
  document.addEventListener('pointerup', holEndDrag);
  document.addEventListener('pointercancel', () => { HOL.drag = null; });
  $('hol-modes').addEventListener('click', (ev) => {
    const b = ev.target.closest('[data-hol-mode]');
    if (!b) return;
    HOL.mode = b.dataset.holMode;
    drawHolidays();
  });
  $('hol-prev').addEventListener('click', () => { if (HOL.year > 2000) { HOL.year--; drawHolidays(); } });
  $('hol-next').addEventListener('click', () => { if (HOL.year < 2099) { HOL.year++; drawHolidays(); } });
  $('hol-this-year').addEventListener('click', () => { HOL.year = Number(holToday().slice(0, 4)); drawHolidays(); });
  $('hol-national').addEventListener('click', holImportNational);
  $('hol-weekends').addEventListener('click', holWeekendsOn);
  $('hol-to-sync').addEventListener('click', () => go('access', 'sync'));
  const menu = (id, fn) => $(id).addEventListener('click', () => { $('hol-menu').open = false; fn(); });
  menu('hol-copy-last', holCopyLastYear);
  menu('hol-clear-weekends', holWeekendsOff);
  menu('hol-clear-year', holClearYear);
  menu('hol-att-sync', holAttendanceSync);
  menu('hol-att-shift', () => go('attendance', 'schedule', true, '#attendance/schedule/calendar'));
  $('hol-list').addEventListener('click', (ev) => {
    const b = ev.target.closest('[data-hol-remove]');
    if (b) holRemoveEntry(b.closest('[data-hol-entry]'));
  });
  $('hol-list').addEventListener('change', (ev) => {
    if (ev.target.matches('[data-hol-name]')) holRename(ev.target.closest('[data-hol-entry]'), ev.target.value.trim());
  });
}

OPENERS['access/holidays'] = async () => {
  wireHolidays();
  await loadHolidays();
};

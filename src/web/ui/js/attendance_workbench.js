// The attendance workbench (window.attendanceWorkbench): the roster grid with its local edits, drafts and
// publishing, the shift and plan editors, the daily attendance page and the roster import panel. The navigation
// shell calls mayNavigate before a route change, showPage after it and refreshDaily after a request filed from
// the daily detail. The section comes before the shell's scripts, so their helpers are only called at run time.
(function () {
  'use strict';
  const API = '/api/attendance/workbench/';
  const ROOT = document.currentScript ? document.currentScript.closest('.att-wb') : document.querySelector('.att-wb');
  const el = (id) => document.getElementById(id);
  const PAGE_SIZE = 50;
  const DAILY_SIZE = 100;
  const UNDO_MAX = 30;
  const DIRTY_TEXT = '設定有尚未儲存的變更，確定放棄這次編輯？';
  const DAY_TYPES = { work: '指定班別', auto: '自動判班', rest: '排休', regular_off: '例假', rest_day: '休息日', holiday: '國定假日', unassigned: '未排班' };
  const WEEK_NAMES = ['週日', '週一', '週二', '週三', '週四', '週五', '週六'];
  const WEEK_CHARS = ['日', '一', '二', '三', '四', '五', '六'];
  const INHERIT = '恢復方案安排';

  // ---- Shared state --------------------------------------------------------------------------------------
  let CFG = null;
  let GRID = null;
  let configLoading = null;
  let currentPage = null;
  let busy = false;
  let editorDirty = false;
  const view = { week: true, anchor: null, page: 1, q: '', department: '' };
  let edits = new Map();
  let undoStack = [];
  let editRevision = null;
  let selection = new Set();
  const picked = new Set();
  let brush = null;
  let gridSeq = 0;
  let gridLoading = false;

  // ---- Small helpers -------------------------------------------------------------------------------------
  const pad = (n) => String(n).padStart(2, '0');
  const ymd = (d) => d.getFullYear() + '-' + pad(d.getMonth() + 1) + '-' + pad(d.getDate());
  const parseDay = (s) => { const [y, m, d] = String(s).split('-').map(Number); return new Date(y, m - 1, d); };
  const addDays = (s, n) => { const d = parseDay(s); d.setDate(d.getDate() + n); return ymd(d); };
  const todayText = () => ymd(new Date());
  const monthDays = (y, m) => new Date(y, m + 1, 0).getDate();
  const chars = (s) => Array.from(String(s || '')).length;
  const hhmm = (m) => pad(Math.floor(((m % 1440) + 1440) % 1440 / 60)) + ':' + pad(((m % 60) + 60) % 60);
  const minuteText = (m) => (m >= 1440 ? '翌日 ' : '') + hhmm(m);
  const escape = (v) => esc(v);
  const sortedJson = (v) => JSON.stringify(v, (k, x) => (x && typeof x === 'object' && !Array.isArray(x)
    ? Object.keys(x).sort().reduce((o, key) => { o[key] = x[key]; return o; }, {}) : x));
  const isInherit = (d) => !!d && d.inherit === true && Object.keys(d).length === 1;
  const clone = (v) => (v === null || v === undefined ? v : JSON.parse(JSON.stringify(v)));
  const typing = (ev) => { const t = ev.target; return t && (t.isContentEditable || /^(INPUT|SELECT|TEXTAREA)$/.test(t.tagName)); };
  const hoursText = (min) => Math.floor(min / 60) + ' 時 ' + pad(Math.round(min % 60)) + ' 分';

  // ---- Requests: every reply must be JSON with ok true -----------------------------------------------------
  async function replyOf(res) {
    let j;
    try { j = await res.json(); } catch (e) { throw new Error('伺服器未傳回有效結果，請重新讀取核對。'); }
    if (!res.ok || !j || j.ok !== true) throw new Error((j && j.msg) || '操作未完成');
    return j;
  }
  async function read(path, params) {
    const q = new URLSearchParams();
    for (const [k, v] of Object.entries(params || {})) q.set(k, v === null || v === undefined ? '' : String(v));
    const text = q.toString();
    return replyOf(await apiFetch(path + (text ? '?' + text : '')));
  }
  function setBusy(on) {
    busy = on;
    ROOT.inert = on;
    ROOT.setAttribute('aria-busy', on ? 'true' : 'false');
  }
  // A write whose reply never arrived is never resent: the pane is read again and the user asked to check.
  async function send(path, body) {
    setBusy(true);
    let res;
    try {
      res = await apiFetch(path, {
        method: 'POST',
        headers: { 'Content-Type': 'application/x-www-form-urlencoded', 'X-CSRF-Token': (AUTH && AUTH.csrf) || '' },
        body: body.toString(),
      });
    } catch (e) {
      setBusy(false);
      const lost = new Error('未收到伺服器回覆，結果未確認；已重新讀取，請先核對再決定是否重試。');
      lost.lost = true;
      reloadAfterLoss();
      throw lost;
    }
    try { return await replyOf(res); } finally { setBusy(false); }
  }
  function write(op, data) { return send(API + op, new URLSearchParams({ data: JSON.stringify(data) })); }
  function legacyPost(path, fields) {
    const body = new URLSearchParams();
    for (const [k, v] of Object.entries(fields)) body.append(k, v === null || v === undefined ? '' : String(v));
    return send(path, body);
  }
  function reloadAfterLoss() {
    CFG = null;
    loadConfig().then(() => loadPane(currentPage)).catch(() => {});
  }
  async function loadConfig() {
    if (!configLoading) {
      configLoading = read(API + 'config').then((j) => { CFG = j; return j; }).finally(() => { configLoading = null; });
    }
    return configLoading;
  }
  const shifts = () => (CFG && CFG.shifts) || [];
  const plans = () => (CFG && CFG.plans) || [];

  // ---- The shared modal: title, text, optional lines and fields; resolves with the values or null ----------
  function ask({ title, text, html = '', fields = [], ok = '確定' }) {
    const dlg = el('wb-confirm');
    el('wb-confirm-title').textContent = title;
    el('wb-confirm-text').textContent = text || '';
    el('wb-confirm-extra').innerHTML = html;
    el('wb-confirm-ok').textContent = ok;
    el('wb-confirm-fields').innerHTML = fields.map((f, i) => {
      const id = 'wb-f-' + i;
      const common = ' id="' + id + '" name="' + escape(f.name) + '"' + (f.required ? ' required' : '') +
        (f.maxlength ? ' maxlength="' + f.maxlength + '"' : '') + (f.minlength ? ' minlength="' + f.minlength + '"' : '') +
        (f.placeholder ? ' placeholder="' + escape(f.placeholder) + '"' : '');
      let input;
      if (f.options) {
        input = '<select' + common + '>' + f.options.map((o) => '<option value="' + escape(o[0]) + '"' +
          (String(o[0]) === String(f.value) ? ' selected' : '') + '>' + escape(o[1]) + '</option>').join('') + '</select>';
      } else if (f.type === 'textarea') {
        input = '<textarea' + common + ' rows="2">' + escape(f.value || '') + '</textarea>';
      } else {
        input = '<input type="' + (f.type || 'text') + '"' + common + ' value="' + escape(f.value || '') + '">';
      }
      return '<label>' + escape(f.label) + '<br>' + input + '</label>';
    }).join('');
    return new Promise((resolve) => {
      const form = el('wb-confirm-form');
      const finish = (v) => { form.onsubmit = null; el('wb-confirm-cancel').onclick = null; dlg.onclose = null; if (dlg.open) dlg.close(); resolve(v); };
      form.onsubmit = (ev) => {
        ev.preventDefault();
        const bad = fields.findIndex((f, i) => f.required && f.minlength && chars(el('wb-f-' + i).value.trim()) < f.minlength);
        if (bad >= 0) { el('wb-f-' + bad).setCustomValidity('至少 ' + fields[bad].minlength + ' 個字。'); form.reportValidity(); el('wb-f-' + bad).setCustomValidity(''); return; }
        if (!form.reportValidity()) return;
        const out = {};
        fields.forEach((f, i) => { out[f.name] = el('wb-f-' + i).value; });
        finish(out);
      };
      el('wb-confirm-cancel').onclick = () => finish(null);
      dlg.onclose = () => finish(null);
      dlg.showModal();
      const first = el('wb-confirm-fields').querySelector('input,select,textarea');
      (first || el('wb-confirm-ok')).focus();
    });
  }

  // ---- Arrangements and their summaries ----------------------------------------------------------------------
  function segmentsText(shift) {
    return (shift.segments || []).map((s) => minuteText(s.start) + '–' + minuteText(s.end)).join(' / ');
  }
  function summary(arr, inherit) {
    if (inherit) return { title: INHERIT, sub: '發布後依原方案', cls: 'inherit' };
    if (!arr) return { title: '未排班', sub: '選擇日期安排', cls: 'empty' };
    const list = arr.shifts || [];
    if (arr.day_type === 'auto') return { title: '自動判班', sub: list.map((s) => s.name).join(' / '), cls: 'auto' };
    if (arr.day_type !== 'work') {
      return { title: DAY_TYPES[arr.day_type] || arr.day_type, sub: arr.note || '不要求上下班打卡', cls: arr.day_type === 'unassigned' ? 'empty' : 'rest' };
    }
    let sub;
    if (list.length > 1) sub = list.length + ' 個獨立班次';
    else if (list.length === 1 && list[0].segments.length > 1) sub = segmentsText(list[0]);
    else if (list.length === 1) sub = minuteText(list[0].segments[0].start) + '–' + minuteText(list[0].segments[list[0].segments.length - 1].end);
    else sub = '';
    const color = list[0] && list[0].color;
    return { title: list.map((s) => s.name).join('＋'), sub, cls: color === 'purple' ? 'night' : color === 'green' ? 'split' : '' };
  }
  const keyOf = (user, date) => user + '|' + date;
  function cellOf(user, date) {
    const p = GRID && GRID.people.find((x) => String(x.user_no) === String(user));
    return p ? p.days.find((d) => d.date === date) : null;
  }
  // What a cell shows: the local edit, else the draft (the arrangement in force for the inherit marker), else
  // the arrangement in force; inherit tells a cell that goes back to the plan.
  function shownOf(cell, key) {
    if (edits.has(key)) {
      const a = edits.get(key).arrangement;
      return a === null ? { arr: cell ? cell.arrangement : null, inherit: true } : { arr: a, inherit: false };
    }
    if (cell && cell.draft) {
      if (isInherit(cell.draft)) return { arr: cell.arrangement, inherit: true };
      return { arr: cell.draft, inherit: false };
    }
    return { arr: cell ? cell.arrangement : null, inherit: false };
  }
  const workShift = (s) => ({ day_type: 'work', shifts: [clone(s.data)], note: '' });

  // ---- The period -------------------------------------------------------------------------------------------
  function mondayOf(s) { const d = parseDay(s); d.setDate(d.getDate() - ((d.getDay() + 6) % 7)); return ymd(d); }
  function period() {
    if (!view.anchor) view.anchor = mondayOf(todayText());
    if (view.week) { const from = mondayOf(view.anchor); return { from, days: 7 }; }
    const d = parseDay(view.anchor);
    return { from: d.getFullYear() + '-' + pad(d.getMonth() + 1) + '-01', days: monthDays(d.getFullYear(), d.getMonth()) };
  }
  function periodDates() { const p = period(); return Array.from({ length: p.days }, (_, i) => addDays(p.from, i)); }
  function periodTitle() {
    const p = period();
    const d = parseDay(p.from);
    if (!view.week) return d.getFullYear() + ' 年 ' + (d.getMonth() + 1) + ' 月';
    const e = parseDay(addDays(p.from, 6));
    return (d.getMonth() + 1) + '/' + d.getDate() + ' — ' + (e.getMonth() + 1) + '/' + e.getDate();
  }
  function shiftPeriod(step) {
    if (view.week) view.anchor = addDays(mondayOf(view.anchor), 7 * step);
    else { const d = parseDay(period().from); d.setMonth(d.getMonth() + step); view.anchor = ymd(d); }
    view.page = 1;
    selection.clear();
    loadGrid();
  }

  // ---- Loading the grid ---------------------------------------------------------------------------------------
  function gridControls(disabled) {
    for (const id of ['wb-prev', 'wb-next', 'wb-current', 'wb-copy', 'wb-assign', 'wb-page-prev', 'wb-page-next', 'wb-undo', 'wb-save', 'wb-publish']) el(id).disabled = disabled;
  }
  async function loadGrid() {
    if (CFG && CFG.capabilities && CFG.capabilities.schedule === false) {
      el('wb-grid').innerHTML = stateMessage('info', '沒有排班權限', '');
      return;
    }
    const seq = ++gridSeq;
    gridLoading = true;
    el('wb-grid').innerHTML = '<p class="muted" style="padding:12px">正在讀取班表…</p>';
    gridControls(true);
    drawToolbar();
    const p = period();
    try {
      const j = await read(API + 'grid', { from: p.from, days: p.days, q: view.q.trim(), department: view.department, page: view.page });
      if (seq !== gridSeq) return;
      GRID = j;
      view.page = j.page || 1;
      if (CFG) CFG.revision = j.revision;
      gridLoading = false;
      drawGrid();
    } catch (e) {
      if (seq !== gridSeq) return;
      gridLoading = false;
      GRID = null;
      el('wb-grid').innerHTML = stateMessage('error', e.message, '') + '<p style="padding:0 12px 12px"><button type="button" class="btn sm" data-wb-act="grid-retry">重新讀取</button></p>';
      el('wb-count').textContent = '未能讀取班表';
      gridControls(true);
      el('wb-prev').disabled = el('wb-next').disabled = el('wb-current').disabled = false;
    }
  }

  // ---- Drawing the grid ---------------------------------------------------------------------------------------
  function drawToolbar() {
    el('wb-period').textContent = periodTitle();
    el('wb-current').textContent = view.week ? '本週' : '本月';
    el('wb-copy').querySelector('span').textContent = view.week ? '複製上週' : '複製上月';
    el('wb-view-week').setAttribute('aria-selected', String(view.week));
    el('wb-view-month').setAttribute('aria-selected', String(!view.week));
  }
  function drawBrushes() {
    const list = shifts().slice(0, 6);
    const chip = (value, text, icon) => '<button type="button" class="wb-chip" data-brush="' + escape(value) + '" aria-pressed="' + String(brush === value || (value === '' && !brush)) + '">' + (icon ? listIcon(icon) + ' ' : '') + escape(text) + '</button>';
    el('wb-brushes').innerHTML = '<span class="small muted">筆刷 / 快捷：</span>' + chip('', '框選/點選', 'pointer') +
      list.map((s, i) => chip('s' + i, '[' + (i + 1) + '] ' + s.name)).join('') + chip('rest', '[R] 排休') + chip('inherit', '[Del] 恢復預設') +
      (shifts().length ? '<span class="grow"></span><button type="button" class="btn sm" data-wb-act="quick-week">⚡ 本期週休二日</button>' +
        '<button type="button" class="btn sm" data-wb-act="quick-forever">' + listIcon('building') + ' 一鍵永久週休二日</button>' : '');
  }
  function drawDepartments() {
    const sel = el('wb-dept');
    const list = (GRID && GRID.departments) || (CFG && CFG.departments) || [];
    const keep = view.department;
    sel.innerHTML = '<option value="">全部部門</option>' + list.map((d) => '<option value="' + escape(d) + '">' + escape(d) + '</option>').join('');
    if (keep && !list.includes(keep)) sel.insertAdjacentHTML('beforeend', '<option value="' + escape(keep) + '">' + escape(keep) + '</option>');
    sel.value = keep;
  }
  function cellHtml(person, cell) {
    const key = keyOf(person.user_no, cell.date);
    const s = shownOf(cell, key);
    const sum = summary(s.arr, s.inherit);
    const dot = edits.has(key) || (cell.draft !== null && cell.draft !== undefined);
    return '<td><button type="button" class="wb-cell ' + sum.cls + '" data-k="' + escape(key) + '" aria-pressed="' + String(selection.has(key)) + '"' +
      (cell.closed ? ' disabled' : '') + ' title="' + escape(sum.title + (sum.sub ? ' · ' + sum.sub : '')) + '"><b>' + escape(sum.title) + '</b><span>' +
      escape(sum.sub) + '</span>' + (dot ? '<i class="wb-dot" aria-label="未發布"></i>' : '') + '</button></td>';
  }
  function drawGrid() {
    drawToolbar();
    drawBrushes();
    drawDepartments();
    const dates = periodDates();
    const people = (GRID && GRID.people) || [];
    const today = todayText();
    if (!people.length) {
      el('wb-grid').innerHTML = stateMessage('info', '沒有符合條件的人員。請調整搜尋或部門。', '');
    } else {
      const allPicked = people.every((p) => picked.has(String(p.user_no)));
      const head = '<tr><th class="wb-who"><input type="checkbox" data-wb-pick-all' + (allPicked ? ' checked' : '') + ' aria-label="選取本頁人員"> 人員 · ' +
        parseDay(dates[0]).getFullYear() + '</th>' + dates.map((d) => '<th data-col="' + d + '"' + (d === today ? ' class="today"' : '') + '><button type="button" class="btn ghost sm" data-col="' + d + '">' +
        WEEK_NAMES[parseDay(d).getDay()] + '<br>' + parseDay(d).getDate() + '</button></th>').join('') + '</tr>';
      const rows = people.map((p) => {
        const name = p.name || '#' + p.user_no;
        return '<tr><th class="wb-who"><input type="checkbox" data-wb-pick="' + escape(p.user_no) + '"' + (picked.has(String(p.user_no)) ? ' checked' : '') +
          ' aria-label="選取 ' + escape(name) + '"> <button type="button" class="btn ghost sm" data-row="' + escape(p.user_no) + '">' + escape(name) + '</button><div class="small muted">' +
          escape((p.emp_id || '#' + p.user_no) + ' · ' + (p.department || '')) + '</div></th>' + p.days.map((c) => cellHtml(p, c)).join('') + '</tr>';
      }).join('');
      const foot = '<tr><td class="wb-who small">當日出勤人力小計</td>' + dates.map((d) => {
        const n = workCount(d);
        return '<td class="small" data-foot="' + d + '">' + (n ? n + ' 人' : '—') + '</td>';
      }).join('') + '</tr>';
      el('wb-grid').innerHTML = '<table class="wb-table"><thead>' + head + '</thead><tbody>' + rows + '</tbody><tfoot>' + foot + '</tfoot></table>';
    }
    const total = (GRID && GRID.total) || 0;
    const pages = Math.max(1, Math.ceil(total / PAGE_SIZE));
    el('wb-count').textContent = '共 ' + total + ' 人 · 第 ' + view.page + ' / ' + pages + ' 頁' + (picked.size ? ' · 已選 ' + picked.size + ' 人' : '');
    gridControls(false);
    el('wb-page-prev').disabled = view.page <= 1;
    el('wb-page-next').disabled = view.page >= pages;
    drawSaveRow();
    drawBatch();
  }
  function pageHasDraft() {
    return ((GRID && GRID.people) || []).some((p) => p.days.some((c) => c.draft !== null && c.draft !== undefined));
  }
  function drawSaveRow() {
    const state = el('wb-state');
    state.classList.toggle('dirty', edits.size > 0);
    state.textContent = edits.size ? edits.size + ' 個日期尚未儲存' : pageHasDraft() ? '此頁有草稿待發布' : '所有本機編輯已儲存';
    el('wb-save').disabled = gridLoading || !edits.size;
    el('wb-publish').disabled = gridLoading || (!edits.size && !pageHasDraft());
    el('wb-undo').disabled = gridLoading || !undoStack.length;
  }
  function drawBatch() {
    el('wb-batch').hidden = !selection.size;
    el('wb-batch-count').textContent = selection.size;
    const sel = el('wb-batch-choice');
    const keep = sel.value;
    sel.innerHTML = shifts().map((s, i) => '<option value="s' + i + '">' + escape(s.name + ' · ' + segmentsText(s.data)) + '</option>').join('') +
      Object.entries(DAY_TYPES).filter(([k]) => k !== 'work' && k !== 'auto').map(([k, v]) => '<option value="t:' + k + '">' + escape(v) + '</option>').join('') +
      '<option value="inherit">' + INHERIT + '</option>';
    if (keep && sel.querySelector('option[value="' + CSS.escape(keep) + '"]')) sel.value = keep;
  }
  // The cells, the footer counts and the save row follow the edits. Cells are updated in place, so a press or a
  // brush stroke never replaces the element under the pointer.
  function workCount(date) {
    return ((GRID && GRID.people) || []).filter((p) => { const c = p.days.find((x) => x.date === date); const s = shownOf(c, keyOf(p.user_no, date)); return s.arr && s.arr.day_type === 'work'; }).length;
  }
  function refreshCells() {
    if (!GRID) return;
    const tmp = document.createElement('tr');
    for (const b of el('wb-grid').querySelectorAll('.wb-cell')) {
      const [u, d] = b.dataset.k.split('|');
      const c = cellOf(u, d);
      if (!c) continue;
      tmp.innerHTML = cellHtml({ user_no: u }, c);
      const fresh = tmp.querySelector('button');
      b.className = fresh.className;
      b.title = fresh.title;
      b.innerHTML = fresh.innerHTML;
      b.setAttribute('aria-pressed', fresh.getAttribute('aria-pressed'));
    }
    el('wb-grid').querySelectorAll('tfoot td[data-foot]').forEach((td) => { const n = workCount(td.dataset.foot); td.textContent = n ? n + ' 人' : '—'; });
    drawSaveRow();
    drawBatch();
  }

  // ---- Edits, undo and the selection ----------------------------------------------------------------------
  function snapshot() {
    undoStack.push(new Map(Array.from(edits, ([k, v]) => [k, clone(v)])));
    if (undoStack.length > UNDO_MAX) undoStack.shift();
  }
  function setEdit(key, arrangement) {
    const [u, d] = key.split('|');
    if (!edits.size && editRevision === null) editRevision = CFG ? CFG.revision : null;
    edits.set(key, { user_no: Number(u), date: d, arrangement });
  }
  // Closed days are never selected or changed; a month is closed for everybody, so any row of the page tells.
  function editable(key) {
    const d = key.split('|')[1];
    const row = GRID && GRID.people[0];
    const c = row && row.days.find((x) => x.date === d);
    return !!c && !c.closed;
  }
  function brushValue() {
    if (brush === 'rest') return { day_type: 'rest', shifts: [], note: '' };
    if (brush === 'inherit') return null;
    const s = shifts()[Number(brush.slice(1))];
    return s ? workShift(s) : undefined;
  }
  function paint(key) {
    if (!editable(key)) return;
    const v = brushValue();
    if (v === undefined) return;
    setEdit(key, v);
  }
  function allKeys() {
    const out = [];
    for (const p of (GRID && GRID.people) || []) for (const c of p.days) if (!c.closed) out.push(keyOf(p.user_no, c.date));
    return out;
  }
  function rectKeys(a, b) {
    const people = GRID.people.map((p) => String(p.user_no));
    const dates = periodDates();
    const [ua, da] = a.split('|'); const [ub, db] = b.split('|');
    const [p0, p1] = [people.indexOf(ua), people.indexOf(ub)].sort((x, y) => x - y);
    const [d0, d1] = [dates.indexOf(da), dates.indexOf(db)].sort((x, y) => x - y);
    const out = [];
    for (let i = p0; i <= p1; i++) for (let j = d0; j <= d1; j++) { const k = keyOf(people[i], dates[j]); if (editable(k)) out.push(k); }
    return out;
  }
  function drawSelection() {
    for (const b of el('wb-grid').querySelectorAll('.wb-cell')) b.setAttribute('aria-pressed', String(selection.has(b.dataset.k)));
    drawBatch();
  }
  let drag = null;
  let lastPressed = null;
  function onCellDown(ev) {
    const b = ev.target.closest('.wb-cell');
    if (!b || b.disabled || ev.button !== 0) return;
    ev.preventDefault();
    b.focus();
    const key = b.dataset.k;
    if (brush) {
      snapshot();
      drag = { paint: true };
      paint(key);
      refreshCells();
      return;
    }
    if (ev.shiftKey && lastPressed) {
      for (const k of rectKeys(lastPressed, key)) selection.add(k);
    } else if (selection.has(key)) {
      selection.delete(key);
      drag = null;
    } else {
      selection.add(key);
      drag = { start: key, base: new Set(selection) };
    }
    lastPressed = key;
    drawSelection();
  }
  function onCellOver(ev) {
    // A stroke lasts while the primary button is held, even when its release happened outside the page.
    if (drag && !(ev.buttons & 1)) drag = null;
    if (!drag) return;
    const b = ev.target.closest('.wb-cell');
    if (!b || b.disabled) return;
    if (drag.paint) { paint(b.dataset.k); refreshCells(); return; }
    selection = new Set(drag.base);
    for (const k of rectKeys(drag.start, b.dataset.k)) selection.add(k);
    drawSelection();
  }
  function applyBatch() {
    const choice = el('wb-batch-choice').value;
    const append = el('wb-batch-append').checked;
    const before = new Map(Array.from(edits, ([k, v]) => [k, clone(v)]));
    const beforeRevision = editRevision;
    const keys = Array.from(selection).filter(editable);
    snapshot();
    try {
      for (const key of keys) {
        if (choice === 'inherit') { setEdit(key, null); continue; }
        if (choice.startsWith('t:')) { setEdit(key, { day_type: choice.slice(2), shifts: [], note: '' }); continue; }
        const s = shifts()[Number(choice.slice(1))];
        if (!s) continue;
        if (!append) { setEdit(key, workShift(s)); continue; }
        const [u, d] = key.split('|');
        const shown = shownOf(cellOf(u, d), key);
        if (shown.inherit || !shown.arr || shown.arr.day_type !== 'work') throw new Error('追加班次需先有指定班別；請先安排第一個班次。');
        const next = clone(shown.arr);
        next.shifts.push(clone(s.data));
        next.shifts.sort((a, b) => a.segments[0].start - b.segments[0].start);
        for (let i = 1; i < next.shifts.length; i++) {
          const prev = next.shifts[i - 1];
          if (prev.segments[prev.segments.length - 1].end + (prev.flex || 0) > next.shifts[i].segments[0].start) throw new Error('追加班次與原班次重疊，請選擇其他時間。');
        }
        setEdit(key, next);
      }
    } catch (e) {
      edits = before;
      editRevision = beforeRevision;
      undoStack.pop();
      toast(e.message, false);
      refreshCells();
      return;
    }
    selection.clear();
    refreshCells();
    drawSelection();
  }
  function undo() {
    if (!undoStack.length) return;
    edits = undoStack.pop();
    if (!edits.size && !undoStack.length) editRevision = null;
    refreshCells();
  }

  // ---- Saving and publishing -----------------------------------------------------------------------------------
  async function saveDays(publish) {
    const entries = Array.from(edits.values()).map(clone);
    if (publish) {
      for (const p of (GRID && GRID.people) || []) for (const c of p.days) {
        if (c.draft === null || c.draft === undefined || edits.has(keyOf(p.user_no, c.date))) continue;
        entries.push({ user_no: p.user_no, date: c.date, arrangement: isInherit(c.draft) ? null : clone(c.draft) });
      }
    }
    if (!entries.length) { toast(publish ? '目前沒有待發布的編輯或草稿。' : '目前沒有尚未儲存的編輯。', false); return; }
    const today = todayText();
    const historic = entries.some((e) => e.date <= today);
    let reason = '';
    if (historic || publish) {
      const people = new Set(entries.map((e) => e.user_no)).size;
      const dates = new Set(entries.map((e) => e.date)).size;
      const got = await ask({
        title: publish ? '發布班表' : '儲存歷史更正',
        text: '影響 ' + people + ' 位人員、' + dates + ' 個日期。' + (publish ? '發布後才影響每日出勤，原版本保留。' : '只儲存為草稿，尚不影響出勤。'),
        fields: [{ name: 'reason', label: historic ? '更正原因（必填）' : '發布備註', type: 'textarea', maxlength: 300, required: historic }],
        ok: publish ? '發布班表' : '儲存草稿',
      });
      if (!got) return;
      reason = got.reason.trim();
      if (historic && chars(reason) < 3) { toast('歷史更正原因至少 3 個字。', false); return; }
    }
    try {
      const j = await write(publish ? 'publish' : 'draft', { revision: editRevision !== null ? editRevision : CFG.revision, edits: entries, reason });
      edits.clear();
      undoStack = [];
      editRevision = null;
      el('wb-rebase').hidden = true;
      toast(j.msg, true);
      await loadConfig().catch(() => {});
      await loadGrid();
    } catch (e) {
      toast(e.message + (e.lost ? '' : ' 本機編輯仍保留；可按「核對最新資料」處理。'), false);
      el('wb-rebase').hidden = false;
    }
  }
  async function rebase() {
    const groups = new Map();
    for (const e of edits.values()) {
      const k = e.user_no + '|' + e.date.slice(0, 7);
      if (!groups.has(k)) groups.set(k, { user_no: e.user_no, month: e.date.slice(0, 7) });
    }
    let revision = null;
    const current = new Map();
    const names = new Map();
    try {
      for (const g of groups.values()) {
        const [y, m] = g.month.split('-').map(Number);
        const j = await read(API + 'grid', { from: g.month + '-01', days: monthDays(y, m - 1), q: '#' + g.user_no, department: '', page: 1 });
        if (revision !== null && j.revision !== revision) throw new Error('核對期間又有其他變更，請重新核對。');
        revision = j.revision;
        const person = (j.people || []).find((p) => p.user_no === g.user_no);
        if (!person) throw new Error('部分人員已異動，請先核對人員資料。');
        names.set(g.user_no, person.name || '#' + g.user_no);
        for (const c of person.days) current.set(keyOf(g.user_no, c.date), c);
      }
    } catch (e) {
      toast(e.message, false);
      return;
    }
    const list = Array.from(edits.values()).sort((a, b) => (a.user_no - b.user_no) || a.date.localeCompare(b.date));
    const lines = list.map((e) => {
      const c = current.get(keyOf(e.user_no, e.date));
      const now = c ? (c.draft && !isInherit(c.draft) ? c.draft : c.arrangement) : null;
      const mine = e.arrangement;
      const same = sortedJson(now === undefined ? null : now) === sortedJson(mine);
      return names.get(e.user_no) + ' · ' + e.date + ' 目前：' + summary(now, false).title + ' → 我的編輯：' + (mine === null ? INHERIT : summary(mine, false).title) + (same ? '（相同）' : '');
    });
    const more = lines.length > 50 ? '，此處顯示前 50 個；可分批處理以逐筆核對。' : '';
    const ok = await ask({
      title: '核對最新資料',
      text: '已讀取最新版本。確認後保留自己的編輯；只有本次編輯的日期會在之後儲存時取代，其他安排不變。',
      html: '<ol class="wb-modal-lines">' + lines.slice(0, 50).map((l) => '<li>' + escape(l) + '</li>').join('') + '</ol><p class="small">共 ' + lines.length + ' 個日期' + more + '</p>',
    });
    if (!ok) return;
    editRevision = revision;
    if (CFG) CFG.revision = revision;
    el('wb-rebase').hidden = true;
    toast('已保留編輯並改用核對後的版本；請再按儲存或發布。', true);
  }

  // ---- Reading whole periods page by page -------------------------------------------------------------------
  async function readAllPages(params, limit) {
    const people = [];
    let revision = null;
    let total = 0;
    for (let page = 1; page <= limit; page++) {
      const j = await read(API + 'grid', Object.assign({}, params, { page }));
      revision = j.revision;
      total = j.total;
      people.push(...(j.people || []));
      if (people.length >= j.total || !(j.people || []).length) break;
    }
    return { people, revision, total };
  }
  const targetPeople = () => (picked.size ? Array.from(picked) : ((GRID && GRID.people) || []).map((p) => String(p.user_no)));

  async function copyPrevious() {
    const people = targetPeople();
    const fields = view.week ? [] : [{ name: 'mode', label: '對應方式', options: [['weekday', '依星期（前移 28 天）'], ['date', '依日期（上月同日）']], value: 'weekday' }];
    const got = await ask({ title: view.week ? '複製上週' : '複製上月', text: '套用至 ' + people.length + ' 位人員。本次先產生未儲存編輯，核對後再儲存或發布。', fields });
    if (!got) return;
    const dates = periodDates();
    let src;
    if (view.week) src = { from: addDays(dates[0], -7), days: 7 };
    else {
      const d = parseDay(dates[0]); d.setMonth(d.getMonth() - 1);
      src = { from: ymd(d), days: monthDays(d.getFullYear(), d.getMonth()) };
    }
    let source;
    try { source = await readAllPages({ from: src.from, days: src.days, q: '', department: '' }, 200); } catch (e) { toast(e.message, false); return; }
    const byUser = new Map(source.people.map((p) => [String(p.user_no), new Map(p.days.map((c) => [c.date, c]))]));
    snapshot();
    for (const u of people) {
      const days = byUser.get(u);
      if (!days) continue;
      for (const date of dates) {
        let from;
        if (view.week) from = addDays(date, -7);
        else if (got.mode === 'weekday') from = addDays(date, -28);
        else { const d = parseDay(date); const p = new Date(d.getFullYear(), d.getMonth() - 1, d.getDate()); from = p.getMonth() === (d.getMonth() + 11) % 12 ? ymd(p) : null; }
        const c = from && days.get(from);
        const k = keyOf(u, date);
        if (c && c.arrangement && editable(k)) setEdit(k, clone(c.arrangement));
      }
    }
    refreshCells();
    toast('已產生複製草稿；沒有對應的日期保留原安排。', true);
  }

  async function assignPlan() {
    if (!picked.size) { toast('先勾選人員，再指派班表方案。', false); return; }
    if (!plans().length) { toast('請先到「班表方案」建立方案。', false); return; }
    const got = await ask({
      title: '指派班表方案',
      text: '已選 ' + picked.size + ' 位人員。新指派會保留區間前後的原方案；個別日期已發布的安排仍優先。',
      fields: [
        { name: 'plan', label: '班表方案', options: plans().map((p) => [p.id, p.name]) },
        { name: 'from', label: '生效日期', type: 'date', value: todayText(), required: true },
        { name: 'to', label: '結束日期（可留空）', type: 'date' },
        { name: 'reason', label: '指派原因', required: true, minlength: 3, maxlength: 300, placeholder: '例如：自本月改採輪班' },
      ],
    });
    if (!got) return;
    try {
      const j = await write('assign', { revision: CFG.revision, user_nos: Array.from(picked).map(Number), plan_id: Number(got.plan), from: got.from, to: got.to || null, reason: got.reason.trim() });
      toast(j.msg, true);
      picked.clear();
      await loadConfig().catch(() => {});
      await loadGrid();
    } catch (e) { toast(e.message, false); }
  }

  function quickWeek() {
    const people = targetPeople();
    const first = shifts()[0];
    snapshot();
    let cells = 0;
    for (const u of people) for (const d of periodDates()) {
      const k = keyOf(u, d);
      if (!editable(k)) continue;
      const wd = parseDay(d).getDay();
      setEdit(k, wd === 0 || wd === 6 ? { day_type: 'rest', shifts: [], note: '' } : workShift(first));
      cells++;
    }
    refreshCells();
    toast('已一鍵填入 ' + people.length + ' 人共 ' + cells + ' 格「週一至五 ' + first.name + '、六日排休」（尚未儲存）。', true);
  }
  async function quickForever() {
    if (!shifts().length) { toast('請先到「考勤設定 → 共用班別」建立至少一個班別。', false); return; }
    const got = await ask({
      title: '一般公司：一鍵設定永久週休二日',
      text: '建立（或沿用）一個週一至五上班、六日排休的固定方案，並自生效日期起永久指派給勾選的人員（未勾選則為全部人員）。',
      fields: [{ name: 'shift', label: '常態日班別', options: shifts().map((s, i) => [i, s.name]) }, { name: 'from', label: '生效日期', type: 'date', value: todayText(), required: true }],
    });
    if (!got) return;
    const s = shifts()[Number(got.shift)];
    const name = '常態週休二日 (' + s.name + ')';
    try {
      let plan = plans().find((p) => p.name === name);
      if (!plan) {
        const days = [0, 1, 2, 3, 4, 5, 6].map((i) => (i < 5 ? workShift(s) : { day_type: 'rest', shifts: [], note: '' }));
        const j = await write('plan', { payload: { name, mode: 'fixed', days, cycle_start: todayText(), holiday_policy: 'rest' }, family: null, revision: CFG.revision });
        await loadConfig();
        plan = { id: j.id };
      }
      let people = Array.from(picked).map(Number);
      if (!people.length) people = (await readAllPages({ from: got.from, days: 1, q: '', department: '' }, 200)).people.map((p) => p.user_no);
      if (!people.length) { toast('找不到可指派的人員。', false); return; }
      await write('assign', { revision: CFG.revision, user_nos: people, plan_id: plan.id, from: got.from, to: null, reason: '一鍵設定常態週休二日永久班表' });
      picked.clear();
      await loadConfig().catch(() => {});
      await loadGrid();
      toast('✓ 已完成！成功為 ' + people.length + ' 位人員永久指派「' + name + '」（' + got.from + ' 起生效）。', true);
    } catch (e) { toast(e.message, false); }
  }

  async function exportGrid() {
    const p = period();
    const dates = periodDates();
    let all;
    try { all = await readAllPages({ from: p.from, days: p.days, q: view.q.trim(), department: view.department }, 200); } catch (e) { toast(e.message, false); return; }
    const head = ['姓名', '員工編號', '部門'].concat(dates.map((d) => d + ' (' + WEEK_CHARS[parseDay(d).getDay()] + ')'));
    const rows = all.people.map((person) => [person.name, person.emp_id, person.department].concat(dates.map((d) => {
      const c = person.days.find((x) => x.date === d);
      const s = shownOf(c, keyOf(person.user_no, d));
      const sum = summary(s.arr, s.inherit);
      return sum.title + (sum.sub && sum.sub !== '選擇日期安排' && sum.sub !== '不要求上下班打卡' ? ' (' + sum.sub + ')' : '');
    })));
    downloadText('班表_' + dates[0] + '_' + dates[dates.length - 1] + '.csv', csvText([head].concat(rows)));
    toast('已匯出 ' + rows.length + ' 位人員的班表。', true);
  }

  // ---- Roster events ----------------------------------------------------------------------------------------------
  let searchTimer = 0;
  function wireRoster() {
    el('wb-prev').onclick = () => shiftPeriod(-1);
    el('wb-next').onclick = () => shiftPeriod(1);
    el('wb-current').onclick = () => { view.anchor = todayText(); view.page = 1; selection.clear(); loadGrid(); };
    el('wb-view-week').onclick = () => { if (!view.week) { view.week = true; view.anchor = mondayOf(period().from); view.page = 1; selection.clear(); loadGrid(); } };
    el('wb-view-month').onclick = () => { if (view.week) { view.week = false; view.page = 1; selection.clear(); loadGrid(); } };
    el('wb-copy').onclick = copyPrevious;
    el('wb-undo').onclick = undo;
    el('wb-assign').onclick = assignPlan;
    el('wb-export').onclick = exportGrid;
    el('wb-save').onclick = () => saveDays(false);
    el('wb-publish').onclick = () => saveDays(true);
    el('wb-rebase').onclick = rebase;
    el('wb-page-prev').onclick = () => { view.page--; loadGrid(); };
    el('wb-page-next').onclick = () => { view.page++; loadGrid(); };
    el('wb-q').oninput = () => { clearTimeout(searchTimer); searchTimer = setTimeout(() => { view.q = el('wb-q').value; view.page = 1; loadGrid(); }, 250); };
    el('wb-dept').onchange = () => { view.department = el('wb-dept').value; view.page = 1; loadGrid(); };
    el('wb-batch-clear').onclick = () => { selection.clear(); drawSelection(); };
    el('wb-batch-apply').onclick = applyBatch;
    el('wb-brushes').onclick = (ev) => {
      const chip = ev.target.closest('[data-brush]');
      if (chip) { const v = chip.dataset.brush || null; brush = brush === v ? null : v; drawBrushes(); return; }
      const act = ev.target.closest('[data-wb-act]');
      if (act && act.dataset.wbAct === 'quick-week') quickWeek();
      if (act && act.dataset.wbAct === 'quick-forever') quickForever();
    };
    const grid = el('wb-grid');
    grid.addEventListener('pointerdown', onCellDown);
    grid.addEventListener('pointerover', onCellOver);
    document.addEventListener('pointerup', () => { drag = null; });
    grid.addEventListener('click', (ev) => {
      if (ev.target.closest('[data-wb-act="grid-retry"]')) { loadGrid(); return; }
      const col = ev.target.closest('button[data-col]');
      if (col) {
        const keys = GRID.people.map((p) => keyOf(p.user_no, col.dataset.col)).filter(editable);
        const all = keys.length && keys.every((k) => selection.has(k));
        keys.forEach((k) => (all ? selection.delete(k) : selection.add(k)));
        drawSelection();
        return;
      }
      const row = ev.target.closest('button[data-row]');
      if (row) {
        const keys = periodDates().map((d) => keyOf(row.dataset.row, d)).filter(editable);
        const all = keys.length && keys.every((k) => selection.has(k));
        keys.forEach((k) => (all ? selection.delete(k) : selection.add(k)));
        drawSelection();
      }
    });
    grid.addEventListener('change', (ev) => {
      const t = ev.target;
      if (t.matches('[data-wb-pick]')) { if (t.checked) picked.add(t.dataset.wbPick); else picked.delete(t.dataset.wbPick); drawGrid(); }
      if (t.matches('[data-wb-pick-all]')) { for (const p of GRID.people) { if (t.checked) picked.add(String(p.user_no)); else picked.delete(String(p.user_no)); } drawGrid(); }
    });
    grid.addEventListener('keydown', (ev) => {
      const b = ev.target.closest('.wb-cell');
      if (!b) return;
      if (ev.key === 'Escape') { selection.clear(); drawSelection(); ev.stopPropagation(); return; }
      if ((ev.ctrlKey || ev.metaKey) && ev.key.toLowerCase() === 'a') { ev.preventDefault(); allKeys().forEach((k) => selection.add(k)); drawSelection(); return; }
      if (ev.key === ' ' || ev.key === 'Enter') { ev.preventDefault(); const k = b.dataset.k; if (brush) { snapshot(); paint(k); refreshCells(); } else { if (selection.has(k)) selection.delete(k); else selection.add(k); drawSelection(); } return; }
      const move = { ArrowLeft: [0, -1], ArrowRight: [0, 1], ArrowUp: [-1, 0], ArrowDown: [1, 0] }[ev.key];
      if (!move) return;
      ev.preventDefault();
      const [u, d] = b.dataset.k.split('|');
      const people = GRID.people.map((p) => String(p.user_no));
      const dates = periodDates();
      const pi = people.indexOf(u) + move[0];
      const di = dates.indexOf(d) + move[1];
      if (pi < 0 || pi >= people.length || di < 0 || di >= dates.length) return;
      const next = grid.querySelector('.wb-cell[data-k="' + CSS.escape(keyOf(people[pi], dates[di])) + '"]');
      if (!next) return;
      if (ev.shiftKey) { if (editable(b.dataset.k)) selection.add(b.dataset.k); if (!next.disabled) selection.add(next.dataset.k); drawSelection(); }
      next.focus();
    });
    document.addEventListener('keydown', (ev) => {
      if (currentPage !== 'roster' || typing(ev) || ev.ctrlKey || ev.metaKey || ev.altKey || el('wb-confirm').open) return;
      const list = shifts();
      if (/^[1-6]$/.test(ev.key) && list[Number(ev.key) - 1]) { brush = 's' + (Number(ev.key) - 1); drawBrushes(); }
      else if (ev.key === 'r' || ev.key === 'R') { brush = 'rest'; drawBrushes(); }
      else if (ev.key === 'Escape') { brush = null; drawBrushes(); }
      else if (ev.key === 'Delete' || ev.key === 'Backspace') {
        ev.preventDefault();
        if (selection.size) { snapshot(); for (const k of selection) if (editable(k)) setEdit(k, null); refreshCells(); }
        else { brush = 'inherit'; drawBrushes(); }
      }
    });
  }

  // ---- The roster import panel -------------------------------------------------------------------------------
  const IMPORT_LABELS = { new: '新增', replace: '替換', held: '保留草稿', skipped: '略過', issue: '需處理' };
  const imp = { file: '', name: '', review: {}, result: null, filter: 'all', selected: null, page: 1, pending: false, seq: 0 };
  function openImport() {
    el('wb-import').hidden = false;
    el('wb-roster-body').classList.add('importing');
    el('wb-import-open').setAttribute('aria-pressed', 'true');
    if (!el('wb-import-month').value) el('wb-import-month').value = period().from.slice(0, 7);
    el('wb-import-pick').focus();
  }
  function closeImport() {
    el('wb-import').hidden = true;
    el('wb-roster-body').classList.remove('importing');
    el('wb-import-open').setAttribute('aria-pressed', 'false');
  }
  const importMonth = () => (/^\d{4}-(0[1-9]|1[0-2])$/.test(el('wb-import-month').value) ? el('wb-import-month').value : '');
  function importFeedback(text, ok) { const f = el('wb-import-feedback'); f.textContent = text; f.classList.toggle('bad-text', ok === false); }
  const importRows = () => ((imp.result && imp.result.rows) || []).filter((r) => imp.filter === 'all' || r.status === imp.filter);
  const importIssues = () => ((imp.result && imp.result.counts && imp.result.counts.issue) || 0);
  async function chooseFile(file) {
    imp.file = ''; imp.name = ''; imp.result = null; imp.review = {}; imp.selected = null; imp.filter = 'all'; imp.page = 1;
    el('wb-import-reason').value = '';
    el('wb-import-drop-text').textContent = '或拖入 .xlsx（上限 4 MB）';
    drawImport();
    if (!file || !/\.xlsx$/i.test(file.name) || file.size <= 0 || file.size > 4 * 1024 * 1024) { importFeedback('請選擇 4 MB 以內的 .xlsx 檔案。', false); return; }
    try {
      imp.file = await new Promise((resolve, reject) => {
        const r = new FileReader();
        r.onload = () => resolve(String(r.result).replace(/^data:[^,]*,/, ''));
        r.onerror = () => reject(r.error);
        r.readAsDataURL(file);
      });
    } catch (e) { importFeedback('檔案無法讀取，請重新選擇。', false); return; }
    imp.name = file.name;
    el('wb-import-drop-text').textContent = file.name;
    preview(false);
  }
  const importInput = () => ({ month: importMonth(), workbook: imp.file, review: imp.review });
  async function preview(advance) {
    if (!imp.file) return;
    if (!importMonth()) { importFeedback('請選擇匯入月份。', false); return; }
    const seq = ++imp.seq;
    const before = imp.selected;
    const beforeRow = imp.result && imp.result.rows.find((r) => r.row === before);
    imp.pending = true;
    importFeedback('正在檢查人員、日期與班次…');
    drawImport();
    let j;
    try {
      j = await replyOf(await apiFetch(API + 'import-preview', {
        method: 'POST',
        headers: { 'Content-Type': 'application/x-www-form-urlencoded', 'X-CSRF-Token': (AUTH && AUTH.csrf) || '' },
        body: new URLSearchParams({ data: JSON.stringify(importInput()) }).toString(),
      }));
    } catch (e) {
      if (seq !== imp.seq) return;
      imp.pending = false;
      importFeedback(e.message, false);
      drawImport();
      return;
    }
    if (seq !== imp.seq) return;
    imp.pending = false;
    imp.result = j;
    const rows = j.rows || [];
    const issues = rows.filter((r) => r.status === 'issue');
    const now = rows.find((r) => r.row === before);
    if (advance && beforeRow && now && now.status !== 'issue' && issues.length) {
      imp.filter = 'issue';
      imp.selected = (issues.find((r) => r.row > before) || issues[0]).row;
    } else if (before !== null && now && (imp.filter === 'all' || now.status === imp.filter)) {
      imp.selected = before;
    } else if (before !== null && now) {
      imp.filter = 'all';
      imp.selected = before;
    } else {
      imp.filter = issues.length ? 'issue' : 'all';
      imp.selected = importRows().length ? importRows()[0].row : null;
    }
    const idx = importRows().findIndex((r) => r.row === imp.selected);
    imp.page = idx >= 0 ? Math.floor(idx / 30) + 1 : 1;
    if (issues.length) importFeedback('請修正或略過問題列。');
    else if (edits.size) importFeedback('請先儲存目前手動排班，再匯入草稿。');
    else if (j.changes) importFeedback('預覽完成，待儲存 ' + j.changes + ' 筆（' + j.people + ' 人）。', true);
    else importFeedback('沒有需要儲存的變更。');
    drawImport();
  }
  function arrangementText(a) {
    if (a === null || a === undefined) return '';
    if (typeof a === 'string') return a;
    if (isInherit(a)) return INHERIT;
    const s = summary(a, false);
    return s.title + (s.sub ? ' · ' + s.sub : '');
  }
  function drawImport() {
    const r = imp.result;
    const rows = (r && r.rows) || [];
    el('wb-import-again').hidden = !imp.file;
    el('wb-import-again').disabled = imp.pending;
    el('wb-import-statuses').innerHTML = r ? ['all'].concat(Object.keys(IMPORT_LABELS)).map((k) => '<button type="button" class="wb-chip" data-imp-filter="' + k + '" aria-pressed="' + String(imp.filter === k) + '">' +
      (k === 'all' ? '全部 ' + rows.length : IMPORT_LABELS[k] + ' ' + ((r.counts && r.counts[k]) || 0)) + '</button>').join('') : '';
    const list = importRows();
    const pages = Math.max(1, Math.ceil(list.length / 30));
    imp.page = Math.min(Math.max(1, imp.page), pages);
    el('wb-import-rows').innerHTML = list.slice((imp.page - 1) * 30, imp.page * 30).map((row) => {
      const title = row.person || row.input[1] || row.input[0] || '待對照人員';
      return '<li><button type="button" data-imp-row="' + row.row + '" aria-current="' + String(row.row === imp.selected) + '"><b>' + escape(title) + '</b> <span class="small">第 ' + row.row + ' 列 · ' +
        escape(row.date || row.input[2] || '未填日期') + '</span> <span class="wb-pill">' + escape(IMPORT_LABELS[row.status] || row.status) + '</span></button></li>';
    }).join('');
    el('wb-import-pager').innerHTML = list.length > 30 ? '<button type="button" class="btn sm" data-imp-page="-1"' + (imp.page <= 1 ? ' disabled' : '') + '>上一頁</button><span>第 ' + imp.page + '／' + pages +
      ' 頁</span><button type="button" class="btn sm" data-imp-page="1"' + (imp.page >= pages ? ' disabled' : '') + '>下一頁</button>' : '';
    const row = rows.find((x) => x.row === imp.selected);
    let detail = '';
    if (row) {
      const rev = imp.review[row.row] || {};
      const original = row.input.slice(3, 8).filter((x) => x !== '' && x !== null && x !== undefined).join(' · ');
      const cmp = [['原檔', original], ['已發布／生效安排', arrangementText(row.published)], ['既有草稿', arrangementText(row.draft)], ['匯入提案', arrangementText(row.proposed)]]
        .filter((x) => x[1]).map((x) => '<div class="small"><b>' + x[0] + '</b>：' + escape(x[1]) + '</div>').join('');
      let fix = '';
      if (row.status === 'issue' || rev.user_no !== undefined || rev.shifts) {
        const word = String(row.input[3] || '').trim();
        const codes = rev.shifts || [row.input[4], row.input[5], row.input[6], row.input[7]].map((x) => x || '');
        const options = ((r.shifts) || []).map((s) => '<option value="' + escape(s[0] !== undefined ? s[0] : s.code) + '">' + escape(s[1] !== undefined ? s[1] : s.name) + '</option>').join('');
        fix = '<details' + (row.status === 'issue' ? ' open' : '') + '><summary>人員與班別對照</summary><label>指定用戶位置 <input type="text" inputmode="numeric" id="wb-imp-user" placeholder="留空依員工編號" value="' +
          escape(rev.user_no || '') + '"></label>' + (word === '指定班別' || word === '自動判班' ? [0, 1, 2, 3].map((i) => '<label>班別 ' + (i + 1) + ' <input type="text" list="wb-imp-codes" data-imp-shift="' + i + '" value="' + escape(codes[i] || '') + '"></label>').join('') +
          '<datalist id="wb-imp-codes">' + options + '</datalist>' : '') + '<button type="button" class="btn sm" data-imp-act="map">更新對照</button></details>';
      }
      const acts = (row.status === 'held' ? '<button type="button" class="btn sm" data-imp-act="replace">替換既有草稿</button>' : '') +
        (rev.replace ? '<button type="button" class="btn sm" data-imp-act="keep">保留既有草稿</button>' : '') +
        (rev.skip ? '<button type="button" class="btn sm" data-imp-act="unskip">恢復此列</button>' : '<button type="button" class="btn sm" data-imp-act="skip">略過此列</button>');
      detail = '<div class="wb-basis"><b>第 ' + row.row + ' 列</b> <span class="wb-pill">' + escape(IMPORT_LABELS[row.status] || row.status) + '</span><div class="small">' + escape(row.message || '') + '</div>' + cmp + fix + '<div class="wb-bar">' + acts + '</div></div>';
    }
    el('wb-import-detail').innerHTML = detail;
    el('wb-import-reason-row').hidden = !(r && r.historical);
    el('wb-import-apply').disabled = !(r && r.changes > 0 && !importIssues() && !imp.pending && !edits.size);
  }
  async function reviewAction(act) {
    if (imp.pending || imp.selected === null) return;
    const rev = Object.assign({}, imp.review[imp.selected] || {});
    if (act === 'map') {
      const text = el('wb-imp-user').value.trim();
      if (text === '') delete rev.user_no;
      else if (/^\d+$/.test(text) && Number(text) >= 1 && Number(text) <= 4294967295) rev.user_no = Number(text);
      else { importFeedback('指定用戶位置請輸入 1 到 4294967295 的整數。', false); el('wb-imp-user').focus(); return; }
      const boxes = el('wb-import-detail').querySelectorAll('[data-imp-shift]');
      if (boxes.length) rev.shifts = Array.from(boxes).map((b) => b.value.trim());
    }
    if (act === 'skip') rev.skip = true;
    if (act === 'unskip') rev.skip = false;
    if (act === 'replace') rev.replace = true;
    if (act === 'keep') rev.replace = false;
    imp.review[imp.selected] = rev;
    await preview(true);
  }
  async function applyImport() {
    const r = imp.result;
    if (!r || !r.changes || importIssues() || imp.pending || edits.size) return;
    const reason = el('wb-import-reason').value.trim();
    if (r.historical && chars(reason) < 3) { importFeedback('當日或歷史更正請輸入至少 3 個字的原因。', false); el('wb-import-reason').focus(); return; }
    const month = importMonth();
    try {
      const j = await write('import-apply', { input: importInput(), preview: r.preview, reason });
      imp.file = ''; imp.name = ''; imp.result = null; imp.review = {}; imp.selected = null;
      el('wb-import-reason').value = '';
      el('wb-import-drop-text').textContent = '或拖入 .xlsx（上限 4 MB）';
      if (view.week || period().from.slice(0, 7) !== month) { view.week = false; view.anchor = month + '-01'; view.page = 1; selection.clear(); }
      drawImport();
      await loadConfig().catch(() => {});
      await loadGrid();
      importFeedback(j.msg + '。請在班表核對後發布。', true);
      toast(j.msg, true);
    } catch (e) { importFeedback(e.message, false); drawImport(); }
  }
  async function downloadTemplate() {
    const month = importMonth();
    if (!month) { importFeedback('請選擇匯入月份。', false); return; }
    try {
      const j = await read(API + 'import-template', { month });
      const bin = atob(j.base64);
      const bytes = new Uint8Array(bin.length);
      for (let i = 0; i < bin.length; i++) bytes[i] = bin.charCodeAt(i);
      downloadBlob(j.filename, new Blob([bytes], { type: 'application/vnd.openxmlformats-officedocument.spreadsheetml.sheet' }));
    } catch (e) { importFeedback(e.message, false); }
  }
  function wireImport() {
    el('wb-import-open').onclick = () => (el('wb-import').hidden ? openImport() : closeImport());
    el('wb-import-close').onclick = closeImport;
    el('wb-import-pick').onclick = () => el('wb-import-file').click();
    el('wb-import-file').onchange = () => { const f = el('wb-import-file').files[0]; el('wb-import-file').value = ''; if (f) chooseFile(f); };
    el('wb-import-month').onchange = () => { if (imp.file) preview(false); };
    el('wb-import-template').onclick = downloadTemplate;
    el('wb-import-again').onclick = () => preview(false);
    el('wb-import-apply').onclick = applyImport;
    const drop = el('wb-import-drop');
    drop.addEventListener('dragover', (ev) => { ev.preventDefault(); drop.classList.add('over'); });
    drop.addEventListener('dragleave', () => drop.classList.remove('over'));
    drop.addEventListener('drop', (ev) => { ev.preventDefault(); drop.classList.remove('over'); const f = ev.dataTransfer.files[0]; if (f) chooseFile(f); });
    el('wb-import').addEventListener('click', (ev) => {
      const f = ev.target.closest('[data-imp-filter]');
      if (f) { imp.filter = f.dataset.impFilter; imp.page = 1; const list = importRows(); imp.selected = list.length ? list[0].row : null; drawImport(); return; }
      const row = ev.target.closest('[data-imp-row]');
      if (row) { imp.selected = Number(row.dataset.impRow); drawImport(); return; }
      const pg = ev.target.closest('[data-imp-page]');
      if (pg) { imp.page += Number(pg.dataset.impPage); drawImport(); return; }
      const act = ev.target.closest('[data-imp-act]');
      if (act) reviewAction(act.dataset.impAct);
    });
  }

  // ---- Shift editor ------------------------------------------------------------------------------------------------
  let currentShift = null;
  let currentPlan = null;
  let editorRevision = null;
  let planOpened = null;
  let candidatesTouched = false;
  const COLORS = [['blue', '藍色'], ['green', '綠色'], ['purple', '紫色']];
  const NEW_SHIFT = () => ({ name: '', segments: [{ start: 540, end: 1080 }], breaks: [{ start: 720, end: 780 }], flex: 0, late_grace: 0, early_grace: 0, window: 120, duplicate: 2, devices: [], color: 'blue' });
  function markDirty(form, state) { editorDirty = true; el(state).textContent = '未儲存變更'; form.querySelector('[data-save]').disabled = false; }
  // Both editors save a new version the same way: the saved version becomes the edited item once the
  // configuration is read again; a failed read after a good save is told apart.
  async function saveVersion(kind, data, stateId, choose, redraw) {
    el(stateId).textContent = '儲存中…';
    let j;
    try { j = await write(kind, data); } catch (e) { el(stateId).textContent = '未儲存變更'; toast(e.message, false); return; }
    editorDirty = false;
    choose(j.id);
    try { await loadConfig(); } catch (e) { el(stateId).textContent = '已儲存，讀取最新版本失敗'; toast(e.message, false); return; }
    redraw();
    toast(j.msg, true);
  }
  // A card of the list, or its new button, opens that item once unsaved changes are dropped or there are none.
  function wireEditorList(listId, kind, choose, redraw) {
    el(listId).onclick = (ev) => {
      const card = ev.target.closest('[data-' + kind + ']');
      const add = ev.target.closest('[data-' + kind + '-new]');
      if ((!card && !add) || !confirmDrop()) return;
      choose(card ? Number(card.dataset[kind]) : null);
      redraw();
    };
  }
  function confirmDrop() {
    if (!editorDirty) return true;
    if (!window.confirm(DIRTY_TEXT)) return false;
    editorDirty = false;
    return true;
  }
  function spanRow(kind, span, i) {
    const time = (m) => hhmm(m);
    const day = (m) => '<select data-day aria-label="日"><option value="0"' + (m < 1440 ? ' selected' : '') + '>當日</option><option value="1"' + (m >= 1440 ? ' selected' : '') + '>翌日</option></select>';
    return '<div class="wb-span" data-span="' + kind + '"><span>' + (kind === 'seg' ? '第 ' + (i + 1) + ' 段' : '休息') + '</span><input type="time" data-t="start" required value="' + time(span.start) + '">' + day(span.start) +
      '<span>–</span><input type="time" data-t="end" required value="' + time(span.end) + '">' + day(span.end) + '<button type="button" class="btn sm ghost" data-remove>移除</button></div>';
  }
  function drawShiftList() {
    el('wb-shift-list').innerHTML = '<h3>共用班別</h3>' + shifts().map((s) => '<button type="button" class="wb-card" data-shift="' + s.id + '" aria-current="' + String(s.id === currentShift) + '"><b>' + escape(s.name) +
      '</b><div class="small muted">' + escape(segmentsText(s.data) + (s.legacy ? ' · 既有' : '')) + '</div></button>').join('') + '<button type="button" class="btn sm" data-shift-new>＋ 新增班別</button>';
  }
  function drawShiftEditor() {
    drawShiftList();
    editorRevision = CFG ? CFG.revision : null;
    const item = shifts().find((s) => s.id === currentShift);
    const s = item ? item.data : NEW_SHIFT();
    const num = (name, label, min, max, value) => '<label>' + label + ' <input type="number" name="' + name + '" min="' + min + '" max="' + max + '" required value="' + value + '"></label>';
    const devices = (CFG && CFG.devices) || [];
    el('wb-shift-editor').innerHTML = '<form class="wb-form" id="wb-shift-form" novalidate><h3>' + (item ? '目前編輯 · ' + escape(item.name) : '新增班別') + '</h3><p class="small muted">明確設定工作段、休息與打卡範圍。修改以新版本保存。</p>' +
      '<label>班別名稱 <input type="text" name="name" required maxlength="40" value="' + escape(s.name) + '"></label>' +
      '<label>色彩 <select name="color">' + COLORS.map((c) => '<option value="' + c[0] + '"' + (s.color === c[0] ? ' selected' : '') + '>' + c[1] + '</option>').join('') + '</select></label>' +
      '<fieldset><legend>工作時段</legend><div id="wb-segs">' + s.segments.map((x, i) => spanRow('seg', x, i)).join('') + '</div><button type="button" class="btn sm" data-add="seg">＋ 新增工作段</button></fieldset>' +
      '<fieldset><legend>無薪休息（工作段之間的空檔不必再填）</legend><div id="wb-breaks">' + (s.breaks || []).map((x, i) => spanRow('brk', x, i)).join('') + '</div><button type="button" class="btn sm" data-add="brk">＋ 新增無薪休息</button></fieldset>' +
      '<details><summary>進階規則與考勤卡機</summary>' + num('flex', '彈性到班可延後（分鐘）', 0, 180, s.flex) + num('window', '班次前後打卡範圍（分鐘）', 5, 240, s.window) +
      num('late_grace', '遲到寬限（分鐘）', 0, 60, s.late_grace) + num('early_grace', '早退寬限（分鐘）', 0, 60, s.early_grace) + num('duplicate', '同方向重複刷卡間隔（分鐘）', 0, 10, s.duplicate) +
      '<fieldset><legend>考勤卡機（全不選＝所有來源）</legend>' + (devices.length ? devices.map((d) => '<label><input type="checkbox" name="device" value="' + escape(d.key) + '"' + ((s.devices || []).includes(d.key) ? ' checked' : '') + '> ' + escape(d.name) + '</label>').join('') : '<p class="small muted">尚未新增卡機；可先建立班別。</p>') + '</fieldset></details>' +
      '<p class="wb-summary" id="wb-shift-summary"></p><div class="wb-bar"><span id="wb-shift-state" class="small">' + (item ? '目前版本已儲存' : '尚未儲存') + '</span><span class="grow"></span><button type="submit" class="btn primary" data-save disabled>儲存新版本</button></div></form>';
    shiftSummary();
  }
  function readSpans(box) {
    return Array.from(el(box).querySelectorAll('.wb-span')).map((row) => {
      const v = (t) => { const inp = row.querySelector('[data-t="' + t + '"]'); const [h, m] = inp.value.split(':').map(Number); return h * 60 + m + (inp.nextElementSibling.value === '1' ? 1440 : 0); };
      return { start: v('start'), end: v('end') };
    });
  }
  function shiftFromForm() {
    const f = el('wb-shift-form');
    return {
      name: f.elements.name.value.trim(), segments: readSpans('wb-segs'), breaks: readSpans('wb-breaks'),
      flex: Number(f.elements.flex.value), late_grace: Number(f.elements.late_grace.value), early_grace: Number(f.elements.early_grace.value),
      window: Number(f.elements.window.value), duplicate: Number(f.elements.duplicate.value),
      devices: Array.from(f.querySelectorAll('[name="device"]:checked')).map((x) => x.value), color: f.elements.color.value,
    };
  }
  function shiftSummary() {
    let s;
    try { s = shiftFromForm(); } catch (e) { return; }
    const len = (x) => Math.max(0, (x.end || 0) - (x.start || 0));
    const work = s.segments.reduce((a, x) => a + len(x), 0) - s.breaks.reduce((a, x) => a + len(x), 0);
    el('wb-shift-summary').textContent = s.segments.length + ' 段工作 · 預計 ' + hoursText(Math.max(0, work || 0)) + '。' +
      (s.flex ? '可在首段開始後 ' + s.flex + ' 分鐘內到班，下班等量順延；休息依鐘點。' : '') + '寬限內不列遲到／早退；超過寬限則自原定時間計算。';
  }
  async function saveShift(ev) {
    ev.preventDefault();
    const form = el('wb-shift-form');
    if (!form.reportValidity()) return;
    const item = shifts().find((s) => s.id === currentShift);
    const data = { payload: shiftFromForm(), revision: editorRevision };
    if (item) data.family = item.legacy ? null : item.family;
    await saveVersion('shift', data, 'wb-shift-state', (id) => { currentShift = id; }, drawShiftEditor);
  }
  function wireShiftEditor() {
    wireEditorList('wb-shift-list', 'shift', (id) => { currentShift = id; }, drawShiftEditor);
    const box = el('wb-shift-editor');
    box.addEventListener('input', () => { markDirty(el('wb-shift-form'), 'wb-shift-state'); shiftSummary(); });
    box.addEventListener('change', () => { markDirty(el('wb-shift-form'), 'wb-shift-state'); shiftSummary(); });
    box.addEventListener('submit', saveShift);
    box.addEventListener('click', (ev) => {
      const add = ev.target.closest('[data-add]');
      if (add) {
        const seg = add.dataset.add === 'seg';
        const list = el(seg ? 'wb-segs' : 'wb-breaks');
        const n = list.querySelectorAll('.wb-span').length;
        if (seg && n >= 4) { toast('一個班別最多 4 段。', false); return; }
        if (!seg && n >= 8) { toast('最多 8 段休息。', false); return; }
        list.insertAdjacentHTML('beforeend', spanRow(seg ? 'seg' : 'brk', seg ? { start: 1020, end: 1260 } : { start: 720, end: 780 }, n));
        markDirty(el('wb-shift-form'), 'wb-shift-state');
        shiftSummary();
        return;
      }
      const rm = ev.target.closest('[data-remove]');
      if (rm) {
        const list = rm.closest('#wb-segs,#wb-breaks');
        rm.closest('.wb-span').remove();
        if (list.id === 'wb-segs') list.querySelectorAll('.wb-span > span:first-child').forEach((s, i) => { s.textContent = '第 ' + (i + 1) + ' 段'; });
        markDirty(el('wb-shift-form'), 'wb-shift-state');
        shiftSummary();
      }
    });
  }

  // ---- Plan editor ---------------------------------------------------------------------------------------------------
  const MODES = { fixed: '一般班表', rotation: '排班制', smart: '萬能班表' };
  function newPlan() {
    const first = shifts()[0];
    const days = [0, 1, 2, 3, 4, 5, 6].map((i) => (i < 5 && first ? workShift(first) : { day_type: 'rest', shifts: [], note: '' }));
    return { name: '', mode: 'fixed', days, cycle_start: todayText(), holiday_policy: 'rest' };
  }
  // The choice a day opens with: a listed shift, a day type, or "keep" for a day the choices cannot express.
  function dayChoice(day) {
    if (!day) return 't:rest';
    if (day.day_type === 'work') {
      if ((day.shifts || []).length !== 1) return 'keep';
      const i = shifts().findIndex((s) => sortedJson(s.data) === sortedJson(day.shifts[0]));
      return i >= 0 ? 's' + i : 'keep';
    }
    return 't:' + day.day_type;
  }
  function dayRow(i, mode, choice, day) {
    const label = mode === 'rotation' ? '第 ' + (i + 1) + ' 天' : WEEK_NAMES[(i + 1) % 7];
    const opts = [['t:rest', '排休']].concat(shifts().map((s, k) => ['s' + k, s.name]), [['t:regular_off', '例假'], ['t:rest_day', '休息日'], ['t:holiday', '國定假日'], ['t:unassigned', '未排班']]);
    if (mode === 'smart') opts.push(['t:auto', '自動判班']);
    if (choice === 'keep') opts.push(['keep', '沿用原版本班別']);
    return '<div class="wb-span" data-plan-day="' + i + '"><span>' + label + '</span><select data-choice>' + opts.map((o) => '<option value="' + o[0] + '"' + (o[0] === choice ? ' selected' : '') + '>' + escape(o[1]) + '</option>').join('') +
      '</select><span class="small muted">' + escape((day && day.note) || '') + '</span></div>';
  }
  function drawPlanList() {
    el('wb-plan-list').innerHTML = '<h3>班表方案</h3>' + plans().map((p) => '<button type="button" class="wb-card" data-plan="' + p.id + '" aria-current="' + String(p.id === currentPlan) + '"><b>' + escape(p.name) +
      '</b><div class="small muted">' + escape((MODES[p.data.mode] || p.data.mode) + ' · ' + p.data.days.length + ' 天') + '</div></button>').join('') + '<button type="button" class="btn sm" data-plan-new>＋ 新增方案</button>';
  }
  function drawPlanDays(mode, count, choices) {
    el('wb-plan-days').innerHTML = Array.from({ length: count }, (_, i) => {
      const opened = planOpened.days[i];
      const choice = choices[i] !== undefined ? choices[i] : 't:rest';
      return dayRow(i, mode, choice === 'keep' && !opened ? 't:rest' : choice, opened);
    }).join('');
  }
  function drawPlanEditor() {
    drawPlanList();
    editorRevision = CFG ? CFG.revision : null;
    const item = plans().find((p) => p.id === currentPlan);
    const p = item ? clone(item.data) : newPlan();
    planOpened = p;
    candidatesTouched = false;
    const autoShifts = p.days.filter((d) => d.day_type === 'auto').flatMap((d) => d.shifts || []).map(sortedJson);
    el('wb-plan-editor').innerHTML = '<form class="wb-form" id="wb-plan-form" novalidate><h3>' + (item ? '目前編輯 · ' + escape(item.name) : '新增班表方案') + '</h3><p class="small muted">方案保存後，再選取人員與生效日期指派。</p>' +
      '<label>方案名稱 <input type="text" name="name" required maxlength="40" value="' + escape(p.name) + '"></label>' +
      '<label>班表制度 <select name="mode"><option value="fixed">一般班表</option><option value="rotation">排班制・週期輪班</option><option value="smart">萬能班表</option></select></label>' +
      '<div id="wb-plan-rotation"><label>週期天數 <input type="number" name="cycle" min="1" max="62" required value="' + p.days.length + '"></label><label>週期第 1 天 <input type="date" name="cycle_start" required value="' + escape(p.cycle_start || todayText()) + '"></label></div>' +
      '<label>行事曆的國定假日 <select name="holiday_policy"><option value="rest">休假，不依原班表上班</option><option value="follow"' + (p.holiday_policy !== 'rest' ? ' selected' : '') + '>照原排班，保留假日標記</option></select></label>' +
      '<div id="wb-plan-days"></div>' +
      '<fieldset id="wb-plan-candidates"><legend>自動判班候選（只有選「自動判班」的日期才使用）</legend>' + shifts().map((s, i) => '<label><input type="checkbox" data-candidate="' + i + '"' + (autoShifts.includes(sortedJson(s.data)) ? ' checked' : '') + '> ' + escape(s.name) + '</label>').join('') + '</fieldset>' +
      '<p class="notice">當日指定安排優先。排休、未排班與工作日分開；輪班依週期起點持續跨月。萬能班表無法確定時列入待確認，不自動掩蓋遲到。</p>' +
      '<div class="wb-bar"><span id="wb-plan-state" class="small">' + (item ? '目前版本已儲存' : '尚未儲存') + '</span><span class="grow"></span><button type="submit" class="btn primary" data-save disabled>儲存新版本</button></div></form>';
    const form = el('wb-plan-form');
    form.elements.mode.value = MODES[p.mode] ? p.mode : 'fixed';
    planModeShown(p.mode);
    drawPlanDays(p.mode, p.days.length, p.days.map(dayChoice));
  }
  function planModeShown(mode) {
    el('wb-plan-rotation').hidden = mode !== 'rotation';
    el('wb-plan-candidates').hidden = mode !== 'smart';
  }
  const planChoices = () => Array.from(el('wb-plan-days').querySelectorAll('[data-choice]')).map((s) => s.value);
  function planFromForm() {
    const f = el('wb-plan-form');
    const mode = f.elements.mode.value;
    const checked = Array.from(f.querySelectorAll('[data-candidate]:checked')).map((c) => clone(shifts()[Number(c.dataset.candidate)].data));
    const days = planChoices().map((choice, i) => {
      const opened = planOpened.days[i];
      if (choice === 'keep') return clone(opened);
      if (choice === 't:auto') {
        const keep = !candidatesTouched && opened && opened.day_type === 'auto';
        return { day_type: 'auto', shifts: keep ? clone(opened.shifts) : checked, note: (opened && opened.note) || '' };
      }
      if (choice.startsWith('s')) return workShift(shifts()[Number(choice.slice(1))]);
      return { day_type: choice.slice(2), shifts: [], note: '' };
    });
    return { name: f.elements.name.value.trim(), mode, days, cycle_start: mode === 'rotation' ? f.elements.cycle_start.value : '', holiday_policy: f.elements.holiday_policy.value };
  }
  async function savePlan(ev) {
    ev.preventDefault();
    const form = el('wb-plan-form');
    const mode = form.elements.mode.value;
    form.elements.cycle.disabled = form.elements.cycle_start.disabled = mode !== 'rotation';
    const valid = form.reportValidity();
    form.elements.cycle.disabled = form.elements.cycle_start.disabled = false;
    if (!valid) return;
    const item = plans().find((p) => p.id === currentPlan);
    const data = { payload: planFromForm(), revision: editorRevision };
    if (item) data.family = item.family;
    await saveVersion('plan', data, 'wb-plan-state', (id) => { currentPlan = id; }, drawPlanEditor);
  }
  function wirePlanEditor() {
    wireEditorList('wb-plan-list', 'plan', (id) => { currentPlan = id; }, drawPlanEditor);
    const box = el('wb-plan-editor');
    box.addEventListener('input', () => markDirty(el('wb-plan-form'), 'wb-plan-state'));
    box.addEventListener('change', (ev) => {
      const f = el('wb-plan-form');
      markDirty(f, 'wb-plan-state');
      if (ev.target.matches('[data-candidate]')) candidatesTouched = true;
      if (ev.target.name === 'mode' || ev.target.name === 'cycle') {
        const mode = f.elements.mode.value;
        const n = Number(f.elements.cycle.value);
        if (ev.target.name === 'cycle' && !(Number.isInteger(n) && n >= 1 && n <= 62)) return;
        planModeShown(mode);
        drawPlanDays(mode, mode === 'rotation' ? (Number.isInteger(n) && n >= 1 && n <= 62 ? n : 7) : 7, planChoices());
      }
    });
    box.addEventListener('submit', savePlan);
  }

  // ---- Daily attendance page ---------------------------------------------------------------------------------------
  const FILTERS = [['all', '全部狀態'], ['review', '待處理'], ['in_progress', '出勤中'], ['completed', '已完成'], ['correction_pending', '補登待覆核'], ['overtime_pending', '加班待覆核'],
    ['leave_pending', '請假待覆核'], ['leave_conflict', '請假日有打卡'], ['unassigned', '未排班'], ['unassigned_punches', '未排班有打卡'], ['rest_worked', '休息日有打卡'], ['late', '遲到'], ['early', '早退'], ['break', '休息中']];
  const daily = { date: '', q: '', department: '', filter: 'all', page: 1, seq: 0, open: null };
  let DAILY = null;
  function pills(row) {
    let list = (row.flags || []).slice();
    if (!list.length) list = [row.status === '已打卡' ? '正常' : row.status || '待核對'];
    if (row.late_minutes > 0 && !list.some((f) => f.includes('遲到'))) list.push('遲到 ' + row.late_minutes + ' 分');
    if (row.early_minutes > 0 && !list.some((f) => f.includes('早退'))) list.push('早退 ' + row.early_minutes + ' 分');
    return list;
  }
  const pillHtml = (p) => '<span class="wb-pill' + (/缺|未打卡/.test(p) ? ' red' : p === '正常' || p === '已核准請假' ? ' green' : '') + '">' + escape(p) + '</span>';
  const shiftOfRow = (r) => (r.shift && (r.shift.name || (typeof r.shift === 'string' ? r.shift : ''))) || DAY_TYPES[r.day_type] || r.day_type || '';
  const rowShifts = (r) => (r.arrangement && r.arrangement.shifts) || [];
  const rowSegments = (r) => rowShifts(r).flatMap((s, i) => (s.segments || []).map((g) => ({ start: g.start, end: g.end, shift: s.name, index: i })));
  function timeline(row) {
    const segs = rowSegments(row);
    const pairs = row.pairs || [];
    if (!segs.length && !(row.punches || []).length) return '—';
    const pos = (m) => Math.min(100, Math.max(0, (m - 360) / 960 * 100));
    const bar = (a, b, cls) => { const l = pos(a); const w = Math.max(cls === 'plan' ? 2 : 1, pos(b) - l); return '<i class="' + cls + '" style="left:' + l + '%;width:' + w + '%"></i>'; };
    const late = row.late_minutes > 0 || row.early_minutes > 0;
    let html = segs.map((s) => bar(s.start, s.end, 'plan')).join('');
    for (const p of pairs) {
      if (p.in_minute !== null && p.in_minute !== undefined && p.out_minute !== null && p.out_minute !== undefined) html += bar(p.in_minute, p.out_minute, late ? 'late' : 'real');
      else if (p.in_minute !== null && p.in_minute !== undefined) html += '<i class="dot" style="left:' + pos(p.in_minute) + '%"></i>';
      else if (p.out_minute !== null && p.out_minute !== undefined) html += '<i class="dot" style="left:' + pos(p.out_minute) + '%"></i>';
    }
    return '<div class="wb-line" title="灰：預排班表 · 藍/黃：實際打卡 · 紅點：缺卡">' + html + '</div>';
  }
  function workedText(row) {
    if (row.status === '班別待確認') return '待確認';
    return row.observed_minutes === null || row.observed_minutes === undefined ? '待確認' : hoursText(row.observed_minutes);
  }
  function dailyRows() {
    const rows = (DAILY && DAILY.rows) || [];
    return rows.filter((r) => r.needs_review).concat(rows.filter((r) => !r.needs_review));
  }
  function drawDailyTools() {
    el('wb-day-date').value = daily.date;
    el('wb-day-q').value = daily.q;
    const dept = el('wb-day-dept');
    dept.innerHTML = '<option value="">全部部門</option>' + ((CFG && CFG.departments) || []).map((d) => '<option value="' + escape(d) + '">' + escape(d) + '</option>').join('');
    dept.value = daily.department;
    const f = el('wb-day-filter');
    if (!f.options.length) f.innerHTML = FILTERS.map((x) => '<option value="' + x[0] + '">' + x[1] + '</option>').join('');
    f.value = daily.filter;
  }
  async function loadDaily() {
    const seq = ++daily.seq;
    if (daily.open && daily.open.date !== daily.date) closeDetail(false);
    el('wb-daily-updated').textContent = '正在讀取…';
    drawDailyTools();
    try {
      const j = await read(API + 'daily', { date: daily.date, q: daily.q.trim(), department: daily.department, filter: daily.filter, page: daily.page });
      if (seq !== daily.seq) return;
      DAILY = j;
      const now = new Date();
      el('wb-daily-updated').textContent = '更新於 ' + pad(now.getHours()) + ':' + pad(now.getMinutes()) + ':' + pad(now.getSeconds());
      drawDaily();
    } catch (e) {
      if (seq !== daily.seq) return;
      DAILY = null;
      el('wb-daily-updated').textContent = '讀取失敗';
      el('wb-day-counts').innerHTML = '';
      el('wb-daily-closed').innerHTML = '';
      el('wb-day-list').innerHTML = stateMessage('error', e.message, '') + '<p style="padding:0 12px 12px"><button type="button" class="btn sm" data-day-retry>重試</button></p>';
    }
  }
  function drawDaily() {
    const d = DAILY;
    el('wb-daily-closed').innerHTML = d.period_closed ? '<div class="wb-closed">此月份已結算。' + (typeof canSee === 'function' && canSee('attendance', 'close') ? ' <a href="#attendance/close" data-go="attendance/close">查看月度核對</a>' : '') + '</div>' : '';
    const s = d.summary || {};
    const count = [['all', '全部', d.matched_total !== undefined ? d.matched_total : d.total], ['in_progress', '出勤中', s.in_progress || 0], ['completed', '已完成', s.completed || 0], ['review', '待處理', s.needs_review || 0]];
    el('wb-day-counts').innerHTML = count.map((c) => '<button type="button" data-day-count="' + c[0] + '" aria-pressed="' + String(daily.filter === c[0]) + '"><span class="small">' + c[1] + '</span><br><b>' + c[2] + '人</b></button>').join('');
    const rows = dailyRows();
    el('wb-day-list').innerHTML = rows.length ? '<table class="wb-daily-table"><thead><tr><th>人員</th><th>應上班別</th><th>上班／下班</th><th>當日時間軸</th><th>出勤工時</th><th>狀態</th></tr></thead><tbody>' +
      rows.map((r) => '<tr tabindex="0" data-day-row="' + escape(r.user_no) + '" aria-selected="' + String(!!daily.open && daily.open.user_no === r.user_no) + '"><td><span class="wb-avatar">' + escape(Array.from(r.name || '#')[0]) + '</span>' + escape(r.name || '#' + r.user_no) +
        ' <span class="small muted">#' + escape(r.user_no) + '</span></td><td>' + escape(shiftOfRow(r)) + '<div class="small muted">' + escape(r.source || '未指派') + '</div></td><td>' + escape((r.first || '—') + ' / ' + (r.last || '—')) + '</td><td>' + timeline(r) +
        '</td><td>' + escape(workedText(r)) + '</td><td>' + pills(r).map(pillHtml).join('') + '</td></tr>').join('') + '</tbody></table>' : stateMessage('info', '沒有符合條件的出勤資料。', '');
    const pages = Math.max(1, Math.ceil((d.total || 0) / DAILY_SIZE));
    el('wb-day-count').textContent = '符合 ' + (d.total || 0) + ' 人 · 第 ' + (d.page || 1) + ' / ' + pages + ' 頁';
    el('wb-day-page-prev').disabled = (d.page || 1) <= 1;
    el('wb-day-page-next').disabled = (d.page || 1) >= pages;
    if (daily.open) {
      const again = rows.find((r) => r.user_no === daily.open.user_no);
      if (again) openDetail(again); else closeDetail(false);
    }
  }
  function setDailyDate(date) {
    daily.date = date;
    daily.page = 1;
    if (typeof rememberAttendanceDate === 'function') rememberAttendanceDate(date);
    loadDaily();
  }
  let wideDetail = window.innerWidth >= 1150;
  function detailHtml(r) {
    const segs = rowSegments(r);
    const closed = DAILY && DAILY.period_closed;
    const confirmKind = r.status === '班別待確認';
    const reviewOk = !CFG || !CFG.capabilities || CFG.capabilities.review !== false;
    const minStart = segs.length ? Math.min(...segs.map((s) => s.start)) : 0;
    const maxEnd = segs.length ? Math.max(...segs.map((s) => s.end)) : 0;
    const span = Math.max(1, maxEnd - minStart);
    const engine = r.engine === 'workbench_v1';
    const good = !r.needs_review;
    const pairs = (r.pairs || []).map((p) => '<li>' + escape((p.shift_name || '') + ' 第 ' + (p.segment || 1) + ' 段 ' + minuteText(p.expected ? p.expected.start : 0) + '–' + minuteText(p.expected ? p.expected.end : 0) + ' · ' +
      (p.in_minute !== null && p.in_minute !== undefined ? minuteText(p.in_minute) : '缺上班卡') + ' / ' + (p.out_minute !== null && p.out_minute !== undefined ? minuteText(p.out_minute) : '尚無下班卡') + ' · ' + (p.status || '')) + '</li>').join('');
    const punches = (r.punches || []).map((p) => '<li>' + escape(p.time + ' · ' + p.date + ' ' + (p.direction === 'in' ? '進' : p.direction === 'out' ? '出' : '未指定方向') + ' · ' + (p.source || '卡機紀錄') + ' · ' +
      (p.used ? '已採用' : p.exclusion || (engine ? '保留供核對' : '已保留'))) + '</li>').join('');
    const nextCount = dailyRows().filter((x) => x.needs_review && x.user_no !== r.user_no).length;
    const mayRequests = typeof canSee === 'function' && canSee('attendance', 'requests');
    return '<div class="wb-bar small muted">' + escape(r.date + ' · #' + r.user_no + ' · ' + (r.source || '尚未指派')) + '<span class="grow"></span><button type="button" class="btn sm ghost" data-detail="close" aria-label="關閉">✕</button></div>' +
      '<h3>' + escape(r.name || '#' + r.user_no) + '</h3><div>' + escape(shiftOfRow(r)) + ' ' + pills(r).map(pillHtml).join('') + '</div>' +
      '<div class="wb-figs"><div><div class="small muted">應工作</div><b>' + escape(r.expected_minutes === null || r.expected_minutes === undefined ? '依既有班表' : hoursText(r.expected_minutes)) + '</b></div><div><div class="small muted">已配對工時</div><b>' +
      escape(workedText(r)) + '</b></div><div><div class="small muted">原始／核准補登</div><b>' + escape((r.punch_count || 0) + ' 筆') + '</b></div></div>' +
      (segs.length ? '<div class="small">班次時間軸</div><div class="wb-line">' + segs.map((s, i) => '<i class="plan" title="第 ' + (i + 1) + ' 段" style="left:' + ((s.start - minStart) / span * 100) + '%;width:' + Math.max(2, (s.end - s.start) / span * 100) + '%"></i>').join('') +
        '</div><div class="wb-bar small"><span>' + minuteText(minStart) + '</span><span class="grow"></span><span>' + minuteText(maxEnd) + '</span></div>' : '') +
      '<div class="wb-basis' + (good ? ' good' : '') + '"><b>判讀依據</b><div>' + pills(r).map(escape).join('<br>') + '</div><div class="small">' + (engine ? '依各工作段、卡機方向與允許打卡範圍配對。' : '沿用既有班表與第一筆／最後一筆規則。') + '</div><div class="small">原始紀錄保留，尚未轉為薪資。</div></div>' +
      (pairs ? '<ul class="small">' + pairs + '</ul>' : '') + '<div class="small"><b>打卡紀錄與採用情況</b></div>' + (punches ? '<ul class="small">' + punches + '</ul>' : '<p class="small muted">尚無打卡紀錄。</p>') +
      '<div class="wb-bar"><button type="button" class="btn sm" data-detail="next" title="快捷鍵 N">下一個異常 (' + nextCount + ')</button>' +
      '<button type="button" class="btn sm" data-detail="leave"' + (closed ? ' disabled' : '') + '>申請請假</button><button type="button" class="btn sm" data-detail="overtime"' + (closed ? ' disabled' : '') + '>申請加班</button>' +
      (mayRequests ? '<button type="button" class="btn sm" data-detail="requests">申請與覆核</button>' : '') +
      '<button type="button" class="btn sm primary" data-detail="' + (confirmKind ? 'confirm' : 'correct') + '"' + (closed || (confirmKind && !reviewOk) ? ' disabled' : '') + '>' + (confirmKind ? '確認實際班別' : '補登打卡') + '</button></div>';
  }
  function detailBox() { return el('wb-detail'); }
  function openDetail(row) {
    daily.open = row;
    wideDetail = window.innerWidth >= 1150;
    let box = detailBox();
    if (box && (box.tagName === 'DIALOG') === wideDetail) { if (box.tagName === 'DIALOG' && box.open) box.close(); box.remove(); box = null; }
    if (!box) {
      box = document.createElement(wideDetail ? 'div' : 'dialog');
      box.id = 'wb-detail';
      box.className = 'wb-detail';
      box.setAttribute('role', 'dialog');
      box.setAttribute('aria-label', '出勤明細');
      if (wideDetail) el('wb-daily-body').appendChild(box); else ROOT.appendChild(box);
      box.addEventListener('click', onDetailClick);
      box.addEventListener('keydown', (ev) => { if (ev.key === 'Escape') { ev.preventDefault(); closeDetail(true); } });
      if (!wideDetail) box.addEventListener('cancel', (ev) => { ev.preventDefault(); closeDetail(true); });
    }
    box.innerHTML = detailHtml(row);
    if (!wideDetail && !box.open) box.showModal();
    for (const tr of el('wb-day-list').querySelectorAll('tr[data-day-row]')) tr.setAttribute('aria-selected', String(tr.dataset.dayRow === String(row.user_no)));
  }
  function closeDetail(focusRow) {
    const box = detailBox();
    const row = daily.open;
    daily.open = null;
    if (box) { if (box.tagName === 'DIALOG' && box.open) box.close(); box.remove(); }
    if (focusRow && row) { const tr = el('wb-day-list').querySelector('tr[data-day-row="' + CSS.escape(String(row.user_no)) + '"]'); if (tr) tr.focus(); }
  }
  function nextIssue() {
    const rows = dailyRows();
    const review = rows.filter((r) => r.needs_review);
    const at = daily.open ? rows.findIndex((r) => r.user_no === daily.open.user_no) : -1;
    const next = rows.slice(at + 1).concat(rows.slice(0, at + 1)).find((r) => r.needs_review && (!daily.open || r.user_no !== daily.open.user_no));
    if (!review.length || !next) { toast('目前畫面沒有其他待處理異常。', false); return; }
    openDetail(next);
  }
  function stepRow(step) {
    const rows = dailyRows();
    if (!rows.length) return;
    const at = daily.open ? rows.findIndex((r) => r.user_no === daily.open.user_no) : -1;
    openDetail(rows[((at + step) % rows.length + rows.length) % rows.length]);
  }
  // The proposed correction: the first segment lacking a punch, its end when only the out punch is missing.
  function proposedPunch(r) {
    for (const p of r.pairs || []) {
      const hasIn = p.in_minute !== null && p.in_minute !== undefined;
      const hasOut = p.out_minute !== null && p.out_minute !== undefined;
      if (hasIn && hasOut) continue;
      return hasIn ? { minute: p.expected.end, kind: 'out' } : { minute: p.expected.start, kind: 'in' };
    }
    return { minute: 540, kind: 'in' };
  }
  async function confirmShift(r) {
    const list = rowShifts(r);
    const got = await ask({
      title: '確認實際班別', text: '只可選擇該日已允許的候選班別。確認原因會保留於操作紀錄。',
      fields: [{ name: 'index', label: '實際班別', options: list.map((s, i) => [i, s.name]) }, { name: 'reason', label: '確認原因', required: true, minlength: 3, maxlength: 300 }],
    });
    if (!got) return;
    try {
      const j = await write('confirm', { user_no: r.user_no, date: r.date, index: Number(got.index), source_revision: r.source_revision, reason: got.reason.trim() });
      toast(j.msg, true);
      closeDetail(false);
      loadDaily();
    } catch (e) { toast(e.message, false); }
  }
  async function askCorrection(r) {
    const p = proposedPunch(r);
    const minute = Number(p.minute) || 0;
    const got = await ask({
      title: '申請補登打卡', text: '補登需經既有審核流程核准後才納入出勤，原始打卡不變。',
      fields: [
        { name: 'punch_date', label: '實際日期', type: 'date', required: true, value: addDays(r.date, Math.floor(minute / 1440)) },
        { name: 'punch_time', label: '時間', type: 'time', required: true, value: hhmm(minute) },
        { name: 'kind', label: '類型', options: [['in', '上班卡'], ['out', '下班卡']], value: p.kind },
        { name: 'reason', label: '補登原因', required: true, minlength: 3, maxlength: 300 },
      ],
    });
    if (!got) return;
    try {
      const j = await legacyPost('/api/attendance/correction/create', { user_no: r.user_no, work_date: r.date, punch_date: got.punch_date, punch_time: got.punch_time, kind: got.kind, reason: got.reason.trim() });
      toast(j.msg, true);
      closeDetail(false);
      loadDaily();
    } catch (e) { toast(e.message, false); }
  }
  function onDetailClick(ev) {
    const b = ev.target.closest('[data-detail]');
    if (!b || b.disabled) return;
    const r = daily.open;
    const act = b.dataset.detail;
    if (act === 'close') closeDetail(true);
    else if (act === 'next') nextIssue();
    else if (act === 'confirm') confirmShift(r);
    else if (act === 'correct') askCorrection(r);
    else if (act === 'leave' || act === 'overtime') {
      closeDetail(false);
      if (typeof window.openAttendanceRequest === 'function') window.openAttendanceRequest(act, r);
    } else if (act === 'requests') {
      closeDetail(false);
      go('attendance', 'requests', true, '#attendance/requests?date=' + encodeURIComponent(r.date));
    }
  }
  async function exportDaily() {
    // The first page gives the total; the others are read four at a time and kept in page order.
    const params = { date: daily.date, q: daily.q.trim(), department: daily.department, filter: daily.filter };
    const rows = [];
    try {
      const first = await read(API + 'daily', Object.assign({ page: 1 }, params));
      const pages = Math.min(1000, Math.max(1, Math.ceil((first.total || 0) / DAILY_SIZE)));
      const got = [first.rows || []];
      let next = 2;
      const worker = async () => {
        while (next <= pages) {
          const page = next++;
          got[page - 1] = (await read(API + 'daily', Object.assign({ page }, params))).rows || [];
        }
      };
      await Promise.all([worker(), worker(), worker(), worker()]);
      for (const list of got) rows.push(...list);
    } catch (e) { toast(e.message, false); return; }
    const head = ['日期', '位置', '姓名', '班別', '上班', '下班', '出勤分鐘', '應工作分鐘', '狀態', '打卡筆數', '遲到分鐘', '早退分鐘', '班外觀察分鐘', '核准加班分鐘', '加班與打卡重疊分鐘', '補登待覆核數', '請假狀態', '假別', '打卡明細'];
    const body = rows.map((r) => [r.date, r.user_no, r.name, shiftOfRow(r), r.first || '', r.last || '', r.observed_minutes, r.expected_minutes, pills(r).join('、'), r.punch_count, r.late_minutes, r.early_minutes,
      r.overtime_observed_minutes, r.overtime_approved_minutes, r.overtime_approved_observed_overlap_minutes, r.pending_corrections, r.leave_pending ? '待覆核' : r.leave_approved ? '已核准' : '', r.leave_label || '',
      (r.punches || []).map((p) => p.date + ' ' + p.time + '（' + (p.source || '來源未記錄') + '）').join('；')]);
    downloadText('出勤_' + daily.date + '.csv', csvText([head].concat(body)));
    toast('已匯出全部 ' + body.length + ' 筆符合條件的資料。', true);
  }
  let dailySearchTimer = 0;
  function wireDaily() {
    el('wb-day-prev').onclick = () => setDailyDate(addDays(daily.date, -1));
    el('wb-day-next').onclick = () => setDailyDate(addDays(daily.date, 1));
    el('wb-day-today').onclick = () => setDailyDate(localAttendanceDateInput());
    el('wb-day-date').onchange = () => { if (el('wb-day-date').value) setDailyDate(el('wb-day-date').value); };
    el('wb-day-q').oninput = () => { clearTimeout(dailySearchTimer); dailySearchTimer = setTimeout(() => { daily.q = el('wb-day-q').value; daily.page = 1; loadDaily(); }, 250); };
    el('wb-day-dept').onchange = () => { daily.department = el('wb-day-dept').value; daily.page = 1; loadDaily(); };
    el('wb-day-filter').onchange = () => { daily.filter = el('wb-day-filter').value; daily.page = 1; loadDaily(); };
    el('wb-day-clear').onclick = () => { daily.q = ''; daily.department = ''; daily.filter = 'all'; daily.page = 1; loadDaily(); };
    el('wb-day-export').onclick = exportDaily;
    el('wb-day-page-prev').onclick = () => { daily.page--; loadDaily(); };
    el('wb-day-page-next').onclick = () => { daily.page++; loadDaily(); };
    el('wb-day-counts').onclick = (ev) => { const b = ev.target.closest('[data-day-count]'); if (b) { daily.filter = b.dataset.dayCount; daily.page = 1; loadDaily(); } };
    const list = el('wb-day-list');
    const rowOf = (tr) => dailyRows().find((r) => String(r.user_no) === tr.dataset.dayRow);
    list.addEventListener('click', (ev) => {
      if (ev.target.closest('[data-day-retry]')) { loadDaily(); return; }
      const tr = ev.target.closest('tr[data-day-row]');
      if (tr) openDetail(rowOf(tr));
    });
    list.addEventListener('keydown', (ev) => {
      const tr = ev.target.closest('tr[data-day-row]');
      if (tr && (ev.key === 'Enter' || ev.key === ' ')) { ev.preventDefault(); openDetail(rowOf(tr)); }
    });
    document.addEventListener('keydown', (ev) => {
      if (currentPage !== 'daily' || typing(ev) || ev.ctrlKey || ev.metaKey || ev.altKey || el('wb-confirm').open) return;
      const k = ev.key.toLowerCase();
      if (k === 'n') nextIssue();
      else if (k === 'j') stepRow(1);
      else if (k === 'k') stepRow(-1);
    });
    window.addEventListener('resize', () => {
      if (daily.open && (window.innerWidth >= 1150) !== wideDetail) openDetail(daily.open);
    });
  }

  // ---- Panes and the shell's operations ----------------------------------------------------------------------
  const PANES = { roster: 'wb-roster', rules: 'wb-rules', shifts: 'wb-shifts', daily: 'wb-daily' };
  async function loadPane(page) {
    if (page === 'daily') return loadDaily();
    if (page === 'roster') return loadGrid();
    if (page === 'rules') { if (currentPlan === null || !plans().some((p) => p.id === currentPlan)) currentPlan = plans().length ? plans()[0].id : null; return drawPlanEditor(); }
    if (page === 'shifts') { if (currentShift === null || !shifts().some((s) => s.id === currentShift)) currentShift = shifts().length ? shifts()[0].id : null; return drawShiftEditor(); }
  }
  async function showPage(page) {
    if (page === currentPage && editorDirty) return;
    const changed = page !== currentPage;
    currentPage = page || null;
    for (const [name, id] of Object.entries(PANES)) el(id).hidden = name !== page;
    if (!page) return;
    if (page === 'daily') {
      const wanted = typeof ROUTE !== 'undefined' && ROUTE.query ? ROUTE.query.get('date') : '';
      if (wanted && /^\d{4}-\d\d-\d\d$/.test(wanted) && wanted !== daily.date) { daily.date = wanted; daily.page = 1; }
      else if (!daily.date) daily.date = localAttendanceDateInput();
    }
    if (!CFG || changed) {
      try { await loadConfig(); } catch (e) {
        toast(e.message, false);
        if (!CFG) return;
      }
    }
    if (currentPage !== page) return;
    await loadPane(page);
  }
  function mayNavigate(target, routeChanges) {
    if (busy && routeChanges) return false;
    if ((target || null) !== currentPage && editorDirty) {
      if (!window.confirm(DIRTY_TEXT)) return false;
      editorDirty = false;
    }
    if (routeChanges) {
      if (target !== 'roster') closeImport();
      if (daily.open) closeDetail(false);
    }
    return true;
  }
  function refreshDaily() { if (currentPage === 'daily') loadDaily(); }

  wireRoster();
  wireImport();
  wireShiftEditor();
  wirePlanEditor();
  wireDaily();
  window.addEventListener('beforeunload', (ev) => {
    if (!edits.size && !editorDirty) return;
    ev.preventDefault();
    ev.returnValue = '';
  });

  window.attendanceWorkbench = {
    showPage,
    mayNavigate,
    refreshDaily,
    // For tests and the shell's diagnostics: what the page holds.
    state: () => ({ page: currentPage, edits: edits.size, keys: Array.from(edits.keys()), undo: undoStack.length, editRevision, editorDirty, busy, picked: Array.from(picked), selection: selection.size, brush }),
  };
})();

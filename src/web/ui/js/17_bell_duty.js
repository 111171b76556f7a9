// The parameter page's work on an E-series controller's own schedules and clock: the duty periods (eight per
// weekday with their workday and holiday codes), the timed bell (sixteen rows) and 以主機時間校時. Each schedule
// is read fresh from the controller and written one weekday or one row at a time with the token of its read;
// the server reads every write back. A reply that belongs to another controller than the selected one is dropped.

const BD = { key: null, duty: null, bell: null, gen: { duty: 0, bell: 0 } };
const BD_WEEKDAYS = ['週日', '週一', '週二', '週三', '週四', '週五', '週六'];
const BD_BELL_DAYS = ['假日', '日', '一', '二', '三', '四', '五', '六'];  // day-mask bits 0 to 7
const BD_NO_REPLY = '未取得套用結果；請重新讀取核對，不會自動重送。';

function bdTime(h, m) { return pad2(h) + ':' + pad2(m); }
function bdCodes(selected) {
  let out = '';
  for (let i = 0; i < 16; i += 1) out += '<option value="' + i + '"' + (i === selected ? ' selected' : '') + '>' + i + '</option>';
  return out;
}
function bdHex(bytes) { return bytes.map((b) => b.toString(16).padStart(2, '0')).join(''); }
function bdName(key) { const e = pmEntry(key); return e ? pmDeviceLabel(e) : key; }

// Called whenever the parameter page is drawn: the panels show on the 開門設定 tab of an E-series controller and
// start empty for a newly selected one.
function bdDraw(e) {
  const box = $('pm-sched');
  if (!box) return;
  box.hidden = PM.tab !== 'door' || !e || pmIsH(e);
  if (box.hidden || (BD.key === PM.key && box.firstChild)) return;
  BD.key = PM.key;
  BD.duty = null;
  BD.bell = null;
  BD.gen.duty += 1;
  BD.gen.bell += 1;
  box.innerHTML = '<h4>值班時段</h4><p class="small muted">平日碼與假日碼 0～15 是卡機端依卡機時間的設定，不是員工班表，也不取代出勤計算。</p>' +
    '<div class="toolbar"><button type="button" class="btn" id="bd-duty-read">讀取值班時段</button></div>' +
    '<p id="bd-duty-msg" class="small" role="status"></p><div id="bd-duty"></div>' +
    '<h4>定時鈴（日警報）</h4><div class="toolbar"><button type="button" class="btn" id="bd-bell-read">讀取定時鈴</button></div>' +
    '<p id="bd-bell-msg" class="small" role="status"></p><div id="bd-bell"></div>';
}

// One panel's read, 'duty' or 'bell'; note, when given, is the message of the write before it, shown instead.
const BD_PANELS = {
  duty: { url: (k) => '/api/params/duty?device=' + encodeURIComponent(k) + '&index=0&records=7', reading: '讀取值班時段中…',
    done: '已讀回 7 天值班時段；某段起迄都留空＝停用該段', draw: () => bdDrawDuty() },
  bell: { url: (k) => '/api/params/bell?device=' + encodeURIComponent(k), reading: '讀取定時鈴中…', done: '已讀回 16 組定時鈴', draw: () => bdDrawBell() },
};
async function bdRead(kind, note) {
  const panel = BD_PANELS[kind], key = BD.key, gen = ++BD.gen[kind], msg = 'bd-' + kind + '-msg';
  setFeedback(msg, panel.reading, true);
  const j = await getJson(panel.url(key)).catch(() => null);
  if (key !== BD.key || gen !== BD.gen[kind]) return;
  BD[kind] = j && j.ok ? j : null;
  panel.draw();
  if (note) setFeedback(msg, note.msg, note.ok);
  else if (BD[kind]) setFeedback(msg, panel.done, true);
  else setFeedback(msg, (j && j.msg) || '讀取失敗，請稍後重試。', false);
}

// ---- Duty periods ----------------------------------------------------------------------------------------------
function bdDrawDuty() {
  const box = $('bd-duty');
  if (!box) return;
  if (!BD.duty) { box.innerHTML = ''; return; }
  box.innerHTML = '<div class="bd-week">' + BD.duty.days.map((day) => {
    const w = day.weekday;
    return '<div class="card" data-bd-day="' + w + '"><h5>' + BD_WEEKDAYS[w] + '</h5><table class="grid bd-table"><thead><tr><th>段</th><th>起</th>' +
      '<th>迄</th><th>平日碼</th><th>假日碼</th></tr></thead><tbody>' + day.sections.map((s, i) => {
      const used = s.sh < 24 && s.eh < 24;
      return '<tr data-bd-sec="' + i + '"><td>' + (i + 1) + '</td>' +
        '<td><input type="time" data-bd-start value="' + (used ? bdTime(s.sh, s.sm) : '') + '" aria-label="起"></td>' +
        '<td><input type="time" data-bd-end value="' + (used ? bdTime(s.eh, s.em) : '') + '" aria-label="迄"></td>' +
        '<td><select data-bd-work aria-label="平日碼">' + bdCodes(s.workday) + '</select></td>' +
        '<td><select data-bd-hol aria-label="假日碼">' + bdCodes(s.holiday) + '</select></td></tr>';
    }).join('') + '</tbody></table><div class="toolbar"><button type="button" class="btn sm primary" data-bd-duty-apply="' + w + '">套用' +
      BD_WEEKDAYS[w] + '</button></div></div>';
  }).join('') + '</div>';
}


// One weekday's record from its rows: a period with both times empty is not in use (FF FF FF FF, code FF).
function bdDutyRecord(card) {
  const times = [], codes = [];
  let valid = 0;
  for (const tr of card.querySelectorAll('[data-bd-sec]')) {
    const start = tr.querySelector('[data-bd-start]').value, end = tr.querySelector('[data-bd-end]').value;
    if (!start && !end) { times.push(255, 255, 255, 255); codes.push(255); continue; }
    const a = /^(\d\d):(\d\d)/.exec(start), b = /^(\d\d):(\d\d)/.exec(end);
    if (!a || !b) return { error: '每段的起迄時刻請都填，或兩者都留空＝停用該段。' };
    times.push(Number(a[1]), Number(a[2]), Number(b[1]), Number(b[2]));
    codes.push(Number(tr.querySelector('[data-bd-hol]').value) * 16 + Number(tr.querySelector('[data-bd-work]').value));
    valid += 1;
  }
  return { hex: bdHex(times.concat(codes)), valid };
}

async function bdApplyDuty(w) {
  const key = BD.key;
  const day = BD.duty && BD.duty.days.find((d) => d.weekday === w);
  const card = document.querySelector('[data-bd-day="' + w + '"]');
  if (!day || !card) return;
  const rec = bdDutyRecord(card);
  if (rec.error) { setFeedback('bd-duty-msg', rec.error, false); return; }
  $('dt-dlg-body').textContent = '卡機：' + bdName(key) + '\n星期：' + BD_WEEKDAYS[w] + '\n有效時段：' + rec.valid + ' 段';
  if (!(await askConfirm('dt-dialog', 'dt-confirm', 'dt-cancel'))) return;
  if (key !== BD.key) return;
  setFeedback('bd-duty-msg', '寫入並讀回核對中…', true);
  let j;
  try { j = await post('/api/params/duty', { device: key, index: w, token: day.token, day: rec.hex }); } catch (e) { j = null; }
  if (key !== BD.key) return;
  if (!j) { setFeedback('bd-duty-msg', BD_NO_REPLY, false); return; }
  toast(j.msg || '', !!j.ok);
  await bdRead('duty', { msg: j.msg || '', ok: !!j.ok });
}

// ---- Timed bell ---------------------------------------------------------------------------------------------------
function bdDaysText(days) {
  const on = BD_BELL_DAYS.filter((l, bit) => days & (1 << bit));
  return on.length ? on.join('、') : '未選（停用）';
}

function bdDrawBell() {
  const box = $('bd-bell');
  if (!box) return;
  if (!BD.bell) { box.innerHTML = ''; return; }
  box.innerHTML = '<table class="grid bd-table"><thead><tr><th>組別</th><th>開始</th><th>響鈴（秒）</th><th>適用日</th><th></th></tr></thead><tbody>' +
    BD.bell.rows.map((r, i) => '<tr data-bd-row="' + i + '"><td>' + (i + 1) + '</td>' +
      '<td><input type="time" data-bd-bstart value="' + (r.start <= 1439 ? bdTime(Math.floor(r.start / 60), r.start % 60) : '') + '" aria-label="開始"></td>' +
      '<td><input type="number" min="1" max="3600" step="1" data-bd-secs value="' + (r.active >= 1 && r.active <= 3600 ? r.active : '') + '" aria-label="響鈴（秒）"></td>' +
      '<td>' + BD_BELL_DAYS.map((l, bit) => '<label class="chk"><input type="checkbox" data-bd-bit="' + bit + '"' + (r.days & (1 << bit) ? ' checked' : '') +
        '> ' + l + '</label>').join('') + '</td>' +
      '<td><button type="button" class="btn sm" data-bd-bell-apply="' + i + '">套用</button></td></tr>').join('') + '</tbody></table>';
}


async function bdApplyBell(row) {
  const key = BD.key;
  const tr = document.querySelector('[data-bd-row="' + row + '"]');
  if (!BD.bell || !tr) return;
  const m = /^(\d\d):(\d\d)/.exec(tr.querySelector('[data-bd-bstart]').value);
  if (!m || Number(m[1]) > 23 || Number(m[2]) > 59) { setFeedback('bd-bell-msg', '請輸入有效的開始時間。', false); return; }
  const secsText = tr.querySelector('[data-bd-secs]').value.trim();
  const secs = Number(secsText);
  if (!/^\d+$/.test(secsText) || secs < 1 || secs > 3600) { setFeedback('bd-bell-msg', '響鈴秒數須為 1～3600 的整數。', false); return; }
  let days = 0;
  for (const b of tr.querySelectorAll('[data-bd-bit]')) if (b.checked) days |= 1 << Number(b.dataset.bdBit);
  const start = Number(m[1]) * 60 + Number(m[2]);
  $('bl-target').textContent = '卡機：' + bdName(key);
  $('bl-summary').textContent = '組別：' + (row + 1) + '\n開始：' + m[1] + ':' + m[2] + '\n響鈴：' + secs + ' 秒\n適用日：' + bdDaysText(days);
  $('bl-warning').textContent = '到了開始時間，卡機會驅動警報繼電器響鈴 ' + secs + ' 秒。確定寫入？';
  if (!(await askConfirm('bl-dialog', 'bl-confirm', 'bl-cancel'))) return;
  if (key !== BD.key) return;
  setFeedback('bd-bell-msg', '寫入並讀回核對中…', true);
  let j;
  try { j = await post('/api/params/bell', { device: key, kind: 'row', token: BD.bell.token, row, start, active: secs, days }); } catch (e) { j = null; }
  if (key !== BD.key) return;
  if (!j) { BD.bell = null; bdDrawBell(); setFeedback('bd-bell-msg', BD_NO_REPLY, false); return; }
  toast(j.msg || '', !!j.ok);
  await bdRead('bell', { msg: j.msg || '', ok: !!j.ok });
}

// ---- Clock ----------------------------------------------------------------------------------------------------------
async function pmClockSync() {
  const key = PM.key;
  if (!key) return;
  const btn = $('pm-clock-sync');
  btn.disabled = true;
  pmMsg('校時並讀回核對中…', true);
  let j;
  try { j = await post('/api/clock/sync', { device: key }); } catch (e) { j = null; }
  btn.disabled = false;
  if (!j) { pmMsg('未取得結果，請重新讀取核對卡機時間。', false); return; }
  pmMsg(j.msg || '', !!j.ok);
  toast(j.msg || '', !!j.ok);
  PM.list = null;
  await pmLoad();
  pmMsg(j.msg || '', !!j.ok);
}

document.addEventListener('click', (ev) => {
  const t = ev.target;
  if (!t) return;
  if (t.id === 'pm-clock-sync') { pmClockSync(); return; }
  if (!t.closest || !t.closest('#pm-sched')) return;
  if (t.id === 'bd-duty-read') bdRead('duty');
  else if (t.id === 'bd-bell-read') bdRead('bell');
  else if (t.dataset.bdDutyApply !== undefined) bdApplyDuty(Number(t.dataset.bdDutyApply));
  else if (t.dataset.bdBellApply !== undefined) bdApplyBell(Number(t.dataset.bdBellApply));
});

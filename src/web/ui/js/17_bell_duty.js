// The parameter page's work on the controller's own clock: 以主機時間校時 sets the selected controller's clock to
// the host's time once and reads it back. The bell and duty panels come with their screens.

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
  if (ev.target && ev.target.id === 'pm-clock-sync') pmClockSync();
});

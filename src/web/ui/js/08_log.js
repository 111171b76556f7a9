// Access log and the explanation of one pass or refusal.
// The full log screen comes with the access-log feature; until then the view reads the log route and says
// what it answered, so an unbuilt route is never shown as an empty log.
OPENERS['log/list'] = async () => {
  const date = $('lgx-date');
  if (date && !date.value) date.value = localDateInput();
  try {
    const j = await getJson('/api/access/log?date=' + encodeURIComponent(date ? date.value : localDateInput()));
    if (!j.ok) { setFeedback('lgx-feedback', j.msg || '進出紀錄讀取失敗', false); return; }
    setFeedback('lgx-feedback', '', true);
  } catch (e) {
    setFeedback('lgx-feedback', e.message, false);
  }
};

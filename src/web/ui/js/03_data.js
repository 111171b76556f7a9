// Dashboard data: the overview, the to-do list and the catalog of groups, controllers and time zones.
// Its screens come with their feature; until then the page shows the view frames.
// The access catalogue: groups with their doors, controllers, user capacity and time zones. A refusal raises its
// message; the person editor's door-group and time-zone panels redraw from it with the people screens.
async function loadCatalog() {
  const j = await getJson('/api/access');
  if (!j || !j.ok) throw new Error((j && j.msg) || '讀取失敗');
  CATALOG = j;
  return CATALOG;
}
async function loadOverview() {}

// The texts of the reason codes that hold a controller's event collection; a code not listed is shown as it is.
const HOLD_REASON = {
  advance_not_proven: '送出移除後，佇列沒有剛好前進一筆（可能指標回繞或有其他程式在讀）',
  response_not_verified_ack: '卡機回覆不是預期的確認',
  send_result_unknown: '移除指令送出後沒有收到回覆',
  postflight_read_failed: '移除後讀取佇列失敗；系統每幾秒會自動重新核對（只讀取、不重送），通過就恢復收取',
  preflight_read_failed: '移除前重新讀取失敗',
  head_changed: '移除前最舊事件已改變',
  unknown_event_not_eligible: '舊版留下的未命名事件正在自動核對；成功後會略過並繼續收取',
  receipt_not_verified: '異常事件正在自動核對；略過前會先確認卡機佇列已前進',
  receipt_source_mismatch: '事件來源站號與設定不符；正在核對並略過，不會納入通行紀錄',
  persisted_attendance_missing: '通行事件對應的打卡紀錄缺漏',
  session_blocked: '先前的收取工作未完成，需要讀回確認',
  model_mismatch_e: '設定為 E 系列，但卡機回應不是 E 系列格式；請到「門與卡機」確認型號（VK-110H／120H 請選 H 系列）',
  queue_status_unrecognized: '卡機佇列狀態格式無法辨識',
};
function holdReasonText(code) { return HOLD_REASON[code] || code; }

// An event's badge, coloured by the text before "｜".
function eventBadge(text) {
  const t = String(text || '') || '其他事件';
  const tag = t.split('｜')[0];
  let tone = 'info';
  if (tag === '本系統') tone = /已回覆$/.test(t) ? 'info' : 'warn';
  else if (tag === '允許') tone = 'ok';
  else if (tag === '拒絕' || tag === '警報' || tag === '故障') tone = 'bad';
  else if (tag === '求助' || tag === '設備') tone = 'warn';
  return '<span class="badge ' + tone + '">' + esc(t) + '</span>';
}

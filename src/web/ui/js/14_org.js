// The organisation screen (people/departments; people/positions opens it too): the department tree with drag
// and drop, the unit editor with its manager and co-approvers, the members with their positions, the position
// chips and the latest assignment history. One read feeds everything; every change is one POST, then a re-read.
// Its words follow the site's scenario (company, community, lodging).

const ORG = {
  data: null, selected: null,  // null, a department id, 0 (unassigned) or { parent } for a new unit
  search: '', collapsed: new Set(), ticked: new Set(), position: null, history: false, disabledOpen: false,
  drag: null, error: '', feedback: '',
};

function orgWords() {
  if (isLodging()) return { top: '樓層', unit: '房號', position: '身分', left: '已退房', child: '房號' };
  if (isCommunity()) return { top: '樓層', unit: '戶別', position: '身分', left: '已遷出', child: '戶別' };
  return { top: '部門', unit: '部門', position: '職務', left: '已離職', child: '下層' };
}
function orgAttendance() { return modulesState().attendance !== false; }
function orgDepts() { return (ORG.data && ORG.data.departments) || []; }
function orgDept(id) { return orgDepts().find((d) => Number(d.id) === Number(id)) || null; }
function orgMembers() { return (ORG.data && ORG.data.members) || []; }
function orgActive() { return orgDepts().filter((d) => d.active); }
function orgParentOf(d) {
  const p = d.parent_id ? orgDept(d.parent_id) : null;
  return p && p.active ? Number(p.id) : 0;
}
const ORG_COLLATOR = new Intl.Collator('zh-Hant-TW', { numeric: true });
function orgChildren(id) {
  return orgActive().filter((d) => orgParentOf(d) === Number(id || 0))
    .sort((a, b) => (Number(a.sort_order) - Number(b.sort_order)) || ORG_COLLATOR.compare(a.name, b.name));
}
function orgSubtree(id) {
  const out = [Number(id)];
  for (const c of orgChildren(id)) out.push(...orgSubtree(c.id));
  return out;
}
function orgMembersOf(node) {
  if (node === 0) return orgMembers().filter((m) => !Number(m.department_id));
  const d = orgDept(node);
  const ids = new Set(d && d.active ? orgSubtree(node) : [Number(node)]);
  return orgMembers().filter((m) => ids.has(Number(m.department_id)));
}
function orgMatches(text, m) {
  return String(m.user_no).includes(text) || String(m.name || '').toLowerCase().includes(text) || String(m.emp_id || '').toLowerCase().includes(text);
}
function orgVisible(d, text) {
  if (!text) return true;
  if (String(d.name).toLowerCase().includes(text)) return true;
  if (orgMembers().some((m) => Number(m.department_id) === Number(d.id) && orgMatches(text, m))) return true;
  return orgChildren(d.id).some((c) => orgVisible(c, text));
}
function orgSelectedIs(id) { return ORG.selected !== null && typeof ORG.selected !== 'object' && Number(ORG.selected) === Number(id); }

async function orgLoad() {
  try {
    const j = await getJson('/api/hr/organization');
    if (!j || !j.ok) throw new Error((j && j.msg) || '組織資料讀取失敗');
    ORG.data = j;
    HR_ORG = j;
    ORG.error = '';
    const present = new Set(orgMembers().map((m) => Number(m.user_no)));
    for (const n of Array.from(ORG.ticked)) if (!present.has(n)) ORG.ticked.delete(n);
  } catch (e) {
    ORG.error = e.message || '請確認連線後重新整理。';
  }
  orgDraw();
}

// One POST; on ok the follow-up runs and everything is read again. Gives the reply, or null.
async function orgPost(path, data, feedbackInForm) {
  let j = null;
  try { j = await post(path, data); } catch (e) { toast(e.message || '未取得結果，請重新整理確認。', false); return null; }
  if (!j.ok) {
    if (feedbackInForm) { ORG.feedback = j.msg || ''; orgDraw(); } else toast(j.msg || '', false);
    return null;
  }
  ORG.feedback = '';
  return j;
}

function orgTreeRow(d, depth, text) {
  const W = orgWords();
  const kids = orgChildren(d.id).filter((c) => orgVisible(c, text));
  const open = text || !ORG.collapsed.has(Number(d.id));
  const count = orgMembersOf(d.id).length;
  const manager = orgAttendance() && d.manager_user_no ? orgMembers().find((m) => Number(m.user_no) === Number(d.manager_user_no)) : null;
  const iconName = depth === 0 ? 'building' : (isCommunity() ? 'house' : 'people');
  let html = '<li><div class="org-node" draggable="true" data-node="' + d.id + '" aria-selected="' + orgSelectedIs(d.id) + '" style="padding-left:' + (6 + depth * 18) + 'px">' +
    (kids.length ? '<button type="button" class="btn sm ghost" data-fold="' + d.id + '">' + (open ? '收合' : '展開') + '</button>' : '<span class="org-fold-gap"></span>') +
    listIcon(iconName) + '<span class="org-name">' + esc(d.name) + '</span>' +
    (manager ? '<span class="small muted" title="主管">' + esc(manager.name) + '</span>' : '') +
    '<span class="badge" title="' + count + ' 位">' + (count || '—') + '</span></div>';
  if (kids.length && open) html += '<ul class="org-tree">' + kids.map((c) => orgTreeRow(c, depth + 1, text)).join('') + '</ul>';
  return html + '</li>';
}

function orgDrawTree() {
  const W = orgWords();
  const text = ORG.search.trim().toLowerCase();
  const tops = orgChildren(0).filter((d) => orgVisible(d, text));
  let html = tops.length ? '<ul class="org-tree" id="org-tree">' + tops.map((d) => orgTreeRow(d, 0, text)).join('') + '</ul>'
    : '<p class="muted">' + (orgActive().length ? '沒有符合的項目' : '還沒有' + W.top + '，按上面「＋' + W.top + '」新增。') + '</p>';
  const unassigned = orgMembersOf(0).length;
  if (!text && unassigned) {
    html += '<div class="org-node" data-node="0" aria-selected="' + (ORG.selected === 0) + '"><span class="badge warn">未指派' + W.unit + ' ' + unassigned + '</span></div>';
  }
  const disabled = orgDepts().filter((d) => !d.active);
  if (disabled.length) {
    html += '<button type="button" class="btn sm ghost" id="org-disabled-toggle">已停用 ' + disabled.length + '</button>';
    if (ORG.disabledOpen) {
      html += '<ul class="org-tree">' + disabled.filter((d) => !text || String(d.name).toLowerCase().includes(text)).map((d) =>
        '<li><div class="org-node" data-node="' + d.id + '" data-disabled="1" aria-selected="' + orgSelectedIs(d.id) + '">⊘ ' + esc(d.name) + '</div></li>').join('') + '</ul>';
    }
  }
  return html;
}

function orgDrawPositions() {
  const W = orgWords();
  const positions = (ORG.data && ORG.data.positions) || [];
  const count = (id) => orgMembers().filter((m) => Number(m.position_id) === Number(id)).length;
  const sel = positions.find((p) => Number(p.id) === Number(ORG.position));
  return '<h4>' + W.position + ' <span class="small muted">點一下可改名、停用或刪除</span></h4><div class="toolbar" id="org-positions">' +
    (positions.length ? positions.map((p) => '<button type="button" class="btn sm' + (Number(p.id) === Number(ORG.position) ? ' primary' : '') + (p.active ? '' : ' ghost') +
      '" data-position="' + p.id + '" title="' + (p.active ? '' : '已停用 · ') + count(p.id) + ' 位">' + esc(p.name) + ' ' + count(p.id) + '</button>').join('') : '<span class="muted">還沒有' + W.position + '</span>') +
    '</div><div class="toolbar"><input id="org-position-name" maxlength="80" placeholder="新增' + W.position + '…" value="' + esc(sel ? sel.name : '') + '">' +
    '<button type="button" class="btn sm" id="org-position-save" title="' + (sel ? '儲存名稱' : '新增') + '">' + (sel ? '儲存' : '新增') + '</button>' +
    (sel ? '<button type="button" class="btn sm" id="org-position-toggle">' + (sel.active ? '停用' : '重新啟用') + '</button><button type="button" class="btn sm danger" id="org-position-delete">刪除</button>' +
      '<button type="button" class="btn sm ghost" id="org-position-cancel">取消</button>' : '') + '</div>';
}

function orgParentOptions(selfId, selected) {
  const skip = selfId ? new Set(orgSubtree(selfId)) : new Set();
  const out = ['<option value="">（最上層）</option>'];
  const walk = (parent, depth) => {
    for (const d of orgChildren(parent)) {
      if (skip.has(Number(d.id))) continue;
      out.push('<option value="' + d.id + '"' + (Number(selected) === Number(d.id) ? ' selected' : '') + '>' + '　'.repeat(depth) + esc(d.name) + '</option>');
      walk(d.id, depth + 1);
    }
  };
  walk(0, 0);
  return out.join('');
}

function orgDrawEditor() {
  const W = orgWords();
  if (ORG.selected === null) {
    return '<p class="muted">在左邊點一個' + W.unit + '來編輯與管理成員，或按「＋' + W.top + '」新增。</p><p class="muted small">拖曳可調整順序與上下層；把成員拖到左邊的' + W.unit + '可以直接搬過去。</p>';
  }
  let html = '';
  if (ORG.selected !== 0) {
    const isNew = typeof ORG.selected === 'object';
    const d = isNew ? null : orgDept(ORG.selected);
    const parent = isNew ? ORG.selected.parent : (d ? d.parent_id : null);
    const kind = isNew ? (parent ? W.child === '下層' ? W.unit : W.child : W.top) : W.unit;
    html += '<form id="org-form" class="toolbar"><input id="org-name" maxlength="80" required placeholder="' + (isNew ? '新增' + kind + '：輸入名稱後按 Enter' : '名稱') + '" value="' + esc(d ? d.name : '') + '">' +
      '<select id="org-parent" title="上層">' + orgParentOptions(d ? d.id : null, parent) + '</select>' +
      '<button type="submit" class="btn primary" id="org-save">' + (isNew ? '新增' : '儲存') + '</button>' +
      (isNew ? '<button type="button" class="btn" id="org-done">完成</button>' : '') +
      (d && d.active ? '<button type="button" class="btn" id="org-child" title="在「' + esc(d.name) + '」底下新增">' + (isCommunity() ? '戶別' : '下層') + '</button>' : '') +
      (d && !d.active ? '<span class="badge warn">已停用</span>' : '') +
      (d ? '<button type="button" class="btn" id="org-toggle">' + (d.active ? '停用' : '重新啟用') + '</button><button type="button" class="btn danger" id="org-delete">刪除</button>' : '') + '</form>';
    if (orgAttendance() && d) {
      const managerOptions = orgMembers().filter((m) => m.employment_status !== 'inactive' || Number(m.user_no) === Number(d.manager_user_no));
      html += '<div class="toolbar"><label class="f">主管<select id="org-manager" title="主管：審核這裡的請假等申請"><option value="">（未設定）</option>' +
        managerOptions.map((m) => '<option value="' + m.user_no + '"' + (Number(m.user_no) === Number(d.manager_user_no) ? ' selected' : '') + '>' + esc((m.name || '未命名') + ' · ' + m.user_no) + '</option>').join('') + '</select></label>';
      const approvers = String(d.approvers || '').split(',').filter(Boolean);
      html += '<div class="f" title="和主管一樣可以審核">共同審核 ' + (approvers.length ? approvers.map((n) => {
        const m = orgMembers().find((x) => String(x.user_no) === n);
        return '<button type="button" class="btn sm" data-approver-remove="' + n + '">' + esc(m ? (m.name || '未命名') + ' · #' + n : '人員資料不存在') + ' ×</button>';
      }).join('') : '<span class="muted">沒有共同審核人</span>') + ' <input id="org-approver-add" placeholder="＋ 姓名或位置"></div><div id="org-approver-hits"></div></div>';
    }
    html += '<p class="feedback bad-text" id="org-feedback">' + esc(ORG.feedback) + '</p>';
    if (isNew) return html;
  }
  const members = orgMembersOf(ORG.selected);
  const own = ORG.selected === 0 ? members.length : members.filter((m) => Number(m.department_id) === Number(ORG.selected)).length;
  html += '<h4>' + (ORG.selected === 0 ? '未指派' + W.unit : '成員') + ' <span class="small muted" id="org-member-count">' + members.length + ' 位' +
    (own !== members.length ? '（本層 ' + own + '、下層 ' + (members.length - own) + '）' : '') + '</span></h4>';
  const d = ORG.selected === 0 ? null : orgDept(ORG.selected);
  if (d && d.active) html += '<input id="org-add" placeholder="加入成員：姓名或位置"><div id="org-add-hits"></div>';
  const positions = ((ORG.data && ORG.data.positions) || []);
  if (members.length) {
    html += '<div class="toolbar" id="org-tickbar"><button type="button" class="btn sm" id="org-tick-all">全選</button>';
    if (ORG.ticked.size) {
      html += '<span>已勾選 ' + ORG.ticked.size + ' 位</span><select id="org-move-to"><option value="">移到…</option><option value="none">（移出，不指派）</option>' +
        orgParentOptions(null, null).replace('<option value="">（最上層）</option>', '') + '</select>' +
        '<select id="org-set-position"><option value="">設定' + W.position + '…</option><option value="none">（清除' + W.position + '）</option>' +
        positions.filter((p) => p.active).map((p) => '<option value="' + p.id + '">' + esc(p.name) + '</option>').join('') + '</select>' +
        '<button type="button" class="btn sm ghost" id="org-untick">取消勾選</button>';
    }
    html += '</div><table class="org-members"><tbody>' + members.map((m) => {
      const sub = d && Number(m.department_id) !== Number(d.id) ? orgDept(m.department_id) : null;
      return '<tr draggable="true" data-member="' + m.user_no + '"><td><input type="checkbox" data-tick="' + m.user_no + '"' + (ORG.ticked.has(Number(m.user_no)) ? ' checked' : '') + '></td>' +
        '<td>' + m.user_no + '</td><td>' + esc(m.name || '待補姓名') + ' <span class="small muted">' + esc(m.emp_id || '') + '</span>' +
        (sub ? ' <span class="badge">' + esc(sub.name) + '</span>' : '') + (m.employment_status === 'inactive' ? ' <span class="badge warn">' + W.left + '</span>' : '') + '</td>' +
        '<td><select data-member-position="' + m.user_no + '"><option value="">（無' + W.position + '）</option>' +
        positions.filter((p) => p.active || Number(p.id) === Number(m.position_id)).map((p) => '<option value="' + p.id + '"' + (Number(p.id) === Number(m.position_id) ? ' selected' : '') + '>' + esc(p.name) + '</option>').join('') +
        '</select></td><td>' + (Number(m.department_id) ? '<button type="button" class="btn sm ghost" data-remove="' + m.user_no + '" title="移出' + W.unit + '">×</button>' : '') + '</td></tr>';
    }).join('') + '</tbody></table>';
  } else {
    html += '<p class="muted">' + (ORG.selected === 0 ? '每個人都有' + W.unit + '了。' : '還沒有成員。在右上方輸入姓名加入，或到「未指派' + W.unit + '」勾選後移過來。') + '</p>';
  }
  return html;
}

function orgDrawHistory() {
  if (!ORG.history) return '';
  const rows = (ORG.data && ORG.data.history) || [];
  const pair = (dpt, pos) => [dpt, pos].filter(Boolean).join(' · ') || '未指派';
  return '<div class="card" id="org-history"><div class="toolbar"><b>最近異動紀錄</b><span class="small muted">最近 100 筆</span><button type="button" class="btn sm ghost" id="org-history-close">關閉</button></div>' +
    (rows.length ? '<table><thead><tr><th>人員</th><th>異動前</th><th>異動後</th><th>生效日</th><th>紀錄</th></tr></thead><tbody>' + rows.map((h) =>
      '<tr><td>' + esc((h.name || '未命名') + ' #' + h.user_no) + '</td><td>' + esc(pair(h.old_department, h.old_position)) + '</td><td>' + esc(pair(h.department, h.position)) +
      '</td><td>' + esc(h.effective_from) + '</td><td>' + esc(h.changed_by || '') + '<div class="small muted">' + esc(h.changed_at || '') + '</div></td></tr>').join('') + '</tbody></table>'
      : '<p class="muted">尚無異動紀錄。</p>') + '</div>';
}

function orgDraw() {
  const box = $('org-editor');
  if (!box) return;
  const W = orgWords();
  if (!ORG.data) { box.innerHTML = ORG.error ? stateMessage('error', '資料未更新', ORG.error) : '<p class="muted">正在讀取</p>'; return; }
  const focus = document.activeElement && document.activeElement.id;
  box.innerHTML = '<div class="org-layout"><div><div class="toolbar"><input id="org-search" type="search" placeholder="搜尋' + W.unit + '、姓名" value="' + esc(ORG.search) + '">' +
    '<button type="button" class="btn" id="org-new-top" title="新增最上層的' + W.top + '">＋' + W.top + '</button>' +
    '<span class="menu-wrap"><button type="button" class="btn" id="org-more">⋯</button><span class="menu-pop" id="org-more-pop" hidden>' +
    '<button type="button" class="btn ghost" id="org-history-open">最近異動紀錄</button><button type="button" class="btn ghost" id="org-reload">重新讀取</button></span></span></div>' +
    (ORG.error ? '<p class="bad-text">' + esc(ORG.error) + '</p>' : '') +
    '<div id="org-tree-box">' + orgDrawTree() + '</div>' + orgDrawPositions() + '</div><div id="org-right">' + orgDrawEditor() + orgDrawHistory() + '</div></div>';
  if (focus && $(focus) && ['org-search', 'org-name', 'org-add', 'org-position-name', 'org-approver-add'].includes(focus)) {
    const el = $(focus);
    el.focus();
    if (el.setSelectionRange && el.type !== 'search') { const n = el.value.length; el.setSelectionRange(n, n); }
  }
}

function orgAssign(users, field, value) {
  return orgPost('/api/hr/assignment/batch', Object.assign({ user_nos: users.join(',') }, { [field]: value }));
}

async function orgSaveUnit() {
  const W = orgWords();
  const isNew = typeof ORG.selected === 'object';
  const d = isNew ? null : orgDept(ORG.selected);
  const name = $('org-name').value.trim();
  const data = { id: d ? d.id : '', name, active: d && !d.active ? '0' : '1', parent_id: $('org-parent').value };
  if (orgAttendance() && d) {
    data.manager_user_no = $('org-manager') ? $('org-manager').value : '';
    data.approvers = String(d.approvers || '').split(',').filter((n) => n && n !== data.manager_user_no).join(',');
  }
  const j = await orgPost('/api/hr/department/save', data, true);
  if (!j) return;
  if (isNew) {
    ORG.selected = { parent: data.parent_id ? Number(data.parent_id) : null };
    if (data.parent_id) ORG.collapsed.delete(Number(data.parent_id));
    await orgLoad();
    toast('已新增「' + name + '」，可以繼續輸入下一個', true);
    if ($('org-name')) $('org-name').focus();
    return;
  }
  toast(j.msg || '已儲存', true);
  await orgLoad();
  void W;
}

async function orgSaveApprovers(list) {
  const d = orgDept(ORG.selected);
  if (!d) return;
  const j = await orgPost('/api/hr/department/save', { id: d.id, name: d.name, active: d.active ? '1' : '0', parent_id: d.parent_id || '',
    manager_user_no: d.manager_user_no || '', approvers: list.join(',') });
  if (j) await orgLoad();
}

// A unit dropped on the upper 28 % of a row goes before it, on the lower 28 % after it, in between it becomes
// the row's last child; never onto itself, below itself or onto a retired unit.
function orgDropZone(ev, row) {
  const r = row.getBoundingClientRect();
  const y = (ev.clientY - r.top) / Math.max(1, r.height);
  return y < 0.28 ? 'before' : y > 0.72 ? 'after' : 'into';
}
async function orgDropUnit(id, targetId, zone) {
  const target = orgDept(targetId);
  if (!target || !target.active || orgSubtree(id).includes(Number(targetId))) return;
  const parent = zone === 'into' ? Number(target.id) : orgParentOf(target);
  const siblings = orgChildren(parent).map((d) => Number(d.id)).filter((n) => n !== Number(id));
  if (zone === 'into') siblings.push(Number(id));
  else siblings.splice(siblings.indexOf(Number(target.id)) + (zone === 'after' ? 1 : 0), 0, Number(id));
  if (parent) ORG.collapsed.delete(parent);
  const j = await orgPost('/api/hr/department/move', { id, parent_id: parent || '', order: siblings.join(',') });
  if (j) await orgLoad();
}

function wireOrg() {
  const box = $('org-editor');
  if (!box) return;
  box.addEventListener('input', (ev) => {
    const t = ev.target;
    if (t.id === 'org-search') { ORG.search = t.value; $('org-tree-box').innerHTML = orgDrawTree(); }
    if (t.id === 'org-add') {
      const text = t.value.trim().toLowerCase();
      const here = new Set(orgMembersOf(ORG.selected).map((m) => Number(m.user_no)));
      const hits = text ? orgMembers().filter((m) => m.employment_status !== 'inactive' && !here.has(Number(m.user_no)) && orgMatches(text, m)).slice(0, 30) : [];
      $('org-add-hits').innerHTML = !text ? '' : hits.length ? hits.map((m) => '<button type="button" class="btn sm ghost" data-add="' + m.user_no + '">' + m.user_no + ' ' +
        esc(m.name || '待補姓名') + ' · ' + esc((orgDept(m.department_id) || {}).name || '未指派') + '</button>').join('') : '<span class="muted">沒有符合的人員（已在這個' + orgWords().unit + '的不列出）。</span>';
    }
    if (t.id === 'org-approver-add') {
      const text = t.value.trim().toLowerCase();
      const d = orgDept(ORG.selected);
      const chosen = String((d && d.approvers) || '').split(',');
      const hits = text ? orgMembers().filter((m) => m.employment_status !== 'inactive' && Number(m.user_no) !== Number(d && d.manager_user_no) &&
        (String(m.user_no).includes(text) || String(m.name || '').toLowerCase().includes(text))).slice(0, 100) : [];
      $('org-approver-hits').innerHTML = !text ? '' : hits.length ? hits.map((m) => '<label><input type="checkbox" data-approver="' + m.user_no + '"' +
        (chosen.includes(String(m.user_no)) ? ' checked' : '') + '> ' + esc((m.name || '未命名') + ' · #' + m.user_no) + '</label>').join(' ') : '<span class="muted">沒有符合的在職人員。</span>';
    }
  });
  box.addEventListener('keydown', (ev) => {
    if (ev.target.id === 'org-add' && ev.key === 'Enter') { ev.preventDefault(); const b = $('org-add-hits').querySelector('[data-add]'); if (b) b.click(); }
    if (ev.target.id === 'org-name' && ev.key === 'Escape' && typeof ORG.selected === 'object') { ORG.selected = ORG.selected.parent || null; orgDraw(); }
    if (ev.target.id === 'org-position-name' && ev.key === 'Enter') { ev.preventDefault(); $('org-position-save').click(); }
  });
  box.addEventListener('submit', (ev) => { ev.preventDefault(); if (ev.target.id === 'org-form') orgSaveUnit(); });
  box.addEventListener('change', async (ev) => {
    const t = ev.target;
    if (t.matches('[data-tick]')) { const n = Number(t.getAttribute('data-tick')); if (t.checked) ORG.ticked.add(n); else ORG.ticked.delete(n); orgDraw(); return; }
    if (t.matches('[data-member-position]')) { if (await orgAssign([t.getAttribute('data-member-position')], 'position_id', t.value)) await orgLoad(); return; }
    if (t.id === 'org-move-to' && t.value) {
      if (await orgAssign(Array.from(ORG.ticked), 'department_id', t.value === 'none' ? '' : t.value)) { ORG.ticked.clear(); await orgLoad(); }
      return;
    }
    if (t.id === 'org-set-position' && t.value) { if (await orgAssign(Array.from(ORG.ticked), 'position_id', t.value === 'none' ? '' : t.value)) await orgLoad(); return; }
    if (t.id === 'org-manager') {
      const d = orgDept(ORG.selected);
      if (d) { d.manager_user_no = t.value ? Number(t.value) : null; d.approvers = String(d.approvers || '').split(',').filter((n) => n && n !== t.value).join(','); orgSaveApprovers(String(d.approvers).split(',').filter(Boolean)); }
      return;
    }
    if (t.matches('[data-approver]')) {
      const d = orgDept(ORG.selected);
      const list = String((d && d.approvers) || '').split(',').filter(Boolean);
      const n = t.getAttribute('data-approver');
      orgSaveApprovers(t.checked ? Array.from(new Set(list.concat(n))) : list.filter((x) => x !== n));
    }
  });
  box.addEventListener('click', async (ev) => {
    const t = ev.target;
    const W = orgWords();
    const fold = t.closest('[data-fold]');
    if (fold) { const n = Number(fold.getAttribute('data-fold')); if (ORG.collapsed.has(n)) ORG.collapsed.delete(n); else ORG.collapsed.add(n); orgDraw(); return; }
    const node = t.closest('[data-node]');
    if (node) { ORG.selected = Number(node.getAttribute('data-node')); ORG.feedback = ''; orgDraw(); return; }
    const chip = t.closest('[data-position]');
    if (chip) { const n = Number(chip.getAttribute('data-position')); ORG.position = ORG.position === n ? null : n; orgDraw(); return; }
    const add = t.closest('[data-add]');
    if (add) { if (await orgAssign([add.getAttribute('data-add')], 'department_id', ORG.selected)) await orgLoad(); return; }
    const remove = t.closest('[data-remove]');
    if (remove) { if (await orgAssign([remove.getAttribute('data-remove')], 'department_id', '')) await orgLoad(); return; }
    const drop = t.closest('[data-approver-remove]');
    if (drop) { const d = orgDept(ORG.selected); orgSaveApprovers(String(d.approvers || '').split(',').filter((n) => n && n !== drop.getAttribute('data-approver-remove'))); return; }
    const row = t.closest('tr[data-member]');
    if (row && !t.closest('input,select,button')) { const n = Number(row.getAttribute('data-member')); if (ORG.ticked.has(n)) ORG.ticked.delete(n); else ORG.ticked.add(n); orgDraw(); return; }
    switch (t.id) {
      case 'org-new-top': ORG.selected = { parent: null }; ORG.feedback = ''; orgDraw(); $('org-name').focus(); break;
      case 'org-child': ORG.selected = { parent: Number(ORG.selected) }; orgDraw(); $('org-name').focus(); break;
      case 'org-done': ORG.selected = ORG.selected.parent || null; orgDraw(); break;
      case 'org-more': $('org-more-pop').hidden = !$('org-more-pop').hidden; break;
      case 'org-reload': orgLoad(); break;
      case 'org-history-open': ORG.history = !ORG.history; orgDraw(); if ($('org-history')) $('org-history').scrollIntoView(); break;
      case 'org-history-close': ORG.history = false; orgDraw(); break;
      case 'org-disabled-toggle': ORG.disabledOpen = !ORG.disabledOpen; orgDraw(); break;
      case 'org-tick-all': for (const m of orgMembersOf(ORG.selected)) ORG.ticked.add(Number(m.user_no)); orgDraw(); break;
      case 'org-untick': ORG.ticked.clear(); orgDraw(); break;
      case 'org-toggle': {
        const d = orgDept(ORG.selected);
        const j = await orgPost('/api/hr/department/save', { id: d.id, name: d.name, active: d.active ? '0' : '1', parent_id: d.parent_id || '' });
        if (j) { if (d.active) ORG.disabledOpen = true; toast(j.msg || '', true); await orgLoad(); }
        break;
      }
      case 'org-delete': {
        const d = orgDept(ORG.selected);
        if (!confirm('刪除「' + d.name + '」？\n\n沒有成員、沒有下層才能刪除；異動紀錄會保留。')) break;
        const j = await orgPost('/api/hr/department/delete', { id: d.id });
        if (j) { ORG.selected = null; toast(j.msg || '', true); await orgLoad(); }
        break;
      }
      case 'org-position-save': {
        const name = $('org-position-name').value.trim();
        const p = ((ORG.data && ORG.data.positions) || []).find((x) => Number(x.id) === Number(ORG.position));
        const j = await orgPost('/api/hr/position/save', { id: p ? p.id : '', name, active: p && !p.active ? '0' : '1' });
        if (j) { toast(j.msg || '', true); ORG.position = null; await orgLoad(); }
        break;
      }
      case 'org-position-toggle': {
        const p = ORG.data.positions.find((x) => Number(x.id) === Number(ORG.position));
        const j = await orgPost('/api/hr/position/save', { id: p.id, name: p.name, active: p.active ? '0' : '1' });
        if (j) await orgLoad();
        break;
      }
      case 'org-position-delete': {
        if (!confirm('還有人使用時不能刪除。')) break;
        const j = await orgPost('/api/hr/position/delete', { id: ORG.position });
        if (j) { ORG.position = null; await orgLoad(); }
        break;
      }
      case 'org-position-cancel': ORG.position = null; orgDraw(); break;
      default: void W;
    }
  });
  box.addEventListener('dragstart', (ev) => {
    const member = ev.target.closest('[data-member]');
    const unit = ev.target.closest('.org-node[data-node]');
    if (member) {
      const n = Number(member.getAttribute('data-member'));
      ORG.drag = { kind: 'members', users: ORG.ticked.has(n) ? Array.from(ORG.ticked) : [n] };
    } else if (unit && !unit.hasAttribute('data-disabled') && unit.getAttribute('data-node') !== '0') {
      ORG.drag = { kind: 'unit', id: Number(unit.getAttribute('data-node')) };
    } else { ev.preventDefault(); return; }
    ev.dataTransfer.effectAllowed = 'move';
    ev.dataTransfer.setData('text/plain', JSON.stringify(ORG.drag));
  });
  box.addEventListener('dragover', (ev) => {
    const row = ev.target.closest('.org-node[data-node]');
    if (!row || !ORG.drag || row.hasAttribute('data-disabled')) return;
    if (ORG.drag.kind === 'unit' && (row.getAttribute('data-node') === '0' || orgSubtree(ORG.drag.id).includes(Number(row.getAttribute('data-node'))))) return;
    ev.preventDefault();
    box.querySelectorAll('.drop-into').forEach((el) => el.classList.remove('drop-into'));
    row.classList.add('drop-into');
  });
  box.addEventListener('drop', async (ev) => {
    const row = ev.target.closest('.org-node[data-node]');
    const drag = ORG.drag;
    ORG.drag = null;
    if (!row || !drag || row.hasAttribute('data-disabled')) return;
    ev.preventDefault();
    const target = Number(row.getAttribute('data-node'));
    if (drag.kind === 'members') {
      if (await orgAssign(drag.users, 'department_id', target === 0 ? '' : target)) { ORG.ticked.clear(); await orgLoad(); }
    } else if (target !== 0) {
      await orgDropUnit(drag.id, target, orgDropZone(ev, row));
    }
  });
  box.addEventListener('dragend', () => { ORG.drag = null; box.querySelectorAll('.drop-into').forEach((el) => el.classList.remove('drop-into')); });
}

async function openOrg(route) {
  if (route && route.query.has('dept')) ORG.selected = Number(route.query.get('dept')) || 0;
  if (!ORG.data) orgDraw();
  await orgLoad();
}

wireOrg();
OPENERS['people/departments'] = openOrg;

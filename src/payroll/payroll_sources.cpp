/*
 * Brings official payroll tables into the database as versions and switches a chosen version on. A
 * sync goes from the key to its entry in kSources, asks the catalogue for that dataset, picks one
 * resource, downloads and checks it, and only then opens a transaction that stores the bytes or
 * refreshes a matching version. Activation is a separate step that works on the stored row alone.
 * What a source must look like is mostly data in its entry, with a few rules tied to single keys.
 * The one piece of shared mutable state is the catalogue access override, guarded by a mutex.
 */
#include "payroll/payroll_sources.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <limits>
#include <mutex>
#include <vector>

#include "core/audit.h"
#include "core/json_text.h"
#include "core/settings.h"
#include "core/sha256.h"
#include "core/text.h"
#include "payroll/official_source.h"
#include "payroll/official_tables.h"
#include "platform/clock.h"
#include "platform/cmdline.h"
#include "web/form.h"

namespace vorn::payroll {

namespace {

using nlohmann::json;

// The column lists are matched as plain substrings, anywhere in a JSON text but only in the first
// line of a CSV, so each name must be spelled exactly as the source writes it.
constexpr std::string_view kDisasterColumns[] = {"費率編號", "行業類別", "災保費率%"};
constexpr std::string_view kPensionColumns[] = {"實際工資/執行業務所得", "月提繳工資金額/月提繳執行業務所得金額",
                                                "生效日"};
constexpr std::string_view kHealthGradeColumns[] = {"組別級距", "投保等級", "月投保金額", "實際薪資月額"};
constexpr std::string_view kHealthShareColumns[] = {"投保金額等級", "月投保金額", "投保單位負擔金額"};
// read_withholding_table and zero_dependants_cutoff look up these same two columns by name, so a
// download without them is refused here, before it can reach a calculation.
constexpr std::string_view kWithholdingColumns[] = {"每月薪資所得", "配偶及受扶養親屬計0人"};

// The two labour insurance JSON kinds leave the columns empty because their checks name the
// required keys themselves. The table and the column arrays have static storage, so the spans and
// the pointers handed out from here stay valid for the whole run.
const OfficialSourceSpec kSources[] = {
    {"labor_grade",
     "勞保投保薪資分級表",
     6258,
     "勞工保險投保薪資分級表",
     "JSON",
     SourceCheck::labor_grade_json,
     10,
     {}},
    {"labor_share",
     "勞就保保險費分擔金額表",
     6259,
     "勞工保險普通事故及就業保險合計之保險費分擔金額表",
     "JSON",
     SourceCheck::labor_share_json,
     10,
     {}},
    {"labor_disaster_rate", "職災保險行業別基礎費率表", 6262, "勞工職業災害保險適用行業別及費率表", "JSON",
     SourceCheck::json_columns, 50, kDisasterColumns},
    {"labor_pension_grade", "勞工退休金月提繳分級表", 6274, "勞工退休金月提繳分級表", "JSON", SourceCheck::json_columns,
     50, kPensionColumns},
    {"health_grade", "健保投保金額分級表", 20251, "全民健康保險投保金額分級表", "CSV", SourceCheck::csv_header, 20,
     kHealthGradeColumns},
    {"health_share", "有一定雇主受僱者健保費負擔金額表", 20246, "有一定雇主受僱者健保費負擔金額表", "CSV",
     SourceCheck::csv_header, 50, kHealthShareColumns},
    {"withholding_table", "薪資所得扣繳稅額表", 25627, "薪資所得扣繳稅額表", "CSV", SourceCheck::csv_header, 20,
     kWithholdingColumns},
};

// The national open-data catalogue.
constexpr const char* kCatalogueBase = "https://data.gov.tw";
// Ends in a slash because the dataset number is appended directly, as in dataset/6258.
constexpr std::string_view kCataloguePath = "/api/v2/rest/dataset/";
constexpr std::string_view kYearMark = "年";
constexpr std::string_view kMonthMark = "月";
constexpr std::size_t kListLimit = 90;

// Guards access_override, which a test may replace while another thread reads it.
std::mutex access_mutex;
std::optional<CatalogueAccess> access_override;

// Non-overlapping occurrences of needle.
std::size_t occurrences(std::string_view text, std::string_view needle) {
  // The needle must not be empty: the search position would then stop moving and the loop would
  // not end. Callers here pass quoted key names.
  std::size_t n = 0;
  for (std::size_t at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + needle.size()))
    ++n;
  return n;
}

bool contains(std::string_view text, std::string_view needle) { return text.find(needle) != std::string_view::npos; }

// The characters after the first `"key":"`, up to the next double quote; none when that occurrence is missing.
std::optional<std::string> value_after_key(std::string_view text, std::string_view key) {
  // The match is on exact text with no space around the colon, and the value must be a string; a
  // number after the key is not found.
  const std::string lead = fmt::format("\"{}\":\"", key);
  const std::size_t at = text.find(lead);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = text.substr(at + lead.size());
  // Without a closing quote the search gives npos, and substr then returns everything that is
  // left. Escapes are not decoded.
  return std::string(rest.substr(0, rest.find('"')));
}

std::string quoted(std::string_view key) { return fmt::format("\"{}\"", key); }

// Lines split at each line feed, a carriage return right before it dropped with it.
std::vector<std::string_view> text_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  for (std::string_view line : core::split(text, '\n')) {
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
  }
  return lines;
}

// ASCII digits read as a 32-bit number; 0 when there are none or they do not fit.
std::int32_t digits_number(std::string_view digits) {
  // Callers pass only characters that is_digit accepted, since the loop subtracts '0' without
  // checking.
  if (digits.empty()) return 0;
  std::int64_t v = 0;
  for (char c : digits) {
    v = v * 10 + (c - '0');
    // Testing after each digit also keeps the 64-bit value from overflowing on a long run of
    // digits. For example 2147483647 is returned, while 2147483648 gives 0.
    if (v > std::numeric_limits<std::int32_t>::max()) return 0;
  }
  return static_cast<std::int32_t>(v);
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The description serves three times: it is matched against the catalogue title, gives the date
// used for ranking, and becomes the effective text when the check finds none.
struct Candidate {
  std::string description;
  std::string url;
  DescriptionDate date;
};

// tm_year counts from 1900 and the Republic of China calendar from 1911, so a tm_year of 126 gives
// 126 + 1900 - 1911 = 115.
int current_roc_year() { return platform::local_tm(platform::unix_ms() / 1000).tm_year + 1900 - 1911; }

std::string local_now_text() { return core::format_local_datetime(core::unix_now()); }

// The resources of the catalogue reply that fit the entry, in reply order.
Result<std::vector<Candidate>> catalogue_candidates(const OfficialSourceSpec& spec,
                                                    const std::vector<std::uint8_t>& reply) {
  // The last argument turns exceptions off, so malformed JSON comes back as a discarded value and
  // becomes an ordinary failure.
  const json doc = json::parse(reply.begin(), reply.end(), nullptr, false);
  if (doc.is_discarded()) return fail("政府資料目錄格式無法辨識；未匯入");
  const json::json_pointer pointer("/result/distribution");
  // The path is tested before at() is used because at() throws when the path is missing.
  if (!doc.contains(pointer) || !doc.at(pointer).is_array()) return fail("政府資料目錄缺少下載資源；未匯入");
  std::vector<Candidate> candidates;
  for (const json& e : doc.at(pointer)) {
    if (!e.is_object()) continue;
    // Returns a pointer into doc, or null when the member is absent or not a string. The strings
    // are copied into the candidate because doc ends with this function.
    auto text_member = [&](const char* name) -> const std::string* {
      auto it = e.find(name);
      return it != e.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
    };
    const std::string* description = text_member("resourceDescription");
    const std::string* format = text_member("resourceFormat");
    const std::string* url = text_member("resourceDownloadUrl");
    // An incomplete or unrelated resource is skipped rather than failing the sync; only an empty
    // result at the end is an error.
    if (!description || !format || !url) continue;
    if (!contains(*description, spec.catalogue_title) || *format != spec.format) continue;
    candidates.push_back({*description, *url, description_date(*description)});
  }
  if (candidates.empty()) return fail(fmt::format("政府資料目錄找不到「{}」下載資源；未匯入", spec.title));
  return candidates;
}

// The newest candidate that may serve: the withholding table takes any year (its tables are published ahead);
// the others only years up to the current one, the pension grades also undated descriptions.
Result<Candidate> choose_candidate(const OfficialSourceSpec& spec, std::vector<Candidate> candidates) {
  if (spec.key != "withholding_table") {
    const int current = current_roc_year();
    const bool keep_undated = spec.key == "labor_pension_grade";
    // With a current year of 115, descriptions dated 1 to 115 stay and 116 goes. Year 0 means no
    // year was read, and it stays only for the pension grades.
    std::erase_if(candidates, [&](const Candidate& c) {
      const bool dated = c.date.year >= 1 && c.date.year <= current;
      return !(dated || (keep_undated && c.date.year == 0));
    });
    if (candidates.empty()) return fail(fmt::format("{} 尚無本年度或較新的官方版本；未匯入", spec.title));
  }
  // Sorted newest first by year, then month, so (115, 1) comes before (114, 12). Undated entries
  // have year 0 and fall behind dated ones, and the stable sort keeps the reply's order among
  // equal dates.
  std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
    return std::tie(a.date.year, a.date.month) > std::tie(b.date.year, b.date.month);
  });
  // front() is valid because catalogue_candidates refuses an empty list and the filter above
  // checks again after erasing.
  return std::move(candidates.front());
}

}  // namespace

std::span<const OfficialSourceSpec> official_sources() { return kSources; }

// Returns null for an unknown key; sync_payroll_sources turns that into its first failure, before
// any download.
const OfficialSourceSpec* find_official_source(std::string_view key) {
  for (const OfficialSourceSpec& s : kSources)
    if (s.key == key) return &s;
  return nullptr;
}

CatalogueAccess default_catalogue_access() { return {kCatalogueBase, std::chrono::milliseconds(25000), {}}; }

// Returns a copy made under the lock, so a sync keeps the same settings for both downloads even if
// the override changes meanwhile.
CatalogueAccess catalogue_access() {
  std::lock_guard guard(access_mutex);
  return access_override ? *access_override : default_catalogue_access();
}

void testing::set_catalogue_access(std::optional<CatalogueAccess> access) {
  std::lock_guard guard(access_mutex);
  access_override = std::move(access);
}

// Walks back from the year mark over ASCII digits, then forward from just after it. "民國115年1月"
// gives 115 and 1; "115年度1月" gives 115 and 0, because the text after the year mark does not start
// with a digit.
DescriptionDate description_date(std::string_view description) {
  DescriptionDate d;
  const std::size_t year_at = description.find(kYearMark);
  if (year_at == std::string_view::npos) return d;
  std::size_t start = year_at;
  while (start > 0 && is_digit(description[start - 1])) --start;
  d.year = digits_number(description.substr(start, year_at - start));
  const std::string_view after = description.substr(year_at + kYearMark.size());
  const std::size_t month_at = after.find(kMonthMark);
  if (month_at == std::string_view::npos) return d;
  std::size_t n = 0;
  while (n < month_at && is_digit(after[n])) ++n;
  d.month = digits_number(after.substr(0, n));
  return d;
}

// CSV kinds are settled first and return from their own branch; the JSON kinds share the trimmed
// text and the test for an outer array. The JSON is searched as text, not parsed, so a row is
// counted by the appearance of its numbering key.
Result<SourceCheckResult> check_source_text(const OfficialSourceSpec& spec, std::string_view text) {
  SourceCheckResult r;
  if (spec.check == SourceCheck::csv_header) {
    const std::vector<std::string_view> lines = text_lines(strip_byte_order_marks(text));
    for (std::string_view column : spec.columns)
      if (!contains(lines.front(), column)) return fail(fmt::format("官方 CSV 欄位改變（{}）；未匯入", spec.title));
    // The header line is left out of the count, and so are blank lines, such as an empty one after
    // the final line feed.
    r.count = static_cast<std::size_t>(std::count_if(
        lines.begin() + 1, lines.end(), [](std::string_view line) { return !core::trim_unicode_space(line).empty(); }));
    if (r.count < spec.minimum) return fail(fmt::format("官方 CSV 資料筆數不足（{}）；未匯入", spec.title));
    // effective stays unset for CSV, which makes the sync store the resource's description
    // instead.
    return r;
  }
  const std::string_view t = core::trim_unicode_space(text);
  const bool array_shape = t.starts_with('[') && t.ends_with(']');
  switch (spec.check) {
    case SourceCheck::labor_grade_json:
      if (!array_shape || !contains(t, quoted("適用起日")) || !contains(t, quoted("月投保薪資")))
        return fail("勞保 API 格式或欄位與預期不符；未匯入");
      r.count = occurrences(t, quoted("序號"));
      if (r.count < spec.minimum) return fail("勞保 API 資料筆數不足；未匯入");
      // The first row's date stands for the whole table, as value_after_key stops at the first
      // match.
      r.effective = value_after_key(t, "適用起日").value_or("");
      return r;
    case SourceCheck::labor_share_json:
      if (!array_shape || !contains(t, quoted("勞保普通費率")) || !contains(t, quoted("就保費率")) ||
          !contains(t, quoted("單位應負擔保費金額")))
        return fail("勞就保 API 格式或欄位與預期不符；未匯入");
      r.count = occurrences(t, quoted("序號"));
      if (r.count < spec.minimum) return fail("勞就保 API 資料筆數不足；未匯入");
      return r;
    case SourceCheck::json_columns: {
      bool shape = array_shape;
      for (std::string_view column : spec.columns) shape = shape && contains(t, column);
      if (!shape) return fail(fmt::format("官方 JSON 欄位與預期不符（{}）；未匯入", spec.title));
      // Rows may be numbered under either key, so the larger count is taken: 60 of one and none of
      // the other gives 60.
      r.count = std::max(occurrences(t, quoted("序號")), occurrences(t, quoted("等級")));
      if (r.count < spec.minimum) return fail(fmt::format("官方 JSON 筆數不足（{}）；未匯入", spec.title));
      if (spec.key == "labor_pension_grade") r.effective = value_after_key(t, "生效日").value_or("依官方版本說明");
      return r;
    }
    case SourceCheck::csv_header:
      break;
  }
  return r;
}

// Both the sync and the activation hash through this function; the stored text is compared
// exactly, so a change in its form would make existing versions fail activation.
std::string payload_sha256(core::Blob bytes) {
  return core::sha256_hex(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// The stored payload and its hash cover the bytes as received, including a leading byte-order
// mark; only the view passed to the check has it removed.
Result<std::string> sync_payroll_sources(core::Db& db, std::string_view key, std::int64_t actor_id,
                                         const CatalogueAccess& access) {
  const OfficialSourceSpec* spec = find_official_source(key);
  if (!spec) return fail("薪資資料來源無效");
  const std::string catalogue_url = access.base + std::string(kCataloguePath) + std::to_string(spec->dataset_id);
  const auto reply = TRY(fetch_official_source(catalogue_url, access.timeout, access.ca_file));
  const Candidate chosen = TRY(choose_candidate(*spec, TRY(catalogue_candidates(*spec, reply))));
  // The address comes from a downloaded reply: the fetch takes only http and https, for it and every redirect.
  const std::vector<std::uint8_t> payload = TRY(fetch_official_source(chosen.url, access.timeout, access.ca_file));
  std::string_view text(reinterpret_cast<const char*>(payload.data()), payload.size());
  if (!platform::is_valid_utf8(text)) return fail("官方資料不是 UTF-8；未匯入");
  if (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
  const SourceCheckResult found = TRY(check_source_text(*spec, text));
  const std::string effective = found.effective.value_or(chosen.description);
  const std::string sha256 = payload_sha256(payload);

  auto tx = TRY(core::Transaction::begin(db, core::Transaction::Kind::immediate));
  // All four values must match for a version to count as unchanged, so the same bytes under
  // another address or effective text become a new version. MAX(id) takes the newest when several
  // match.
  const auto existing = TRY(db.query_int(
      "SELECT MAX(id) FROM payroll_source_versions WHERE source_key=?1 AND sha256=?2 AND source_url=?3 AND "
      "effective_from=?4",
      spec->key, sha256, chosen.url, effective));
  if (existing) {
    // Only the retrieval time changes, so a version that is already active keeps its status and
    // its starting date.
    TRY(db.run("UPDATE payroll_source_versions SET retrieved_at=?2 WHERE id=?1", *existing, local_now_text()));
    TRY(core::write_audit(db, actor_id, "payroll_source_sync", fmt::format("{};version={}", spec->key, *existing),
                          "unchanged"));
    TRY(tx.commit());
    return fmt::format("官方資料未變更；沿用版本 #{}，{} 筆，SHA-256 {}", *existing, found.count, sha256);
  }
  TRY(
      db.run("INSERT INTO payroll_source_versions(source_key,source_title,source_url,payload,sha256,record_count,"
             "effective_from,status,retrieved_at) VALUES(?1,?2,?3,?4,?5,?6,?7,'pending',?8)",
             spec->key, spec->title, chosen.url, payload, sha256, static_cast<std::int64_t>(found.count), effective,
             local_now_text()));
  // Read before the audit entry is written, since a later insert on the same connection would
  // replace this value.
  const std::int64_t id = db.last_insert_rowid();
  TRY(core::write_audit(db, actor_id, "payroll_source_sync",
                        fmt::format("{};version={};sha256={}", spec->key, id, sha256), "pending_review"));
  TRY(tx.commit());
  return fmt::format("已匯入官方資料為待確認版本 #{}：{} 筆；未自動套用", id, found.count);
}

// The ending "-01" limits a valid date to the first of a month: 2026-02-01 passes and 2026-02-15
// is refused.
Result<void> activate_payroll_source(core::Db& db, std::int64_t id, std::string_view applicable_from,
                                     std::int64_t actor_id) {
  if (!web::is_valid_ymd(applicable_from) || !applicable_from.ends_with("-01"))
    return fail("請輸入有效的計薪適用起日，且必須是每月 1 日（YYYY-MM-01）");
  auto tx = TRY(core::Transaction::begin(db, core::Transaction::Kind::immediate));
  // Declared outside the block because the statement ends with it, while the updates and the audit
  // entry still need the key.
  std::string source_key;
  {
    auto stmt = TRY(db.prepare("SELECT source_key,payload,sha256 FROM payroll_source_versions WHERE id=?1"));
    TRY(stmt.bind(1, id));
    if (!TRY(stmt.step())) return fail("找不到此官方資料版本");
    source_key = stmt.text(0);
    if (payload_sha256(stmt.blob(1)) != stmt.text(2)) return fail("官方資料版本完整性驗證失敗；未啟用");
  }
  // This must come before the activation below. When the chosen version is already active it is
  // set to superseded here and back to active there; in the reverse order it would end up
  // superseded.
  TRY(db.run("UPDATE payroll_source_versions SET status='superseded' WHERE source_key=?1 AND status='active'",
             source_key));
  const int changed =
      TRY(db.run("UPDATE payroll_source_versions SET status='active',applicable_from=?2,reviewed_by=?3,reviewed_at=?4 "
                 "WHERE id=?1 AND status IN ('pending','active','superseded')",
                 id, applicable_from, actor_id, local_now_text()));
  // No row changes when the version is in a status outside the list. Returning without a commit
  // also undoes the update that superseded the previous version.
  if (changed != 1) return fail("資料版本狀態已變更，未套用");
  TRY(core::write_audit(db, actor_id, "payroll_source_activate",
                        fmt::format("{};version={};applicable_from={}", source_key, id, applicable_from), "ok"));
  return tx.commit();
}

Result<std::string> list_payroll_sources(core::Db& db) {
  // Payloads are left out of the selection, so listing does not read the stored files into the
  // reply.
  auto stmt = TRY(db.prepare(
      "SELECT id,source_key,source_title,source_url,sha256,record_count,effective_from,applicable_from,status,"
      "retrieved_at,COALESCE(reviewed_at,'') FROM payroll_source_versions ORDER BY source_key,id DESC LIMIT ?1"));
  TRY(stmt.bind(1, static_cast<std::int64_t>(kListLimit)));
  std::string out = "{\"ok\":true,\"sources\":[";
  bool first = true;
  while (TRY(stmt.step())) {
    if (!first) out += ',';
    first = false;
    auto text = [&](int col) { return fmt::format("\"{}\"", core::json_escape(stmt.text(col))); };
    // Doubled braces are literal braces to fmt. The text values arrive already escaped and quoted,
    // while id and count are written as bare numbers.
    out += fmt::format(
        "{{\"id\":{},\"key\":{},\"title\":{},\"url\":{},\"sha256\":{},\"count\":{},\"effective\":{},"
        "\"applicable_from\":{},\"status\":{},\"retrieved\":{},\"reviewed\":{}}}",
        stmt.int64(0), text(1), text(2), text(3), text(4), stmt.int64(5), text(6), text(7), text(8), text(9), text(10));
  }
  return out + "]}";
}

}  // namespace vorn::payroll

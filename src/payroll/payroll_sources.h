#pragma once
// The seven official tables payroll needs (insurance grades and shares, the occupational accident rates, the
// pension grades, the health insurance grades and shares, the salary withholding table), downloaded one source
// at a time from the national open-data catalogue, checked for their shape and row count, and kept exactly as
// received as a hashed version in the state 'pending'. Nothing downloaded is used until a payroll user activates
// a version from the first day of a month; activation re-checks the stored bytes against their SHA-256.
//
// A sync downloads before it writes, so no database lock is held on the network; its few writes run in one
// immediate transaction, as does an activation: both read before they write, and the event collection commits
// in between would otherwise fail them with "database is locked".
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/db.h"
#include "platform/result.h"

namespace vorn::payroll {

enum class SourceCheck { labor_grade_json, labor_share_json, json_columns, csv_header };

// One entry of the built-in catalogue.
struct OfficialSourceSpec {
  std::string_view key;
  std::string_view title;            // shown in lists and messages, stored as source_title
  int dataset_id;                    // in the national open-data catalogue
  std::string_view catalogue_title;  // a resource description must contain it
  std::string_view format;           // resourceFormat, compared exactly: "JSON" or "CSV"
  SourceCheck check;
  std::size_t minimum;  // rows at least
  std::span<const std::string_view> columns;
};

// The seven sources in catalogue order: labor_grade, labor_share, labor_disaster_rate, labor_pension_grade,
// health_grade, health_share, withholding_table. The screens sync them and the loader loads them in this order.
std::span<const OfficialSourceSpec> official_sources();
const OfficialSourceSpec* find_official_source(std::string_view key);

// Where the catalogue lives and how long each download may take. The base is the program's own; tests hand
// another (a loopback fake, perhaps over https with its own authority) and a shorter limit.
struct CatalogueAccess {
  std::string base;                          // scheme and host, no trailing "/"
  std::chrono::milliseconds timeout{25000};  // each of the two downloads of a sync
  std::string ca_file;                       // the only authorities trusted for https, when given
};
CatalogueAccess default_catalogue_access();
// What the sync route uses: the default unless a test has pointed it elsewhere.
CatalogueAccess catalogue_access();
namespace testing {
void set_catalogue_access(std::optional<CatalogueAccess> access);
}  // namespace testing

// What one check found in a download: its row count and the source's own version text (empty when the kind has
// none, and the caller then takes the resource's description).
struct SourceCheckResult {
  std::size_t count = 0;
  std::optional<std::string> effective;
};
// Checks a downloaded text (valid UTF-8, one leading byte-order mark already removed) by the entry's kind: its
// shape and its row count, with their messages.
Result<SourceCheckResult> check_source_text(const OfficialSourceSpec& spec, std::string_view text);

// A year and month read from a resource description: the ASCII digits right before the first "年" (a year of the
// Republic of China calendar) and those that start the text between it and the next "月"; 0 for either when
// absent or not a 32-bit number.
struct DescriptionDate {
  std::int32_t year = 0;
  std::int32_t month = 0;
};
DescriptionDate description_date(std::string_view description);

// Syncs one source: the success message ("已匯入官方資料為待確認版本 #…" or "官方資料未變更；沿用版本 #…"), or the
// failure message. A failure writes nothing.
Result<std::string> sync_payroll_sources(core::Db& db, std::string_view key, std::int64_t actor_id,
                                         const CatalogueAccess& access);

// Activates a version from applicable_from ("YYYY-MM-01"): the source's active version becomes 'superseded' and
// this one 'active', reviewed by the actor, in one transaction. Failures leave every row as it was.
Result<void> activate_payroll_source(core::Db& db, std::int64_t id, std::string_view applicable_from,
                                     std::int64_t actor_id);

// {"ok":true,"sources":[{"id":…,"key":…,"title":…,"url":…,"sha256":…,"count":…,"effective":…,
// "applicable_from":…,"status":…,"retrieved":…,"reviewed":…}]}: at most 90 versions over all sources, by key,
// then newest first.
Result<std::string> list_payroll_sources(core::Db& db);

// The lower-case hexadecimal SHA-256 of bytes, as stored beside every payload.
std::string payload_sha256(core::Blob bytes);

}  // namespace vorn::payroll

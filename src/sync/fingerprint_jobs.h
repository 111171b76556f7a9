#pragma once
// The fingerprint template vault and its jobs. A capture job reads chosen people's templates from one source
// controller into biometric_vault; a copy job writes saved templates to 1 to 32 targets, each write proven by a
// read-back. A job holds one item per person and controller; the worker settles each item. Errors are the texts
// shown to the user (a database error keeps SQLite's text).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "controller/device_addresses.h"
#include "core/db.h"

namespace vorn::sync {

inline constexpr std::string_view kVaultSource = "本機保存範本";
inline constexpr std::size_t kMaxJobPeople = 10000;
inline constexpr std::size_t kMaxJobTargets = 32;

// The states an item counts as unfinished in, as an SQL list for the conflict checks.
inline constexpr std::string_view kUnfinishedStates = "('queued','running','reconcile_queued','review','paused')";

// A card tag is valid when it is neither 0 nor all 32 bits set.
bool valid_card_tag(std::int64_t tag);

// 1 to 10,000 people, none twice: "請選擇 1～10,000 位人員" or "人員清單有重複用戶位置".
Result<void> validate_job_people(const std::vector<std::uint32_t>& people);

// The person's card tag as a 32-bit number; none when there is no such person.
Result<std::optional<std::uint32_t>> load_user_card_tag(core::Db& db, std::int64_t user_no);

// The address and node of a device key split at its last at sign; none when it does not split.
std::optional<controller::DeviceAddressNode> split_device_key(std::string_view key);

// The active controller of the key, after a live read of its parameter block shows the Fingerprint 9000 mode.
Result<controller::DeviceAddressNode> load_active_device(core::Db& db, std::string_view key);

// The plan of a copy job as its JSON text, or the first refusal.
Result<std::string> preflight_fingerprint_job(core::Db& db, const std::vector<std::string>& targets,
                                              const std::vector<std::uint32_t>& people);

// Creates the job and its items (target by target, person by person) and gives its id. Inside a transaction of
// the caller it writes there; otherwise it begins its own BEGIN IMMEDIATE after the conflict check.
Result<std::int64_t> create_fingerprint_job(core::Db& db, std::string_view mode, std::string_view source_device,
                                            const std::vector<std::string>& targets,
                                            const std::vector<std::uint32_t>& people,
                                            std::optional<std::int64_t> actor_id);

Result<void> set_fingerprint_item_state(core::Db& db, std::int64_t item_id, std::string_view state,
                                        std::string_view msg);

struct VaultTemplate {
  std::int64_t user_no = 0;
  std::uint32_t card_tag = 0;
  std::string source_device;
  std::vector<std::uint8_t> template_blob;
  std::vector<std::uint32_t> record_lengths;
  VaultTemplate() = default;
  VaultTemplate(VaultTemplate&&) noexcept = default;
  VaultTemplate& operator=(VaultTemplate&&) noexcept = default;
  ~VaultTemplate();  // the template bytes are wiped
};

// The person's vault row: "尚未保存指紋範本" without one, "保存的範本長度格式無效" for a bad length list.
Result<VaultTemplate> load_vault_template(core::Db& db, std::int64_t user_no);

// The reply bodies of the three reads; template bytes and card tags never leave through them.
Result<std::string> list_fingerprint_jobs(core::Db& db);
Result<std::string> handle_fingerprint_batch_items(core::Db& db, std::int64_t job_id, std::int64_t offset,
                                                   std::int64_t limit);
Result<std::string> handle_fingerprint_vault(core::Db& db);

}  // namespace vorn::sync

#include "backup/secondary_owner.h"

#include <fmt/format.h>

#include <array>
#include <cstdint>
#include <optional>
#include <system_error>

#include "core/settings.h"
#include "core/text.h"
#include "platform/files.h"
#include "platform/os_error.h"
#include "platform/read_file.h"
#include "platform/secure_random.h"

namespace vorn::backup {

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kIdBytes = 16;

bool is_id(std::string_view text) {
  if (text.size() != 2 * kIdBytes) return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// The id in the folder's claim, none when the folder is unclaimed. A claim that is not an id is nobody's: this
// database does not take it over.
Result<std::optional<std::string>> claimed_by(const fs::path& claim) {
  if (!platform::path_exists(claim)) return std::optional<std::string>();
  auto text = platform::read_file(claim, 256);
  if (!text) return fail("無法讀取第二份備份資料夾的資料庫識別：" + text.error().message);
  return std::optional<std::string>(std::string(core::trim(*text)));
}

// Claims the folder for the id: the claim is written whole under a name of its own, then renamed onto the claim's
// name without replacing, so a claim that another run made first stands.
Result<void> try_claim(const fs::path& folder, const std::string& id) {
  const fs::path claim = folder / std::string(kSecondaryOwnerFile);
  const fs::path draft = folder / (std::string(kSecondaryOwnerFile) + "." + id + ".tmp");
  auto written = [&]() -> Result<void> {
    auto out = TRY(platform::FileWriter::create(draft, platform::FileAccess::shared));
    TRY(out.write_all(id + "\n"));
    TRY(out.flush());
    return out.close();
  }();
  if (!written) {
    (void)platform::remove_file(draft);
    return fail("無法寫入第二份備份資料夾的資料庫識別：" + written.error().message);
  }
  // A failed rename means the claim is there already (or cannot be made): who owns the folder is read next.
  if (!platform::rename_durable(draft, claim, false)) (void)platform::remove_file(draft);
  return {};
}

}  // namespace

Result<std::string> database_id(core::Db& db) {
  auto stored = TRY(core::get_setting(db, kDatabaseIdKey));
  if (stored && is_id(*stored)) return *stored;
  std::array<std::uint8_t, kIdBytes> bytes{};
  TRY(platform::secure_random_bytes(bytes));
  std::string id;
  for (std::uint8_t b : bytes) id += fmt::format("{:02x}", b);
  TRY(core::set_setting(db, kDatabaseIdKey, id));
  return id;
}

Result<fs::path> own_secondary_folder(core::Db& db, const fs::path& folder) {
  const std::string id = TRY(database_id(db));
  const fs::path claim = folder / std::string(kSecondaryOwnerFile);
  std::optional<std::string> owner = TRY(claimed_by(claim));
  if (!owner) {
    TRY(try_claim(folder, id));
    owner = TRY(claimed_by(claim));
  }
  if (owner && *owner == id) return folder;
  const fs::path own = folder / ("database-" + id);
  std::error_code ec;
  fs::create_directories(own, ec);
  if (ec) return fail("無法建立第二份備份資料夾：" + platform::os_error_text(ec.value()));
  return own;
}

Result<void> verify_placed_copy(const fs::path& file, const FileDigest& point) {
  const FileDigest placed = TRY(file_digest(file));
  if (placed.size != point.size || placed.sha256 != point.sha256)
    return fail("第二磁碟上的備份已不是本資料庫這次的備份；未標記為已驗證");
  return {};
}

}  // namespace vorn::backup

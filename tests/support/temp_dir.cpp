/*
 * Creates a uniquely named folder when constructed, throwing if that fails, and deletes it when
 * destroyed.
 */
#include "support/temp_dir.h"

#include <stdexcept>

#include "platform/files.h"

namespace vorn::test {

TempDir::TempDir() {
  auto made = platform::make_unique_folder(std::filesystem::temp_directory_path() / "vorn-test-");
  if (!made) throw std::runtime_error("no temp folder: " + made.error().message);
  path_ = *made;
}

TempDir::~TempDir() {
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

}  // namespace vorn::test

// Writes the fixture pair of legacy folders for the migration page's browser test under the root given on the
// command line (the server's VORN_WINDOWS_ROOT, where the default folder paths find them): the small site of the
// backup tests with a fourth position whose card expires, a department name table, and beside them a server folder
// whose daily punch file is misnamed.
#include <cstdio>
#include <filesystem>

#include "backup/legacy_fixture.h"

int main(int argc, char** argv) {
  using namespace vorn::backup::test;
  if (argc != 2) {
    std::fprintf(stderr, "用法：vorn_legacy_folder_stage <根資料夾>\n");
    return 2;
  }
  const fs::path root = argv[1];
  const LegacyFolders folders(root);
  folders.write_site();

  UsrBuilder usr(5);
  usr.person(1, u"王小明", u"E001", 0x0001'0002, 1234, 1, 3).person(2, u"陳美玲", u"E002", 7);
  usr.person(4, u"  林志豪 ", u"E004", 0x0002'0010, 0, 2, 0);
  const std::size_t r = 4 * 576;
  put8(usr.bytes, r + 5, (2u << 6) | 0x04);  // card or PIN, with the expiry switch on
  put16le(usr.bytes, r + 14, 2026);           // valid to 2026-12-31
  put8(usr.bytes, r + 8, 12);
  put8(usr.bytes, r + 9, 31);
  put8(usr.bytes, r + 129, 1);  // department 1
  put8(usr.bytes, r + 10, 2);   // time zone 2
  put_utf16(usr.bytes, r + 204, u"小豪");
  put_utf16(usr.bytes, r + 244, u"0912-345-678");
  folders.client("Default.usr", usr.bytes);

  std::string departments(2 * 64, '\0');
  put_utf16(departments, 64, u"業務部");
  folders.client("Default.usrdep", departments);

  const fs::path bad = root / "misnamed" / "701Voveda";
  fs::create_directories(bad);
  vorn::test::write_bytes(bad / "2024-01-01.dut", dut_file(2, {{1, {480}}}));
  std::printf("%s\n%s\n%s\n", folders.kelvo.c_str(), folders.voveda.c_str(), bad.c_str());
  return 0;
}

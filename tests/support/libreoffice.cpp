/*
 * Finds LibreOffice, runs it to convert a file, and splits the CSV text of such a conversion into
 * rows of fields for tests to compare.
 */
#include "support/libreoffice.h"

#include <cstdlib>
#include <sstream>

#include <gtest/gtest.h>

#include "support/run_program.h"

namespace vorn::test {

namespace fs = std::filesystem;

std::string find_libreoffice() {
  const char* path = std::getenv("PATH");
  // Folder order wins over name order: soffice in an earlier folder is taken before libreoffice in
  // a later one.
  std::stringstream dirs(path ? path : "/usr/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':'))
    for (const char* name : {"libreoffice", "soffice"})
      if (fs::exists(fs::path(dir) / name)) return (fs::path(dir) / name).string();
  return {};
}

fs::path convert_with_libreoffice(const TempDir& tmp, const std::string& office, const fs::path& input,
                                  const std::string& filter, const std::string& extension) {
  auto run = run_program(
      "/usr/bin/env",
      {"HOME=" + tmp.file("home"), office, "-env:UserInstallation=file://" + tmp.file("profile"), "--headless",
       "--norestore", "--convert-to", filter, "--outdir", tmp.file("out"), input.string()});
  // A failed run is recorded without stopping the test, so the path returned may name no file.
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  return fs::path(tmp.file("out")) / (input.stem().string() + "." + extension);
}

std::vector<std::vector<std::string>> parse_csv(const std::string& text) {
  std::vector<std::vector<std::string>> rows(1);
  std::string field;
  bool quoted = false, any = false;
  auto end_field = [&] {
    rows.back().push_back(field);
    field.clear();
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    any = true;
    if (quoted) {
      // A doubled quote inside quotes stands for one: "a""b" gives a"b.
      if (c == '"' && i + 1 < text.size() && text[i + 1] == '"')
        field += '"', ++i;
      else if (c == '"')
        quoted = false;
      else
        field += c;
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      end_field();
    } else if (c == '\n') {
      end_field();
      rows.emplace_back();
    } else if (c != '\r') {
      field += c;
    }
  }
  // Ends a last row that has no newline; after "a,b\n" the row just opened is empty, so it is left
  // alone and dropped below.
  if (any && !(rows.back().empty() && field.empty())) end_field();
  if (rows.back().empty()) rows.pop_back();
  // A blank line between others stays as an empty row, which keeps row positions right.
  for (auto& r : rows)
    while (!r.empty() && r.back().empty()) r.pop_back();
  return rows;
}

}  // namespace vorn::test

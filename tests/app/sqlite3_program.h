#pragma once
// The sqlite3 command-line program, as an operator checks a file the system wrote: Debian's on Linux, the one
// built with the Windows SQLite library on Windows.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/files.h"
#include "platform/process.h"

namespace vorn::app {

// What the program answers on the file, its lines ended by line feeds (the Windows one ends them CR LF).
inline std::string sqlite3_answer(const std::filesystem::path& file, const std::string& sql) {
#ifdef VORN_SQLITE3_PROGRAM
  const std::string program = VORN_SQLITE3_PROGRAM;
#else
  const std::string program = "sqlite3";
#endif
  auto run = platform::run_process(program, {platform::path_utf8(file), sql}, 30000);
  EXPECT_TRUE(run) << (run ? "" : run.error().message);
  if (!run) return std::string();
  EXPECT_EQ(run->exit_code, 0) << run->err;
  std::string out = run->out;
  for (std::size_t at = 0; (at = out.find("\r\n", at)) != std::string::npos;) out.erase(at, 1);
  return out;
}

}  // namespace vorn::app

#pragma once
// One machine for the tray's tests, in a temp folder: the stand-in service manager, registry, session, Windows
// root and ProgramData, and the stand-in Windows programs of the build folder, all named through the
// environment while the object lives (the tray program and the programs it starts inherit it).
#include <sys/socket.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace vorn::tray::test {

class TrayWorld {
 public:
  TrayWorld();
  ~TrayWorld();
  TrayWorld(const TrayWorld&) = delete;

  const std::filesystem::path& root() const { return dir_.path(); }
  std::filesystem::path scm() const { return root() / "scm"; }
  std::filesystem::path data() const { return root() / "my data"; }  // a blank in the path, as on Windows
  std::filesystem::path database() const { return data() / "vorn access.db"; }
  std::filesystem::path windows_root() const { return root() / "windows"; }
  std::filesystem::path transcript() const { return root() / "transcript.jsonl"; }
  std::filesystem::path control() const { return root() / "control.fifo"; }

  // Installs the service with this registered command line (and start type).
  void install(const std::string& command_line, const std::string& start_type = "auto");
  // Installs the real program: `"<bin>/vorn_access" service "<database>" 127.0.0.1:0`.
  void install_real_service(const std::string& start_type = "auto");
  void put(const std::filesystem::path& file, const std::string& text);
  std::string get(const std::filesystem::path& file) const;
  // A loopback port that nothing listens on.
  static std::uint16_t closed_port();
  // Ends the started service if it still runs.
  void kill_service();

  // The FIFO's writer end (opened read-write, so writing never blocks on a reader).
  void send(const std::string& lines);
  // The transcript's lines as JSON texts.
  std::vector<std::string> transcript_lines() const;
  // Waits (real time, at most timeout_ms) until a transcript line contains the text; the line, or none.
  std::optional<std::string> wait_for_line(const std::string& needle, int timeout_ms = 60'000) const;
  // Pages open through a detached cmd.exe, so each open is awaited before the next one is asked for.
  std::string wait_for_opened(std::size_t lines, int timeout_ms = 60'000) const;

 private:
  vorn::test::TempDir dir_;
  int control_fd_ = -1;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_env_;
  void set_env(const char* name, const std::optional<std::string>& value);
};

}  // namespace vorn::tray::test

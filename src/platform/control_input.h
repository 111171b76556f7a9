#pragma once
// A named input another program writes commands into while this one runs (the tray's headless shell is driven so
// in tests): a FIFO here; on Windows a named pipe, or a file that grows. Read without waiting: a poll takes what
// has arrived and comes back at once.
#include <cstdint>
#include <filesystem>
#include <string>

#include "platform/result.h"

namespace vorn::platform {

class ControlInput {
 public:
  // Opens the input; the system's text when it cannot. A FIFO is held open for writing too, so that it never
  // reads as ended while no writer has it open.
  static Result<ControlInput> open(const std::filesystem::path& path);
  ControlInput(ControlInput&& other) noexcept : h_(other.h_) { other.h_ = -1; }
  ControlInput& operator=(ControlInput&& other) noexcept {
    if (this != &other) {
      close();
      h_ = other.h_;
      other.h_ = -1;
    }
    return *this;
  }
  ControlInput(const ControlInput&) = delete;
  ~ControlInput() { close(); }

  // The bytes that arrived since the last poll; empty when none did (or the input failed).
  std::string take_available();

 private:
  explicit ControlInput(std::intptr_t h) : h_(h) {}
  void close();
  std::intptr_t h_;  // the descriptor, or the Windows handle; -1 when closed
};

}  // namespace vorn::platform

// Controller test subcommands over fingerprint template memory: get-fingerprint-count, read-, copy- and
// compare-fingerprint-memory. Template bytes stay in memory and are wiped before they are released.
#include <fmt/format.h>

#include "app/test_commands.h"
#include "controller/fingerprint.h"
#include "core/parse.h"
#include "platform/console.h"

namespace vorn::app {

namespace {

std::string length_list(const std::vector<std::uint32_t>& lengths) {
  std::string out = "[";
  for (std::size_t i = 0; i < lengths.size(); ++i) {
    if (i) out += ", ";
    out += std::to_string(lengths[i]);
  }
  return out + "]";
}

// The templates of the source position written into the target position of the same controller. The set read is
// re-addressed to the target explicitly, so the write's own guards still hold: the target must be empty (it is
// never overwritten) and the write counts only when its read-back gives the same bytes.
Result<std::vector<std::uint32_t>> copy_to_position(const ControllerTarget& t, std::uint32_t source,
                                                    std::uint32_t target) {
  controller::TemplateSet read = TRY(controller::read_fingerprint_templates(t.address, t.station, source));
  controller::TemplateSet moved(read.lengths, std::move(read.data), target);
  release_template(read);
  auto written = controller::write_fingerprint_template(t.address, t.station, target, moved);
  release_template(moved);
  return written;
}

}  // namespace

Result<void> cmd_get_fingerprint_count(Args args) {
  ControllerTarget t = TRY(read_controller_target(args));
  std::optional<std::uint32_t> position;
  if (args.size() > 2 && args[2] != "all") position = TRY(core::parse_int<std::uint32_t>(args[2]));
  auto count = TRY(controller::read_fingerprint_count(t.address, t.station, position.value_or(controller::kAllPositions)));
  std::string label = position ? fmt::format("位置 {}", *position) : std::string("全部位置");
  platform::write_stdout(
      fmt::format("{}：該位置模板 {} 枚；全機模板 {} 枚\n", label, count.position_count, count.device_count));
  return {};
}

Result<void> cmd_read_fingerprint_memory(Args args) {
  ControllerTarget t = TRY(read_controller_target(args));
  auto position = TRY(core::parse_int<std::uint32_t>(args[2]));
  controller::TemplateSet set = TRY(controller::read_fingerprint_templates(t.address, t.station, position));
  platform::write_stdout(
      fmt::format("位置 {}：讀取 {} 枚 FMR；記錄長度 {} bytes；區塊總長 {} bytes。資料只在記憶體中並於離開時清除。\n", position,
                  set.lengths.size(), length_list(set.lengths), set.data.size()));
  release_template(set);
  return {};
}

Result<void> cmd_copy_fingerprint_memory(Args args) {
  ControllerTarget t = TRY(read_controller_target(args));
  auto source = TRY(core::parse_int<std::uint32_t>(args[2]));
  auto target = TRY(core::parse_int<std::uint32_t>(args[3]));
  auto lengths = TRY(copy_to_position(t, source, target));
  platform::write_stdout(
      fmt::format("位置 {} → {}：複製並讀回核對相符；FMR 長度 {} bytes。\n", source, target, length_list(lengths)));
  return {};
}

Result<void> cmd_compare_fingerprint_memory(Args args) {
  ControllerTarget t = TRY(read_controller_target(args));
  auto a_position = TRY(core::parse_int<std::uint32_t>(args[2]));
  auto b_position = TRY(core::parse_int<std::uint32_t>(args[3]));
  controller::TemplateSet a = TRY(controller::read_fingerprint_templates(t.address, t.station, a_position));
  auto b = controller::read_fingerprint_templates(t.address, t.station, b_position);
  if (!b) {
    release_template(a);
    return std::unexpected(b.error());
  }
  const bool equal = a.lengths == b->lengths && a.data == b->data;
  std::vector<std::uint32_t> lengths = a.lengths;
  release_template(a);
  release_template(*b);
  if (!equal) return fail("兩位置範本讀回不相符");
  platform::write_stdout(fmt::format("位置 {} 與 {}：範本逐位元組相符，FMR 長度 {} bytes。\n", a_position, b_position,
                                     length_list(lengths)));
  return {};
}

}  // namespace vorn::app

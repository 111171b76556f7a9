#include "controller/template_set.h"

#include "controller/bytes.h"
#include "platform/secure_random.h"

namespace vorn::controller {

void wipe_bytes(std::span<std::uint8_t> buffer) {
  if (!buffer.empty()) platform::wipe_memory(buffer.data(), buffer.size());
}

TemplateSet& TemplateSet::operator=(TemplateSet&& other) noexcept {
  if (this != &other) {
    wipe_bytes(data);
    lengths = std::move(other.lengths);
    data = std::move(other.data);
    position = other.position;
    other.lengths.clear();
    other.data.clear();
  }
  return *this;
}

TemplateSet::~TemplateSet() { wipe_bytes(data); }

void release_template(TemplateSet& set) {
  wipe_bytes(set.data);
  set.data.clear();
  set.data.shrink_to_fit();
  set.lengths.clear();
}

std::optional<std::uint32_t> fmr_record_length(ByteView b) {
  if (b.size() < 12 || b[0] != 0x46 || b[1] != 0x4D || b[2] != 0x52 || b[3] != 0x00) return std::nullopt;
  return be32(b, 8);
}

Result<TemplateSet> check_saved_templates(std::uint32_t position, std::vector<std::uint32_t> lengths, Bytes data) {
  bool sized = (lengths.size() == 1 || lengths.size() == 2) && data.size() == kTemplateBlock * lengths.size();
  for (std::uint32_t l : lengths) sized = sized && l >= 12 && l <= kTemplateBlock;
  if (!sized) {
    wipe_bytes(data);
    return fail("保存的指紋範本格式無效");
  }
  for (std::size_t i = 0; i < lengths.size(); ++i) {
    auto stored = fmr_record_length(ByteView(data).subspan(i * kTemplateBlock, kTemplateBlock));
    if (!stored || *stored != lengths[i]) {
      wipe_bytes(data);
      return fail("保存的範本格式標記無效");
    }
  }
  return TemplateSet(std::move(lengths), std::move(data), position);
}

}  // namespace vorn::controller

#pragma once
// Fingerprint templates held in memory. A template is a 384-byte block holding one finger minutiae record: it
// begins 46 4D 52 00 ("FMR" and a zero byte) and bytes 8-11 hold the record's length (BE, 12 to 384); the whole
// block is kept and written, the bytes after the record included. Template bytes are biometric data: every buffer
// that held them is wiped before it is released.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "controller/protocol.h"

namespace vorn::controller {

inline constexpr std::size_t kTemplateBlock = 384;
inline constexpr std::size_t kMaxTemplatesPerPosition = 2;

// Overwrites every byte with zero in a way the compiler may not remove.
void wipe_bytes(std::span<std::uint8_t> buffer);

// The templates of one user position, owned: the bytes are wiped when the set is released or destroyed.
struct TemplateSet {
  std::vector<std::uint32_t> lengths;  // one record length per template, in template order (0 to 2)
  Bytes data;                          // the 384-byte blocks one after another
  std::uint32_t position = 0;

  TemplateSet() = default;
  TemplateSet(std::vector<std::uint32_t> l, Bytes d, std::uint32_t p)
      : lengths(std::move(l)), data(std::move(d)), position(p) {}
  TemplateSet(TemplateSet&& other) noexcept = default;
  TemplateSet& operator=(TemplateSet&& other) noexcept;
  TemplateSet(const TemplateSet&) = delete;
  TemplateSet& operator=(const TemplateSet&) = delete;
  ~TemplateSet();
};

// Wipes the set's bytes and empties it.
void release_template(TemplateSet& set);

// True when the block begins with the FMR mark; its record length (bytes 8-11) otherwise none.
std::optional<std::uint32_t> fmr_record_length(ByteView block);

// The set of templates kept by the vault, after checking their form; on error `data` is wiped.
Result<TemplateSet> check_saved_templates(std::uint32_t position, std::vector<std::uint32_t> lengths, Bytes data);

}  // namespace vorn::controller

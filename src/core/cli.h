#pragma once
// The command line's shared pieces: the usage text, the argument-count check and the readers of the station,
// card and listen-address arguments.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace vorn::core {

// The version of this build: the project's version, unless a program's target sets its own (the update-test
// programs do, to be offered as a newer release). Defined in build_identity.cpp, which such a target compiles
// again with its own VORN_PROGRAM_VERSION.
extern const char* const kProgramVersion;
// The updater's pause between two health probes of a new version: 3000 ms; the update-test programs shorten it
// so that their 30 probes take seconds.
extern const std::int64_t kUpdateProbePauseMs;

// The 20-line usage text, lines joined by '\n', no final line feed.
const std::string& usage_text();

// Success when given >= required, else "參數不足", a line feed and the usage text.
Result<void> require_args(std::size_t given, std::size_t required);

// A station number 0..255: decimal digits with an optional '+'.
Result<std::uint8_t> parse_node_arg(std::string_view text);

// A card number: "high:low" (each half trimmed, low 16 bits of each kept), "0x..." hexadecimal, or decimal.
Result<std::uint32_t> parse_card_arg(std::string_view text);

// The listen address among the arguments after the first: the first of them when it holds ':' and no '@'.
std::optional<std::string> parse_listen_arg(std::span<const std::string> args_after_first);

}  // namespace vorn::core

#pragma once
// A seed: the people and fingerprints a simulator starts with, as text (the program reads it from --seed <file>),
// so a person trying the system, or a browser test, can start controllers that already hold cards and templates.
// One entry a line; blank lines and lines beginning with # are skipped:
//   user <station> <position> <card>          a record at the position holding the card (access mode 1)
//   fingerprint <station> <position> <count>  1 or 2 sample templates at the position (E series)
// The sample templates are 384-byte blocks in the form the reader keeps (FMR mark, record length 300), their
// bytes drawn from station, position and finger, so two positions never hold the same template.
#include <string_view>

#include "controller_sim/simulator.h"
#include "platform/result.h"

namespace vorn::sim {

// Applies every line, or none: a line that is not one of the entries above, or names a station the simulator does
// not have, gives "種子檔第 N 行：…" and leaves every station as it was.
Result<void> apply_seed(Simulator& sim, std::string_view text);

// The sample template of one finger, as a seed puts it.
Bytes seed_template(std::uint8_t station, std::uint16_t position, int finger);

}  // namespace vorn::sim

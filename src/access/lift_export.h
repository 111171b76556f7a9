#pragma once
// The legacy program's lift floor file of one car, which the lift page exports and imports. Text in Big5 (what
// Big5 cannot hold as a decimal numeric character reference) with CRLF line ends:
//   EANF,<pos>,<name>,0,<node>,0,1,  #Elevator ID,Name,Area,Node,Subnode,Flags
//   L0116,<16 names>,  #Floor 01 ~ 16 Label Name       (and L1732, L3348, L4964, whatever the boards)
//   U<position as 5 digits>,<names>,                     (one per person holding a floor of this car)
// <pos> is the car's 1-based place among all cars in id order, as two digits; a relay without floor is named
// "FL" and its number; a person's names are those of the car's floors with a relay, by relay. The file is named
// LiftFloor<pos>.txt.
#include <cstdint>
#include <string>

#include "core/db.h"

namespace vorn::access {

struct LiftFile {
  std::string name;
  std::string bytes;
};

// "找不到這部電梯，請重新整理" when no car has the id.
Result<LiftFile> handle_lifts_export(core::Db& db, std::int64_t car_id);

}  // namespace vorn::access

#include "controller/write_check.h"

namespace vorn::controller {

std::string_view write_check_text(WriteCheck outcome) {
  switch (outcome) {
    case WriteCheck::NoAck: return "寫入未取得 ACK，未讀回";
    case WriteCheck::ReadFailed: return "已寫入但讀回失敗，未能驗證；未自動重寫";
    case WriteCheck::Differs: return "讀回與寫入不符；未自動重寫";
    case WriteCheck::Matches: return "已讀回核對相符";
  }
  return "讀回與寫入不符；未自動重寫";
}

}  // namespace vorn::controller

/*
 * Maps an event function code to its display text through a table built at compile time, so a
 * lookup is one bounds check and one index.
 */
#include "controller/event_names.h"

#include <array>

namespace vorn::controller {

namespace {

constexpr std::string_view kOther = "其他事件";

constexpr std::array<std::string_view, 60> make_names() {
  std::array<std::string_view, 60> n{};
  // The fill comes first so that codes without a line of their own, such as 18, 19 and 30, give
  // the fallback text instead of an empty view.
  for (auto& x : n) x = kOther;
  n[0] = "拒絕｜卡片代碼不符";
  n[1] = "拒絕｜使用者密碼錯誤";
  n[2] = "拒絕｜密碼錯誤過多，鍵盤鎖定";
  n[3] = "拒絕｜卡片無效";
  n[4] = "拒絕｜不在通行時段";
  n[5] = "拒絕｜沒有此門權限";
  n[6] = "拒絕｜卡片已過期";
  n[7] = "拒絕｜超過通行次數";
  n[8] = "拒絕｜開門密碼錯誤";
  n[9] = "警報｜脅迫按鈕觸發";
  n[10] = "允許｜刷卡及密碼";
  n[11] = "允許｜刷卡";
  n[12] = "操作｜遠端開門";
  n[13] = "操作｜遠端關門";
  n[14] = "保全｜啟用";
  n[15] = "保全｜解除";
  n[16] = "出門｜按鈕已按下";
  n[17] = "警報｜控制器警報觸發";
  n[20] = "設備｜電源中斷";
  n[21] = "警報｜脅迫警報";
  n[22] = "求助｜警衛求助";
  n[23] = "允許｜清潔人員通行";
  n[24] = "設備｜電源恢復";
  n[25] = "故障｜門鎖操作失敗";
  n[26] = "設備｜讀卡機恢復";
  n[27] = "求助｜求助按鈕觸發";
  n[28] = "允許｜輸入密碼";
  n[29] = "設備｜感應訊號觸發";
  n[31] = "設備｜副讀卡機離線";
  n[32] = "設備｜副讀卡機上線";
  n[33] = "設定｜使用者密碼已變更";
  n[34] = "設定｜使用者密碼變更失敗";
  n[35] = "自動開門｜開始";
  n[36] = "自動開門｜結束";
  n[37] = "保全｜自動解除";
  n[38] = "保全｜自動啟用";
  n[39] = "允許｜指紋或指靜脈";
  n[40] = "拒絕｜指紋辨識失敗";
  n[49] = "節電器｜插拔卡";
  n[56] = "拒絕｜指紋辨識錯誤";
  n[59] = "拒絕｜門開啟時禁止刷卡";
  return n;
}

constexpr auto kNames = make_names();

}  // namespace

std::string_view event_func_name(std::uint8_t func_code) {
  // The bound is tested before the index: 59 is the last code looked up, 60 gives the fallback.
  return func_code < kNames.size() ? kNames[func_code] : kOther;
}

}  // namespace vorn::controller

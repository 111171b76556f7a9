/*
 * Holds a minimal sign-in page as one fixed string, built on the first call and handed out by
 * reference afterwards.
 */
#include "web/login_page.h"

namespace vorn::web {

const std::string& login_page_html() {
  static const std::string page =
      "<!doctype html>\n<html lang=\"zh-Hant\"><head><meta charset=\"utf-8\">"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\"><title>Vorn Access 登入</title></head>"
      "<body><main><h1>Vorn Access</h1><p>請先登入。</p></main></body></html>\n";
  return page;
}

}  // namespace vorn::web

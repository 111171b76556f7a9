// The people files over loopback HTTP with the program's routes on a temp database: the user-card layout and its
// save, the user-card export in its three forms (read back by our reader and by LibreOffice), the import template,
// the conversion of uploads back into the canonical table and on into the preview, and the legacy user file at
// its fixed place.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <fmt/format.h>

#include "../auth/auth_server.h"
#include "core/base64.h"
#include "core/big5.h"
#include "core/text.h"
#include "core/xlsx.h"
#include "people_io/user_card_export.h"
#include "support/db_fixture.h"
#include "support/libreoffice.h"
#include "support/temp_dir.h"

namespace vorn::people_io {
namespace {

namespace fs = std::filesystem;
using auth::test::Caller;
using auth::test::json_of;
using nlohmann::json;
using Rows = std::vector<std::vector<std::string>>;

const fs::path kFixtures = fs::path(VORN_PEOPLE_IO_FIXTURES);

// A file that can't be opened gives an empty string, not an error, so a missing fixture shows up
// in the checks that follow.
std::string file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Creates the parent folders first, so a test can name a deep path in a fresh temp directory.
void write_bytes(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A reply without the b64 member throws here. Data that doesn't decode records a failure and gives
// an empty string, so the test runs on.
std::string bytes_of(const json& reply) {
  auto decoded = core::base64_decode(reply.at("b64").get<std::string>());
  EXPECT_TRUE(decoded);
  return decoded ? std::string(decoded->begin(), decoded->end()) : std::string();
}

// The sheets of a workbook as our reader sees them, by part name.
std::map<std::string, Rows> sheets_of(const std::string& book) {
  auto entries = core::read_xlsx(book, core::is_sheet_part);
  EXPECT_TRUE(entries) << (entries ? "" : entries.error().message);
  std::map<std::string, Rows> out;
  if (!entries) return out;
  std::vector<std::string> shared;
  if (auto s = core::xlsx_entry(*entries, "xl/sharedStrings.xml")) shared = *core::read_shared_strings(*s);
  for (const auto& e : *entries) {
    // The filter also has to let the shared strings through, since cells refer to them; they are
    // not a sheet and get no rows of their own.
    if (!e.name.starts_with("xl/worksheets/")) continue;
    auto rows = core::read_sheet_rows(core::strip_xml_prefixes(e.data), shared, 100000, 100, false);
    EXPECT_TRUE(rows);
    for (const auto& r : *rows) {
      // The map entry appears with the first row, so a sheet without rows has no key in the
      // result.
      auto& row = out[e.name].emplace_back();
      for (const auto& c : r.cells) row.push_back(c.value);
    }
  }
  return out;
}

// A part that isn't in the book gives an empty string, in which the searches of the tests find
// nothing and so fail.
std::string entry_text(const std::string& book, const std::string& name) {
  auto entries = core::read_xlsx(book, [&](std::string_view n) { return n == name; });
  if (!entries || entries->empty()) return {};
  return entries->front().data;
}

class PeopleFilesHttp : public ::testing::Test {
 protected:
  // Members are built in the order they are declared: the database handle comes from the server,
  // and the callers are created in that database. Moving the server below them would break the
  // setup.
  auth::test::AuthServer server;
  core::Db db = server.db();
  // The three callers cover the permission cases: people with access, people alone, and neither.
  // The clerk can use the people routes but has no right to the access fields.
  Caller admin = auth::test::make_caller(db, "admin", "people,access");
  Caller clerk = auth::test::make_caller(db, "clerk", "people");
  Caller outsider = auth::test::make_caller(db, "outsider", "attendance");

  json get(const std::string& target, const Caller& who) { return json_of(server.get(target, who.headers(false))); }
  vorn::test::HttpResponse post(const std::string& target, const std::string& body, const Caller& who,
                                const std::string& type = "application/json") {
    auth::test::Headers h = who.headers(true);
    h.emplace_back("Origin", server.origin());
    h.emplace_back("Content-Type", type);
    return vorn::test::send_raw(server.port(), vorn::test::build_request(server.port(), "POST", target, h, body));
  }
  json save_format(const std::string& body) { return json_of(post("/api/people/format/save", body, admin)); }
  // The upload travels as base64 text, with the file name in the query. The name is not escaped,
  // so it must be plain enough for a URL.
  json convert(const std::string& name, std::string_view bytes, const Caller& who) {
    return json_of(post("/api/people/import/convert?name=" + name, core::base64_encode(bytes), who, "text/plain"));
  }
  json preview(const std::string& csv) {
    return json_of(post("/api/people/import/preview", csv, admin, "text/csv; charset=utf-8"));
  }
  // Returns nothing because a fatal assertion can be used only in a void function. It leaves this
  // helper but not the calling test.
  void exec(const std::string& sql) { ASSERT_TRUE(db.exec(sql)) << sql; }
  std::vector<std::string> rows(const std::string& q) { return vorn::test::db_rows(db, q); }
  // The person of the golden files: position 12, a card of halves 1 and 2, PIN 7, nothing else stored.
  void wang() {
    // card_tag packs both halves: 1 × 65536 + 2 = 65538, the same card that card_display shows as
    // 1:00002.
    exec("INSERT INTO users(user_no,name,emp_id,alias,card_tag,card_display,pin) "
         "VALUES(12,'王小明','A001','',65538,'1:00002',7)");
  }
  // One character stands for one slot, with an underscore for an empty slot, so a test can also
  // build an order that is too long or too short.
  static std::string format_body(const std::string& order, const std::string& extra = "") {
    std::string list;
    for (std::size_t i = 0; i < order.size(); ++i) {
      if (i) list += ',';
      list += order[i] == '_' ? std::string("\"\"") : fmt::format("\"{}\"", order[i]);
    }
    return "{\"order\":[" + list + "],\"headers\":{},\"separator\":\"tab\",\"from\":1,\"to\":65535,\"encoding\":\"big5\"" +
           extra + "}";
  }
};

TEST_F(PeopleFilesHttp, AFreshLayoutIsTheLegacyProgramsOwn) {
  json doc = get("/api/people/format", admin);
  EXPECT_EQ(doc["ok"], true);
  // The codes are not a plain run of the alphabet: W stands between M and O, and there is no N.
  EXPECT_EQ(doc["format"]["order"], json({"A", "B", "C", "D", "E", "F", "G", "H", "I", "J", "K", "L", "M", "W", "O", "P",
                                          "Q", "R"}));
  EXPECT_EQ(doc["format"]["separator"], "tab");
  EXPECT_EQ(doc["format"]["from"], 1);
  EXPECT_EQ(doc["format"]["to"], 65535);
  EXPECT_EQ(doc["format"]["encoding"], "big5");
  // The headers in use are filled in from the defaults here, while the default layout below
  // carries an empty object, since it overrides none of them.
  EXPECT_EQ(doc["format"]["headers"].size(), 22u);
  // The spelling is part of the legacy layout and must stay as it is.
  EXPECT_EQ(doc["format"]["headers"]["A"], "Addres");
  EXPECT_EQ(doc["default"]["headers"], json::object());
  EXPECT_EQ(doc["slots"], 18);
  ASSERT_EQ(doc["fields"].size(), 23u);
  EXPECT_EQ(doc["fields"][4], json({{"code", "E"}, {"label", "部門 1"}, {"default_header", "Dep.(1)"}, {"width", 16}}));
  // The upsert works whether or not the setting is stored already. The label of field E then
  // changes from department to room number, with no change to the layout itself.
  exec("INSERT INTO app_settings(key,value) VALUES('usage_scenario','lodging') "
       "ON CONFLICT(key) DO UPDATE SET value=excluded.value");
  EXPECT_EQ(get("/api/people/format", admin)["fields"][4]["label"], "房號");
  EXPECT_EQ(server.get("/api/people/format", outsider.headers(false)).status, "403 Forbidden");
}

TEST_F(PeopleFilesHttp, SavesAreValidatedReadStrictlyAndNormalised) {
  // Each body breaks one rule. In the fourth, M takes the place of C and so stands twice; as M may
  // repeat, the missing name is what gets reported. The later ones show that the separator is
  // case-sensitive, and that a missing member, a repeated member, a positional array, a bare
  // string and an empty body all count as invalid content.
  const std::vector<std::pair<std::string, std::string>> refused = {
      {format_body("ABBDEFGHIJKLMWOPQR"), "第 3 格的 B 重複；每個欄位只能排一次"},
      {format_body("ABCDEFGHIJKLMWOPQ"), "排列順序必須是 18 格"},
      {format_body("ABCDEFGHIJKLMWOPQRS"), "排列順序必須是 18 格"},
      {format_body("ABMDEFGHIJKLMWOPQR"), "排列順序要包含 C（姓名），匯入時才能核對人員"},
      {format_body("ABCDEFGHIJKLMWOPQX"), "第 18 格的代號無效"},
      {R"({"order":["A","B","C","","","","","","","","","","","","","","",""],"headers":{},"separator":"Tab","from":1,"to":9,"encoding":"big5"})",
       "間隔符號無效"},
      {R"({"order":["A","B","C","","","","","","","","","","","","","","",""],"headers":{},"separator":"tab","from":10,"to":9,"encoding":"big5"})",
       "卡片範圍要在 1 到 65535 之間，起始不能大於結束"},
      {R"({"order":["A","B","C","","","","","","","","","","","","","","",""],"headers":{"C":"a,b"},"separator":"tab","from":1,"to":9,"encoding":"big5"})",
       "C 的抬頭不能含 Tab、逗號、分號、引號或換行"},
      {R"({"order":["A","B","C"],"headers":{},"separator":"tab","from":1,"to":9})", "格式設定內容無效"},
      {R"({"order":["A"],"order":["A","B","C","","","","","","","","","","","","","","",""],"headers":{},"separator":"tab","from":1,"to":9,"encoding":"big5"})",
       "格式設定內容無效"},
      {R"([["A","B","C","","","","","","","","","","","","","","",""],{},"tab",1,9,"big5"])", "格式設定內容無效"},
      {R"("ABC")", "格式設定內容無效"},
      {"", "格式設定內容無效"},
  };
  for (const auto& [body, msg] : refused) EXPECT_EQ(save_format(body), json({{"ok", false}, {"msg", msg}})) << body;
  // No row at all, so none of the refused bodies was stored, not even in part.
  EXPECT_EQ(rows("SELECT COUNT(*) FROM app_settings WHERE key='people_io_format_v1'"), std::vector<std::string>{"0"});

  // Two M slots and an extra member are fine; blank headers and one repeating its default are not kept.
  const std::string body =
      R"({"comment":"x","order":["A","B","C","M","M","","","","","","","","","","","","",""],)"
      R"("headers":{"C":" 姓名 ","B":"Card #","D":"  "},"separator":"comma","from":5,"to":5,"encoding":"utf8"})";
  EXPECT_EQ(save_format(body), json({{"ok", true}, {"msg", "匯出入格式已儲存"}}));
  // The stored text is rebuilt from the fields read: the comment member is gone, the header of C
  // is trimmed, and B and D are dropped as a default and a blank.
  EXPECT_EQ(rows("SELECT value FROM app_settings WHERE key='people_io_format_v1'"),
            std::vector<std::string>{R"({"order":["A","B","C","M","M","","","","","","","","","","","","",""],"headers":{"C":"姓名"},"separator":"comma","from":5,"to":5,"encoding":"utf8"})"});
  // The audit target is the order with its empty slots left out.
  EXPECT_EQ(rows("SELECT target||'|'||outcome FROM auth_audit WHERE action='people_format_save'"),
            std::vector<std::string>{"ABCMM|ok"});
  json doc = get("/api/people/format", admin);
  EXPECT_EQ(doc["format"]["headers"]["C"], "姓名");
  // B was not stored, so this header comes from the defaults again when the layout is loaded.
  EXPECT_EQ(doc["format"]["headers"]["B"], "Card #");

  // A stored text the reader refuses loads as the default.
  exec("UPDATE app_settings SET value='{\"order\":[]}' WHERE key='people_io_format_v1'");
  // The last valid save used the comma, so a tab here shows that the default layout was loaded.
  EXPECT_EQ(get("/api/people/format", admin)["format"]["separator"], "tab");
}

TEST_F(PeopleFilesHttp, TheCsvExportOfOnePersonToTheByte) {
  wang();
  json doc = get("/api/people/export?type=csv&from=12&to=12", admin);
  ASSERT_EQ(doc["ok"], true) << doc;
  EXPECT_EQ(doc["mime"], "text/csv");
  EXPECT_EQ(doc["count"], 1);
  EXPECT_EQ(doc["notes"], json::array());
  EXPECT_TRUE(doc["name"].get<std::string>().starts_with("people_"));
  // The BOM comes first, and the 18 slots give 17 columns. Numbers are padded to fixed widths:
  // position and card halves to five digits, the PIN to four. A person without access settings
  // gets group 000, zone 00, level 00, the open dates 20000101 and 20791231N, and 0xxxx as the
  // mode.
  EXPECT_EQ(bytes_of(doc),
            "\xEF\xBB\xBF"
            "Addres,Card #,Name,PIN,Dep.(1),Group,Zone,UserID,Car #,Level,Begin,Expiry,Mode,VISA_ID,Address,TEL#1,TEL#2\r\n"
            "00012,00001:00002,王小明,0007,,000,00,A001,,00,20000101,20791231N,0xxxx,,,,\r\n");
  EXPECT_EQ(rows("SELECT target||'|'||outcome FROM auth_audit WHERE action='people_export'"),
            std::vector<std::string>{"12-12|csv"});
}

TEST_F(PeopleFilesHttp, TheExportsRefusalsAndItsCellRules) {
  wang();
  // Person 13 is made to hit the cell rules: a name with a formula sign, a comma and quotes, three
  // of the four mode flags set, a two-digit expiry year, and a start date that is not in the
  // calendar.
  exec("INSERT INTO users(user_no,name,emp_id,alias,card_tag,card_display,pin) VALUES(13,'-5,\"x\"','','',0,'',0);"
       "INSERT INTO user_access(user_no,mode,zone,group_id,patrol,fp_card_omit,card_fp_omit,expire_enable,antipassback,"
       "expire_y,expire_m,expire_d) VALUES(13,1,5,2,0,1,1,1,1,25,12,31);"
       "INSERT INTO legacy_user_profiles(user_no,valid_from) VALUES(13,'2025-02-30')");
  // The type is matched exactly, so upper case is refused just like a missing type.
  EXPECT_EQ(get("/api/people/export?type=CSV", admin), json({{"ok", false}, {"msg", "匯出檔案類型無效"}}));
  EXPECT_EQ(get("/api/people/export", admin), json({{"ok", false}, {"msg", "匯出檔案類型無效"}}));
  // Below the range, above the range, and reversed. An end that is left out takes its default, so
  // the first two fail on the one value given.
  for (const char* range : {"from=0", "to=70000", "from=500&to=20"})
    EXPECT_EQ(get(std::string("/api/people/export?type=csv&") + range, admin),
              json({{"ok", false}, {"msg", "匯出範圍要在 1 到 65535 之間，起始不能大於結束"}}));
  EXPECT_EQ(server.get("/api/people/export?type=csv", outsider.headers(false)).status, "403 Forbidden");
  // Refused exports, the forbidden one included, leave no audit row.
  EXPECT_EQ(rows("SELECT COUNT(*) FROM auth_audit WHERE action='people_export'"), std::vector<std::string>{"0"});

  json doc = get("/api/people/export?type=csv&from=13&to=13", admin);
  // The apostrophe guard goes on before the CSV quoting, so it sits inside the quotes. 30 February
  // falls back to 20000101, year 25 becomes 2025 with Y for expiry on, and the mode reads 1, x for
  // the patrol flag that is off, then three letters for the flags that are on.
  EXPECT_EQ(bytes_of(doc).substr(bytes_of(doc).find("\r\n") + 2),
            "00013,00000:00000,\"'-5,\"\"x\"\"\",0000,,002,05,,,00,20000101,20251231Y,1xFTD,,,,\r\n");

  // from=abc counts as 1.
  json book = get("/api/people/export?type=xlsx&from=abc", admin);
  // Both people are in the file, so the unreadable start did not shorten the range; the audit row
  // shows it as 1-65535.
  EXPECT_EQ(book["count"], 2);
  EXPECT_EQ(rows("SELECT target||'|'||outcome FROM auth_audit WHERE action='people_export' ORDER BY id DESC LIMIT 1"),
            std::vector<std::string>{"1-65535|xlsx"});
}

TEST_F(PeopleFilesHttp, TheWorkbookExportReadsBackHereAndInLibreOffice) {
  wang();
  json doc = get("/api/people/export?type=xlsx", admin);
  ASSERT_EQ(doc["ok"], true);
  EXPECT_EQ(doc["mime"], "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet");
  const std::string book = bytes_of(doc);
  // The second row ends after the mode: its four trailing empty cells are not read back, while the
  // empty cells in the middle keep their place.
  const Rows want = {
      {"Addres", "Card #", "Name", "PIN", "Dep.(1)", "Group", "Zone", "UserID", "Car #", "Level", "Begin", "Expiry", "Mode",
       "VISA_ID", "Address", "TEL#1", "TEL#2"},
      {"00012", "00001:00002", "王小明", "0007", "", "000", "00", "A001", "", "00", "20000101", "20791231N", "0xxxx"}};
  EXPECT_EQ(sheets_of(book)["xl/worksheets/sheet1.xml"], want);
  EXPECT_NE(entry_text(book, "xl/workbook.xml").find("name=\"人員\""), std::string::npos);
  // The third column is the name, set to a width of 32.
  EXPECT_NE(entry_text(book, "xl/worksheets/sheet1.xml").find("<col min=\"3\" max=\"3\" width=\"32"), std::string::npos);

  const std::string office = vorn::test::find_libreoffice();
  // The skip comes after the checks with our own reader, so those run on a machine without
  // LibreOffice too.
  if (office.empty()) GTEST_SKIP() << "libreoffice is not installed (scripts/setup installs libreoffice-calc)";
  vorn::test::TempDir tmp;
  write_bytes(tmp.path() / "people.xlsx", book);
  auto csv = vorn::test::convert_with_libreoffice(tmp, office, tmp.path() / "people.xlsx",
                                                  "csv:Text - txt - csv (StarCalc):44,34,76,1", "csv");
  // The same expected table as for our own reader, so the two must agree cell for cell.
  EXPECT_EQ(vorn::test::parse_csv(file_bytes(csv)), want);
}

TEST_F(PeopleFilesHttp, TheTextExportInBig5AndInUtf8) {
  // The emoji has no Big5 form, and the comma in the address matters once the separator is a
  // comma; one person thus serves both halves of the test.
  exec("INSERT INTO users(user_no,name,emp_id,alias,card_tag,card_display,pin) VALUES(3,'陳😀文','E3','',0,'',0);"
       "INSERT INTO legacy_user_profiles(user_no,address) VALUES(3,'台北市,中正區')");
  json big5 = get("/api/people/export?type=txt", admin);
  ASSERT_EQ(big5["ok"], true) << big5;
  EXPECT_EQ(big5["mime"], "text/plain");
  EXPECT_TRUE(big5["name"].get<std::string>().starts_with("UserCard_"));
  EXPECT_EQ(big5["notes"], json({"1 個字不在 Big5 字集，已換成「?」；需要保留請在格式設定改用 UTF-8"}));
  // Decoded to UTF-8 first, so the literals below can be compared as text.
  const std::string text = core::big5_decode(bytes_of(big5));
  const std::string header = text.substr(0, text.find("\r\n"));
  // In the text form the headers are padded to the width of their columns as well, the last one
  // included.
  EXPECT_EQ(header, "Addres\tCard #     \tName                          \tPIN   \tDep.(1)         \tGroup \tZone  \t"
                    "UserID      \tCar #           \tLevel \tBegin     \tExpiry    \tMode  \tVISA_ID             \t"
                    "_<Address                                 >_\tTEL#1               \tTEL#2               ");
  const std::string line = text.substr(header.size() + 2);
  // Padding counts characters, not bytes: three characters and 27 spaces fill the 30 of the name
  // column. The question mark counts as one.
  EXPECT_TRUE(line.starts_with("00003 \t00000:00000\t陳?文" + std::string(27, ' ') + "\t0000  \t")) << line;
  // The separator is still a tab here, so the comma in the address is left alone.
  EXPECT_NE(line.find("台北市,中正區"), std::string::npos);

  ASSERT_EQ(save_format(R"({"order":["A","B","C","D","E","F","G","H","I","J","K","L","M","W","O","P","Q","R"],)"
                        R"("headers":{},"separator":"comma","from":1,"to":65535,"encoding":"utf8"})")["ok"],
            true);
  json utf8 = get("/api/people/export?type=txt", admin);
  // The emoji now fits the encoding, so its note is gone. The comma has become the separator, and
  // the address is changed so that it can't split into two columns.
  EXPECT_EQ(utf8["notes"], json({"1 個欄位含有間隔符號或換行，已換成全形符號或空白"}));
  const std::string raw = bytes_of(utf8);
  EXPECT_NE(raw.find("陳😀文"), std::string::npos);
  EXPECT_NE(raw.find("台北市，中正區"), std::string::npos);
}

TEST_F(PeopleFilesHttp, ATextExportConvertsBackWithoutTheAccessRightAndPreviews) {
  wang();
  // The admin exports and the clerk converts, so the file holds access columns that the converting
  // user has no right to.
  const std::string txt = bytes_of(get("/api/people/export?type=txt&from=12&to=12", admin));
  json doc = convert("UserCard.txt", txt, clerk);
  ASSERT_EQ(doc["ok"], true) << doc;
  EXPECT_EQ(doc["formatted"], true);
  std::string want =
      "user_no,name,emp_id,alias,card,pin,department,car_no,access_level,valid_from,national_id,address,phone,phone2,"
      "birthday,department2_name,attendance_group_name,policy_mode,policy_group,policy_zone,policy_patrol,"
      "policy_fp_only,policy_card_only,policy_apb,policy_expire,policy_expire_enable\r\n"
      "\"12\",\"王小明\",\"A001\",\"\",\"00001:00002\",\"0007\",\"\",\"\",\"00\"";
  // Nine cells above and 17 empty ones make the 26 columns. The exported start date 20000101 comes
  // back empty, as it stands for no date, and the nine policy cells are empty because the clerk
  // lacks the access right.
  for (int i = 0; i < 17; ++i) want += ",\"\"";
  EXPECT_EQ(doc["csv"], want);
  // Both notes concern data left out: a last column that is wholly blank keeps the stored values,
  // and the access fields are not taken from this user.
  EXPECT_EQ(doc["notes"], json({"檔案最後一欄（R 聯絡電話（2））都是空白；701 匯出時最後一欄一定沒有資料，這一欄保留原值、不會被清空",
                                "你的帳號沒有門禁權限，檔案中的管制模式、門組與時段不匯入。"}));
  json shown = preview(doc["csv"].get<std::string>());
  ASSERT_EQ(shown["ok"], true) << shown;
  ASSERT_EQ(shown["rows"].size(), 1u);
  EXPECT_EQ(shown["rows"][0]["user_no"], 12);
  EXPECT_EQ(shown["rows"][0]["name"], "王小明");
}

TEST_F(PeopleFilesHttp, EveryExportFormConvertsAndPreviewsBackToTheSamePeople) {
  wang();
  // The second person has no card, so the round trip also covers 00000:00000, which must not make
  // a named person look like an empty position.
  exec("INSERT INTO users(user_no,name,emp_id,alias,card_tag,card_display,pin) VALUES(40,'陳大文','B7','',0,'',0)");
  for (const char* type : {"csv", "xlsx", "txt"}) {
    json file = get(std::string("/api/people/export?type=") + type, admin);
    json doc = convert("back." + std::string(type), bytes_of(file), admin);
    ASSERT_EQ(doc["ok"], true) << type << doc;
    EXPECT_EQ(doc["formatted"], true) << type;
    json shown = preview(doc["csv"].get<std::string>());
    ASSERT_EQ(shown["ok"], true) << type << shown;
    ASSERT_EQ(shown["rows"].size(), 2u) << type;
    // The exports write 00001:00002; the preview shows the card in its short form, 1:00002, again.
    EXPECT_EQ(shown["rows"][0]["user_no"].dump() + shown["rows"][0]["name"].get<std::string>() +
                  shown["rows"][0]["card"].get<std::string>(),
              "12王小明1:00002")
        << type;
    EXPECT_EQ(shown["rows"][1]["user_no"].dump() + shown["rows"][1]["name"].get<std::string>(), "40陳大文") << type;
  }
}

// Cells a spreadsheet would run as formulas, and cells the user typed with a leading apostrophe: every export
// form, converted and applied back, leaves the person exactly as stored.
TEST_F(PeopleFilesHttp, EveryExportFormAppliesBackToTheSameStoredTexts) {
  // SQL doubles a quote inside a literal, so '''@王' stores '@王, with one leading apostrophe typed
  // by the user.
  exec("INSERT INTO users(user_no,name,emp_id,alias,card_tag,card_display,pin) VALUES(21,'''@王','-A7','',0,'',0);"
       "INSERT INTO person_identity(user_no) VALUES(21);"
       "INSERT INTO legacy_user_profiles(user_no,national_id,address,phone,phone2,car_no) "
       "VALUES(21,'''-B8','=SUM(1)','+886912345678','@x','''abc')");
  const std::string users = "SELECT name||'|'||emp_id FROM users";
  const std::string profile = "SELECT national_id||'|'||address||'|'||phone||'|'||phone2||'|'||car_no FROM "
                              "legacy_user_profiles";
  const std::vector<std::string> stored_user = rows(users), stored_profile = rows(profile);
  // Checks the starting texts themselves; a slip in the SQL quoting would otherwise go unnoticed,
  // as the later checks only compare before and after.
  ASSERT_EQ(stored_user, std::vector<std::string>{"'@王|-A7"});
  ASSERT_EQ(stored_profile, std::vector<std::string>{"'-B8|=SUM(1)|+886912345678|@x|'abc"});

  // The CSV guards every formula-like cell, a typed apostrophe before one included; 'abc needs no guard.
  const std::string csv = bytes_of(get("/api/people/export?type=csv&from=21&to=21", admin));
  // '@王 turns into ''@王 because a formula sign follows its apostrophe, while 'abc stays as typed.
  // Without the second apostrophe the import could not tell a typed one from the guard.
  EXPECT_EQ(csv.substr(csv.find("\r\n") + 2),
            "00021,00000:00000,''@王,0000,,000,00,'-A7,'abc,00,20000101,20791231N,0xxxx,''-B8,'=SUM(1),"
            "'+886912345678,'@x\r\n");

  // The rounds build on each other: each one exports what the previous one applied, so a change in
  // any form would also carry into the next.
  for (const char* type : {"csv", "xlsx", "txt"}) {
    json file = get(std::string("/api/people/export?type=") + type + "&from=21&to=21", admin);
    json doc = convert("back." + std::string(type), bytes_of(file), admin);
    ASSERT_EQ(doc["ok"], true) << type << doc;
    ASSERT_EQ(doc["formatted"], true) << type;
    auto applied = post("/api/people/import/apply?mode=update", doc["csv"].get<std::string>(), admin,
                        "text/csv; charset=utf-8");
    ASSERT_EQ(applied.status, "200 OK") << type << applied.body;
    // One update and nothing added or skipped: the row was matched to the stored person and really
    // went through the apply step.
    EXPECT_TRUE(json_of(applied)["msg"].get<std::string>().starts_with("已匯入 0 位、更新 1 位、略過 0 位。")) << type;
    EXPECT_EQ(rows(users), stored_user) << type;
    EXPECT_EQ(rows(profile), stored_profile) << type;
  }
  // A later table that names the person by employee number alone still finds that person.
  json shown = preview("name,emp_id\n甲,-A7\n");
  // The employee number is given here without a guard and must match the stored -A7, so the
  // earlier rounds can't have left an apostrophe in it.
  ASSERT_EQ(shown["ok"], true) << shown;
  EXPECT_EQ(shown["rows"][0]["user_no"], 21);
}

TEST(CsvFormulaGuard, TheConversionTakesOffExactlyWhatTheExportPutOn) {
  struct Case {
    std::string typed, written;
  };
  // A guard is needed when a formula sign follows any leading blanks and apostrophes: ' +1 gets
  // one, but a lone apostrophe and a-b do not. The ideographic space counts as a blank here too.
  const std::vector<Case> cases = {
      {"-A7", "'-A7"},  {"+886912345678", "'+886912345678"}, {"=SUM(1)", "'=SUM(1)"}, {"@x", "'@x"},
      {" -5", "' -5"},  {"'-A7", "''-A7"},                   {"''=x", "'''=x"},        {"' +1", "'' +1"},
      {"'abc", "'abc"}, {"'", "'"},                          {"''", "''"},             {"abc", "abc"},
      {"a-b", "a-b"},   {"", ""},                            {"\u3000=x", "'\u3000=x"},
  };
  for (const Case& c : cases) {
    const std::string written = (csv_cell_needs_guard(c.typed) ? "'" : "") + c.typed;
    EXPECT_EQ(written, c.written) << c.typed;
    // Taking the guard off also trims, so the typed text is trimmed before comparing: a typed
    // blank and -5 is written with a guard and comes back as -5.
    EXPECT_EQ(unguard_csv_cell(written), core::trim_unicode_space(c.typed)) << c.typed;
  }
  // A guarded cell of a file written elsewhere loses its apostrophe as well.
  EXPECT_EQ(unguard_csv_cell(" '-5 "), "-5");
}

TEST_F(PeopleFilesHttp, TheImportTemplateHasItsThreeSheets) {
  // The names Abd and abc differ in case to test the sorting, and the inactive department must not
  // be offered as a choice.
  exec("INSERT INTO hr_departments(name) VALUES('業務部'),('Abd'),('abc');"
       "INSERT INTO hr_departments(name,active) VALUES('舊部門',0);INSERT INTO hr_positions(name) VALUES('工程師')");
  EXPECT_EQ(server.get("/api/people/import/template", outsider.headers(false)).status, "403 Forbidden");
  json doc = get("/api/people/import/template", clerk);
  ASSERT_EQ(doc["ok"], true);
  EXPECT_EQ(doc["name"], "people_template.xlsx");
  EXPECT_EQ(doc["mime"], "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet");
  const std::string book = bytes_of(doc);
  auto sheets = sheets_of(book);
  ASSERT_EQ(sheets.size(), 3u);
  // One row only: the sheet to fill in has its 18 headings and no sample person.
  EXPECT_EQ(sheets["xl/worksheets/sheet1.xml"],
            (Rows{{"用戶位置", "工號", "姓名", "別名", "卡號", "密碼", "部門", "職稱", "到職日", "離職日", "任職狀態",
                   "手機", "Email", "性別", "生日", "身分證字號", "地址", "車號"}}));
  EXPECT_EQ(sheets["xl/worksheets/sheet2.xml"].size(), 21u);
  // Sorted without regard to case, so abc comes before Abd, which plain byte order would reverse.
  // Shorter lists are filled up with empty cells.
  EXPECT_EQ(sheets["xl/worksheets/sheet3.xml"],
            (Rows{{"部門", "職稱", "任職狀態"}, {"abc", "工程師", "在職"}, {"Abd", "", "待離職"}, {"業務部", "", "已離職"}}));
  const std::string sheet1 = entry_text(book, "xl/worksheets/sheet1.xml");
  // The drop-down ranges follow the length of their lists: three departments end at row 4, one
  // position ends at row 2. A longer range would offer blank choices.
  EXPECT_NE(sheet1.find("'選項'!$A$2:$A$4"), std::string::npos);
  EXPECT_NE(sheet1.find("'選項'!$B$2:$B$2"), std::string::npos);
  EXPECT_NE(sheet1.find("'選項'!$C$2:$C$4"), std::string::npos);

  const std::string office = vorn::test::find_libreoffice();
  if (office.empty()) GTEST_SKIP() << "libreoffice is not installed (scripts/setup installs libreoffice-calc)";
  vorn::test::TempDir tmp;
  write_bytes(tmp.path() / "people_template.xlsx", book);
  // The flat format is one plain XML text, so sheet names, the hidden sheet and the list rules can
  // be found by a simple search.
  const std::string flat = file_bytes(
      vorn::test::convert_with_libreoffice(tmp, office, tmp.path() / "people_template.xlsx", "fods", "fods"));
  for (const char* name : {"table:name=\"人員\"", "table:name=\"欄位說明\"", "table:name=\"選項\"", "table:display=\"false\"",
                           "of:cell-content-is-in-list([$選項.$A$2:.$A$4])",
                           "of:cell-content-is-in-list([$選項.$B$2:.$B$2])",
                           "of:cell-content-is-in-list([$選項.$C$2:.$C$4])"})
    EXPECT_NE(flat.find(name), std::string::npos) << name;
}

TEST_F(PeopleFilesHttp, TheConversionOfUploads) {
  exec("INSERT INTO hr_departments(name) VALUES('業務部')");
  // A workbook saved by LibreOffice in the default layout: numbers as numeric cells, empty cells left out.
  json book = convert("people.XLSX", file_bytes(kFixtures / "libreoffice_usercard.xlsx"), clerk);
  ASSERT_EQ(book["ok"], true) << book;
  EXPECT_EQ(book["formatted"], true);
  const std::string csv = book["csv"];
  const auto lines = [](const std::string& text) {
    std::vector<std::string> out;
    // The bound includes the end of the text, so a closing line break would give one more, empty
    // line. The count of three below therefore also shows that the CSV ends without one.
    for (std::size_t at = 0; at <= text.size();) {
      std::size_t end = text.find("\r\n", at);
      if (end == std::string::npos) end = text.size();
      out.push_back(text.substr(at, end - at));
      at = end + 2;
    }
    return out;
  };
  auto got = lines(csv);
  ASSERT_EQ(got.size(), 3u) << csv;
  const std::string nine_empty = R"(,"","","","","","","","","")";
  // Numeric cells have lost their leading zeros, so the PIN is 7 and the level is 0, unlike the
  // padded text of an export.
  EXPECT_EQ(got[1], R"("12","王小明","A001","","00001:00002","7","","","0","","","","0912345678","","","","")" + nine_empty);
  // The department cell is empty because its name is not in the database; the row is still
  // converted, and a note names the row and the position.
  EXPECT_EQ(got[2], R"("14","陳大文","A002","","12345:00001","","","ABC-1234","0","2025-03-01","","台北市","","","","","")" +
                        nine_empty);
  EXPECT_EQ(book["notes"], json({"略過範圍 1～65535 以外的位址 1 筆", "略過空位 1 筆（卡號 00000:00000 且姓名空白）",
                                 "你的帳號沒有門禁權限，檔案中的管制模式、門組與時段不匯入。",
                                 "第 4 列（#14）：部門「不存在的部門」不存在，這一欄不匯入（不會自動新增部門）"}));

  // Text files in Big5 and UTF-8 without a header line, tab-separated as the default layout says.
  const std::string line = "00007\t00000:00001\t林雅婷\t0000\t業務部\t000\t00\tE7\t\t00\t20000101\t20791231N\t0xxxx\t\t\t\t\r\n";
  const std::string want7 = R"("7","林雅婷","E7","","00000:00001","","業務部","","00","")";
  // The same line in both encodings must give the same result, with no hint about the encoding in
  // the request.
  for (const std::string& bytes : {core::big5_encode(line), line}) {
    json doc = convert("a.txt", bytes, clerk);
    ASSERT_EQ(doc["ok"], true) << doc;
    // The leading line break shows that the row follows a heading, which the conversion adds
    // itself, as the input had none.
    EXPECT_TRUE(doc["csv"].get<std::string>().find("\r\n" + want7 + ",") != std::string::npos) << doc["csv"];
  }

  // A canonical table passes through; a user-card CSV without its header row does too.
  json plain = convert("t.csv", "\xEF\xBB\xBFname,user_no\n王小明,5\n", clerk);
  // The BOM is dropped, and the cells are quoted and joined by CRLF, but the columns keep their
  // own order and formatted is false.
  EXPECT_EQ(plain, json({{"csv", "\"name\",\"user_no\"\r\n\"王小明\",\"5\""}, {"formatted", false}, {"notes", json::array()},
                         {"ok", true}}));

  // The refusals, each before the table is converted.
  EXPECT_EQ(json_of(post("/api/people/import/convert?name=a.csv", "QUJD*", clerk, "text/plain")),
            json({{"ok", false}, {"msg", "檔案內容編碼無效"}}));
  // Blanks and line breaks inside the base64 text are ignored, and the surplus padding sign does
  // no harm.
  EXPECT_EQ(json_of(post("/api/people/import/convert?name=a.csv", " QU\nJD=", clerk, "text/plain"))["ok"], true);
  EXPECT_EQ(convert("x.csv", "", clerk), json({{"ok", false}, {"msg", "檔案沒有資料"}}));
  // The only line of the file is called row 2: rows are counted as if a heading stood above them.
  EXPECT_EQ(convert("x.txt", "00007\t00000:00001\n", clerk)["msg"],
            "第 2 列有 2 欄，格式設定是 17 欄；請確認「人員設定 → 匯出入格式」和檔案的排列順序、間隔符號相同");
  // Three values and 14 tabs make 17 columns, so the row passes the column check and reaches the
  // one for the position.
  EXPECT_EQ(convert("x.txt", "7A\t1:1\t甲" + std::string(14, '\t') + "\n", clerk)["msg"], "第 2 列：位址「7A」不是數字");
  // The body is valid base64, so permission alone is the reason for the refusal.
  EXPECT_EQ(post("/api/people/import/convert?name=x.csv", "YQ==", outsider, "text/plain").status, "403 Forbidden");
}

TEST_F(PeopleFilesHttp, AWorkbookPastTheReadersCapsIsRefused) {
  // 300 rows each reaching the last column: 300 × 16,384 cells is past what one read may store.
  std::string sheet = "<worksheet><sheetData>";
  // A row holds one cell, but in the last column, XFD. A reader that fills the gaps needs
  // 4,915,200 cells for a sheet of a few kilobytes.
  for (int i = 1; i <= 300; ++i) sheet += "<row r=\"" + std::to_string(i) + "\"><c r=\"XFD" + std::to_string(i) + "\"/></row>";
  sheet += "</sheetData></worksheet>";
  // A container of stored entries holding the crafted sheet.
  const auto stored_zip = [](const std::vector<std::pair<std::string, std::string>>& parts) {
    std::string out, central;
    for (const auto& [name, data] : parts) {
      // The offset must be taken before the entry is appended, as the central directory points to
      // the start of its local header.
      const auto offset = static_cast<std::uint32_t>(out.size());
      std::string local = core::write_zip_header(core::kZipLocalSignature, false, 0, data.size(), data.size(),
                                                 static_cast<std::uint16_t>(name.size()));
      // The data goes in uncompressed, so the method in the header must be 0 or the reader would
      // try to inflate plain XML.
      local[8] = 0;  // method: stored
      out += local + name + data;
      std::string entry = core::write_zip_header(core::kZipCentralSignature, true, 0, data.size(), data.size(),
                                                 static_cast<std::uint16_t>(name.size()));
      // The method is two bytes further on in a central entry, which begins with one more version
      // field.
      entry[10] = 0;
      entry.append(10, '\0');  // comment length, disk, internal and external attributes
      for (int i = 0; i < 4; ++i) entry += static_cast<char>((offset >> (8 * i)) & 0xFF);
      central += entry + name;
    }
    // The end record closes the container, and a reader starts from it. Its fields have a fixed
    // order, so the appends below can't be swapped.
    std::string end = "PK\x05\x06";
    end.append(4, '\0');
    const auto count = static_cast<std::uint16_t>(parts.size());
    // The count is written twice: entries on this disk and entries in all.
    for (int k = 0; k < 2; ++k) end += std::string{static_cast<char>(count & 0xFF), static_cast<char>(count >> 8)};
    // The directory is put right after the entries, so their total length is also where it starts.
    const auto size = static_cast<std::uint32_t>(central.size()), at = static_cast<std::uint32_t>(out.size());
    for (std::uint32_t v : {size, at})
      for (int i = 0; i < 4; ++i) end += static_cast<char>((v >> (8 * i)) & 0xFF);
    end.append(2, '\0');
    return out + central + end;
  };
  json doc = convert("big.xlsx", stored_zip({{"xl/worksheets/sheet1.xml", sheet}}), clerk);
  EXPECT_EQ(doc, json({{"ok", false}, {"msg", "Excel 檔案內容過大，請拆分後再匯入"}}));
}

TEST_F(PeopleFilesHttp, TheLegacyUserFileAtItsFixedPlace) {
  vorn::test::TempDir root;
  // The pointer may become invalid once the variable is set, so its text is copied first.
  // Afterwards the pointer serves only to tell whether the variable was set at all.
  const char* saved = std::getenv("VORN_WINDOWS_ROOT");
  const std::string before = saved ? saved : "";
  ::setenv("VORN_WINDOWS_ROOT", root.path().c_str(), 1);
  // Under the replaced root, drive C is a plain folder with that name.
  const fs::path usr = root.path() / "C" / "Program Files (x86)" / "701Kelvo" / "Default.usr";

  json missing = json_of(server.get("/api/people/import/default-usr", clerk.headers(false)));
  EXPECT_EQ(missing["ok"], false);
  // The message shows the Windows path and not the temp folder behind it. The end, after the
  // colon, is not compared.
  EXPECT_TRUE(missing["msg"].get<std::string>().starts_with("無法讀取 C:\\Program Files (x86)\\701Kelvo\\Default.usr："))
      << missing;

  // Record 1: PIN 1234, card halves 1 and 2, the name 王小明 and the employee number A001.
  std::string file(2 * 576, '\0');
  std::string r(576, '\0');
  r[0] = static_cast<char>(1234 & 0xFF);
  r[1] = static_cast<char>(1234 >> 8);
  // The low half is at offset 2 and the high half at 12, so these two bytes make card 1:00002.
  r[2] = 2;
  r[12] = 1;
  // The position is a copy that moves two bytes with each unit, low byte first.
  const auto put = [&](std::size_t at, std::u16string_view text) {
    for (char16_t c : text) {
      r[at++] = static_cast<char>(c & 0xFF);
      r[at++] = static_cast<char>(c >> 8);
    }
  };
  put(16, u"A001");
  put(56, u"王小明");
  // Bytes 576 to 1151 are record 1, user position 1; record 0 stays blank.
  file.replace(576, 576, r);
  write_bytes(usr, file);
  auto reply = server.get("/api/people/import/default-usr", clerk.headers(false));
  EXPECT_EQ(reply.status, "200 OK");
  // On success this route answers with the CSV itself. Refusals come as JSON, so the tests read
  // the two in different ways.
  EXPECT_EQ(reply.header("Content-Type").value_or(""), "text/csv; charset=utf-8");
  EXPECT_EQ(reply.body,
            "user_no,name,emp_id,alias,card,pin,gender,birthday,national_id,phone,email,address,car_no,department1,"
            "department2,attendance_group,time_zone,door_group,access_level,access_mode,valid_from,valid_to,"
            "expiry_enabled,department1_name,department2_name,attendance_group_name\r\n"
            "\"1\",\"王小明\",\"A001\",\"\",\"1:00002\",\"1234\",\"0\",\"\",\"\",\"\",\"\",\"\",\"\",\"0\",\"0\",\"0\","
            "\"0\",\"0\",\"0\",\"0\",\"\",\"\",\"0\",\"\",\"\",\"\"\r\n");

  // One byte more than two whole records makes the length invalid.
  write_bytes(usr, file + "x");
  auto refused = server.get("/api/people/import/default-usr", clerk.headers(false));
  EXPECT_EQ(refused.status, "400 Bad Request");
  EXPECT_EQ(json_of(refused), json({{"ok", false}, {"msg", "Default.usr 格式不符（檔案長度不是 576 位元組紀錄的整數倍）"}}));

  // A name list beside it is named by its Windows path too, as the user knows the folder.
  write_bytes(usr, file);
  write_bytes(usr.parent_path() / "Default.wrkName", std::string(100, '\0'));
  auto list = server.get("/api/people/import/default-usr", clerk.headers(false));
  EXPECT_EQ(list.status, "400 Bad Request");
  EXPECT_EQ(json_of(list), json({{"ok", false},
                                 {"msg", "C:\\Program Files (x86)\\701Kelvo\\Default.wrkName 的 701 代碼名稱表長度不符；"
                                         "未套用不明對照"}}));
  // The name list of the wrong length is still there, yet the error below names Default.usrdep, so
  // that file is read first.
  fs::create_directory(usr.parent_path() / "Default.usrdep");  // present but unreadable as a file
  const std::string unreadable = json_of(server.get("/api/people/import/default-usr", clerk.headers(false)))["msg"];
  EXPECT_TRUE(unreadable.starts_with("無法讀取 C:\\Program Files (x86)\\701Kelvo\\Default.usrdep：")) << unreadable;

  auto forbidden = server.get("/api/people/import/default-usr", outsider.headers(false));
  // The folder is still broken at this point, so the answer shows that permission is checked
  // before the files are read.
  EXPECT_EQ(forbidden.status, "403 Forbidden");
  EXPECT_EQ(json_of(forbidden), json({{"ok", false}, {"msg", "需要管理者權限"}}));
  // An empty value and no value are different states, so a variable that was not set before is
  // removed, not set to an empty text.
  if (saved) {
    ::setenv("VORN_WINDOWS_ROOT", before.c_str(), 1);
  } else {
    ::unsetenv("VORN_WINDOWS_ROOT");
  }
}

}  // namespace
}  // namespace vorn::people_io

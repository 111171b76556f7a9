#pragma once
// A payroll month to calculate: May 2025, closed in attendance the way the month close writes it, with small
// reviewed official tables written for it and three monthly people whose amounts the tests work out by hand:
//   1 王小明  base 45,000, a 3,000 allowance withheld monthly and counted as company salary;
//   2 李美華  base 40,000 by the 5 % method, a 100,000 year-end bonus (an 80,000 bonus paid in February before
//             it, a 2024 bonus that no longer counts) and a 5,000 advance deducted;
//   3 陳大同  base 150,000 with a 100,000 non-monthly project award.
// Rows are written directly, as the routes that own them would store them.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "attendance/period_close.h"
#include "core/db.h"
#include "core/sha256.h"

namespace vorn::payroll::test {

struct FixtureTable {
  const char* key;
  std::string payload;
};

inline std::vector<FixtureTable> fixture_tables() {
  return {
      {"labor_grade", R"([{"序號":"1","月投保薪資":"40,100"},{"序號":"2","月投保薪資":"45,800"}])"},
      {"labor_share",
       R"([{"投保薪資":"40100","勞工應負擔保費金額":"1,003","單位應負擔保費金額":"3,509"},)"
       R"({"投保薪資":45800,"勞工應負擔保費金額":1145,"單位應負擔保費金額":4008}])"},
      {"labor_disaster_rate", R"([{"費率編號":"01","行業類別":"製造業","災保費率%":"0.21"}])"},
      {"labor_pension_grade",
       R"([{"實際工資/執行業務所得":"38,201至40,100","月提繳工資金額/月提繳執行業務所得金額":"40,100"},)"
       R"({"實際工資/執行業務所得":"40,101至42,000","月提繳工資金額/月提繳執行業務所得金額":"42,000"},)"
       R"({"實際工資/執行業務所得":"45,801至48,200","月提繳工資金額/月提繳執行業務所得金額":48200},)"
       R"({"實際工資/執行業務所得":"147,901以上","月提繳工資金額/月提繳執行業務所得金額":"150,000"}])"},
      // A byte-order mark before the header and a unit after the name: the header is found by containment.
      {"health_grade",
       "\xEF\xBB\xBF投保等級,月投保金額(元),實際薪資月額\n1,\"40,100\",\"38,201~40,100\"\n2,\"45,800\",x\n"
       "3,\"150,000\",x\n"},
      {"health_share",
       "投保金額等級,月投保金額,本人負擔金額,本人+1眷口負擔金額,本人+2眷口負擔金額,本人+3眷口負擔金額,"
       "投保單位負擔金額\n1,\"40,100\",622,1244,1866,2488,1940\n2,\"45,800\",710,1420,2130,2840,2216\n"
       "3,\"150,000\",2325,4650,6975,9300,7256\n"},
      {"withholding_table",
       "每月薪資所得,配偶及受扶養親屬計0人,配偶及受扶養親屬計1人\n\"84,001~88,500\",0,0\n\"88,501~89,500\",2010,0\n"
       "\"89,501~90,500\",2110,0\n\"145,001~155,000\",8000,6000\n"},
  };
}

// A reviewed, active version of each table from 2025-01-01, ids 1 to 7 in catalogue order.
inline void insert_fixture_tables(core::Db& db) {
  for (const FixtureTable& t : fixture_tables()) {
    auto stmt = db.prepare(
        "INSERT INTO payroll_source_versions(source_key,source_title,source_url,payload,sha256,record_count,status,"
        "applicable_from,reviewed_by) VALUES(?1,'t','u',?2,?3,1,'active','2025-01-01',1)");
    ASSERT_TRUE(stmt);
    const std::vector<std::uint8_t> bytes(t.payload.begin(), t.payload.end());
    ASSERT_TRUE(stmt->bind_all(t.key, bytes, core::sha256_hex(t.payload)));
    ASSERT_TRUE(stmt->run());
  }
}

// The month closed, its snapshot written and hashed as the month close does; gives the close's digest.
inline std::string close_month(core::Db& db, const std::string& month, int version = 1) {
  attendance::PeriodSnapshot s;
  s.month = month;
  s.from = month + "-01";
  s.to = month + "-31";
  s.closed_at = "2025-06-02T09:00:00+08:00";
  s.day_cutoff = "04:00";
  const std::string text = attendance::write_period_snapshot(s);
  const std::string digest = attendance::snapshot_digest(text);
  auto stmt = db.prepare(
      "INSERT INTO attendance_period_closes(month,version,status,snapshot_json,snapshot_sha256,closed_by) "
      "VALUES(?1,?2,'closed',?3,?4,1)");
  EXPECT_TRUE(stmt);
  EXPECT_TRUE(stmt->bind_all(month, version, text, digest));
  EXPECT_TRUE(stmt->run());
  return digest;
}

inline void exec_or_fail(core::Db& db, const std::string& sql) { ASSERT_TRUE(db.exec(sql)) << sql; }

// The people, their versions from 2025-01-01 and their items.
inline void insert_fixture_people(core::Db& db) {
  exec_or_fail(db, R"SQL(
INSERT INTO users(user_no,name,emp_id,employment_status,employment_start) VALUES
  (1,'王小明','E1','active','2020-03-01'),(2,'李美華','E2','active','2025-05-01'),(3,'陳大同','E3','active','2018-07-16');
INSERT INTO payroll_profiles(user_no,effective_from,base_salary,labor_wage,health_wage,pension_wage,
  health_dependents,tax_dependents,monthly_withholding_method,tax_residency,employer_pension_rate,
  voluntary_pension_rate,disaster_rate_bp,included,created_by) VALUES
  (1,'2025-01-01',45000,45800,45800,48200,1,0,'table','resident',6,0,21,1,1),
  (2,'2025-01-01',40000,40100,40100,40100,0,0,'five_percent','resident',6,6,18,1,1),
  (3,'2025-01-01',150000,45800,150000,150000,2,1,'table','resident',7.5,0,21,1,1);
INSERT INTO payroll_items(month,user_no,kind,label,amount,note,payment_date,withholding_method,nhi_company_salary,
  nhi_employee_bonus,created_by) VALUES
  ('2024-12',2,'bonus','去年獎金',200000,'去年十二月獎金','2024-12-20','nonmonthly_5',0,1,1),
  ('2025-02',2,'bonus','春節獎金',80000,'二月份春節獎金','2025-02-10','nonmonthly_5',0,1,1),
  ('2025-05',1,'earning','交通津貼',3000,'五月份交通補助','2025-05-31','monthly_table',1,0,1),
  ('2025-05',2,'deduction','預支扣回',5000,'四月預支薪資扣回','2025-05-31','none',0,0,1),
  ('2025-05',2,'bonus','年終獎金',100000,'年度績效年終獎金','2025-05-20','nonmonthly_5',0,1,1),
  ('2025-05',3,'earning','專案獎金',100000,'專案完成獎勵金','2025-05-25','nonmonthly_5',1,0,1);
)SQL");
}

inline void seed_fixture_month(core::Db& db) {
  insert_fixture_tables(db);
  insert_fixture_people(db);
  close_month(db, "2025-05");
}

}  // namespace vorn::payroll::test

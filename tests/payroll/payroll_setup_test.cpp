// The month sheet byte for byte on a small site whose texts need every kind of escape (quotes, backslashes,
// control characters, text that is not UTF-8, four-byte characters), whose numbers have fractions, and whose people
// are employed, not yet employed, gone, with several versions of their pay settings or none, and whose names
// include some stored as blobs (which sort after every text). The expected text is the one the sheet has always
// given for this site, so a faster writer must give it unchanged.
#include <gtest/gtest.h>

#include "payroll/payroll_setup.h"
#include "support/db_fixture.h"

namespace vorn::payroll {
namespace {

class PayrollSetupSheet : public vorn::test::DbTest {
 protected:
  // The ids handed out on insertion are part of the expected text as profile_id and as the items'
  // id, so the order of the rows matters as much as their content. User 1's three pay versions are
  // 1, 2 and 3, and user 10's is 8. A row put in the middle would shift every id after it; a new
  // one belongs at the end of its list, and both months' texts must then be checked against it.
  void SetUp() override {
    // The base fixture comes first because the statements below need its open database. Unlike the
    // payroll run and source fixtures, this one sets no clock: the expected text carries no time
    // of writing, and who is listed follows from the month asked for and the stored dates.
    DbTest::SetUp();
    // The employment dates test the edges of a month. User 4 starts on 2025-05-31 and ends on
    // 2025-06-30, so is in both months. User 9 starts and ends on 2025-05-01 and is in May alone,
    // although still marked active. User 5, inactive, ended on the same day and also belongs to
    // May, while user 7 ended one day earlier and is in neither. User 6 starts on 2025-06-01 and
    // appears in June. User 8, inactive without an end date, is never listed; user 3, active with
    // empty dates, is listed in both.
    exec(R"(INSERT INTO users(user_no,name,emp_id,employment_status,employment_start,employment_end) VALUES
      (1,'甲','E1','active','2024-01-01',NULL),
      (2,'a"b\c',NULL,'active',NULL,NULL),
      (3,NULL,'','active','',''),
      (4,'tab	in'||char(10)||'line'||char(1)||char(31)||char(127),'E"4','leave_pending','2025-05-31','2025-06-30'),
      (5,CAST(X'E4B983FF41' AS TEXT),CAST(X'C0AF' AS TEXT),'inactive','2024-03-01','2025-05-01'),
      (6,'😀名',NULL,'active','2025-06-01',NULL),
      (7,'乙',NULL,'inactive','2020-01-01','2025-04-30'),
      (8,'','E8','inactive',NULL,NULL),
      (9,'乙','E9','active','2025-05-01','2025-05-01'),
      (10,'/\u00e9'||char(8)||char(12)||char(13),'E10','active','2023-01-01',''),
      (11,X'E4B983',NULL,'active',NULL,NULL),
      (12,X'41','E12','active',NULL,NULL),
      (13,'A',NULL,'active',NULL,NULL))");
    // Versions before, on and after the first of the month; rates with and without a fraction.
    exec(R"(INSERT INTO payroll_profiles(user_no,effective_from,base_salary,pay_type,daily_rate,hourly_rate,labor_wage,
      health_wage,pension_wage,health_dependents,tax_dependents,monthly_withholding_method,tax_residency,
      employer_pension_rate,voluntary_pension_rate,disaster_rate_bp,included,exception_note,created_by) VALUES
      (1,'2024-01-01',40000,'monthly',0,0,40100,40100,40100,0,0,'table','resident',6,0,21,1,'',1),
      (1,'2025-05-01',45800,'monthly',0,0,45800,45800,45800,1,2,'five_percent','nonresident',6.5,0.1,18,1,
        '調薪"後"',1),
      (1,'2025-05-02',99999,'monthly',0,0,1,1,1,0,0,'table','resident',6,0,0,1,'',1),
      (2,'2025-04-30',0,'hourly',0,190,27470,27470,27470,3,11,'table','unverified',12.345678901234567,5.999,200,0,
        'line'||char(10)||'break\',1),
      (4,'2025-01-01',30000,'daily',1200,0,30300,30300,30300,0,0,'table','resident',100,6,0,1,char(9),1),
      (5,'2024-03-01',28000,'part_time',0,0,28800,28800,28800,0,1,'table','resident',7.25,0.5,1,0,
        CAST(X'E8AAAAFE' AS TEXT),1),
      (9,'2025-06-01',50000,'monthly',0,0,50600,50600,50600,0,0,'table','resident',6,0,0,1,'',1),
      (10,'2022-12-31',1,'monthly',0,0,1,1,1,0,0,'table','resident',99.99999999999999,-0.0,0,1,'',1))");
    // The rows are inserted out of order on purpose of the result: May's items come back by
    // user_no and, within one user, by id, which gives 2, 4, 5, 1. Item 3 is June's and must not
    // leak into May. The two nhi columns are stored as 0 or 1 and read as false or true, and the
    // four May items cover all four combinations. The amount 0, the empty payment date and the
    // note that is a lone line feed must be kept as they are.
    exec(R"(INSERT INTO payroll_items(month,user_no,kind,label,amount,note,payment_date,withholding_method,
      nhi_company_salary,nhi_employee_bonus,created_by) VALUES
      ('2025-05',4,'bonus','績效"獎金"',12000,'Q1\Q2','2025-05-31','nonmonthly_5',0,1,1),
      ('2025-05',1,'earning','交通津貼',2000,'','2025-05-31','monthly_table',1,0,1),
      ('2025-06',1,'earning','六月',1,'','','none',0,0,1),
      ('2025-05',1,'deduction',CAST(X'FF' AS TEXT),0,char(10),'','none',0,0,1),
      ('2025-05',2,'earning','😀',7,'','2025-06-05','monthly_table',1,1,1))");
    // Closes May and leaves June without a row, so attendance_closed is true in the first text and
    // false in the second. The snapshot '{}' and the digest 'x' do not belong together, so the
    // sheet can be built from this row without the two being compared.
    exec(
        "INSERT INTO attendance_period_closes(month,version,status,snapshot_json,snapshot_sha256,closed_by) "
        "VALUES('2025-05',1,'closed','{}','x',1)");
  }
};

// People are ordered by the stored bytes of their names, not by user_no. May gives 3 (NULL, shown
// as an empty string), 10 (a slash), 13 (A), 2 (a), 4 (t), 5 (E4 B9 83 …), 9 (乙, E4 B9 99), 1 (甲,
// E7 94 B2), and then the blobs 12 (41) and 11 (E4 B9 83). Users 13 and 12 both read as "A" yet
// stand far apart, so sorting the converted text instead of the stored value would change the
// sheet.
TEST_F(PayrollSetupSheet, TheSheetIsTheSameTextByteForByte) {
  // Text that is not UTF-8 reads as U+FFFD; DEL (0x7f) is copied.
  const std::pair<const char*, std::string> months[] = {
      {"2025-05",
       "{\"attendance_closed\":true,\"items\":[{\"amount\":2000,\"id\":2,\"kind\":\"earning\",\"label\":"
       "\"交通津貼\",\"nhi_company_salary\":true,\"nhi_employee_bonus\":false,\"note\":\"\",\"payment_da"
       "te\":\"2025-05-31\",\"user_no\":1,\"withholding_method\":\"monthly_table\"},{\"amount\":0,\"id\""
       ":4,\"kind\":\"deduction\",\"label\":\"\ufffd\",\"nhi_company_salary\":false,\"nhi_employee_bonus\":f"
       "alse,\"note\":\"\\n\",\"payment_date\":\"\",\"user_no\":1,\"withholding_method\":\"none\"},{\"am"
       "ount\":7,\"id\":5,\"kind\":\"earning\",\"label\":\"😀\",\"nhi_company_salary\":true,\"nhi_employ"
       "ee_bonus\":true,\"note\":\"\",\"payment_date\":\"2025-06-05\",\"user_no\":2,\"withholding_method"
       "\":\"monthly_table\"},{\"amount\":12000,\"id\":1,\"kind\":\"bonus\",\"label\":\"績效\\\"獎金\\\""
       "\",\"nhi_company_salary\":false,\"nhi_employee_bonus\":true,\"note\":\"Q1\\\\Q2\",\"payment_date"
       "\":\"2025-05-31\",\"user_no\":4,\"withholding_method\":\"nonmonthly_5\"}],\"month\":\"2025-05\","
       "\"ok\":true,\"people\":[{\"base_salary\":null,\"daily_rate\":null,\"disaster_rate_bp\":null,\"ef"
       "fective_from\":null,\"emp_id\":\"\",\"employer_pension_rate\":null,\"employment_end\":\"\",\"emp"
       "loyment_start\":\"\",\"exception_note\":null,\"health_dependents\":null,\"health_wage\":null,\"h"
       "ourly_rate\":null,\"included\":null,\"labor_wage\":null,\"monthly_withholding_method\":null,\"na"
       "me\":\"\",\"pay_type\":null,\"pension_wage\":null,\"profile_id\":null,\"tax_dependents\":null,\""
       "tax_residency\":null,\"user_no\":3,\"voluntary_pension_rate\":null},{\"base_salary\":1,\"daily_r"
       "ate\":0,\"disaster_rate_bp\":0,\"effective_from\":\"2022-12-31\",\"emp_id\":\"E10\",\"employer_p"
       "ension_rate\":99.99999999999999,\"employment_end\":\"\",\"employment_start\":\"2023-01-01\",\"ex"
       "ception_note\":\"\",\"health_dependents\":0,\"health_wage\":1,\"hourly_rate\":0,\"included\":tru"
       "e,\"labor_wage\":1,\"monthly_withholding_method\":\"table\",\"name\":\"/\\\\u00e9\\b\\f\\r\",\"p"
       "ay_type\":\"monthly\",\"pension_wage\":1,\"profile_id\":8,\"tax_dependents\":0,\"tax_residency\""
       ":\"resident\",\"user_no\":10,\"voluntary_pension_rate\":0.0},{\"base_salary\":null,\"daily_rate\""
       ":null,\"disaster_rate_bp\":null,\"effective_from\":null,\"emp_id\":\"\",\"employer_pension_rate\""
       ":null,\"employment_end\":null,\"employment_start\":null,\"exception_note\":null,\"health_depende"
       "nts\":null,\"health_wage\":null,\"hourly_rate\":null,\"included\":null,\"labor_wage\":null,\"mon"
       "thly_withholding_method\":null,\"name\":\"A\",\"pay_type\":null,\"pension_wage\":null,\"profile_"
       "id\":null,\"tax_dependents\":null,\"tax_residency\":null,\"user_no\":13,\"voluntary_pension_rate"
       "\":null},{\"base_salary\":0,\"daily_rate\":0,\"disaster_rate_bp\":200,\"effective_from\":\"2025-"
       "04-30\",\"emp_id\":\"\",\"employer_pension_rate\":12.345678901234567,\"employment_end\":null,\"e"
       "mployment_start\":null,\"exception_note\":\"line\\nbreak\\\\\",\"health_dependents\":3,\"health_"
       "wage\":27470,\"hourly_rate\":190,\"included\":false,\"labor_wage\":27470,\"monthly_withholding_m"
       "ethod\":\"table\",\"name\":\"a\\\"b\\\\c\",\"pay_type\":\"hourly\",\"pension_wage\":27470,\"prof"
       "ile_id\":4,\"tax_dependents\":11,\"tax_residency\":\"unverified\",\"user_no\":2,\"voluntary_pens"
       "ion_rate\":5.999},{\"base_salary\":30000,\"daily_rate\":1200,\"disaster_rate_bp\":0,\"effective_"
       "from\":\"2025-01-01\",\"emp_id\":\"E\\\"4\",\"employer_pension_rate\":100.0,\"employment_end\":\""
       "2025-06-30\",\"employment_start\":\"2025-05-31\",\"exception_note\":\"\\t\",\"health_dependents\""
       ":0,\"health_wage\":30300,\"hourly_rate\":0,\"included\":true,\"labor_wage\":30300,\"monthly_with"
       "holding_method\":\"table\",\"name\":\"tab\\tin\\nline\\u0001\\u001f\x7f" "\",\"pay_type\":\"dail"
       "y\",\"pension_wage\":30300,\"profile_id\":5,\"tax_dependents\":0,\"tax_residency\":\"resident\","
       "\"user_no\":4,\"voluntary_pension_rate\":6.0},{\"base_salary\":28000,\"daily_rate\":0,\"disaster"
       "_rate_bp\":1,\"effective_from\":\"2024-03-01\",\"emp_id\":\"\ufffd\ufffd\",\"employer_pension_rate\":7.2"
       "5,\"employment_end\":\"2025-05-01\",\"employment_start\":\"2024-03-01\",\"exception_note\":\"說\ufffd"
       "\",\"health_dependents\":0,\"health_wage\":28800,\"hourly_rate\":0,\"included\":false,\"labor_wa"
       "ge\":28800,\"monthly_withholding_method\":\"table\",\"name\":\"乃\ufffdA\",\"pay_type\":\"part_time\""
       ",\"pension_wage\":28800,\"profile_id\":6,\"tax_dependents\":1,\"tax_residency\":\"resident\",\"u"
       "ser_no\":5,\"voluntary_pension_rate\":0.5},{\"base_salary\":null,\"daily_rate\":null,\"disaster_"
       "rate_bp\":null,\"effective_from\":null,\"emp_id\":\"E9\",\"employer_pension_rate\":null,\"employ"
       "ment_end\":\"2025-05-01\",\"employment_start\":\"2025-05-01\",\"exception_note\":null,\"health_d"
       "ependents\":null,\"health_wage\":null,\"hourly_rate\":null,\"included\":null,\"labor_wage\":null"
       ",\"monthly_withholding_method\":null,\"name\":\"乙\",\"pay_type\":null,\"pension_wage\":null,\"p"
       "rofile_id\":null,\"tax_dependents\":null,\"tax_residency\":null,\"user_no\":9,\"voluntary_pensio"
       "n_rate\":null},{\"base_salary\":45800,\"daily_rate\":0,\"disaster_rate_bp\":18,\"effective_from\""
       ":\"2025-05-01\",\"emp_id\":\"E1\",\"employer_pension_rate\":6.5,\"employment_end\":null,\"employ"
       "ment_start\":\"2024-01-01\",\"exception_note\":\"調薪\\\"後\\\"\",\"health_dependents\":1,\"heal"
       "th_wage\":45800,\"hourly_rate\":0,\"included\":true,\"labor_wage\":45800,\"monthly_withholding_m"
       "ethod\":\"five_percent\",\"name\":\"甲\",\"pay_type\":\"monthly\",\"pension_wage\":45800,\"profi"
       "le_id\":2,\"tax_dependents\":2,\"tax_residency\":\"nonresident\",\"user_no\":1,\"voluntary_pensi"
       "on_rate\":0.1},{\"base_salary\":null,\"daily_rate\":null,\"disaster_rate_bp\":null,\"effective_f"
       "rom\":null,\"emp_id\":\"E12\",\"employer_pension_rate\":null,\"employment_end\":null,\"employmen"
       "t_start\":null,\"exception_note\":null,\"health_dependents\":null,\"health_wage\":null,\"hourly_"
       "rate\":null,\"included\":null,\"labor_wage\":null,\"monthly_withholding_method\":null,\"name\":\""
       "A\",\"pay_type\":null,\"pension_wage\":null,\"profile_id\":null,\"tax_dependents\":null,\"tax_re"
       "sidency\":null,\"user_no\":12,\"voluntary_pension_rate\":null},{\"base_salary\":null,\"daily_rat"
       "e\":null,\"disaster_rate_bp\":null,\"effective_from\":null,\"emp_id\":\"\",\"employer_pension_ra"
       "te\":null,\"employment_end\":null,\"employment_start\":null,\"exception_note\":null,\"health_dep"
       "endents\":null,\"health_wage\":null,\"hourly_rate\":null,\"included\":null,\"labor_wage\":null,\""
       "monthly_withholding_method\":null,\"name\":\"乃\",\"pay_type\":null,\"pension_wage\":null,\"prof"
       "ile_id\":null,\"tax_dependents\":null,\"tax_residency\":null,\"user_no\":11,\"voluntary_pension_"
       "rate\":null}],\"sources\":{\"health_grade\":false,\"health_share\":false,\"labor_disaster_rate\""
       ":false,\"labor_grade\":false,\"labor_pension_grade\":false,\"labor_share\":false,\"withholding_t"
       "able\":false}}"},
      {"2025-06",
       "{\"attendance_closed\":false,\"items\":[{\"amount\":1,\"id\":3,\"kind\":\"earning\",\"label\":\"六月"
       "\",\"nhi_company_salary\":false,\"nhi_employee_bonus\":false,\"note\":\"\",\"payment_date\":\"\""
       ",\"user_no\":1,\"withholding_method\":\"none\"}],\"month\":\"2025-06\",\"ok\":true,\"people\":[{"
       "\"base_salary\":null,\"daily_rate\":null,\"disaster_rate_bp\":null,\"effective_from\":null,\"emp"
       "_id\":\"\",\"employer_pension_rate\":null,\"employment_end\":\"\",\"employment_start\":\"\",\"ex"
       "ception_note\":null,\"health_dependents\":null,\"health_wage\":null,\"hourly_rate\":null,\"inclu"
       "ded\":null,\"labor_wage\":null,\"monthly_withholding_method\":null,\"name\":\"\",\"pay_type\":nu"
       "ll,\"pension_wage\":null,\"profile_id\":null,\"tax_dependents\":null,\"tax_residency\":null,\"us"
       "er_no\":3,\"voluntary_pension_rate\":null},{\"base_salary\":1,\"daily_rate\":0,\"disaster_rate_b"
       "p\":0,\"effective_from\":\"2022-12-31\",\"emp_id\":\"E10\",\"employer_pension_rate\":99.99999999"
       "999999,\"employment_end\":\"\",\"employment_start\":\"2023-01-01\",\"exception_note\":\"\",\"hea"
       "lth_dependents\":0,\"health_wage\":1,\"hourly_rate\":0,\"included\":true,\"labor_wage\":1,\"mont"
       "hly_withholding_method\":\"table\",\"name\":\"/\\\\u00e9\\b\\f\\r\",\"pay_type\":\"monthly\",\"p"
       "ension_wage\":1,\"profile_id\":8,\"tax_dependents\":0,\"tax_residency\":\"resident\",\"user_no\""
       ":10,\"voluntary_pension_rate\":0.0},{\"base_salary\":null,\"daily_rate\":null,\"disaster_rate_bp"
       "\":null,\"effective_from\":null,\"emp_id\":\"\",\"employer_pension_rate\":null,\"employment_end\""
       ":null,\"employment_start\":null,\"exception_note\":null,\"health_dependents\":null,\"health_wage"
       "\":null,\"hourly_rate\":null,\"included\":null,\"labor_wage\":null,\"monthly_withholding_method\""
       ":null,\"name\":\"A\",\"pay_type\":null,\"pension_wage\":null,\"profile_id\":null,\"tax_dependent"
       "s\":null,\"tax_residency\":null,\"user_no\":13,\"voluntary_pension_rate\":null},{\"base_salary\""
       ":0,\"daily_rate\":0,\"disaster_rate_bp\":200,\"effective_from\":\"2025-04-30\",\"emp_id\":\"\",\""
       "employer_pension_rate\":12.345678901234567,\"employment_end\":null,\"employment_start\":null,\"e"
       "xception_note\":\"line\\nbreak\\\\\",\"health_dependents\":3,\"health_wage\":27470,\"hourly_rate"
       "\":190,\"included\":false,\"labor_wage\":27470,\"monthly_withholding_method\":\"table\",\"name\""
       ":\"a\\\"b\\\\c\",\"pay_type\":\"hourly\",\"pension_wage\":27470,\"profile_id\":4,\"tax_dependent"
       "s\":11,\"tax_residency\":\"unverified\",\"user_no\":2,\"voluntary_pension_rate\":5.999},{\"base_"
       "salary\":30000,\"daily_rate\":1200,\"disaster_rate_bp\":0,\"effective_from\":\"2025-01-01\",\"em"
       "p_id\":\"E\\\"4\",\"employer_pension_rate\":100.0,\"employment_end\":\"2025-06-30\",\"employment"
       "_start\":\"2025-05-31\",\"exception_note\":\"\\t\",\"health_dependents\":0,\"health_wage\":30300"
       ",\"hourly_rate\":0,\"included\":true,\"labor_wage\":30300,\"monthly_withholding_method\":\"table"
       "\",\"name\":\"tab\\tin\\nline\\u0001\\u001f\x7f" "\",\"pay_type\":\"daily\",\"pension_wage\":303"
       "00,\"profile_id\":5,\"tax_dependents\":0,\"tax_residency\":\"resident\",\"user_no\":4,\"voluntar"
       "y_pension_rate\":6.0},{\"base_salary\":99999,\"daily_rate\":0,\"disaster_rate_bp\":0,\"effective"
       "_from\":\"2025-05-02\",\"emp_id\":\"E1\",\"employer_pension_rate\":6.0,\"employment_end\":null,\""
       "employment_start\":\"2024-01-01\",\"exception_note\":\"\",\"health_dependents\":0,\"health_wage\""
       ":1,\"hourly_rate\":0,\"included\":true,\"labor_wage\":1,\"monthly_withholding_method\":\"table\""
       ",\"name\":\"甲\",\"pay_type\":\"monthly\",\"pension_wage\":1,\"profile_id\":3,\"tax_dependents\""
       ":0,\"tax_residency\":\"resident\",\"user_no\":1,\"voluntary_pension_rate\":0.0},{\"base_salary\""
       ":null,\"daily_rate\":null,\"disaster_rate_bp\":null,\"effective_from\":null,\"emp_id\":\"\",\"em"
       "ployer_pension_rate\":null,\"employment_end\":null,\"employment_start\":\"2025-06-01\",\"excepti"
       "on_note\":null,\"health_dependents\":null,\"health_wage\":null,\"hourly_rate\":null,\"included\""
       ":null,\"labor_wage\":null,\"monthly_withholding_method\":null,\"name\":\"😀名\",\"pay_type\":nul"
       "l,\"pension_wage\":null,\"profile_id\":null,\"tax_dependents\":null,\"tax_residency\":null,\"use"
       "r_no\":6,\"voluntary_pension_rate\":null},{\"base_salary\":null,\"daily_rate\":null,\"disaster_r"
       "ate_bp\":null,\"effective_from\":null,\"emp_id\":\"E12\",\"employer_pension_rate\":null,\"employ"
       "ment_end\":null,\"employment_start\":null,\"exception_note\":null,\"health_dependents\":null,\"h"
       "ealth_wage\":null,\"hourly_rate\":null,\"included\":null,\"labor_wage\":null,\"monthly_withholdi"
       "ng_method\":null,\"name\":\"A\",\"pay_type\":null,\"pension_wage\":null,\"profile_id\":null,\"ta"
       "x_dependents\":null,\"tax_residency\":null,\"user_no\":12,\"voluntary_pension_rate\":null},{\"ba"
       "se_salary\":null,\"daily_rate\":null,\"disaster_rate_bp\":null,\"effective_from\":null,\"emp_id\""
       ":\"\",\"employer_pension_rate\":null,\"employment_end\":null,\"employment_start\":null,\"excepti"
       "on_note\":null,\"health_dependents\":null,\"health_wage\":null,\"hourly_rate\":null,\"included\""
       ":null,\"labor_wage\":null,\"monthly_withholding_method\":null,\"name\":\"乃\",\"pay_type\":null,"
       "\"pension_wage\":null,\"profile_id\":null,\"tax_dependents\":null,\"tax_residency\":null,\"user_"
       "no\":11,\"voluntary_pension_rate\":null}],\"sources\":{\"health_grade\":false,\"health_share\":f"
       "alse,\"labor_disaster_rate\":false,\"labor_grade\":false,\"labor_pension_grade\":false,\"labor_s"
       "hare\":false,\"withholding_table\":false}}"},
  };
  // Asking for two months of one site shows which pay version is taken: the latest whose
  // effective_from is not after the first of the month. User 1 has versions from 2024-01-01,
  // 2025-05-01 and 2025-05-02. May takes the second, profile_id 2 with 45800, since the third
  // starts a day too late; June takes the third, with 99999. User 9's only version starts on
  // 2025-06-01, so in May every pay field is null, and by June that user is gone.
  for (const auto& [month, expected] : months) {
    // The kinds of nothing stay distinct in the sheet. An employment date that is NULL reads as
    // null and one stored as '' reads as "", but a NULL name or emp_id reads as "". A person
    // without a valid pay version keeps all the pay keys, each with null. No official source
    // versions are stored here, so the seven flags under sources are all false.
    auto sheet = payroll_setup(db(), month);
    // A refusal carries a message instead of a text, and reading the value then would be
    // undefined, so the test stops here. A failure in May therefore leaves June untested, while a
    // mere difference in the text below does not.
    ASSERT_TRUE(sheet) << sheet.error().message;
    EXPECT_EQ(*sheet, expected) << month;
  }
}

}  // namespace
}  // namespace vorn::payroll

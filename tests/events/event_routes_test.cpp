#include "events/event_routes.h"

#include <nlohmann/json.hpp>

#include "devices/route_fixture.h"

namespace vorn::events {
namespace {

using EventRoutes = test::RouteFixture;

TEST_F(EventRoutes, ReadRoutesAnswerTheirJsonOr500) {
  exec("INSERT INTO punches(user_no,date,time,source) VALUES(1,'2024-05-01','08:00','x'),(1,'2024-05-01','17:30','x')");
  auto punches = call(handle_attendance_summary, "GET", "/api/attendance");
  EXPECT_EQ(punches.status, "200 OK");
  EXPECT_EQ(punches.body, "[{\"date\":\"2024-05-01\",\"user_no\":1,\"name\":\"\",\"in\":\"08:00\",\"out\":\"17:30\","
                          "\"count\":2,\"hours\":9.50}]");
  EXPECT_EQ(call(handle_events, "GET", "/api/events").body, "[]");
  auto report = nlohmann::json::parse(call(handle_reports_access, "GET", "/api/reports/access?page=x&origin=").body);
  EXPECT_EQ(report["page"], 1);
  EXPECT_EQ(report["total"], 0);
  exec("DROP TABLE punches");
  auto broken = call(handle_attendance_summary, "GET", "/api/attendance");
  EXPECT_EQ(broken.status, "500 Internal Server Error");
  EXPECT_EQ(broken.body, "{\"ok\":false,\"msg\":\"資料讀取失敗，請稍後重試\"}");
}

}  // namespace
}  // namespace vorn::events

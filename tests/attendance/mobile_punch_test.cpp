// The phone punch's checks at their bounds, on a real database under a pinned clock: the accuracy bound (never
// below 100 m), the coordinate ranges with their ends included, and the distance against the radius.
#include <gtest/gtest.h>

#include <cmath>

#include "attendance/mobile_punch.h"
#include "platform/clock.h"
#include "support/db_fixture.h"
#include "support/stepped_clock.h"

namespace vorn::attendance {
namespace {

class MobilePunchBounds : public vorn::test::DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    platform::set_clock(&clock_);
    exec("INSERT INTO users(user_no,name) VALUES(7,'王小明')");
  }
  void TearDown() override { platform::set_clock(nullptr); }
  // The outcome's message, or the refusal.
  std::string punch(std::optional<double> lat, std::optional<double> lng, std::optional<double> accuracy) {
    exec("DELETE FROM punches");
    auto r = mobile_punch(db(), 7, "in", lat, lng, accuracy);
    return r ? r->reply_json : r.error().message;
  }
  vorn::test::SteppedClock clock_;
};

TEST_F(MobilePunchBounds, AccuracyCoordinatesAndDistanceAtTheirBounds) {
  ASSERT_TRUE(save_mobile_punch_settings(db(), true, 25.0, 121.0, 50));
  const std::string coarse = "公尺，太大無法確認是否在公司範圍內；請到窗邊或室外、開啟 Wi-Fi 後再試";
  EXPECT_NE(punch(25.0, 121.0, 100.0).find(R"("ok":true)"), std::string::npos);
  EXPECT_EQ(punch(25.0, 121.0, 101.0), "目前定位誤差約 101 " + coarse);
  ASSERT_TRUE(save_mobile_punch_settings(db(), true, 25.0, 121.0, 200));
  EXPECT_NE(punch(25.0, 121.0, 200.0).find(R"("ok":true)"), std::string::npos);
  EXPECT_EQ(punch(25.0, 121.0, 200.6), "目前定位誤差約 201 " + coarse);

  // The ends of the ranges are coordinates; a radius of 0 takes any distance and still reports it.
  ASSERT_TRUE(save_mobile_punch_settings(db(), true, 25.0, 121.0, 0));
  EXPECT_NE(punch(90.0, -180.0, std::nullopt).find(R"("distance_m":7)"), std::string::npos);
  for (auto [lat, lng] : {std::pair{90.000001, 0.0}, std::pair{0.0, -180.5}, std::pair{std::nan(""), 0.0},
                          std::pair{0.0, HUGE_VAL}})
    EXPECT_EQ(punch(lat, lng, std::nullopt), "GPS 座標格式無效") << lat << "," << lng;

  // The unrounded distance is held against the radius; it is the haversine one is the haversine one on a 6,371 km sphere.
  const double d = haversine_metres(25.0, 121.0, 25.001, 121.0);
  EXPECT_NEAR(d, 111.19, 0.01);
  ASSERT_TRUE(save_mobile_punch_settings(db(), true, 25.0, 121.0, static_cast<std::int64_t>(d)));
  EXPECT_EQ(punch(25.001, 121.0, std::nullopt), "目前位置距離公司約 111 公尺，超出允許打卡範圍（111 公尺）");
  ASSERT_TRUE(save_mobile_punch_settings(db(), true, 25.0, 121.0, 112));
  EXPECT_NE(punch(25.001, 121.0, std::nullopt).find("距離公司約 111 公尺）"), std::string::npos);
}

}  // namespace
}  // namespace vorn::attendance

#pragma once
// The fingerprint vault and its jobs on a real database with two stations of one simulated controller: the
// first is the capture source, the second the copy target.
#include <cstdint>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "controller/address.h"
#include "controller/template_set.h"
#include "core/database.h"
#include "support/sim_harness.h"
#include "sync/fingerprint_jobs.h"
#include "sync/fingerprint_worker.h"
#include "sync_fixture.h"

namespace vorn::sync::test {

// A template block of the given record length, filled with one byte after its header.
inline controller::Bytes fmr(std::uint32_t length, std::uint8_t fill) {
  controller::Bytes b(controller::kTemplateBlock, fill);
  b[0] = 0x46, b[1] = 0x4D, b[2] = 0x52, b[3] = 0x00;
  b[8] = 0, b[9] = 0;
  b[10] = static_cast<std::uint8_t>(length >> 8), b[11] = static_cast<std::uint8_t>(length);
  return b;
}
inline controller::Bytes two_templates(std::uint8_t fill = 0xA1) {
  controller::Bytes t = fmr(300, fill), u = fmr(384, fill + 1);
  t.insert(t.end(), u.begin(), u.end());
  return t;
}

class Fingerprint : public SyncDb {
 protected:
  void SetUp() override {
    SyncDb::SetUp();
    for (std::uint8_t s : {1, 2}) h_.sim().with_station(s, [](sim::Station& st) { st.set_reader_mode(3, 0); });
    controller(h_.address(), 1);
    controller(h_.address(), 2);
    source_ = controller::format_device_key(h_.address(), 1);
    target_ = controller::format_device_key(h_.address(), 2);
  }
  void person_with_card(int user_no, std::uint32_t card) {
    exec(fmt::format("INSERT INTO users(user_no,card_tag,name) VALUES({},{},'員工{}')", user_no, card, user_no));
  }
  void slot(std::uint8_t station, std::uint16_t user_no, std::uint32_t card) {
    h_.sim().with_station(station, [&](sim::Station& st) {
      st.users[user_no] = vorn::test::stored_record({.user_addr = user_no, .card_tag = card, .access_mode = 1});
    });
  }
  void vault(int user_no, std::uint32_t card, const controller::Bytes& blob, const std::string& lengths = "300,384") {
    ASSERT_TRUE(db().run("INSERT INTO biometric_vault(user_no,card_tag,source_device,template_blob,record_lengths) "
                         "VALUES(?1,?2,?3,?4,?5)",
                         user_no, static_cast<std::int64_t>(card), source_, core::Blob(blob), lengths));
  }
  controller::Bytes memory(std::uint8_t station, std::uint32_t user_no) {
    return h_.sim().with_station(station, [&](sim::Station& st) {
      auto it = st.fingerprints.find(user_no);
      return it == st.fingerprints.end() ? controller::Bytes{} : it->second;
    });
  }
  bool paused(std::uint8_t s) { return h_.sim().with_station(s, [](sim::Station& st) { return st.sensor_paused; }); }
  void work() {
    BusyAddresses busy;
    busy.addresses.insert(h_.address());
    run_fingerprint_address_worker(path_, h_.address(), busy);
    EXPECT_TRUE(busy.addresses.empty());
  }
  std::string item(std::int64_t id) {
    return one("SELECT state||'|'||msg FROM fingerprint_job_items WHERE id=" + std::to_string(id));
  }
  std::int64_t copy_job(std::vector<std::uint32_t> people, std::vector<std::string> targets) {
    auto job = create_fingerprint_job(db(), "copy", kVaultSource, targets, people, 1);
    EXPECT_TRUE(job) << job.error().message;
    return job.value_or(0);
  }

  vorn::test::SimHarness h_{{1, 2}, sim::Series::E, 100};
  std::string source_, target_;
};

}  // namespace vorn::sync::test

#pragma once
// A site registered as "s1" with the secret "k1": known to a fake cloud service and written to the cloud.json
// beside a database, with VORN_ACCESS_CLOUD_URL naming the fake and short time limits while it lives; and the
// gzip reader the cloud backup tests check uploads with. Header-only: its users link the cloud and fake-cloud
// libraries themselves.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <string>

#include "cloud/cloud_backup.h"
#include "cloud/cloud_client.h"
#include "cloud/cloud_state.h"
#include "fake_cloud/fake_cloud.h"
#include "platform/environment.h"

namespace vorn::test {

class RegisteredCloudSite {
 public:
  RegisteredCloudSite(fake_cloud::FakeCloud& fake, std::string db_path) : db_path_(std::move(db_path)) {
    platform::set_environment_variable("VORN_ACCESS_CLOUD_URL", fake.base());
    cloud::testing::set_cloud_call_limit(std::chrono::milliseconds(3000));
    cloud::testing::set_backup_transfer_limit(std::chrono::milliseconds(10000));
    fake.add_site_as("s1", "k1", "a@b.example");
    cloud::CloudState s;
    s.site_id = "s1";
    s.secret = "k1";
    EXPECT_TRUE(cloud::save_cloud_state(db_path_, s));
  }
  ~RegisteredCloudSite() {
    platform::unset_environment_variable("VORN_ACCESS_CLOUD_URL");
    cloud::testing::set_cloud_call_limit(std::chrono::milliseconds(0));
    cloud::testing::set_backup_transfer_limit(std::chrono::milliseconds(0));
  }
  RegisteredCloudSite(const RegisteredCloudSite&) = delete;

  cloud::CloudState state() const { return cloud::load_cloud_state(db_path_).value_or(cloud::CloudState{}); }
  // A load, change and save of cloud.json.
  template <typename Change>
  void change(Change c) {
    auto s = cloud::load_cloud_state(db_path_);
    ASSERT_TRUE(s);
    c(*s);
    ASSERT_TRUE(cloud::save_cloud_state(db_path_, *s));
  }

 private:
  std::string db_path_;
};

// The bytes of a gzip text; "<bad gzip>" when it does not decompress as one.
inline std::string gunzip(const std::string& gz) {
  z_stream z{};
  inflateInit2(&z, 31);
  std::string out;
  char buf[65536];
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(gz.data()));
  z.avail_in = static_cast<uInt>(gz.size());
  int rc = Z_OK;
  while (rc == Z_OK) {
    z.next_out = reinterpret_cast<Bytef*>(buf);
    z.avail_out = sizeof buf;
    rc = inflate(&z, Z_NO_FLUSH);
    out.append(buf, sizeof buf - z.avail_out);
  }
  inflateEnd(&z);
  return rc == Z_STREAM_END ? out : "<bad gzip>";
}

}  // namespace vorn::test

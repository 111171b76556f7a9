#pragma once
// The registered site s1/k1 beside a fresh database in a temp folder, with its fake cloud service, for the tests
// of the cloud worker, the dealer pictures and the cloud backup.
#include "core/database.h"
#include "support/cloud_site.h"
#include "support/temp_dir.h"

namespace vorn::cloud::test {

struct CloudSite {
  CloudSite() {
    auto opened = core::open_database(db_path);
    EXPECT_TRUE(opened) << opened.error().message;
  }
  CloudState state() const { return registered.state(); }
  template <typename Change>
  void change(Change c) {
    registered.change(c);
  }
  core::Db db() { return std::move(*core::open_database(db_path)); }

  fake_cloud::FakeCloud fake;
  vorn::test::TempDir dir;
  std::string db_path = dir.file("vorn.db");
  vorn::test::RegisteredCloudSite registered{fake, db_path};
};

using vorn::test::gunzip;

}  // namespace vorn::cloud::test

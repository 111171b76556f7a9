// The fingerprint routes on a real database against two simulated fingerprint controllers: capture into the
// vault and dispatch to a second controller through the worker, the refusals that change nothing (an audit row
// that cannot be written included), cancel and re-check touching only their states, the vault delete and the
// direct copy.
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "controller/address.h"
#include "controller/template_set.h"
#include "devices/fingerprint_routes.h"
#include "route_fixture.h"
#include "support/sim_harness.h"
#include "sync/fingerprint_worker.h"
#include "web/form.h"
#include "web/reply.h"
#include "web/session.h"

namespace vorn::devices {
namespace {

using controller::Bytes;
using nlohmann::json;

Bytes templates(std::uint8_t fill) {
  Bytes b(2 * controller::kTemplateBlock, fill);
  for (std::size_t at : {std::size_t{0}, controller::kTemplateBlock}) {
    b[at] = 0x46, b[at + 1] = 0x4D, b[at + 2] = 0x52, b[at + 3] = 0;
    b[at + 8] = b[at + 9] = 0, b[at + 10] = 1, b[at + 11] = 0;  // 256 bytes each
  }
  return b;
}

class FingerprintRoutes : public test::RouteFixture {
 protected:
  void SetUp() override {
    RouteFixture::SetUp();
    for (std::uint8_t s : {1, 2}) {
      h_.sim().with_station(s, [](sim::Station& st) { st.set_reader_mode(3, 0); });
      const std::string key = controller::format_device_key(h_.address(), s);
      exec(fmt::format("INSERT INTO configured_devices(device_key,address,node,name,model) VALUES('{}','{}',{},"
                       "'指紋機{}','E')",
                       key, h_.address(), s, s));
      controllers_.push_back({h_.address(), s});
    }
    source_ = controller::format_device_key(h_.address(), 1);
    target_ = controller::format_device_key(h_.address(), 2);
    for (std::uint16_t p : {3, 4}) {
      exec(fmt::format("INSERT INTO users(user_no,card_tag,name) VALUES({},{},'員工{}')", p, 300 + p, p));
      for (std::uint8_t s : {1, 2})
        h_.sim().with_station(s, [&](sim::Station& st) {
          st.users[p] = test::stored_record({.user_addr = p, .card_tag = 300u + p, .access_mode = 1});
        });
      h_.sim().with_station(1, [&](sim::Station& st) { st.fingerprints[p] = templates(static_cast<std::uint8_t>(p)); });
    }
  }
  json post(web::RouteHandler h, const std::string& body) { return json::parse(call(h, "POST", "/x", body).body); }
  std::string form(std::initializer_list<std::pair<std::string, std::string>> fields) {
    std::string out;
    for (const auto& [k, v] : fields) out += (out.empty() ? "" : "&") + k + "=" + web::percent_encode(v);
    return out;
  }
  void work() {
    sync::BusyAddresses busy;
    busy.addresses.insert(h_.address());
    sync::run_fingerprint_address_worker(path_, h_.address(), busy);
  }
  Bytes memory(std::uint8_t station, std::uint32_t p) {
    return h_.sim().with_station(station, [&](sim::Station& st) {
      return st.fingerprints.contains(p) ? st.fingerprints.at(p) : Bytes{};
    });
  }
  std::string snapshot() {
    return fmt::format("{}/{}/{}", count("fingerprint_jobs"), one("SELECT group_concat(state||msg) FROM "
                                                                  "fingerprint_job_items"),
                       count("biometric_vault"));
  }

  test::SimHarness h_{{1, 2}, sim::Series::E, 100};
  std::string source_, target_;
};

TEST_F(FingerprintRoutes, CaptureThenDispatchVerifiesAndASecondDispatchIsSkippedWithoutAWrite) {
  auto captured = post(handle_fingerprint_capture, form({{"source", source_}, {"users", "3,4"}}));
  ASSERT_TRUE(captured["ok"]) << captured.dump();
  EXPECT_EQ(captured["msg"], "已建立來源讀取與保存工作：2 位人員");
  work();
  auto vault = json::parse(call(handle_fingerprint_vault_route, "GET", "/api/fingerprint/vault").body);
  ASSERT_EQ(vault["templates"].size(), 2u);
  EXPECT_EQ(vault["templates"][0]["record_lengths"], "256,256");
  EXPECT_EQ(vault["templates"][0]["card_tag_matches"], true);

  auto plan = post(handle_fingerprint_batch_preflight, form({{"users", "3,4"}, {"targets", target_}}));
  EXPECT_EQ(plan["ready"], 2);
  auto created = post(handle_fingerprint_batch_create, form({{"users", "3,4"}, {"targets", target_}}));
  ASSERT_TRUE(created["ok"]) << created.dump();
  EXPECT_EQ(created["msg"], "批次已建立並開始");
  EXPECT_EQ(created["preflight"]["operations"], 2);
  work();
  const std::string job = std::to_string(created["id"].get<int>());
  auto items = json::parse(call(handle_fingerprint_batch_items_route, "GET", "/x?id=" + job).body);
  ASSERT_EQ(items["items"].size(), 2u);
  for (const auto& i : items["items"]) EXPECT_EQ(i["msg"], "已派送並讀回核對相符（2 枚）");
  EXPECT_EQ(memory(2, 3), templates(3));
  EXPECT_EQ(memory(2, 4), templates(4));
  auto jobs = json::parse(call(handle_fingerprint_batch_jobs, "GET", "/x").body);
  EXPECT_EQ(jobs["jobs"][0]["success"], 2);
  EXPECT_EQ(jobs["jobs"][0]["label"], "批次派送 · 2 位 × 1 台");

  h_.sim().clear_log();
  auto again = post(handle_fingerprint_batch_create, form({{"users", "3,4"}, {"targets", target_}}));
  ASSERT_TRUE(again["ok"]);
  work();
  EXPECT_EQ(rows("SELECT DISTINCT state||'|'||msg FROM fingerprint_job_items WHERE job_id=" +
                 std::to_string(again["id"].get<int>())),
            (std::vector<std::string>{"skipped|未派送：目標位置已有指紋範本；預設拒絕覆寫"}));
  for (const auto& f : h_.sim().requests())
    EXPECT_FALSE(f.long_form && f.data.at(0) == 0x24) << "a template block was written";
  EXPECT_EQ(audit_.size(), 3u);
  EXPECT_EQ(audit_[1].action, "fingerprint_batch_create");
  EXPECT_EQ(audit_[1].outcome, "job=2;people=2;targets=1");
}

TEST_F(FingerprintRoutes, CreationRefusalsChangeNothing) {
  auto create = [&](const std::string& users) {
    return post(handle_fingerprint_batch_create, form({{"users", users}, {"targets", target_}}))["msg"];
  };
  EXPECT_EQ(create("3"), "沒有可派送項目；請先保存範本並確認人員卡號");
  EXPECT_EQ(post(handle_fingerprint_batch_create, form({{"targets", target_}}))["msg"], "請選擇人員");
  EXPECT_EQ(create("3,x"), "人員清單格式無效");
  EXPECT_EQ(post(handle_fingerprint_batch_create, form({{"users", "3"}}))["msg"], "請選擇目標卡機");
  ASSERT_TRUE(post(handle_fingerprint_capture, form({{"source", source_}, {"users", "3"}}))["ok"]);
  const std::string before = snapshot();
  EXPECT_EQ(create("4,3"), "位置 #3 的來源範本仍在讀取；請等讀取保存完成後再派送");
  EXPECT_EQ(post(handle_fingerprint_capture, form({{"source", source_}, {"users", "3"}}))["msg"],
            "位置 #3 有尚未完成的指紋批次；請先處理既有工作");
  EXPECT_EQ(post(handle_fingerprint_capture, form({{"source", "10.0.0.1:1621@1"}, {"users", "4"}}))["msg"],
            "卡機已停用或不在使用清單");
  EXPECT_EQ(snapshot(), before);
  EXPECT_EQ(audit_.size(), 1u);

  // An audit row that cannot be written takes the change back with it.
  web::AuthHooks hooks;
  hooks.write_audit = [](core::Db&, std::optional<std::int64_t>, std::string_view, std::string_view,
                         std::string_view) -> Result<void> { return fail("稽核寫入失敗"); };
  web::set_auth_hooks(std::move(hooks));
  EXPECT_EQ(post(handle_fingerprint_capture, form({{"source", source_}, {"users", "4"}}))["msg"], "稽核寫入失敗");
  EXPECT_EQ(post(handle_fingerprint_batch_cancel, form({{"id", "1"}}))["ok"], false);
  EXPECT_EQ(snapshot(), before);
}

TEST_F(FingerprintRoutes, CancelAndReCheckTouchOnlyTheirStates) {
  exec("INSERT INTO fingerprint_jobs(id,mode,source_device,label) VALUES(7,'copy','本機保存範本','x')");
  const char* states[] = {"queued", "running", "reconcile_queued", "review", "verified",
                          "skipped", "failed", "cancelled", "paused"};
  for (int i = 0; i < 9; ++i)
    exec(fmt::format("INSERT INTO fingerprint_job_items(job_id,user_no,target_device,state) VALUES(7,{},'{}','{}')",
                     i, target_, states[i]));
  auto cancelled = post(handle_fingerprint_batch_cancel, form({{"id", "7"}}));
  EXPECT_EQ(cancelled["msg"], "已取消 2 筆尚未送出的項目");
  EXPECT_EQ(rows("SELECT user_no FROM fingerprint_job_items WHERE msg='已取消，未傳送' ORDER BY user_no"),
            (std::vector<std::string>{"0", "8"}));
  auto rechecked = post(handle_fingerprint_batch_reconcile, form({{"id", "7"}}));
  EXPECT_EQ(rechecked["msg"], "已排入 3 筆讀回確認；核對為空的目標才會安全重試");
  EXPECT_EQ(rows("SELECT user_no FROM fingerprint_job_items WHERE state='reconcile_queued' ORDER BY user_no"),
            (std::vector<std::string>{"2", "3", "5", "6"}));
  EXPECT_EQ(post(handle_fingerprint_batch_reconcile, form({{"id", "7"}}))["msg"], "沒有需要重新讀回的項目");
  EXPECT_EQ(post(handle_fingerprint_batch_cancel, form({{"id", "7x"}}))["msg"], "批次編號無效");
  EXPECT_EQ(post(handle_fingerprint_batch_cancel, form({{"id", "7"}}))["msg"], "已取消 0 筆尚未送出的項目");
  EXPECT_EQ(audit_.size(), 3u);  // no row for the re-check that changed nothing

  // The item pages of a job that does not exist, or of no job, answer the read failure.
  EXPECT_EQ(call(handle_fingerprint_batch_items_route, "GET", "/x?id=999").status, "500 Internal Server Error");
  EXPECT_EQ(call(handle_fingerprint_batch_items_route, "GET", "/x").status, "500 Internal Server Error");
  EXPECT_EQ(json::parse(call(handle_fingerprint_batch_items_route, "GET", "/x?id=7&limit=x").body)["items"].size(),
            9u);
}

TEST_F(FingerprintRoutes, VaultDeleteWaitsForUnfinishedItems) {
  exec("INSERT INTO biometric_vault(user_no,card_tag,source_device,template_blob,record_lengths) "
       "VALUES(3,303,'k',x'00','1')");
  exec("INSERT INTO fingerprint_jobs(id,mode,source_device,label) VALUES(1,'copy','本機保存範本','x');"
       "INSERT INTO fingerprint_job_items(job_id,user_no,target_device) VALUES(1,3,'" + target_ + "')");
  auto del = [&](const std::string& v) { return post(handle_fingerprint_vault_delete, form({{"user_no", v}}))["msg"]; };
  EXPECT_EQ(del("3"), "此人員有未完成批次，完成或取消後才能刪除保存範本");
  EXPECT_EQ(del("abc"), "用戶位置無效");
  exec("UPDATE fingerprint_job_items SET state='verified'");
  EXPECT_EQ(del("3"), "已刪除位置 #3 的保存範本");
  EXPECT_EQ(del("3"), "找不到保存的範本");
  EXPECT_EQ(count("biometric_vault"), 0);
}

TEST_F(FingerprintRoutes, DirectCopyChecksBeforeReadingAndProvesTheWrite) {
  auto copy = [&](const std::string& s, const std::string& t, const std::string& su, const std::string& tu) {
    return post(handle_fingerprint_copy,
                form({{"source_device", s}, {"target_device", t}, {"source_user", su}, {"target_user", tu}}));
  };
  EXPECT_EQ(copy(source_, target_, "x", "3")["msg"], "來源位置無效");
  EXPECT_EQ(copy(source_, target_, "3", "")["msg"], "目標位置無效");
  EXPECT_EQ(copy("a@1", target_, "3", "3")["msg"], "來源卡機不在使用中設備清單");
  EXPECT_EQ(copy(source_, "a@1", "3", "3")["msg"], "目標卡機不在使用中設備清單");
  EXPECT_EQ(copy(source_, target_, "3", "4")["msg"], "來源與目標必須是同一用戶位置；請先同步人員資料");
  EXPECT_EQ(copy(source_, source_, "3", "3")["msg"], "來源與目標卡機相同；請選另一台相容指紋機");
  EXPECT_EQ(copy(source_, target_, "70000", "70000")["msg"], "用戶位置超出範圍");
  EXPECT_TRUE(h_.sim().requests().empty());
  EXPECT_EQ(copy(source_, target_, "9", "9")["msg"], "來源位置尚無有效人員卡號；未複製");
  auto done = copy(source_, target_, "3", "3");
  ASSERT_TRUE(done["ok"]) << done.dump();
  EXPECT_EQ(done["templates"], 2);
  EXPECT_EQ(done["record_lengths"], json::parse("[256,256]"));
  EXPECT_EQ(memory(2, 3), templates(3));
  EXPECT_EQ(copy(source_, target_, "3", "3")["msg"].get<std::string>().rfind("指紋複製未完成：", 0), 0u);
}

}  // namespace
}  // namespace vorn::devices

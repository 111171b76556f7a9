// The fingerprint vault and its jobs on a real database against the controller simulator: preflight refusals
// that change nothing, its plan and issue list, job creation's label, item order, skips and conflicts, the reads,
// and the worker's capture, copy with read-back, re-checks, failure branches and restart recovery.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "controller/address.h"
#include "controller/template_set.h"
#include "core/database.h"
#include "support/sim_harness.h"
#include "sync/fingerprint_jobs.h"
#include "sync/fingerprint_worker.h"
#include "fingerprint_fixture.h"
#include "sync_fixture.h"

namespace vorn::sync {
namespace {

using nlohmann::json;
using controller::Bytes;
using test::Fingerprint;
using test::fmr;
using test::two_templates;


// The long-frame requests of a station as "8F21 8F25:30 ...", short ones by their function.
std::string trace(const sim::Simulator& s) {
  std::string out;
  for (const auto& f : s.requests()) {
    if (!out.empty()) out += ' ';
    if (!f.long_form) out += fmt::format("{:02X}", f.func);
    else if (f.data.at(0) == 0x25) out += fmt::format("8F25:{:02X}", f.data.at(1));
    else out += fmt::format("8F{:02X}", f.data.at(0));
  }
  return out;
}


TEST_F(Fingerprint, PreflightRefusalsChangeNothing) {
  person_with_card(1, 100);
  std::vector<std::uint32_t> many(10001);
  for (std::uint32_t i = 0; i < many.size(); ++i) many[i] = i;
  std::vector<std::string> keys33;
  for (int i = 0; i < 33; ++i) keys33.push_back(fmt::format("10.0.0.{}:1621@1", i));
  exec("INSERT INTO configured_devices(device_key,address,node,name,model,retired_at) VALUES('10.9.9.9:1621@1',"
       "'10.9.9.9:1621',1,'舊機','E',datetime('now'))");
  const struct {
    std::vector<std::string> targets;
    std::vector<std::uint32_t> people;
    std::string text;
  } cases[] = {
      {{target_}, {}, "請選擇 1～10,000 位人員"},
      {{target_}, many, "請選擇 1～10,000 位人員"},
      {{target_}, {1, 2, 1}, "人員清單有重複用戶位置"},
      {keys33, {1}, "請選擇 1～32 台目標卡機"},
      {{}, {1}, "請選擇 1～32 台目標卡機"},
      {{target_, target_}, {1}, "目標卡機清單有重複項目"},
      {{"10.9.9.9:1621@1"}, {1}, "卡機已停用或不在使用清單"},
      {{"10.1.1.1:1621@1"}, {1}, "卡機已停用或不在使用清單"},
  };
  for (const auto& c : cases) {
    auto r = preflight_fingerprint_job(db(), c.targets, c.people);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().message, c.text);
  }
  // The repeated target is refused before the second is read: one parameter read only.
  EXPECT_EQ(trace(h_.sim()), "12");

  h_.sim().with_station(2, [](sim::Station& st) { st.set_reader_mode(0, 0); });
  EXPECT_EQ(preflight_fingerprint_job(db(), {target_}, {1}).error().message, "卡機 " + target_ + " 不是 Fingerprint 9000");
  controller("127.0.0.1:1", 1);
  EXPECT_EQ(preflight_fingerprint_job(db(), {"127.0.0.1:1@1"}, {1}).error().message, "無法讀取卡機 127.0.0.1:1@1 能力");
  EXPECT_EQ(count("fingerprint_jobs"), 0);
  EXPECT_EQ(count("fingerprint_job_items"), 0);
}

TEST_F(Fingerprint, PreflightCountsEveryIssueAndListsThirty) {
  std::vector<std::uint32_t> people;
  for (int p = 1; p <= 35; ++p) {
    people.push_back(p);
    person_with_card(p, p == 2 ? 0xFFFFFFFFu : 500u + p);
  }
  vault(1, 501, two_templates());        // ready
  vault(3, 999, two_templates());        // card changed
  vault(4, 504, Bytes{});                // empty
  vault(5, 505, two_templates());        // ready
  vault(6, 506, two_templates());        // ready
  vault(7, 507, two_templates());        // ready
  auto plan = json::parse(preflight_fingerprint_job(db(), {source_, target_}, people).value());
  EXPECT_EQ(plan["people"], 35);
  EXPECT_EQ(plan["targets"], 2);
  EXPECT_EQ(plan["operations"], 70);
  EXPECT_EQ(plan["ready"], 8);
  EXPECT_EQ(plan["skipped"], 62);
  ASSERT_EQ(plan["issues"].size(), 30u);
  EXPECT_EQ(plan["issues"][0], "位置 #2：人員沒有有效卡號");
  EXPECT_EQ(plan["issues"][1], "位置 #3：卡號已變更，請重新讀取來源範本");
  EXPECT_EQ(plan["issues"][2], "位置 #4：保存範本是空的");
  EXPECT_EQ(plan["issues"][3], "位置 #8：尚未保存來源範本");
}

TEST_F(Fingerprint, CreationLabelsOrdersTargetMajorAndRefusesUnfinishedPairs) {
  person_with_card(1, 11);
  person_with_card(2, 0);
  person_with_card(3, 1);  // 1 is a valid card
  const std::int64_t job = copy_job({3, 1, 2}, {target_, source_});
  EXPECT_EQ(one("SELECT mode||'|'||source_device||'|'||label FROM fingerprint_jobs WHERE id=" + std::to_string(job)),
            "copy|本機保存範本|批次派送 · 3 位 × 2 台");
  EXPECT_EQ(rows("SELECT user_no,target_device,state,msg FROM fingerprint_job_items ORDER BY id"),
            (std::vector<std::string>{
                "3|" + target_ + "|queued|", "1|" + target_ + "|queued|",
                "2|" + target_ + "|skipped|人員尚無有效卡號，未執行", "3|" + source_ + "|queued|",
                "1|" + source_ + "|queued|", "2|" + source_ + "|skipped|人員尚無有效卡號，未執行"}));

  // A queued pair refuses the new job whole; the same pair after a final state is allowed.
  auto again = create_fingerprint_job(db(), "capture", source_, {source_}, {4, 1}, 1);
  EXPECT_EQ(again.error().message, "位置 #1 在目標 " + source_ + " 有未完成工作，請先處理既有批次");
  EXPECT_EQ(count("fingerprint_jobs"), 1);
  for (const char* state : {"review", "paused", "running", "reconcile_queued"}) {
    exec(std::string("UPDATE fingerprint_job_items SET state='") + state + "' WHERE user_no=1");
    EXPECT_FALSE(create_fingerprint_job(db(), "capture", source_, {source_}, {1}, 1)) << state;
  }
  exec("UPDATE fingerprint_job_items SET state='verified' WHERE user_no=1");
  auto capture = create_fingerprint_job(db(), "capture", source_, {source_}, {1}, 1);
  ASSERT_TRUE(capture);
  EXPECT_EQ(one("SELECT label FROM fingerprint_jobs WHERE id=" + std::to_string(*capture)), "讀取並保存 · 1 位 × 1 台");
}

TEST_F(Fingerprint, ReadsClampPagesAndNeverShowTemplates) {
  for (int p = 1; p <= 3; ++p) person_with_card(p, 10 + p);
  const std::int64_t job = copy_job({1, 2, 3}, {target_});
  auto page = [&](std::int64_t offset, std::int64_t limit) {
    return json::parse(handle_fingerprint_batch_items(db(), job, offset, limit).value());
  };
  EXPECT_EQ(page(0, 0)["items"].size(), 1u);
  EXPECT_EQ(page(-5, 1000)["items"].size(), 3u);
  EXPECT_EQ(page(-5, 1000)["items"][0]["name"], "員工1");
  EXPECT_EQ(page(2, 200)["total"], 3);
  EXPECT_EQ(page(2, 200)["items"][0]["user_no"], 3);

  auto jobs = json::parse(list_fingerprint_jobs(db()).value());
  EXPECT_EQ(jobs["jobs"][0]["total"], 3);
  EXPECT_EQ(jobs["jobs"][0]["active"], 3);
  // A job with every item cancelled stays listed while among the 50 newest.
  exec("UPDATE fingerprint_job_items SET state='cancelled'");
  for (int i = 0; i < 49; ++i) exec("INSERT INTO fingerprint_jobs(mode,source_device,label) VALUES('copy','x','y')");
  EXPECT_EQ(json::parse(list_fingerprint_jobs(db()).value())["jobs"].size(), 50u);
  exec("INSERT INTO fingerprint_jobs(mode,source_device,label) VALUES('copy','x','y')");
  EXPECT_EQ(json::parse(list_fingerprint_jobs(db()).value())["jobs"].size(), 50u);
  EXPECT_EQ(json::parse(list_fingerprint_jobs(db()).value())["jobs"].back()["id"], job + 1);

  vault(1, 11, two_templates());
  vault(2, 99, two_templates());
  vault(7, 17, two_templates(), "300,");
  const std::string text = handle_fingerprint_vault(db()).value();
  auto v = json::parse(text);
  ASSERT_EQ(v["templates"].size(), 3u);
  EXPECT_EQ(v["templates"][0]["user_no"], 7);  // no person: no name sorts first
  EXPECT_EQ(v["templates"][0]["card_tag_matches"], false);
  EXPECT_EQ(v["templates"][1]["card_tag_matches"], true);
  EXPECT_EQ(v["templates"][2]["card_tag_matches"], false);
  EXPECT_EQ(text.find("card_tag\""), std::string::npos);
  EXPECT_EQ(text.find("blob"), std::string::npos);
  EXPECT_EQ(load_vault_template(db(), 7).error().message, "保存的範本長度格式無效");
  EXPECT_EQ(load_vault_template(db(), 8).error().message, "尚未保存指紋範本");
  EXPECT_EQ(load_vault_template(db(), 1).value().record_lengths, (std::vector<std::uint32_t>{300, 384}));
}

TEST(FingerprintKeys, SplitAtTheLastAtSign) {
  EXPECT_EQ(split_device_key("b2/10.0.0.1:1621@+7").value().node, 7);
  EXPECT_EQ(split_device_key("a@b@255").value().address, "a@b");
  for (const char* bad : {"host:1621", "host@", "host@256", "host@-1", "host@1x"})
    EXPECT_FALSE(split_device_key(bad)) << bad;
  EXPECT_FALSE(valid_card_tag(0));
  EXPECT_FALSE(valid_card_tag(4294967295LL));
  EXPECT_TRUE(valid_card_tag(1));
}

TEST_F(Fingerprint, CaptureSavesWhatTheSourceHoldsOnlyForTheSameCard) {
  for (int p = 1; p <= 4; ++p) person_with_card(p, 100 + p);
  slot(1, 1, 101);
  slot(1, 2, 777);  // another card in the slot
  slot(1, 3, 103);  // no templates
  h_.sim().with_station(1, [](sim::Station& st) {
    st.fingerprints[1] = two_templates();
    st.fingerprints[2] = two_templates();
  });
  auto job = create_fingerprint_job(db(), "capture", source_, {source_}, {1, 2, 3, 4}, 5).value();
  (void)job;
  work();
  EXPECT_EQ(rows("SELECT state,msg FROM fingerprint_job_items ORDER BY id"),
            (std::vector<std::string>{"verified|已保存 2 枚原廠範本", "skipped|來源卡機卡號與系統資料不符；未讀取保存",
                                      "skipped|來源卡機沒有指紋範本", "failed|卡機位置沒有有效卡號；可安全重新讀取"}));
  EXPECT_EQ(rows("SELECT user_no,card_tag,source_device,record_lengths,actor_id FROM biometric_vault"),
            (std::vector<std::string>{"1|101|" + source_ + "|300,384|5"}));
  EXPECT_EQ(load_vault_template(db(), 1).value().template_blob, two_templates());

  // A re-check reads the source again and stores no actor.
  exec("UPDATE fingerprint_job_items SET state='reconcile_queued' WHERE id=1");
  work();
  EXPECT_EQ(item(1), "verified|已保存 2 枚原廠範本");
  EXPECT_EQ(one("SELECT actor_id FROM biometric_vault"), "NULL");
  EXPECT_FALSE(paused(1));
}

TEST_F(Fingerprint, CopyWritesOnlyIntoTheSameCardsEmptySlotAndProvesIt) {
  for (int p = 1; p <= 5; ++p) person_with_card(p, 100 + p);
  for (int p = 1; p <= 5; ++p) vault(p, 100 + p, two_templates(static_cast<std::uint8_t>(p)));
  exec("UPDATE biometric_vault SET card_tag=999 WHERE user_no=4");  // card changed since capture
  slot(2, 1, 101);
  slot(2, 2, 888);                                                  // another person's card
  slot(2, 3, 103);
  slot(2, 5, 105);
  h_.sim().with_station(2, [](sim::Station& st) { st.fingerprints[3] = two_templates(0x33); });  // occupied
  copy_job({1, 2, 3, 4, 5}, {target_});
  exec("UPDATE users SET card_tag=0 WHERE user_no=5");  // card removed after creation
  work();
  EXPECT_EQ(rows("SELECT state,msg FROM fingerprint_job_items ORDER BY id"),
            (std::vector<std::string>{
                "verified|已派送並讀回核對相符（2 枚）", "skipped|目標卡機人員卡號不符；請先同步人員資料",
                "skipped|未派送：目標位置已有指紋範本；預設拒絕覆寫", "skipped|目前人員卡號與保存範本不符；請重新讀取來源範本",
                "skipped|系統人員沒有有效卡號"}));
  EXPECT_EQ(memory(2, 1), two_templates(1));
  EXPECT_EQ(memory(2, 3), two_templates(0x33));  // never overwritten
  EXPECT_FALSE(paused(2));

  // Re-checks read back and never write: equal verifies, different fails, empty goes back to the queue.
  h_.sim().with_station(2, [](sim::Station& st) { st.fingerprints.erase(1); });
  exec("UPDATE fingerprint_job_items SET state='reconcile_queued' WHERE id IN (1,3)");
  h_.sim().clear_log();
  BusyAddresses busy;
  busy.addresses.insert(h_.address());
  // The emptied target is queued again and written by the same run.
  run_fingerprint_address_worker(path_, h_.address(), busy);
  EXPECT_EQ(item(1), "verified|已派送並讀回核對相符（2 枚）");
  EXPECT_EQ(item(3), "failed|目標有範本但內容不符；為避免覆寫，請人工處理");
  EXPECT_EQ(memory(2, 1), two_templates(1));
  exec("UPDATE fingerprint_job_items SET state='reconcile_queued' WHERE id=1");
  work();
  EXPECT_EQ(item(1), "verified|讀回確認：目標與保存範本相符，未重寫");
}

sim::Fault on_sub(sim::FaultKind kind, Bytes prefix, int times = 1, int skip = 0) {
  sim::Fault f;
  f.kind = kind;
  f.func = 0x8F;
  f.data_prefix = std::move(prefix);
  f.times = times;
  f.skip = skip;
  return f;
}

TEST_F(Fingerprint, FailureBranchesEndInReviewOrSkipWithTheSensorResumed) {
  using enum sim::FaultKind;
  person_with_card(1, 101);
  vault(1, 101, two_templates());
  slot(2, 1, 101);
  const struct {
    const char* what;
    std::optional<sim::Fault> fault;
    std::uint8_t mode, capacity;
    const char* starts;
  } cases[] = {
      {"another mode", std::nullopt, 0, 0, "skipped|未派送："},
      {"capacity unknown", std::nullopt, 3, 3, "review|結果需讀回確認；未自動重送：無法確認用戶容量"},
      {"pause not acknowledged", on_sub(Silence, {0x25, 0x30}, -1), 3, 0, "review|結果需讀回確認；未自動重送："},
      {"block write unanswered", on_sub(Silence, {0x24}, -1), 3, 0, "review|結果需讀回確認；未自動重送："},
      {"read-back differs", on_sub(ReadbackDiffers, {0x23}, -1), 3, 0, "review|結果需讀回確認；未自動重送："},
      {"resume not acknowledged", on_sub(Silence, {0x25, 0x31}, -1), 3, 0, "review|結果需讀回確認；未自動重送："},
  };
  for (const auto& c : cases) {
    exec("DELETE FROM fingerprint_job_items; DELETE FROM fingerprint_jobs");
    h_.sim().with_station(2, [&](sim::Station& st) {
      st.fingerprints.clear();
      st.set_reader_mode(c.mode, c.capacity);
    });
    h_.sim().clear_faults();
    h_.sim().clear_log();
    if (c.fault) h_.sim().inject(*c.fault);
    copy_job({1}, {target_});
    work();
    const std::string got = one("SELECT state||'|'||msg FROM fingerprint_job_items");
    EXPECT_TRUE(got.starts_with(c.starts)) << c.what << ": " << got;
    const std::string t = trace(h_.sim());
    // Every pause is followed by a resume attempt.
    const auto pause = t.find("8F25:30");
    if (pause != std::string::npos) {
      EXPECT_NE(t.find("8F25:31", pause), std::string::npos) << c.what << ": " << t;
    }
  }
  h_.sim().clear_faults();
}

TEST_F(Fingerprint, RestartTurnsRunningIntoReviewAndCancelledItemsAreNotWorked) {
  person_with_card(1, 101);
  person_with_card(2, 102);
  vault(1, 101, two_templates());
  copy_job({1, 2}, {target_});
  exec("UPDATE fingerprint_job_items SET state='running' WHERE user_no=1;"
       "UPDATE fingerprint_job_items SET state='cancelled',msg='已取消，未傳送' WHERE user_no=2");
  EXPECT_EQ(recover_fingerprint_items(db()).value(), 1);
  h_.sim().clear_log();
  work();
  EXPECT_EQ(rows("SELECT state,msg FROM fingerprint_job_items ORDER BY id"),
            (std::vector<std::string>{"review|服務在這筆工作途中重新啟動；請讀回確認後安全重試", "cancelled|已取消，未傳送"}));
  EXPECT_EQ(trace(h_.sim()), "");
}

TEST_F(Fingerprint, DispatcherPassesOverBadKeysAndRetriesAFailedStart) {
  exec("INSERT INTO fingerprint_jobs(id,mode,source_device,label) VALUES(1,'copy','本機保存範本','x');"
       "INSERT INTO fingerprint_job_items(job_id,user_no,target_device) VALUES(1,1,'no-at-sign'),(1,2,'" +
       target_ + "')");
  BusyAddresses busy;
  static std::vector<std::string> started;
  started.clear();
  dispatch_fingerprint_pass(path_, busy, [](const std::string&, const std::string& a, BusyAddresses&) -> Result<void> {
    started.push_back(a);
    return fail("無法建立執行緒");
  });
  EXPECT_EQ(started, (std::vector<std::string>{h_.address()}));
  EXPECT_TRUE(busy.addresses.empty());  // the next pass tries again
  dispatch_fingerprint_pass(path_, busy, [](const std::string&, const std::string& a, BusyAddresses&) -> Result<void> {
    started.push_back(a);
    return {};
  });
  EXPECT_EQ(started.size(), 2u);
  EXPECT_EQ(busy.addresses.count(h_.address()), 1u);
  // An address already busy gets no second worker.
  dispatch_fingerprint_pass(path_, busy, [](const std::string&, const std::string& a, BusyAddresses&) -> Result<void> {
    started.push_back(a);
    return {};
  });
  EXPECT_EQ(started.size(), 2u);
  EXPECT_EQ(one("SELECT state FROM fingerprint_job_items WHERE target_device='no-at-sign'"), "queued");
}

// Holds the first request each simulator receives until the test lets both go, so the test sees what runs at once
// without waiting on the clock.
struct FirstRequestLatch {
  std::mutex mutex;
  std::condition_variable changed;
  int holding = 0;
  bool released = false;

  std::function<void(const sim::SimFrame&)> hook() {
    auto seen = std::make_shared<bool>(false);
    return [this, seen](const sim::SimFrame&) {
      std::unique_lock lock(mutex);
      if (*seen) return;
      *seen = true;
      ++holding;
      changed.notify_all();
      changed.wait(lock, [this] { return released; });
    };
  }
  void release() {
    std::lock_guard lock(mutex);
    released = true;
    changed.notify_all();
  }
};

TEST_F(Fingerprint, TwoAddressesRunAtOnceWhileOneAddressRunsItsItemsOneAtATime) {
  // A second controller address, with exchanges long enough to outlast the hold.
  vorn::test::SimHarness other({1}, sim::Series::E, 10000);
  other.sim().with_station(1, [](sim::Station& st) { st.set_reader_mode(3, 0); });
  controller(other.address(), 1);
  const std::string far = controller::format_device_key(other.address(), 1);
  person_with_card(1, 101);
  vault(1, 101, two_templates());
  slot(1, 1, 101);
  slot(2, 1, 101);
  other.sim().with_station(1, [](sim::Station& st) {
    st.users[1] = vorn::test::stored_record({.user_addr = 1, .card_tag = 101, .access_mode = 1});
  });
  copy_job({1}, {source_, target_, far});  // items 1 and 2 on this address, 3 on the other

  FirstRequestLatch latch;
  h_.sim().set_request_hook(latch.hook());
  other.sim().set_request_hook(latch.hook());
  h_.sim().clear_log();
  static std::vector<std::thread> workers;
  workers.clear();
  const AddressWorkerStart start = [](const std::string& db, const std::string& address,
                                      BusyAddresses& busy) -> Result<void> {
    workers.emplace_back([db, address, &busy] { run_fingerprint_address_worker(db, address, busy); });
    return {};
  };
  BusyAddresses busy;
  dispatch_fingerprint_pass(path_, busy, start);
  bool both = false;
  {
    std::unique_lock lock(latch.mutex);
    both = latch.changed.wait_for(lock, std::chrono::seconds(30), [&] { return latch.holding == 2; });
  }
  EXPECT_TRUE(both) << "the second address did not start while the first was in an exchange";
  if (both) {
    // Both addresses are inside an exchange at once; the first address's second item waits its turn.
    EXPECT_EQ(rows("SELECT id||'|'||state FROM fingerprint_job_items ORDER BY id"),
              (std::vector<std::string>{"1|running", "2|queued", "3|running"}));
    dispatch_fingerprint_pass(path_, busy, start);  // both busy: no second worker for either
    EXPECT_EQ(workers.size(), 2u);
  }
  latch.release();
  for (auto& w : workers) w.join();
  h_.sim().set_request_hook(nullptr);
  other.sim().set_request_hook(nullptr);
  EXPECT_EQ(rows("SELECT state FROM fingerprint_job_items ORDER BY id"),
            (std::vector<std::string>{"verified", "verified", "verified"}));
  // One address, one exchange at a time: every request of item 1 (station 1) came before any of item 2.
  std::vector<int> nodes;
  for (const auto& f : h_.sim().requests())
    if (nodes.empty() || nodes.back() != f.node) nodes.push_back(f.node);
  EXPECT_EQ(nodes, (std::vector<int>{1, 2}));
  EXPECT_EQ(h_.sim().max_in_flight(), 1);
  EXPECT_TRUE(busy.addresses.empty());
}

}  // namespace
}  // namespace vorn::sync

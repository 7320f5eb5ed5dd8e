/*
 * Drives the service through a real table, with a clock the tests set by hand and a sweep interval
 * of one millisecond. Idle time is simulated by moving now_, while sweeps happen only when a test
 * runs io_. Snapshots are compared as text, and the version numbers in them tell a kept view from
 * a rebuilt one and count the updates.
 */
#include "data_view/data_service.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <functional>

#include "base/base_test_wait.h"

namespace lm::ptdb {
namespace {

using Strings = std::vector<std::string>;
using Ints = std::vector<int64_t>;

constexpr int64_t kStart = 1'000'000'000'000'000'000;

class DataServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    DataFrameSchema schema{{{"key", DataFrameSchema::kString},
                            {"user", DataFrameSchema::kString},
                            {"volume", DataFrameSchema::kInt64}}};
    frame_ = DataFrame::Create(nullptr, schema, "key");
    Feed({"o1", "o2", "o3"}, {"alice", "bob", "alice"}, {1, 2, 3});
    service_ = DataService::Create(&io_, [this] { return now_; }, std::chrono::milliseconds(1));
    service_->HostDataFrame(frame_, "order");
  }

  // One call is one batch and one UpdateData, so it raises the version of each view on the table
  // by exactly 1.
  void Feed(Strings keys, Strings users, Ints volumes) {
    frame_->Input({{"key", std::move(keys)}, {"user", std::move(users)}, {"volume", std::move(volumes)}});
    frame_->UpdateData();
  }

  bool Define(const std::string& id, DataViewSpecification view_def = {}) {
    view_def.view_id = id;
    if (view_def.dataframe_id.empty()) view_def.dataframe_id = "order";
    return service_->DefineView(view_def, &error_);
  }

  // Any refusal reads as "false"; "untouched" would show up if the service returned true without
  // writing the string.
  std::string Snap(const std::string& id, int64_t version) {
    std::string text = "untouched";
    if (!service_->GetViewSnap(id, version, &text)) return "false";
    return text;
  }

  void Sweep() { io_.run_for(std::chrono::milliseconds(20)); }
  // Runs the idle sweep (every millisecond) until done holds; whether it did.
  bool SweepUntil(const std::function<bool()>& done) {
    return hwlib::test::WaitUntil([&] {
      Sweep();
      return done();
    }, hwlib::test::kPatience, std::chrono::milliseconds(0));
  }

  // Declared before service_, whose timer runs on it: members are destroyed in reverse order, so
  // the context goes last of the two.
  boost::asio::io_context io_;
  int64_t now_ = kStart;
  std::shared_ptr<DataFrame> frame_;
  std::shared_ptr<DataService> service_;
  std::string error_;
};

TEST_F(DataServiceTest, SnapshotsGoOnlyToOlderVersions) {
  DataViewSpecification view_def;
  view_def.fields = {"user", "volume"};
  // The last two rows: 2 and 3 of three, then 3 and 4 once o4 arrives, while row_count still tells
  // the whole table.
  view_def.slice_start = -2;
  int changes = 0;
  view_def.on_change = [&] { ++changes; };
  ASSERT_TRUE(Define("v", view_def));
  EXPECT_EQ(Snap("v", -1),
            R"({"id":"v","version":0,"row_count":3,"data":[{"user":"bob","volume":2},{"user":"alice","volume":3}]})");
  EXPECT_EQ(Snap("v", 0), "") << "nothing newer than the caller's version";
  Feed({"o4"}, {"carol"}, {4});
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(Snap("v", 0),
            R"({"id":"v","version":1,"row_count":4,"data":[{"user":"alice","volume":3},{"user":"carol","volume":4}]})");
  EXPECT_EQ(Snap("v", 5), "") << "a version of an earlier definition";
  // Two updates between reads: the version goes from 1 to 3, and the reader holding 1 gets the
  // latest state in one answer.
  Feed({"o1"}, {"dave"}, {1});
  Feed({"o1"}, {"erin"}, {1});
  EXPECT_EQ(Snap("v", 1).substr(0, 22), R"({"id":"v","version":3,)");
  EXPECT_EQ(changes, 3);
}

TEST_F(DataServiceTest, GroupedSnapshotsHoldLeafRowsWithIds) {
  DataViewSpecification view_def;
  view_def.fields = {"volume"};
  view_def.group_by_fields = {"user"};
  view_def.sort_fields = {{"volume", false}};
  ASSERT_TRUE(Define("g", view_def));
  // Alice's volumes 1 and 3 add up to 4. row_count is 3 for the two groups and the total row,
  // which data leaves out.
  EXPECT_EQ(Snap("g", -1),
            R"({"id":"g","version":0,"row_count":3,"data":[{"__ID__":["alice"],"__ROW_PATH__":["alice"],"volume":4},)"
            R"({"__ID__":["bob"],"__ROW_PATH__":["bob"],"volume":2}]})");
}

// A view is bounded when it is defined and again whenever its table grows: one grown past
// the bound answers its reason instead of a snapshot (and throws nothing at its caller).
TEST_F(DataServiceTest, ViewsGrownPastTheirBoundRefuseTheirSnapshots) {
  DataViewSpecification view_def;
  view_def.fields.assign(256, "volume");
  view_def.group_by_fields = {"key"};
  view_def.split_by_fields = {"key"};
  ASSERT_TRUE(Define("split", view_def)) << error_;
  std::string text;
  ASSERT_TRUE(service_->GetViewSnap("split", -1, &text));
  Strings keys, users;
  Ints volumes;
  for (int i = 4; i <= 100; ++i) {
    keys.push_back("o" + std::to_string(i));
    users.push_back("carol");
    volumes.push_back(i);
  }
  // Raises the version to 1, so asking with 0 has to recompute the view. With 100 keys it would
  // take 101 x 100 x 256 = 2585600 cells, above 2097152.
  Feed(keys, users, volumes);
  // 101 rows by 100 split values by 256 columns.
  EXPECT_FALSE(service_->GetViewSnap("split", 0, &text));
  EXPECT_EQ(text.substr(0, 100), "the view would hold more than 2097152 cells");
  EXPECT_FALSE(Define("split", view_def));
  EXPECT_EQ(error_, "the view would hold more than 2097152 cells");
}

TEST_F(DataServiceTest, DefinitionsThatFailKeepOrDropTheOldView) {
  ASSERT_TRUE(Define("v"));
  // Brings v to version 1, which a rebuilt view would not have; reading 1 after the failed
  // definition shows that the old one survived.
  Feed({"o4"}, {"carol"}, {4});
  DataViewSpecification other;
  other.dataframe_id = "trade";
  error_ = "before";
  EXPECT_FALSE(Define("v", other));
  EXPECT_EQ(error_, "before");
  EXPECT_EQ(Snap("v", 0).substr(0, 22), R"({"id":"v","version":1,)") << "the old view stays";

  ASSERT_TRUE(Define("v"));
  EXPECT_EQ(Snap("v", -1).substr(0, 22), R"({"id":"v","version":0,)") << "a redefinition restarts at 0";

  DataViewSpecification bad;
  bad.fields = {"nope"};
  // The table is hosted this time, so the old view is erased before the engine rejects the column.
  EXPECT_FALSE(Define("v", bad));
  EXPECT_NE(error_.find("nope"), std::string::npos) << error_;
  EXPECT_EQ(Snap("v", -1), "false") << "the old view is gone";

  DataViewSpecification filtered;
  filtered.filter_fields = {{"volume", "in recent", 1.0}};
  EXPECT_FALSE(Define("f", filtered)) << "a filter the engine cannot apply is refused";
  filtered.filter_fields = {{"volume", "==", std::string("1")}};
  EXPECT_FALSE(Define("f", filtered)) << "a term of the wrong kind is refused";
  EXPECT_EQ(Snap("never", -1), "false");
}

TEST_F(DataServiceTest, SweepDropsViewsIdleForMoreThan300Seconds) {
  constexpr int64_t kLimit = DataService::kIdleLimitNs;
  // One nanosecond before kStart: at kStart + kLimit these two views are kLimit + 1 old, and fresh
  // exactly kLimit.
  now_ = kStart - 1;
  ASSERT_TRUE(Define("stale"));
  ASSERT_TRUE(Define("kept"));
  EXPECT_EQ(Snap("kept", 0), "");  // waits for the next version
  now_ = kStart;
  ASSERT_TRUE(Define("fresh"));
  now_ = kStart + kLimit;
  EXPECT_TRUE(service_->HasView("stale")) << "looking for a view is not a read of it";
  // Polls with HasView because a snapshot would renew the access time and keep the view alive.
  EXPECT_TRUE(SweepUntil([&] { return !service_->HasView("stale"); }));
  EXPECT_EQ(Snap("stale", -1), "false");
  EXPECT_NE(Snap("fresh", -1), "false") << "exactly 300 s idle stays";
  EXPECT_NE(Snap("kept", -1), "false");

  // The read cleared "kept"'s wait: without a newer wait it goes like any other view.
  now_ += kLimit + 1;
  // Both were last read at kStart + kLimit, so the added kLimit + 1 puts them just past the limit.
  EXPECT_TRUE(SweepUntil([&] { return !service_->HasView("kept") && !service_->HasView("fresh"); }));
  EXPECT_EQ(Snap("kept", -1), "false");
  EXPECT_EQ(Snap("fresh", -1), "false");
}

TEST_F(DataServiceTest, CleanUpDropsEverything) {
  ASSERT_TRUE(Define("v"));
  auto frame = std::dynamic_pointer_cast<DataFrameImpl>(frame_);
  EXPECT_EQ(frame->update_subscribers.size(), 1u);
  service_->CleanUp();
  EXPECT_EQ(Snap("v", -1), "false");
  EXPECT_FALSE(Define("v"));
  EXPECT_TRUE(frame->update_subscribers.empty());
  // The service no longer subscribes to the frame and has no timer, so neither this update nor
  // running io_ has anything of it to call.
  Feed({"o9"}, {"x"}, {9});
  Sweep();
}

TEST_F(DataServiceTest, ReleasedServiceLeavesItsTables) {
  ASSERT_TRUE(Define("v"));
  // The pending timer wait holds only a weak pointer, so this releases the last owner and the
  // destructor unsubscribes at once; the sweep below runs with the service gone.
  service_.reset();
  auto frame = std::dynamic_pointer_cast<DataFrameImpl>(frame_);
  EXPECT_TRUE(frame->update_subscribers.empty());
  Feed({"o9"}, {"x"}, {9});
  Sweep();
}

}  // namespace
}  // namespace lm::ptdb

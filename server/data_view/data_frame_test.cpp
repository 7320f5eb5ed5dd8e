/*
 * Checks frames and their registry against the real engine table, reading rows back as text
 * through a view. The fixture's two subscribers append their names to calls_, so a test can tell
 * how often and in which order an update called them. Batches go in with Input and show up in the
 * view only after UpdateData. The registry test uses stub frames that log their names, beside one
 * real frame.
 */
#include "data_view/data_frame.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "live_table/live_view.h"

namespace lm::ptdb {
namespace {

using Strings = std::vector<std::string>;
using Ints = std::vector<int64_t>;
using Doubles = std::vector<double>;

DataFrameSchema OrderSchema() {
  return DataFrameSchema{{{"key", DataFrameSchema::kString},
                          {"volume", DataFrameSchema::kInt64},
                          {"price", DataFrameSchema::kFloat64},
                          {"alive", DataFrameSchema::kBool},
                          {"time", DataFrameSchema::kTime}}};
}

class DataFrameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    frame_ = std::dynamic_pointer_cast<DataFrameImpl>(DataFrame::Create(nullptr, OrderSchema(), "key"));
    ASSERT_TRUE(frame_);
    // Subscribed as b then a, so that the recorded a, b proves key order and not subscription
    // order.
    frame_->SubscribeUpdate("b", [this] { calls_.push_back("b"); });
    frame_->SubscribeUpdate("a", [this] { calls_.push_back("a"); });
    live_table::ViewConfig config;
    config.columns = {"key", "volume", "price"};
    // The view is built on the still empty table, so the rows it later shows have come through
    // updates.
    view_ = live_table::View::Create(frame_->table, config, "v");
  }

  // "key:volume:price" per row.
  Strings Rows() const {
    Strings rows;
    for (int32_t r = 0; r < view_->NumRows(); ++r) {
      rows.push_back(view_->Cell(r, 0).ToString() + ":" + view_->Cell(r, 1).ToString() + ":" +
                     view_->Cell(r, 2).ToString());
    }
    return rows;
  }

  std::shared_ptr<DataFrameImpl> frame_;
  std::shared_ptr<live_table::View> view_;
  Strings calls_;
};

TEST_F(DataFrameTest, BatchesBecomeVisibleAtUpdateDataAndSubscribersRunOnceInKeyOrder) {
  frame_->Input({{"key", Strings{"o1", "o2"}}, {"volume", Ints{1, 2}}, {"price", Doubles{1.5, std::nan("")}}});
  // This batch has no price, so o1 takes volume 9 and keeps 1.5 from the first one; the NaN of o2
  // reads back as null.
  frame_->Input({{"key", Strings{"o1"}}, {"volume", Ints{9}}});
  EXPECT_TRUE(calls_.empty());
  EXPECT_TRUE(Rows().empty()) << "nothing is visible before UpdateData";
  frame_->UpdateData();
  EXPECT_EQ(calls_, (Strings{"a", "b"}));
  EXPECT_EQ(Rows(), (Strings{"o1:9:1.5", "o2:2:null"}));
  frame_->UpdateData();
  EXPECT_EQ(calls_.size(), 2u) << "an UpdateData with nothing queued calls nobody";

  // An empty batch carries no index values, so the two rows stay as they are.
  frame_->Input({});
  frame_->UpdateData();
  EXPECT_EQ(frame_->Size(), 2u);

  frame_->Remove(Strings{"o1"});
  frame_->UpdateData();
  EXPECT_EQ(Rows(), (Strings{"o2:2:null"}));
}

TEST_F(DataFrameTest, MismatchedVectorsAreSkippedAndUnknownColumnsRaise) {
  // Doubles do not fit the int64 volume, which stays null in the new row, while the price of the
  // same batch is applied.
  frame_->Input({{"key", Strings{"o1"}}, {"volume", Doubles{5.0}}, {"price", Doubles{2.5}}});
  frame_->UpdateData();
  EXPECT_EQ(Rows(), (Strings{"o1:null:2.5"}));
  // An unknown column raises in Input itself, before any UpdateData.
  EXPECT_THROW(frame_->Input({{"key", Strings{"o2"}}, {"nope", Ints{1}}}), live_table::Error);
}

TEST_F(DataFrameTest, Subscriptions) {
  frame_->SubscribeUpdate("a", [this] { calls_.push_back("a2"); });
  frame_->UnSubscribeUpdate("missing");
  // Erases its own map entry while running; the round goes over a copy, so the function being
  // executed stays alive. The second round then finds only a2, as b and c are gone.
  frame_->SubscribeUpdate("c", [this] {
    calls_.push_back("c");
    frame_->UnSubscribeUpdate("c");
  });
  frame_->Input({{"key", Strings{"o1"}}});
  frame_->UpdateData();
  EXPECT_EQ(calls_, (Strings{"a2", "b", "c"}));
  frame_->UnSubscribeUpdate("b");
  frame_->Input({{"key", Strings{"o2"}}});
  frame_->UpdateData();
  EXPECT_EQ(calls_, (Strings{"a2", "b", "c", "a2"}));

  EXPECT_EQ(frame_->GetDependenceRank(), 0);
  // Without a callback set this must do nothing; an empty std::function would throw when called.
  frame_->NotifyMissPkey(live_table::Scalar::String("x"));
  std::string missed;
  frame_->miss_pkey_callback = [&](const live_table::Scalar& key) { missed = key.ToString(); };
  frame_->NotifyMissPkey(live_table::Scalar::String("x"));
  EXPECT_EQ(missed, "x");
}

TEST(DataFrameSchemaTest, UnknownTypeCodesAddNoColumn) {
  DataFrameSchema schema{{{"key", DataFrameSchema::kString}, {"odd", 5}, {"neg", -1}, {"n", DataFrameSchema::kTime}}};
  auto frame = std::dynamic_pointer_cast<DataFrameImpl>(DataFrame::Create(nullptr, schema, "key"));
  EXPECT_EQ(frame->GetColumnNameList(), (Strings{"key", "n"}));
  EXPECT_EQ(frame->GetColumnTypeList(), (std::vector<live_table::Type>{live_table::Type::kString, live_table::Type::kTime}));
  EXPECT_EQ(frame->GetIndexColumnName(), "key");
  // Code 5 left the odd column out of the table, so it cannot serve as the index.
  EXPECT_THROW(DataFrame::Create(nullptr, schema, "odd"), live_table::Error);
}

// A frame of a chosen rank that records its updates.
class RankedFrame : public DataFrame {
 public:
  RankedFrame(int32_t rank, std::string name, Strings* log) : rank_(rank), name_(std::move(name)), log_(log) {}
  void Input(const ColumnBatch&) override {}
  void UpdateData() override { log_->push_back(name_); }
  void SubscribeUpdate(const std::string&, std::function<void()>) override {}
  void UnSubscribeUpdate(const std::string&) override {}
  int32_t GetDependenceRank() const override { return rank_; }
  void NotifyMissPkey(const live_table::Scalar&) override {}
  void Remove(const live_table::CellVector&) override {}

 private:
  int32_t rank_;
  std::string name_;
  Strings* log_;
};

TEST(PtdbTest, UpdatesFramesByRankThenRegistrationOrder) {
  Strings log;
  PtdbImpl registry;
  registry.AddDataFrame(std::make_shared<RankedFrame>(2, "two", &log));
  registry.AddDataFrame(std::make_shared<RankedFrame>(0, "zero-a", &log));
  registry.AddDataFrame(std::make_shared<RankedFrame>(0, "zero-b", &log));
  // A real frame of rank 0, registered last: it is updated too but writes nothing to log, which
  // holds just the three stub names.
  auto registered = DataFrame::Create(&registry, OrderSchema(), "key");
  registry.UpdateAll();
  EXPECT_EQ(log, (Strings{"zero-a", "zero-b", "two"}));
}

}  // namespace
}  // namespace lm::ptdb

// The live data views on the data server's thread: built at the first look from the day so
// far, fed after each catch-up, rebuilt at a trading-day switch.
#include "runtime/live_data_views.h"

#include <gtest/gtest.h>

#include <boost/asio/post.hpp>
#include <chrono>
#include <future>
#include <rapidjson/document.h>
#include <set>
#include <thread>

#include "data_view/data_service.h"
#include "data_view/data_view_core.h"
#include "history/data_server_test_fixture.h"

namespace lm {
namespace {

using namespace std::chrono_literals;
using LiveDataViewsTest = testing::DataServerTest;

// The live tables are built at the first look, from the day so far (orders committed before it
// are in them), and follow the day from then on; a new trading day rebuilds a table that was
// looked at.
TEST_F(LiveDataViewsTest, TablesAreBuiltAtTheFirstLookAndFollowTheDay) {
  StartServer();
  const std::shared_ptr<DataViewFeed> feed = CreateLiveDataViews(&pool_.GetIOContext(), server_, logger_, true);
  Order("early", 1);
  for (int i = 0; i < 3000 && Count("SELECT count(*) FROM [OrderLog]") < 1; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(Count("SELECT count(*) FROM [OrderLog]"), 1);
  int views = 0;
  // The row keys of the order table, read on the data server's thread.
  auto orders = [&] {
    std::promise<std::set<std::string>> keys;
    boost::asio::post(pool_.GetIOContext(), [&] {
      std::set<std::string> out;
      auto core = feed->GetDataViewCore().lock();
      ptdb::DataViewSpecification view;
      view.view_id = "orders" + std::to_string(++views);
      view.dataframe_id = "order";
      std::string error, snapshot;
      rapidjson::Document doc;
      if (core && core->GetDataService()->DefineView(view, &error) &&
          core->GetDataService()->GetViewSnap(view.view_id, -1, &snapshot) &&
          !doc.Parse(snapshot.c_str()).HasParseError()) {
        for (const auto& row : doc["data"].GetArray()) out.insert(row["key"].GetString());
      }
      keys.set_value(out);
    });
    return keys.get_future().get();
  };
  EXPECT_EQ(orders(), (std::set<std::string>{"u1|early"}));
  Order("later", 2);
  std::set<std::string> seen;
  for (int i = 0; i < 3000 && seen.size() < 2; ++i) {
    std::this_thread::sleep_for(10ms);
    seen = orders();
  }
  EXPECT_EQ(seen, (std::set<std::string>{"u1|early", "u1|later"}));

  std::weak_ptr<DataViewCore> before;
  std::promise<void> switched;
  boost::asio::post(pool_.GetIOContext(), [&] {
    before = feed->GetDataViewCore();
    server_->InitTradingday();
    switched.set_value();
  });
  switched.get_future().get();
  EXPECT_TRUE(before.expired()) << "the old day's tables are gone";
  EXPECT_EQ(orders().size(), 2u) << "rebuilt from what the front core holds";
}

}  // namespace
}  // namespace lm

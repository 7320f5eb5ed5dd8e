// The data-view core against a real front core (with its views) on a real IO thread: a small
// driver stands in for the data server (reader update, then UpdateCommit, every 50 ms; a new
// core at a trading-day start).
#include "data_view/data_view_core.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <future>
#include <limits>
#include <map>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <rapidjson/document.h>

#include "base/base_test_wait.h"
#include "front_core/account_helpers.h"
#include "front_core/front_core_test_fakes.h"
#include "front_views/front_views.h"

namespace lm {
namespace {

using hwlib::future::Direction;
using hwlib::future::Offset;
using hwlib::future::OrderHedgeFlag;
using hwlib::future::OrderStatus;
using hwlib::md::ProductClass;

// A table's rows by "key": column -> the cell as compact JSON text ("3", "\"x\"", "null").
using Rows = std::map<std::string, std::map<std::string, std::string>>;

// What the data server does with the core, on the IO thread.
class Driver {
 public:
  Driver(boost::asio::io_context& io, std::shared_ptr<DataViewCore::Reader> reader)
      : io_(io), reader_(std::move(reader)), timer_(io) {}

  // Runs f on the IO thread and returns its result.
  template <typename F>
  auto Run(F f) {
    std::packaged_task<decltype(f())()> task(std::move(f));
    auto result = task.get_future();
    boost::asio::post(io_, [&task] { task(); });
    return result.get();
  }

  ~Driver() {
    Run([this] {
      timer_.cancel();
      if (core_) core_->CleanUp();
      core_.reset();
      return 0;
    });
  }

  void Build() {
    Run([this] {
      core_ = std::make_shared<DataViewCore>(&io_, reader_, logger_);
      return 0;
    });
  }
  // One feed tick, as the data server's timer does it.
  void Tick() {
    reader_->UpdateData();
    core_->UpdateCommit();
    ++ticks_;
  }
  void TickNow() {
    Run([this] {
      Tick();
      return 0;
    });
  }
  void StartTimer() {
    Run([this] {
      Arm();
      return 0;
    });
  }
  // The data server's trading-day initialisation.
  void InitTradingday() {
    Run([this] {
      reader_->UpdateData();
      core_->CleanUp();
      core_ = std::make_shared<DataViewCore>(&io_, reader_, logger_);
      return 0;
    });
  }
  std::weak_ptr<DataViewCore> GetDataViewCore() {
    return Run([this] { return std::weak_ptr<DataViewCore>(core_); });
  }
  int Ticks() {
    return Run([this] { return ticks_; });
  }

  // Defines a view of every column of the table and returns its rows, or fails the test.
  Rows Read(const std::string& table) {
    std::string error;
    std::string text = Run([&] {
      ptdb::DataViewSpecification view_def;
      view_def.view_id = "read_" + table;
      view_def.dataframe_id = table;
      auto service = core_->GetDataService();
      std::string snapshot;
      if (!service->DefineView(view_def, &error) || !service->GetViewSnap(view_def.view_id, -1, &snapshot)) {
        return std::string();
      }
      return snapshot;
    });
    Rows rows;
    rapidjson::Document doc;
    if (text.empty() || doc.Parse(text.c_str()).HasParseError()) {
      ADD_FAILURE() << table << ": no valid snapshot: " << error << " " << text;
      return rows;
    }
    for (const auto& row : doc["data"].GetArray()) {
      auto& cells = rows[row["key"].GetString()];
      for (const auto& member : row.GetObject()) cells[member.name.GetString()] = ptdb::JsonObjToString(member.value);
    }
    return rows;
  }

  // The version of view id after an update of its table, defining the view on first use; -1
  // when there is none.
  int64_t Version(const std::string& table) {
    return Run([&] {
      auto service = core_->GetDataService();
      const std::string id = "version_" + table;
      if (!defined_.count(id)) {
        ptdb::DataViewSpecification view_def;
        view_def.view_id = id;
        view_def.dataframe_id = table;
        service->DefineView(view_def, nullptr);
        defined_[id] = 0;
      }
      std::string snapshot;
      service->GetViewSnap(id, -1, &snapshot);
      rapidjson::Document doc;
      doc.Parse(snapshot.c_str());
      return doc.IsObject() ? doc["version"].GetInt64() : int64_t{-1};
    });
  }

 private:
  void Arm() {
    timer_.expires_after(std::chrono::milliseconds(50));
    timer_.async_wait([this](const boost::system::error_code& ec) {
      if (ec) return;
      Tick();
      Arm();
    });
  }

  boost::asio::io_context& io_;
  std::shared_ptr<DataViewCore::Reader> reader_;
  jotlog::Logger logger_;
  boost::asio::steady_timer timer_;
  std::shared_ptr<DataViewCore> core_;
  std::map<std::string, int> defined_;
  int ticks_ = 0;
};

// The data server's thread: an io_context run by a thread of its own.
struct ServerThread {
  ServerThread() : work(boost::asio::make_work_guard(io)), thread([this] { io.run(); }) {}
  ~ServerThread() {
    work.reset();
    io.stop();
    thread.join();
  }
  boost::asio::io_context io;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work;
  std::thread thread;
};

class DataViewCoreTest : public ::testing::Test {
 protected:
  DataViewCoreTest() {
    md_ = std::make_shared<testing::FakeMdService>();
    auto rb = md_->Add("SHFE", "rb2501", ProductClass::FUTURE, 10);
    rb->pre_settlement = 3500;
    rb->last_price = 3500;
    core_ = CreateFrontCoreWithViews(nullptr, nullptr, md_, std::make_shared<testing::FakeRateService>(), nullptr,
                                     logger_);
    driver_ = std::make_unique<Driver>(server_thread_.io, core_->GetDb()->GetReader(1));
  }
  ~DataViewCoreTest() override { driver_.reset(); }

  // A new day whose snapshot holds one account per user key.
  void StartDay(int day, const std::vector<std::string>& users) {
    auto snap = std::make_shared<FrontCoreSnap>();
    int64_t id = 1;
    for (const auto& user : users) {
      auto account = std::make_shared<LmAccount>();
      InitAccount(user, "inv", id++, account);
      account->pre_balance = 100000;
      RegulateAccount(account);
      snap->accounts.insert(account);
    }
    core_->SetStatus(day, CoreStatus::TRADING, snap);
  }

  void Order(const std::string& user, const std::string& id, OrderStatus status, int orign, int left) {
    testing::InputTestOrder(*core_, user, id, status, orign, left, false, [id](LmOrder& o) {
      o.investor_id = "inv";
      o.lm_account_id = 11;
      o.price_type = hwlib::future::PriceType::LIMIT;
      o.limit_price = 3500;
      o.exchange_order_id = "x" + id;
    });
  }

  void Fill(const std::string& user, const std::string& order_id, const std::string& trade_id, int volume) {
    testing::InputTestTrade(*core_, user, order_id, trade_id, volume, false, [](LmTrade& t) {
      t.investor_id = "inv";
      t.trade_date_time = 1;
    });
  }

  // One user's opening trade of 2 lots through order o1 (alive, then done).
  void TradeOnce(const std::string& user) {
    Order(user, "o1", OrderStatus::ALIVE, 2, 2);
    Fill(user, "o1", "t1", 2);
    Order(user, "o1", OrderStatus::DEAD, 2, 0);
  }

  jotlog::Logger logger_;
  ServerThread server_thread_;
  std::shared_ptr<testing::FakeMdService> md_;
  std::shared_ptr<FrontCore> core_;
  std::unique_ptr<Driver> driver_;
};

const std::string kLongSpec = "u1|0|SHFE.rb2501|多头|投机";

TEST_F(DataViewCoreTest, FrontCoreChangesReachTheFourTablesWithinOneTick) {
  driver_->Build();  // at start-up, before the reader caught up: the tables start empty
  StartDay(20250102, {"u1", "u2"});
  TradeOnce("u1");
  for (const char* table : {"order", "trade", "position", "account"}) {
    EXPECT_TRUE(driver_->Read(table).empty()) << table << " before the first tick";
  }

  driver_->TickNow();
  const Rows orders = driver_->Read("order");
  ASSERT_EQ(orders.size(), 1u);
  const auto& order = orders.at("u1|o1");
  EXPECT_EQ(order.at("status"), R"("已完成")");
  EXPECT_EQ(order.at("volume_left"), "0");
  EXPECT_EQ(order.at("volume_trade"), "2");
  EXPECT_EQ(order.at("user_id"), "11");
  const Rows trades = driver_->Read("trade");
  ASSERT_EQ(trades.size(), 1u);
  EXPECT_EQ(trades.at("u1|t1|xo1").at("volume"), "2");
  const Rows accounts = driver_->Read("account");
  ASSERT_EQ(accounts.size(), 2u);
  EXPECT_EQ(accounts.at("u2|0|CNY").at("pre_balance"), "100000.0");
  const Rows positions = driver_->Read("position");
  ASSERT_EQ(positions.size(), 4u) << "four rows per position";
  EXPECT_EQ(positions.at(kLongSpec).at("volume_total"), "2");
  EXPECT_EQ(positions.at("u1|0|SHFE.rb2501|空头|保值").at("volume_total"), "0");

  // The timer drives it from here: a change shows within a tick or two.
  driver_->StartTimer();
  Order("u2", "o9", OrderStatus::ALIVE, 1, 1);
  hwlib::test::WaitUntil([&] { return driver_->Read("order").count("u2|o9") != 0; });
  EXPECT_EQ(driver_->Read("order").count("u2|o9"), 1u) << "the 50 ms feed delivered the new order";
  EXPECT_GT(driver_->Ticks(), 1);
}

TEST_F(DataViewCoreTest, ATickUpdatesOnlyChangedTablesOncePositionsIncluded) {
  StartDay(20250102, {"u1"});
  driver_->Build();
  driver_->TickNow();
  const int64_t order_version = driver_->Version("order");
  const int64_t position_version = driver_->Version("position");
  const int64_t account_version = driver_->Version("account");

  driver_->TickNow();
  EXPECT_EQ(driver_->Version("order"), order_version) << "nothing changed, no update";
  EXPECT_EQ(driver_->Version("account"), account_version);

  Order("u1", "o1", OrderStatus::ALIVE, 2, 2);
  Order("u1", "o1", OrderStatus::ALIVE, 2, 1);
  driver_->TickNow();
  EXPECT_EQ(driver_->Version("order"), order_version + 1) << "two changes, one row update";
  EXPECT_EQ(driver_->Version("position"), position_version);
  EXPECT_EQ(driver_->Read("order").at("u1|o1").at("volume_left"), "1") << "the last committed content";

  Fill("u1", "o1", "t1", 1);
  driver_->TickNow();
  EXPECT_EQ(driver_->Version("position"), position_version + 1)
      << "four sub-position batches, one update: no snapshot shows a half-written position";
  EXPECT_EQ(driver_->Read("position").size(), 4u);

  // The same order in a later tick, finished: one row, the later content.
  Order("u1", "o1", OrderStatus::DEAD, 2, 1);
  driver_->TickNow();
  const Rows orders = driver_->Read("order");
  ASSERT_EQ(orders.size(), 1u);
  EXPECT_EQ(orders.at("u1|o1").at("status"), R"("已完成")");
  EXPECT_EQ(orders.at("u1|o1").at("volume_left"), "1");

  // Two accounts changed in one tick: one update carrying both rows.
  StartDay(20250103, {"u1", "u2"});
  driver_->TickNow();
  const int64_t accounts_before = driver_->Version("account");
  for (const char* key : {"u1|0|CNY", "u2|0|CNY"}) {
    core_->InputAccount(key, [](std::shared_ptr<LmAccount> a) { a->deposit = 42; }, true);
  }
  driver_->TickNow();
  EXPECT_EQ(driver_->Version("account"), accounts_before + 1);
  const Rows accounts = driver_->Read("account");
  EXPECT_EQ(accounts.at("u1|0|CNY").at("deposit"), "42.0");
  EXPECT_EQ(accounts.at("u2|0|CNY").at("deposit"), "42.0");
}

TEST_F(DataViewCoreTest, TradingDayStartRebuildsTheTables) {
  StartDay(20250102, {"u1"});
  driver_->Build();
  TradeOnce("u1");
  driver_->TickNow();
  ASSERT_EQ(driver_->Read("order").size(), 1u);
  const std::weak_ptr<DataViewCore> before = driver_->GetDataViewCore();
  ASSERT_GE(driver_->Version("order"), 0);
  auto old_service = driver_->Run([&] { return before.lock()->GetDataService(); });

  StartDay(20250103, {"u1", "u3"});  // the front core drops the day's records and loads the new day
  Order("u3", "o5", OrderStatus::ALIVE, 1, 1);
  driver_->InitTradingday();

  EXPECT_TRUE(before.expired()) << "the old core is gone";
  EXPECT_FALSE(driver_->GetDataViewCore().expired());
  const Rows orders = driver_->Read("order");
  ASSERT_EQ(orders.size(), 1u) << "loaded in full at the rebuild, without a tick";
  EXPECT_EQ(orders.count("u3|o5"), 1u);
  EXPECT_TRUE(driver_->Read("trade").empty());
  EXPECT_TRUE(driver_->Read("position").empty());
  EXPECT_EQ(driver_->Read("account").size(), 2u);
  EXPECT_FALSE(driver_->Run([&] {
    std::string snapshot;
    return old_service->GetViewSnap("version_order", -1, &snapshot);
  })) << "views of the old service went with it";
  driver_->Run([&] {
    old_service.reset();  // released where it lives
    return 0;
  });
}

TEST_F(DataViewCoreTest, DeletionsReachTheTables) {
  StartDay(20250102, {"u1", "u2"});
  driver_->Build();
  TradeOnce("u1");
  TradeOnce("u2");
  driver_->TickNow();
  ASSERT_EQ(driver_->Read("order").size(), 2u);
  ASSERT_EQ(driver_->Read("position").size(), 8u);
  auto db = core_->GetDb();

  // One deleted record: its row (or the position's four rows) goes in the next tick.
  db->DeleteRecord<LmOrder>("u2|o1");
  db->DeleteRecord<LmPosition>("u2|0|SHFE.rb2501");
  db->CommitTransaction();
  driver_->TickNow();
  EXPECT_EQ(driver_->Read("order").count("u2|o1"), 0u);
  EXPECT_EQ(driver_->Read("order").count("u1|o1"), 1u);
  const Rows positions = driver_->Read("position");
  EXPECT_EQ(positions.size(), 4u);
  EXPECT_EQ(positions.count(kLongSpec), 1u);

  // Deleted and written again between two ticks: the row stays, with the new content.
  db->DeleteRecord<LmOrder>("u1|o1");
  db->CommitTransaction();
  Order("u1", "o1", OrderStatus::ALIVE, 7, 7);
  // Written and deleted between two ticks, never seen: no row.
  Order("u1", "o2", OrderStatus::ALIVE, 1, 1);
  db->DeleteRecord<LmOrder>("u1|o2");
  db->CommitTransaction();
  driver_->TickNow();
  Rows orders = driver_->Read("order");
  ASSERT_EQ(orders.size(), 1u);
  EXPECT_EQ(orders.at("u1|o1").at("volume_orign"), "7");

  // A new day without a rebuild (the feed runs on): every record of the old day leaves.
  StartDay(20250103, {"u3"});
  driver_->TickNow();
  EXPECT_TRUE(driver_->Read("order").empty());
  EXPECT_TRUE(driver_->Read("trade").empty());
  EXPECT_TRUE(driver_->Read("position").empty());
  const Rows accounts = driver_->Read("account");
  ASSERT_EQ(accounts.size(), 1u);
  EXPECT_EQ(accounts.count("u3|0|CNY"), 1u);
}

TEST_F(DataViewCoreTest, APositionInDeliveryIsShownOnceFlaggedThenLeftOut) {
  StartDay(20250102, {"u1"});
  driver_->Build();
  TradeOnce("u1");
  driver_->TickNow();
  auto deliver = [&](bool flag, int volume) {
    core_->InputPosition("u1|0|SHFE.rb2501", [=](std::shared_ptr<LmPosition> p) {
      p->doing_delivery = flag;
      p->subpos_long_spec.volume_today = volume;
    }, true);
  };
  deliver(true, 2);
  driver_->TickNow();
  EXPECT_EQ(driver_->Read("position").at(kLongSpec).at("doing_delivery"), "true");
  deliver(true, 1);
  driver_->TickNow();
  EXPECT_EQ(driver_->Read("position").at(kLongSpec).at("volume_total"), "2") << "not fed while in delivery";
  driver_->InitTradingday();
  EXPECT_TRUE(driver_->Read("position").empty()) << "a new core leaves it out";
}

TEST_F(DataViewCoreTest, NonFiniteNumbersAreNullInValidJson) {
  StartDay(20250102, {"u1"});
  core_->InputAccount("u1|0|CNY", [](std::shared_ptr<LmAccount> a) {
    a->risk_ratio = std::numeric_limits<double>::infinity();
    a->float_profit = -std::numeric_limits<double>::infinity();
    a->margin = std::numeric_limits<double>::quiet_NaN();
  }, true);
  core_->InputPosition("u1|0|SHFE.rb2505", [](std::shared_ptr<LmPosition> p) {
    p->user_key = "u1";
    p->exchange_id = "SHFE";
    p->instrument_id = "rb2505";
  }, true);
  driver_->Build();
  driver_->TickNow();
  const Rows accounts = driver_->Read("account");  // fails unless the snapshot parses
  ASSERT_EQ(accounts.size(), 1u);
  EXPECT_EQ(accounts.at("u1|0|CNY").at("risk_ratio"), "null");
  EXPECT_EQ(accounts.at("u1|0|CNY").at("float_profit"), "null");
  EXPECT_EQ(accounts.at("u1|0|CNY").at("margin"), "null");
  const Rows positions = driver_->Read("position");
  ASSERT_EQ(positions.size(), 4u);
  EXPECT_EQ(positions.at("u1|0|SHFE.rb2505|多头|投机").at("last_price"), "null") << "a position without a price yet";
}

}  // namespace
}  // namespace lm

// The condition-order book of one trading account of one user: its current orders and
// their history, kept in two JSON files ("<task key>.co", "<task key>.coh") under the
// broker's data directory, rolled over on a new trading day, indexed for the triggers, and
// pushed to the user's client sessions. The client's requests and the triggers (time, price,
// market open) run on the loaded book. Main io_context thread only; no locks.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "condition_order/condition_order_records.h"
#include "jotlog/jotlog.h"
#include "model/model_enum.h"

namespace hwlib::md {
struct Instrument;
}

namespace lm {

class TradeCore;
class MdService;
class FrontCore;
class FrontSessionBase;
class ConditionOrderTouchedProcessor;

// What every book of one service shares.
struct ConditionOrderParts {
  std::shared_ptr<TradeCore> trade_core;
  std::shared_ptr<MdService> md_service;
  std::shared_ptr<FrontCore> front_core;
  // The configured "user_file_path" (empty: the default directory).
  std::string user_file_path;
};

struct InstrumentTradeStatusInfo {
  int32_t last_status = 0;  // hwlib::md::TradeStatus
};

class ConditionOrderUserTask {
 public:
  ConditionOrderUserTask(const std::string& task_key, const std::string& user_key, ConditionOrderParts parts,
                         jotlog::Logger& logger);
  ~ConditionOrderUserTask();
  ConditionOrderUserTask(const ConditionOrderUserTask&) = delete;
  ConditionOrderUserTask& operator=(const ConditionOrderUserTask&) = delete;

  // Reads the two files of the broker's directory (a missing one gives an empty book), rolls
  // the book over when its trading day differs from trading_day, applies the login fields and
  // writes both files back. An empty password keeps the one the file holds. The caller has
  // checked broker_id (IsSafeBrokerDir).
  void Load(const std::string& broker_id, const std::string& password, const std::string& trading_day,
            const std::string& device_brand, const std::string& device_id, const std::string& channel_id,
            const std::string& client_system_info, const std::string& client_ip,
            const std::string& client_mac_address, const std::string& client_app_id);
  // Moves a loaded book to trading_day when it holds another (a book kept while the day
  // changed): the roll-over of Load (finished and expired orders join the history, pruned
  // for the new day), the day's counters counted again by the orders' own days, both files
  // written and the book pushed. Nothing for a book not loaded yet or already on that day.
  void SetTradingDay(const std::string& trading_day);
  // Write the ".co" / ".coh" file whole (passwords in the first stored form); false when the
  // file could not be replaced (the old one stays).
  bool SaveCurrent();
  bool SaveHistory();
  void BuildConditionOrderIndex();

  // Client requests (raw JSON text).
  void InsertConditionOrder(const std::string& text, std::weak_ptr<FrontSessionBase> session);
  void CancelConditionOrder(const std::string& text, std::weak_ptr<FrontSessionBase> session);
  void PauseConditionOrder(const std::string& text, std::weak_ptr<FrontSessionBase> session);
  void ResumeConditionOrder(const std::string& text, std::weak_ptr<FrontSessionBase> session);
  void QryHisConditionOrder(int64_t session_id, const std::string& text);
  void ChangeCOSStatus(const std::string& text, std::weak_ptr<FrontSessionBase> session);
  // The insert check; may mark conditions touched. Refusals are told to every session.
  bool ValidConditionOrder(ConditionOrder& order);

  // Triggers: the time check, the price check of the symbols whose quotes changed (of every
  // watched symbol after the book or a trading status changed) and the draining of finished
  // processors; a touch told failed or placed in part because a broker path took an order for
  // never having reached the broker is told placed once the broker's records show it took it.
  void RunOnce();
  void OnCheckTime();
  // Judges every price condition of the book.
  void OnCheckPrice();
  // A new quote of symbol; judged at the next RunOnce.
  void OnQuoteChanged(const std::string& symbol);
  // A change of an instrument's trading status (symbol "<exchange>.<instrument>").
  void OnMarketOpen(const std::string& symbol, hwlib::md::TradeStatus status);
  static bool IsContingentConditionTouched(const std::vector<ContingentCondition>& conditions,
                                           ELogicOperator logic);

  // Output to the user's sessions.
  void OnUserDataChange();
  void OutputNotify(std::weak_ptr<FrontSessionBase> session, int32_t code, const std::string& content,
                    const char* level, const char* type);
  void OutputNotifyAll(int32_t code, const std::string& content, const char* level, const char* type);
  void SendNotifyToClient(const std::string& type, const std::string& body);
  bool InstrumentLastTradeStatusIsContinousTrading(const std::string& instrument_id) const;

  static int32_t GetLocalEpochSeconds();
  // The local calendar date (process time zone) of an epoch second, yyyymmdd.
  static int32_t EpochToTradeDate(int64_t seconds);

  // State, for the service and for tests.
  const std::string& TaskKey() const { return task_key_; }
  const std::string& UserKey() const { return user_key_; }
  const std::string& DataDir() const { return data_dir_; }
  std::string CurrentPath() const;
  std::string HistoryPath() const;
  bool RunServer() const { return run_server_; }
  const ConditionOrderData& Current() const { return *current_data_; }
  ConditionOrderData& MutableCurrent() { return *current_data_; }
  const ConditionOrderHisData& History() const { return *history_data_; }
  int32_t TodayCount() const { return today_count_; }
  int32_t ValidCount() const { return valid_count_; }
  const std::map<std::string, std::vector<std::string>>& MarketOpenIndex() const { return market_open_index_; }
  const std::set<std::string>& TimeIndex() const { return time_index_; }
  const std::map<std::string, std::vector<std::string>>& PriceIndex() const { return price_index_; }
  const std::list<std::shared_ptr<ConditionOrderTouchedProcessor>>& Processors() const { return processors_; }

 private:
  // Moves finished and expired orders out of the book (new trading day); returns them.
  std::vector<ConditionOrder> RollOver(int32_t trading_day);
  void PruneHistory();
  // today_count_: the book's orders of trading_day; valid_count_: all of them.
  void CountOrders(int32_t trading_day);
  bool KnownSymbol(const std::string& exchange_id, const std::string& instrument_id);
  void SubscribeLiveSymbols();
  enum class StatusRequest { kCancel, kPause, kResume };
  void ChangeOrderStatus(const std::string& text, StatusRequest kind);
  // Touches the order, unless the trade core's hold pauses orders: then the touch is delayed.
  void TouchOrder(ConditionOrder& order, int32_t now);
  void OnTouchConditionOrder(const ConditionOrder& order);
  // Keeps the order armed (live) through the pause of an unconfirmed database hold, its price
  // conditions to be judged again once trading resumes; its user is told once per pause.
  void DelayTouch(ConditionOrder& order);
  // Once the pause has ended: every delayed order is judged again, touched when its conditions
  // hold now.
  void TakeUpDelayedTouches();
  // A touched-order processor has finished: the outcome is told, and a condition order whose
  // placing the pause stopped before any of its orders went out is armed again.
  void OnProcessorFinished(const ConditionOrderTouchedProcessor& processor);
  void CloseCheck(bool changed);
  // The price check over the listed symbols of the price index (all when null).
  void CheckPrices(const std::set<std::string>* symbols);
  double ReferencePrice(const hwlib::md::Instrument& ins, const ConditionOrder& order) const;

  std::string task_key_;
  std::string user_key_;
  ConditionOrderParts parts_;
  jotlog::Logger logger_;
  bool run_server_ = true;
  std::shared_ptr<ConditionOrderData> current_data_;
  std::shared_ptr<ConditionOrderHisData> history_data_;
  std::string data_dir_;
  int32_t today_count_ = 0;
  int32_t valid_count_ = 0;
  std::map<std::string, std::vector<std::string>> market_open_index_;
  std::set<std::string> time_index_;
  std::map<std::string, std::vector<std::string>> price_index_;
  std::map<std::string, InstrumentTradeStatusInfo> trade_status_table_;
  std::list<std::shared_ptr<ConditionOrderTouchedProcessor>> processors_;
  // Finished processors with orders ended by such a verdict, until the broker's records settle them.
  std::list<std::shared_ptr<ConditionOrderTouchedProcessor>> awaiting_verdicts_;
  // Live orders whose touch waits for the pause of an unconfirmed database hold to end; they are
  // not judged meanwhile.
  std::set<std::string> delayed_;
  // Per touched condition order, while its processors run: how many still run, and whether one
  // placed its order or was stopped by the pause.
  struct TouchProgress {
    int running = 0;
    bool placed = false;
    bool held = false;
  };
  std::map<std::string, TouchProgress> touches_;
  // Symbols with a new quote since the last price check; every symbol when judge_all_.
  std::set<std::string> quoted_symbols_;
  bool judge_all_ = true;
};

// Symbol "<exchange>.<instrument>" and product key "<exchange>.<letters before the first digit>".
std::string ConditionSymbol(const std::string& exchange_id, const std::string& instrument_id);
std::string ConditionProductKey(const std::string& exchange_id, const std::string& instrument_id);

}  // namespace lm

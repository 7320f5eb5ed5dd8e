// Internals of the simulated path shared by its two source files: the matching file
// (trade_core_sim.cpp) and the accounts, restore and transfer file
// (trade_core_sim_accounts.cpp). Not for use outside the trade core.
#pragma once

#include <chrono>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "front_core/db_front_core.h"
#include "front_core/front_core.h"
#include "jotlog/jotlog.h"
#include "model/model_md.h"
#include "nodedb/content_node.h"
#include "nodedb/node_db_view.h"
#include "trade_core/order_index_table.h"
#include "trade_core/trade_core_sim.h"

namespace lm {

class MdService;
class UserGroupRole;
class TradeModeConfigManager;

// The description of the transfer records of a simulated trader's own transfers.
inline constexpr char kSimTransferDescription[] = "模拟转账";

namespace sim_detail {

using OrderNode = std::shared_ptr<hwlib::ContentNode<LmOrder>>;
using InstrumentNode = std::shared_ptr<hwlib::ContentNode<hwlib::md::Instrument>>;
using InstrumentPtr = std::shared_ptr<const hwlib::md::Instrument>;

// The decimal number of text when it is one and fits 64 bits; ids read from stored rows are
// raised over, never trusted to parse.
std::optional<int64_t> ParseCounter(std::string_view text);

// The match test of one order against the instrument's quote (see trade_core_sim.cpp).
bool IsOrderTraded(const hwlib::md::Instrument& instrument, const LmOrder& order);
// IOC and the exchange's market price type (FIVE_LEVEL on CFFEX, ANY elsewhere).
bool IsMarketOrder(const LmOrder& order);
// The quote a trade in direction takes: ask for BUY, bid otherwise.
double GetTradePrice(hwlib::future::Direction direction, const hwlib::md::Instrument& instrument);

}  // namespace sim_detail

struct TradeCoreSim::State {
  State(std::shared_ptr<MdService> md_service, std::shared_ptr<FrontCore> front_core,
        std::shared_ptr<UserGroupRole> user_group_role, std::shared_ptr<DBAccess> db_access,
        std::shared_ptr<TradeModeConfigManager> mode_manager, jotlog::Logger& parent, SystemMode mode,
        std::shared_ptr<OrderIndexTable> index_table);

  // ---- matching (trade_core_sim.cpp) ----
  // The user's next index value, advanced.
  int32_t NextIndex(const std::string& user_key);
  // Fills the order at instrument's quote when the test passes; true when it filled. The
  // caller looked the instrument up once for the order (or has its new content).
  bool TryDeal(const sim_detail::OrderNode& node, const sim_detail::InstrumentPtr& instrument);
  void TryDealInstrument(const sim_detail::InstrumentNode& node);
  void CreateTrade(const LmOrder& order, hwlib::future::Direction direction, hwlib::future::Offset offset,
                   const hwlib::md::Instrument& instrument);
  // Writes the cancelled-order fields with status_msg.
  void CancelOrder(const std::string& order_key, const std::string& status_msg);
  void AddToBook(const std::string& symbol, const sim_detail::OrderNode& node);
  void RemoveFromBook(const std::string& symbol, const std::string& order_key);
  void WatchInstruments();
  // The memory record, with order_id: written when no sample was taken in the last second.
  void LogMemory(const std::string& order_id);
  std::chrono::steady_clock::time_point memory_sampled;

  // ---- accounts, restore, transfers (trade_core_sim_accounts.cpp) ----
  bool IsSimTrader(const std::shared_ptr<Trader>& trader);
  bool IsSimUser(const std::string& user_key);
  void PreQueryPositionQuote();
  // The start-up loads below return false with *err naming what could not be read: the run
  // must not trade without it.
  // In other system modes than "lm": the stored day's accounts, orders, trades and
  // transfers, or with day_from_journal only the transfers (ReapplyDayTransfers).
  bool LoadTradersSnap(bool day_from_journal, std::string* err);
  // The day restored from the journal holds no transfer (a replay passes them over): each of
  // the day's stored transfers is applied again, its trader loaded first.
  bool ReapplyDayTransfers(std::string* err);
  // Puts the trader's account and positions of the core's day (opening or settled snapshot)
  // into the front core, journaled, unless its account is there already.
  bool LoadTraderData(const std::shared_ptr<Trader>& trader, std::string* err);
  // In system mode "lm": the transfer logs of the day's client transfers of simulated traders
  // (the core's day, trading or settled).
  bool ReloadClientTransferLogs(std::string* err);
  bool LoadTradingSnap(int day, std::string* err);
  bool LoadSettlementSnap(int day, std::string* err);
  // The traders with an order or a transfer logged on day.
  bool GetTraders(int day, std::vector<std::shared_ptr<Trader>>* traders, std::string* err);
  void InputTransfer(const TransferRecord& record, const std::shared_ptr<Trader>& trader, bool apply);
  std::shared_ptr<hwlib::future::TransferLog> CreateTransferLog(const TransferRecord& record,
                                                                const std::string& user_key);
  // Raises the counters and index table over every record the front core holds and every
  // order and trade logged for the day, and puts the alive orders of SIM users into the book:
  // whatever the system mode restored, new ids never repeat and old orders keep matching.
  bool RestoreCounters(std::string* err);
  void RaiseOrderCounters(const LmOrder& order);
  void RaiseTradeCounters(const LmTrade& trade);
  void RaiseIndex(const std::string& user_key, int64_t index);

  std::shared_ptr<MdService> md;
  std::shared_ptr<FrontCore> front;
  std::shared_ptr<UserGroupRole> users;
  std::shared_ptr<DBAccess> db;
  std::shared_ptr<TradeModeConfigManager> modes;
  std::unique_ptr<DBFrontCore> db_front;
  jotlog::Logger logger;
  SystemMode system_mode = SystemMode::LM;

  int64_t exchange_order_counter = 0;
  int64_t trade_counter = 0;
  std::shared_ptr<hwlib::NodeDbView<hwlib::md::Instrument>> instrument_view;
  std::string callback_name;
  // Alive simulated orders per symbol, keyed by order key so that the walk order does not
  // depend on memory addresses.
  std::map<std::string, std::map<std::string, sim_detail::OrderNode>> book;
  std::shared_ptr<OrderIndexTable> indexes;
  int32_t trade_seq = 0;
  int32_t order_seq = 0;
  // Why the start-up loads failed; empty when they succeeded.
  std::string load_error;
};

}  // namespace lm

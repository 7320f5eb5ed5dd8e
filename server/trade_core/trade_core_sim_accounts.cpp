// The simulated path's accounts: relay-mode registration, loading users, the start-up
// restore of the day, simulated bank transfers and their query, and pre-insert answers.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/date_time.h"
#include "db/db_access.h"
#include "db/db_where.h"
#include "db_tables/order_tables.h"
#include "db_tables/schema.h"
#include "db_tables/table_access.h"
#include "db_tables/table_ops.h"
#include "db_tables/trade_route_tables.h"
#include "db_tables/user_tables.h"
#include "foundation/soft_assert.h"
#include "front_core/account_helpers.h"
#include "market/md_service.h"
#include "model/model_md.h"
#include "nodedb/node_db.h"
#include "rates/trade_mode.h"
#include "trade_core/trade_core_sim.h"
#include "trade_core/trade_core_sim_state.h"
#include "users/prehashed_traders.h"
#include "users/user_group_role.h"

namespace lm {

namespace {

constexpr int kSimMode = static_cast<int>(TradeMode::SIM);
constexpr double kSimInitialBalance = 1000000.0;
// The database did not store the transfer's row (in time): nothing of it was applied.
constexpr char kTransferNotStored[] = "转账记录未能写入数据库, 转账未执行, 请稍后重试";
// Its commit went out and its answer was lost: the transfer is not applied here, and the operator
// is told (logged) what the database may hold.
constexpr char kTransferOutcomeUnknown[] = "转账记录写入结果未知, 转账未执行, 请联系管理员核对";

std::string AccountKey(const std::string& user_key) {
  return hwlib::future::AccountBase::MakeKey(user_key, 0, "CNY");
}

// A whole number of lots in [0, int32 max]; anything else (NaN, negative) is 0.
int32_t ClampVolume(double lots) {
  if (!(lots > 0)) return 0;
  if (lots >= static_cast<double>(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(lots);
}

int64_t Available(const hwlib::future::SubPosition& sub, bool today) {
  return today ? int64_t{sub.volume_today} - sub.volume_today_frozen : int64_t{sub.volume_his} - sub.volume_his_frozen;
}

// A start-up read that failed: *err names what was not read and the database's reason.
bool Unread(const char* what, const std::string& why, std::string* err) {
  *err = std::string(what) + "读取失败: " + why;
  return false;
}

}  // namespace

bool TradeCoreSim::State::IsSimTrader(const std::shared_ptr<Trader>& trader) {
  if (!trader || !users || !modes) return false;
  auto config = modes->GetTradeMode(users->GetGroup(trader->group_id));
  return config && config->mode == kSimMode;
}

bool TradeCoreSim::State::IsSimUser(const std::string& user_key) {
  return users && !user_key.empty() && IsSimTrader(users->GetTrader(user_key));
}

void TradeCoreSim::State::PreQueryPositionQuote() {
  if (system_mode == SystemMode::LM || !db) return;
  auto snap = std::make_shared<FrontCoreSnap>();
  std::string err;
  db_front->LoadInitSnap(front->GetTradingDay(), snap, &err);
  std::set<std::string> symbols;
  for (const auto& position : snap->positions) symbols.insert(position->Symbol());
  for (const auto& symbol : symbols) md->AddSubscribeSymbol(symbol);
}

bool TradeCoreSim::State::LoadTradersSnap(bool day_from_journal, std::string* err) {
  if (!db) return true;
  if (system_mode == SystemMode::LM) return ReloadClientTransferLogs(err);
  if (day_from_journal) return ReapplyDayTransfers(err);
  int day = 0;
  CoreStatus status = CoreStatus::NOT_INITED;
  std::string why;
  if (!db_front->LoadFrontCoreStatus(&day, &status, &why)) return why.empty() || Unread("交易日状态", why, err);
  if (status == CoreStatus::TRADING) return LoadTradingSnap(day, err);
  if (status == CoreStatus::SETTLED) return LoadSettlementSnap(day, err);
  return true;
}

bool TradeCoreSim::State::GetTraders(int day, std::vector<std::shared_ptr<Trader>>* traders, std::string* err) {
  std::set<std::string> names;
  std::string why;
  std::vector<DbOrderLog> orders;
  if (!db::SelectChecked(*db, Where::Eq("trading_day", day), &orders, &why)) return Unread("订单记录", why, err);
  for (const auto& row : orders) names.insert(std::string(row.user_key));
  std::vector<TransferRecord> transfers;
  if (!db::SelectChecked(*db, Where::Eq("trading_day", day), &transfers, &why)) return Unread("转账记录", why, err);
  for (const auto& row : transfers) {
    if (auto trader = users->GetTrader(row.trader_id)) names.insert(trader->trader_name);
  }
  for (const auto& [id, trader] : users->GetTraderMap()) {
    if (trader && names.count(trader->trader_name)) traders->push_back(trader);
  }
  return true;
}

bool TradeCoreSim::State::LoadTradingSnap(int day, std::string* err) {
  std::vector<std::shared_ptr<Trader>> traders;
  if (!GetTraders(day, &traders, err)) return false;
  auto snap = std::make_shared<FrontCoreSnap>();
  std::string why;
  if (!db_front->LoadInitSnapForTraders(day, snap, traders, &why)) return Unread("开盘快照", why, err);
  front->SetStatus(day, CoreStatus::TRADING, snap);
  for (const auto& trader : traders) {
    if (!IsSimTrader(trader)) continue;
    const std::string& name = trader->trader_name;
    std::vector<DbOrderLog> order_rows;
    std::vector<DbTradeLog> trade_rows;
    if (!db_front->LoadOrderLog(day, name, &order_rows, &why)) return Unread("订单记录", why, err);
    if (!db_front->LoadTradeLog(day, name, &trade_rows, &why)) return Unread("成交记录", why, err);
    // A later row of one index replaces an earlier one.
    std::map<int, const DbOrderLog*> orders;
    std::map<int, const DbTradeLog*> trades;
    for (const auto& row : order_rows) orders[row.index] = &row;
    for (const auto& row : trade_rows) trades[row.index] = &row;
    std::set<int> indexes;
    for (const auto& [index, row] : orders) indexes.insert(index);
    for (const auto& [index, row] : trades) indexes.insert(index);
    if (!indexes.empty()) RaiseIndex(name, int64_t{*indexes.rbegin()} + 1);
    // Walk the indexes present, in order: a gap is skipped, whatever its size.
    for (int index : indexes) {
      if (auto t = trades.find(index); t != trades.end()) {
        auto trade = TradeFromRow(*t->second);
        front->InputTrade(hwlib::future::TradeBase::MakeKey(name, trade->exchange_trade_id, trade->exchange_order_id),
                          [&](std::shared_ptr<LmTrade>& record) { record = trade; }, false);
        RaiseTradeCounters(*trade);
      } else {
        auto order = OrderFromRow(*orders.at(index));
        front->InputOrder(hwlib::future::OrderBase::MakeKey(name, order->order_id),
                          [&](std::shared_ptr<LmOrder>& record) { record = order; }, false);
        RaiseOrderCounters(*order);
      }
    }
  }
  std::vector<TransferRecord> transfers;
  if (!db_front->LoadTransferLogsForTraders(day, traders, &transfers, &why)) return Unread("转账记录", why, err);
  for (const auto& record : transfers) {
    if (auto trader = users->GetTrader(record.trader_id)) InputTransfer(record, trader, true);
  }
  return true;
}

bool TradeCoreSim::State::ReapplyDayTransfers(std::string* err) {
  if (front->GetStatus() != CoreStatus::TRADING) return true;
  // As the load from the stored rows does: every trader with a transfer of the day is loaded,
  // and each of the day's transfers that the restored state does not hold (by its row id) is
  // applied, in the order they were stored.
  std::string why;
  std::vector<TransferRecord> rows;
  if (!db::SelectChecked(*db, Where::Eq("trading_day", front->GetTradingDay()), &rows, &why)) {
    return Unread("转账记录", why, err);
  }
  std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
  const HeldTransfers held = front->TransfersHeld();
  for (const auto& row : rows) {
    auto trader = users->GetTrader(row.trader_id);
    if (!trader || held.Holds(row.id)) continue;
    if (!LoadTraderData(trader, err)) return false;
    InputTransfer(row, trader, true);
  }
  return true;
}

bool TradeCoreSim::State::LoadTraderData(const std::shared_ptr<Trader>& trader, std::string* err) {
  if (front->GetDb()->GetReader(0)->GetNode<LmAccount>(AccountKey(trader->trader_name))) return true;
  auto snap = std::make_shared<FrontCoreSnap>();
  std::string why;
  const DBFrontCore::Traders traders{trader};
  if (front->GetStatus() == CoreStatus::TRADING) {
    if (!db_front->LoadInitSnapForTraders(front->GetTradingDay(), snap, traders, &why)) {
      return Unread("开盘快照", why, err);
    }
  } else if (!db_front->LoadSettlementSnapForTraders(front->GetTradingDay(), snap, traders, &why)) {
    return Unread("结算快照", why, err);
  }
  for (const auto& account : snap->accounts) {
    LM_SOFT_ASSERT(logger, !account->user_key.empty());
    front->InputAccount(account->GetKey(), [&](std::shared_ptr<LmAccount> record) { *record = *account; }, false);
  }
  // Stored as they are, and journaled: a restart that replays the day finds them there.
  for (const auto& position : snap->positions) {
    LM_SOFT_ASSERT(logger, !position->user_key.empty());
    LM_SOFT_ASSERT(logger, !position->Symbol().empty());
    if (!md->FindInstrument(position->Symbol())) continue;
    front->InputPosition(position->GetKey(), [&](std::shared_ptr<LmPosition> record) { *record = *position; },
                         true);
  }
  return true;
}

bool TradeCoreSim::State::LoadSettlementSnap(int day, std::string* err) {
  std::vector<std::shared_ptr<Trader>> traders;
  if (!GetTraders(day, &traders, err)) return false;
  auto snap = std::make_shared<FrontCoreSnap>();
  std::string why;
  if (!db_front->LoadSettlementSnapForTraders(day, snap, traders, &why)) return Unread("结算快照", why, err);
  front->SetStatus(day, CoreStatus::SETTLED, snap);
  std::vector<TransferRecord> transfers;
  if (!db_front->LoadTransferLogsForTraders(day, traders, &transfers, &why)) return Unread("转账记录", why, err);
  // The settled funds hold the transfers already: only their logs come back.
  for (const auto& record : transfers) {
    if (auto trader = users->GetTrader(record.trader_id)) InputTransfer(record, trader, false);
  }
  return true;
}

bool TradeCoreSim::State::ReloadClientTransferLogs(std::string* err) {
  // The funds come back through the transfer core (from every stored row of the day); the
  // serial list a client was shown comes back from the rows of its own transfers, also once
  // the day is settled (until the next day opens, the list is the day's).
  const CoreStatus status = front->GetStatus();
  if (status != CoreStatus::TRADING && status != CoreStatus::SETTLED) return true;
  std::string why;
  std::vector<TransferRecord> rows;
  if (!db::SelectChecked(*db, Where::Eq("trading_day", front->GetTradingDay()), &rows, &why)) {
    return Unread("转账记录", why, err);
  }
  for (const auto& row : rows) {
    if (row.operator_id != row.trader_id || row.description != kSimTransferDescription) continue;
    auto trader = users->GetTrader(row.trader_id);
    if (IsSimTrader(trader)) InputTransfer(row, trader, false);
  }
  return true;
}

void TradeCoreSim::State::InputTransfer(const TransferRecord& record, const std::shared_ptr<Trader>& trader,
                                        bool apply) {
  if (apply) {
    hwlib::future::TransferMoney money(trader->trader_name);
    money.account_id = trader->trader_name;
    money.currency = "CNY";
    money.amount = std::fabs(record.amount);
    // Rows are stored positive with their type; an older row that carries its direction
    // in a negative sign is still taken as the withdrawal it was.
    money.is_deposit = record.transaction_type == TransferTransactionType::DEPOSIT && !(record.amount < 0);
    front->InputTransfer(money, trader->id, record.id);
  }
  auto log = CreateTransferLog(record, trader->trader_name);
  front->InputTransfer(log->GetKey(), [&](std::shared_ptr<hwlib::future::TransferLog>& entry) {
    entry = std::make_shared<hwlib::future::TransferLog>(*log);
  });
}

std::shared_ptr<hwlib::future::TransferLog> TradeCoreSim::State::CreateTransferLog(const TransferRecord& record,
                                                                                   const std::string& user_key) {
  auto log = std::make_shared<hwlib::future::TransferLog>();
  log->user_key = user_key;
  if (record.id < 0 || record.id > std::numeric_limits<int32_t>::max()) {
    logger.With("fun", "CreateTransferLog").With("id", record.id).Warning("transfer id out of serial range");
  } else {
    log->serial = static_cast<int32_t>(record.id);
  }
  log->datetime = record.date_time;
  log->trade_type = record.transaction_type == TransferTransactionType::DEPOSIT && !(record.amount < 0) ? "入金" : "出金";
  log->amount = record.amount;
  log->currency = "CNY";
  log->bank_account = "模拟银行";
  log->error_id = 0;
  log->error_msg = "";
  return log;
}

namespace {

void RaiseCounter(std::string_view id, int64_t* counter) {
  if (auto value = sim_detail::ParseCounter(id)) *counter = std::max(*counter, *value);
}

}  // namespace

void TradeCoreSim::State::RaiseOrderCounters(const LmOrder& order) {
  order_seq = std::max(order_seq, order.seq_no);
  RaiseCounter(order.exchange_order_id, &exchange_order_counter);
}

void TradeCoreSim::State::RaiseTradeCounters(const LmTrade& trade) {
  trade_seq = std::max(trade_seq, trade.seq_no);
  RaiseCounter(trade.exchange_trade_id, &trade_counter);
  // A trade's order id is an order id handed out too.
  RaiseCounter(trade.exchange_order_id, &exchange_order_counter);
}

void TradeCoreSim::State::RaiseIndex(const std::string& user_key, int64_t next) { indexes->Raise(user_key, next); }

bool TradeCoreSim::State::RestoreCounters(std::string* err) {
  auto reader = front->GetDb()->GetReader(0);
  for (const auto& [key, node] : reader->GetNodeMap<LmOrder>()) {
    const auto& order = node->content;
    if (!order || order->is_real_account) continue;
    RaiseOrderCounters(*order);
    RaiseIndex(order->UserKey(), int64_t{order->order_int} + 1);
  }
  for (const auto& [key, node] : reader->GetNodeMap<LmTrade>()) {
    const auto& trade = node->content;
    if (!trade || trade->is_real_account) continue;
    RaiseTradeCounters(*trade);
    RaiseIndex(trade->UserKey(), int64_t{trade->trade_int} + 1);
  }
  // The logs hold the day's numbers also when the core was restored without its orders.
  // Counters raised over only part of them would hand out ids of told orders and trades again.
  // The columns the counters are made of, not the whole rows (a day's rows are many).
  if (db && front->GetTradingDay() != 0) {
    std::string why;
    const Where day = Where::Eq("trading_day", front->GetTradingDay()) && Where::Eq("is_real_account", false);
    auto raise_index = [this](const char* user_key, const char* index) {
      if (user_key) RaiseIndex(user_key, (index ? std::strtoll(index, nullptr, 10) : 0) + 1);
    };
    if (!db->SelectColumns<DbOrderLog>(day, {"user_key", "index", "exchange_order_id"},
                                       [&](const char* const* v) {
                                         raise_index(v[0], v[1]);
                                         RaiseCounter(v[2] ? v[2] : "", &exchange_order_counter);
                                       },
                                       &why)) {
      return Unread("订单记录", why, err);
    }
    if (!db->SelectColumns<DbTradeLog>(day, {"user_key", "index", "exchange_trade_id", "exchange_order_id"},
                                       [&](const char* const* v) {
                                         raise_index(v[0], v[1]);
                                         RaiseCounter(v[2] ? v[2] : "", &trade_counter);
                                         RaiseCounter(v[3] ? v[3] : "", &exchange_order_counter);
                                       },
                                       &why)) {
      return Unread("成交记录", why, err);
    }
  }
  // Alive orders of SIM users rejoin the book and keep their quotes subscribed.
  std::map<std::string, bool> sim_users;
  for (const auto& [key, node] : reader->GetNodeMap<LmOrder>()) {
    const auto& order = node->content;
    if (!order || order->is_real_account || order->status != hwlib::future::OrderStatus::ALIVE) continue;
    const std::string user_key = order->UserKey();
    auto known = sim_users.find(user_key);
    if (known == sim_users.end()) known = sim_users.emplace(user_key, IsSimUser(user_key)).first;
    if (!known->second) continue;
    const std::string symbol = order->Symbol();
    md->GetInstrument(symbol, false);
    AddToBook(symbol, node);
  }
  logger.With("fun", "RestoreCounters").With("exchange_order_counter", exchange_order_counter)
      .With("trade_counter", trade_counter).With("order_seq", order_seq).With("trade_seq", trade_seq)
      .Info("simulated counters restored");
  return true;
}

bool TradeCoreSim::RegisterSimAccount(const hwlib::future::kdp::KdpReqLogin& login, const std::string& password_hash,
                                      std::string* err) {
  State& s = *state_;
  auto group = s.users->GetGroup(login.bid);
  auto config = group ? s.modes->GetTradeMode(group) : nullptr;
  if (!config || config->mode != kSimMode) {
    if (err) *err = "组不存在或不是模拟交易模式";
    return false;
  }
  Trader trader;
  trader.id = -1;
  trader.trader_name = login.user_name;
  // The first login's password, stored hashed by AddTrader, so that every later login of the
  // name can be checked against it (an empty one is refused there).
  trader.password = login.password;
  trader.alias_name = login.user_name;
  trader.trader_type = TraderType::FRONT;
  trader.group_id = group->id;
  trader.server_id = -1;
  trader.deleted = false;
  trader.status = 0;
  trader.status_msg = "";
  if (!s.db->BeginTransaction(err)) return false;
  std::string ignored;
  PrehashedTraders* prehashed = password_hash.empty() ? nullptr : PrehashedTradersOf(*s.users);
  auto added = prehashed ? prehashed->AddTraderWithHash(trader, password_hash, err) : s.users->AddTrader(trader, err);
  if (!added) {
    db::EndTransaction(*s.db, false, &ignored);
    return false;
  }
  auto account = std::make_shared<LmAccount>();
  account->user_key = added->trader_name;
  account->investor_id = added->trader_name;
  account->lm_account_id = added->id;
  account->currency = "CNY";
  account->pre_balance = kSimInitialBalance;
  RegulateAccount(account);
  const SnapClass type = s.front->GetStatus() == CoreStatus::TRADING ? SnapClass::INIT : SnapClass::SETTLE;
  if (!s.db_front->SaveAccountSnap(s.front->GetTradingDay(), account, type, err)) {
    db::EndTransaction(*s.db, false, &ignored);
    return false;
  }
  if (!s.db->CommitTransaction(err)) return false;
  // Entered only once stored, so that a failed registration leaves no account behind.
  s.front->InputAccount(
      AccountKey(added->trader_name), [&](std::shared_ptr<LmAccount> record) { *record = *account; }, false);
  return true;
}

void TradeCoreSim::LoadUserData(const std::string& user_key) {
  auto trader = state_->users->GetTrader(user_key);
  std::string err;
  if (trader && !state_->LoadTraderData(trader, &err)) {
    state_->logger.With("fun", "LoadUserData").With("user_key", user_key).With("error", err)
        .Error("account not loaded");
  }
}

void TradeCoreSim::TransferMoney(const hwlib::future::TransferMoney& money, FrontSessionBase* session,
                                 Done completion) {
  State& s = *state_;
  auto refuse = [&](const std::string& reason) {
    s.logger.With("fun", "TransferMoney").With("user_key", money.user_key).With("reason", reason)
        .Warning("transfer refused");
    if (session) session->OutputNotify(TRANSFER_FAILED, reason, "WARNING", "MESSAGE");
    if (completion) completion(false);
  };
  auto trader = s.users->GetTrader(money.user_key);
  if (!trader) return refuse("账户不存在");
  if (!std::isfinite(money.amount)) return refuse("金额无效");
  if (money.amount == 0) return refuse("金额不能为0");
  // A negative amount is a withdrawal whatever the flag says: it must never credit.
  const bool deposit = money.is_deposit && money.amount > 0;
  double amount = std::fabs(money.amount);
  auto node = s.front->GetDb()->GetReader(0)->GetNode<LmAccount>(AccountKey(trader->trader_name));
  const LmAccount* account = node && node->content ? node->content.get() : nullptr;
  if (!deposit) {
    const double available = account ? account->available : 0;
    // A request for the whole available balance, to the cent, takes all of it.
    if (std::llround(amount * 100) == std::llround(available * 100)) amount = available;
    if (!std::isfinite(available) || amount > available) return refuse("可取资金不足, 出金失败");
  }
  // Funds that stop being numbers are lost for good (stored as null, read back as nothing).
  if (!TransferKeepsFundsFinite(account, deposit, amount)) return refuse(kFundsNotFinite);
  TransferRecord record;
  record.date_time = hwlib::NowAsEpochNano();
  record.trading_day = s.front->GetTradingDay();
  record.trader_id = trader->id;
  record.operator_id = trader->id;
  record.transaction_type = deposit ? TransferTransactionType::DEPOSIT : TransferTransactionType::WITHDRAW;
  record.amount = amount;
  record.description = kSimTransferDescription;
  std::string err;
  // Applied only once its row is stored: a transfer the database did not take is refused whole.
  // The row goes in a transaction of its own, so that an insert that got no answer in time is
  // never committed, should it reach the database once the link is back.
  bool stored = s.db->BeginTransaction(&err);
  if (stored) {
    const bool inserted = s.db->Insert(record, &err);
    stored = db::EndTransaction(*s.db, inserted, &err);
  }
  if (!stored) {
    const long long unknown = s.db->UnknownCommit();
    s.logger.With("fun", "TransferMoney").With("user_key", money.user_key).With("amount", amount)
        .With("deposit", deposit).With("txid", unknown).With("error", err)
        .Error(unknown ? "transfer record's commit unknown, not applied" : "transfer record not stored");
    return refuse(unknown ? kTransferOutcomeUnknown : kTransferNotStored);
  }
  s.InputTransfer(record, trader, true);
  if (completion) completion(true);
}

void TradeCoreSim::ReqQryTransferSerial(const hwlib::future::QueryTransferLog& query, FrontSessionBase*,
                                        std::function<void(TransferLogs&)> result) {
  State& s = *state_;
  TransferLogs logs;
  // A copy: the answer may enter records.
  const auto nodes = s.front->GetDb()->GetReader(0)->GetNodeMap<hwlib::future::TransferLog>();
  for (const auto& [key, node] : nodes) {
    if (!LM_SOFT_ASSERT_TEXT(s.logger, node->content, "node->Latest()")) continue;
    if (node->content->UserKey() == query.user_key) logs.push_back(node);
  }
  if (result) result(logs);
}

void TradeCoreSim::ReqPreInsertOrder(const hwlib::future::kdp::PreInsertOrder& pre,
                                     std::shared_ptr<const hwlib::md::Instrument> instrument,
                                     std::function<void(const hwlib::future::kdp::PreInsertOrder&)> answer) {
  using hwlib::future::Direction;
  using hwlib::future::Offset;
  State& s = *state_;
  hwlib::future::kdp::PreInsertOrder out = pre;
  out.pre_margin = 0;
  out.max_order_volume = 0;
  auto reader = s.front->GetDb()->GetReader(0);
  if (instrument && pre.offset == Offset::OPEN) {
    const double margin = instrument->base->margin;
    // The market data carries no commission per lot: none is reserved.
    const double per_lot = margin;
    if (std::isfinite(margin) && margin >= 0) out.pre_margin = pre.volume * margin;
    auto node = reader->GetNode<LmAccount>(AccountKey(pre.user_id));
    if (node && node->content && std::isfinite(per_lot) && per_lot > 0) {
      // Rounded down: the funds must carry every lot told.
      out.max_order_volume = ClampVolume(std::floor(node->content->available / per_lot));
    }
  } else if (instrument) {
    auto node = reader->GetNode<LmPosition>(hwlib::future::PositionBase::MakeKey(pre.user_id, 0, instrument->symbol));
    int64_t volume = 0;
    if (node && node->content) {
      const auto& p = *node->content;
      const std::string exchange = instrument->ExchangeID();
      if (exchange == "SHFE" || exchange == "INE") {
        const bool today = pre.offset == Offset::CLOSE_TODAY;
        if ((today || pre.offset == Offset::CLOSE_YESTERDAY) &&
            (pre.direction == Direction::BUY || pre.direction == Direction::SELL)) {
          const bool buy = pre.direction == Direction::BUY;
          const auto& speculation = buy ? p.subpos_short_spec : p.subpos_long_spec;
          const auto& other = buy ? p.subpos_short_other : p.subpos_long_other;
          volume = Available(speculation, today) + Available(other, today);
        }
      } else {
        for (const auto* sub : {&p.subpos_long_spec, &p.subpos_long_other, &p.subpos_short_spec, &p.subpos_short_other}) {
          volume += int64_t{sub->volume_today} + sub->volume_his - sub->volume_today_frozen - sub->volume_his_frozen -
                    sub->volume_strike_frozen_today - sub->volume_strike_frozen_his;
        }
      }
    }
    out.max_order_volume = ClampVolume(static_cast<double>(volume));
  }
  if (answer) answer(out);
}

}  // namespace lm

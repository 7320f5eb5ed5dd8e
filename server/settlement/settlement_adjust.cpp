#include "settlement/settlement_adjust.h"

#include <cmath>
#include <set>

#include "base/date_time.h"
#include "db/db_access.h"
#include "db_tables/schema.h"
#include "db_tables/table_access.h"
#include "db_tables/table_ops.h"
#include "foundation/fail.h"
#include "foundation/soft_assert.h"
#include "front_core/account_helpers.h"
#include "front_core/db_front_core.h"
#include "front_core/front_core.h"
#include "market/md_service.h"
#include "model/model_md.h"
#include "rates/front_traders.h"
#include "rates/trade_mode.h"
#include "settlement/settlement_parser.h"
#include "users/user_group_role.h"

namespace lm {

using hwlib::future::Direction;

namespace {

constexpr const char* kNoAccount = "更新成交记录失败, 账户不存在";
constexpr const char* kNoAccountForLogs = "更新成交记录手续费失败, 账户不存在";
constexpr const char* kOtherAccount = "结算单账户与后端账户不一致";

template <class Row>
std::string MatchKey(const Row& row) {
  return SettlementAdjust::GetTradeMapKey(row.exchange_trade_id, row.direction);
}

// Logs the refusal of a day's rewrite of user_key (what: the step), then fails with message.
bool FailLogged(jotlog::Logger& logger, const char* fun, int trading_day, const std::string& user_key,
                const std::string& message, const char* what, std::string* err) {
  logger.With("fun", fun).With("trading_day", trading_day).With("user_key", user_key).With("result_msg", message)
      .Info(what);
  return Fail(err, message);
}

Where DayRowsOf(int trading_day, const std::string& user_key) {
  return Where::Eq("trading_day", trading_day) && Where::Eq("user_key", user_key);
}

// Whether any of the trades closes: an opening trade the server missed moves no settled row.
bool HasClosingTrade(const std::vector<DbTradeLog>& trades) {
  for (const auto& t : trades) {
    if (t.offset != hwlib::future::Offset::OPEN) return true;
  }
  return false;
}

}  // namespace

SettlementAdjust::SettlementAdjust(std::shared_ptr<DBAccess> db, std::shared_ptr<MdService> md,
                                   std::shared_ptr<FrontCore> front, std::shared_ptr<UserGroupRole> users,
                                   std::shared_ptr<TradeModeConfigManager> modes, jotlog::Logger& logger,
                                   bool enable_settle_check)
    : db_(std::move(db)),
      md_(std::move(md)),
      front_(std::move(front)),
      users_(std::move(users)),
      modes_(std::move(modes)),
      logger_(logger.With("c2", "settlement_adjust").Clone()),
      db_front_(std::make_unique<DBFrontCore>(db_)),
      enable_settle_check_(enable_settle_check) {}

SettlementAdjust::~SettlementAdjust() = default;

// ---- the run ----

bool SettlementAdjust::InputSettlement(const std::string& statement, const std::string& user_key, std::string* err) {
  findings_ = Findings();
  pending_adjust_.clear();
  SettlementParser parser(md_, logger_);
  // The text goes with the run's next record of this component (not into the parser's clone).
  logger_.With("input_settlement", statement);
  std::string e;
  if (!parser.InputSettlement(statement, &e)) {
    logger_.With("fun", "InputSettlement").With("msg", e).Info("input settlement failed");
    return Fail(err, e);
  }
  const int day = parser.GetTradingDay();
  const std::string key = parser.GetUserKey();
  // The statement's own customer number decides whose rows are rewritten: only its account's.
  if (key != user_key) {
    logger_.With("fun", "InputSettlement").With("user_key", user_key).With("statement_user_key", key)
        .Info("statement of another account");
    return Fail(err, kOtherAccount);
  }
  if (!users_->GetTrader(key)) {
    logger_.With("fun", "InputSettlement").With("trading_day", day).With("user_key", key).Info(kNoAccount);
    return Fail(err, kNoAccount);
  }
  const auto trades = parser.GetTradeLogs();
  findings_.statement_trades = static_cast<int>(trades.size());
  if (!db_->BeginTransaction(&e)) return Fail(err, e);
  std::vector<DbTradeLog> diff;
  bool ok = InputSettleDbAccount(day, key, parser.GetAccount(), &e) &&
            StoreStatementTrades(day, key, trades, &diff, &findings_.missing_in_statement, &e);
  findings_.missing_on_server = static_cast<int>(diff.size());
  const bool check = enable_settle_check_;
  if (ok && check) {
    const auto exercises = parser.GetExerciseStatements();
    // Only what the statement's exercises change against the booked ones moves the positions:
    // the stored rows are read before this run replaces them.
    ExerciseChange change;
    ok = InputTransferRecords(day, parser.GetTransferRecoreds(), key, &e) &&
         InputSettleCloseLogs(day, parser.GetCloseLogs(), key, &e) &&
         UnbookedExercises(day, key, exercises, &change, &e) &&
         InputSettleExerciseStatement(day, exercises, key, &e, change.earlier_rows) &&
         TakeBackExercises(day, key, change.take_back, &e) &&
         UpdateSettlePositionLogs(day, change.book, diff, key, &e);
    if (ok) findings_.exercises_changed = change.text;
  }
  if (ok && !UpdateFrontTradersCommission(day, key, &e)) {
    logger_.With("fun", "InputSettlement").With("trading_day", day).With("user_key", key).With("msg", e)
        .Info("update front traders commission failed");
    ok = false;
  }
  if (!db::EndTransaction(*db_, ok, &e)) {
    pending_adjust_.clear();
    logger_.With("fun", "InputSettlement").With("trading_day", day).With("user_key", key).With("msg", e)
        .Info("input settlement failed");
    return Fail(err, e.empty() ? "结算单对账失败" : e);
  }
  ApplyAdjustCommissions();
  auto& record = logger_.With("fun", "InputSettlement").With("trading_day", day).With("user_key", key);
  if (check) {
    record.With("transfer_records_count", static_cast<long>(parser.GetTransferRecoreds().size()))
        .With("close_logs_count", static_cast<long>(parser.GetCloseLogs().size()))
        .With("exercise_statements_count", static_cast<long>(parser.GetExerciseStatements().size()));
  }
  record.With("trade_logs_count", findings_.statement_trades)
      .With("missing_on_server", findings_.missing_on_server)
      .With("missing_in_statement", findings_.missing_in_statement)
      .With("front_unmatched", findings_.front_unmatched)
      .Info("input settlement success");
  return true;
}

// ---- trades ----

std::string SettlementAdjust::TrimSpacesAndZeros(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c != ' ') out += c;
  }
  if (out.empty()) return out;
  size_t zeros = out.find_first_not_of('0');
  if (zeros == std::string::npos || zeros > out.size() - 1) zeros = out.size() - 1;
  return out.substr(zeros);
}

std::string SettlementAdjust::GetTradeMapKey(const std::string& exchange_trade_id, Direction direction) {
  return TrimSpacesAndZeros(exchange_trade_id) + (direction == Direction::BUY ? "_BUY" : "_SELL");
}

bool SettlementAdjust::GetTradeDiff(const std::string& user_key, int trading_day,
                                    const std::vector<DbTradeLog>& statement_trades, std::vector<DbTradeLog>* diff,
                                    int* server_only, std::string* err) {
  std::vector<DbTrade> rows;
  if (!db::SelectChecked(*db_, DayRowsOf(trading_day, user_key), &rows, err)) return false;
  DiffTrades(user_key, trading_day, rows, statement_trades, diff, server_only);
  return true;
}

void SettlementAdjust::DiffTrades(const std::string& user_key, int trading_day, const std::vector<DbTrade>& rows,
                                  const std::vector<DbTradeLog>& statement_trades, std::vector<DbTradeLog>* diff,
                                  int* server_only) {
  std::set<std::string> stored;
  for (const auto& row : rows) stored.insert(MatchKey(row));
  std::set<std::string> in_statement;
  for (const auto& trade : statement_trades) {
    const std::string key = MatchKey(trade);
    in_statement.insert(key);
    if (stored.count(key)) continue;
    diff->push_back(trade);
    logger_.With("fun", "GetTradeDiff").With("user_key", user_key).With("trading_day", trading_day)
        .With("exchange_trade_id", trade.exchange_trade_id).Info("statement trade without trade record");
  }
  *server_only = 0;
  for (const auto& row : rows) {
    if (in_statement.count(MatchKey(row))) continue;
    ++*server_only;
    logger_.With("fun", "GetTradeDiff").With("user_key", user_key).With("trading_day", trading_day)
        .With("exchange_trade_id", row.exchange_trade_id).Info("trade record missing from statement");
  }
}

bool SettlementAdjust::InputSettleTrades(int trading_day, const std::vector<DbTradeLog>& statement_trades,
                                         const std::string& user_key, std::string* err) {
  auto log_failure = [&](const std::string& message, const char* what) {
    return FailLogged(logger_, "InputSettleTrades", trading_day, user_key, message, what, err);
  };
  if (!users_->GetTrader(user_key)) return log_failure(kNoAccount, "update trade log failed");
  std::vector<DbTrade> rows;
  std::string e;
  // A failed read must not pass for a day without trades: the rows would be deleted.
  if (!db::SelectChecked(*db_, DayRowsOf(trading_day, user_key), &rows, &e)) {
    return log_failure(e, "load settlement snap failed");
  }
  return RewriteTrades(trading_day, statement_trades, user_key, std::move(rows), err);
}

bool SettlementAdjust::StoreStatementTrades(int trading_day, const std::string& user_key,
                                            const std::vector<DbTradeLog>& statement_trades,
                                            std::vector<DbTradeLog>* missed, int* server_only, std::string* err) {
  std::vector<DbTrade> rows;
  // The missed trades are taken from the rows as they were, before the trade step rewrites them.
  if (!db::SelectChecked(*db_, DayRowsOf(trading_day, user_key), &rows, err)) return false;
  DiffTrades(user_key, trading_day, rows, statement_trades, missed, server_only);
  return RewriteTrades(trading_day, statement_trades, user_key, std::move(rows), err) &&
         InputSettleTradeLogs(trading_day, statement_trades, user_key, err);
}

bool SettlementAdjust::RewriteTrades(int trading_day, const std::vector<DbTradeLog>& statement_trades,
                                     const std::string& user_key, std::vector<DbTrade> rows, std::string* err) {
  auto log_failure = [&](const std::string& message, const char* what) {
    return FailLogged(logger_, "InputSettleTrades", trading_day, user_key, message, what, err);
  };
  auto trader = users_->GetTrader(user_key);
  if (!trader) return log_failure(kNoAccount, "update trade log failed");
  std::string e;
  std::map<std::string, size_t> by_key;
  for (size_t i = 0; i < rows.size(); ++i) by_key[MatchKey(rows[i])] = i;
  const std::string day_digits = std::to_string(trading_day);
  const int64_t trade_time = hwlib::StringToEpochNano(day_digits.c_str(), "09:00:00", 8, 0);
  for (const auto& st : statement_trades) {
    const std::string key = MatchKey(st);
    auto it = by_key.find(key);
    const std::string trimmed = TrimSpacesAndZeros(st.exchange_trade_id);
    if (it == by_key.end()) {
      DbTrade added = st;
      added.user_key = user_key;
      added.investor_id = user_key;
      added.user_id = user_key;
      added.exchange_order_id = trimmed;
      added.order_id = trimmed;
      added.trade_date_time = trade_time;
      added.lm_account_id = trader->id;
      rows.push_back(std::move(added));
      logger_.With("fun", "UpdateTrades").With("user_key", user_key).With("exchange_trade_id", trimmed)
          .Info("add trade log");
      continue;
    }
    DbTrade& found = rows[it->second];
    if (std::string(found.user_key) == user_key && found.direction == st.direction &&
        found.exchange_id == st.exchange_id && found.instrument_id == st.instrument_id && found.volume == st.volume) {
      logger_.With("fun", "UpdateTrades").With("user_key", user_key).With("exchange_trade_id", trimmed)
          .With("snap_commission", found.commission).With("settlement_commission", st.commission)
          .Info("update commission");
      found.commission = st.commission;
    } else {
      logger_.With("fun", "UpdateTrades").With("user_key", user_key).With("exchange_trade_id", trimmed)
          .Info("exchange_trade_id compare failed");
    }
  }
  const int64_t now = hwlib::NowAsEpochNano();
  for (auto& row : rows) {
    row.id = -1;
    row.trading_day = trading_day;
    row.timestamp = now;
    row.weight = static_cast<long>(row.volume) * row.volume_multiple;
  }
  if (!db::ReplaceRowsInTransaction(*db_, DayRowsOf(trading_day, user_key), rows, &e)) {
    return log_failure(e, "save trades failed");
  }
  return true;
}

bool SettlementAdjust::InputSettleTradeLogs(int trading_day, const std::vector<DbTradeLog>& statement_trades,
                                            const std::string& user_key, std::string* err) {
  auto log_failure = [&](const std::string& message, const char* what) {
    return FailLogged(logger_, "InputSettleTradeLogs", trading_day, user_key, message, what, err);
  };
  if (!users_->GetTrader(user_key)) return log_failure(kNoAccountForLogs, "update trade log failed");
  std::vector<DbTradeLog> rows;
  std::string e;
  if (!db_front_->LoadTradeLog(trading_day, user_key, &rows, &e)) return log_failure(e, "update trade log failed");
  // Each key keeps its latest row: the commission the log last recorded.
  std::map<std::string, size_t> latest;
  for (size_t i = 0; i < rows.size(); ++i) latest[MatchKey(rows[i])] = i;
  std::vector<DbTradeLog> appended;
  const int64_t now = hwlib::NowAsEpochNano();
  for (const auto& st : statement_trades) {
    auto it = latest.find(MatchKey(st));
    if (it == latest.end()) continue;
    DbTradeLog& found = rows[it->second];
    if (std::string(found.user_key) != user_key || found.direction != st.direction ||
        found.exchange_id != st.exchange_id || found.instrument_id != st.instrument_id || found.volume != st.volume) {
      logger_.With("fun", "UpdateTradeLogsBySettlement").With("user_key", user_key)
          .With("exchange_trade_id", st.exchange_trade_id).Info("exchange_trade_id compare failed");
      continue;
    }
    // An unchanged commission needs no new log row, so a rerun appends nothing.
    if (found.commission == st.commission) continue;
    logger_.With("fun", "UpdateTradeLogsBySettlement").With("user_key", user_key)
        .With("exchange_trade_id", st.exchange_trade_id).With("snap_commission", found.commission)
        .With("settlement_commission", st.commission).Info("update commission");
    found.commission = st.commission;
    DbTradeLog row = found;
    row.id = -1;
    row.timestamp = now;
    appended.push_back(std::move(row));
  }
  if (!appended.empty() && !db_->BatchInsert(appended, &e)) return log_failure(e, "save trades failed");
  return true;
}

bool SettlementAdjust::AdjustTradesFromStatement(const std::string& statement, const std::string& user_key,
                                                 std::string* err) {
  SettlementParser parser(md_, logger_);
  std::string e;
  if (!parser.InputSettlement(statement, &e)) {
    logger_.With("fun", "InputSettlement").With("user_name", user_key).With("msg", e).Info("input settlement failed");
    return Fail(err, e);
  }
  if (parser.GetUserKey() != user_key) return Fail(err, kOtherAccount);
  const int day = parser.GetTradingDay();
  const auto trades = parser.GetTradeLogs();
  if (!db_->BeginTransaction(&e)) return Fail(err, e);
  std::vector<DbTradeLog> missed;
  int server_only = 0;
  bool ok = StoreStatementTrades(day, user_key, trades, &missed, &server_only, &e);
  // A trade stored here is one the server missed: with the check on it moves the settled
  // positions now, as the reconciliation moves its missed trades, and in the same transaction
  // that stores its Trade row, by which a later reconciliation (or this route again) knows it
  // as booked. Before the day is settled there are no such positions, and the day end's Trade
  // rows, written from the core, leave it to the reconciliation as missed.
  if (ok && enable_settle_check_ && HasClosingTrade(missed)) {
    ok = UpdateSettlePositionLogs(day, {}, missed, user_key, &e);
  }
  if (!db::EndTransaction(*db_, ok, &e)) {
    logger_.With("fun", "AdjustTradesFromStatement").With("trading_day", day).With("user_key", user_key)
        .With("msg", e).Info("adjust trades failed");
    return Fail(err, e.empty() ? "更新成交记录失败" : e);
  }
  logger_.With("fun", "AdjustTradesFromStatement").With("trading_day", day).With("user_key", user_key)
      .With("trade_logs_count", static_cast<long>(trades.size()))
      .With("missing_on_server", static_cast<long>(missed.size()))
      .Info("adjust trades success");
  return true;
}

// ---- regeneration ----

bool SettlementAdjust::UpdateTrades(int first_trading_day, int last_trading_day,
                                    const std::vector<std::string>& user_keys, std::string* err) {
  std::string e;
  if (!db_->BeginTransaction(&e)) return Fail(err, e);
  bool ok = true;
  for (const auto& user_key : user_keys) {
    std::vector<DbSettlement> statements;
    ok = db::SelectChecked(*db_,
                           Where::Ge("trading_day", first_trading_day) && Where::Le("trading_day", last_trading_day) &&
                               Where::Eq("user_key", user_key),
                           &statements, &e);
    for (size_t i = 0; ok && i < statements.size(); ++i) {
      SettlementParser parser(md_, logger_);
      if (!parser.InputSettlement(statements[i].settlement, &e)) {
        ok = false;
      } else if (parser.GetUserKey() != user_key) {
        e = kOtherAccount;
        ok = false;
      } else {
        ok = UpdateTradesOfDay(parser.GetTradingDay(), user_key, parser.GetTradeLogs(), &e);
      }
      if (!ok) {
        logger_.With("fun", "UpdateTrades").With("user_key", user_key)
            .With("trading_day", statements[i].trading_day).With("msg", e).Info("update trades failed");
      }
    }
    if (!ok) break;
  }
  if (!db::EndTransaction(*db_, ok, &e)) return Fail(err, e);
  return true;
}

bool SettlementAdjust::UpdateTradesOfDay(int trading_day, const std::string& user_key,
                                         const std::vector<DbTradeLog>& statement_trades, std::string* err) {
  std::map<std::string, DbTrade> by_key;
  for (const auto& st : statement_trades) by_key[MatchKey(st)] = st;
  Traders traders = GetFrontTradersByBackendAccount(user_key);
  const size_t front_count = traders.size();
  auto backend = users_->GetTrader(user_key);
  if (backend) traders.push_back(backend);
  std::vector<DbTrade> rows;
  if (!db_front_->GetTradesForTraders(trading_day, traders, &rows, err)) return false;
  // Backend rows take the statement's commission; front rows share it by volume.
  std::map<std::string, std::vector<DbTrade>> front_trades;
  std::vector<DbTrade> out;
  for (auto& row : rows) {
    if (std::string(row.user_key) == user_key) {
      auto it = by_key.find(MatchKey(row));
      if (it != by_key.end()) row.commission = it->second.commission;
      out.push_back(row);
    } else if (front_count > 0) {
      front_trades[std::string(row.user_key)].push_back(row);
    }
  }
  DivideCommissions(by_key, front_trades);
  for (auto& [key, list] : front_trades) out.insert(out.end(), list.begin(), list.end());
  for (auto& row : out) row.id = -1;
  return db_front_->SaveTradesForTradersInTransaction(trading_day, traders, &out, err);
}

}  // namespace lm

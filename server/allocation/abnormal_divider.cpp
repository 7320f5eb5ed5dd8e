/*
 * Turns pending broker records into a front account's trades or exercise statements, in whole or
 * in part. Begin loads the receiver's snapshots, each scheme is checked against the pending rows
 * and a running count of closable lots, and the generated shares are then applied to the in-memory
 * snapshots. Database writes start once all of that has succeeded, and the front core is changed
 * last. The working state lives in members that Begin fills and nothing clears, so a divider must
 * not be used for a second allocation.
 */
#include "allocation/abnormal_divider.h"

#include <chrono>
#include <map>
#include <set>

#include "allocation/snapshot_replay.h"
#include "db/db_access.h"
#include "db_tables/schema.h"
#include "db_tables/table_ops.h"
#include "foundation/fail.h"
#include "front_core/db_front_core.h"
#include "front_core/front_core.h"
#include "market/md_service.h"
#include "rates/front_traders.h"
#include "rates/trade_mode.h"
#include "users/user_group_role.h"

namespace lm {

namespace {

// Leaves unit_id behind; ToAbnormal takes it back as an argument. A field added to both record
// types has to be copied in both functions, or a partly divided record loses it.
DbTrade ToDbTrade(const AbnormalTradeLog& a) {
  DbTrade t;
  t.id = a.id;
  t.trading_day = a.trading_day;
  t.timestamp = a.timestamp;
  t.user_key = a.user_key;
  t.investor_id = a.investor_id;
  t.user_id = a.user_id;
  t.exchange_trade_id = a.exchange_trade_id;
  t.exchange_order_id = a.exchange_order_id;
  t.exchange_id = a.exchange_id;
  t.instrument_id = a.instrument_id;
  t.order_id = a.order_id;
  t.volume = a.volume;
  t.price = a.price;
  t.trade_date_time = a.trade_date_time;
  t.commission = a.commission;
  t.close_profit = a.close_profit;
  t.hedge_flag = a.hedge_flag;
  t.direction = a.direction;
  t.offset = a.offset;
  t.lm_account_id = a.lm_account_id;
  t.price_decs = a.price_decs;
  t.product_id = a.product_id;
  t.index = a.index;
  t.ins_class = a.ins_class;
  t.volume_multiple = a.volume_multiple;
  t.is_real_account = a.is_real_account;
  t.weight = a.weight;
  return t;
}

// Rebuilds the rest of a partly divided record as a pending one, under the unit_id it was known
// by.
AbnormalTradeLog ToAbnormal(const DbTrade& t, int64_t unit_id) {
  AbnormalTradeLog a;
  a.id = t.id;
  a.trading_day = t.trading_day;
  a.timestamp = t.timestamp;
  a.user_key = t.user_key;
  a.investor_id = t.investor_id;
  a.user_id = t.user_id;
  a.exchange_trade_id = t.exchange_trade_id;
  a.exchange_order_id = t.exchange_order_id;
  a.exchange_id = t.exchange_id;
  a.instrument_id = t.instrument_id;
  a.order_id = t.order_id;
  a.volume = t.volume;
  a.price = t.price;
  a.trade_date_time = t.trade_date_time;
  a.commission = t.commission;
  a.close_profit = t.close_profit;
  a.hedge_flag = t.hedge_flag;
  a.direction = t.direction;
  a.offset = t.offset;
  a.lm_account_id = t.lm_account_id;
  a.price_decs = t.price_decs;
  a.product_id = t.product_id;
  a.index = t.index;
  a.ins_class = t.ins_class;
  a.volume_multiple = t.volume_multiple;
  a.is_real_account = t.is_real_account;
  a.weight = t.weight;
  a.unit_id = unit_id;
  return a;
}

int64_t NowNano() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The sub-position a trade changes: the side it opens, or the opposite side it closes.
std::string TradeKey(const AbnormalTradeLog& r) {
  const bool buy = r.direction == hwlib::future::Direction::BUY;
  const bool open = r.offset == hwlib::future::Offset::OPEN;
  // buy == open picks the long side for BUY OPEN and SELL CLOSE, the short side for SELL OPEN and
  // BUY CLOSE. A BUY CLOSE of cu2605 thus gets a key starting with cu2605S. An offset other than
  // OPEN counts as closing.
  return std::string(r.instrument_id) + (buy == open ? "B" : "S") +
         HedgeLetter(r.hedge_flag == hwlib::future::OrderHedgeFlag::SPECULATION);
}

// The statement's direction is the held side itself, with no offset to turn it round as in
// TradeKey: a BUY statement takes lots from the long side.
std::string ExecKey(const AbnormalExerciseStatement& r) {
  return r.instrument_id + DirectionLetter(r.direction) +
         HedgeLetter(r.hedge_type == hwlib::future::PositionHedgeType::SPECULATION);
}

class AbnormalDividerImpl : public AbnormalDivider {
 public:
  AbnormalDividerImpl(std::shared_ptr<DBAccess> db, std::shared_ptr<UserGroupRole> users,
                      std::shared_ptr<TradeModeConfigManager> modes, std::shared_ptr<Backend> backend,
                      std::shared_ptr<MdService> md, std::shared_ptr<FrontCore> front, jotlog::Logger& logger)
      : db_(std::move(db)), users_(std::move(users)), modes_(std::move(modes)), backend_(std::move(backend)),
        md_(std::move(md)), front_(std::move(front)), logger_(logger.With("c3", "abnormal_divider").Clone()) {}

  // Where() carries no condition, so rows of earlier trading days are returned as well.
  bool GetAbnormalTradeLog(std::vector<AbnormalTradeLog>* rows, std::string* err) override {
    return db::SelectChecked(*db_, Where(), rows, err);
  }
  bool GetAbnormalExerciseStatement(std::vector<AbnormalExerciseStatement>* rows, std::string* err) override {
    return db::SelectChecked(*db_, Where(), rows, err);
  }

  // day selects the snapshots to change, not the records: a pending trade of an earlier day can be
  // divided too. A failing scheme returns before the transaction begins.
  bool AllocateAbnormalTradeLog(int day, const AllocateTradeLog& request, const std::shared_ptr<User>& caller,
                                std::string* err) override {
    if (!Begin(day, request.user_key, request.trade_schemes, err)) return false;
    std::vector<AbnormalTradeLog> rows;
    if (!Load<AbnormalTradeLog>(&rows, err)) return false;
    std::map<int64_t, AbnormalTradeLog> pending;
    for (auto& r : rows) pending[r.unit_id] = r;
    // Existence and ownership are settled for all schemes before lots are counted. The ordering
    // below relies on this, since its pending[] would insert a blank record for an unknown id.
    for (const auto& s : request.trade_schemes) {
      auto it = pending.find(s.unit_id);
      if (it == pending.end()) return Fail(err, "id:" + std::to_string(s.unit_id) + "异常成交记录不存在");
      if (!Owns(std::string(it->second.user_key), s.unit_id, caller, err)) return false;
    }
    // Opening schemes first, so that closing ones of the same request can take their lots.
    std::vector<Scheme> ordered;
    // Request order is kept within each pass. Units 10 (close), 7 (open), 8 (close), 11 (open)
    // come out as 7, 11, 10, 8.
    for (int pass = 0; pass < 2; ++pass) {
      for (const auto& s : request.trade_schemes) {
        const bool open = pending[s.unit_id].offset == hwlib::future::Offset::OPEN;
        if (open == (pass == 0)) ordered.push_back(s);
      }
    }
    std::vector<DbTrade> trades;
    for (const auto& s : ordered) {
      const std::string id = std::to_string(s.unit_id);
      // Looked up again because a unit_id may be repeated: once an earlier scheme has taken the
      // whole record it is erased, and the next scheme naming it fails here.
      auto it = pending.find(s.unit_id);
      if (it == pending.end()) return Fail(err, "id:" + id + "异常成交记录不存在");
      if (s.volume < 1) return Fail(err, "id:" + id + " 分配手数必须大于0");
      AbnormalTradeLog& r = it->second;
      // r.volume is what earlier schemes have left. With 3 lots, a scheme for 2 leaves 1, and
      // another for 2 is then refused with a limit of 1.
      if (r.volume < s.volume) {
        return Fail(err, "id:" + id + " 成交分配手数上限为" + std::to_string(r.volume) + " 当前分配手数为" +
                             std::to_string(s.volume));
      }
      const std::string key = TradeKey(r);
      if (r.offset == hwlib::future::Offset::OPEN) {
        available_[key] += s.volume;
      } else {
        // An instrument the receiver does not hold has no entry; operator[] then yields 0 and the
        // close is refused.
        if (available_[key] < s.volume) return Fail(err, "合约:" + std::string(r.instrument_id) + "持仓不足");
        available_[key] -= s.volume;
      }
      // Copied before r is overwritten below, so that the share and the rest are both worked out
      // from the undivided record.
      const DbTrade source = ToDbTrade(r);
      trades.push_back(GenerateTrade(receiver_->trader_name, s.volume, source, *receiver_));
      touched_.insert(s.unit_id);
      if (s.volume == r.volume) {
        pending.erase(it);
      } else {
        // From here r stands for the rest, and a later scheme with the same unit_id divides that.
        // Of 3 lots with commission 3, a share of 2 carries commission 2 and the rest keeps 1 lot
        // and 1.
        r = ToAbnormal(GenerateTrade(std::string(r.user_key), r.volume - s.volume, source, *receiver_), s.unit_id);
      }
    }
    // Comes after the scheme checks, so a bad scheme is reported ahead of a missing account
    // snapshot.
    if (accounts_.empty()) return Fail(err, "前端账户结算资金截面不存在");
    if (!UpdateSnapsFromTrades(trades, *md_, *receiver_, accounts_.front(), positions_, logger_, err)) return false;

    std::vector<AbnormalTradeLog> rests;
    for (auto& [uid, r] : pending) {
      // pending still holds records this request did not name; those must keep their rows.
      if (touched_.count(uid)) rests.push_back(r);
    }
    if (!db_->BeginTransaction(err)) return false;
    // Each step runs only if the ones before it succeeded, and EndTransaction is told the outcome.
    // The front core is entered after that call succeeds, so a failed store does not reach memory.
    bool ok = trades.empty() || db_->BatchInsert(trades, err);
    ok = ok && ReplaceTouched<AbnormalTradeLog>(rests, err);
    ok = ok && SaveSnaps(err);
    if (!db::EndTransaction(*db_, ok, err)) return false;
    EnterFrontCore();
    return true;
  }

  // Differs from the trade path in two ways: exercising just uses up lots, so schemes run in
  // request order, and ownership is checked scheme by scheme along with the volume.
  bool AllocateAbnormalExerciseStatement(int day, const AllocateExerciseStatement& request,
                                         const std::shared_ptr<User>& caller, std::string* err) override {
    if (!Begin(day, request.user_key, request.exec_schemes, err)) return false;
    std::vector<AbnormalExerciseStatement> rows;
    if (!Load<AbnormalExerciseStatement>(&rows, err)) return false;
    std::map<int64_t, AbnormalExerciseStatement> pending;
    for (auto& r : rows) pending[r.unit_id] = r;
    std::vector<DbExerciseStatement> statements;
    for (const auto& s : request.exec_schemes) {
      const std::string id = std::to_string(s.unit_id);
      auto it = pending.find(s.unit_id);
      if (it == pending.end()) return Fail(err, "id:" + id + "异常行权明细不存在");
      AbnormalExerciseStatement& r = it->second;
      if (!Owns(r.user_key, s.unit_id, caller, err)) return false;
      if (s.volume < 1) return Fail(err, "id:" + id + " 分配手数必须大于0");
      if (r.volume < s.volume) {
        return Fail(err, "id:" + id + " 行权分配手数上限为" + std::to_string(r.volume) + " 当前分配手数为" +
                             std::to_string(s.volume));
      }
      if (!positions_.count(r.instrument_id)) return Fail(err, "合约:" + r.instrument_id + "持仓不存在");
      const std::string key = ExecKey(r);
      if (available_[key] < s.volume) return Fail(err, "合约:" + r.instrument_id + "持仓不足");
      available_[key] -= s.volume;
      const DbExerciseStatement source = r;
      statements.push_back(GenerateExecStatement(receiver_->trader_name, s.volume, source));
      touched_.insert(s.unit_id);
      if (s.volume == r.volume) {
        pending.erase(it);
      } else {
        // Assigning through the base reference replaces the statement's fields while those the
        // pending type adds stay as they were, so no conversion like ToAbnormal is needed.
        static_cast<DbExerciseStatement&>(r) = GenerateExecStatement(r.user_key, r.volume - s.volume, source);
      }
    }
    if (accounts_.empty()) return Fail(err, "前端账户结算资金截面不存在");
    UpdateSnapsFromExecStatement(statements, accounts_.front(), positions_, logger_);

    // The clock is read once, so that the shares and rests of a request carry the same timestamp.
    const long now = NowNano();
    for (auto& s : statements) s.timestamp = now;
    std::vector<AbnormalExerciseStatement> rests;
    for (auto& [uid, r] : pending) {
      if (!touched_.count(uid)) continue;
      r.timestamp = now;
      rests.push_back(r);
    }
    if (!db_->BeginTransaction(err)) return false;
    bool ok = statements.empty() || db_->BatchInsert(statements, err);
    ok = ok && ReplaceTouched<AbnormalExerciseStatement>(rests, err);
    ok = ok && SaveSnaps(err);
    if (!db::EndTransaction(*db_, ok, err)) return false;
    EnterFrontCore();
    return true;
  }

 private:
  // Common first steps: the request is not empty, the receiver exists, its SETTLE snapshot.
  bool Begin(int day, const std::string& user_key, const std::vector<Scheme>& schemes, std::string* err) {
    if (schemes.empty()) return Fail(err, "分配方案不能为空");
    day_ = day;
    // The role is not checked here; Owns refuses a receiver that is not a FRONT account.
    receiver_ = users_->GetTrader(user_key);
    if (!receiver_) return Fail(err, "前端账户不存在");
    DBFrontCore store(db_);
    const DBFrontCore::Traders traders{receiver_};
    std::string read_err;
    bool found_error = false;
    for (auto& p : store.GetPositionSnapForTraders(day_, traders, &read_err)) {
      const std::string id(p->instrument_id);
      // positions_ is keyed by instrument, loaded_positions_ by the position's own key, which
      // EnterFrontCore needs; both share the object.
      positions_[id] = p;
      loaded_keys_.push_back(p->GetKey());
      loaded_positions_[p->GetKey()] = p;
      // All four side and hedge combinations get an entry, spelled as in TradeKey and ExecKey.
      // Three long speculation lots of cu2605 give 3 under cu2605BS and 0 under the other three
      // keys.
      for (const char* side : {"B", "S"}) {
        for (const char* hedge : {"S", "H"}) available_[id + side + hedge] = GetSubPosition(*p, side, hedge)->Volume();
      }
    }
    if (!read_err.empty()) found_error = true;
    accounts_ = store.GetAccountSnapForTraders(day_, traders, &read_err);
    if (found_error || !read_err.empty()) return Fail(err, read_err);
    return true;
  }

  template <class T>
  bool Load(std::vector<T>* rows, std::string* err) {
    return db::SelectChecked(*db_, Where(), rows, err);
  }

  // The receiver must be a FRONT account of the caller's subtree trading through the record's
  // backend account.
  bool Owns(const std::string& backend_key, int64_t unit_id, const std::shared_ptr<User>& caller, std::string* err) {
    // receiver_ is set because Begin has succeeded by now. The conditions run left to right, so
    // backend_trader is dereferenced only once found, and a null caller skips the subtree
    // condition.
    auto backend_trader = users_->GetTrader(backend_key);
    const bool ok = receiver_->trader_type == TraderType::FRONT && backend_trader &&
                    backend_trader->trader_type == TraderType::BACKEND &&
                    (!caller || users_->IsDescendant(receiver_, caller)) &&
                    IsSameBackendTrader(*users_, *modes_, *backend_, *receiver_, *backend_trader);
    if (ok) return true;
    return Fail(err, "异常记录(" + std::to_string(unit_id) + ")不属于该账户的后端账户");
  }

  // Only the divided records are rewritten: each loses its row, a rest comes back under the
  // same unit_id (unique in the table).
  template <class T>
  bool ReplaceTouched(const std::vector<T>& rests, std::string* err) {
    // Must run inside the caller's transaction: between the delete and the insert, a rest has no
    // row in the table.
    std::vector<int64_t> ids(touched_.begin(), touched_.end());
    if (!db_->Delete<T>(Where::In("unit_id", ids), err)) return false;
    return rests.empty() || db_->BatchInsert(rests, err);
  }

  bool SaveSnaps(std::string* err) {
    DBFrontCore store(db_);
    const DBFrontCore::Traders traders{receiver_};
    std::vector<std::shared_ptr<LmPosition>> positions;
    for (auto& [id, p] : positions_) {
      if (p) positions.push_back(p);
    }
    return store.SavePositionSnapForTraders(day_, traders, positions, err) &&
           store.SaveAccountSnapForTraders(day_, traders, accounts_, err);
  }

  // Stored first, memory second: the next day opens from the front core, so it must hold
  // what was stored. Positions the division emptied are entered without lots.
  void EnterFrontCore() {
    if (!front_) return;
    std::set<std::string> entered;
    for (auto& [id, p] : positions_) {
      auto copy = std::make_shared<LmPosition>(*p);
      entered.insert(p->GetKey());
      front_->InputPosition(p->GetKey(), [copy](std::shared_ptr<LmPosition> core) { *core = *copy; }, true);
    }
    // A loaded position that is no longer in positions_ would keep its former lots in the core if
    // it were passed over.
    for (const auto& key : loaded_keys_) {
      if (entered.count(key)) continue;
      auto emptied = std::make_shared<LmPosition>();
      const auto& old = loaded_positions_[key];
      emptied->user_key = old->user_key;
      emptied->investor_id = old->investor_id;
      emptied->exchange_id = old->exchange_id;
      emptied->instrument_id = old->instrument_id;
      emptied->unit_id = old->unit_id;
      emptied->lm_account_id = old->lm_account_id;
      emptied->product_id = old->product_id;
      emptied->volume_multiple = old->volume_multiple;
      emptied->price_decs = old->price_decs;
      front_->InputPosition(key, [emptied](std::shared_ptr<LmPosition> core) { *core = *emptied; }, true);
    }
    for (auto& a : accounts_) {
      auto copy = std::make_shared<LmAccount>(*a);
      front_->InputAccount(a->GetKey(), [copy](std::shared_ptr<LmAccount> core) { *core = *copy; }, true);
    }
  }

  std::shared_ptr<DBAccess> db_;
  std::shared_ptr<UserGroupRole> users_;
  std::shared_ptr<TradeModeConfigManager> modes_;
  std::shared_ptr<Backend> backend_;
  std::shared_ptr<MdService> md_;
  std::shared_ptr<FrontCore> front_;
  jotlog::Logger logger_;
  int day_ = 0;
  std::shared_ptr<Trader> receiver_;
  PositionMap positions_;
  std::vector<std::string> loaded_keys_;
  std::map<std::string, std::shared_ptr<LmPosition>> loaded_positions_;
  // Lots still closable per instrument, side and hedge letter, updated as schemes are accepted.
  // Used for checking and not stored.
  std::map<std::string, int> available_;
  std::vector<std::shared_ptr<LmAccount>> accounts_;
  // The unit_ids whose rows ReplaceTouched deletes, whether the record was used up or partly
  // divided.
  std::set<int64_t> touched_;
};

}  // namespace

std::unique_ptr<AbnormalDivider> AbnormalDivider::Create(std::shared_ptr<DBAccess> db,
                                                         std::shared_ptr<UserGroupRole> users,
                                                         std::shared_ptr<TradeModeConfigManager> modes,
                                                         std::shared_ptr<Backend> backend,
                                                         std::shared_ptr<MdService> md,
                                                         std::shared_ptr<FrontCore> front, jotlog::Logger& logger) {
  return std::make_unique<AbnormalDividerImpl>(std::move(db), std::move(users), std::move(modes), std::move(backend),
                                               std::move(md), std::move(front), logger);
}

}  // namespace lm

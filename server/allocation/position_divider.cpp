#include "allocation/position_divider.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>
#include <set>
#include <string_view>

#include "base/date_time.h"
#include "db/db_access.h"
#include "db_tables/schema.h"
#include "db_tables/service_tables.h"
#include "db_tables/table_access.h"
#include "db_tables/table_ops.h"
#include "front_core/db_front_core.h"
#include "front_core/front_core.h"
#include "market/backend.h"
#include "market/md_service.h"
#include "rates/trade_mode.h"
#include "trading_client/jr_api.h"
#include "trading_client/trading_node_db.h"
#include "users/user_group_role.h"

namespace lm {

namespace {

using hwlib::future::Direction;
using hwlib::future::PositionHedgeType;
using hwlib::future::SubPosition;

constexpr const char* kInitFlag = "init_flag";
constexpr const char* kNotEnough = "账户没有足够的该持仓明细";

// All lots of one direction, hedge class and opening day share a key.
std::string GetDetailKey(PositionHedgeType hedge, Direction direction, int32_t day) {
  return std::string(hedge == PositionHedgeType::SPECULATION ? "S" : "O") + "|" +
         (direction == Direction::BUY ? "B" : "S") + "|" + std::to_string(day);
}

std::string DetailKeyOf(const PositionDetailParam& p) {
  return GetDetailKey(p.hedge_flag, p.direction, p.open_trading_day);
}

std::string RecordKey(const std::string& user_key, const std::string& symbol) { return user_key + "|" + symbol; }

SubPosition& SubOf(LmPosition& p, Direction direction, PositionHedgeType hedge) {
  const bool speculation = hedge == PositionHedgeType::SPECULATION;
  if (direction == Direction::BUY) return speculation ? p.subpos_long_spec : p.subpos_long_other;
  return speculation ? p.subpos_short_spec : p.subpos_short_other;
}

const SubPosition& SubOf(const LmPosition& p, Direction direction, PositionHedgeType hedge) {
  return SubOf(const_cast<LmPosition&>(p), direction, hedge);
}

// A listed lot: an account's held lot and a kept lot carry the same opening fields.
template <typename Lot>
std::shared_ptr<PositionDetailParam> ParamOf(const Lot& d, const std::string& user_key, const std::string& symbol,
                                             Direction direction, PositionHedgeType hedge) {
  auto p = std::make_shared<PositionDetailParam>();
  p->user_key = user_key;
  p->symbol = symbol;
  p->open_trading_day = d.open_trading_day;
  p->open_datetime = d.open_datetime;
  p->open_price = d.open_price;
  p->open_exchange_order_id = d.open_exchange_order_id;
  p->open_exchange_trade_id = d.open_exchange_trade_id;
  p->volume = d.volume;
  p->direction = direction;
  p->hedge_flag = hedge;
  return p;
}

std::shared_ptr<PositionDetailParam> GetParamFromLmPos(const LmPosition& position, const SubPosition& sub,
                                                       const hwlib::future::PositionDetail& d) {
  return ParamOf(d, position.UserKey(), position.Symbol(), sub.direction, sub.hedge_type);
}

std::shared_ptr<PositionDetailParam> GetParamFromPosInfo(const PositionDetails& d, const std::string& symbol,
                                                         const std::string& user_key) {
  return ParamOf(d, user_key, symbol, d.direction, d.hedge);
}

// One detail made of a whole sub-position, replacing one of the same key.
void ConvertSubposToDetail(const SubPosition& sub, PositionDetailInfo* info, int32_t day) {
  auto d = std::make_shared<PositionDetails>();
  d->open_trading_day = day;
  d->open_datetime = hwlib::NowAsEpochNano();
  d->open_price = sub.open_price;
  d->volume = sub.Volume();
  d->direction = sub.direction;
  d->hedge = sub.hedge_type;
  info->position_details[GetDetailKey(d->hedge, d->direction, day)] = d;
}

std::shared_ptr<hwlib::future::PositionDetail> ConvertPosDetail(const PositionDetailParam& p) {
  auto d = std::make_shared<hwlib::future::PositionDetail>();
  d->open_trading_day = p.open_trading_day;
  d->open_datetime = p.open_datetime;
  d->open_price = p.open_price;
  d->open_exchange_order_id = p.open_exchange_order_id;
  d->open_exchange_trade_id = p.open_exchange_trade_id;
  d->volume = p.volume;
  return d;
}

// Ascending opening day, then trade id; equals keep their order, so an appended lot stays last.
void SortHistory(SubPosition& sub) {
  std::vector<std::shared_ptr<hwlib::future::PositionDetail>> lots(sub.his_position_details.begin(),
                                                                   sub.his_position_details.end());
  std::stable_sort(lots.begin(), lots.end(), [](const auto& a, const auto& b) {
    if (a->open_trading_day != b->open_trading_day) return a->open_trading_day < b->open_trading_day;
    return a->open_exchange_trade_id < b->open_exchange_trade_id;
  });
  sub.his_position_details.assign(lots.begin(), lots.end());
}

// A copy whose lots are copies too: the stored record's lots are shared and never changed.
std::shared_ptr<PositionDetailInfo> CopyRecord(const PositionDetailInfo& record) {
  auto copy = std::make_shared<PositionDetailInfo>(record);
  for (auto& [key, d] : copy->position_details) {
    if (d) d = std::make_shared<PositionDetails>(*d);
  }
  return copy;
}

// Lots held by sub-positions are shared between record versions: change copies only.
void CopyHistory(SubPosition& sub) {
  sub.his_position_details.Rewrite([](std::shared_ptr<hwlib::future::PositionDetail>& d) {
    if (d) d = std::make_shared<hwlib::future::PositionDetail>(*d);
  });
}

// The records of one account in a reader: their keys start with the user key and "|" (the
// position and order keys), so one ordered range holds them, in key order.
template <class T, class Reader>
std::vector<std::shared_ptr<const T>> RecordsOf(const Reader& reader, const std::string& user_key) {
  std::vector<std::shared_ptr<const T>> out;
  const auto& nodes = reader.template GetNodeMap<T>();
  const std::string prefix = user_key + "|";
  for (auto it = nodes.lower_bound(std::string_view(prefix));
       it != nodes.end() && it->first.substr(0, prefix.size()) == prefix; ++it) {
    const auto& record = it->second->content;
    if (record && record->UserKey() == user_key) out.push_back(record);
  }
  return out;
}

bool Fail(std::string* msg, const std::string& text) {
  if (msg) *msg = text;
  return false;
}

// The day's opening rows of one front account: its position rows of one instrument and its
// account rows, as they stood before a move, for its undo.
struct SnapRows {
  std::vector<DbPositionSnap> positions;
  std::vector<DbAccountSnap> accounts;
};

// A front position before a step: null when there was none.
struct FrontBefore {
  std::string key;
  std::shared_ptr<const LmPosition> position;
  std::string user_key, exchange_id, instrument_id;
  SnapRows rows;
};

class PositionDividerImpl : public PositionDivider, public std::enable_shared_from_this<PositionDividerImpl> {
 public:
  PositionDividerImpl(std::shared_ptr<DBAccess> db, std::shared_ptr<FrontCore> front,
                      std::shared_ptr<UserGroupRole> users, std::shared_ptr<Backend> backend,
                      std::shared_ptr<TradeModeConfigManager> modes, std::shared_ptr<MdService> md,
                      jotlog::Logger& logger)
      : db_(std::move(db)),
        front_(std::move(front)),
        users_(std::move(users)),
        backend_(std::move(backend)),
        modes_(std::move(modes)),
        md_(std::move(md)),
        logger_(logger.With("c2", "position_divider").Clone()) {}

  bool Load(std::string* err) {
    std::vector<PositionDetailInfo> rows;
    if (!db::SelectChecked(*db_, Where(), &rows, err)) return false;
    for (auto& row : rows) {
      auto record = std::make_shared<PositionDetailInfo>(std::move(row));
      records_[RecordKey(record->user_key, record->symbol)] = record;
    }
    return true;
  }

  // The seeding watch on the trading client's login records.
  void Init() {
    auto api = backend_ ? backend_->Api() : nullptr;
    if (!api) return;
    client_db_ = api->GetNodeDb();
    login_view_ = client_db_->GetReader(0)->CreateView<hwlib::future::LoginContent>(nullptr, nullptr);
    std::weak_ptr<PositionDividerImpl> weak = shared_from_this();
    login_view_->AfterCommit(std::to_string(reinterpret_cast<uintptr_t>(this)), [weak](const auto& node, bool) {
      auto self = weak.lock();
      if (self && node && node->content) self->OnLogin(*node->content);
    });
  }

  std::vector<std::shared_ptr<PositionDetailParam>> GetPositionDetail(const std::string& user_key, bool all) override {
    auto trader = user_key.empty() ? nullptr : users_->GetTrader(user_key);
    if (!trader) return {};
    if (trader->trader_type == TraderType::BACKEND && !all && Inited(user_key)) {
      return GetDetailFromPositionInfo(user_key);
    }
    return GetDetailFromLmPosition(user_key);
  }

  bool TransferPosition(const PositionDetailParam& item, const std::string& target, std::string* err) override {
    std::string msg;
    const bool ok = DoTransfer(item, target, &msg);
    logger_.With("user_key", item.user_key)
        .With("volume", item.volume)
        .With("symbol", item.symbol)
        .With("open_trading_day", item.open_trading_day)
        .With("open_price", item.open_price)
        .With("open_exchange_trade_id", item.open_exchange_trade_id)
        .With("open_exchange_order_id", item.open_exchange_order_id)
        .With("open_datetime", item.open_datetime)
        .With("target_user_key", target)
        .With("direction", item.direction == Direction::BUY ? "B" : "S")
        .With("hedge", item.hedge_flag == PositionHedgeType::SPECULATION ? "S" : "H")
        .With("result_msg", msg)
        .Info("TransferPosition");
    if (err) *err = msg;
    return ok;
  }

  bool DeleteTrader(const std::string& user_key, std::string* err) override {
    return db_->Delete<PositionDetailInfo>(Where::Eq("user_key", user_key), err);
  }

 private:
  // ---- store ----

  bool Inited(const std::string& user_key) const {
    const std::string prefix = user_key + "|";
    for (auto it = records_.lower_bound(prefix);
         it != records_.end() && it->first.compare(0, prefix.size(), prefix) == 0; ++it) {
      if (it->second->user_key == user_key) return true;
    }
    return false;
  }

  std::shared_ptr<PositionDetailInfo> Record(const std::string& user_key, const std::string& symbol) const {
    auto it = records_.find(RecordKey(user_key, symbol));
    return it == records_.end() ? nullptr : it->second;
  }

  // Stores a new version of a record (null: back to no record), written back at the next Commit.
  void Replace(const std::string& key, std::shared_ptr<PositionDetailInfo> record) {
    if (record) {
      records_[key] = std::move(record);
    } else {
      records_.erase(key);
    }
    dirty_.insert(key);
  }

  // Writes the changed records back: a record without row is inserted, another updates its row.
  // A failed insert is tried again at the next commit; false with the first error.
  bool Commit(std::string* err) {
    bool ok = true;
    std::set<std::string> retry;
    for (const auto& key : dirty_) {
      auto it = records_.find(key);
      if (it == records_.end()) continue;  // a record taken back before it had a row
      PositionDetailInfo& record = *it->second;
      std::string step_err;
      const bool inserting = record.id < 0;
      const bool done = inserting ? db_->Insert(record, &step_err) : db_->Update(record, &step_err);
      if (done) continue;
      if (inserting) retry.insert(key);
      if (ok && err) *err = step_err;
      ok = false;
    }
    dirty_ = std::move(retry);
    return ok;
  }

  std::vector<std::shared_ptr<PositionDetailParam>> GetDetailFromPositionInfo(const std::string& user_key) const {
    std::vector<std::shared_ptr<PositionDetailParam>> out;
    const std::string prefix = user_key + "|";
    for (auto it = records_.lower_bound(prefix);
         it != records_.end() && it->first.compare(0, prefix.size(), prefix) == 0; ++it) {
      const auto& record = *it->second;
      if (record.user_key != user_key) continue;
      for (const auto& [key, d] : record.position_details) {
        if (d && d->volume != 0) out.push_back(GetParamFromPosInfo(*d, record.symbol, record.user_key));
      }
    }
    return out;
  }

  // ---- front core ----

  std::shared_ptr<FrontCoreDb> FrontDb() const { return front_->GetDb(); }

  std::vector<std::shared_ptr<const LmPosition>> FrontPositions(const std::string& user_key) const {
    return RecordsOf<LmPosition>(*FrontDb()->GetReader(0), user_key);
  }

  std::vector<std::shared_ptr<PositionDetailParam>> GetDetailFromLmPosition(const std::string& user_key) const {
    std::vector<std::shared_ptr<PositionDetailParam>> out;
    for (const auto& position : FrontPositions(user_key)) {
      for (const SubPosition* sub : {&position->subpos_long_spec, &position->subpos_short_spec,
                                     &position->subpos_long_other, &position->subpos_short_other}) {
        for (const auto* list : {&sub->his_position_details, &sub->today_position_details}) {
          for (const auto& d : *list) {
            if (d) out.push_back(GetParamFromLmPos(*position, *sub, *d));
          }
        }
      }
    }
    return out;
  }

  std::shared_ptr<const LmPosition> FrontPosition(const std::string& key) const {
    auto node = FrontDb()->GetReader(0)->GetNode<LmPosition>(key);
    return node ? node->content : nullptr;
  }

  // Any order of the account, whatever its state.
  bool HasTodayOrder(const std::string& user_key) const {
    return !RecordsOf<LmOrder>(*FrontDb()->GetReader(0), user_key).empty();
  }

  void UpdatePositionPrice(SubPosition& sub, const std::string& symbol) const {
    int64_t volume = 0;
    double amount = 0;
    for (const auto& d : sub.his_position_details) {
      if (!d) continue;
      volume += d->volume;
      amount += d->volume * d->open_price;
    }
    if (volume > 0) sub.open_price = amount / static_cast<double>(volume);
    auto instrument = md_ ? md_->GetInstrument(symbol, false) : nullptr;
    const double pre = instrument ? instrument->pre_settlement : std::nan("");
    sub.position_price = std::isnan(pre) ? 0 : pre;
  }

  int32_t PriceDecs(const std::string& symbol) const {
    auto instrument = md_ ? md_->GetInstrument(symbol, false) : nullptr;
    if (!instrument || !instrument->base || !instrument->base->product) return 0;
    return instrument->PriceDecs();
  }

  // ---- users ----

  bool IsBackend(const std::string& user_key) const {
    auto trader = users_->GetTrader(user_key);
    return trader && trader->trader_type == TraderType::BACKEND;
  }

  std::shared_ptr<TradeModeConfig> EffectiveMode(long group_id) const {
    auto group = users_->GetGroup(group_id);
    return group && modes_ ? modes_->GetTradeMode(group) : nullptr;
  }

  bool IsProxy(long group_id) const {
    auto mode = EffectiveMode(group_id);
    return mode && mode->mode == static_cast<int>(TradeMode::PROXY);
  }

  // ---- opening snapshot rows ----

  // The rows a restart of the day loads: the opening ones while trading, the settled ones once
  // the day is settled (a move then would otherwise be lost to a restart before the next day).
  SnapClass RowClass() const {
    return front_->GetStatus() == CoreStatus::SETTLED ? SnapClass::SETTLE : SnapClass::INIT;
  }

  Where PositionRowsWhere(int day, const std::string& user_key, const std::string& instrument_id) const {
    return Where::Eq("trading_day", day) && Where::Eq("snap_type", SnapTypeToString(RowClass())) &&
           Where::Eq("user_key", user_key) && Where::Eq("instrument_id", instrument_id);
  }
  Where AccountRowsWhere(int day, const std::string& user_key) const {
    return Where::Eq("trading_day", day) && Where::Eq("snap_type", SnapTypeToString(RowClass())) &&
           Where::Eq("user_key", user_key);
  }

  bool ReadRows(const std::string& user_key, const std::string& instrument_id, SnapRows* rows, std::string* err) {
    const int day = front_->GetTradingDay();
    return db::SelectChecked(*db_, PositionRowsWhere(day, user_key, instrument_id), &rows->positions, err) &&
           db::SelectChecked(*db_, AccountRowsWhere(day, user_key), &rows->accounts, err);
  }

  // Puts back the rows ReadRows gave, in one transaction.
  bool RestoreRows(const FrontBefore& before, std::string* err) {
    const int day = front_->GetTradingDay();
    if (!db_->BeginTransaction(err)) return false;
    const bool ok =
        db::ReplaceRowsInTransaction(*db_, PositionRowsWhere(day, before.user_key, before.instrument_id),
                                     before.rows.positions, err) &&
        db::ReplaceRowsInTransaction(*db_, AccountRowsWhere(day, before.user_key), before.rows.accounts, err);
    return db::EndTransaction(*db_, ok, err);
  }

  // The day's rows of one front position (RowClass), replaced inside the caller's transaction.
  bool UpdatePositionSnap(const std::shared_ptr<const LmPosition>& position, std::string* err) {
    const int day = front_->GetTradingDay();
    const int64_t now = hwlib::NowAsEpochNano();
    const SnapClass type = RowClass();
    std::vector<DbPositionSnap> rows;
    for (const SubPosition* sub : {&position->subpos_long_spec, &position->subpos_short_spec,
                                   &position->subpos_long_other, &position->subpos_short_other}) {
      auto row = SubPositionToDbPositionSnap(position, *sub, day, now, type);
      if (type == SnapClass::INIT) {
        row->position_profit = 0;
        row->close_profit = 0;
        row->commission = 0;
        row->premium = 0;
      }
      rows.push_back(*row);
    }
    return db::ReplaceRowsInTransaction(
        *db_, PositionRowsWhere(day, position->UserKey(), std::string(position->instrument_id)), rows, err);
  }

  // The day's INIT row of one front account, as the day would open with it now (once the day
  // is settled, its SETTLE row as it stands), inside the caller's transaction.
  bool UpdateAccountSnap(const std::shared_ptr<const LmAccount>& account, std::string* err) {
    const SnapClass type = RowClass();
    DBFrontCore store(db_);
    if (type == SnapClass::SETTLE) return store.SaveAccountSnap(front_->GetTradingDay(), account, type, err);
    auto row = std::make_shared<LmAccount>(*account);
    const double pre_balance = account->balance - account->option_market_value;
    row->pre_balance = pre_balance;
    row->client_equity = pre_balance;
    row->risk_ratio = std::fabs(account->balance) < 1e-5 ? 0 : account->margin / account->balance;
    row->available = pre_balance - account->margin;
    row->balance = pre_balance + account->option_market_value;
    row->deposit = row->withdraw = row->close_profit = row->commission = row->premium = row->position_profit =
        row->adjust_commission = 0;
    return store.SaveAccountSnap(front_->GetTradingDay(), row, SnapClass::INIT, err);
  }

  // The rows of a front step, position and account, in one transaction: a failure leaves the
  // rows as they were, with the database's text in msg.
  bool RewriteSnaps(const std::string& key, const std::string& user_key, std::string* msg) {
    std::string err;
    if (!db_->BeginTransaction(&err)) return Fail(msg, err);
    bool ok = true;
    if (auto position = FrontPosition(key)) ok = UpdatePositionSnap(position, &err);
    auto node = FrontDb()->GetReader(0)->GetNode<LmAccount>(hwlib::future::AccountBase::MakeKey(user_key, 0, "CNY"));
    if (ok && node && node->content) ok = UpdateAccountSnap(node->content, &err);
    if (!db::EndTransaction(*db_, ok, &err)) return Fail(msg, err);
    return true;
  }

  // ---- checks ----

  bool RoutineChecks(const PositionDetailParam& p, const std::string& target, std::string* msg) {
    if (p.direction != Direction::BUY && p.direction != Direction::SELL) return Fail(msg, "持仓明细方向不合法");
    if (p.hedge_flag == PositionHedgeType::INVALID) return Fail(msg, "持仓明细投保不合法");
    if (p.volume < 1) return Fail(msg, "持仓明细移动手数小于1");
    auto source = p.user_key.empty() ? nullptr : users_->GetTrader(p.user_key);
    if (!source || source->deleted) return Fail(msg, "源账户不存在");
    auto to = target.empty() ? nullptr : users_->GetTrader(target);
    if (!to || to->deleted) return Fail(msg, "目标账户不存在");
    if (source->group_id != to->group_id) {
      auto a = EffectiveMode(source->group_id);
      auto b = EffectiveMode(to->group_id);
      if (!a || !b || a->group_id != b->group_id) return Fail(msg, "不可以跨组划转持仓");
    }
    if (!IsProxy(source->group_id)) return Fail(msg, "非分帐户模式不可以划转持仓");
    if (HasTodayOrder(target) || HasTodayOrder(p.user_key)) return Fail(msg, "今日有委托不可以划转持仓");
    return true;
  }

  bool DoTransfer(const PositionDetailParam& p, const std::string& target, std::string* msg) {
    if (!RoutineChecks(p, target, msg)) return false;
    const bool source_back = IsBackend(p.user_key);
    const bool target_back = IsBackend(target);
    if (source_back && target_back) return Fail(msg, "不可以将后端账户的持仓分配到其他后端账户");
    if (source_back) return TransferBackFront(p, target, msg);
    if (target_back) return TransferFrontBack(p, target, msg);
    return TransferFrontFront(p, target, msg);
  }

  // ---- moves ----

  bool TransferBackFront(const PositionDetailParam& p, const std::string& target, std::string* msg) {
    if (!Inited(p.user_key)) return Fail(msg, "当日有委托，不可划转持仓");
    std::shared_ptr<PositionDetailInfo> back_before;
    if (!OutPutBackPos(p, &back_before, msg)) return false;
    FrontBefore front_before;
    if (!InPutFrontPos(p, target, &front_before, msg)) {
      RevertBack(RecordKey(p.user_key, p.symbol), back_before);
      return false;
    }
    return true;
  }

  bool TransferFrontBack(const PositionDetailParam& p, const std::string& target, std::string* msg) {
    if (!Inited(target)) return Fail(msg, "当日有委托，不可划转持仓");
    // Only lots of the keys the backend account holds can go back: the move fails before it starts.
    auto record = Record(target, p.symbol);
    if (!record || !record->position_details.count(DetailKeyOf(p))) return Fail(msg, "后端账户没有对应的持仓明细");
    FrontBefore front_before;
    if (!OutPutFrontPos(p, &front_before, msg)) return false;
    if (!InPutBackPos(p, target, msg)) {
      RevertFront(front_before);
      return false;
    }
    return true;
  }

  bool TransferFrontFront(const PositionDetailParam& p, const std::string& target, std::string* msg) {
    FrontBefore source_before;
    if (!OutPutFrontPos(p, &source_before, msg)) return false;
    FrontBefore target_before;
    if (!InPutFrontPos(p, target, &target_before, msg)) {
      RevertFront(source_before);
      return false;
    }
    return true;
  }

  // Takes the lots off the backend record; *before is the record as it was. False (nothing
  // changed) when the record lacks them or its row cannot be written.
  bool OutPutBackPos(const PositionDetailParam& p, std::shared_ptr<PositionDetailInfo>* before, std::string* msg) {
    const std::string key = RecordKey(p.user_key, p.symbol);
    auto record = Record(p.user_key, p.symbol);
    if (!CheckBackPos(record, p)) return Fail(msg, kNotEnough);
    *before = record;
    auto changed = CopyRecord(*record);
    changed->position_details[DetailKeyOf(p)]->volume -= p.volume;
    Replace(key, changed);
    std::string err;
    if (!Commit(&err)) {
      RevertBack(key, record);
      return Fail(msg, err);
    }
    return true;
  }

  static bool CheckBackPos(const std::shared_ptr<PositionDetailInfo>& record, const PositionDetailParam& p) {
    if (!record) return false;
    auto it = record->position_details.find(DetailKeyOf(p));
    return it != record->position_details.end() && it->second && it->second->volume >= p.volume;
  }

  // Adds the lots to the backend record's entry of their key (checked to exist by the caller).
  // False (nothing changed) when its row cannot be written.
  bool InPutBackPos(const PositionDetailParam& p, const std::string& target, std::string* msg) {
    const std::string key = RecordKey(target, p.symbol);
    auto before = Record(target, p.symbol);
    auto changed = before ? CopyRecord(*before) : std::make_shared<PositionDetailInfo>();
    changed->user_key = target;
    changed->symbol = p.symbol;
    auto& entry = changed->position_details[DetailKeyOf(p)];
    if (!entry) return Fail(msg, "后端账户没有对应的持仓明细");
    entry->volume += p.volume;
    Replace(key, changed);
    std::string err;
    if (!Commit(&err)) {
      RevertBack(key, before);
      return Fail(msg, err);
    }
    return true;
  }

  // The backend record back as it was, in memory and in its row.
  void RevertBack(const std::string& key, std::shared_ptr<PositionDetailInfo> before) {
    Replace(key, std::move(before));
    std::string err;
    if (!Commit(&err)) logger_.With("key", key).With("error", err).Error("RevertBackPos failed");
  }

  bool CheckFrontPos(const std::shared_ptr<const LmPosition>& position, const PositionDetailParam& p) const {
    if (!position) return false;
    const SubPosition& sub = SubOf(*position, p.direction, p.hedge_flag);
    // The counters must hold the lots too: seeding zeroes them and leaves the lots listed.
    if (sub.volume_his < p.volume) return false;
    for (const auto& d : sub.his_position_details) {
      if (d && d->open_exchange_trade_id == p.open_exchange_trade_id &&
          d->open_exchange_order_id == p.open_exchange_order_id && d->open_trading_day == p.open_trading_day &&
          d->volume >= p.volume) {
        return true;
      }
    }
    return false;
  }

  bool Prepare(const std::string& user_key, const std::string& symbol, FrontBefore* before, std::string* msg) {
    before->key = hwlib::future::PositionBase::MakeKey(user_key, 0, symbol);
    before->position = FrontPosition(before->key);
    before->user_key = user_key;
    const auto dot = symbol.find('.');
    before->exchange_id = dot == std::string::npos ? symbol : symbol.substr(0, dot);
    before->instrument_id = dot == std::string::npos ? symbol : symbol.substr(dot + 1);
    std::string err;
    if (!ReadRows(user_key, before->instrument_id, &before->rows, &err)) return Fail(msg, err);
    return true;
  }

  bool OutPutFrontPos(const PositionDetailParam& p, FrontBefore* before, std::string* msg) {
    if (!Prepare(p.user_key, p.symbol, before, msg)) return false;
    if (!CheckFrontPos(before->position, p)) return Fail(msg, kNotEnough);
    before->instrument_id = std::string(before->position->instrument_id);
    const std::string symbol = p.symbol;
    front_->InputPosition(
        before->key,
        [this, p, symbol](std::shared_ptr<LmPosition> position) {
          SubPosition& sub = SubOf(*position, p.direction, p.hedge_flag);
          CopyHistory(sub);
          for (auto& d : sub.his_position_details) {
            if (d && d->open_exchange_trade_id == p.open_exchange_trade_id &&
                d->open_exchange_order_id == p.open_exchange_order_id && d->open_trading_day == p.open_trading_day &&
                d->volume >= p.volume) {
              d->volume -= p.volume;
              break;
            }
          }
          sub.his_position_details.remove_if([](const auto& d) { return !d || d->volume == 0; });
          SortHistory(sub);
          sub.volume_his -= p.volume;
          sub.volume_yesterday -= p.volume;
          UpdatePositionPrice(sub, symbol);
        },
        false);
    if (!RewriteSnaps(before->key, p.user_key, msg)) {
      RevertFront(*before);
      return false;
    }
    return true;
  }

  bool InPutFrontPos(const PositionDetailParam& p, const std::string& target, FrontBefore* before, std::string* msg) {
    if (!Prepare(target, p.symbol, before, msg)) return false;
    auto trader = users_->GetTrader(target);
    const int64_t account_id = trader ? trader->id : -1;
    const int32_t decs = PriceDecs(p.symbol);
    const FrontBefore names = *before;
    front_->InputPosition(
        before->key,
        [this, p, target, account_id, decs, names](std::shared_ptr<LmPosition> position) {
          position->exchange_id = names.exchange_id;
          position->instrument_id = names.instrument_id;
          position->user_key = target;
          position->investor_id = target;
          position->lm_account_id = account_id;
          position->price_decs = decs;
          position->is_real_account = false;
          SubPosition& sub = SubOf(*position, p.direction, p.hedge_flag);
          sub.his_position_details.push_back(ConvertPosDetail(p));
          if (sub.his_position_details.size() > 1) SortHistory(sub);
          sub.volume_his += p.volume;
          sub.volume_yesterday += p.volume;
          UpdatePositionPrice(sub, p.symbol);
        },
        false);
    if (!RewriteSnaps(before->key, target, msg)) {
      RevertFront(*before);
      return false;
    }
    return true;
  }

  // The front position back as it was (a position that did not exist stays, empty), and the
  // opening rows of the position and its account as they were.
  void RevertFront(const FrontBefore& before) {
    auto restored = before.position ? std::make_shared<LmPosition>(*before.position) : std::make_shared<LmPosition>();
    if (!before.position) {
      restored->user_key = before.user_key;
      restored->investor_id = before.user_key;
      restored->exchange_id = before.exchange_id;
      restored->instrument_id = before.instrument_id;
    }
    front_->InputPosition(
        before.key, [restored](std::shared_ptr<LmPosition> position) { *position = *restored; }, false);
    std::string err;
    if (!RestoreRows(before, &err)) logger_.With("key", before.key).With("error", err).Error("RevertFrontPos failed");
  }

  // ---- seeding ----

  void OnLogin(const hwlib::future::LoginContent& login) {
    // Without a trading day there is no day to open the lots on, nor front positions to clear.
    if (!login.login_flag_a || front_->GetStatus() == CoreStatus::NOT_INITED) return;
    const std::string key = login.UserKey();
    long id = 0;
    const auto [end, ec] = std::from_chars(key.data(), key.data() + key.size(), id);
    if (ec != std::errc() || end != key.data() + key.size()) {
      if (warned_keys_.insert(key).second) {
        logger_.With("fun", "Init").With("user_key", key).Warning("login user key is no backend account id");
      }
      return;
    }
    auto account = backend_->GetBackendAccount(id);
    auto trader = account ? users_->GetTrader(account->user_name) : nullptr;
    if (!trader || !IsProxy(trader->group_id) || Inited(trader->trader_name)) return;
    if (!RecordsOf<hwlib::future::Order>(*client_db_->GetReader(0), key).empty()) return;
    CreateSnap(key, trader);
    logger_.With("init_user_key", key).Info("Position_Divider_Init");
    std::string err;
    if (!Commit(&err)) logger_.With("init_user_key", key).With("error", err).Error("Position_Divider_Init failed");
  }

  void CreateSnap(const std::string& login_key, const std::shared_ptr<Trader>& trader) {
    const std::string& name = trader->trader_name;
    auto marker = std::make_shared<PositionDetailInfo>();
    if (auto old = Record(name, kInitFlag)) marker = CopyRecord(*old);
    marker->user_key = name;
    marker->symbol = kInitFlag;
    Replace(RecordKey(name, kInitFlag), marker);

    const int32_t day = front_->GetTradingDay();
    bool any = false;
    for (const auto& broker : RecordsOf<hwlib::future::Position>(*client_db_->GetReader(0), login_key)) {
      const auto& position = *broker;
      const std::string symbol = position.Symbol();
      auto old = Record(name, symbol);
      auto record = old ? CopyRecord(*old) : std::make_shared<PositionDetailInfo>();
      record->user_key = name;
      record->symbol = symbol;
      for (const SubPosition* sub : {&position.subpos_long_other, &position.subpos_long_spec,
                                     &position.subpos_short_other, &position.subpos_short_spec}) {
        if (sub->Volume() > 0) ConvertSubposToDetail(*sub, record.get(), day);
      }
      Replace(RecordKey(name, symbol), record);
      any = true;
    }
    // Clearing once does what clearing per broker position would.
    if (!any) return;
    auto group = users_->GetGroup(trader->group_id);
    if (!group) return;
    for (const auto& [id, member] : users_->GetChildTraders(group)) {
      if (!member || member->trader_type == TraderType::BACKEND) continue;
      for (const auto& position : FrontPositions(member->trader_name)) {
        ClearFrontPosition(member->trader_name, position->Symbol());
      }
    }
  }

  // The front position's lots go to zero through the front core, journaled, margins following,
  // and into the day's rows that a restart loads, like a move's.
  void ClearFrontPosition(const std::string& user_key, const std::string& symbol) {
    const std::string key = hwlib::future::PositionBase::MakeKey(user_key, 0, symbol);
    front_->InputPosition(
        key,
        [](std::shared_ptr<LmPosition> position) {
          for (SubPosition* sub : {&position->subpos_long_spec, &position->subpos_long_other,
                                   &position->subpos_short_spec, &position->subpos_short_other}) {
            sub->volume_yesterday = sub->volume_today = sub->volume_his = sub->volume_comb = sub->volume_today_frozen =
                sub->volume_his_frozen = 0;
          }
        },
        false);
    std::string err;
    if (!RewriteSnaps(key, user_key, &err)) {
      logger_.With("fun", "ClearFrontPosition").With("key", key).With("error", err).Error("snapshot rewrite failed");
    }
  }

  std::shared_ptr<DBAccess> db_;
  std::shared_ptr<FrontCore> front_;
  std::shared_ptr<UserGroupRole> users_;
  std::shared_ptr<Backend> backend_;
  std::shared_ptr<TradeModeConfigManager> modes_;
  std::shared_ptr<MdService> md_;
  jotlog::Logger logger_;
  // Records by user_key + "|" + symbol; a stored version is never changed, only replaced.
  std::map<std::string, std::shared_ptr<PositionDetailInfo>> records_;
  std::set<std::string> dirty_;
  std::shared_ptr<hwlib::TradingNodeDb> client_db_;
  std::shared_ptr<hwlib::NodeDbView<hwlib::future::LoginContent>> login_view_;
  std::set<std::string> warned_keys_;
};

}  // namespace

std::shared_ptr<PositionDivider> PositionDivider::Create(std::shared_ptr<DBAccess> db, std::shared_ptr<FrontCore> front,
                                                         std::shared_ptr<UserGroupRole> users,
                                                         std::shared_ptr<Backend> backend,
                                                         std::shared_ptr<TradeModeConfigManager> modes,
                                                         std::shared_ptr<MdService> md, jotlog::Logger& logger,
                                                         std::string* err) {
  auto divider = std::make_shared<PositionDividerImpl>(std::move(db), std::move(front), std::move(users),
                                                       std::move(backend), std::move(modes), std::move(md), logger);
  if (!divider->Load(err)) return nullptr;
  divider->Init();
  return divider;
}

}  // namespace lm

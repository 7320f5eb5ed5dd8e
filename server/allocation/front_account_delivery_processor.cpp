#include "allocation/front_account_delivery_processor.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>

#include "allocation/delivery_helpers.h"
#include "allocation/delivery_ratio.h"
#include "base/date_time.h"
#include "db/db_access.h"
#include "db_tables/schema.h"
#include "db_tables/table_ops.h"
#include "foundation/soft_assert.h"
#include "front_core/account_helpers.h"
#include "front_core/db_front_core.h"
#include "front_core/front_core.h"
#include "front_core/front_core_json.h"
#include "market/md_service.h"
#include "rates/front_traders.h"
#include "rates/trade_mode.h"
#include "trade_core/trade_paths.h"
#include "users/user_group_role.h"

namespace lm {

namespace {

using hwlib::future::Direction;
using hwlib::future::PositionHedgeType;
using hwlib::future::SubPosition;

using Delivery = std::shared_ptr<LmDelivery>;
using Transfer = std::shared_ptr<LmTransfer>;
using Position = std::shared_ptr<LmPosition>;
using Account = std::shared_ptr<LmAccount>;
template <class T>
using ByUser = std::map<std::string, std::vector<T>>;

double R(double x) { return RoundCents(x); }

bool Fail(std::string* err, const std::string& text) {
  if (err) *err = text;
  return false;
}

bool IsDeposit(TransferTransactionType type) {
  return type == TransferTransactionType::DEPOSIT || type == TransferTransactionType::DELIVERYDEPOSIT;
}

bool IsDeliveryTransfer(TransferTransactionType type) {
  return type == TransferTransactionType::DELIVERYDEPOSIT || type == TransferTransactionType::DELIVERYWITHDRAW;
}

// The two sub-positions of a delivery's side: speculation first.
std::pair<SubPosition*, SubPosition*> Sides(LmPosition& p, Direction direction) {
  if (direction == Direction::BUY) return {&p.subpos_long_spec, &p.subpos_long_other};
  return {&p.subpos_short_spec, &p.subpos_short_other};
}

int64_t SideVolume(const LmPosition& p, Direction direction) {
  if (direction == Direction::BUY) return int64_t{p.subpos_long_spec.Volume()} + p.subpos_long_other.Volume();
  return int64_t{p.subpos_short_spec.Volume()} + p.subpos_short_other.Volume();
}

std::string TransferDescription(const std::string& user_key, TransferTransactionType type, double amount,
                                const std::string& instrument_id) {
  char number[64];
  std::snprintf(number, sizeof number, "%f", amount);
  return user_key + "交割货款 : " + (type == TransferTransactionType::DELIVERYWITHDRAW ? " 出金 " : " 入金 ") +
         number + " " + instrument_id;
}

template <class T>
void Erase(SnapType<T>* set, const std::shared_ptr<T>& record) {
  set->erase(record);
}

template <class T>
void EraseFrom(std::vector<std::shared_ptr<T>>* v, const std::shared_ptr<T>& record) {
  v->erase(std::remove(v->begin(), v->end(), record), v->end());
}

class DeliveryProcessor : public FrontAccountDeliveryProcessor {
 public:
  DeliveryProcessor(int trading_day, std::string backend_user_key, std::shared_ptr<FrontCore> front,
                    std::shared_ptr<UserGroupRole> users, std::shared_ptr<DBAccess> db, std::shared_ptr<MdService> md,
                    std::shared_ptr<TradeModeConfigManager> modes, std::shared_ptr<Backend> backend,
                    jotlog::Logger& logger)
      : trading_day_(trading_day), backend_user_key_(std::move(backend_user_key)), front_(std::move(front)),
        users_(std::move(users)), db_(std::move(db)), md_(std::move(md)), modes_(std::move(modes)),
        backend_(std::move(backend)), logger_(logger.With("c3", "front_account_delivery_processor").Clone()) {}

  // ---------------------------------------------------------------- ratio path

  bool CheckAutoAdjustDeliverySchema(const std::shared_ptr<FrontCoreSnap>& snap, const AbnormalOrders& abnormal,
                                     std::string* err) override {
    if (!snap) return true;
    for (const auto& d : snap->deliveries) {
      if (!d || d->user_key != backend_user_key_) continue;
      for (const auto& [id, a] : abnormal) {
        if (!a || !a->order) continue;
        auto order = a->order->commit_content ? a->order->commit_content : a->order->content;
        if (order && order->InstrumentID() == d->instrument_id && order->direction == d->direction) {
          return Fail(err, "交割合约存在异常订单未处理，无法自动调整交割");
        }
      }
    }
    return true;
  }

  bool InputSettlementSnap(const std::shared_ptr<FrontCoreSnap>& snap, const Traders& traders,
                           std::string* err) override {
    // The next day opens from the front core: an earlier day's division could reach neither
    // it nor the days after, so it goes through the adjustment route instead.
    if (!front_ || front_->GetStatus() != CoreStatus::SETTLED || front_->GetTradingDay() != trading_day_) {
      return Fail(err, "非当日结算数据, 请使用交割调整");
    }
    if (!snap) return Fail(err, "交割合约没有可分配的持仓");
    snap_ = snap;
    traders_ = traders;
    return Init(err) && UpdateSettlementSnap(err);
  }

  bool SaveSettlementSnap(std::string* err) override {
    if (!snap_) return Fail(err, "交割合约没有可分配的持仓");
    DBFrontCore store(db_);
    // The positions as they were before the first division of the day: a repeated upload and
    // the adjustment of the delivery day start from them. Written once, never overwritten.
    Traders fronts;
    for (const auto& t : traders_) {
      if (t && !IsBackend(t->trader_name)) fronts.push_back(t);
    }
    if (!store.ArchivePositionSnap(fronts, trading_day_, err)) return false;
    if (!store.SaveFrontAccountSettlementSnapByMonitor(trading_day_, snap_, traders_, err)) return false;
    UpdateMemoryDB(*snap_);
    return true;
  }

  // ---------------------------------------------------------------- schema path

  bool GenerateDeliverySchema(std::vector<DbDeliveryLog>* out, std::string* err) override {
    out->clear();
    const int day = front_ ? front_->GetTradingDay() : 0;
    std::vector<DbDeliveryLog> rows;
    const Where where = delivery::GenerateQueryWhere(day);
    if (!db::SelectChecked(*db_, where, &rows, err)) return false;
    std::map<int, ByUser<const DbDeliveryLog*>> groups;
    for (const auto& row : rows) groups[row.group_id][row.user_key].push_back(&row);
    for (auto& [group_id, users] : groups) {
      int delivery_day = 0;
      for (auto& [user_key, list] : users) {
        auto trader = users_->GetTrader(user_key);
        if (trader && trader->trader_type == TraderType::BACKEND) delivery_day = list.front()->trading_day;
      }
      for (auto& [user_key, list] : users) {
        DbDeliveryLog* merged = nullptr;
        for (const DbDeliveryLog* row : list) {
          if (row->trading_day != delivery_day) continue;
          if (!merged) {
            out->push_back(*row);
            merged = &out->back();
            continue;
          }
          merged->volume += row->volume;
          merged->amount += row->amount;
          merged->commission += row->commission;
          merged->margin += row->margin;
          merged->profit += row->profit;
        }
      }
    }
    return true;
  }

  bool IsDeliverySchemaValid(const AdjustFrontTraderDeliverySchema& schema, std::string* err) override {
    if (schema.adjust_schema.empty()) return Fail(err, "交割调整方案中的交割手数不能为0");
    auto backend_trader = users_->GetTrader(schema.backend_user_key);
    int64_t positive = 0;
    int64_t negative = 0;
    for (const auto& line : schema.adjust_schema) {
      // Lots are bounded far below overflow: a line beyond any position is refused later anyway.
      if (std::llabs(line.adjust_volume) > kMaxLots) return Fail(err, "交割调整方案中的交割手数不平衡");
      (line.adjust_volume < 0 ? negative : positive) += line.adjust_volume;
      auto trader = users_->GetTrader(line.user_key);
      if (!trader) return Fail(err, "交割调整方案中的前端账户不存在");
      if (!backend_trader || backend_trader->trader_type != TraderType::BACKEND || !backend_ || !modes_ ||
          !IsSameBackendTrader(*users_, *modes_, *backend_, *trader, *backend_trader)) {
        return Fail(err, "交割调整方案中的前端账户与后端账户不匹配");
      }
    }
    if (positive == 0 || negative == 0) return Fail(err, "交割调整方案中的交割手数不能为0");
    if (positive + negative != 0) return Fail(err, "交割调整方案中的交割手数不平衡");
    return true;
  }

  bool InputAdjustDeliverySchema(int trading_day, const AdjustFrontTraderDeliverySchema& schema,
                                 const std::shared_ptr<FrontCoreSnap>& snap, std::string* err) override {
    adjust_snap_ = snap;
    schema_ = schema;
    snap_trading_day_ = trading_day;
    is_delivery_day_ = schema.delivery_trading_day == trading_day;
    removed_.clear();
    return InitAdjustInfos(err) && UpdateSnapByDeliverySchema(err);
  }

  bool ApplyDeliverySchema(const AdjustFrontTraderDeliverySchema& schema, const Traders& traders,
                           std::string* err) override {
    if (!front_) return Fail(err, "调整交割方案仅在系统结算后进行");
    if (!IsDeliverySchemaValid(schema, err)) return false;
    std::set<std::string> keys;
    for (const auto& t : traders) {
      if (t) keys.insert(t->trader_name);
    }
    for (const auto& line : schema.adjust_schema) {
      if (!keys.count(line.user_key)) return Fail(err, "交割调整方案中的前端账户与后端账户不匹配");
    }
    const int current = front_->GetTradingDay();
    std::vector<int> days{schema.delivery_trading_day};
    if (current != schema.delivery_trading_day) days.push_back(current);
    DBFrontCore store(db_);
    std::vector<std::shared_ptr<FrontCoreSnap>> snaps;
    for (int day : days) {
      auto snap = std::make_shared<FrontCoreSnap>();
      if (!store.LoadSettlementSnapForMonitor(day, snap, traders, err)) return false;
      std::set<std::string> with_account;
      for (const auto& a : snap->accounts) with_account.insert(a->UserKey());
      for (const auto& line : schema.adjust_schema) {
        if (!with_account.count(line.user_key)) return Fail(err, "前端账户结算资金截面不存在");
      }
      if (!InputAdjustDeliverySchema(day, schema, snap, err)) return false;
      snaps.push_back(snap);
    }
    const auto user_keys = DBFrontCore::FormatUserKeysByTraders(traders);
    const auto ids = DBFrontCore::TraderIds(traders);
    const int64_t now = hwlib::NowAsEpochNano();
    if (!db_->BeginTransaction(err)) return false;
    bool ok = true;
    for (size_t i = 0; ok && i < days.size(); ++i) {
      const FrontCoreSnap& s = *snaps[i];
      ok = store.SaveAccountSnapForTraders(s.accounts, days[i], now, user_keys, SnapClass::SETTLE, err) &&
           store.SavePositionSnapForTraders(s.positions, days[i], now, user_keys, SnapClass::SETTLE, err) &&
           store.SaveTransferLogsForTraders(s.transfers, days[i], ids, err) &&
           store.SaveDeliveryLogsForTraders(s.deliveries, days[i], user_keys, err);
    }
    if (!db::EndTransaction(*db_, ok, err)) return false;
    // The last snapshot is the front core's settled day.
    if (front_->GetStatus() == CoreStatus::SETTLED && days.back() == current) UpdateMemoryDB(*snaps.back());
    return true;
  }

 private:
  static constexpr int64_t kMaxLots = int64_t{1} << 40;

  template <class T>
  void LoggerRawData(const std::shared_ptr<T>& record, const char* msg, const std::string& user_key, int day) {
    const std::string json = record ? ToFrontCoreJson(*record) : std::string("null");
    logger_.With("fun", "LoggerRawData")
        .With("user_key", user_key)
        .With("trading_day", day)
        .With("raw_data", jotlog::JsonRawMessage<std::string>(json))
        .Info(msg);
  }

  bool IsBackend(const std::string& user_key) const { return user_key == backend_user_key_; }

  // ---- ratio path steps ----

  bool Init(std::string* err) {
    user_deliveries_.clear();
    user_transfers_.clear();
    user_positions_.clear();
    user_accounts_.clear();
    ins_to_pos_.clear();
    ins_long_volume_.clear();
    ins_short_volume_.clear();
    user_ins_pos_.clear();
    run_deliveries_.clear();
    run_transfers_.clear();
    takers_.clear();
    removed_.clear();
    for (const auto& d : snap_->deliveries) user_deliveries_[d->user_key].push_back(d);
    for (const auto& a : snap_->accounts) user_accounts_[a->UserKey()].push_back(a);
    for (const auto& p : snap_->positions) user_positions_[p->UserKey()].push_back(p);
    for (const auto& t : snap_->transfers) {
      auto trader = users_->GetTrader(static_cast<long>(t->trader_id));
      if (trader) user_transfers_[trader->trader_name].push_back(t);
    }
    if (!TakeBackEarlierRun(err)) return false;
    for (auto& [user, positions] : user_positions_) {
      std::vector<std::pair<std::string, Position>> keyed;
      for (auto& p : positions) {
        keyed.emplace_back(delivery::PositionOrderKey(*p), p);
      }
      std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
      for (size_t i = 0; i < keyed.size(); ++i) positions[i] = keyed[i].second;
    }
    for (auto& [user, positions] : user_positions_) {
      // The backend account's own rows are what the broker holds after the delivery, not a
      // share of it: dividing among them would count the delivered lots twice.
      if (IsBackend(user)) continue;
      for (auto& p : positions) {
        const std::string id = p->InstrumentID();
        ins_to_pos_[id].push_back(p);
        user_ins_pos_[user][id] = p;
        ins_long_volume_[id] += p->VolumeLong();
        ins_short_volume_[id] += p->VolumeShort();
      }
    }
    LM_SOFT_ASSERT_TEXT(logger_, !ins_to_pos_.empty(), "!m_ins_to_pos.empty()");
    return true;
  }

  // A repeated upload of the day replaces the earlier one: the front accounts give back the
  // deliveries and delivery transfers they hold and their delivered positions return to the
  // rows archived before the first division.
  bool TakeBackEarlierRun(std::string* err) {
    std::vector<std::string> takers;
    for (const auto& t : traders_) {
      if (!t || IsBackend(t->trader_name)) continue;
      const std::string& user = t->trader_name;
      auto d = user_deliveries_.find(user);
      auto tr = user_transfers_.find(user);
      const bool held_deliveries = d != user_deliveries_.end() && !d->second.empty();
      bool held_transfers = false;
      if (tr != user_transfers_.end()) {
        for (const auto& x : tr->second) held_transfers = held_transfers || IsDeliveryTransfer(x->transaction_type);
      }
      if (held_deliveries || held_transfers) takers.push_back(user);
    }
    takers_.insert(takers.begin(), takers.end());
    if (takers.empty()) return true;
    std::vector<DbPositionDeliveryDetail> archived;
    const Where where = Where::Eq("trading_day", trading_day_) &&
                        Where::Eq("snap_type", SnapTypeToString(SnapClass::SETTLE)) && Where::In("user_key", takers);
    if (!db::SelectChecked(*db_, where, &archived, err)) return false;
    std::vector<DbPositionSnap> rows(archived.begin(), archived.end());
    std::map<std::string, std::map<std::string, Position>> before;
    for (auto& p : PositionsFromRows(rows)) before[p->UserKey()][p->InstrumentID()] = p;

    for (const auto& user : takers) {
      auto& accounts = user_accounts_[user];
      Account account = accounts.empty() ? nullptr : accounts.front();
      std::set<std::string> instruments;
      for (const auto& d : user_deliveries_[user]) {
        instruments.insert(d->instrument_id);
        // Without the rows of before, the delivered lots could not come back.
        if (d->volume != 0 && !before[user].count(d->instrument_id)) return Fail(err, "无法获得历史持仓数据");
        if (account) {
          account->delivery_payment -= d->volume < 0 ? -d->amount : d->amount;
          account->delivery_commission -= d->commission;
          account->delivery_margin -= d->margin;
          account->delivery_profit -= d->profit;
          account->close_profit += d->commission;
        }
        Erase(&snap_->deliveries, d);
      }
      user_deliveries_.erase(user);
      auto& transfers = user_transfers_[user];
      for (auto it = transfers.begin(); it != transfers.end();) {
        if (!IsDeliveryTransfer((*it)->transaction_type)) {
          ++it;
          continue;
        }
        if (account) (IsDeposit((*it)->transaction_type) ? account->deposit : account->withdraw) -= (*it)->amount;
        Erase(&snap_->transfers, *it);
        it = transfers.erase(it);
      }
      auto& positions = user_positions_[user];
      for (const auto& id : instruments) {
        auto archived_pos = before[user].find(id);
        if (archived_pos == before[user].end()) continue;
        for (auto it = positions.begin(); it != positions.end();) {
          if ((*it)->InstrumentID() == id) {
            Erase(&snap_->positions, *it);
            it = positions.erase(it);
          } else {
            ++it;
          }
        }
        positions.push_back(archived_pos->second);
        snap_->positions.insert(archived_pos->second);
      }
    }
    return true;
  }

  bool UpdateSettlementSnap(std::string* err) {
    if (!BuildDeliveryLogs(err)) return false;
    for (const auto& trader : traders_) {
      if (!trader || IsBackend(trader->trader_name)) continue;
      // Accounts that gave an earlier division back are recalculated even without a new share.
      if (!run_deliveries_.count(trader->trader_name) && !takers_.count(trader->trader_name)) continue;
      if (!BuildTransferLogs(*trader)) return false;
      if (!UpdatePositionSnap(*trader, err)) return false;
      if (!UpdateAccountSnap(*trader, err)) return false;
    }
    return true;
  }

  bool BuildDeliveryLogs(std::string* err) {
    const std::vector<Delivery> backend = user_deliveries_[backend_user_key_];
    std::vector<int64_t> held;
    std::vector<DeliveryFigures> shares;
    for (const auto& d : backend) {
      // Positions of the instrument in ascending user-key order: the order decides who gets
      // the lots that the truncation lost.
      const std::vector<Position>& positions = ins_to_pos_[d->instrument_id];
      held.clear();
      for (const auto& p : positions) held.push_back(SideVolume(*p, d->direction));
      const DeliveryFigures figures{d->volume, d->amount, d->commission, d->margin, d->profit};
      if (!DivideDeliveryByRatio(figures, held, &shares, err)) return false;
      for (size_t i = 0; i < positions.size(); ++i) {
        auto a = std::make_shared<LmDelivery>();
        a->user_key = positions[i]->UserKey();
        a->group_id = d->group_id;
        a->exchange_id = d->exchange_id;
        a->instrument_id = d->instrument_id;
        a->delivery_day = d->delivery_day;
        a->direction = d->direction;
        a->trading_day = trading_day_;
        a->volume = shares[i].volume;
        a->price = R(d->price);
        a->amount = shares[i].amount;
        a->commission = shares[i].commission;
        a->margin = shares[i].margin;
        a->profit = shares[i].profit;
        a->timestamp = hwlib::NowAsEpochNano();
        LoggerRawData(a, "front delivery_log raw data", a->user_key, trading_day_);
        user_deliveries_[a->user_key].push_back(a);
        run_deliveries_[a->user_key].push_back(a);
        snap_->deliveries.insert(a);
      }
    }
    return true;
  }

  Transfer MakeTransfer(const Trader& trader, const LmDelivery& log, bool pays, int day) {
    auto t = std::make_shared<LmTransfer>();
    t->id = 0;
    t->date_time = hwlib::NowAsEpochNano();
    t->trading_day = day;
    t->trader_id = trader.id;
    t->operator_id = 1;
    t->transaction_type = pays ? TransferTransactionType::DELIVERYWITHDRAW : TransferTransactionType::DELIVERYDEPOSIT;
    t->amount = R(log.amount);
    t->description = TransferDescription(trader.trader_name, t->transaction_type, t->amount, log.instrument_id);
    return t;
  }

  bool BuildTransferLogs(const Trader& trader) {
    for (const auto& log : run_deliveries_[trader.trader_name]) {
      auto t = MakeTransfer(trader, *log, log->direction != Direction::SELL, trading_day_);
      t->amount = log->amount;
      LoggerRawData(t, "front transfer_log raw data", trader.trader_name, trading_day_);
      user_transfers_[trader.trader_name].push_back(t);
      run_transfers_[trader.trader_name].push_back(t);
      snap_->transfers.insert(t);
    }
    return true;
  }

  bool UpdatePositionSnap(const Trader& trader, std::string* err) {
    const std::string& user = trader.trader_name;
    for (const auto& log : run_deliveries_[user]) {
      auto by_ins = user_ins_pos_.find(user);
      if (by_ins == user_ins_pos_.end()) continue;
      auto found = by_ins->second.find(log->instrument_id);
      if (found == by_ins->second.end() || !found->second) continue;
      const Position p = found->second;
      LoggerRawData(p, "pre-allocation position", user, trading_day_);
      if (!AdjustPositionByDeliveryVolume(log, p)) return Fail(err, "交割手数大于现有持仓手数");
      LoggerRawData(p, "allocated position", p->UserKey(), trading_day_);
    }
    return true;
  }

  bool AdjustPositionByDeliveryVolume(const Delivery& log, const Position& p) {
    const int32_t noted[4] = {p->subpos_long_spec.Volume(), p->subpos_long_other.Volume(),
                              p->subpos_short_spec.Volume(), p->subpos_short_other.Volume()};
    auto [first, second] = Sides(*p, log->direction);
    int64_t n = log->volume;
    if (n < 0 || SideVolume(*p, log->direction) < n) {
      LoggerRawData(log, "update volume error", log->user_key, trading_day_);
      return false;
    }
    delivery::AdjustVolume(*first, &n);
    delivery::AdjustVolume(*second, &n);
    SubPosition* subs[4] = {&p->subpos_long_spec, &p->subpos_long_other, &p->subpos_short_spec,
                            &p->subpos_short_other};
    for (int i = 0; i < 4; ++i) delivery::RegulateSubPosition(*subs[i], noted[i]);
    if (p->VolumeTotal() == 0) {
      Erase(&snap_->positions, p);
      auto& positions = user_positions_[p->UserKey()];
      EraseFrom(&positions, p);
      removed_.push_back(p);
    }
    return true;
  }

  bool UpdateAccountSnap(const Trader& trader, std::string* err) {
    const std::string& user = trader.trader_name;
    auto& accounts = user_accounts_[user];
    if (accounts.empty()) return Fail(err, "前端账户结算资金截面不存在");
    const Account account = accounts.front();
    LoggerRawData(account, "pre-adjust account", user, trading_day_);
    delivery::RecalculateAccountDetail(accounts, run_deliveries_[user], run_transfers_[user], user_positions_[user]);
    LoggerRawData(account, "allocated account", user, trading_day_);
    return true;
  }

  // Positions emptied by the delivery are entered without lots, so that the next day, which
  // opens from the front core, does not carry delivered lots.
  void UpdateMemoryDB(const FrontCoreSnap& snap) {
    if (!front_) return;
    std::set<std::string> entered;
    for (const auto& p : snap.positions) {
      auto copy = std::make_shared<LmPosition>(*p);
      entered.insert(p->GetKey());
      front_->InputPosition(p->GetKey(), [copy](std::shared_ptr<LmPosition> core) { *core = *copy; }, true);
    }
    for (const auto& p : removed_) {
      if (entered.count(p->GetKey())) continue;
      auto copy = std::make_shared<LmPosition>(*p);
      front_->InputPosition(p->GetKey(), [copy](std::shared_ptr<LmPosition> core) { *core = *copy; }, true);
    }
    for (const auto& a : snap.accounts) {
      auto copy = std::make_shared<LmAccount>(*a);
      front_->InputAccount(a->GetKey(), [copy](std::shared_ptr<LmAccount> core) { *core = *copy; }, true);
    }
  }

  // ---- schema path steps ----

  bool InitAdjustInfos(std::string* err) {
    adjust_delivery_logs_.clear();
    adjust_user_ins_pos_.clear();
    adjust_user_positions_.clear();
    adjust_user_accounts_.clear();
    position_changed_ = false;
    for (const auto& p : adjust_snap_->positions) adjust_user_positions_[p->UserKey()].push_back(p);
    for (const auto& a : adjust_snap_->accounts) adjust_user_accounts_[a->UserKey()].push_back(a);
    backend_delivery_logs_.clear();
    const Where where = Where::Eq("trading_day", schema_.delivery_trading_day) &&
                        Where::Eq("user_key", schema_.backend_user_key);
    if (!db::SelectChecked(*db_, where, &backend_delivery_logs_, err)) return false;
    for (auto& [user, positions] : adjust_user_positions_) {
      for (auto& p : positions) adjust_user_ins_pos_[user][p->InstrumentID()] = p;
    }
    return true;
  }

  bool UpdateSnapByDeliverySchema(std::string* err) {
    if (!BuildDeliveryLogsBySchema(err)) return false;
    for (auto& [user, logs] : adjust_delivery_logs_) {
      auto trader = users_->GetTrader(user);
      if (!LM_SOFT_ASSERT_TEXT(logger_, trader != nullptr, "trader")) {
        return Fail(err, "交割调整方案中的前端账户不存在");
      }
      BuildTransferLogsByDeliveryLogs(*trader);
      if (!UpdatePositionSnapByDeliveryLogs(*trader, err)) return false;
      if (!UpdateAccountSnapByDeliveryLog(*trader, err)) return false;
    }
    if (!is_delivery_day_ && position_changed_) {
      for (auto& [user, logs] : adjust_delivery_logs_) {
        for (auto& log : logs) adjust_snap_->deliveries.insert(log);
      }
    }
    return true;
  }

  bool BuildDeliveryLogsBySchema(std::string* err) {
    const DbDeliveryLog* b = nullptr;
    for (const auto& row : backend_delivery_logs_) {
      if (row.instrument_id == schema_.instrument_id && row.direction == schema_.direction) {
        b = &row;
        break;
      }
    }
    if (!b || b->volume == 0) {
      logger_.With("fun", "BuildDeliveryLogsBySchema")
          .With("user_key", schema_.backend_user_key)
          .With("instrument_id", schema_.instrument_id)
          .With("direction", schema_.direction == Direction::BUY ? "BUY" : "SELL")
          .Info("get backend delivery failed");
      return Fail(err, "无法获得后端账户指定合约和方向的交割明细");
    }
    for (const auto& line : schema_.adjust_schema) {
      auto x = std::make_shared<LmDelivery>();
      x->user_key = line.user_key;
      x->group_id = b->group_id;
      x->exchange_id = b->exchange_id;
      x->instrument_id = b->instrument_id;
      x->direction = b->direction;
      x->delivery_day = b->delivery_day;
      x->trading_day = snap_trading_day_;
      x->volume = line.adjust_volume;
      x->price = b->price;
      const double r = static_cast<double>(line.adjust_volume) / static_cast<double>(b->volume);
      x->amount = R(std::fabs(r * b->amount));
      x->commission = R(r * b->commission);
      x->margin = R(r * b->margin);
      x->profit = R(r * b->profit);
      x->timestamp = hwlib::NowAsEpochNano();
      LoggerRawData(x, "front adjust delivery_log raw data", line.user_key, snap_trading_day_);
      if (is_delivery_day_) adjust_snap_->deliveries.insert(x);
      adjust_delivery_logs_[line.user_key].push_back(x);
    }
    return true;
  }

  // A line that takes lots away (negative) gives the money back: its transfer runs the other
  // way and its payment counts negative.
  static bool Pays(const LmDelivery& log) { return (log.direction == Direction::BUY) == (log.volume >= 0); }

  void BuildTransferLogsByDeliveryLogs(const Trader& trader) {
    for (const auto& log : adjust_delivery_logs_[trader.trader_name]) {
      auto t = MakeTransfer(trader, *log, Pays(*log), snap_trading_day_);
      LoggerRawData(t, "front adjust transfer_log raw data", trader.trader_name, snap_trading_day_);
      adjust_snap_->transfers.insert(t);
    }
  }

  // The stored row of the side: the speculation row when it holds lots, else the other one.
  bool GetBackupPositionByInsDirection(bool archive, const std::string& user_key, const std::string& instrument_id,
                                       Direction direction, DbPositionSnap* out, std::string* err) {
    const Where where = Where::Eq("user_key", user_key) && Where::Eq("instrument_id", instrument_id) &&
                        Where::Eq("trading_day", snap_trading_day_) &&
                        Where::Eq("direction", direction == Direction::BUY ? Direction::BUY : Direction::SELL) &&
                        Where::Eq("snap_type", SnapTypeToString(SnapClass::SETTLE));
    std::vector<DbPositionSnap> rows;
    if (archive) {
      std::vector<DbPositionDeliveryDetail> details;
      if (!db::SelectChecked(*db_, where, &details, err)) return false;
      rows.assign(details.begin(), details.end());
    } else if (!db::SelectChecked(*db_, where, &rows, err)) {
      return false;
    }
    if (rows.size() != 2 || (rows[0].volume == 0 && rows[1].volume == 0)) return Fail(err, "无法获得历史持仓数据");
    const DbPositionSnap& speculation = rows[0].hedge_type == PositionHedgeType::SPECULATION ? rows[0] : rows[1];
    const DbPositionSnap& other = &speculation == &rows[0] ? rows[1] : rows[0];
    *out = speculation.volume != 0 ? speculation : other;
    return true;
  }

  // A later day's snapshot leaves the positions of an instrument that is no longer listed.
  bool IsInstrumentDelist(const LmDelivery& x) {
    return !md_ || delivery::IsInstrumentDelist(*md_, x.exchange_id + "." + x.instrument_id);
  }

  Position GeneratePositionSnapByDeliveryLog(const LmDelivery& x) {
    auto p = std::make_shared<LmPosition>();
    p->user_key = x.user_key;
    p->exchange_id = x.exchange_id;
    p->instrument_id = x.instrument_id;
    // Carry the account's identity so that the stored row and the front core's record match
    // the user's other positions.
    auto& accounts = adjust_user_accounts_[x.user_key];
    if (!accounts.empty()) {
      p->investor_id = accounts.front()->investor_id;
      p->lm_account_id = accounts.front()->lm_account_id;
    }
    adjust_user_positions_[x.user_key].push_back(p);
    adjust_snap_->positions.insert(p);
    adjust_user_ins_pos_[x.user_key][x.instrument_id] = p;
    return p;
  }

  void RemovePosition(const Position& p) {
    adjust_snap_->positions.erase(p);
    auto& positions = adjust_user_positions_[p->UserKey()];
    auto it = std::find_if(positions.begin(), positions.end(),
                           [&](const Position& q) { return q->InstrumentID() == p->InstrumentID(); });
    if (it != positions.end()) positions.erase(it);
    adjust_user_ins_pos_[p->UserKey()].erase(p->InstrumentID());
    removed_.push_back(p);
  }

  bool UpdatePositionSnapByDeliveryLogs(const Trader& trader, std::string* err) {
    const std::string& user = trader.trader_name;
    for (const auto& x : adjust_delivery_logs_[user]) {
      if (!is_delivery_day_ && IsInstrumentDelist(*x)) continue;
      Position p = adjust_user_ins_pos_[user][x->instrument_id];
      DbPositionSnap s;
      if (is_delivery_day_) {
        std::string read_err;
        if (!GetBackupPositionByInsDirection(true, user, x->instrument_id, x->direction, &s, &read_err)) {
          LoggerRawData(x, "get pos error", x->user_key, snap_trading_day_);
          return Fail(err, "无法获得历史持仓数据");
        }
      } else {
        std::string read_err;
        if (!GetBackupPositionByInsDirection(false, schema_.backend_user_key, x->instrument_id, x->direction, &s,
                                             &read_err)) {
          continue;
        }
      }
      const bool existing = p != nullptr;
      if (!p) {
        p = GeneratePositionSnapByDeliveryLog(*x);
        p->product_id = s.product_id;
        p->volume_multiple = s.volume_multiple;
        p->price_decs = s.price_decs;
      }
      auto [f, g] = Sides(*p, x->direction);
      if (int64_t{f->Volume()} + g->Volume() < x->volume) {
        LoggerRawData(x, "get pos error", x->user_key, snap_trading_day_);
        return Fail(err, "交割手数大于现有持仓手数");
      }
      bool g_touched = false;
      if (x->volume < 0) {
        f->volume_today += static_cast<int32_t>(-x->volume);
      } else {
        int64_t n = x->volume;
        delivery::AdjustVolume(*f, &n);
        g_touched = n > 0;
        delivery::AdjustVolume(*g, &n);
        if (n > 0) {
          LoggerRawData(x, "update volume error", x->user_key, snap_trading_day_);
          return Fail(err, "交割手数大于现有持仓手数");
        }
      }
      // s holds lots: the row chosen above is never empty.
      delivery::UpdatePositionAttributes(*f, s);
      if (existing && g_touched) delivery::UpdatePositionAttributes(*g, s);
      if (p->VolumeTotal() == 0) RemovePosition(p);
      LoggerRawData(p, "update adjust position", x->user_key, snap_trading_day_);
      position_changed_ = true;
    }
    return true;
  }

  bool UpdateAccountSnapByDeliveryLog(const Trader& trader, std::string* err) {
    const std::string& user = trader.trader_name;
    auto& accounts = adjust_user_accounts_[user];
    if (accounts.empty()) return Fail(err, "前端账户结算资金截面不存在");
    const Account a = accounts.front();
    for (const auto& log : adjust_delivery_logs_[user]) {
      const double amount = R(log->amount);
      (Pays(*log) ? a->withdraw : a->deposit) += amount;
      a->delivery_payment += log->volume < 0 ? -amount : amount;
      a->delivery_commission += log->commission;
      a->delivery_margin += log->margin;
      a->delivery_profit += log->profit;
      a->close_profit -= log->commission;
    }
    double position_profit = 0;
    double float_profit = 0;
    double margin = 0;
    for (const auto& p : adjust_user_positions_[user]) {
      position_profit += p->PositionProfit();
      float_profit += p->FloatProfit();
      margin += p->Margin();
    }
    a->position_profit = position_profit;
    a->float_profit = float_profit;
    a->margin = margin;
    RegulateAccount(a);
    return true;
  }

  const int trading_day_;
  const std::string backend_user_key_;
  std::shared_ptr<FrontCore> front_;
  std::shared_ptr<UserGroupRole> users_;
  std::shared_ptr<DBAccess> db_;
  std::shared_ptr<MdService> md_;
  std::shared_ptr<TradeModeConfigManager> modes_;
  std::shared_ptr<Backend> backend_;
  jotlog::Logger logger_;

  // ratio path
  std::shared_ptr<FrontCoreSnap> snap_;
  Traders traders_;
  ByUser<Delivery> user_deliveries_;
  ByUser<Transfer> user_transfers_;
  ByUser<Position> user_positions_;
  ByUser<Account> user_accounts_;
  std::map<std::string, std::vector<Position>> ins_to_pos_;
  std::map<std::string, int64_t> ins_long_volume_;
  std::map<std::string, int64_t> ins_short_volume_;
  std::map<std::string, std::map<std::string, Position>> user_ins_pos_;
  ByUser<Delivery> run_deliveries_;  // this run's shares only
  ByUser<Transfer> run_transfers_;
  std::set<std::string> takers_;  // front accounts that gave an earlier division back
  std::vector<Position> removed_;  // emptied positions of the last snapshot worked on

  // schema path
  std::shared_ptr<FrontCoreSnap> adjust_snap_;
  AdjustFrontTraderDeliverySchema schema_;
  int snap_trading_day_ = 0;
  bool is_delivery_day_ = false;
  bool position_changed_ = false;
  ByUser<Delivery> adjust_delivery_logs_;
  ByUser<Position> adjust_user_positions_;
  ByUser<Account> adjust_user_accounts_;
  std::map<std::string, std::map<std::string, Position>> adjust_user_ins_pos_;
  std::vector<DbDeliveryLog> backend_delivery_logs_;
};

}  // namespace

std::unique_ptr<FrontAccountDeliveryProcessor> FrontAccountDeliveryProcessor::Create(
    int trading_day, std::string backend_user_key, std::shared_ptr<FrontCore> front,
    std::shared_ptr<UserGroupRole> users, std::shared_ptr<DBAccess> db, std::shared_ptr<MdService> md,
    std::shared_ptr<TradeModeConfigManager> modes, std::shared_ptr<Backend> backend, jotlog::Logger& logger) {
  return std::make_unique<DeliveryProcessor>(trading_day, std::move(backend_user_key), std::move(front),
                                             std::move(users), std::move(db), std::move(md), std::move(modes),
                                             std::move(backend), logger);
}

}  // namespace lm

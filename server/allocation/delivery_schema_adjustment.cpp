/*
 * Lets an administrator shift delivered lots between the front accounts of one backend account
 * after settlement. One call lists the past year's deliveries to choose from; applying a schema
 * then checks it, loads the settled snapshot of the delivery day and, if different, of the current
 * day, and reworks each in memory. A snapshot is reworked in a fixed order: delivery logs, then
 * for each user transfers, positions and the account. Only when all snapshots are done are they
 * saved, in one transaction, and after that the front core is brought up to date.
 */
#include "allocation/front_account_delivery_processor.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <set>

#include "allocation/delivery_context.h"
#include "allocation/delivery_helpers.h"
#include "base/date_time.h"
#include "db/db_access.h"
#include "db_tables/schema.h"
#include "db_tables/table_ops.h"
#include "foundation/fail.h"
#include "foundation/soft_assert.h"
#include "front_core/account_helpers.h"
#include "front_core/db_front_core.h"
#include "front_core/front_core.h"
#include "market/md_service.h"
#include "rates/front_traders.h"
#include "rates/trade_mode.h"
#include "users/user_group_role.h"

namespace lm {
namespace delivery {
namespace {

using hwlib::future::Direction;
using hwlib::future::PositionHedgeType;

// One object works on one snapshot at a time: the adjust_ members describe the snapshot last
// handed in and are rebuilt by the next call, so calls on the same object must not overlap.
class SchemaAdjustment : public DeliverySchemaAdjustment {
 public:
  SchemaAdjustment(std::shared_ptr<FrontCore> front, std::shared_ptr<UserGroupRole> users, std::shared_ptr<DBAccess> db,
                   std::shared_ptr<MdService> md, std::shared_ptr<TradeModeConfigManager> modes,
                   std::shared_ptr<Backend> backend, jotlog::Logger& logger)
      : ctx_(std::move(front), std::move(users), std::move(db), logger),
        md_(std::move(md)),
        modes_(std::move(modes)),
        backend_(std::move(backend)) {}

  // Returns at most one row for each group and user, with the figures of that user's rows added
  // up. Rows on days other than the backend account's delivery day are left out.
  bool GenerateDeliverySchema(std::vector<DbDeliveryLog>* out, std::string* err) override {
    out->clear();
    // Without a front core the day is 0, and the window then ends at 0, before any yyyymmdd day.
    const int day = ctx_.front ? ctx_.front->GetTradingDay() : 0;
    std::vector<DbDeliveryLog> rows;
    const Where where = delivery::GenerateQueryWhere(day);
    if (!db::SelectChecked(*ctx_.db, where, &rows, err)) return false;
    std::map<int, ByUser<const DbDeliveryLog*>> groups;
    // The groups point into rows, which must therefore not grow or be reordered from here on.
    for (const auto& row : rows) groups[row.group_id][row.user_key].push_back(&row);
    for (auto& [group_id, users] : groups) {
      // Stays 0 when no user of the group is a backend trader; no real trading day equals 0, so
      // such a group yields nothing.
      int delivery_day = 0;
      for (auto& [user_key, list] : users) {
        auto trader = ctx_.users->GetTrader(user_key);
        if (trader && trader->trader_type == TraderType::BACKEND) delivery_day = list.front()->trading_day;
      }
      for (auto& [user_key, list] : users) {
        DbDeliveryLog* merged = nullptr;
        for (const DbDeliveryLog* row : list) {
          if (row->trading_day != delivery_day) continue;
          if (!merged) {
            out->push_back(*row);
            // The pointer into out stays good because out grows only once in each user's list,
            // just before it is taken. Further rows add their figures to it, while price and the
            // other fields remain those of the first row.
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

  // Stricter than the helper of the same name: the backend user must really be of type BACKEND,
  // and a missing backend or mode configuration refuses the schema.
  bool IsDeliverySchemaValid(const AdjustFrontTraderDeliverySchema& schema, std::string* err) override {
    if (schema.adjust_schema.empty()) return Fail(err, "交割调整方案中的交割手数不能为0");
    auto backend_trader = ctx_.users->GetTrader(schema.backend_user_key);
    int64_t positive = 0;
    int64_t negative = 0;
    for (const auto& line : schema.adjust_schema) {
      // Lots are bounded far below overflow: a line beyond any position is refused later anyway.
      if (std::llabs(line.adjust_volume) > kMaxLots) return Fail(err, "交割调整方案中的交割手数不平衡");
      (line.adjust_volume < 0 ? negative : positive) += line.adjust_volume;
      auto trader = ctx_.users->GetTrader(line.user_key);
      if (!trader) return Fail(err, "交割调整方案中的前端账户不存在");
      // The null tests come first because the call at the end dereferences all of them.
      if (!backend_trader || backend_trader->trader_type != TraderType::BACKEND || !backend_ || !modes_ ||
          !IsSameBackendTrader(*ctx_.users, *modes_, *backend_, *trader, *backend_trader)) {
        return Fail(err, "交割调整方案中的前端账户与后端账户不匹配");
      }
    }
    // Since one side is tested for zero before the balance, lines of 2 and 0 give this text and
    // lines of 2 and -1 the next one.
    if (positive == 0 || negative == 0) return Fail(err, "交割调整方案中的交割手数不能为0");
    if (positive + negative != 0) return Fail(err, "交割调整方案中的交割手数不平衡");
    return true;
  }

  // Changes snap in place and may stop halfway, so after a false result the snapshot must be
  // thrown away, not saved. The schema is not checked again here; the caller has to do that first.
  bool InputAdjustDeliverySchema(int trading_day, const AdjustFrontTraderDeliverySchema& schema,
                                 const std::shared_ptr<FrontCoreSnap>& snap, std::string* err) override {
    adjust_snap_ = snap;
    schema_ = schema;
    snap_trading_day_ = trading_day;
    is_delivery_day_ = schema.delivery_trading_day == trading_day;
    // Cleared for each snapshot, so that after several calls it holds only what the last one
    // emptied.
    removed_.clear();
    return InitAdjustInfos(err) && UpdateSnapByDeliverySchema(err);
  }

  bool ApplyDeliverySchema(const AdjustFrontTraderDeliverySchema& schema, const Traders& traders,
                           std::string* err) override {
    if (!ctx_.front) return Fail(err, "调整交割方案仅在系统结算后进行");
    if (!IsDeliverySchemaValid(schema, err)) return false;
    // The snapshots are loaded and saved for the given traders only, so every user named in the
    // schema has to be among them.
    std::set<std::string> keys;
    for (const auto& t : traders) {
      if (t) keys.insert(t->trader_name);
    }
    for (const auto& line : schema.adjust_schema) {
      if (!keys.count(line.user_key)) return Fail(err, "交割调整方案中的前端账户与后端账户不匹配");
    }
    const int current = ctx_.front->GetTradingDay();
    // The delivery day comes first and the current day last, which the front core update at the
    // end relies on. When both are the same day there is a single snapshot.
    std::vector<int> days{schema.delivery_trading_day};
    if (current != schema.delivery_trading_day) days.push_back(current);
    DBFrontCore store(ctx_.db);
    std::vector<std::shared_ptr<FrontCoreSnap>> snaps;
    for (int day : days) {
      auto snap = std::make_shared<FrontCoreSnap>();
      if (!store.LoadSettlementSnapForMonitor(day, snap, traders, err)) return false;
      // Every named user needs an account in every snapshot. Checking this ahead of the rework
      // refuses the schema before any record is changed.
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
    // All computing that can refuse the schema lies behind this point, so a refusal leaves the
    // database as it was. Both days are saved in the same transaction and cannot end up half
    // adjusted.
    if (!ctx_.db->BeginTransaction(err)) return false;
    bool ok = true;
    // The first failed save makes ok false and ends the loop, and EndTransaction below is told of
    // it.
    for (size_t i = 0; ok && i < days.size(); ++i) {
      const FrontCoreSnap& s = *snaps[i];
      ok = store.SaveAccountSnapForTraders(s.accounts, days[i], now, user_keys, SnapClass::SETTLE, err) &&
           store.SavePositionSnapForTraders(s.positions, days[i], now, user_keys, SnapClass::SETTLE, err) &&
           store.SaveTransferLogsForTraders(s.transfers, days[i], ids, err) &&
           store.SaveDeliveryLogsForTraders(s.deliveries, days[i], user_keys, err);
    }
    if (!db::EndTransaction(*ctx_.db, ok, err)) return false;
    // The last snapshot is the front core's settled day.
    if (ctx_.front->GetStatus() == CoreStatus::SETTLED && days.back() == current) {
      ctx_.UpdateMemoryDB(*snaps.back(), removed_);
    }
    return true;
  }

 private:
  // Far above real lots, yet small enough for the sums: 2^63 / 2^40 leaves room for over eight
  // million such lines on one side.
  static constexpr int64_t kMaxLots = int64_t{1} << 40;

  // Regroups the snapshot by user. The maps hold the same shared records as the snapshot, so
  // changing a position or an account through them changes what is saved later.
  bool InitAdjustInfos(std::string* err) {
    adjust_delivery_logs_.clear();
    adjust_user_ins_pos_.clear();
    adjust_user_positions_.clear();
    adjust_user_accounts_.clear();
    position_changed_ = false;
    for (const auto& p : adjust_snap_->positions) adjust_user_positions_[p->UserKey()].push_back(p);
    for (const auto& a : adjust_snap_->accounts) adjust_user_accounts_[a->UserKey()].push_back(a);
    backend_delivery_logs_.clear();
    // Read for the delivery day even when the snapshot is of a later day, because the shares are
    // measured against the original delivery.
    const Where where =
        Where::Eq("trading_day", schema_.delivery_trading_day) && Where::Eq("user_key", schema_.backend_user_key);
    if (!db::SelectChecked(*ctx_.db, where, &backend_delivery_logs_, err)) return false;
    for (auto& [user, positions] : adjust_user_positions_) {
      // The index is keyed by user and instrument, so the later steps find the one position that a
      // log touches without a search.
      for (auto& p : positions) adjust_user_ins_pos_[user][p->InstrumentID()] = p;
    }
    return true;
  }

  // The order matters: positions need the logs, and the account sums up its user's positions, so
  // it comes last.
  bool UpdateSnapByDeliverySchema(std::string* err) {
    if (!BuildDeliveryLogsBySchema(err)) return false;
    for (auto& [user, logs] : adjust_delivery_logs_) {
      auto trader = ctx_.users->GetTrader(user);
      if (!LM_SOFT_ASSERT_TEXT(ctx_.logger, trader != nullptr, "trader")) {
        return Fail(err, "交割调整方案中的前端账户不存在");
      }
      BuildTransferLogsByDeliveryLogs(*trader);
      if (!UpdatePositionSnapByDeliveryLogs(*trader, err)) return false;
      if (!UpdateAccountSnapByDeliveryLog(*trader, err)) return false;
    }
    // On the delivery day the logs were inserted when they were built. On a later day they are
    // added only if some position changed; if every position was passed over, the money still
    // moves but that day gets no delivery rows.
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
    // The backend's volume is the divisor of every ratio below, so a row without lots is as
    // useless as no row.
    if (!b || b->volume == 0) {
      ctx_.logger.With("fun", "BuildDeliveryLogsBySchema")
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
      // The ratio keeps the line's sign. With 10 backend lots, an amount of 50000 and a commission
      // of 30, a line of -2 gives -0.2: the commission becomes -6 and, through fabs, the amount
      // 10000.
      const double r = static_cast<double>(line.adjust_volume) / static_cast<double>(b->volume);
      x->amount = Round(std::fabs(r * b->amount));
      x->commission = Round(r * b->commission);
      x->margin = Round(r * b->margin);
      x->profit = Round(r * b->profit);
      x->timestamp = hwlib::NowAsEpochNano();
      ctx_.LoggerRawData(x, "front adjust delivery_log raw data", line.user_key, snap_trading_day_);
      if (is_delivery_day_) adjust_snap_->deliveries.insert(x);
      // A user named in several lines gets several logs, and the steps that follow go through all
      // of them.
      adjust_delivery_logs_[line.user_key].push_back(x);
    }
    return true;
  }

  // A line that takes lots away (negative) gives the money back: its transfer runs the other
  // way and its payment counts negative.
  static bool Pays(const LmDelivery& log) { return (log.direction == Direction::BUY) == (log.volume >= 0); }

  // For a buyer, a line of 2 pays and a line of -2 refunds; for a seller it is the other way
  // round. The amount itself is positive in either case.
  void BuildTransferLogsByDeliveryLogs(const Trader& trader) {
    for (const auto& log : adjust_delivery_logs_[trader.trader_name]) {
      auto t = MakeDeliveryTransfer(trader, *log, Pays(*log), snap_trading_day_);
      ctx_.LoggerRawData(t, "front adjust transfer_log raw data", trader.trader_name, snap_trading_day_);
      adjust_snap_->transfers.insert(t);
    }
  }

  // The stored row of the side: the speculation row when it holds lots, else the other one.
  bool GetBackupPositionByInsDirection(bool archive, const std::string& user_key, const std::string& instrument_id,
                                       Direction direction, DbPositionSnap* out, std::string* err) {
    // The two sources share the columns used here, so one condition serves both the archive and
    // the settled positions.
    const Where where = Where::Eq("user_key", user_key) && Where::Eq("instrument_id", instrument_id) &&
                        Where::Eq("trading_day", snap_trading_day_) &&
                        Where::Eq("direction", direction == Direction::BUY ? Direction::BUY : Direction::SELL) &&
                        Where::Eq("snap_type", SnapTypeToString(SnapClass::SETTLE));
    std::vector<DbPositionSnap> rows;
    if (archive) {
      std::vector<DbPositionDeliveryDetail> details;
      if (!db::SelectChecked(*ctx_.db, where, &details, err)) return false;
      // Reduced to plain position rows, so the choice below works the same for both sources.
      rows.assign(details.begin(), details.end());
    } else if (!db::SelectChecked(*ctx_.db, where, &rows, err)) {
      return false;
    }
    // A side is expected as exactly two rows, one for speculation and one for the other hedge
    // type. Both being empty is refused because the volume returned becomes a divisor in
    // UpdatePositionAttributes.
    if (rows.size() != 2 || (rows[0].volume == 0 && rows[1].volume == 0)) return Fail(err, "无法获得历史持仓数据");
    const DbPositionSnap& speculation = rows[0].hedge_type == PositionHedgeType::SPECULATION ? rows[0] : rows[1];
    const DbPositionSnap& other = &speculation == &rows[0] ? rows[1] : rows[0];
    *out = speculation.volume != 0 ? speculation : other;
    return true;
  }

  // A later day's snapshot leaves the positions of an instrument that is no longer listed.
  bool IsInstrumentDelist(const LmDelivery& x) {
    // Without market data every instrument counts as delisted, so later days keep their positions.
    // The lookup name joins exchange and instrument, as in SHFE.rb2605.
    return !md_ || delivery::IsInstrumentDelist(*md_, x.exchange_id + "." + x.instrument_id);
  }

  // Creates a position without lots for a user who held none in the instrument. It is put into the
  // snapshot, the user's list and the index, so that it is saved, counted in the account and found
  // by a later line.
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

  // Undoes all three registrations and keeps the record for the front core. p must be the caller's
  // own pointer, not an element of these containers, since erasing would destroy it before its
  // last use here.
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
      // Only the position is left alone for such a log; its transfer and its effect on the account
      // still apply.
      if (!is_delivery_day_ && IsInstrumentDelist(*x)) continue;
      // Null when the user holds nothing in this instrument.
      Position p = adjust_user_ins_pos_[user][x->instrument_id];
      DbPositionSnap s;
      if (is_delivery_day_) {
        std::string read_err;
        // On the delivery day the user's own archived row supplies the prices, and its absence
        // stops the whole adjustment.
        if (!GetBackupPositionByInsDirection(true, user, x->instrument_id, x->direction, &s, &read_err)) {
          ctx_.LoggerRawData(x, "get pos error", x->user_key, snap_trading_day_);
          return Fail(err, "无法获得历史持仓数据");
        }
      } else {
        std::string read_err;
        // On a later day the backend account's settled row supplies them instead. If there is none
        // to use, this position is passed over and the adjustment goes on.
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
      auto [f, g] = delivery::Sides(*p, x->direction);
      // Lots taken out must be there on the two sub-positions together. A negative line gives lots
      // back and so needs none.
      if (int64_t{f->Volume()} + g->Volume() < x->volume) {
        ctx_.LoggerRawData(x, "get pos error", x->user_key, snap_trading_day_);
        return Fail(err, "交割手数大于现有持仓手数");
      }
      bool g_touched = false;
      if (x->volume < 0) {
        // Returned lots are booked as today's lots of the speculation sub-position, whichever one
        // they once came from.
        f->volume_today += static_cast<int32_t>(-x->volume);
      } else {
        int64_t n = x->volume;
        delivery::AdjustVolume(*f, &n);
        // Read between the two calls: a rest at this point means the speculation lots were not
        // enough and the other sub-position has to give.
        g_touched = n > 0;
        delivery::AdjustVolume(*g, &n);
        if (n > 0) {
          ctx_.LoggerRawData(x, "update volume error", x->user_key, snap_trading_day_);
          return Fail(err, "交割手数大于现有持仓手数");
        }
      }
      // s holds lots: the row chosen above is never empty.
      delivery::UpdatePositionAttributes(*f, s);
      // A sub-position that gave nothing keeps its figures; rewriting it from the row would change
      // money that the delivery never touched.
      if (existing && g_touched) delivery::UpdatePositionAttributes(*g, s);
      // The local pointer keeps the record alive after its removal, so the emptied state can still
      // be logged.
      if (p->VolumeTotal() == 0) RemovePosition(p);
      ctx_.LoggerRawData(p, "update adjust position", x->user_key, snap_trading_day_);
      position_changed_ = true;
    }
    return true;
  }

  // Runs after the user's positions are final, since the profits and the margin are summed from
  // them.
  bool UpdateAccountSnapByDeliveryLog(const Trader& trader, std::string* err) {
    const std::string& user = trader.trader_name;
    auto& accounts = adjust_user_accounts_[user];
    if (accounts.empty()) return Fail(err, "前端账户结算资金截面不存在");
    const Account a = accounts.front();
    // Returning 2 bought lots worth 10000 with a commission of -6 adds 10000 to the deposits,
    // lowers the delivery payment by 10000 and raises the close profit by 6.
    for (const auto& log : adjust_delivery_logs_[user]) {
      const double amount = Round(log->amount);
      (Pays(*log) ? a->withdraw : a->deposit) += amount;
      a->delivery_payment += log->volume < 0 ? -amount : amount;
      a->delivery_commission += log->commission;
      a->delivery_margin += log->margin;
      a->delivery_profit += log->profit;
      a->close_profit -= log->commission;
    }
    // Sums replace the old values. Emptied positions have already left the list and no longer
    // count.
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
    // Called last, once every figure of the account has been set.
    RegulateAccount(a);
    return true;
  }

  DeliveryContext ctx_;
  std::shared_ptr<MdService> md_;
  std::shared_ptr<TradeModeConfigManager> modes_;
  std::shared_ptr<Backend> backend_;
  std::vector<Position> removed_;  // emptied positions of the last snapshot worked on

  // The caller's snapshot, shared and not copied: whatever is changed here is what the caller
  // saves.
  std::shared_ptr<FrontCoreSnap> adjust_snap_;
  AdjustFrontTraderDeliverySchema schema_;
  // The day of the snapshot in work, which dates the new logs and transfers and selects the stored
  // positions to read.
  int snap_trading_day_ = 0;
  // Decides where the prices come from, whether delisted instruments are passed over and when the
  // delivery logs enter the snapshot.
  bool is_delivery_day_ = false;
  // Set by any one changed position of any user, and then the logs of all users are added on a
  // later day.
  bool position_changed_ = false;
  ByUser<Delivery> adjust_delivery_logs_;
  ByUser<Position> adjust_user_positions_;
  ByUser<Account> adjust_user_accounts_;
  std::map<std::string, std::map<std::string, Position>> adjust_user_ins_pos_;
  // The backend account's deliveries of the delivery day, reloaded with every snapshot; one of
  // them is the base of all shares.
  std::vector<DbDeliveryLog> backend_delivery_logs_;
};

}  // namespace
}  // namespace delivery

// A null front core is accepted, but applying a schema is then refused. The same goes for a null
// backend or mode configuration, which fails the schema check.
std::unique_ptr<DeliverySchemaAdjustment> DeliverySchemaAdjustment::Create(
    std::shared_ptr<FrontCore> front, std::shared_ptr<UserGroupRole> users, std::shared_ptr<DBAccess> db,
    std::shared_ptr<MdService> md, std::shared_ptr<TradeModeConfigManager> modes, std::shared_ptr<Backend> backend,
    jotlog::Logger& logger) {
  return std::make_unique<delivery::SchemaAdjustment>(std::move(front), std::move(users), std::move(db), std::move(md),
                                                      std::move(modes), std::move(backend), logger);
}

}  // namespace lm

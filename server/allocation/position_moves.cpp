#include "allocation/position_moves.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "allocation/position_lot_book.h"
#include "allocation/position_lots.h"
#include "foundation/fail.h"
#include "front_core/front_core.h"
#include "market/md_service.h"
#include "model/model_md.h"
#include "users/user_group_role.h"

namespace lm {

namespace {

using hwlib::future::Direction;
using hwlib::future::PositionHedgeType;
using hwlib::future::SubPosition;

constexpr const char* kNotEnough = "账户没有足够的该持仓明细";

SubPosition& SubOf(LmPosition& p, Direction direction, PositionHedgeType hedge) {
  const bool speculation = hedge == PositionHedgeType::SPECULATION;
  if (direction == Direction::BUY) return speculation ? p.subpos_long_spec : p.subpos_long_other;
  return speculation ? p.subpos_short_spec : p.subpos_short_other;
}

const SubPosition& SubOf(const LmPosition& p, Direction direction, PositionHedgeType hedge) {
  return SubOf(const_cast<LmPosition&>(p), direction, hedge);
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
  std::vector<std::shared_ptr<hwlib::future::PositionDetail>> sorted(sub.his_position_details.begin(),
                                                                     sub.his_position_details.end());
  std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) {
    if (a->open_trading_day != b->open_trading_day) return a->open_trading_day < b->open_trading_day;
    return a->open_exchange_trade_id < b->open_exchange_trade_id;
  });
  sub.his_position_details.assign(sorted.begin(), sorted.end());
}

// Lots held by sub-positions are shared between record versions: change copies only.
void CopyHistory(SubPosition& sub) {
  sub.his_position_details.Rewrite([](std::shared_ptr<hwlib::future::PositionDetail>& d) {
    if (d) d = std::make_shared<hwlib::future::PositionDetail>(*d);
  });
}

// A front position before a step: null when there was none.
struct FrontBefore {
  std::string key;
  std::shared_ptr<const LmPosition> position;
  std::string user_key, exchange_id, instrument_id;
  lots::SnapRows rows;
};

class Moves : public PositionMoves {
 public:
  Moves(std::shared_ptr<PositionLotBook> book, std::shared_ptr<lots::FrontSnapRows> rows,
        std::shared_ptr<FrontCore> front, std::shared_ptr<UserGroupRole> users,
        std::shared_ptr<TradeModeConfigManager> modes, std::shared_ptr<MdService> md, jotlog::Logger& logger)
      : book_(std::move(book)),
        rows_(std::move(rows)),
        front_(std::move(front)),
        users_(std::move(users)),
        modes_(std::move(modes)),
        md_(std::move(md)),
        logger_(logger.With("c2", "position_divider").Clone()) {}

  bool DoTransfer(const PositionDetailParam& p, const std::string& target, std::string* msg) override {
    if (!RoutineChecks(p, target, msg)) return false;
    const bool source_back = IsBackend(p.user_key);
    const bool target_back = IsBackend(target);
    if (source_back && target_back) return Fail(msg, "不可以将后端账户的持仓分配到其他后端账户");
    if (source_back) return TransferBackFront(p, target, msg);
    if (target_back) return TransferFrontBack(p, target, msg);
    return TransferFrontFront(p, target, msg);
  }

 private:
  // The request is well formed, both accounts exist in one PROXY group (or groups under one
  // trade mode) and neither has an order today.
  bool RoutineChecks(const PositionDetailParam& p, const std::string& target, std::string* msg) {
    if (p.direction != Direction::BUY && p.direction != Direction::SELL) return Fail(msg, "持仓明细方向不合法");
    if (p.hedge_flag == PositionHedgeType::INVALID) return Fail(msg, "持仓明细投保不合法");
    if (p.volume < 1) return Fail(msg, "持仓明细移动手数小于1");
    auto source = p.user_key.empty() ? nullptr : users_->GetTrader(p.user_key);
    if (!source || source->deleted) return Fail(msg, "源账户不存在");
    auto to = target.empty() ? nullptr : users_->GetTrader(target);
    if (!to || to->deleted) return Fail(msg, "目标账户不存在");
    if (source->group_id != to->group_id) {
      auto a = lots::EffectiveMode(*users_, modes_.get(), source->group_id);
      auto b = lots::EffectiveMode(*users_, modes_.get(), to->group_id);
      if (!a || !b || a->group_id != b->group_id) return Fail(msg, "不可以跨组划转持仓");
    }
    if (!lots::IsProxy(*users_, modes_.get(), source->group_id)) return Fail(msg, "非分帐户模式不可以划转持仓");
    if (HasTodayOrder(target) || HasTodayOrder(p.user_key)) return Fail(msg, "今日有委托不可以划转持仓");
    return true;
  }

  // ---- the three moves: take out of the source, put into the target, undo the first on failure

  // From the backend account's lot book into a front account's position.
  bool TransferBackFront(const PositionDetailParam& p, const std::string& target, std::string* msg) {
    if (!book_->Inited(p.user_key)) return Fail(msg, "当日有委托，不可划转持仓");
    std::shared_ptr<PositionDetailInfo> back_before;
    if (!OutPutBackPos(p, &back_before, msg)) return false;
    FrontBefore front_before;
    if (!InPutFrontPos(p, target, &front_before, msg)) {
      RevertBack(p.user_key, p.symbol, back_before);
      return false;
    }
    return true;
  }

  // From a front account's position back into the backend account's lot book.
  bool TransferFrontBack(const PositionDetailParam& p, const std::string& target, std::string* msg) {
    if (!book_->Inited(target)) return Fail(msg, "当日有委托，不可划转持仓");
    // Only lots of the keys the backend account holds can go back: the move fails before it starts.
    auto record = book_->Record(target, p.symbol);
    if (!record || !record->position_details.count(lots::DetailKeyOf(p)))
      return Fail(msg, "后端账户没有对应的持仓明细");
    FrontBefore front_before;
    if (!OutPutFrontPos(p, &front_before, msg)) return false;
    if (!InPutBackPos(p, target, msg)) {
      RevertFront(front_before);
      return false;
    }
    return true;
  }

  // From one front account's position into another's.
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

  // ---- the steps: out of or into a backend account's lot book (Back) or a front position (Front)

  // Takes the lots out of the source backend account's record in the book; *before is the
  // record as it was. False (nothing changed) when the record lacks them or its row cannot be
  // written.
  bool OutPutBackPos(const PositionDetailParam& p, std::shared_ptr<PositionDetailInfo>* before, std::string* msg) {
    auto record = book_->Record(p.user_key, p.symbol);
    if (!CheckBackPos(record, p)) return Fail(msg, kNotEnough);
    *before = record;
    auto changed = lots::CopyRecord(*record);
    changed->position_details[lots::DetailKeyOf(p)]->volume -= p.volume;
    book_->Replace(p.user_key, p.symbol, changed);
    std::string err;
    if (!book_->Commit(&err)) {
      RevertBack(p.user_key, p.symbol, record);
      return Fail(msg, err);
    }
    return true;
  }

  // The record holds the request's key with at least its contracts.
  static bool CheckBackPos(const std::shared_ptr<PositionDetailInfo>& record, const PositionDetailParam& p) {
    if (!record) return false;
    auto it = record->position_details.find(lots::DetailKeyOf(p));
    return it != record->position_details.end() && it->second && it->second->volume >= p.volume;
  }

  // Puts the lots into the target backend account's record in the book, to the entry of their
  // key (checked to exist by the caller). False (nothing changed) when its row cannot be written.
  bool InPutBackPos(const PositionDetailParam& p, const std::string& target, std::string* msg) {
    auto before = book_->Record(target, p.symbol);
    auto changed = before ? lots::CopyRecord(*before) : std::make_shared<PositionDetailInfo>();
    changed->user_key = target;
    changed->symbol = p.symbol;
    auto& entry = changed->position_details[lots::DetailKeyOf(p)];
    if (!entry) return Fail(msg, "后端账户没有对应的持仓明细");
    entry->volume += p.volume;
    book_->Replace(target, p.symbol, changed);
    std::string err;
    if (!book_->Commit(&err)) {
      RevertBack(target, p.symbol, before);
      return Fail(msg, err);
    }
    return true;
  }

  // The backend record back as it was, in memory and in its row.
  void RevertBack(const std::string& user_key, const std::string& symbol, std::shared_ptr<PositionDetailInfo> before) {
    book_->Replace(user_key, symbol, std::move(before));
    std::string err;
    if (!book_->Commit(&err)) {
      logger_.With("key", lots::RecordKey(user_key, symbol)).With("error", err).Error("RevertBackPos failed");
    }
  }

  // The front position holds the request's lot, in its history list and its counters.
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

  // Notes the front position under the account and symbol as it is (null when none) and the
  // day's rows of the account that a front step rewrites.
  bool Prepare(const std::string& user_key, const std::string& symbol, FrontBefore* before, std::string* msg) {
    before->key = hwlib::future::PositionBase::MakeKey(user_key, 0, symbol);
    before->position = FrontPosition(before->key);
    before->user_key = user_key;
    const auto dot = symbol.find('.');
    before->exchange_id = dot == std::string::npos ? symbol : symbol.substr(0, dot);
    before->instrument_id = dot == std::string::npos ? symbol : symbol.substr(dot + 1);
    std::string err;
    if (!rows_->ReadRows(user_key, before->instrument_id, &before->rows, &err)) return Fail(msg, err);
    return true;
  }

  // Takes the lots out of the source front account's position: off the matching history lot
  // and the counters, prices following; then rewrites the account's rows. *before is how the
  // position and rows were; on failure they are so again.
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
    if (!rows_->RewriteSnaps(before->key, p.user_key, msg)) {
      RevertFront(*before);
      return false;
    }
    return true;
  }

  // Puts the lots into the target front account's position (made when it has none) as one
  // history lot, counters and prices following; then rewrites the account's rows. *before is
  // how the position and rows were; on failure they are so again.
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
    if (!rows_->RewriteSnaps(before->key, target, msg)) {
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
    if (!rows_->RestoreRows(before.user_key, before.instrument_id, before.rows, &err)) {
      logger_.With("key", before.key).With("error", err).Error("RevertFrontPos failed");
    }
  }

  // ---- front core and users

  std::shared_ptr<const LmPosition> FrontPosition(const std::string& key) const {
    auto node = front_->GetDb()->GetReader(0)->GetNode<LmPosition>(key);
    return node ? node->content : nullptr;
  }

  // Any order of the account, whatever its state.
  bool HasTodayOrder(const std::string& user_key) const {
    return !lots::RecordsOf<LmOrder>(*front_->GetDb()->GetReader(0), user_key).empty();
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

  bool IsBackend(const std::string& user_key) const {
    auto trader = users_->GetTrader(user_key);
    return trader && trader->trader_type == TraderType::BACKEND;
  }

  std::shared_ptr<PositionLotBook> book_;
  std::shared_ptr<lots::FrontSnapRows> rows_;
  std::shared_ptr<FrontCore> front_;
  std::shared_ptr<UserGroupRole> users_;
  std::shared_ptr<TradeModeConfigManager> modes_;
  std::shared_ptr<MdService> md_;
  jotlog::Logger logger_;
};

}  // namespace

std::unique_ptr<PositionMoves> PositionMoves::Create(std::shared_ptr<PositionLotBook> book,
                                                     std::shared_ptr<lots::FrontSnapRows> rows,
                                                     std::shared_ptr<FrontCore> front,
                                                     std::shared_ptr<UserGroupRole> users,
                                                     std::shared_ptr<TradeModeConfigManager> modes,
                                                     std::shared_ptr<MdService> md, jotlog::Logger& logger) {
  return std::make_unique<Moves>(std::move(book), std::move(rows), std::move(front), std::move(users), std::move(modes),
                                 std::move(md), logger);
}

}  // namespace lm

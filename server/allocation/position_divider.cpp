/*
 * Answers lot listings itself and hands moves and the removal of kept details to the objects that
 * carry them out. A listing reads either the lot book or the live positions in the front core,
 * depending on the account's type, the caller's flag and whether the book has been set up for the
 * account. The mover is given the same book, so listings and moves work on one set of kept lots.
 * Creation goes from the snapshot rows to the book and then to the mover, and ends early when the
 * book cannot be made.
 */
#include "allocation/position_divider.h"

#include "allocation/position_lot_book.h"
#include "allocation/position_lots.h"
#include "allocation/position_moves.h"
#include "front_core/front_core.h"
#include "users/user_group_role.h"

namespace lm {

namespace {

using hwlib::future::Direction;
using hwlib::future::PositionHedgeType;
using hwlib::future::SubPosition;

// The divider's face: lists lots from the book or the front core, logs each move.
class PositionDividerImpl : public PositionDivider {
 public:
  PositionDividerImpl(std::shared_ptr<PositionLotBook> book, std::unique_ptr<PositionMoves> moves,
                      std::shared_ptr<FrontCore> front, std::shared_ptr<UserGroupRole> users, jotlog::Logger& logger)
      : book_(std::move(book)),
        moves_(std::move(moves)),
        front_(std::move(front)),
        users_(std::move(users)),
        logger_(logger.With("c2", "position_divider").Clone()) {}

  // An empty key is not looked up and gives an empty list, like an unknown account. A backend
  // account the book has not yet set up falls back to its positions even when all is false. For
  // other accounts the flag changes nothing.
  std::vector<std::shared_ptr<PositionDetailParam>> GetPositionDetail(const std::string& user_key, bool all) override {
    auto trader = user_key.empty() ? nullptr : users_->GetTrader(user_key);
    if (!trader) return {};
    if (trader->trader_type == TraderType::BACKEND && !all && book_->Inited(user_key)) {
      return book_->GetDetailFromPositionInfo(user_key);
    }
    return GetDetailFromLmPosition(user_key);
  }

  bool TransferPosition(const PositionDetailParam& item, const std::string& target, std::string* err) override {
    // A local text is used so that the result can be logged even when the caller passes no err.
    std::string msg;
    const bool ok = moves_->DoTransfer(item, target, &msg);
    // Failed moves are logged too. Any direction other than BUY is written as S and any hedge flag
    // other than SPECULATION as H, unset values included.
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
    // Overwrites the caller's text after a success as well, so the return value and not the text
    // tells the outcome.
    if (err) *err = msg;
    return ok;
  }

  bool DeleteTrader(const std::string& user_key, std::string* err) override {
    return book_->DeleteTrader(user_key, err);
  }

 private:
  // The lots the account's front-core positions hold, history before today's.
  std::vector<std::shared_ptr<PositionDetailParam>> GetDetailFromLmPosition(const std::string& user_key) const {
    std::vector<std::shared_ptr<PositionDetailParam>> out;
    // Each position is walked as speculative long, speculative short, other long, other short, so
    // the result is grouped by position and side and not sorted by opening day.
    for (const auto& position : lots::RecordsOf<LmPosition>(*front_->GetDb()->GetReader(0), user_key)) {
      for (const SubPosition* sub : {&position->subpos_long_spec, &position->subpos_short_spec,
                                     &position->subpos_long_other, &position->subpos_short_other}) {
        for (const auto* list : {&sub->his_position_details, &sub->today_position_details}) {
          for (const auto& d : *list) {
            // Empty entries in a detail list are skipped, so the list returned here holds no entry
            // made from a missing detail.
            if (d) out.push_back(lots::GetParamFromLmPos(*position, *sub, *d));
          }
        }
      }
    }
    return out;
  }

  std::shared_ptr<PositionLotBook> book_;
  std::unique_ptr<PositionMoves> moves_;
  std::shared_ptr<FrontCore> front_;
  std::shared_ptr<UserGroupRole> users_;
  jotlog::Logger logger_;
};

}  // namespace

std::shared_ptr<PositionDivider> PositionDivider::Create(std::shared_ptr<DBAccess> db, std::shared_ptr<FrontCore> front,
                                                         std::shared_ptr<UserGroupRole> users,
                                                         std::shared_ptr<Backend> backend,
                                                         std::shared_ptr<TradeModeConfigManager> modes,
                                                         std::shared_ptr<MdService> md, jotlog::Logger& logger,
                                                         std::string* err) {
  // The book and the mover share this one object. It takes a copy of db, which is moved away on
  // the next line.
  auto rows = std::make_shared<lots::FrontSnapRows>(db, front);
  auto book = PositionLotBook::Create(std::move(db), front, users, std::move(backend), modes, rows, logger, err);
  // The book's creation was given err, so the reason is left to it. No mover is built in that
  // case.
  if (!book) return nullptr;
  // The book, front and users are passed as copies because the divider still needs them below; the
  // other arguments have their last use here and are moved.
  auto moves = PositionMoves::Create(book, std::move(rows), front, users, std::move(modes), std::move(md), logger);
  return std::make_shared<PositionDividerImpl>(std::move(book), std::move(moves), std::move(front), std::move(users),
                                               logger);
}

}  // namespace lm

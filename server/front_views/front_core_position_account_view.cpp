/*
 * Turns price moves and trades into new margins, profits and market values of positions, and
 * passes only the differences on to the account. Quotes, incoming positions and the TRADING status
 * go through UpdatePositionAccount, which reprices and stores at once; a trade calls Reprice
 * directly and leaves its edits open. holders_ is filled from the database at construction and
 * then follows position writes, so a quote looks only at users indexed for its symbol. The
 * account's sums stay right only if the old totals are taken before a position is repriced.
 */
#include "front_views/front_core_position_account_view.h"
#include "foundation/soft_assert.h"

#include <cmath>
#include <vector>

#include "front_core/account_helpers.h"
#include "front_core/front_core.h"
#include "front_views/front_core_calculator.h"
#include "front_views/record_edits.h"
#include "front_views/view_util.h"
#include "market/md_service.h"

namespace lm {

using hwlib::future::SubPosition;
using namespace front_views_detail;

namespace {

// Serves prices and money alike: a last price that differs by less than 0.00001 counts as unmoved.
constexpr double kEpsilon = 1e-5;

// Sets *field to value unless value cannot be priced, in which case the old figure stays.
void SetFinite(double* field, double value, jotlog::Logger& logger) {
  // A NaN let through here would reach the account by the subtraction in Reprice and stay in its
  // sums, since NaN plus any number is NaN.
  if (LM_SOFT_ASSERT(logger, std::isfinite(value))) *field = value;
}

}  // namespace

FrontCorePositionAccountView::FrontCorePositionAccountView(std::shared_ptr<FrontCoreInterface> core,
                                                           std::shared_ptr<FrontCoreCalculator> calculator,
                                                           std::shared_ptr<MdService> md,
                                                           std::shared_ptr<FrontCoreDb> db,
                                                           std::shared_ptr<RecordEdits> edits,
                                                           std::atomic<bool>* snap_changed, jotlog::Logger& logger)
    : core_(core),
      calculator_(std::move(calculator)),
      md_(std::move(md)),
      db_(std::move(db)),
      edits_(std::move(edits)),
      snap_changed_(snap_changed),
      logger_(logger) {
  if (db_) {
    // With nullptr as the earlier version each qualifying record looks new, so the first fill
    // takes the same path as later writes.
    for (const auto& [key, node] : db_->GetReader(0)->GetNodeMap<LmPosition>()) IndexPosition(node->content, nullptr);
    position_writes_ = db_->CreateView<LmPosition>(nullptr, nullptr);
    position_writes_->OnUpdate("holders", [this](const std::shared_ptr<hwlib::ContentNode<LmPosition>>& node) {
      IndexPosition(node->content, node->PrevContent());
    });
  }
  if (!core) return;
  core->RegisterSetStatus([this](int, const CoreStatus& status) { SetStatus(status); });
  core->RegisterInputQuote([this](const std::string& symbol) {
    if (IsTrading(core_)) InputQuote(symbol, false);
  });
  core->RegisterInputTrade([this](const std::shared_ptr<LmTrade>& trade) {
    if (IsTrading(core_)) InputTrade(trade);
  });
  // Forces the symbol for all its indexed holders, not just for the position's owner, and does not
  // wait for TRADING as quotes and trades do.
  core->RegisterInputPosition(
      [this](std::shared_ptr<const LmPosition> position) { InputQuote(position->Symbol(), true); });
}

FrontCorePositionAccountView::~FrontCorePositionAccountView() = default;

void FrontCorePositionAccountView::SetStatus(CoreStatus status) {
  if (status != CoreStatus::TRADING) return;
  // Collected first, so that the map is not being walked while UpdatePositionAccount stores
  // records.
  std::vector<std::pair<std::string, std::string>> positions;
  for (const auto& [key, node] : db_->GetReader(0)->GetNodeMap<LmPosition>()) {
    if (!node->content->is_real_account) positions.emplace_back(node->content->UserKey(), node->content->Symbol());
  }
  for (const auto& [user, symbol] : positions) UpdatePositionAccount(user, symbol, false);
}

namespace {

// A missing version counts as outside the index, so a record's first write reads as entering it.
bool Indexed(const std::shared_ptr<const LmPosition>& p) { return p && !p->is_real_account && p->unit_id == 0; }

}  // namespace

void FrontCorePositionAccountView::IndexPosition(const std::shared_ptr<const LmPosition>& now,
                                                 const std::shared_ptr<const LmPosition>& before) {
  // A write keeps the record's key: only a record entering or leaving the index changes it.
  const bool is = Indexed(now);
  const bool was = Indexed(before);
  if (is && !was) {
    holders_[now->Symbol()].insert(now->UserKey());
  } else if (was && !is) {
    // The set may end up empty and stays under its symbol; InputQuote then simply finds no users.
    auto it = holders_.find(before->Symbol());
    if (it != holders_.end()) it->second.erase(before->UserKey());
  }
}

void FrontCorePositionAccountView::InputQuote(const std::string& symbol, bool force) {
  auto held = holders_.find(symbol);
  if (held == holders_.end()) return;
  // Copied: the writes below may index further positions.
  const std::vector<std::string> users(held->second.begin(), held->second.end());
  auto reader = db_->GetReader(0);
  for (const auto& user : users) {
    auto position = reader->GetNode<LmPosition>(PositionKey(user, symbol));
    if (!position || !position->content) {
      // Erasing from the set is possible here because the loop walks the copy.
      holders_[symbol].erase(user);
      continue;
    }
    // Front accounts the core holds only: a position without its account makes none.
    auto account = reader->GetNode<LmAccount>(AccountKey(user));
    if (!account || !account->content || account->content->is_real_account) continue;
    UpdatePositionAccount(user, symbol, force);
  }
}

void FrontCorePositionAccountView::InputTrade(const std::shared_ptr<LmTrade>& trade) {
  // Works on the position and account the other views changed in this trade: the trade's
  // last view stores them.
  const auto& keys = edits_->KeysOf(*trade);
  Reprice(trade->UserKey(), keys.symbol, true, &keys);
  auto order = edits_->Get<LmOrder>(keys.order);
  if (!order) return;
  // The order may name a combination while the trade names one of its legs. The combination's
  // position is then repriced as well, without the trade's keys, which point to the leg.
  if (IsCombine(md_->GetInstrument(order->Symbol(), false))) Reprice(trade->UserKey(), order->Symbol(), true);
}

// Stores at once. edits_ is shared with the other trade views, so InputTrade calls Reprice instead
// and leaves storing to the trade's last callback.
void FrontCorePositionAccountView::UpdatePositionAccount(const std::string& user_key, const std::string& symbol,
                                                         bool force) {
  Reprice(user_key, symbol, force);
  edits_->Store();
}

namespace {

// The totals of a position that its account sums.
struct PositionTotals {
  explicit PositionTotals(const LmPosition& p)
      : position_profit(p.PositionProfit()),
        float_profit(p.FloatProfit()),
        margin(p.Margin()),
        long_value(p.LongMarketValue()),
        short_value(p.ShortMarketValue()) {}
  double position_profit, float_profit, margin, long_value, short_value;
};

}  // namespace

void FrontCorePositionAccountView::Reprice(const std::string& user_key, const std::string& symbol, bool force,
                                          const TradeKeys* keys) {
  LM_SOFT_ASSERT(logger_, !user_key.empty());
  LM_SOFT_ASSERT(logger_, !symbol.empty());
  // key is a reference, so a key built here needs a string that lives as long as the method.
  std::string built;
  const std::string& key = keys ? keys->position : (built = PositionKey(user_key, symbol));
  auto current = edits_->Get<LmPosition>(key);
  if (!current) return;
  if (!force && !IsPositionProfitUpdate(*current)) return;
  const PositionTotals old(*current);  // taken before the position below, which may be current, changes
  auto ins = md_->GetInstrument(symbol, false);
  auto now = edits_->Edit<LmPosition>(key);
  // A real account's position is not repriced, so the differences below come out as zero for it.
  if (!now->is_real_account) RefreshPosition(now.get());
  MarkChanged(snap_changed_);
  auto account = edits_->Edit<LmAccount>(keys ? keys->account : AccountKey(now->UserKey()));
  if (account->is_real_account) return;
  InitAccount(now->UserKey(), now->InvestorID(), now->lm_account_id, account);
  // Moves differences rather than summing all positions again: a position margin going from 1000
  // to 1200 adds 200 to the account, whatever its other positions hold.
  account->position_profit += now->PositionProfit() - old.position_profit;
  account->float_profit += now->FloatProfit() - old.float_profit;
  account->margin += now->Margin() - old.margin;
  if (IsOption(ins)) {
    account->option_buy_market_value += now->LongMarketValue() - old.long_value;
    account->option_sell_market_value += now->ShortMarketValue() - old.short_value;
  }
  account->option_market_value = account->option_sell_market_value + account->option_buy_market_value;
  // Comes last because the account is re-balanced from the totals changed above.
  RegulateAccount(account);
}

// Tells whether an unforced repricing is worth doing. Without an instrument it is not; a
// combination showing a profit above the tolerance is repriced even when its price stands still.
bool FrontCorePositionAccountView::IsPositionProfitUpdate(const LmPosition& position) const {
  auto ins = md_->GetInstrument(position.Symbol(), false);
  if (!ins) return false;
  const double position_profit = position.PositionProfit();
  const double float_profit = position.FloatProfit();
  if (IsCombine(ins) && (position_profit > kEpsilon || float_profit > kEpsilon)) return true;
  if (std::isnan(ins->last_price)) {
    return !(position_profit < kEpsilon && float_profit < kEpsilon && std::isnan(position.last_price));
  }
  // The NaN test is needed: a comparison with NaN is false, so an unpriced position would
  // otherwise never take its first price. From NaN to 3500 answers true, from 3500 to 3500 false.
  return std::isnan(position.last_price) || std::fabs(ins->last_price - position.last_price) >= kEpsilon;
}

void FrontCorePositionAccountView::RefreshPosition(LmPosition* position) const {
  auto ins = md_->GetInstrument(position->Symbol(), false);
  // Without the instrument nothing can be priced: the position keeps its figures.
  if (!LM_SOFT_ASSERT(logger_, ins)) return;
  // Taken over even when NaN. The figures below are then kept or replaced one by one, depending on
  // whether each result is finite.
  position->last_price = ins->last_price;
  SubPosition* subs[] = {&position->subpos_long_spec, &position->subpos_long_other, &position->subpos_short_spec,
                         &position->subpos_short_other};
  const std::string user = position->UserKey();
  for (SubPosition* s : subs) SetFinite(&s->margin, calculator_->CalcSubPositionMargin(user, ins, *s), logger_);
  if (position->doing_delivery) return;  // in delivery only the margins follow the price
  for (SubPosition* s : subs) {
    SetFinite(&s->position_profit, calculator_->CalcSubPositionPositionProfit(ins, *s), logger_);
    SetFinite(&s->float_profit, calculator_->CalcSubPositionFloatProfit(ins, *s), logger_);
  }
  for (SubPosition* s : subs) {
    SetFinite(&s->market_value, calculator_->CalcSubPositionMarketValue(ins, *s), logger_);
  }
}

}  // namespace lm

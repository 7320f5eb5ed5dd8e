#include "model/model_md.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "base/date_time.h"

namespace hwlib::md {

namespace {

constexpr int kChinaZone = 8;

bool IsAuctionOrNotTrading(md::TradeStatus s) {
  int v = static_cast<int>(s);
  return v >= 1 && v <= 4;
}

// A COMBINE instrument trades by its first leg, with every non-continuous phase taken as
// not trading.
md::TradeStatus CombineStatus(md::TradeStatus leg) {
  return IsAuctionOrNotTrading(leg) ? md::TradeStatus::NOT_TRADING : leg;
}

// Folds the statuses of custom-combination legs: any leg neither in auction order entry
// nor continuous stops trading; any leg in auction makes the whole an auction.
template <typename LegStatus>
md::TradeStatus CustomCombineStatus(const Instrument& ins, LegStatus leg_status) {
  md::TradeStatus result = md::TradeStatus::CONTINUOUS;
  for (const auto& [node, weight] : ins.base->custom_legs) {
    md::TradeStatus s = leg_status(node);
    if (s != md::TradeStatus::AUCTION_ORDERING && s != md::TradeStatus::CONTINUOUS) {
      return md::TradeStatus::NOT_TRADING;
    }
    if (s == md::TradeStatus::AUCTION_ORDERING) result = s;
  }
  return result;
}

}  // namespace

std::string Instrument::ExchangeTimeStr() const {
  // Formatted into this call's own buffer, so readers on several threads never share one.
  LocalDateTime local = EpochNanoToLocalDateTime(datetime, kChinaZone);
  char text[64];
  int n = std::snprintf(text, sizeof(text), "%04d-%02d-%02d %02d:%02d:%02d",
                        local.calendar.tm_year + 1900, local.calendar.tm_mon + 1,
                        local.calendar.tm_mday, local.calendar.tm_hour, local.calendar.tm_min,
                        local.calendar.tm_sec);
  return std::string(text, n > 0 ? std::min<size_t>(n, 19) : 0);
}

bool Instrument::CheckQuote(std::string_view trading_day) const {
  if (quote_checked.Get()) return true;
  LocalDateTime local = EpochNanoToLocalDateTime(datetime, kChinaZone);
  int date = (local.calendar.tm_year + 1900) * 10000 + (local.calendar.tm_mon + 1) * 100 +
             local.calendar.tm_mday;
  int hour = local.calendar.tm_hour;
  bool good = trading_day == std::to_string(date) || hour < 9 || hour > 15;
  if (good) quote_checked.Set();
  return good;
}

bool Instrument::IsCffexIndex() const {
  std::string_view id = instrument_id;
  return !id.empty() && ExchangeID() == "CFFEX" && id[0] == 'I';
}

bool Instrument::HasCloseToday() const {
  if (ProductClass() == md::ProductClass::CUS_COMBINE) return false;
  std::string exchange = ExchangeID();
  return exchange == "SHFE" || exchange == "INE";
}

double Instrument::GetAskPrice() const {
  if (ask_volume[0] > 0) return ask_price[0];
  if (bid_volume[0] == 0) return std::numeric_limits<double>::quiet_NaN();
  double candidate = bid_price[0] + PriceTick();
  return candidate < upper_limit ? candidate : upper_limit;
}

double Instrument::GetBidPrice() const {
  if (bid_volume[0] > 0) return bid_price[0];
  if (ask_volume[0] == 0) return std::numeric_limits<double>::quiet_NaN();
  double candidate = ask_price[0] - PriceTick();
  return candidate > lower_limit ? candidate : lower_limit;
}

md::TradeStatus Instrument::TradeStatus() const {
  // A linked node without a current record falls back to the own status.
  if (ExchangeID() == "LT") {
    const auto& node = base->underlying.node;
    if (node && node->content) return node->content->trade_status;
    return trade_status;
  }
  md::ProductClass product_class = ProductClass();
  if (product_class == md::ProductClass::COMBINE) {
    const auto& node = base->leg1.node;
    if (node && node->content) return CombineStatus(node->content->trade_status);
    return trade_status;
  }
  if (product_class == md::ProductClass::CUS_COMBINE) {
    return CustomCombineStatus(*this, [](const std::shared_ptr<ContentNode<Instrument>>& node) {
      return node && node->content ? node->content->TradeStatus() : md::TradeStatus::UNKNOWN;
    });
  }
  return trade_status;
}

bool Instrument::IsTradingAllowed(bool continuous_only) const {
  md::TradeStatus s = TradeStatus();
  if (continuous_only || ProductClass() == md::ProductClass::COMBINE ||
      s != md::TradeStatus::AUCTION_ORDERING) {
    return s == md::TradeStatus::CONTINUOUS;
  }
  // CZCE takes auction orders only before anything has traded.
  if (ExchangeID() == "CZCE") return volume <= 0;
  return true;
}

std::string Instrument::MakeKey(std::string_view exchange_id, std::string_view instrument_id) {
  // Sized once and filled by plain copies: a symbol is built many times per order.
  std::string key(exchange_id.size() + 1 + instrument_id.size(), '.');
  if (!exchange_id.empty()) std::memcpy(key.data(), exchange_id.data(), exchange_id.size());
  if (!instrument_id.empty()) {
    std::memcpy(key.data() + exchange_id.size() + 1, instrument_id.data(), instrument_id.size());
  }
  return key;
}

md::TradeStatus Instrument::GetTradeStatus(const std::shared_ptr<ContentNode<Instrument>>& node,
                                           bool previous) {
  if (!node || !node->content) return md::TradeStatus::UNKNOWN;
  const Instrument& ins = *node->content;
  if (!previous) return ins.TradeStatus();
  auto previous_status = [](const std::shared_ptr<ContentNode<Instrument>>& linked) {
    return linked && linked->prev_commit_content ? linked->prev_commit_content->trade_status
                                                 : md::TradeStatus::UNKNOWN;
  };
  if (ins.ExchangeID() == "LT") return previous_status(ins.base->underlying.node);
  md::ProductClass product_class = ins.ProductClass();
  if (product_class == md::ProductClass::COMBINE) {
    return CombineStatus(previous_status(ins.base->leg1.node));
  }
  if (product_class == md::ProductClass::CUS_COMBINE) {
    return CustomCombineStatus(ins, [](const std::shared_ptr<ContentNode<Instrument>>& leg) {
      return GetTradeStatus(leg, true);
    });
  }
  return previous_status(node);
}

std::string Product::GetKey() const { return MakeKey(product_id, exchange_id); }

std::string Product::MakeKey(std::string_view product_id, std::string_view exchange_id) {
  return Instrument::MakeKey(product_id, exchange_id);
}

int64_t Exchange::GetDateTime() const {
  int64_t now = NowAsEpochNano();
  return time_offset == kUnsetOffset ? now : now + time_offset;
}

std::string KlineInfo::MakeKey(std::string_view symbol, int64_t duration) {
  std::string key(symbol);
  key.append("@").append(std::to_string(duration));
  return key;
}

}  // namespace hwlib::md

// The views tests' stand-ins for the market data service and the rate service (named apart from
// the front core's fakes, which the same test program links): instruments built
// by hand with their prices, multipliers and legs, and fixed rates per symbol and side.
#pragma once

#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <tuple>

#include "market/md_service.h"
#include "model/model_md.h"
#include "rates/rate_service.h"

namespace lm::testing {

inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

class ViewsMdService : public MdService {
 public:
  using InsPtr = std::shared_ptr<const hwlib::md::Instrument>;

  // A future (or any non-option class) of symbol "EXCH.ID".
  std::shared_ptr<hwlib::md::Instrument> AddFuture(const std::string& symbol, double multiplier, double pre_settlement,
                                                   hwlib::md::ProductClass cls = hwlib::md::ProductClass::FUTURE) {
    auto ins = std::make_shared<hwlib::md::Instrument>();
    const auto dot = symbol.find('.');
    auto product = std::make_shared<hwlib::md::ProductBase>();
    product->exchange_id = symbol.substr(0, dot);
    product->product_class = cls;
    product->volume_multiple = multiplier;
    product->product_id = "p";
    ins->base = std::make_shared<hwlib::md::InstrumentBase>();
    ins->base->product = product;
    ins->base->price_tick = 1;
    ins->symbol = symbol;
    ins->instrument_id = symbol.substr(dot + 1);
    ins->pre_settlement = pre_settlement;
    Put(ins);
    return ins;
  }

  // An option on underlying (already added); call when is_call.
  std::shared_ptr<hwlib::md::Instrument> AddOption(const std::string& symbol, double multiplier, double pre_settlement,
                                                   const std::string& underlying, double strike, bool is_call) {
    auto ins = AddFuture(symbol, multiplier, pre_settlement, hwlib::md::ProductClass::OPTION);
    ins->base->underlying = Node(underlying);
    ins->strike_price = strike;
    ins->option_class = is_call ? 1 : 2;
    return ins;
  }

  // A combination of two legs (already added, or left empty to test a missing leg).
  std::shared_ptr<hwlib::md::Instrument> AddCombine(const std::string& symbol, const std::string& leg1,
                                                    const std::string& leg2) {
    auto ins = AddFuture(symbol, 1, kNaN, hwlib::md::ProductClass::COMBINE);
    if (!leg1.empty()) ins->base->leg1 = Node(leg1);
    if (!leg2.empty()) ins->base->leg2 = Node(leg2);
    return ins;
  }

  // Sets the last price (a quote) of symbol: a new record, as the service would publish.
  void SetLast(const std::string& symbol, double last) {
    auto copy = std::make_shared<hwlib::md::Instrument>(*instruments_.at(symbol));
    copy->last_price = last;
    Put(copy);
    for (auto& [key, listener] : listeners_) listener(copy);
  }
  // Replaces symbol's record by a changed copy.
  template <typename F>
  void Change(const std::string& symbol, F change) {
    auto copy = std::make_shared<hwlib::md::Instrument>(*instruments_.at(symbol));
    change(*copy);
    Put(copy);
  }

  InsPtr GetInstrument(const std::string& symbol, bool) override {
    ++lookups;
    auto it = instruments_.find(symbol);
    return it == instruments_.end() ? nullptr : it->second;
  }
  InsPtr FindInstrument(const std::string& symbol) override { return GetInstrument(symbol, false); }
  void SetInstrumentChangeListener(const std::string& key, InstrumentListener listener) override {
    listeners_[key] = std::move(listener);
  }
  void SetQuoteStatusChangeListener(const std::string&, QuoteStatusListener) override {}
  void DeleteInstrumentChangeListener(const std::string& key) override { listeners_.erase(key); }
  void DeleteQuoteStatusChangeListener(const std::string&) override {}
  std::shared_ptr<hwlib::JrApi> Api() override { return nullptr; }
  void AddSubscribeSymbol(const std::string&) override {}

  long lookups = 0;

 private:
  void Put(const std::shared_ptr<hwlib::md::Instrument>& ins) {
    instruments_[ins->symbol] = ins;
    Node(ins->symbol)->content = ins;
  }
  std::shared_ptr<hwlib::ContentNode<hwlib::md::Instrument>> Node(const std::string& symbol) {
    auto& node = nodes_[symbol];
    if (!node) node = std::make_shared<hwlib::ContentNode<hwlib::md::Instrument>>(symbol);
    return node;
  }

  std::map<std::string, std::shared_ptr<const hwlib::md::Instrument>> instruments_;
  std::map<std::string, std::shared_ptr<hwlib::ContentNode<hwlib::md::Instrument>>> nodes_;
  std::map<std::string, InstrumentListener> listeners_;
};

// Rates by symbol: a margin rate per (direction, hedge) and a commission rate per offset,
// INVALID standing for any. An account listed in no_rates gets none.
class ViewsRateService : public RateService {
 public:
  using Direction = hwlib::future::Direction;
  using Hedge = hwlib::future::PositionHedgeType;
  using Offset = hwlib::future::Offset;

  void SetMargin(const std::string& symbol, double by_amount, double by_volume, Direction d = Direction::INVALID,
                 Hedge h = Hedge::INVALID) {
    margin[{symbol, d, h}] = Rate{by_volume, by_amount};
  }
  void SetCommission(const std::string& symbol, double by_amount, double by_volume, Offset o = Offset::INVALID) {
    commission[{symbol, o}] = Rate{by_volume, by_amount};
  }

  std::shared_ptr<const Rate> GetMarginRate(const std::string& user_key, int, const std::string& symbol, Direction d,
                                            Hedge h, std::string* err) override {
    if (user_key == no_rates) return Missing(err);
    for (auto key : {std::make_tuple(symbol, d, h), std::make_tuple(symbol, d, Hedge::INVALID),
                     std::make_tuple(symbol, Direction::INVALID, Hedge::INVALID)}) {
      auto it = margin.find(key);
      if (it != margin.end()) return std::make_shared<Rate>(it->second);
    }
    return Missing(err);
  }
  std::shared_ptr<const Rate> GetCommissionRate(const std::string& user_key, int, const std::string& symbol, Direction,
                                                Offset o, std::string* err) override {
    if (user_key == no_rates) return Missing(err);
    for (auto key : {std::make_tuple(symbol, o), std::make_tuple(symbol, Offset::INVALID)}) {
      auto it = commission.find(key);
      if (it != commission.end()) return std::make_shared<Rate>(it->second);
    }
    return Missing(err);
  }
  void SetMarginRateChangeListener(const std::string&, MarginChangeListener) override {}
  void DeleteMarginRateChangeListener(const std::string&) override {}
  void SetCommissionRateChangeListener(const std::string&, CommissionChangeListener) override {}
  void DeleteCommissionRateChangeListener(const std::string&) override {}
  bool Loaded(std::string*) const override { return true; }

  std::map<std::tuple<std::string, Direction, Hedge>, Rate> margin;
  std::map<std::tuple<std::string, Offset>, Rate> commission;
  std::string no_rates;

 private:
  static std::shared_ptr<const Rate> Missing(std::string* err) {
    if (err) *err = "no rate";
    return nullptr;
  }
};

}  // namespace lm::testing

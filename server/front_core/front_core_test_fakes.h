// Test-only fakes of the market-data and rate services, and a tiny views builder that
// stands in for the views library: it stores trades (as the trade view must) and records
// every callback it receives.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "front_core/account_helpers.h"
#include "front_core/front_core.h"
#include "front_core/front_core_json.h"
#include "front_core/journal_extra.h"
#include "market/md_service.h"
#include "model/model_md.h"
#include "rates/rate_service.h"

namespace lm::testing {

// Quotes move only when a test calls Publish. The instrument and listener maps are public, so a
// test can also inspect or change them directly.
class FakeMdService : public MdService {
 public:
  // Adds (or replaces) an instrument "<exchange>.<id>" of the given class and prices.
  std::shared_ptr<hwlib::md::Instrument> Add(const std::string& exchange, const std::string& id,
                                             hwlib::md::ProductClass cls, double multiple, int price_decs = 2) {
    // The nested base and product are written straight away, so this relies on a
    // default-constructed Instrument already owning both.
    auto ins = std::make_shared<hwlib::md::Instrument>();
    ins->base->product->exchange_id = exchange;
    // The product id is everything before the first digit: "rb2501" gives "rb". An id with no
    // digit is kept whole, because find_first_of then returns npos and substr takes the full
    // string.
    ins->base->product->product_id = id.substr(0, id.find_first_of("0123456789"));
    ins->base->product->product_class = cls;
    ins->base->product->volume_multiple = multiple;
    ins->base->product->price_decs = price_decs;
    ins->instrument_id = id;
    ins->symbol = exchange + "." + id;
    // Adding the same symbol again swaps the pointer in the map; holders of the earlier instrument
    // keep the earlier object. The returned pointer is the stored object itself, so a test can
    // edit its prices in place and then call Publish.
    instruments[ins->symbol] = ins;
    return ins;
  }
  // Tells the listeners that the instrument's quote changed.
  void Publish(const std::shared_ptr<const hwlib::md::Instrument>& ins) {
    // Listeners run synchronously on the caller's thread, in key order, so their effects are
    // visible once Publish returns. A listener must not delete its own key during the call, as
    // that would invalidate the loop's iterator.
    for (auto& [key, listener] : listeners) listener(ins);
  }

  std::shared_ptr<const hwlib::md::Instrument> GetInstrument(const std::string& symbol, bool) override {
    auto it = instruments.find(symbol);
    // An unknown symbol yields null rather than a placeholder instrument.
    return it == instruments.end() ? nullptr : it->second;
  }
  std::shared_ptr<const hwlib::md::Instrument> FindInstrument(const std::string& symbol) override {
    return GetInstrument(symbol, false);
  }
  void SetInstrumentChangeListener(const std::string& key, InstrumentListener listener) override {
    // There is one listener per key: registering again under the same key replaces the earlier
    // one.
    listeners[key] = std::move(listener);
  }
  // Quote status listeners are dropped, so a test never sees a status callback from this fake.
  void SetQuoteStatusChangeListener(const std::string&, QuoteStatusListener) override {}
  void DeleteInstrumentChangeListener(const std::string& key) override { listeners.erase(key); }
  void DeleteQuoteStatusChangeListener(const std::string&) override {}
  std::shared_ptr<hwlib::JrApi> Api() override { return nullptr; }
  void AddSubscribeSymbol(const std::string&) override {}

  std::map<std::string, std::shared_ptr<hwlib::md::Instrument>> instruments;
  std::map<std::string, InstrumentListener> listeners;
};

// Both rate getters ignore their arguments and return a fresh default Rate, never null, leaving
// the error string untouched. Change listeners are only stored: no method here fires them, so a
// test that wants a rate change calls an entry of the public maps itself.
class FakeRateService : public RateService {
 public:
  std::shared_ptr<const Rate> GetMarginRate(const std::string&, int, const std::string&, hwlib::future::Direction,
                                            hwlib::future::PositionHedgeType, std::string*) override {
    return std::make_shared<Rate>();
  }
  std::shared_ptr<const Rate> GetCommissionRate(const std::string&, int, const std::string&, hwlib::future::Direction,
                                                hwlib::future::Offset, std::string*) override {
    return std::make_shared<Rate>();
  }
  void SetMarginRateChangeListener(const std::string& key, MarginChangeListener listener) override {
    margin_listeners[key] = std::move(listener);
  }
  void DeleteMarginRateChangeListener(const std::string& key) override { margin_listeners.erase(key); }
  void SetCommissionRateChangeListener(const std::string& key, CommissionChangeListener listener) override {
    commission_listeners[key] = std::move(listener);
  }
  void DeleteCommissionRateChangeListener(const std::string& key) override { commission_listeners.erase(key); }
  bool Loaded(std::string*) const override { return true; }

  std::map<std::string, MarginChangeListener> margin_listeners;
  std::map<std::string, CommissionChangeListener> commission_listeners;
};

// Fixed rates for the real views: margin 10% of the traded amount, commission 2 per lot.
class FixedRates : public FakeRateService {
 public:
  std::shared_ptr<const Rate> GetMarginRate(const std::string&, int, const std::string&, hwlib::future::Direction,
                                            hwlib::future::PositionHedgeType, std::string*) override {
    // The second member is the share of the traded amount: 1 lot at 3500 with a multiple of 10 is
    // 35000, so 0.1 stands for a margin of 3500. The first member, the amount per lot, stays 0.
    return std::make_shared<Rate>(Rate{0, 0.1});
  }
  std::shared_ptr<const Rate> GetCommissionRate(const std::string&, int, const std::string&, hwlib::future::Direction,
                                                hwlib::future::Offset, std::string*) override {
    // Here the per-lot member is used and the share is 0, so 3 lots stand for a commission of 6
    // whatever the price.
    return std::make_shared<Rate>(Rate{2, 0});
  }
};

// What the test views saw, in order ("trade:<key>", "order:<key>", "transfer:<user>", ...).
struct Trace {
  // Callbacks append to it through a shared pointer, so a test keeps its own pointer and reads the
  // events after driving the core.
  std::vector<std::string> events;
};

// A builder whose "views" keep the bookkeeping a test can check by hand: the trade view
// stores trades and adds their keys to the order; the account view books transfers and
// commission adjustments; positions count traded lots; accounts book a flat commission
// of 1 per lot.
inline FrontCoreViewsBuilder TestBuilder(std::shared_ptr<Trace> trace) {
  // The returned builder registers its callbacks on `self` and writes into `db`. The market-data,
  // rate, role and logger arguments are ignored, so nothing booked here depends on a quote or a
  // rate.
  return [trace](std::shared_ptr<FrontCoreInterface> self, std::shared_ptr<MdService>, std::shared_ptr<RateService>,
                 std::shared_ptr<UserGroupRole>, std::shared_ptr<FrontCoreDb> db, std::atomic<bool>* snap_changed,
                 jotlog::Logger&) {
    FrontCoreParts parts;
    // The callbacks hold the database weakly, so registering them does not prolong its life. They
    // use the locked pointer directly, so they must only run while the database still exists.
    std::weak_ptr<FrontCoreDb> weak_db = db;
    // Trades and transfers both build their key here, so they land on the same CNY account of the
    // user.
    auto account_key = [](const std::string& user_key) {
      return hwlib::future::AccountBase::MakeKey(user_key, 0, "CNY");
    };
    // Every account change goes through this helper: the edit runs first, then RegulateAccount on
    // the edited record, both inside one ReplaceRecord call. The snapshot flag is raised only
    // afterwards, so whoever reacts to it finds the new figures already stored.
    auto book = [weak_db, snap_changed](const std::string& key, const std::function<void(LmAccount&)>& change) {
      auto db = weak_db.lock();
      db->ReplaceRecord<LmAccount>(key, [&](std::shared_ptr<LmAccount> a) {
        change(*a);
        RegulateAccount(a);
      });
      snap_changed->exchange(true);
    };
    // One trade touches four records in turn: the trade, its order, the position and the account.
    // The trace event comes last, so once it is present all four writes are done. Nothing checks
    // for repeats: the same trade delivered twice is counted twice in the position and the
    // commission.
    self->RegisterInputTrade([weak_db, trace, book, account_key](const std::shared_ptr<LmTrade>& trade) {
      auto db = weak_db.lock();
      db->ReplaceRecord(std::shared_ptr<const LmTrade>(trade));
      const std::string order_key = hwlib::future::OrderBase::MakeKey(std::string_view(trade->user_key), trade->order_id);
      // The order is found by user and order id, the same key InputTestOrder uses, so a trade
      // entered for order "1" is attached to the order entered as "1".
      db->ReplaceRecord<LmOrder>(order_key, [&](std::shared_ptr<LmOrder> o) { o->trade_key_set.insert(trade->GetKey()); });
      const std::string position_key =
          hwlib::future::PositionBase::MakeKey(std::string_view(trade->user_key), 0, trade->Symbol());
      // The identifying fields are written on every trade, so there is no separate path for a
      // position's first trade.
      db->ReplaceRecord<LmPosition>(position_key, [&](std::shared_ptr<LmPosition> p) {
        p->user_key = trade->user_key;
        p->exchange_id = trade->exchange_id;
        p->instrument_id = trade->instrument_id;
        auto* sub = GetSubPos(trade->direction, trade->offset, trade->hedge_flag, p);
        // OPEN adds and every other offset subtracts, always in today's volume: an open of 3 and
        // then a close of 1 that GetSubPos maps to the same part leave 3 - 1 = 2. Yesterday's
        // volume is not touched.
        sub->volume_today += trade->offset == hwlib::future::Offset::OPEN ? trade->volume : -trade->volume;
      });
      const double lots = trade->volume;
      book(account_key(std::string(trade->user_key)), [lots](LmAccount& a) { a.commission += lots; });
      trace->events.push_back("trade:" + trade->GetKey());
    });
    self->RegisterInputOrder([trace](const std::shared_ptr<const LmOrder>& order) {
      trace->events.push_back("order:" + order->GetKey());
    });
    self->RegisterInputExecOrder([trace](std::shared_ptr<const LmExecOrder> exec_order) {
      // The exchange id is part of the event, so a test can tell a callback made before that id
      // was known, which ends in a bare colon, from one made after.
      trace->events.push_back("exec_order:" + exec_order->GetKey() + ":" + exec_order->exchange_exec_order_sysid);
    });
    self->RegisterInputTransfer([trace, book, account_key](const hwlib::future::TransferMoney& t, long) {
      const double amount = t.amount;
      const bool deposit = t.is_deposit;
      // The conditional picks the field itself, not a copy, so += changes the account. The amount
      // is added in both cases: a withdrawal of 500 raises withdraw by 500 and leaves deposit
      // alone.
      book(account_key(t.user_key), [amount, deposit](LmAccount& a) { (deposit ? a.deposit : a.withdraw) += amount; });
      trace->events.push_back("transfer:" + t.user_key);
    });
    self->RegisterInputAdjustCommission([trace, book](const std::string& key, double amount) {
      // The key received here is already a full account key, so it is used as it is instead of
      // going through account_key.
      book(key, [amount](LmAccount& a) { a.adjust_commission += amount; });
      trace->events.push_back("adjust:" + key);
    });
    self->RegisterSetStatus([trace](int day, const CoreStatus&) { trace->events.push_back("status:" + std::to_string(day)); });
    self->RegisterInputQuote([trace](const std::string& symbol) { trace->events.push_back("quote:" + symbol); });
    self->RegisterInputMargin([trace](long group, const std::string& symbol, const hwlib::future::Direction&,
                                      const hwlib::future::PositionHedgeType&) {
      trace->events.push_back("margin:" + std::to_string(group) + ":" + symbol);
    });
    self->RegisterInputCommission([trace](long group, const std::string& symbol, const hwlib::future::Direction&,
                                          const hwlib::future::Offset&) {
      trace->events.push_back("commission:" + std::to_string(group) + ":" + symbol);
    });
    // Refuses every order with a fixed text, which lets a test recognise that a rejection came
    // from this checker. The message pointer may be null.
    parts.check_order = [](const hwlib::future::InsertOrder&, std::string* msg) {
      if (msg) *msg = "checker says no";
      return false;
    };
    return parts;
  };
}

// Enters `user`'s order `id` on SHFE.rb2501 as a BUY OPEN speculation order with the given
// status and volumes; `more`, when given, sets further fields (or other values) last.
inline void InputTestOrder(FrontCore& core, const std::string& user, const std::string& id,
                           hwlib::future::OrderStatus status, int orign, int left, bool skip = false,
                           const std::function<void(LmOrder&)>& more = nullptr) {
  // The key is computed from `user` and `id` before the callback runs, so a `more` that changes
  // user_key or order_id changes the record's fields but not the key it is entered under.
  core.InputOrder(hwlib::future::OrderBase::MakeKey(user, id),
                  [=](std::shared_ptr<LmOrder>& o) {
                    o->user_key = user;
                    o->order_id = id;
                    o->exchange_id = "SHFE";
                    o->instrument_id = "rb2501";
                    o->direction = hwlib::future::Direction::BUY;
                    o->offset = hwlib::future::Offset::OPEN;
                    o->hedge_flag = hwlib::future::OrderHedgeFlag::SPECULATION;
                    o->status = status;
                    o->volume_orign = orign;
                    // The traded part is implied by the two volumes: orign 5 with left 2 describes
                    // an order with 3 lots filled. The pair is not checked against `status`.
                    o->volume_left = left;
                    if (more) more(*o);
                  },
                  skip);
}

// Enters trade `trade_id` of `volume` at 3500 for `user`'s order `order_id` (exchange order id
// "x" + order_id) on SHFE.rb2501, BUY OPEN speculation; `more`, when given, sets further fields last.
inline void InputTestTrade(FrontCore& core, const std::string& user, const std::string& order_id,
                           const std::string& trade_id, int volume, bool skip = false,
                           const std::function<void(LmTrade&)>& more = nullptr) {
  // The key combines user, trade id and exchange order id, and the callback fills the same three
  // values, so key and fields agree unless `more` alters them. For order "7" the exchange order id
  // is "x7", while order_id stays "7".
  core.InputTrade(hwlib::future::TradeBase::MakeKey(user, trade_id, "x" + order_id),
                  [=](std::shared_ptr<LmTrade>& t) {
                    t->user_key = user;
                    t->order_id = order_id;
                    t->exchange_trade_id = trade_id;
                    t->exchange_order_id = "x" + order_id;
                    t->exchange_id = "SHFE";
                    t->instrument_id = "rb2501";
                    t->direction = hwlib::future::Direction::BUY;
                    t->offset = hwlib::future::Offset::OPEN;
                    t->hedge_flag = hwlib::future::OrderHedgeFlag::SPECULATION;
                    t->volume = volume;
                    t->price = 3500;
                    if (more) more(*t);
                  },
                  skip);
}

// Every node of the six replayable kinds, keyed "<kind>:<key>": its JSON form followed by
// the journal's extra fields, so two cores can be compared record by record.
inline std::map<std::string, std::string> RecordContents(FrontCore& core) {
  std::map<std::string, std::string> out;
  auto reader = core.GetDb()->GetReader(0);
  // The tag argument only carries the record type into the generic lambda; its value is never
  // read.
  auto add = [&](const char* kind, auto tag) {
    using T = decltype(tag);
    for (const auto& [key, node] : reader->GetNodeMap<T>()) {
      // Nodes without content are left out, so such a node compares equal to a key the other core
      // does not have at all.
      if (node->content) {
        // The kind prefix keeps equal keys of different kinds apart, and the sorted map makes the
        // comparison independent of the order in which records were entered.
        out[std::string(kind) + ":" + std::string(key)] = ToFrontCoreJson(*node->content) + JournalExtra(*node->content);
      }
    }
  };
  // Bank and transfer log records are not among these kinds, so a difference there does not show
  // in the result.
  add("account", LmAccount{});
  add("position", LmPosition{});
  add("order", LmOrder{});
  add("trade", LmTrade{});
  add("exec_order", LmExecOrder{});
  add("notice", LmNotice{});
  return out;
}

}  // namespace lm::testing

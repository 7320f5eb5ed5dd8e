/*
 * Turns a written name into an instrument record of the trading client's node database, building
 * the record from the name itself when the database has none. A name goes through GetSymbol and
 * Lookup to Generate, which calls Lookup again for legs and underlyings and ends in Store or in an
 * unstored placeholder. Subscribe takes quote handles for stored nodes, and GetInstrument
 * remembers their names so that later calls skip the whole path. Commits come back through two
 * views to the keyed listeners.
 */
#include "market/md_service_impl.h"

#include <atomic>
#include <cstdlib>
#include <limits>
#include <utility>
#include <vector>

#include "market/md_symbol.h"
#include "foundation/soft_assert.h"
#include "model/model_md_command.h"
#include "trading_client/trading_node_db.h"

namespace lm {
namespace {

// The number keys a service's commit callbacks and starts its subscribe id ("1obj", "2obj"), so
// two services over one client share neither.
std::atomic<uint64_t> g_instance_counter{0};

// The whole text must be a number: "3000" gives 3000, "7x" gives NaN. Empty text is caught first
// because strtod would leave end on the terminating zero and the strike would read as 0.
double ReadStrike(const std::string& text) {
  if (text.empty()) return std::numeric_limits<double>::quiet_NaN();
  char* end = nullptr;
  double value = std::strtod(text.c_str(), &end);
  return end != nullptr && *end == '\0' ? value : std::numeric_limits<double>::quiet_NaN();
}

}  // namespace

std::shared_ptr<MdService> MdService::Create(jotlog::Logger& logger, std::shared_ptr<hwlib::JrApi> api,
                                             bool test_mode) {
  return std::make_shared<MdServiceImpl>(logger, std::move(api), test_mode);
}

// A failed assertion returns with db_ null and no views; the public look-ups test db_ for that
// state.
MdServiceImpl::MdServiceImpl(jotlog::Logger& logger, std::shared_ptr<hwlib::JrApi> api, bool test_mode)
    : logger_(logger.With("c2", "md_service").Clone()), test_mode_(test_mode), api_(std::move(api)) {
  if (!LM_SOFT_ASSERT_TEXT(logger_, api_ != nullptr, "m_api != nullptr")) return;
  db_ = api_->GetNodeDb();
  if (!LM_SOFT_ASSERT_TEXT(logger_, db_ != nullptr, "m_db != nullptr")) return;
  const std::string number = std::to_string(++g_instance_counter);
  auto generate = std::make_shared<hwlib::md::GenerateInsTable>();
  generate->time_out_interval = 10000;
  generate->start_year = 2021;
  bool need_table = test_mode_;
  if (!test_mode_) {
    auto subscribe = std::make_shared<hwlib::md::SubscribeObjectInfo>();
    subscribe->time_out_interval = 30000;
    subscribe->subscribe_id = number + "obj";
    using hwlib::md::ProductClass;
    subscribe->product_class_filter = {ProductClass::FUTURE, ProductClass::CONT, ProductClass::OPTION,
                                       ProductClass::COMBINE, ProductClass::INDEX};
    subscribe->expired_type = hwlib::md::ExpiredType::NOT_EXPIRED;
    subscribe->has_night = hwlib::md::HasNight::NOT_SET;
    hwlib::SyncRequest(api_, subscribe);
    if (subscribe->result_code != 0) {
      logger_.With("UserCommand", "SubscribeObjectInfo").With("result_code", subscribe->result_code)
          .Warning("订阅合约信息失败, 启用本地模拟合约服务");
      need_table = true;
    }
  }
  // Test mode and a failed subscription share this path. The table is in the database when the
  // constructor returns, so the first look-up can find its contracts.
  if (need_table) {
    api_->Send(generate);
    api_->RunOnce(0);
  }
  auto reader = db_->GetReader(0);
  session_view_ = reader->CreateView<hwlib::md::Session>(nullptr, nullptr);
  session_view_->AfterCommit(number, [this](const auto& node, bool) { OnSession(node); });
  instrument_view_ = reader->CreateView<hwlib::md::Instrument>(hwlib::ReuseViewKey::kInstrument, true, nullptr);
  instrument_view_->AfterCommit(number, [this](const auto& node, bool) {
    // The copy lets a listener add or delete entries, its own included, without breaking the loop;
    // one deleted during the round is still called in it. Calls go in key order, not in order of
    // registration.
    auto listeners = instrument_listeners_;
    for (const auto& [key, listener] : listeners) listener(node->content);
  });
}

MdServiceImpl::~MdServiceImpl() = default;

void MdServiceImpl::OnSession(const std::shared_ptr<hwlib::ContentNode<hwlib::md::Session>>& node) {
  // The first record of a run has no earlier committed content: nothing to compare.
  if (!node->content || !node->prev_commit_content) return;
  const int before = node->prev_commit_content->status;
  // Repeating 2 notifies nobody, and neither does going from 2 back to 1.
  if ((before == 0 || before == 1) && node->content->status == 2) {
    auto listeners = quote_status_listeners_;
    for (const auto& [key, listener] : listeners) listener();
  }
}

std::shared_ptr<const hwlib::md::Instrument> MdServiceImpl::GetInstrument(const std::string& symbol, bool) {
  if (!db_) return std::make_shared<hwlib::md::Instrument>();
  // The key is the name as written, so "rb2301" and "SHFE.rb2301" are two entries for one node. A
  // hit reads the node's present content, which is how price changes show up here.
  if (auto known = by_name_.find(symbol); known != by_name_.end() && known->second->content) {
    return known->second->content;
  }
  auto node = GetInstrumentNode(GetSymbol(symbol, db_));
  Subscribe(node);
  // Subscribe skips placeholders, so they are not remembered: an unknown name is worked out again
  // on each call and is found once the database holds it.
  if (node->content && subscribed_nodes_.count(node.get())) {
    // Names come from clients too: the table is bounded, emptied when full.
    constexpr std::size_t kMaxNames = 100000;
    if (by_name_.size() >= kMaxNames) by_name_.clear();
    by_name_[symbol] = node;
  }
  return node->content;
}

std::shared_ptr<const hwlib::md::Instrument> MdServiceImpl::FindInstrument(const std::string& symbol) {
  if (!db_) return nullptr;
  auto node = db_->GetReader(0)->GetNode<hwlib::md::Instrument>(GetSymbol(symbol, db_));
  return node ? node->content : nullptr;
}

void MdServiceImpl::AddSubscribeSymbol(const std::string& symbol) {
  if (!db_) return;
  Subscribe(GetInstrumentNode(GetSymbol(symbol, db_)));
}

void MdServiceImpl::Subscribe(const InstrumentNode& node) {
  // Every order looks its instrument up several times: a node subscribed once is done with.
  if (subscribed_nodes_.count(node.get())) return;
  // A placeholder is in no database: subscribing it would only grow the handle set.
  if (db_->GetReader(0)->GetNode<hwlib::md::Instrument>(node->key) != node) return;
  // Without a handle nothing is recorded and the next look-up tries again. The handles live as
  // long as the service and keep its subscriptions open.
  if (auto handle = api_->GetQuoteSubscriber()->SubscribeQuote(node)) {
    quote_handles_.insert(handle);
    // Held, so that the address stays this node's.
    subscribed_nodes_.emplace(node.get(), node);
  }
}

void MdServiceImpl::SetInstrumentChangeListener(const std::string& key, InstrumentListener listener) {
  instrument_listeners_[key] = std::move(listener);
}

void MdServiceImpl::SetQuoteStatusChangeListener(const std::string& key, QuoteStatusListener listener) {
  quote_status_listeners_[key] = std::move(listener);
}

void MdServiceImpl::DeleteInstrumentChangeListener(const std::string& key) { instrument_listeners_.erase(key); }

void MdServiceImpl::DeleteQuoteStatusChangeListener(const std::string& key) { quote_status_listeners_.erase(key); }

MdServiceImpl::InstrumentNode MdServiceImpl::GetInstrumentNode(const std::string& symbol) {
  return Lookup(symbol, Shape::kAny);
}

// Needs db_ set. A node without content counts as missing. The shape binds Generate, not a stored
// node: kSingle allows no legs, kFuture no underlying either.
MdServiceImpl::InstrumentNode MdServiceImpl::Lookup(const std::string& symbol, Shape shape) {
  auto node = db_->GetReader(0)->GetNode<hwlib::md::Instrument>(symbol);
  if (node && node->content) return node;
  return Generate(symbol, shape);
}

// A combination's legs are single instruments and an option's underlying is a future, so
// generation goes at most two levels deep whatever the name holds.
MdServiceImpl::InstrumentNode MdServiceImpl::Generate(const std::string& symbol, Shape shape) {
  // "SHFE.rb3001" splits into SHFE and rb3001; without a dot the whole text serves as both parts.
  const std::size_t dot = symbol.find('.');
  const std::string exchange = dot == std::string::npos ? symbol : symbol.substr(0, dot);
  const std::string id = dot == std::string::npos ? symbol : symbol.substr(dot + 1);
  auto ins = std::make_shared<hwlib::md::Instrument>();
  auto product = std::make_shared<hwlib::md::ProductBase>();
  ins->base->product = product;
  product->exchange_id = exchange;
  ins->instrument_id = id;
  ins->symbol = symbol;
  ins->built_from_symbol = 1;
  ins->base->price_tick = 1.0;
  bool well_formed = true;
  const std::size_t amp = id.find('&');
  if (amp == std::string::npos) {
    product->price_decs = 0;
    // Starting at index 4 keeps a P or C among the leading product letters from being taken for
    // the option marker. In "m3005-C-3000" the C is found at 6.
    const std::size_t put = id.size() > 4 ? id.find('P', 4) : std::string::npos;
    const std::size_t call = id.size() > 4 ? id.find('C', 4) : std::string::npos;
    // In "rb2301C1P1" the P at 8 wins and the underlying id is "rb2301C1". Without the shape test
    // its C would start another option one level deeper.
    if ((put == std::string::npos && call == std::string::npos) || shape == Shape::kFuture) {
      product->product_class = hwlib::md::ProductClass::FUTURE;
      product->product_id = TextBeforeDigit(id);
    } else {
      const std::size_t m = put != std::string::npos ? put : call;
      product->product_id = TextBeforeDigit(id) + "_O";
      product->product_class = hwlib::md::ProductClass::OPTION;
      ins->option_class = put != std::string::npos ? 2 : 1;
      std::string underlying_id;
      // For "m3005-C-3000" m is 6: the strike is read from 8 and the underlying is the first 5
      // characters, m3005. For "cu3005P7000" the strike starts at 7 and the underlying is cu3005.
      // As m is at least 4, m - 1 cannot wrap.
      if (m + 1 < id.size() && id[m + 1] == '-') {
        ins->strike_price = ReadStrike(id.substr(m + 2));
        underlying_id = id.substr(0, m - 1);
      } else {
        ins->strike_price = ReadStrike(id.substr(m + 1));
        underlying_id = id.substr(0, m);
      }
      ins->base->underlying = Lookup(exchange + "." + underlying_id, Shape::kFuture);
    }
  } else {
    const std::size_t space = id.find(' ');
    // "SP m2301&m2305" has its space at 2 and its '&' at 8, which gives the legs m2301 and m2305.
    // A text that fails is still marked COMBINE, but has no legs looked up and is not stored.
    well_formed = shape == Shape::kAny && space != std::string::npos && space < amp &&
                  id.find('&', amp + 1) == std::string::npos && id.find(' ', space + 1) == std::string::npos;
    product->product_class = hwlib::md::ProductClass::COMBINE;
    if (well_formed) {
      auto leg1 = Lookup(exchange + "." + id.substr(space + 1, amp - space - 1), Shape::kSingle);
      auto leg2 = Lookup(exchange + "." + id.substr(amp + 1), Shape::kSingle);
      const auto& a = *leg1->content;
      const auto& b = *leg2->content;
      ins->base->leg1 = leg1;
      ins->base->leg2 = leg2;
      // Leg prices are read once, when the record is built: 3100 and 3000 give 100. A NaN in
      // either leg makes the difference NaN.
      ins->pre_close = a.pre_close - b.pre_close;
      ins->pre_settlement = a.pre_settlement - b.pre_settlement;
      ins->last_price = a.last_price - b.last_price;
      ins->open = a.open - b.open;
      ins->base->price_tick = std::min(a.PriceTick(), b.PriceTick());
      product->price_decs = std::max(a.PriceDecs(), b.PriceDecs());
      product->product_id = id.substr(0, space + 1) + a.ProductID() + "&" + b.ProductID();
    }
  }
  if (well_formed && MayStore(*ins)) return Store(ins);
  // No commit will fill this node, so both content fields are set by hand and callers read it like
  // a stored one.
  auto placeholder = std::make_shared<hwlib::ContentNode<hwlib::md::Instrument>>(symbol);
  placeholder->content = ins;
  placeholder->commit_content = ins;
  return placeholder;
}

// An empty symbol and a full cap are refused in test mode too; past those, test mode takes any
// product.
bool MdServiceImpl::MayStore(const hwlib::md::Instrument& ins) const {
  if (ins.symbol.empty()) return false;
  if (stored_generated_ >= kMaxStoredGenerated) return false;
  if (test_mode_) return true;
  const auto& base = *ins.base;
  // A combination is judged by its legs. Comparing nodes, not just keys, rejects a leg that is a
  // placeholder.
  if (ins.ProductClass() == hwlib::md::ProductClass::COMBINE) {
    auto stored = [this](const auto& leg) {
      return leg.node && db_->GetReader(0)->GetNode<hwlib::md::Instrument>(leg.node->key) == leg.node;
    };
    return stored(base.leg1) && stored(base.leg2);
  }
  std::string product = ins.ProductID();
  // A generated option has product id "m_O"; the check uses the letters of its instrument id, so
  // m3005-C-3000 passes when product m is known.
  if (ins.ProductClass() == hwlib::md::ProductClass::OPTION) product = TextBeforeDigit(ins.InstrumentID());
  return db_->GetReader(0)->GetNode<hwlib::md::Product>(hwlib::md::Product::MakeKey(product, ins.ExchangeID())) !=
         nullptr;
}

MdServiceImpl::InstrumentNode MdServiceImpl::Store(const std::shared_ptr<hwlib::md::Instrument>& ins) {
  auto node = db_->ReplaceRecord(std::shared_ptr<const hwlib::md::Instrument>(ins));
  // Counts stores, not live records: deleting an instrument gives no place back.
  if (++stored_generated_ == kMaxStoredGenerated && !cap_reported_) {
    cap_reported_ = true;
    logger_.With("fun", "GetInstrumentNode").With("stored_generated", stored_generated_)
        .Warning("generated instrument cap reached: further unknown names get unstored placeholders");
  }
  const auto& product = *ins->base->product;
  const std::string exchange = product.ExchangeID();
  if (!product.product_id.empty()) {
    db_->ReplaceRecord<hwlib::md::Product>(
        hwlib::md::Product::MakeKey(product.ProductID(), exchange), [&](std::shared_ptr<hwlib::md::Product> p) {
          // An empty exchange_id marks a product record just created. An existing one keeps its
          // fields and gains the instrument, so values derived from a name do not overwrite it.
          if (p->exchange_id.empty()) {
            p->exchange_id = product.exchange_id;
            p->product_class = product.product_class;
            p->product_id = product.product_id;
            p->product_short_name = product.product_short_name;
          }
          p->instruments[ins->symbol] = node;
        });
  }
  db_->ReplaceRecord<hwlib::md::Exchange>(exchange, [&](std::shared_ptr<hwlib::md::Exchange> e) {
    e->exchange_id = product.exchange_id;
  });
  return node;
}

}  // namespace lm

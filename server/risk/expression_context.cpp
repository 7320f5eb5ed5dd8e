/*
 * Evaluates risk-rule texts against one set of variables, v_, which it fills from market data,
 * front accounts, positions, group members and the daily trading report. Setting an order or an
 * account first clears earlier figures; the update methods then refill one part of v_ each.
 * Evaluation refreshes only the time and the quotes, so a caller has to set the scope and update
 * whatever else a rule reads beforehand. Between the begin and end of a pass, member lists and
 * several group sums are kept, so that rules over the same group share the work.
 */
#include "risk/expression_context.h"

#include <cmath>
#include <limits>
#include <map>
#include <unordered_map>
#include <utility>

#include "base/date_time.h"
#include "db_tables/service_tables.h"
#include "db_tables/user_tables.h"
#include "extension/daily_trading_report.h"
#include "extension/option_calculator.h"
#include "foundation/key_prefix.h"
#include "front_core/front_core.h"
#include "front_core/front_core_db.h"
#include "front_views/front_core_calculator.h"
#include "market/backend.h"
#include "market/md_service.h"
#include "model/model_future_command.h"
#include "model/model_md.h"
#include "rates/trade_mode.h"
#include "expr/expression.h"
#include "risk/expression_variables.h"
#include "risk/risk_control_rule_manager.h"
#include "trading_client/jr_api.h"
#include "trading_client/trading_node_db.h"
#include "users/user_group_role.h"

namespace lm {
namespace {

// Stands for an unknown price. A direct comparison with it yields 0, so a rule such as price >
// limit does not fire on a quote that never arrived, which a 0 in its place could cause for price
// < limit.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// Compiled texts kept per context; beyond this many the cache starts again.
constexpr size_t kMaxCachedExpressions = 4096;

// Tells an instrument entry such as rb2405 from a product entry such as rb in
// SetPositionValidityScope.
bool HasDigit(const std::string& s) {
  for (char c : s) {
    if (c >= '0' && c <= '9') return true;
  }
  return false;
}

using InstrumentPtr = std::shared_ptr<const hwlib::md::Instrument>;

// Holds one scope at a time: v_, the two nodes and the caches are plain members changed without a
// lock, so calls on one context must not overlap. The services it is given may be null; the
// figures that depend on them then keep their starting values, are 0, or are NaN.
class ExpressionContextImpl : public ExpressionContext {
 public:
  ExpressionContextImpl(std::shared_ptr<Backend> backend, std::shared_ptr<MdService> md,
                        std::shared_ptr<FrontCore> front, std::shared_ptr<UserGroupRole> users,
                        std::shared_ptr<TradeModeConfigManager> modes, std::shared_ptr<RiskControlRuleManager> rules)
      : backend_(std::move(backend)),
        md_(std::move(md)),
        front_(std::move(front)),
        users_(std::move(users)),
        modes_(std::move(modes)),
        rules_(std::move(rules)) {
    // The backend's api is preferred and the market data's is the fallback. With neither,
    // reporter_ stays null, and cancel counts and declaration fees come out as 0.
    std::shared_ptr<hwlib::JrApi> api = backend_ ? backend_->Api() : nullptr;
    if (!api && md_) api = md_->Api();
    if (api) {
      reporter_ = hwlib::extension::DailyTradingReporter::Create(
          api, hwlib::extension::OptionCalculator::Create(api));
    }
  }

  ~ExpressionContextImpl() override {
    if (reporter_) reporter_->CleanUp();
  }

  // False means either that the rule did not fire or that its text does not compile; only the
  // second writes err, so a caller that needs to tell them apart passes an empty err and looks at
  // it afterwards.
  bool EvalBooleanExpression(const std::string& expression, long rule_id, std::string* err) override {
    const auto local = hwlib::EpochNanoToLocalDateTime(hwlib::NowAsEpochNano(), 8);
    // Packs the time into one number that grows through the day: 9:30:05 becomes 9 * 10000 + 30 *
    // 100 + 5 = 93005, so a rule can compare it with such a number directly.
    v_.server_time = local.calendar.tm_hour * 10000 + local.calendar.tm_min * 100 + local.calendar.tm_sec;
    // Quotes are read again for each evaluation, so a scope set once follows the market; accounts
    // and positions stay as the last update left them.
    UpdateExpQuote();
    // Points into the cache and is good until a later Compiled call empties it, so it is used at
    // once and not kept.
    const expr::Expression* compiled = Compiled(expression, err);
    if (!compiled) return false;
    // NaN counts as true here: a text that is just 0 / 0 fires, while 0 / 0 > 1 gives 0 and does
    // not.
    if (!expr::IsTrue(compiled->Value())) return false;
    // Done before returning, while v_ still holds the figures that made the rule fire; the next
    // update may overwrite them.
    RecordFiringValues(rule_id);
    return true;
  }

  // Makes an order the scope. The reset comes first, so a null order leaves cleared figures rather
  // than those of the order before.
  void SetInsertOrder(const hwlib::future::InsertOrder* order) override {
    ResetFigures();
    if (!order) return;
    ExpOrder& o = v_.order;
    o.user_key = order->user_key;
    o.exchange_id = order->exchange_id;
    o.instrument_id = order->instrument_id;
    const std::string symbol = o.Symbol();
    InstrumentPtr instrument = md_ ? md_->GetInstrument(symbol, false) : nullptr;
    if (instrument) {
      v_.scope_product_id = instrument->ProductID();
      // An unknown product leaves the order's product at its starting value.
      if (!v_.scope_product_id.empty()) o.product_id = v_.scope_product_id;
    }
    // Expressions know only numbers and texts, so enumerations go in as their numeric values;
    // RecordFiringValues turns them back into words.
    o.direction = static_cast<double>(order->direction);
    o.offset = static_cast<double>(order->offset);
    o.price_type = static_cast<double>(order->price_type);
    o.hedge_flag = static_cast<double>(order->hedge_flag);
    o.volume = order->volume;
    o.limit_price = order->limit_price;
    if (auto calculator = front_ ? front_->GetCalculator() : nullptr) {
      o.frozen_commission = calculator->CalcCommission(o.user_key, symbol, order->direction, order->offset,
                                                       order->limit_price, order->volume);
      // Without an instrument the margin is worked out from a NaN settlement price, not from 0,
      // which would look like a real price.
      o.frozen_margin = calculator->CalcMargin(o.user_key, symbol, order->direction, order->hedge_flag,
                                               instrument ? instrument->pre_settlement : kNaN, order->volume);
    }
    o.cancel_count = CancelCount(o.user_key, symbol);
    // Only the identity is copied. The group's cancel count stays at its starting value until
    // UpdateExpGroupOrder is called with a group.
    v_.group_order.user_key = o.user_key;
    v_.group_order.exchange_id = o.exchange_id;
    v_.group_order.instrument_id = o.instrument_id;
    if (md_ && md_->Api()) {
      // The node is kept rather than its content, so that UpdateExpQuote reads whatever content
      // the node holds at each evaluation.
      instrument_node_ = md_->Api()->GetNodeDb()->GetReader(0)->GetNode<hwlib::md::Instrument>(symbol);
    }
    if (front_) {
      account_node_ =
          front_->GetDb()->GetReader(0)->GetNode<LmAccount>(hwlib::future::AccountBase::MakeKey(o.user_key, 0, "CNY"));
    }
    // Has to come before the two position updates: the reset emptied investor_id, this call sets
    // it again from the account, and both look positions up under it.
    UpdateExpFrontAccount();
    UpdateExpFrontPosition(symbol);
    UpdateExpPositionByProduct();
  }

  // Narrows the position figures to an instrument or a product. It only zeroes the old figures and
  // sets the two scope ids; the position updates have to be called afterwards to fill them.
  void SetPositionValidityScope(std::string entry) override {
    // Figures of an earlier scope entry never pass for this one's.
    v_.front_by_instrument = PositionFigures();
    v_.group_by_instrument = PositionFigures();
    v_.front_by_product = PositionFigures();
    v_.group_by_product = PositionFigures();
    if (!HasDigit(entry)) {
      // A product alone names no instrument, so the instrument id is emptied and
      // UpdateExpGroupPosition then sums nothing.
      v_.scope_product_id = std::move(entry);
      v_.scope_instrument_id.clear();
      return;
    }
    InstrumentPtr instrument = FindScopeInstrument(entry);
    if (instrument) {
      v_.scope_instrument_id = instrument->InstrumentID();
      v_.scope_product_id = instrument->ProductID();
    } else {
      // An instrument that cannot be found still gives an id to match positions by: SHFE.rb2405
      // and rb2405 both leave rb2405. Its product stays unknown.
      const auto dot = entry.find('.');
      v_.scope_instrument_id = dot == std::string::npos ? entry : entry.substr(dot + 1);
      v_.scope_product_id.clear();
    }
  }

  // The argument is dropped: nothing in v_ is drawn from it, and ReportUserKey looks up a backend
  // account by name when it needs one.
  void SetBackendAccount(std::shared_ptr<BackendAccount>) override {}

  // Makes an account the scope, with no order and no instrument, so the quotes stay NaN. The money
  // figures still need a call to UpdateExpFrontAccount.
  void SetFrontAccount(std::shared_ptr<const LmAccount> account) override {
    ResetFigures();
    if (!account || !front_) return;
    account_node_ = front_->GetDb()->GetReader(0)->GetNode<LmAccount>(account->GetKey());
    // Set here already, so position updates find the account's positions even before
    // UpdateExpFrontAccount runs.
    if (account_node_ && account_node_->content) v_.investor_id = account_node_->content->InvestorID();
  }

  // Sums the members' cancel counts in the instrument of the current order, so SetInsertOrder has
  // to come first.
  void UpdateExpGroupOrder(long group_id) override {
    double sum = 0;
    const std::string symbol = v_.order.Symbol();
    for (const std::string& name : MemberNames(group_id)) sum += CancelCount(name, symbol);
    v_.group_order.cancel_count = sum;
  }

  // Without an account the earlier values stay in place, which right after a reset are the
  // starting ones.
  void UpdateExpFrontAccount() override {
    if (!account_node_ || !account_node_->content) return;
    const LmAccount& a = *account_node_->content;
    v_.investor_id = a.InvestorID();
    AccountValues& x = v_.account;
    x.available = a.available;
    x.balance = a.balance;
    x.credit = a.credit;
    x.deposit = a.deposit;
    x.withdraw = a.withdraw;
    x.deposit_withdraw = a.deposit - a.withdraw;
    x.frozen_margin = a.frozen_margin;
    x.frozen_commission = a.frozen_commission;
    x.margin = a.margin;
    x.commission = a.commission;
    x.position_profit = a.position_profit;
    x.close_profit = a.close_profit;
    x.pre_balance = a.pre_balance;
    x.risk_ratio = a.risk_ratio;
    x.ref_risk_ratio = a.ref_risk_ratio;
    // Profit after commission: 300 closed, 200 on open positions and 50 commission give 450.
    // UpdateExpGroupAccount uses the same sum per member.
    x.profit_total = a.close_profit + a.position_profit - a.commission;
    x.declaration_fee = AccountDeclarationFee(v_.investor_id);
  }

  // Adds up the members' CNY accounts. Within a pass the first call for a group does the work and
  // later ones copy its result, so account changes during the pass are not seen.
  void UpdateExpGroupAccount(long group_id) override {
    if (pass_) {
      auto it = group_account_cache_.find(group_id);
      if (it != group_account_cache_.end()) {
        v_.group_account = it->second;
        return;
      }
    }
    GroupAccountValues g;
    double balance = 0, margin = 0, frozen_margin = 0, frozen_commission = 0, equity = 0;
    auto reader = front_ ? front_->GetDb()->GetReader(0) : nullptr;
    for (const std::string& name : MemberNames(group_id)) {
      auto node = reader ? reader->GetNode<LmAccount>(hwlib::future::AccountBase::MakeKey(name, 0, "CNY")) : nullptr;
      // A member without an account adds nothing and does not spoil the sums of the others.
      if (!node || !node->content) continue;
      const LmAccount& a = *node->content;
      g.available += a.available;
      g.balance += a.balance;
      g.profit_total += a.position_profit + a.close_profit - a.commission;
      g.declaration_fee += AccountDeclarationFee(name);
      balance += a.balance;
      margin += a.margin;
      frozen_margin += a.frozen_margin;
      frozen_commission += a.frozen_commission;
      equity += a.client_equity;
    }
    // Ratios are taken from the sums, not averaged over members: 10 used of 100 and 90 used of 300
    // give 100 / 400 = 0.25, where the mean of the two ratios would be 0.2. The two ratios differ
    // only in their divisor, balance here and client equity below. With no member account both are
    // 0 / 0, NaN, and a direct comparison with them yields 0.
    g.ref_risk_ratio = (frozen_margin + margin + frozen_commission) / balance;
    g.risk_ratio = (frozen_margin + margin + frozen_commission) / equity;
    v_.group_account = g;
    if (pass_) group_account_cache_[group_id] = g;
  }

  // Looks up a single position by key, under the investor_id set earlier. The instrument comes
  // from entry, not from the scope ids in v_.
  void UpdateExpFrontPosition(const std::string& entry) override {
    // Zeroed first, so that each early return below means no position rather than the figures of
    // an earlier entry.
    v_.front_by_instrument = PositionFigures();
    InstrumentPtr instrument = FindScopeInstrument(entry);
    if (!instrument || instrument->GetKey().empty() || !front_) return;
    auto node = front_->GetDb()->GetReader(0)->GetNode<LmPosition>(
        hwlib::future::PositionBase::MakeKey(v_.investor_id, 0, instrument->GetKey()));
    if (!node || !node->content) return;
    v_.front_by_instrument = Figures(*node->content, v_.investor_id);
  }

  void UpdateExpGroupPosition(long group_id) override {
    // The scope is part of the key because one group has a different sum for each instrument; the
    // group id alone would hand one instrument's figures to another.
    const auto key = std::make_pair(group_id, v_.scope_instrument_id);
    if (pass_) {
      auto it = group_position_cache_.find(key);
      if (it != group_position_cache_.end()) {
        v_.group_by_instrument = it->second;
        return;
      }
    }
    PositionFigures sum;
    if (!v_.scope_instrument_id.empty()) {
      for (const std::string& name : MemberNames(group_id)) {
        // Takes at most one position per member, the first in key order with that instrument id.
        // The id is compared without its exchange.
        bool found = false;
        ForEachPosition(name, [&](const LmPosition& p) {
          if (found || p.InstrumentID() != v_.scope_instrument_id) return;
          found = true;
          sum.Add(Figures(p, name));
        });
      }
    }
    v_.group_by_instrument = sum;
    if (pass_) group_position_cache_[key] = sum;
  }

  // Spans all the account's positions whose instrument belongs to the scope's product, so with
  // product rb both rb2405 and rb2410 add to the sum.
  void UpdateExpPositionByProduct() override {
    PositionFigures sum;
    ForEachPosition(v_.investor_id, [&](const LmPosition& p) {
      if (ProductOf(p) == v_.scope_product_id) sum.Add(Figures(p, v_.investor_id));
    });
    v_.front_by_product = sum;
  }

  void UpdateExpGroupPositionByProduct(long group_id) override {
    const auto key = std::make_pair(group_id, v_.scope_product_id);
    if (pass_) {
      auto it = group_product_cache_.find(key);
      if (it != group_product_cache_.end()) {
        v_.group_by_product = it->second;
        return;
      }
    }
    PositionFigures sum;
    // ProductOf gives an empty text for an unknown instrument, so without this check an empty
    // scope would match those positions.
    if (!v_.scope_product_id.empty()) {
      for (const std::string& name : MemberNames(group_id)) {
        ForEachPosition(name, [&](const LmPosition& p) {
          if (ProductOf(p) == v_.scope_product_id) sum.Add(Figures(p, name));
        });
      }
    }
    v_.group_by_product = sum;
    if (pass_) group_product_cache_[key] = sum;
  }

  // Covers all positions of the account passed in, whatever the scope; call it for the account in
  // question before a rule reads these figures.
  void UpdateExpPositionByAll(std::string user_key) override {
    PositionFigures sum;
    ForEachPosition(user_key, [&](const LmPosition& p) { sum.Add(Figures(p, user_key)); });
    v_.front_by_all = sum;
  }

  // Not cached, so each call walks the positions again; in a pass only the member list is reused.
  void UpdateExpGroupPositionByAll(long group_id) override {
    PositionFigures sum;
    for (const std::string& name : MemberNames(group_id)) {
      ForEachPosition(name, [&](const LmPosition& p) { sum.Add(Figures(p, name)); });
    }
    v_.group_by_all = sum;
  }

  void BeginPass() override {
    // Needed even if no pass was open: MemberNames also stores lists outside a pass, and once
    // pass_ is set such an old list would be taken as current.
    EndPass();
    pass_ = true;
  }

  // Drops the cached results but leaves v_ as it is. Calling it with no pass open does no harm.
  void EndPass() override {
    pass_ = false;
    group_account_cache_.clear();
    group_position_cache_.clear();
    group_product_cache_.clear();
    members_cache_.clear();
  }

  // A live view, not a snapshot: later updates and evaluations show through the reference.
  const ExpressionVariables& Variables() const override { return v_; }

 private:
  // Failures are cached as well, so a text that does not compile is tried once and later calls
  // repeat its stored diagnostic.
  const expr::Expression* Compiled(const std::string& text, std::string* err) {
    auto it = compiled_.find(text);
    if (it == compiled_.end()) {
      // Empties the whole cache instead of choosing an entry to drop, which ends the life of all
      // expressions handed out before.
      if (compiled_.size() >= kMaxCachedExpressions) compiled_.clear();
      Entry entry;
      entry.expression = expr::Expression::Compile(text, v_.Tables(), &entry.error);
      it = compiled_.emplace(text, std::move(entry)).first;
    }
    if (!it->second.expression && err) *err = it->second.error;
    return it->second.expression.get();
  }

  // Tables 2 to 11 back to their starting values, quotes unknown (NaN).
  void ResetFigures() {
    // Each part is assigned in place. Compiled expressions are bound to these variables, so they
    // have to stay where they are.
    v_.investor_id.clear();
    v_.order = ExpOrder();
    v_.group_order = ExpOrder();
    const double n = kNaN;
    // One NaN for each of the sixteen values UpdateExpQuote fills. A field added to the quotes
    // needs one here too, to start out as unknown.
    v_.quote = QuoteValues{n, n, n, n, n, n, n, n, n, n, n, n, n, n, n, n};
    v_.account = AccountValues();
    v_.group_account = GroupAccountValues();
    v_.scope_instrument_id.clear();
    v_.scope_product_id.clear();
    v_.front_by_instrument = PositionFigures();
    v_.group_by_instrument = PositionFigures();
    v_.front_by_product = PositionFigures();
    v_.group_by_product = PositionFigures();
    // Without this, the next evaluation would fill the quotes from the earlier scope's instrument.
    instrument_node_.reset();
    account_node_.reset();
  }

  void UpdateExpQuote() {
    if (!instrument_node_ || !instrument_node_->content) return;
    const hwlib::md::Instrument& i = *instrument_node_->content;
    QuoteValues& q = v_.quote;
    q.price_tick = i.PriceTick();
    q.volume_multiple = i.VolumeMultiple();
    q.lower_limit = i.lower_limit;
    q.upper_limit = i.upper_limit;
    q.pre_close = i.pre_close;
    q.pre_settlement = i.pre_settlement;
    q.open = i.open;
    q.last = i.last_price;
    // An empty side of the book has no price but does have a volume, namely 0. A rule asking for a
    // bid volume below 5 therefore holds, while one comparing the bid price does not.
    q.bid_price1 = i.bid_price.empty() ? kNaN : i.bid_price[0];
    q.bid_volume1 = i.bid_volume.empty() ? 0 : i.bid_volume[0];
    q.ask_price1 = i.ask_price.empty() ? kNaN : i.ask_price[0];
    q.ask_volume1 = i.ask_volume.empty() ? 0 : i.ask_volume[0];
    q.highest = i.highest;
    q.lowest = i.lowest;
    q.volume = static_cast<double>(i.volume);
    q.open_interest = static_cast<double>(i.open_interest);
  }

  void RecordFiringValues(long rule_id) {
    if (!rules_) return;
    auto rule = rules_->GetRiskControlRule(rule_id);
    if (!rule) return;
    std::vector<std::any> values;
    const auto& tables = v_.Tables();
    for (const std::string& name : rule->expression_variables) {
      // Words that could not be a variable's name are passed over, and so are names no table
      // holds; the list of values can be shorter than the list of names.
      if (!expr::IsValidName(name)) continue;
      // Tables before kEnvironment are not searched. Among the others the first that holds the
      // name wins, as it does in Compile.
      for (size_t t = ExpressionVariables::kEnvironment; t < tables.size(); ++t) {
        const expr::SymbolTable::Entry* e = tables[t]->Find(name);
        if (!e) continue;
        if (e->kind == expr::SymbolTable::Kind::kText) {
          // Stored as a copy of the text, since the variable behind the pointer changes with the
          // next scope.
          values.emplace_back(*e->text);
        } else {
          const double value = e->kind == expr::SymbolTable::Kind::kNumber ? *e->number : e->constant;
          const std::string word = ExpressionVariables::EnumToString(e->name, static_cast<int64_t>(std::trunc(value)));
          // These four are recorded as words, so that a reader of the record does not see bare
          // enumeration numbers; other numbers are recorded as they are.
          const bool enumeration = e->name == "OrderDirection" || e->name == "OrderOffset" ||
                                   e->name == "OrderHedgeFlag" || e->name == "OrderPriceType";
          if (enumeration) {
            values.emplace_back(word);
          } else {
            values.emplace_back(value);
          }
        }
        break;
      }
    }
    rules_->RecordFiringValues(rule_id, std::move(values));
  }

  // An instrument by symbol ("SHFE.rb2405") or, without an exchange, by instrument id.
  InstrumentPtr FindScopeInstrument(const std::string& entry) {
    if (!md_ || entry.empty()) return nullptr;
    // With an exchange the symbol is looked up directly; only a bare id needs the walk below over
    // all instruments, which stops at the first match.
    if (entry.find('.') != std::string::npos) return md_->FindInstrument(entry);
    auto api = md_->Api();
    if (!api) return nullptr;
    for (const auto& [key, node] : api->GetNodeDb()->GetReader(0)->GetNodeMap<hwlib::md::Instrument>()) {
      if (node->content && node->content->instrument_id == entry) return node->content;
    }
    return nullptr;
  }

  std::string ProductOf(const LmPosition& p) {
    InstrumentPtr instrument = md_ ? md_->GetInstrument(p.Symbol(), false) : nullptr;
    return instrument ? instrument->ProductID() : std::string();
  }

  // The backend account the daily trading report files the account called name under.
  std::string ReportUserKey(const std::string& name) {
    auto trader = users_ ? users_->GetTrader(name) : nullptr;
    auto group = trader ? users_->GetGroup(trader->group_id) : nullptr;
    auto mode = group && modes_ ? modes_->GetTradeMode(group) : nullptr;
    if (!mode) return std::string();
    // A REAL account is filed under the id of its own backend account, a PROXY one under the
    // backend id set in its trade mode. Other modes give an empty key, which ReportItem takes as
    // no report.
    if (mode->mode == static_cast<int>(TradeMode::REAL)) {
      auto account = backend_ ? backend_->GetBackendAccount(name) : nullptr;
      return account ? std::to_string(account->id) : std::string();
    }
    if (mode->mode == static_cast<int>(TradeMode::PROXY)) return std::to_string(mode->backend_id);
    return std::string();
  }

  std::shared_ptr<const hwlib::extension::DailyTradingReportItem> ReportItem(const std::string& name,
                                                                            const std::string& symbol) {
    if (!reporter_ || !front_) return nullptr;
    const std::string user_key = ReportUserKey(name);
    if (user_key.empty()) return nullptr;
    // Items are filed by trading day, backend account and symbol, so the counts and fees read from
    // them are those of the current trading day.
    return reporter_->GetItem(hwlib::extension::DailyTradingReportItem::MakeKey(
        std::to_string(front_->GetTradingDay()), user_key, symbol));
  }

  double CancelCount(const std::string& name, const std::string& symbol) {
    auto item = ReportItem(name, symbol);
    return item ? item->order_cancel_count : 0;
  }

  double DeclarationFee(const std::string& name, const std::string& symbol) {
    // Checked before the lookup, so a report without fees costs no search for trader, group and
    // mode.
    if (!reporter_ || !reporter_->HasDeclarationFees()) return 0;
    auto item = ReportItem(name, symbol);
    return item ? item->declaration_fee : 0;
  }

  // Adds the fees of the symbols the account has positions in, by way of ForEachPosition, so it is
  // 0 for an account without any.
  double AccountDeclarationFee(const std::string& name) {
    if (!reporter_ || !reporter_->HasDeclarationFees()) return 0;
    double sum = 0;
    ForEachPosition(name, [&](const LmPosition& p) { sum += DeclarationFee(name, p.Symbol()); });
    return sum;
  }

  // The position gives all but the fee, which is found under name in the daily report; name has to
  // be the account that holds p.
  PositionFigures Figures(const LmPosition& p, const std::string& name) {
    PositionFigures f;
    f.volume_long = p.VolumeLong();
    f.volume_short = p.VolumeShort();
    f.volume_net = p.VolumeNet();
    f.float_profit = p.FloatProfit();
    f.position_profit = p.PositionProfit();
    f.close_profit = p.CloseProfit();
    f.declaration_fee = DeclarationFee(name, p.Symbol());
    return f;
  }

  // The positions of one user key, in key order: the view's keys start with user "|".
  template <typename F>
  void ForEachPosition(const std::string& user_key, F f) {
    if (!front_ || user_key.empty()) return;
    auto view = front_->GetPositionView();
    if (!view) return;
    ForEachWithPrefix(view->NodeMap(), UserKeyPrefix(user_key), [&](const auto& node) {
      // The prefix narrows the walk; the comparison makes sure the position itself belongs to this
      // user.
      if (node->content && node->content->UserKey() == user_key) f(*node->content);
    });
  }

  // The member accounts of a group: live front traders, and live backend traders whose
  // account is online unless the group trades PROXY.
  const std::vector<std::string>& MemberNames(long group_id) {
    // The result is a reference into the cache. Inserting other groups leaves it valid, but
    // EndPass ends it, and outside a pass another call for the same group rebuilds the list in
    // place.
    if (pass_) {
      auto it = members_cache_.find(group_id);
      if (it != members_cache_.end()) return it->second;
    }
    // Stored before the group is looked up, so in a pass an unknown group is remembered as having
    // no members.
    std::vector<std::string>& names = members_cache_[group_id];
    names.clear();
    auto group = users_ ? users_->GetGroup(group_id) : nullptr;
    if (!group) return names;
    auto mode = modes_ ? modes_->GetTradeMode(group) : nullptr;
    const bool proxy = mode && mode->mode == static_cast<int>(TradeMode::PROXY);
    for (const auto& [id, trader] : users_->GetDescendantTraders(group)) {
      if (!trader || trader->deleted) continue;
      // A trader of type INVALID is counted as a front trader, not left out.
      const bool front = trader->trader_type == TraderType::FRONT || trader->trader_type == TraderType::INVALID;
      const bool online_backend = trader->trader_type == TraderType::BACKEND && trader->status == 2 && !proxy;
      if (front || online_backend) names.push_back(trader->trader_name);
    }
    return names;
  }

  // Result of one compilation: either an expression, or null with the diagnostic in error.
  struct Entry {
    std::unique_ptr<expr::Expression> expression;
    std::string error;
  };

  std::shared_ptr<Backend> backend_;
  std::shared_ptr<MdService> md_;
  std::shared_ptr<FrontCore> front_;
  std::shared_ptr<UserGroupRole> users_;
  std::shared_ptr<TradeModeConfigManager> modes_;
  std::shared_ptr<RiskControlRuleManager> rules_;
  std::shared_ptr<hwlib::extension::DailyTradingReporter> reporter_;
  ExpressionVariables v_;
  std::shared_ptr<hwlib::ContentNode<hwlib::md::Instrument>> instrument_node_;
  std::shared_ptr<hwlib::ContentNode<LmAccount>> account_node_;
  // Declared after v_ and so destroyed before it, which keeps the bound variables alive as long as
  // the expressions that read them.
  std::unordered_map<std::string, Entry> compiled_;
  bool pass_ = false;
  // The three maps of sums are used only during a pass, whereas members_cache_ is written outside
  // one too, as the place its lists live.
  std::map<long, GroupAccountValues> group_account_cache_;
  std::map<std::pair<long, std::string>, PositionFigures> group_position_cache_;
  std::map<std::pair<long, std::string>, PositionFigures> group_product_cache_;
  std::map<long, std::vector<std::string>> members_cache_;
};

}  // namespace

std::shared_ptr<ExpressionContext> ExpressionContext::Create(std::shared_ptr<Backend> backend,
                                                             std::shared_ptr<MdService> md,
                                                             std::shared_ptr<FrontCore> front,
                                                             std::shared_ptr<UserGroupRole> users,
                                                             std::shared_ptr<TradeModeConfigManager> modes,
                                                             std::shared_ptr<RiskControlRuleManager> rules) {
  return std::make_shared<ExpressionContextImpl>(std::move(backend), std::move(md), std::move(front),
                                                 std::move(users), std::move(modes), std::move(rules));
}

}  // namespace lm

/*
 * Turns one broker settlement statement into typed records, or refuses it with a message.
 * InputSettlement splits the text into named sections, takes the customer number and trading day
 * from the header, then runs the section parsers in a fixed order and stops at the first failure.
 * Most of them resolve their columns once through Cells, which wraps GetIndex, and read every row
 * through it, so one unreadable number refuses the statement. Transfers come before the funds
 * because their totals are copied into the account, and trades, closes and positions draw product
 * data from the market data service through the Instrument cache. Results gather in members as
 * parsing goes, so a failed run can leave some of them filled.
 */
#include "settlement/settlement_parser.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <initializer_list>
#include <map>
#include <string_view>

#include "foundation/fail.h"
#include "market/md_service.h"
#include "model/model_md.h"

namespace lm {

namespace {

using hwlib::extension::ParseContent;
using hwlib::future::Direction;
using hwlib::future::Offset;
using hwlib::future::OrderHedgeFlag;
using hwlib::future::PositionHedgeType;

// These names serve both as exact keys into the split statement and as the section part of error
// messages, so changing one changes the lookup and the wording together.
constexpr const char* kHeader = "交易结算单";
constexpr const char* kTransfers = "出入金明细";
constexpr const char* kFunds = "资金状况";
constexpr const char* kTrades = "成交记录";
constexpr const char* kCloses = "平仓明细";
constexpr const char* kPositions = "持仓明细";
constexpr const char* kExercises = "行权明细";

bool Contains(std::string_view text, const char* word) { return text.find(word) != std::string_view::npos; }

// A finite double by the strtod rule; false for no number, a range error or nan/inf.
bool ReadDouble(const std::string& text, double* out) {
  const char* begin = text.c_str();
  char* end = nullptr;
  // strtod sets errno on a range error but does not clear it on success, so a stale ERANGE from an
  // earlier call would reject a good number.
  errno = 0;
  const double v = std::strtod(begin, &end);
  // strtod accepts the words nan and inf without an error, which is why finiteness is tested
  // separately. An end pointer still at the start means no digits were found, as with an empty
  // cell.
  if (end == begin || errno == ERANGE || !std::isfinite(v)) return false;
  *out = v;
  return true;
}

// A decimal 32-bit integer, leading blanks skipped and trailing text ignored.
bool ReadInt(const std::string& text, int* out) {
  const char* begin = text.c_str();
  char* end = nullptr;
  errno = 0;
  const long v = std::strtol(begin, &end, 10);
  // Where long is 64 bits wide, 3000000000 parses without ERANGE, so the int limits are checked
  // before the narrowing cast.
  if (end == begin || errno == ERANGE || v < INT_MIN || v > INT_MAX) return false;
  *out = static_cast<int>(v);
  return true;
}

// True when every figure is a number: sums and products of finite cells may not be.
bool AllFinite(std::initializer_list<double> figures) {
  return std::all_of(figures.begin(), figures.end(), [](double v) { return std::isfinite(v); });
}

// For the trades section this gives 结算单成交记录格式错误.
std::string FormatError(const char* section) { return std::string("结算单") + section + "格式错误"; }

// Reads the cells of one detail section strictly: the first failure leaves its message.
class Cells {
 public:
  // Only references and the section pointer are kept, so a Cells must not outlive the statement it
  // reads; each section parser makes its own as a local.
  Cells(SettlementParser& parser, const SettlementParser::Statement& statement, const char* section)
      : parser_(parser), statement_(statement), section_(section) {}

  // A missing column gives -1, which the readers below answer with the fallback. The fallback
  // passed at each call therefore decides whether a column is optional.
  int Index(const char* column) { return parser_.GetIndex(statement_, column, section_); }

  // The cell, or the fallback, without a copy.
  std::string_view Text(int index, const std::vector<std::string>& row, const char* fallback) {
    // The sign is tested before the cast, since -1 as size_t would become a huge index. The
    // returned view points into the row or at the fallback literal and owns nothing.
    if (index >= 0 && static_cast<size_t>(index) < row.size()) return row[static_cast<size_t>(index)];
    return fallback;
  }
  // A failure is remembered in ok_ and 0 is returned, so a caller can read a whole row and call
  // Check once. A fallback of "0.0" makes an absent column read as zero, while "" makes it fail; a
  // cell that is present but empty fails either way.
  double Number(int index, const std::vector<std::string>& row, const char* fallback) {
    double v = 0;
    if (!ReadDouble(Cell(index, row, fallback), &v)) ok_ = false;
    return v;
  }
  int Integer(int index, const std::vector<std::string>& row, const char* fallback) {
    int v = 0;
    if (!ReadInt(Cell(index, row, fallback), &v)) ok_ = false;
    return v;
  }
  // The cell as a string the number readers can take (no copy for a present cell).
  const std::string& Cell(int index, const std::vector<std::string>& row, const char* fallback) {
    if (index >= 0 && static_cast<size_t>(index) < row.size()) return row[static_cast<size_t>(index)];
    // The fallback is stored in a member so that a reference can be returned. That reference holds
    // only until the next call that needs a fallback, which is enough because Number and Integer
    // parse it at once.
    fallback_ = fallback;
    return fallback_;
  }
  // False with the section's format message once any number failed.
  bool Check(std::string* err) {
    if (ok_) return true;
    return Fail(err, FormatError(section_));
  }

 private:
  SettlementParser& parser_;
  const SettlementParser::Statement& statement_;
  const char* section_;
  std::string fallback_;
  // Never set back to true, so a bad number in an early row still fails a Check made after the
  // last one.
  bool ok_ = true;
};

}  // namespace

// The account is created here, so GetAccount returns a non-null pointer even before parsing. A
// null md is tolerated until a row needs an instrument, and then that row is refused as unknown.
SettlementParser::SettlementParser(std::shared_ptr<MdService> md, jotlog::Logger& logger)
    : account_(std::make_shared<LmAccount>()),
      md_(std::move(md)),
      logger_(logger.With("c3", "settlement_parser").Clone()) {}

bool SettlementParser::InputSettlement(const std::string& text, std::string* err) {
  if (text.empty()) return Fail(err, "结算单内容为空");
  // Tested before the split, so an oversized text costs no parsing.
  if (text.size() > kMaxStatementBytes) return Fail(err, "结算单内容过大");
  const Statement statement = hwlib::extension::SettlementParser::Parse(text);
  auto header = statement.find(kHeader);
  if (header == statement.end()) return Fail(err, "结算单缺少交易结算单信息");
  // A section the splitter could not read whole is refused, whichever it is.
  for (const char* section : {kHeader, kTransfers, kFunds, kTrades, kCloses, kPositions, kExercises}) {
    auto it = statement.find(section);
    // A section that is absent passes here; the funds parser later insists on its own section,
    // while the other detail parsers treat absence as nothing to read.
    if (it != statement.end() && !it->second.problems.empty()) return Fail(err, FormatError(section));
  }
  const auto customer = GetSettlementRows("客户号", header->second);
  // Only the first row's value counts, and an empty value is refused like a missing one.
  if (customer.empty() || customer.front().empty()) return Fail(err, "结算单缺少客户号和日期信息");
  user_key_ = customer.front();
  const auto days = GetSettlementRows("日期", header->second);
  const std::string day = days.empty() ? std::string() : days.front();
  // ReadInt alone would take a sign, leading blanks or trailing text, so a date written with
  // dashes would be read as its year. Requiring digits throughout rules that out, and ReadInt then
  // catches a digit string too long for an int.
  bool digits = !day.empty();
  for (char c : day) digits = digits && c >= '0' && c <= '9';
  int value = 0;
  if (!digits || !ReadInt(day, &value)) return Fail(err, "结算单日期信息错误");
  trading_day_ = value;
  // The && chain stops at the first parser that fails, so err keeps that parser's message.
  // ParseAccount must follow ParseTransferRecord, whose totals it copies.
  return ParseTransferRecord(statement, err) && ParseAccount(statement, err) && ParseTradeLog(statement, err) &&
         ParseCloseLog(statement, err) && ParsePositionLog(statement, err) && ParseExerciseStatement(statement, err);
}

// ---- columns and conversions ----

int SettlementParser::GetIndex(const Statement& statement, const std::string& column, const std::string& section) {
  auto it = statement.find(section);
  if (it == statement.end()) {
    logger_.With("fun", "GetIndex").With("table_name", section).Info("invalid table");
    return -1;
  }
  // A column is usable only if a title and at least one row exist; an empty section is logged and
  // answered with -1.
  const ParseContent& content = it->second;
  if (content.rows.empty() || content.titles.empty()) {
    logger_.With("fun", "GetIndex").Info("invalid row dates");
    return -1;
  }
  for (size_t i = 0; i < content.titles.size(); ++i) {
    if (content.titles[i] != column) continue;
    // The title exists but the first row has no cell under it. Leaving the loop lands on the same
    // log line and -1 as an unknown column.
    if (i >= content.rows.front().size()) break;
    return static_cast<int>(i);
  }
  logger_.With("fun", "GetIndex").Info("invalid column" + column);
  return -1;
}

int SettlementParser::GetIndexByColumnName(const std::string& title, const ParseContent& section) {
  if (section.rows.empty() || section.titles.empty()) return -1;
  for (size_t i = 0; i < section.titles.size(); ++i) {
    // Prefix match: asking for 保证金 also accepts a longer title such as 保证金占用. The first title that
    // matches decides, even when its cell is missing from the first row, so the order of titles
    // matters when two share a prefix.
    if (section.titles[i].compare(0, title.size(), title) != 0) continue;
    return i < section.rows.front().size() ? static_cast<int>(i) : -1;
  }
  return -1;
}

std::vector<std::string> SettlementParser::GetSettlementRows(const std::string& title, const ParseContent& section) {
  std::vector<std::string> out;
  const int index = GetIndexByColumnName(title, section);
  // Empty means the column is absent. Otherwise there is one value per row, in row order, which is
  // what lets callers use front() after an empty() test.
  if (index < 0) return out;
  // A later row too short for the column yields an empty value.
  for (const auto& row : section.rows) out.push_back(GetFiledValue(index, row, ""));
  return out;
}

std::string SettlementParser::GetFiledValue(int index, const std::vector<std::string>& row,
                                            const std::string& fallback) {
  if (index >= 0 && static_cast<size_t>(index) < row.size()) return row[static_cast<size_t>(index)];
  return fallback;
}

bool SettlementParser::IsDouble(const std::string& text) {
  double v = 0;
  return ReadDouble(text, &v);
}

OrderHedgeFlag SettlementParser::ConvertOrderHedgeFlagFromSettlement(std::string_view text) {
  // Substring tests, so extra text around the word does no harm. Text with neither word gives
  // INVALID and does not refuse the row.
  if (Contains(text, "投机")) return OrderHedgeFlag::SPECULATION;
  if (Contains(text, "套保")) return OrderHedgeFlag::HEDGE;
  return OrderHedgeFlag::INVALID;
}

Direction SettlementParser::ConvertDirectionFromSettlement(std::string_view text) {
  if (Contains(text, "买")) return Direction::BUY;
  if (Contains(text, "卖")) return Direction::SELL;
  return Direction::INVALID;
}

Offset SettlementParser::ConvertOffsetFromSettlement(std::string_view text) {
  if (Contains(text, "开")) return Offset::OPEN;
  // Must stay ahead of the plain 平 test, because 平昨 contains 平 and would otherwise become CLOSE.
  // 平今 has no case of its own and falls through to CLOSE.
  if (Contains(text, "平昨")) return Offset::CLOSE_YESTERDAY;
  if (Contains(text, "平")) return Offset::CLOSE;
  return Offset::INVALID;
}

std::string SettlementParser::ConvertExchangeIDFromSettlement(std::string_view text) {
  // Built once on first use. The transparent std::less<> lets find take the string_view without
  // building a string. Matching is exact, unlike the flag conversions above.
  static const std::map<std::string, std::string, std::less<>> kExchanges = {
      {"上期所", "SHFE"}, {"大商所", "DCE"}, {"郑商所", "CZCE"},
      {"中金所", "CFFEX"}, {"能源中心", "INE"}, {"广期所", "GFEX"}};
  auto it = kExchanges.find(text);
  // In the sections that look up instruments, an unlisted exchange leads to a symbol such as
  // UNKNOWN.x, so the row is judged by whether the market data knows that symbol.
  return it == kExchanges.end() ? "UNKNOWN" : it->second;
}

std::shared_ptr<const hwlib::md::Instrument> SettlementParser::Instrument(const std::string& exchange_id,
                                                                          const std::string& instrument_id,
                                                                          std::string* err) {
  const std::string symbol = exchange_id + "." + instrument_id;
  auto cached = instruments_.find(symbol);
  // Figures of a placeholder made up from the name would be stored as the broker's.
  auto instrument = cached != instruments_.end() ? cached->second : md_ ? md_->FindInstrument(symbol) : nullptr;
  // Null results are cached too. The earlier iterator is compared before the insert, which may
  // rehash the map and invalidate it.
  if (cached == instruments_.end()) instruments_.emplace(symbol, instrument);
  // A placeholder stays in the cache but is refused on every lookup, with the same message as an
  // unknown instrument.
  if (!instrument || instrument->built_from_symbol) {
    *err = "结算单合约" + instrument_id + "不存在";
    return nullptr;
  }
  return instrument;
}

// ---- sections ----

bool SettlementParser::ParseTransferRecord(const Statement& statement, std::string* err) {
  auto it = statement.find(kTransfers);
  if (it == statement.end()) return true;
  Cells cells(*this, statement, kTransfers);
  const int deposit_at = cells.Index("入金");
  const int withdraw_at = cells.Index("出金");
  const int note_at = cells.Index("说明");
  for (const auto& row : it->second.rows) {
    const double deposit = cells.Number(deposit_at, row, "0.0");
    const double withdraw = cells.Number(withdraw_at, row, "0.0");
    TransferRecord record;
    // Each row makes exactly one record. A positive 入金 makes it a deposit; anything else becomes a
    // withdrawal of the 出金 amount, which may be zero.
    if (deposit > 0) {
      record.transaction_type = TransferTransactionType::DEPOSIT;
      record.amount = deposit;
      deposit_ += deposit;
    } else {
      record.transaction_type = TransferTransactionType::WITHDRAW;
      record.amount = withdraw;
      withdraw_ += withdraw;
    }
    record.description = cells.Text(note_at, row, "");
    record.trading_day = trading_day_;
    record.id = -1;
    transfers_.push_back(std::move(record));
  }
  // Checked after the loop, because an unreadable cell was read as 0 and the record was stored
  // anyway; the false return is what tells the caller to discard them.
  if (!cells.Check(err)) return false;
  // Each amount is finite by now, but adding very large ones can still overflow to infinity.
  if (!AllFinite({deposit_, withdraw_})) return Fail(err, FormatError(kTransfers));
  return true;
}

bool SettlementParser::ParseAccount(const Statement& statement, std::string* err) {
  auto it = statement.find(kFunds);
  if (it == statement.end()) return Fail(err, "结算单缺少资金状况信息");
  LmAccount& a = *account_;
  a.user_key = user_key_;
  a.investor_id = user_key_;
  std::string problems;
  // Reads the first row's value under a title prefix. Failures are appended to problems, separated
  // by semicolons, and 0 is returned, so one refusal can name every missing or malformed funds
  // value at once.
  auto value = [&](const char* title) {
    const auto cells = GetSettlementRows(title, it->second);
    std::string message;
    double v = 0;
    if (cells.empty()) {
      message = std::string("结算单") + kFunds + "缺少" + title + "信息";
    } else if (!ReadDouble(cells.front(), &v)) {
      message = std::string("结算单") + kFunds + title + "格式错误";
    }
    if (!message.empty()) problems += (problems.empty() ? "" : ";") + message;
    return v;
  };
  a.margin = value("保证金");
  a.commission = value("手续费");
  a.pre_balance = value("期初结存");
  a.close_profit = value("平仓盈亏");
  a.position_profit = value("持仓盯市盈亏");
  a.client_equity = value("客户权益");
  a.balance = value("期末结存");
  a.available = value("可用资金");
  // The statement gives a percentage: 35.2 is stored as 0.352. A trailing percent sign is ignored
  // by the number reader.
  a.risk_ratio = value("风险度") * 0.01;
  const double premium_in = value("权利金收入");
  const double premium_out = value("权利金支出");
  a.option_buy_market_value = value("多头期权市值");
  a.option_sell_market_value = value("空头期权市值");
  // Must come before the derived figures, since a failed value stands as 0 until here.
  if (!problems.empty()) return Fail(err, problems);
  a.premium = premium_in - premium_out;
  a.option_market_value = a.option_buy_market_value + a.option_sell_market_value;
  a.deposit = deposit_;
  a.withdraw = withdraw_;
  // Margin 30000 on balance 100000 gives 0.3. A balance within 0.00001 of zero gives 0 instead of
  // a division that blows up.
  a.ref_risk_ratio = std::fabs(a.balance) < 1e-5 ? 0 : a.margin / a.balance;
  if (!AllFinite({a.premium, a.option_market_value, a.ref_risk_ratio})) return Fail(err, FormatError(kFunds));
  auto positions = statement.find(kPositions);
  if (positions != statement.end()) {
    // The floating profit is summed from the raw position rows, as ParsePositionLog has not run
    // yet. A missing section or column is accepted and adds nothing, but once the column exists
    // every row needs a readable value, because the fallback is empty.
    const int index = GetIndexByColumnName("浮动盈亏", positions->second);
    if (index >= 0) {
      for (const auto& row : positions->second.rows) {
        double v = 0;
        if (!ReadDouble(GetFiledValue(index, row, ""), &v)) return Fail(err, FormatError(kPositions));
        a.float_profit += v;
      }
      if (!std::isfinite(a.float_profit)) return Fail(err, FormatError(kPositions));
    }
  }
  return true;
}

bool SettlementParser::ParseTradeLog(const Statement& statement, std::string* err) {
  auto it = statement.find(kTrades);
  if (it == statement.end()) {
    logger_.With("fun", "ParseTradeLog").Info("skip parse tradelog");
    return true;
  }
  Cells cells(*this, statement, kTrades);
  // Brokers title the trade id either way; only a missing first title is worth a record.
  const auto& titles = it->second.titles;
  const bool by_seq = std::find(titles.begin(), titles.end(), "成交序号") != titles.end();
  const int id_at = cells.Index(by_seq ? "成交序号" : "成交编号");
  const int exchange_at = cells.Index("交易所");
  const int instrument_at = cells.Index("合约");
  const int volume_at = cells.Index("手数");
  const int price_at = cells.Index("成交价");
  const int commission_at = cells.Index("手续费");
  const int hedge_at = cells.Index("投/保");
  const int direction_at = cells.Index("买/卖");
  const int offset_at = cells.Index("开平");
  const int profit_at = cells.Index("平仓盈亏");
  trades_.clear();
  trades_.reserve(it->second.rows.size());
  for (const auto& row : it->second.rows) {
    DbTradeLog t;
    t.trading_day = trading_day_;
    t.exchange_trade_id = cells.Text(id_at, row, "");
    t.exchange_id = ConvertExchangeIDFromSettlement(cells.Text(exchange_at, row, ""));
    const std::string instrument_id(cells.Text(instrument_at, row, ""));
    t.instrument_id = instrument_id;
    t.volume = cells.Integer(volume_at, row, "0");
    t.price = cells.Number(price_at, row, "0.0");
    t.commission = cells.Number(commission_at, row, "0.0");
    t.hedge_flag = ConvertOrderHedgeFlagFromSettlement(cells.Text(hedge_at, row, ""));
    t.direction = ConvertDirectionFromSettlement(cells.Text(direction_at, row, ""));
    t.offset = ConvertOffsetFromSettlement(cells.Text(offset_at, row, ""));
    t.close_profit = cells.Number(profit_at, row, "0.0");
    // Checked before the instrument lookup, so a malformed row is reported as a format error and
    // not as an unknown contract.
    if (!cells.Check(err)) return false;
    auto instrument = Instrument(std::string(t.exchange_id), instrument_id, err);
    if (!instrument) return false;
    t.product_id = instrument->ProductID();
    t.ins_class = instrument->ProductClass();
    t.volume_multiple = static_cast<int>(instrument->VolumeMultiple());
    t.price_decs = instrument->PriceDecs();
    t.is_real_account = true;
    // Widened before multiplying, so where long is 64 bits the product cannot overflow int: 3 lots
    // with a multiple of 10 weigh 30.
    t.weight = static_cast<long>(t.volume) * t.volume_multiple;
    trades_.push_back(std::move(t));
  }
  return true;
}

bool SettlementParser::ParseCloseLog(const Statement& statement, std::string* err) {
  auto it = statement.find(kCloses);
  if (it == statement.end()) {
    logger_.With("fun", "ParseCloseLog").Info("skip parse closelog");
    return true;
  }
  Cells cells(*this, statement, kCloses);
  const int exchange_at = cells.Index("交易所");
  const int instrument_at = cells.Index("合约");
  const int direction_at = cells.Index("买/卖");
  const int hedge_at = cells.Index("投/保");
  const int volume_at = cells.Index("手数");
  const int open_day_at = cells.Index("开仓日期");
  const int open_price_at = cells.Index("开仓价");
  const int close_day_at = cells.Index("平仓日期");
  const int close_price_at = cells.Index("成交价");
  const int profit_at = cells.Index("平仓盈亏");
  closes_.clear();
  for (const auto& row : it->second.rows) {
    DbCloseLog c;
    c.exchange_id = ConvertExchangeIDFromSettlement(cells.Text(exchange_at, row, ""));
    c.instrument_id = cells.Text(instrument_at, row, "");
    c.direction = ConvertDirectionFromSettlement(cells.Text(direction_at, row, ""));
    // The cast carries over the numeric value only, so the two enums have to agree on their
    // numbers.
    c.hedge_type = static_cast<PositionHedgeType>(ConvertOrderHedgeFlagFromSettlement(cells.Text(hedge_at, row, "")));
    c.volume = cells.Integer(volume_at, row, "0");
    c.open_trading_day = cells.Integer(open_day_at, row, "0");
    c.open_price = cells.Number(open_price_at, row, "0.0");
    c.close_trading_day = cells.Integer(close_day_at, row, "0");
    c.close_price = cells.Number(close_price_at, row, "0.0");
    c.close_profit = cells.Number(profit_at, row, "0.0");
    if (!cells.Check(err)) return false;
    auto instrument = Instrument(c.exchange_id, c.instrument_id, err);
    if (!instrument) return false;
    c.product_id = instrument->ProductID();
    c.price_decs = instrument->PriceDecs();
    c.volume_multiple = static_cast<int>(instrument->VolumeMultiple());
    // This section lists closes only, so the offset is fixed and not read from a column.
    c.offset = Offset::CLOSE;
    c.weight = static_cast<long>(c.volume) * c.volume_multiple;
    // The direction is that of the closing trade: a sell closes a long, a buy closes a short.
    // Opened at 100 and closed at 110 with 2 lots and a multiple of 10, a sell gives +200 and a
    // buy gives -200.
    c.close_profit_by_open = (c.close_price - c.open_price) * c.volume * c.volume_multiple *
                             (c.direction == Direction::BUY ? -1.0 : 1.0);
    if (!std::isfinite(c.close_profit_by_open)) return Fail(err, FormatError(kCloses));
    c.is_real_account = true;
    c.id = -1;
    closes_.push_back(std::move(c));
  }
  return true;
}

bool SettlementParser::ParsePositionLog(const Statement& statement, std::string* err) {
  auto it = statement.find(kPositions);
  if (it == statement.end()) {
    logger_.With("fun", "ParsePositionLog").Info("skip parse positionlog");
    return true;
  }
  Cells cells(*this, statement, kPositions);
  const int exchange_at = cells.Index("交易所");
  const int instrument_at = cells.Index("合约");
  const int settle_at = cells.Index("结算价");
  const int hedge_at = cells.Index("投/保");
  const int direction_at = cells.Index("买/卖");
  const int open_price_at = cells.Index("开仓价");
  const int float_at = cells.Index("浮动盈亏");
  const int profit_at = cells.Index("盯市盈亏");
  const int margin_at = cells.Index("保证金");
  const int volume_at = cells.Index("持仓量");
  // Rows for the same holding are merged here first. The map is ordered, so positions_ comes out
  // sorted by key and not in statement order.
  std::map<std::string, DbPositionSnap> kept;
  for (const auto& row : it->second.rows) {
    DbPositionSnap p;
    p.exchange_id = ConvertExchangeIDFromSettlement(cells.Text(exchange_at, row, ""));
    p.instrument_id = cells.Text(instrument_at, row, "");
    // The number fallbacks in this section are empty strings, so a missing column or a short row
    // refuses the statement where the trade section would read zero.
    p.snap_price = cells.Number(settle_at, row, "");
    const std::string hedge_text(cells.Text(hedge_at, row, ""));
    const std::string direction_text(cells.Text(direction_at, row, ""));
    p.hedge_type = static_cast<PositionHedgeType>(ConvertOrderHedgeFlagFromSettlement(hedge_text));
    p.direction = ConvertDirectionFromSettlement(direction_text);
    p.open_price = cells.Number(open_price_at, row, "");
    p.float_profit = cells.Number(float_at, row, "");
    p.position_profit = cells.Number(profit_at, row, "");
    p.margin = cells.Number(margin_at, row, "");
    p.volume = cells.Integer(volume_at, row, "");
    if (!cells.Check(err)) return false;
    auto instrument = Instrument(p.exchange_id, p.instrument_id, err);
    if (!instrument) return false;
    p.price_decs = instrument->PriceDecs();
    p.product_id = instrument->ProductID();
    p.volume_multiple = static_cast<int>(instrument->VolumeMultiple());
    p.weight = static_cast<long>(p.volume) * p.volume_multiple;
    // Signed by side, so net weights can be added across positions: 3 lots with a multiple of 10
    // give 30 when bought and -30 when sold.
    p.net_weight = p.direction == Direction::BUY ? p.weight : -p.weight;
    p.is_real_account = true;
    // The key uses the raw hedge and side texts, not the converted flags, so two spellings of one
    // flag stay separate positions.
    const std::string key = p.instrument_id + "|" + hedge_text + "|" + direction_text;
    auto [slot, added] = kept.try_emplace(key, p);
    // The first row of a key is stored as it is; the steps below run from the second row on.
    if (added) continue;
    DbPositionSnap& k = slot->second;
    k.snap_price = p.snap_price;
    // Each row fits an int, their sum may not.
    const long long sum = static_cast<long long>(k.volume) + p.volume;
    if (sum < INT_MIN || sum > INT_MAX) return Fail(err, FormatError(kPositions));
    const int total = static_cast<int>(sum);
    // Rows that cancel out leave the first row's open price rather than a division by zero.
    if (total != 0) k.open_price = (p.volume * p.open_price + k.volume * k.open_price) / total;
    k.float_profit += p.float_profit;
    k.position_profit += p.position_profit;
    k.margin += p.margin;
    k.weight += p.weight;
    k.net_weight += p.net_weight;
    k.volume = total;
    // With a known previous settlement price the summed floating profit is replaced by one
    // computed from the merged position; otherwise the sum stands. For 5 lots averaging 106, a
    // multiple of 10 and a price of 108, the market value is 5400 and the cost 5300, so a buy
    // shows 100 and a sell -100.
    if (total > 0 && !std::isnan(instrument->pre_settlement)) {
      const double multiple = instrument->VolumeMultiple();
      k.market_value = total * (multiple * instrument->pre_settlement);
      k.float_profit = k.market_value - total * (multiple * k.open_price);
      if (k.direction == Direction::SELL) k.float_profit = -k.float_profit;
    }
  }
  for (auto& [key, p] : kept) {
    // Each cell was finite, but the merged sums and products may not be, so they are tested once
    // all rows are in.
    if (!AllFinite({p.open_price, p.float_profit, p.position_profit, p.margin, p.market_value})) {
      return Fail(err, FormatError(kPositions));
    }
    positions_.push_back(std::move(p));
  }
  return true;
}

bool SettlementParser::ParseExerciseStatement(const Statement& statement, std::string* err) {
  auto it = statement.find(kExercises);
  if (it == statement.end()) {
    logger_.With("fun", "ParseExerciseStatement").Info("skip parse exercise statement");
    return true;
  }
  Cells cells(*this, statement, kExercises);
  const int day_at = cells.Index("交割日期");
  const int account_at = cells.Index("资金账号");
  const int exchange_at = cells.Index("交易所");
  const int instrument_at = cells.Index("合约");
  const int hedge_at = cells.Index("投/保");
  const int direction_at = cells.Index("买/卖");
  const int exercise_at = cells.Index("是否行权");
  const int volume_at = cells.Index("行权数量");
  const int price_at = cells.Index("行权价格");
  const int amount_at = cells.Index("行权金额");
  const int profit_at = cells.Index("行权盈亏");
  const int commission_at = cells.Index("行权手续费");
  for (const auto& row : it->second.rows) {
    DbExerciseStatement e;
    // The day comes from the row, not from the statement header; the fallback applies only when
    // the column or cell is absent, while an unreadable cell still fails.
    e.trading_day = cells.Integer(day_at, row, "19700101");
    e.user_key = cells.Text(account_at, row, "");
    e.exchange_id = ConvertExchangeIDFromSettlement(cells.Text(exchange_at, row, ""));
    e.instrument_id = cells.Text(instrument_at, row, "");
    e.hedge_type = static_cast<PositionHedgeType>(ConvertOrderHedgeFlagFromSettlement(cells.Text(hedge_at, row, "")));
    e.direction = ConvertDirectionFromSettlement(cells.Text(direction_at, row, ""));
    // Exact comparison, so any other text, an absent cell included, counts as not exercised.
    e.is_exercise = cells.Text(exercise_at, row, "") == "期权执行";
    e.volume = cells.Integer(volume_at, row, "0");
    e.price = cells.Number(price_at, row, "0.0");
    e.amount = cells.Number(amount_at, row, "0.0");
    e.profit = cells.Number(profit_at, row, "0.0");
    e.commission = cells.Number(commission_at, row, "0.0");
    exercises_.push_back(std::move(e));
  }
  // One check covers all rows: records are already stored by now, and a false return is what marks
  // them as unusable.
  return cells.Check(err);
}

}  // namespace lm

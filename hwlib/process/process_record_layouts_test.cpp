#include "process/process_record_layouts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>

namespace hwlib {
namespace {

using namespace future;

class Bytes {
 public:
  Bytes& u8(uint8_t v) {
    data.push_back(v);
    return *this;
  }
  Bytes& i32(int32_t v) { return Raw(&v, 4); }
  Bytes& i64(int64_t v) { return Raw(&v, 8); }
  Bytes& u64(uint64_t v) { return Raw(&v, 8); }
  Bytes& f64(double v) { return Raw(&v, 8); }
  Bytes& str(const std::string& s) {
    u64(s.size());
    data.insert(data.end(), s.begin(), s.end());
    return *this;
  }
  std::vector<uint8_t> data;

 private:
  Bytes& Raw(const void* p, size_t n) {
    const uint8_t* b = static_cast<const uint8_t*>(p);
    data.insert(data.end(), b, b + n);
    return *this;
  }
};

std::vector<uint8_t> Payload(const Chunks& chunks) {
  std::vector<uint8_t> out;
  for (const auto& c : chunks) out.insert(out.end(), c.begin(), c.end());
  return std::vector<uint8_t>(out.begin() + 9, out.end());
}

void ExpectPayload(const Chunks& chunks, const Bytes& expected) {
  ASSERT_FALSE(chunks.empty());
  EXPECT_EQ(ChunkCountOf(chunks), chunks.size());
  std::vector<uint8_t> payload = Payload(chunks);
  ASSERT_GE(payload.size(), expected.data.size());
  EXPECT_EQ(std::vector<uint8_t>(payload.begin(), payload.begin() + expected.data.size()),
            expected.data);
  for (size_t i = expected.data.size(); i < payload.size(); ++i) {
    ASSERT_EQ(payload[i], 0) << "byte " << i << " after the fields";
  }
}

template <class Record>
Record RoundTrip(uint8_t type_id, const Record& record, Chunks* chunks = nullptr) {
  ProcessBinarySerializer s;
  Chunks encoded = s.Serialize(type_id, record);
  EXPECT_EQ(TypeIdOf(encoded), type_id);
  Record back{};
  std::string error;
  EXPECT_TRUE(s.Deserialize(encoded, &back, &error)) << error;
  EXPECT_EQ(s.Serialize(type_id, back), encoded);
  if (chunks) *chunks = encoded;
  return back;
}

TEST(ProcessRecordTest, ExecOrderGoldenBytes) {
  ExecOrder r;
  r.user_key = "uk";
  r.investor_id = "inv";
  r.exchange_id = "DCE";
  r.instrument_id = "m2105-C-2800";
  r.exchange_exec_order_sysid = "sys";
  r.exec_order_id = "e1";
  r.volume = 3;
  r.direction = PosiDirection::LONG;
  r.offsetflag = Offset::CLOSE;
  r.hedge_flag = static_cast<OrderHedgeFlag>(1);
  r.exec_action_type = static_cast<ExecActionType>(1);
  r.exec_close_flag = static_cast<ExecOrderCloseFlag>(2);
  r.exec_result = static_cast<ExecOrderResultType>(3);
  r.insert_date_time = 1000;
  r.cancel_time = 2000;
  r.status_msg = "ok";
  r.ctp_exec_order_ref = "ref";
  r.exec_int = 9;
  r.session_id = 77;
  Chunks chunks;
  ExecOrder back = RoundTrip(EXEC_ORDER_TYPE_ID, r, &chunks);
  Bytes expected;
  expected.str("uk").str("m2105-C-2800").str("DCE").str("inv").str("sys").str("e1").i32(3)
      .u8(2).u8(2).u8(1).u8(1).u8(2).u8(3).i64(1000).i64(2000).str("ok").str("ref").i32(9)
      .i64(77);
  ExpectPayload(chunks, expected);
  EXPECT_EQ(back.investor_id, r.investor_id);  // interned again on reading
  EXPECT_EQ(back.session_id, 77);
}

TEST(ProcessRecordTest, OrderCarriesDeadTimeButNotLastTradeTime) {
  OrderBase r;
  r.user_key = "uk";
  r.order_id = "o1";
  r.insert_date_time = 11;
  r.dead_date_time = 22;
  r.last_trade_date_time = 33;
  r.seq_no = 5;
  r.trade_price = 1.5;
  r.frozen_margin = 100;
  r.request_date_time = 44;
  r.receive_date_time = 55;
  r.memo.user_info = "memo";
  r.memo.memo_id = 66;
  Chunks chunks;
  OrderBase back = RoundTrip(ORDER_TYPE_ID, r, &chunks);
  EXPECT_EQ(back.dead_date_time, 22);
  EXPECT_EQ(back.last_trade_date_time, 0);
  EXPECT_EQ(back.seq_no, 0);
  EXPECT_TRUE(std::isnan(back.trade_price));
  EXPECT_EQ(back.frozen_margin, 100);
  EXPECT_EQ(back.memo.memo_id, 66);
  // The record ends with its memo: the memo text then its id.
  Bytes tail;
  tail.i64(44).i64(55).str("memo").i64(66);
  std::vector<uint8_t> p = Payload(chunks);
  auto at = std::search(p.begin(), p.end(), tail.data.begin(), tail.data.end());
  ASSERT_NE(at, p.end());
  for (auto it = at + tail.data.size(); it != p.end(); ++it) ASSERT_EQ(*it, 0);
}

TEST(ProcessRecordTest, TradeWithoutCloseLogsEndsWithZeroCount) {
  TradeBase r;
  r.user_key = "uk";
  r.volume = 2;
  Chunks chunks;
  RoundTrip(TRADE_TYPE_ID, r, &chunks);
  // user_key .. ctp_trader_id, three int32, four doubles, then the count.
  Bytes expected;
  expected.str("uk").str("").str("").str("").str("").str("").str("").str("").u8(0).u8(0).u8(0)
      .i32(2).i32(0).i32(0).f64(0).i64(0).f64(0).str("").str("").i32(0).i32(0).i32(0).f64(0)
      .f64(0).f64(0).f64(0).u64(0);
  ExpectPayload(chunks, expected);

  auto log = std::make_shared<CloseLog>();
  log->open_exchange_trade_id = "t0";
  log->volume = 1;
  log->close_profit = 5;
  r.close_logs = {log, log};
  TradeBase back = RoundTrip(TRADE_TYPE_ID, r);
  ASSERT_EQ(back.close_logs.size(), 2u);
  EXPECT_EQ(back.close_logs.back()->open_exchange_trade_id, "t0");
  EXPECT_EQ(back.close_logs.back()->close_profit, 5);
}

TEST(ProcessRecordTest, PositionHoldsFourSubPositions) {
  PositionBase r;
  r.user_key = "uk";
  r.subpos_short_other.volume_his = 4;
  r.subpos_short_other.premium = 1.25;
  r.unit_id = 3;
  Chunks chunks;
  PositionBase back = RoundTrip(POSITION_TYPE_ID, r, &chunks);
  EXPECT_EQ(back.subpos_short_other.direction, Direction::SELL);
  EXPECT_EQ(back.subpos_short_other.volume_his, 4);
  EXPECT_EQ(back.subpos_short_other.premium, 1.25);
  EXPECT_EQ(back.unit_id, 3);
  // 4 NStrings (2 + 3 * 0 text bytes), last price, the one-byte slot, four
  // sub-positions of 2 + 8 * 4 + 11 * 8 bytes, unit id.
  const size_t size = (8 + 2) + 3 * 8 + 8 + 1 + 4 * (2 + 32 + 88) + 4;
  std::vector<uint8_t> p = Payload(chunks);
  int32_t unit_id = 0;
  std::memcpy(&unit_id, p.data() + size - 4, 4);
  EXPECT_EQ(unit_id, 3);
  for (size_t i = size; i < p.size(); ++i) ASSERT_EQ(p[i], 0);
}

TEST(ProcessRecordTest, PositionDetailMessageWithEmptyLists) {
  PositionDetailMessage m;
  m.first = "uk|0|SHFE.rb2105";
  auto change = std::make_shared<PositionDetailChange>();
  change->his_change = std::make_shared<PositionDetailChangeBase>();
  change->his_change->close_volume = 2;
  change->today_change = std::make_shared<PositionDetailChangeBase>();
  change->today_change->remove_count = 1;
  m.second = {change};
  Chunks chunks;
  PositionDetailMessage back = RoundTrip(POSITION_DETAIL_TYPE_ID, m, &chunks);
  Bytes expected;
  expected.str("uk|0|SHFE.rb2105").u64(1).i32(2).i32(0).u64(0).i32(0).i32(1).u64(0);
  ExpectPayload(chunks, expected);
  ASSERT_EQ(back.second.size(), 1u);
  ASSERT_NE(back.second[0]->today_change, nullptr);
  EXPECT_EQ(back.second[0]->today_change->remove_count, 1);

  auto detail = std::make_shared<PositionDetail>();
  detail->open_exchange_trade_id = "t9";
  detail->volume = 4;
  change->today_change->add_details = {detail};
  back = RoundTrip(POSITION_DETAIL_TYPE_ID, m);
  ASSERT_EQ(back.second[0]->today_change->add_details.size(), 1u);
  EXPECT_EQ(back.second[0]->today_change->add_details[0]->volume, 4);
}

TEST(ProcessRecordTest, EveryRecordTypeRoundTrips) {
  AccountBase account;
  account.user_key = "uk";
  account.currency = "CNY";
  account.account_value_c = 36;
  account.account_value_d = 29;
  account.spec_product_close_profit = 43;
  account.unit_id = 44;
  AccountBase account_back = RoundTrip(ACCOUNT_TYPE_ID, account);
  EXPECT_EQ(account_back.account_value_c, 36);
  EXPECT_EQ(account_back.unit_id, 44);

  LoginContent login;
  login.user_key = "uk";
  login.session_status = SessionStatus::LOGINED;
  login.login_flag_a = 1;
  login.login_flag_b = 1;
  login.trading_day = "20240105";
  login.backend = static_cast<BackEnd>(16);
  login.session_id = 123;
  login.user_desc = "desc";
  LoginContent login_back = RoundTrip(LOGIN_TYPE_ID, login);
  EXPECT_EQ(login_back.trading_day, "20240105");
  EXPECT_EQ(login_back.session_id, 123);
  EXPECT_EQ(login_back.login_flag_b, 1);

  Notice notice;
  notice.source_type = SourceType::KDP;
  notice.content = "text";
  notice.user_key = "uk";
  notice.notice_id = "n1";
  Chunks notice_chunks;
  Notice notice_back = RoundTrip(NOTICE_TYPE_ID, notice, &notice_chunks);
  EXPECT_EQ(notice_back.notice_id, "n1");
  Bytes notice_bytes;
  notice_bytes.u8(static_cast<uint8_t>(notice.content_type)).u8(static_cast<uint8_t>(notice.level))
      .i32(0).str("text").i64(0).u8(1).str("uk").str("n1");
  ExpectPayload(notice_chunks, notice_bytes);

  TransferLog transfer;
  transfer.user_key = "uk";
  transfer.amount = 10;
  transfer.serial = 5;
  transfer.trade_type = "入金";
  TransferLog transfer_back = RoundTrip(TRANSFER_TYPE_ID, transfer);
  EXPECT_EQ(transfer_back.trade_type, "入金");
  EXPECT_EQ(transfer_back.serial, 5);

  Bank bank;
  bank.user_key = "uk";
  bank.id = "b";
  bank.account = "acc";
  EXPECT_EQ(RoundTrip(BANK_TYPE_ID, bank).account, "acc");

  RateBase rate;
  rate.margin_c = UnitRate(0.1, 2);
  rate.instrument_id = "rb2105";
  Chunks rate_chunks;
  RateBase rate_back = RoundTrip(RATE_TYPE_ID, rate, &rate_chunks);
  EXPECT_EQ(rate_back.margin_c.rate_by_volume, 2);
  // margin_c goes first: rate_by_volume then rate_by_amount.
  Bytes rate_head;
  rate_head.f64(2).f64(0.1);
  std::vector<uint8_t> p = Payload(rate_chunks);
  EXPECT_EQ(std::vector<uint8_t>(p.begin(), p.begin() + 16), rate_head.data);

  BankBalance balance;
  balance.bank_id = "b";
  balance.bank_amount_b = 3;
  EXPECT_EQ(RoundTrip(BANK_BALANCE_TYPE_ID, balance).bank_amount_b, 3);

  Quote quote;
  quote.quote_id = "q";
  quote.status = OrderStatus::ALIVE;
  EXPECT_EQ(RoundTrip(QUOTE_TYPE_ID, quote).status, OrderStatus::ALIVE);

  OptionSelfClose self_close;
  self_close.self_close_id = "s";
  self_close.self_close_long = 8;
  EXPECT_EQ(RoundTrip(SELF_CLOSE_TYPE_ID, self_close).self_close_long, 8);
}

// Golden bytes of the records whose order the round trips above cannot catch: every
// field gets a value of its own, and the expected stream follows the published layout.
TEST(ProcessRecordTest, AccountGoldenBytes) {
  AccountBase r;
  r.user_key = "uk";
  r.investor_id = "inv";
  r.currency = "CNY";
  // The forty doubles in wire order; the two unnamed slots are the 26th and the 33rd.
  double AccountBase::*doubles[] = {
      &AccountBase::pre_balance, &AccountBase::deposit, &AccountBase::withdraw,
      &AccountBase::close_profit, &AccountBase::commission, &AccountBase::premium,
      &AccountBase::position_profit, &AccountBase::float_profit, &AccountBase::client_equity,
      &AccountBase::balance, &AccountBase::margin, &AccountBase::frozen_margin,
      &AccountBase::frozen_commission, &AccountBase::frozen_premium, &AccountBase::available,
      &AccountBase::risk_ratio, &AccountBase::ref_risk_ratio, &AccountBase::option_market_value,
      &AccountBase::option_buy_market_value, &AccountBase::option_sell_market_value,
      &AccountBase::withdraw_quota, &AccountBase::reserve, &AccountBase::pre_mortgage,
      &AccountBase::pre_credit, &AccountBase::credit, &AccountBase::account_value_d,
      &AccountBase::mortgage, &AccountBase::pre_fund_mortgagein,
      &AccountBase::pre_fund_mortgageout, &AccountBase::fund_mortgagein,
      &AccountBase::fund_mortgageout, &AccountBase::fund_mortgageavailable,
      &AccountBase::account_value_c, &AccountBase::mortgageablefund,
      &AccountBase::spec_product_margin, &AccountBase::spec_product_frozenmargin,
      &AccountBase::spec_product_commission, &AccountBase::spec_product_frozen_commission,
      &AccountBase::spec_product_position_profit, &AccountBase::spec_product_close_profit};
  static_assert(std::size(doubles) == 40);
  for (size_t i = 0; i < std::size(doubles); ++i) r.*doubles[i] = double(i + 1);
  r.unit_id = 41;
  Chunks chunks;
  RoundTrip(ACCOUNT_TYPE_ID, r, &chunks);
  Bytes expected;
  expected.str("uk").str("inv").str("CNY");
  for (int i = 1; i <= 40; ++i) expected.f64(i);
  expected.i32(41);
  ExpectPayload(chunks, expected);
}

TEST(ProcessRecordTest, OrderGoldenBytes) {
  OrderBase r;
  r.user_key = "uk";
  r.investor_id = "inv";
  r.user_id = "uid";
  r.exchange_id = "SHFE";
  r.instrument_id = "rb2105";
  r.order_id = "o1";
  r.is_swap_order = true;
  r.order_flag = false;
  r.hedge_flag = static_cast<OrderHedgeFlag>(3);
  r.direction = Direction::SELL;
  r.offset = static_cast<Offset>(4);
  r.price_type = static_cast<PriceType>(1);
  r.limit_price = 3999.5;
  r.volume_orign = 10;
  r.volume_left = 7;
  r.volume_condition = static_cast<OrderVolumeCondition>(2);
  r.min_volume = 3;
  r.time_condition = static_cast<OrderTimeCondition>(5);
  r.status = OrderStatus::ALIVE;
  r.exchange_order_id = "x9";
  r.insert_date_time = 1111;
  r.dead_date_time = 2222;
  r.last_trade_date_time = 3333;
  r.status_msg = "st";
  r.force_close_reason = static_cast<ForceCloseReason>(6);
  r.user_product_info = "upi";
  r.ctp_order_local_id = "loc";
  r.ctp_trader_id = "tr";
  r.ctp_order_ref = "ref";
  r.ctp_front_id = 12;
  r.session_id = 13;
  r.unit_id = 14;
  r.order_int = 15;
  r.request_id = "req";
  r.frozen_margin = 16.5;
  r.frozen_premium = 17.5;
  r.frozen_commission = 18.5;
  r.request_date_time = 19;
  r.receive_date_time = 20;
  r.memo.user_info = "memo";
  r.memo.memo_id = 21;
  Chunks chunks;
  RoundTrip(ORDER_TYPE_ID, r, &chunks);
  Bytes expected;
  expected.str("uk").str("inv").str("uid").str("SHFE").str("rb2105").str("o1").u8(1).u8(0)
      .u8(3).u8(2).u8(4).u8(1).f64(3999.5).i32(10).i32(7).u8(2).i32(3).u8(5).u8(1).str("x9")
      .i64(1111).i64(2222).str("st").u8(6).str("upi").str("loc").str("tr").str("ref").i32(12)
      .i64(13).i32(14).i32(15).str("req").f64(16.5).f64(17.5).f64(18.5).i64(19).i64(20)
      .str("memo").i64(21);
  ExpectPayload(chunks, expected);
}

TEST(ProcessRecordTest, TradeAndCloseLogGoldenBytes) {
  TradeBase r;
  r.user_key = "uk";
  r.investor_id = "inv";
  r.user_id = "uid";
  r.exchange_trade_id = "t1";
  r.exchange_id = "DCE";
  r.instrument_id = "m2105";
  r.exchange_order_id = "x1";
  r.order_id = "o1";
  r.direction = Direction::BUY;
  r.offset = static_cast<Offset>(2);
  r.hedge_flag = static_cast<OrderHedgeFlag>(3);
  r.volume = 4;
  r.volume_close_today = 5;
  r.volume_close_yesterday = 6;
  r.price = 7.5;
  r.trade_date_time = 8;
  r.commission = 9.5;
  r.ctp_order_local_id = "loc";
  r.ctp_trader_id = "tr";
  auto log = std::make_shared<CloseLog>();
  log->open_trading_day = 20240105;
  log->open_datetime = 10;
  log->open_price = 11.5;
  log->open_exchange_order_id = "ox";
  log->open_exchange_trade_id = "ot";
  log->volume = 12;
  log->hedge_flag = static_cast<PositionHedgeType>(2);
  log->close_profit_by_open = 13.5;
  log->close_profit = 14.5;
  r.close_logs = {log};
  Chunks chunks;
  RoundTrip(TRADE_TYPE_ID, r, &chunks);
  Bytes expected;
  expected.str("uk").str("inv").str("uid").str("t1").str("DCE").str("m2105").str("x1")
      .str("o1").u8(1).u8(2).u8(3).i32(4).i32(5).i32(6).f64(7.5).i64(8).f64(9.5).str("loc")
      .str("tr").i32(0).i32(0).i32(0).f64(0).f64(0).f64(0).f64(0)
      .u64(1).i32(20240105).i64(10).f64(11.5).str("ox").str("ot").i32(12).u8(2).f64(13.5)
      .f64(14.5);
  ExpectPayload(chunks, expected);
}

TEST(ProcessRecordTest, SubPositionGoldenBytes) {
  PositionBase r;
  r.user_key = "uk";
  r.investor_id = "inv";
  r.exchange_id = "SHFE";
  r.instrument_id = "rb2105";
  r.last_price = 3.5;
  SubPosition& sub = r.subpos_long_spec;
  int32_t SubPosition::*ints[] = {
      &SubPosition::volume_yesterday, &SubPosition::volume_today, &SubPosition::volume_his,
      &SubPosition::volume_comb, &SubPosition::volume_today_frozen,
      &SubPosition::volume_his_frozen, &SubPosition::volume_strike_frozen_today,
      &SubPosition::volume_strike_frozen_his};
  double SubPosition::*doubles[] = {
      &SubPosition::open_price, &SubPosition::float_profit, &SubPosition::position_price,
      &SubPosition::position_profit, &SubPosition::close_profit,
      &SubPosition::close_profit_by_open, &SubPosition::margin, &SubPosition::market_value,
      &SubPosition::commission, &SubPosition::untrade_profit, &SubPosition::premium};
  for (size_t i = 0; i < std::size(ints); ++i) sub.*ints[i] = int32_t(i + 1);
  for (size_t i = 0; i < std::size(doubles); ++i) sub.*doubles[i] = double(i + 101);
  r.unit_id = 9;
  Chunks chunks;
  RoundTrip(POSITION_TYPE_ID, r, &chunks);
  Bytes expected;
  expected.str("uk").str("inv").str("SHFE").str("rb2105").f64(3.5).u8(0);
  expected.u8(1).u8(static_cast<uint8_t>(PositionHedgeType::SPECULATION));
  for (int i = 1; i <= 8; ++i) expected.i32(i);
  for (int i = 101; i <= 111; ++i) expected.f64(i);
  auto empty_sub = [&](Direction d, PositionHedgeType h) {
    expected.u8(static_cast<uint8_t>(d)).u8(static_cast<uint8_t>(h));
    for (int i = 0; i < 8; ++i) expected.i32(0);
    for (int i = 0; i < 11; ++i) expected.f64(0);
  };
  empty_sub(Direction::BUY, PositionHedgeType::HEDGE);
  empty_sub(Direction::SELL, PositionHedgeType::SPECULATION);
  empty_sub(Direction::SELL, PositionHedgeType::HEDGE);
  expected.i32(9);
  ExpectPayload(chunks, expected);
}

TEST(ProcessRecordTest, LoginContentGoldenBytes) {
  LoginContent r;
  r.user_key = "uk";
  r.user_id = "uid";
  r.investor_id = "inv";
  r.investor_name = "name";
  r.session_status = static_cast<SessionStatus>(2);
  r.login_flag_a = 1;
  r.status_msg = "s1";
  r.login_flag_b = 1;
  r.trading_day = "20240105";
  r.login_text_a = "s2";
  r.broker_id = "9999";
  r.backend = static_cast<BackEnd>(16);
  r.login_text_b = "s3";
  r.currency = "CNY";
  r.login_text_c = "s4";
  r.login_flag_c = 5;
  r.login_text_d = "s5";
  r.login_text_e = "s6";
  r.session_id = 7;
  r.login_int = 8;
  r.login_long = 9;
  r.user_desc = "desc";
  Chunks chunks;
  RoundTrip(LOGIN_TYPE_ID, r, &chunks);
  Bytes expected;
  expected.str("uk").str("uid").str("inv").str("name").u8(2).u8(1).str("s1").u8(1)
      .str("20240105").str("s2").str("9999").u8(16).str("s3").str("CNY").str("s4").u8(5)
      .str("s5").str("s6").i64(7).i32(8).i64(9).str("desc");
  ExpectPayload(chunks, expected);
}

TEST(ProcessRecordTest, SmallRecordsGoldenBytes) {
  TransferLog transfer;
  transfer.user_key = "uk";
  transfer.datetime = 1;
  transfer.currency = "CNY";
  transfer.amount = 2.5;
  transfer.bank_id = "b";
  transfer.serial = 3;
  transfer.bank_account = "acc";
  transfer.trade_type = "入金";
  transfer.error_id = 4;
  transfer.error_msg = "e";
  transfer.transfer_text_a = "x";
  transfer.transfer_text_b = "y";
  Chunks chunks;
  RoundTrip(TRANSFER_TYPE_ID, transfer, &chunks);
  Bytes t;
  t.str("uk").i64(1).str("CNY").f64(2.5).str("b").i32(3).str("acc").str("入金").i32(4).str("e")
      .str("x").str("y");
  ExpectPayload(chunks, t);

  Bank bank;
  bank.user_key = "uk";
  bank.id = "id";
  bank.brch_id = "br";
  bank.name = "nm";
  bank.account = "acc";
  RoundTrip(BANK_TYPE_ID, bank, &chunks);
  Bytes b;
  b.str("uk").str("id").str("br").str("nm").str("acc");
  ExpectPayload(chunks, b);

  BankBalance balance;
  balance.user_key = "uk";
  balance.bank_id = "b";
  balance.bank_amount_a = 1.5;
  balance.bank_amount_b = 2.5;
  balance.currency = "CNY";
  balance.bank_text_a = "x";
  balance.bank_text_b = "y";
  RoundTrip(BANK_BALANCE_TYPE_ID, balance, &chunks);
  Bytes bb;
  bb.str("uk").str("b").f64(1.5).f64(2.5).str("CNY").str("x").str("y");
  ExpectPayload(chunks, bb);

  Quote quote;
  quote.user_key = "uk";
  quote.user_id = "uid";
  quote.investor_id = "inv";
  quote.quote_id = "q";
  quote.exchange_id = "DCE";
  quote.instrument_id = "m2105";
  quote.quote_text_a = "a";
  quote.ask_price = 1.5;
  quote.bid_price = 2.5;
  quote.ask_volume = 3;
  quote.bid_volume = 4;
  quote.ask_offset = static_cast<Offset>(1);
  quote.bid_offset = static_cast<Offset>(2);
  quote.ask_hedge_flag = static_cast<OrderHedgeFlag>(3);
  quote.bid_hedge_flag = static_cast<OrderHedgeFlag>(4);
  quote.status = OrderStatus::DEAD;
  quote.quote_text_b = "b";
  quote.quote_int = 5;
  quote.quote_text_c = "c";
  quote.quote_text_d = "d";
  RoundTrip(QUOTE_TYPE_ID, quote, &chunks);
  Bytes q;
  q.str("uk").str("uid").str("inv").str("q").str("DCE").str("m2105").str("a").f64(1.5)
      .f64(2.5).i32(3).i32(4).u8(1).u8(2).u8(3).u8(4).u8(2).str("b").i32(5).str("c").str("d");
  ExpectPayload(chunks, q);

  OptionSelfClose sc;
  sc.user_key = "uk";
  sc.investor_id = "inv";
  sc.exchange_id = "DCE";
  sc.instrument_id = "m2105";
  sc.broker_id = "9999";
  sc.self_close_text_a = "a";
  sc.self_close_id = "s";
  sc.self_close_volume = 1;
  sc.self_close_flag_a = 2;
  sc.self_close_flag_b = 3;
  sc.self_close_flag_c = 4;
  sc.self_close_time_a = 5;
  sc.self_close_time_b = 6;
  sc.self_close_text_b = "b";
  sc.self_close_text_c = "c";
  sc.self_close_int = 7;
  sc.self_close_long = 8;
  RoundTrip(SELF_CLOSE_TYPE_ID, sc, &chunks);
  Bytes o;
  o.str("uk").str("m2105").str("DCE").str("9999").str("inv").str("a").str("s").i32(1).u8(2)
      .u8(3).u8(4).i64(5).i64(6).str("b").str("c").i32(7).i64(8);
  ExpectPayload(chunks, o);

  RateBase rate;
  rate.user_key = "uk";
  rate.exchange_id = "SHFE";
  rate.instrument_id = "rb2105";
  RoundTrip(RATE_TYPE_ID, rate, &chunks);
  std::vector<uint8_t> p = Payload(chunks);
  // Sixteen doubles (all NaN here), then user_key, instrument_id, exchange_id.
  Bytes tail;
  tail.str("uk").str("rb2105").str("SHFE");
  ASSERT_GE(p.size(), 128 + tail.data.size());
  EXPECT_EQ(std::vector<uint8_t>(p.begin() + 128, p.begin() + 128 + tail.data.size()),
            tail.data);
}

TEST(ProcessRecordTest, DamagedRecordIsRefused) {
  TradeBase r;
  auto log = std::make_shared<CloseLog>();
  r.close_logs = {log};
  ProcessBinarySerializer s;
  Chunks chunks = s.Serialize(TRADE_TYPE_ID, r);
  // Find the close-log count (1) and make it huge.
  Bytes count;
  count.u64(1);
  auto& c = chunks[0];
  auto at = std::search(c.begin() + 9, c.end(), count.data.begin(), count.data.end());
  ASSERT_NE(at, c.end());
  *(at + 6) = 0x7F;
  TradeBase back;
  std::string error;
  EXPECT_FALSE(s.Deserialize(chunks, &back, &error));
  EXPECT_FALSE(error.empty());
}

}  // namespace
}  // namespace hwlib

#include "process/process_record_layouts.h"

#include <gtest/gtest.h>

#include <cmath>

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

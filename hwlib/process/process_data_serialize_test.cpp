/*
 * Checks that commands survive the trip into queue chunks and back, and that the bytes on the wire
 * match layouts written out by hand. Most tests fill a command, encode it with CommandToBuffer and
 * compare the payload with a Bytes value, or decode it with BufferToCommand and compare fields;
 * the two sides are checked apart because an encoder and decoder that share a mistake would still
 * round-trip. Others damage chunks and expect a refusal. The last test forks a child and streams
 * commands through two real message queues. Tests share a fixture that captures log output, so
 * they can also look for reports and for leaked passwords.
 */
#include "process/process_data_serialize.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <chrono>

#include <algorithm>
#include <functional>
#include <random>
#include <set>
#include <sstream>

#include "base/aes.h"
#include "base/base_test_wait.h"

namespace hwlib {
namespace {

using namespace future;

// Little-endian byte expectations written from the layouts, independent of the encoder.
class Bytes {
 public:
  // Each appender returns the object itself, so a layout reads as one chain in field order.
  Bytes& u8(uint8_t v) {
    data.push_back(v);
    return *this;
  }
  // Raw copies the value as it lies in memory, so the result is little-endian only on a
  // little-endian host. Widths are fixed here by the literal 4 or 8, which must match the
  // parameter types.
  Bytes& i32(int32_t v) { return Raw(&v, 4); }
  Bytes& i64(int64_t v) { return Raw(&v, 8); }
  Bytes& u64(uint64_t v) { return Raw(&v, 8); }
  Bytes& f64(double v) { return Raw(&v, 8); }
  Bytes& str(const std::string& s) {
    // A string is its byte count as eight bytes, then the bytes without a terminator. "rb2105"
    // therefore takes 8 + 6 = 14 bytes, and an empty string takes 8.
    u64(s.size());
    data.insert(data.end(), s.begin(), s.end());
    return *this;
  }
  // The header of a command as constructed: nothing but aid, request id, time-out and
  // user key set.
  Bytes& Header(const future::FutureCommand& c) {
    // The zeros and empty strings stand for command id, status, result code and result message, so
    // this holds only for a command whose fields of that kind are still at their defaults. With
    // user key "uk" it is 12 + 8 + 8 + 8 + 10 = 46 bytes.
    return i32(c.aid).i32(c.query_request_id).i32(c.time_out_interval).str("").i32(0).i32(0)
        .str("").str(c.user_key);
  }
  // Public so that tests can join two expectations or take the expected length directly.
  std::vector<uint8_t> data;

 private:
  // Takes n bytes starting at p; the caller must pass the exact size of the object, since nothing
  // here can check it.
  Bytes& Raw(const void* p, size_t n) {
    const uint8_t* b = static_cast<const uint8_t*>(p);
    data.insert(data.end(), b, b + n);
    return *this;
  }
};

// The payload of a message: stream bytes from 9 on, trailing zeros included.
std::vector<uint8_t> Payload(const Chunks& chunks) {
  // The chunks are joined first because a field may cross a chunk border. Only the first chunk
  // carries the 9 bytes that are cut off: the chunk count from byte 0 and the type id at byte 8.
  std::vector<uint8_t> out;
  for (const auto& c : chunks) out.insert(out.end(), c.begin(), c.end());
  // Needs at least 9 bytes in the stream. An empty chunk list would move the iterator past the
  // end, so callers have to know that encoding succeeded.
  return std::vector<uint8_t>(out.begin() + 9, out.end());
}

// The payload must start with expected and hold only zeros after it.
void ExpectPayload(const Chunks& chunks, const Bytes& expected) {
  // A failed ASSERT returns from this helper only; the calling test goes on with its next
  // statement.
  ASSERT_FALSE(chunks.empty());
  // The count stored in the message must agree with the number of chunks really produced, as a
  // receiver relies on it to find the end of the message.
  EXPECT_EQ(ChunkCountOf(chunks), chunks.size());
  std::vector<uint8_t> payload = Payload(chunks);
  // Guards the iterator arithmetic below, which would run past the end of a payload shorter than
  // the expectation.
  ASSERT_GE(payload.size(), expected.data.size());
  EXPECT_EQ(std::vector<uint8_t>(payload.begin(), payload.begin() + expected.data.size()),
            expected.data);
  // The last chunk is filled up to its fixed size. Checking the rest for zeros catches an extra
  // field written after the expected ones, as well as leftover memory sent as padding.
  for (size_t i = expected.data.size(); i < payload.size(); ++i) {
    ASSERT_EQ(payload[i], 0) << "byte " << i << " after the fields";
  }
}

// Gives each test its own logger and a captured log. Tests that expect a refusal read log_ to see
// that it was reported, and some search it for text that must not appear.
class ProcessDataTest : public ::testing::Test {
 protected:
  void SetUp() override { jotlog::SetOutput(&log_); }
  // The output has to be reset before the fixture dies, because log_ is destroyed with it and the
  // logging library would be left with a dangling pointer.
  void TearDown() override { jotlog::SetOutput(nullptr); }
  std::ostringstream log_;
  jotlog::Logger logger_;
};

// An order with its fields set to known values, used for the golden bytes, as the message to
// damage and as traffic between processes. The golden test spells out these values, so changing
// one here means changing the expected bytes there.
std::shared_ptr<InsertOrder> SampleOrder() {
  auto cmd = std::make_shared<InsertOrder>("uk");
  cmd->exchange_id = "SHFE";
  cmd->instrument_id = "rb2105";
  cmd->is_swap_order = false;
  cmd->direction = Direction::SELL;
  cmd->offset = Offset::CLOSE_TODAY;
  cmd->volume = 5;
  cmd->price_type = PriceType::LIMIT;
  cmd->limit_price = 4100.5;
  cmd->volume_condition = OrderVolumeCondition::ANY;
  cmd->min_volume = 1;
  cmd->time_condition = OrderTimeCondition::GFD;
  // The cast picks the enumerator by its wire value, so the expected byte can be written as the
  // same number.
  cmd->hedge_flag = static_cast<OrderHedgeFlag>(1);
  cmd->unit_id = 7;
  cmd->order_ref = 12;
  cmd->order_id = "o-1";
  cmd->request_id = 99;
  return cmd;
}

TEST_F(ProcessDataTest, InsertOrderGoldenBytes) {
  auto cmd = SampleOrder();
  Chunks chunks = ProcessDataSerialize::CommandToBuffer(cmd, logger_);
  // The header for "uk" takes 46 bytes and the order's fields 72, so with the 9 leading bytes the
  // message uses 127 bytes and fits one chunk. The damage tests depend on this, as they alter only
  // chunk 0.
  ASSERT_EQ(chunks.size(), 1u);
  EXPECT_EQ(TypeIdOf(chunks), 3);
  // Enums and booleans take one byte each: SELL is 2, CLOSE_TODAY 3, LIMIT 1, ANY 1 and GFD 3.
  // Volumes, unit id, order ref and request id take four bytes, and the price is an eight-byte
  // double.
  Bytes expected;
  expected.Header(*cmd)
      .str("SHFE").str("rb2105").u8(0).u8(2).u8(3).i32(5).u8(1).f64(4100.5)
      .u8(1).i32(1).u8(3).u8(1).i32(7).i32(12).str("o-1").i32(99);
  ExpectPayload(chunks, expected);

  // Decoded with a different user key on purpose, to tell the key given to the constructor from
  // the one carried in the message.
  auto back = ProcessDataSerialize::BufferToCommand("other", chunks, logger_);
  auto order = std::dynamic_pointer_cast<InsertOrder>(back);
  ASSERT_NE(order, nullptr);
  EXPECT_EQ(order->user_key, "uk");  // header fields are overwritten by the message
  EXPECT_EQ(order->limit_price, 4100.5);
  EXPECT_EQ(order->offset, Offset::CLOSE_TODAY);
  EXPECT_EQ(order->request_id, 99);
}

// Covers the longest layout: a nested broker with its own list and sub-structure, the kdp texts,
// and a password that must be encrypted. The kdp texts are assigned here in another order than
// they travel, and each has its own value, so a swap between two of them changes the bytes.
TEST_F(ProcessDataTest, ReqLoginGoldenBytesAndKdpOrder) {
  auto login = std::make_shared<ReqLogin>("acct|1");
  login->backend = static_cast<BackEnd>(16);
  login->user_id = "u1";
  login->entrust_way = 'x';
  login->broker.broker_id = "9999";
  login->broker.trading_fronts = {"tcp://a", "tcp://b"};
  login->broker.sm_info.cert_port = 443;
  login->broker.sm_info.sm_type = 'S';
  login->client_port = 8080;
  login->kdp_config.front_url = "wss://kdp";
  login->kdp_config.user_name = "name";
  login->kdp_config.access_token = "token";
  login->kdp_config.bid = "bid";
  // A list is written as an eight-byte count and then its elements, so {3} becomes the count 1
  // followed by the int32 value 3.
  login->pre_stored_quantity = {3};
  login->trade_ratio = 0.5;
  login->password = "secret-pw";
  login->pin = "";
  Chunks chunks = ProcessDataSerialize::CommandToBuffer(login, logger_);
  std::string enc_password;
  // The expected ciphertext is computed here with the key derived from the command's user key.
  // Comparing it byte for byte works only while AESEncrypt gives the same output for the same text
  // and key.
  AESEncrypt(&enc_password, "secret-pw", GetEncryptKey("acct|1"));
  Bytes expected;
  // Fields the test leaves alone are taken from the object itself, so a changed default does not
  // break the test, while a changed order or width does.
  expected.Header(*login)
      .u8(16).str("u1").u8(login->async_login).u8('x').str(login->license_file_addr)
      // broker
      .str(login->broker.broker_name).u8(login->broker.is_fens).u8(login->broker.is_sm)
      .str("9999").u64(2).str("tcp://a").str("tcp://b").str(login->broker.product_info)
      .str(login->broker.app_id).str(login->broker.auth_code)
      .str(login->broker.sm_info.cert_host).i32(443).str(login->broker.sm_info.sm_app_id)
      .str(login->broker.sm_info.sm_secret_key).str(login->broker.sm_info.sm_service_id).u8('S')
      .str(login->client_ip).i32(8080).str(login->client_system_info)
      .str(login->client_app_id).str(login->client_mac_address).str(login->login_remark)
      // kdp texts: front url, bid, access token, user name
      .str("wss://kdp").str("bid").str("token").str("name")
      .i32(login->sub_user_type).i32(login->group_id).str(login->replay_flow_file_name)
      .u8(login->mock_api_enable).u64(1).i32(3).f64(0.5).str(login->user_desc)
      .str(enc_password).str("");
  ExpectPayload(chunks, expected);

  // Both temporary payloads live until the end of this declaration, so the pointer is still valid
  // while the string copies from it. The length is passed because the payload contains zero bytes.
  std::string stream(reinterpret_cast<const char*>(Payload(chunks).data()), Payload(chunks).size());
  EXPECT_EQ(stream.find("secret-pw"), std::string::npos);

  // The decoder needs no separate password key: it derives one from the user key in the message,
  // and the clear text comes back.
  auto back = std::dynamic_pointer_cast<ReqLogin>(
      ProcessDataSerialize::BufferToCommand("acct|1", chunks, logger_));
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->password, "secret-pw");
  EXPECT_EQ(back->kdp_config.bid, "bid");
  EXPECT_EQ(back->kdp_config.user_name, "name");
  EXPECT_EQ(back->broker.trading_fronts, login->broker.trading_fronts);
}

// A login with no kdp text set must still decode. The fields are found by position, so a length
// left out by one side would shift everything that follows.
TEST_F(ProcessDataTest, EmptyKdpTextsStillTakeFourLengths) {
  auto login = std::make_shared<ReqLogin>("k");
  Chunks chunks = ProcessDataSerialize::CommandToBuffer(login, logger_);
  auto back = std::dynamic_pointer_cast<ReqLogin>(
      ProcessDataSerialize::BufferToCommand("k", chunks, logger_));
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->kdp_config.front_url, "");
}

// The exec order ref travels as eight bytes, while the order ref and unit id of InsertOrder take
// four. The golden bytes pin that difference.
TEST_F(ProcessDataTest, InsertExecOrderFieldOrder) {
  auto cmd = std::make_shared<InsertExecOrder>("uk");
  cmd->exchange_id = "DCE";
  cmd->instrument_id = "m2105-C-2800";
  cmd->exec_action_type = static_cast<ExecActionType>(1);
  cmd->offset = Offset::CLOSE;
  cmd->volume = 2;
  cmd->hedge_flag = static_cast<OrderHedgeFlag>(1);
  cmd->close_flag = static_cast<ExecOrderCloseFlag>(2);
  cmd->direction = PosiDirection::LONG;
  cmd->exec_order_ref = 77;
  cmd->exec_order_id = "e1";
  cmd->request_id = 5;
  Bytes expected;
  expected.Header(*cmd)
      .str("DCE").str("m2105-C-2800").u8(1).u8(2).i32(2).u8(1).u8(2).u8(2).i64(77).str("e1")
      .i32(5);
  ExpectPayload(ProcessDataSerialize::CommandToBuffer(cmd, logger_), expected);
}

// Field order of the remaining commands with fields, each value distinct, the expected
// bytes following the published layouts.
TEST_F(ProcessDataTest, CommandLayoutsGoldenBytes) {
  const std::string key = "uk";
  const std::string aes_key = GetEncryptKey(key);
  // Builds the ciphertext a password field should hold. Every command in this test has the same
  // user key, so one derived key serves them all.
  auto enc = [&](const std::string& plain) {
    std::string out;
    AESEncrypt(&out, plain, aes_key);
    return out;
  };
  // A command with the bytes expected after its header; the loop at the end adds the header, so
  // the cases list only their own fields.
  struct Case {
    std::shared_ptr<FutureCommand> command;
    Bytes fields;
  };
  std::vector<Case> cases;
  {
    auto c = std::make_shared<CancelOrder>(key);
    c->order_id = "o";
    c->cancel_id = "c";
    // The chain returns a reference to a temporary Bytes, which is copied into the case before the
    // statement ends.
    cases.push_back({c, Bytes().str("o").str("c")});
  }
  {
    auto c = std::make_shared<QuerySettlementInfo>(key);
    c->trading_day = "20240105";
    cases.push_back({c, Bytes().str("20240105")});
  }
  {
    auto c = std::make_shared<ChangePassword>(key);
    c->password_type = PasswordType::TRANSFER;
    c->old_password = "old";
    c->new_password = "new";
    // Old and new password are encrypted separately, each with its own length, after the one-byte
    // password type.
    cases.push_back({c, Bytes().u8(2).str(enc("old")).str(enc("new"))});
  }
  {
    auto c = std::make_shared<CancelExecOrder>(key);
    c->exec_order_id = "e";
    cases.push_back({c, Bytes().str("e")});
  }
  {
    auto c = std::make_shared<TransferMoney>(key);
    c->account_id = "a";
    c->bank_id = "b";
    c->bank_branch_id = "br";
    c->currency = "USD";
    c->amount = 12.5;
    c->is_deposit = false;
    c->future_password = "fp";
    c->bank_password = "bp";
    cases.push_back({c, Bytes().str("a").str("b").str("br").str("USD").f64(12.5).u8(0)
                            .str(enc("fp")).str(enc("bp"))});
  }
  {
    auto c = std::make_shared<QueryTransferLog>(key);
    c->account_id = "a";
    c->bank_id = "b";
    c->currency = "USD";
    cases.push_back({c, Bytes().str("a").str("b").str("USD")});
  }
  {
    auto c = std::make_shared<QueryMarginRate>(key);
    c->exchange_id = "SHFE";
    c->instrument_id = "rb2105";
    c->hedge_flag = static_cast<OrderHedgeFlag>(3);
    cases.push_back({c, Bytes().str("SHFE").str("rb2105").u8(3)});
  }
  {
    auto c = std::make_shared<QueryCommissionRate>(key);
    c->exchange_id = "SHFE";
    c->instrument_id = "rb2105";
    cases.push_back({c, Bytes().str("SHFE").str("rb2105")});
  }
  {
    auto c = std::make_shared<QueryTradingAccount>(key);
    c->currency = "USD";
    // Needs more than 32 bits, so a version cut to an int32 would lose its top byte. On the wire
    // it reads 05 04 03 02 01 00 00 00.
    c->query_version = 0x0102030405;
    cases.push_back({c, Bytes().str("USD").i64(0x0102030405)});
  }
  {
    auto c = std::make_shared<QueryBankBalance>(key);
    c->bank_id = "b";
    c->currency = "USD";
    c->future_password = "fp";
    c->bank_password = "bp";
    cases.push_back({c, Bytes().str("b").str("USD").str(enc("fp")).str(enc("bp"))});
  }
  {
    auto c = std::make_shared<InsertForQuote>(key);
    c->exchange_id = "DCE";
    c->instrument_id = "m2105";
    cases.push_back({c, Bytes().str("DCE").str("m2105")});
  }
  {
    auto c = std::make_shared<InsertQuote>(key);
    c->exchange_id = "DCE";
    c->instrument_id = "m2105";
    c->response_quote_id = "r";
    // Ask and bid fields come in pairs of the same type, which makes them easy to swap. Each pair
    // gets two different values, so writing bid before ask would change the bytes.
    c->ask_price = 1.5;
    c->bid_price = 2.5;
    c->ask_volume = 3;
    c->bid_volume = 4;
    c->ask_offset = static_cast<Offset>(1);
    c->bid_offset = static_cast<Offset>(2);
    c->ask_hedge_flag = static_cast<OrderHedgeFlag>(3);
    c->bid_hedge_flag = static_cast<OrderHedgeFlag>(4);
    c->unit_id = 5;
    c->quote_ref = 6;
    c->ask_ref = 7;
    c->bid_ref = 8;
    c->quote_id = "q";
    cases.push_back({c, Bytes().str("DCE").str("m2105").str("r").f64(1.5).f64(2.5).i32(3).i32(4)
                            .u8(1).u8(2).u8(3).u8(4).i32(5).i32(6).i32(7).i32(8).str("q")});
  }
  {
    auto c = std::make_shared<CancelQuote>(key);
    c->quote_id = "q";
    c->cancel_id = "c";
    cases.push_back({c, Bytes().str("q").str("c")});
  }
  {
    auto c = std::make_shared<InsertOptionSelfClose>(key);
    c->exchange_id = "DCE";
    c->instrument_id = "m2105";
    c->volume = 3;
    c->close_flag = static_cast<SelfCloseType>(2);
    c->hedge_flag = static_cast<OrderHedgeFlag>(1);
    // Five significant bytes again, to show that this ref is carried as an int64.
    c->self_close_ref = 0x1122334455;
    cases.push_back({c, Bytes().str("DCE").str("m2105").i32(3).u8(2).u8(1).i64(0x1122334455)});
  }
  {
    auto c = std::make_shared<CancelOptionSelfClose>(key);
    c->self_close_id = "s";
    cases.push_back({c, Bytes().str("s")});
  }
  {
    auto c = std::make_shared<QueryUserInvestor>(key);
    c->broker_id = "9999";
    c->user_id = "u";
    cases.push_back({c, Bytes().str("9999").str("u")});
  }
  {
    auto c = std::make_shared<PositionCombAuto>(key);
    c->auto_combi = true;
    cases.push_back({c, Bytes().u8(1)});
  }
  {
    auto c = std::make_shared<PositionCombInsert>(key);
    c->exchange_id = "DCE";
    c->instrument_id = "SP m2105&m2109";
    c->volume = 2;
    c->hedge_flag = static_cast<OrderHedgeFlag>(1);
    c->direction = Direction::SELL;
    c->combi_direction = CombDirection::UN_COMB;
    c->insert_id = "i";
    cases.push_back({c, Bytes().str("DCE").str("SP m2105&m2109").i32(2).u8(1).u8(2).u8(2)
                            .str("i")});
  }
  {
    auto c = std::make_shared<SetMarginRate>(key);
    c->symbol = "SHFE.rb2105";
    c->volume_margin = 0.25;
    cases.push_back({c, Bytes().str("SHFE.rb2105").f64(0.25)});
  }
  {
    auto c = std::make_shared<SetCommissionRate>(key);
    c->symbol = "SHFE.rb2105";
    // Here the list holds doubles: count 2, then 1.5 and 2.5, for 24 bytes in all.
    c->volume_commission = {1.5, 2.5};
    cases.push_back({c, Bytes().str("SHFE.rb2105").u64(2).f64(1.5).f64(2.5)});
  }
  {
    auto c = std::make_shared<SubmitUserSystemInfo>(key);
    c->user_id = "u";
    c->broker_id = "b";
    c->client_ip = "ip";
    c->client_port = 9;
    c->client_system_info = "si";
    c->client_app_id = "app";
    c->client_mac_address = "mac";
    c->login_remark = "rm";
    // The nested ufx_info fields follow the login remark directly, with no length or marker of
    // their own.
    c->ufx_info.app_abnormal_type = 10;
    c->ufx_info.app_login_time = "lt";
    c->ufx_info.app_sys_info_integrity = "ig";
    cases.push_back({c, Bytes().str("u").str("b").str("ip").i32(9).str("si").str("app")
                            .str("mac").str("rm").i32(10).str("lt").str("ig")});
  }
  {
    auto c = std::make_shared<ReqSetMemo>(key);
    c->order_id = "o";
    c->user_memo = "um";
    c->system_memo = "sm";
    c->_memo_id = 0x0A0B0C0D0E;
    cases.push_back({c, Bytes().str("o").str("um").str("sm").i64(0x0A0B0C0D0E)});
  }
  {
    auto c = std::make_shared<QueryMaxVolume>(key);
    c->instrument_id = "rb2105";
    c->hedge_flag = static_cast<OrderHedgeFlag>(3);
    c->direction = Direction::SELL;
    c->offset = static_cast<Offset>(1);
    c->volume = 7;
    cases.push_back({c, Bytes().str("rb2105").u8(3).u8(2).u8(1).i32(7)});
  }
  {
    auto c = std::make_shared<ReqLockPosition>(key);
    c->instrument_id = "510050";
    // In this command the instrument comes before the exchange, the reverse of the order and quote
    // commands. The values are of different length, so a swap is visible.
    c->exchange_id = "SSE";
    c->volume = 4;
    c->lock_type = PositionLockType::UNLOCK;
    cases.push_back({c, Bytes().str("510050").str("SSE").i32(4).u8(1)});
  }
  for (const Case& c : cases) {
    // Adds the aid to any failure message inside the loop; without it a mismatch could not be
    // traced to its command.
    SCOPED_TRACE(c.command->aid);
    Bytes expected;
    expected.Header(*c.command);
    expected.data.insert(expected.data.end(), c.fields.data.begin(), c.fields.data.end());
    Chunks chunks = ProcessDataSerialize::CommandToBuffer(c.command, logger_);
    // The type byte must equal the aid, since BufferToCommand chooses the class to construct from
    // that byte.
    EXPECT_EQ(TypeIdOf(chunks), c.command->aid);
    ExpectPayload(chunks, expected);
  }
}

// Each list carries its own count, even when the lengths differ. The bytes are count 2 with "a"
// and "b", count 0 for a list between them that the test leaves empty, and count 3 with 1, 2, 3.
TEST_F(ProcessDataTest, QueryLockPositionCounts) {
  auto cmd = std::make_shared<QueryLockPosition>("uk");
  cmd->symbols = {"a", "b"};
  cmd->lock_volume = {1, 2, 3};
  Bytes expected;
  expected.Header(*cmd)
      .u64(2).str("a").str("b").u64(0).u64(3).i32(1).i32(2).i32(3);
  ExpectPayload(ProcessDataSerialize::CommandToBuffer(cmd, logger_), expected);
}

// Searches the raw payload for the clear text, then decodes it to show that the passwords are
// really there in encrypted form and not just missing.
TEST_F(ProcessDataTest, ChangePasswordKeepsPasswordsOffTheQueue) {
  auto cmd = std::make_shared<ChangePassword>("uk");
  cmd->old_password = "old-secret";
  cmd->new_password = "new-secret";
  Chunks chunks = ProcessDataSerialize::CommandToBuffer(cmd, logger_);
  std::vector<uint8_t> p = Payload(chunks);
  std::string stream(p.begin(), p.end());
  EXPECT_EQ(stream.find("old-secret"), std::string::npos);
  EXPECT_EQ(stream.find("new-secret"), std::string::npos);
  auto back = std::dynamic_pointer_cast<ChangePassword>(
      ProcessDataSerialize::BufferToCommand("uk", chunks, logger_));
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->old_password, "old-secret");
  EXPECT_EQ(back->new_password, "new-secret");
}

TEST_F(ProcessDataTest, ChangePasswordBeforeLoginNestsAWholeLogin) {
  auto cmd = std::make_shared<ChangePasswordBeforeLogin>("outer");
  // The nested login exists as soon as the command is constructed. It gets another user key than
  // the outer command, so the test can tell which key encrypts which password.
  cmd->req_login->user_key = "inner";
  cmd->req_login->password = "pw";
  cmd->old_password = "o";
  cmd->new_password = "n";
  Chunks chunks = ProcessDataSerialize::CommandToBuffer(cmd, logger_);
  Bytes prefix;
  // The nested login is written with its full command header, right after the outer header and
  // before the outer command's own fields.
  prefix.Header(*cmd).Header(*cmd->req_login);
  std::vector<uint8_t> p = Payload(chunks);
  EXPECT_EQ(std::vector<uint8_t>(p.begin(), p.begin() + prefix.data.size()), prefix.data);
  // The login's password goes under the login's own key, and the message ends with the
  // old and new passwords under the outer key.
  auto enc = [](const std::string& plain, const std::string& user_key) {
    std::string out;
    AESEncrypt(&out, plain, GetEncryptKey(user_key));
    return out;
  };
  Bytes login_tail;
  login_tail.str(cmd->req_login->user_desc).str(enc("pw", "inner")).str("");
  Bytes tail;
  tail.str(enc("o", "outer")).str(enc("n", "outer"));
  Bytes both = login_tail;
  both.data.insert(both.data.end(), tail.data.begin(), tail.data.end());
  // The middle of the login is not spelled out, so its end is found by searching. Login tail and
  // outer passwords are searched as one sequence, which also proves that nothing lies between
  // them.
  auto at = std::search(p.begin(), p.end(), both.data.begin(), both.data.end());
  ASSERT_NE(at, p.end());
  // After the outer new password only padding may follow.
  for (auto it = at + both.data.size(); it != p.end(); ++it) ASSERT_EQ(*it, 0);
  auto back = std::dynamic_pointer_cast<ChangePasswordBeforeLogin>(
      ProcessDataSerialize::BufferToCommand("outer", chunks, logger_));
  ASSERT_NE(back, nullptr);
  ASSERT_NE(back->req_login, nullptr);
  EXPECT_EQ(back->req_login->user_key, "inner");
  EXPECT_EQ(back->req_login->password, "pw");
  EXPECT_EQ(back->old_password, "o");
}

// Carries a list of types with no data, so that a function template can deduce the pack from an
// argument. A new queue command must be added to the list below, or the comparison with
// IsQueueCommand fails.
template <class... Commands>
struct CommandList {};

using QueueCommands = CommandList<
    ReqLogin, InsertOrder, CancelOrder, QuerySettlementInfoConfirm, ConfirmSettlementInfo,
    QuerySettlementInfo, ChangePassword, InsertExecOrder, CancelExecOrder, TransferMoney,
    QueryTransferLog, QueryMarginRate, QueryCommissionRate, QueryTradingAccount,
    QueryAccountregister, QueryContractBank, QueryBankBalance, ChangePasswordBeforeLogin,
    InsertForQuote, InsertQuote, CancelQuote, InsertOptionSelfClose, CancelOptionSelfClose,
    QueryTradingParam, QueryUserInvestor, PositionCombAuto, PositionCombInsert, SetMarginRate,
    SetCommissionRate, ResetSimUser, SubmitUserSystemInfo, ReqSetMemo, QueryNotice,
    QueryTradingNotice, QueryCFMMCToken, QueryMaxVolume, QueryLockPosition, ReqLockPosition,
    ReqFlushLog>;

// A command with every header field set, encoded, decoded and encoded again must give
// the same bytes and the same header.
template <class Command>
void ExpectRoundTrip(jotlog::Logger& logger, std::set<int>* aids) {
  auto cmd = std::make_shared<Command>("user|key");
  cmd->query_request_id = 17;
  cmd->command_id = "cmd-1";
  cmd->status = UserCommand::FINISHED;
  cmd->result_code = -3;
  // Text outside ASCII shows that the length counts bytes, not characters, and that the bytes pass
  // through unchanged.
  cmd->result_msg = "结果";
  Chunks chunks = ProcessDataSerialize::CommandToBuffer(cmd, logger);
  ASSERT_FALSE(chunks.empty()) << Command::kClassName;
  EXPECT_EQ(TypeIdOf(chunks), cmd->aid);
  // The other key must be replaced by the one in the message, as the check on user_key below
  // shows.
  auto back = ProcessDataSerialize::BufferToCommand("other", chunks, logger);
  auto typed = std::dynamic_pointer_cast<Command>(back);
  ASSERT_NE(typed, nullptr) << Command::kClassName;
  EXPECT_EQ(typed->user_key, "user|key");
  EXPECT_EQ(typed->command_id, "cmd-1");
  EXPECT_EQ(typed->status, UserCommand::FINISHED);
  EXPECT_EQ(typed->result_code, -3);
  EXPECT_EQ(typed->result_msg, "结果");
  EXPECT_EQ(typed->query_request_id, 17);
  // Comparing the second encoding with the first covers the fields this template cannot name. A
  // field the decoder dropped shows up here if its value differs from the default.
  EXPECT_EQ(ProcessDataSerialize::CommandToBuffer(back, logger), chunks) << Command::kClassName;
  // Reached only if no ASSERT above returned early, so a class that fails to encode or decode is
  // also missing from the set the caller compares.
  aids->insert(cmd->aid);
}

template <class... Commands>
void ExpectRoundTrips(CommandList<Commands...>, jotlog::Logger& logger, std::set<int>* aids) {
  (ExpectRoundTrip<Commands>(logger, aids), ...);
}

// Checks the class list and IsQueueCommand against each other. An aid accepted without a class in
// the list, or a class whose aid is refused, makes the sets differ.
TEST_F(ProcessDataTest, EveryQueueCommandRoundTrips) {
  std::set<int> aids;
  ExpectRoundTrips(QueueCommands{}, logger_, &aids);
  std::set<int> expected;
  // A type id is one byte, so 0 to 255 covers each value a message can carry.
  for (int aid = 0; aid < 256; ++aid) {
    if (ProcessDataSerialize::IsQueueCommand(aid)) expected.insert(aid);
  }
  EXPECT_EQ(aids, expected);
  // 1 + 13 + 17 + 1 + 7 aids from the accepted ranges make 39. Two classes sharing an aid would
  // fall together in the set and leave fewer.
  EXPECT_EQ(aids.size(), 39u);
}

TEST_F(ProcessDataTest, RefusedAids) {
  // The first seven values sit right at the edges of the accepted ranges, for example 16 between
  // 15 and 17, where an off-by-one in a range check would show. 200 lies far beyond them.
  for (int aid : {0, 2, 16, 34, 36, 40, 48, 200}) {
    auto cmd = std::make_shared<InsertOrder>("uk");
    cmd->aid = aid;
    EXPECT_TRUE(ProcessDataSerialize::CommandToBuffer(cmd, logger_).empty()) << aid;
  }
  EXPECT_NE(log_.str().find("unsupported command"), std::string::npos);
  // A message built by hand: the count says one chunk and the type byte names a data record, not a
  // command. It must be refused on the type alone, and null is the whole answer.
  Chunks trade(1);
  trade[0].fill(0);
  trade[0][0] = 1;
  trade[0][8] = TRADE_TYPE_ID;
  EXPECT_EQ(ProcessDataSerialize::BufferToCommand("uk", trade, logger_), nullptr);
  EXPECT_FALSE(ProcessDataSerialize::IsDataBuffer(0xF0));
  EXPECT_FALSE(ProcessDataSerialize::IsDataBuffer(0xFF));
  EXPECT_TRUE(ProcessDataSerialize::IsDataBuffer(0xF1));
  EXPECT_TRUE(ProcessDataSerialize::IsDataBuffer(0xFE));
}

TEST_F(ProcessDataTest, DamagedCommandsAreRefusedAndLaterOnesDecode) {
  Chunks good = ProcessDataSerialize::CommandToBuffer(SampleOrder(), logger_);
  // The fixed seed makes each run damage the same bytes, so a failure can be repeated.
  std::mt19937_64 rng(7);
  for (int round = 0; round < 3000; ++round) {
    Chunks m = good;
    int flips = 1 + rng() % 6;
    // The index stays between 9 and the end of the chunk, so these writes hit only the payload.
    // Count and length are varied separately below.
    for (int f = 0; f < flips; ++f) m[0][9 + rng() % (kChunkSize - 9)] = uint8_t(rng());
    // Sets the count to 0, 1 or 2, while every seventh round adds a second chunk; the two overlap
    // in some rounds, so the count sometimes agrees with the list and sometimes does not.
    if (round % 4 == 0) m[0][0] = uint8_t(rng() % 3);
    if (round % 7 == 0) m.push_back(m[0]);
    // The result is ignored on purpose: a changed byte may fall into the padding or give another
    // valid value, and then decoding rightly succeeds. The point is that no input may crash the
    // decoder or make it throw.
    ProcessDataSerialize::BufferToCommand("uk", m, logger_);
  }

  struct Case {
    // Names the damage for the failure message; the function changes a copy of a good message in
    // place.
    const char* what;
    std::function<void(Chunks&)> damage;
  };
  auto cp = std::make_shared<ChangePassword>("uk");
  cp->old_password = "old-secret";
  Chunks password = ProcessDataSerialize::CommandToBuffer(cp, logger_);
  // Offset of the user key's last byte: header 9, three int32, empty command id,
  // status, result code, empty message, user key length.
  const size_t user_key_last = 9 + 12 + 8 + 8 + 8 + 8 + 1;
  ASSERT_EQ(password[0][user_key_last], 'k');
  // The type case puts 4, itself a queue aid, over a payload that still carries aid 3. The string
  // case sets byte 27, the seventh byte of the command id's length, which adds 0x10 shifted by 48
  // bits and asks for far more bytes than the message has.
  for (const Case& c : std::vector<Case>{
           {"count says two chunks", [](Chunks& m) { m[0][0] = 2; }},
           {"count zero", [](Chunks& m) { m[0][0] = 0; }},
           {"type names another command", [](Chunks& m) { m[0][8] = 4; }},
           {"string runs past the end", [](Chunks& m) { m[0][9 + 12 + 6] = 0x10; }}}) {
    Chunks m = good;
    c.damage(m);
    EXPECT_EQ(ProcessDataSerialize::BufferToCommand("uk", m, logger_), nullptr) << c.what;
  }
  // Another user key gives another AES key: the password no longer decrypts.
  password[0][user_key_last] = 'x';
  EXPECT_EQ(ProcessDataSerialize::BufferToCommand("uk", password, logger_), nullptr);
  EXPECT_NE(log_.str().find("bad command message"), std::string::npos);
  // The error report must not contain the clear password, even though the message that failed
  // carries one.
  EXPECT_EQ(log_.str().find("old-secret"), std::string::npos);
  // Later messages still decode.
  EXPECT_NE(ProcessDataSerialize::BufferToCommand("uk", good, logger_), nullptr);
}

TEST_F(ProcessDataTest, AReplyIsReadIntoTheCommandItAnswers) {
  auto asked = std::make_shared<QueryMaxVolume>("uk");
  asked->instrument_id = "rb2105";
  asked->command_id = "c1";
  // A copy of the question with the result filled in stands for what the other process would send
  // back.
  auto answer = std::make_shared<QueryMaxVolume>(*asked);
  answer->volume = 12;
  answer->result_code = 0;
  answer->result_msg = "done";
  answer->status = UserCommand::FINISHED;
  const Chunks reply = ProcessDataSerialize::CommandToBuffer(answer, logger_);
  ASSERT_FALSE(reply.empty());

  // Replies that do not fit leave the command as it was.
  struct Case {
    // The command is a shared pointer so that some cases can use the asked command itself. The
    // checks after the loop then show that several refused replies in a row left no trace in it.
    const char* what;
    std::shared_ptr<UserCommand> command;
    std::function<void(Chunks&)> damage;
  };
  for (const Case& c : std::vector<Case>{
           {"another class under the same aid", std::make_shared<InsertOrder>("uk"), [](Chunks&) {}},
           {"string runs past the end", asked, [](Chunks& m) { m[0][9 + 12 + 6] = 0x10; }},
           {"type names another command", asked, [](Chunks& m) { m[0][8] = 3; }},
           {"count says two chunks", asked, [](Chunks& m) { m[0][0] = 2; }}}) {
    Chunks m = reply;
    c.damage(m);
    // Remembered before the call because the aid is the first field of the payload, so a decoder
    // that wrote straight into the target would change it before noticing the mismatch.
    const int32_t aid = c.command->aid;
    EXPECT_FALSE(ProcessDataSerialize::BufferIntoCommand(m, c.command.get(), logger_)) << c.what;
    EXPECT_EQ(c.command->aid, aid) << c.what;
  }
  // -1 is the volume the command was constructed with; 12 here would mean that a refused reply had
  // been partly applied.
  EXPECT_EQ(asked->volume, -1);
  EXPECT_FALSE(asked->IsFinished());

  // Reads into the existing object, so the pointer the asking code holds sees the result. A failed
  // read before must not keep a good reply from being accepted.
  ASSERT_TRUE(ProcessDataSerialize::BufferIntoCommand(reply, asked.get(), logger_));
  EXPECT_EQ(asked->volume, 12);
  EXPECT_EQ(asked->result_msg, "done");
  EXPECT_TRUE(asked->IsFinished());
  EXPECT_EQ(asked->instrument_id, "rb2105");
}

// Both commands carry two passwords side by side. Distinct values for the transfer show that they
// come back in the right fields.
TEST_F(ProcessDataTest, TransferPasswordsRoundTrip) {
  auto cmd = std::make_shared<TransferMoney>("uk");
  cmd->account_id = "a";
  cmd->amount = 12.5;
  cmd->is_deposit = false;
  cmd->future_password = "fp";
  cmd->bank_password = "bp";
  auto back = std::dynamic_pointer_cast<TransferMoney>(ProcessDataSerialize::BufferToCommand(
      "uk", ProcessDataSerialize::CommandToBuffer(cmd, logger_), logger_));
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->future_password, "fp");
  EXPECT_EQ(back->bank_password, "bp");
  EXPECT_EQ(back->amount, 12.5);
  EXPECT_FALSE(back->is_deposit);
  auto balance = std::make_shared<QueryBankBalance>("uk");
  balance->bank_password = "bp2";
  auto balance_back = std::dynamic_pointer_cast<QueryBankBalance>(
      ProcessDataSerialize::BufferToCommand(
          "uk", ProcessDataSerialize::CommandToBuffer(balance, logger_), logger_));
  ASSERT_NE(balance_back, nullptr);
  EXPECT_EQ(balance_back->bank_password, "bp2");
}

// The parent streams commands (one of them several chunks long) through a small queue
// to a child that starts late, decodes each, finishes it and sends it back.
TEST_F(ProcessDataTest, TwoProcessesExchangeCommands) {
  // The process id keeps the queue names of parallel test runs apart. The name is built before
  // fork, so parent and child use the same one.
  const std::string base = "lm_test_" + std::to_string(getpid()) + "_cmd";
  boost::asio::io_context io;
  auto to_child = ProcessMessageQueue::Create(&io, base + "_msg_in", 3, logger_);
  auto from_child = ProcessMessageQueue::Create(&io, base + "_msg_out", 3, logger_);
  ASSERT_NE(to_child, nullptr);
  ASSERT_NE(from_child, nullptr);
  constexpr int kCommands = 40;
  for (int i = 0; i < kCommands; ++i) {
    std::shared_ptr<UserCommand> cmd;
    // Commands 3, 13, 23 and 33 are long logins mixed among single-chunk orders, so the receiver
    // must join chunks correctly and still find where the next message starts.
    if (i % 10 == 3) {
      auto login = std::make_shared<ReqLogin>("uk");
      // The length depends on i, so the parent can tell that each login came back whole and was
      // not mixed with another.
      login->client_system_info = std::string(3000 + i, 'i');  // four chunks
      login->password = "pw" + std::to_string(i);
      cmd = login;
    } else {
      auto order = SampleOrder();
      order->volume = i;
      cmd = order;
    }
    cmd->command_id = std::to_string(i);
    to_child->SendBuffer(ProcessDataSerialize::CommandToBuffer(cmd, logger_));
  }
  // The queue is too small for forty commands and nobody reads yet, so the rest must still be
  // waiting in the sender. This proves that SendBuffer returns without blocking when the queue is
  // full.
  EXPECT_TRUE(to_child->IsSending());

  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child has its own copy of the fixture's stream, which nobody would read, so its logging
    // is turned off.
    jotlog::SetOutput(nullptr);
    usleep(30000);
    // The child needs its own io_context and opens the queues by name; the objects inherited
    // through fork belong to the parent's event loop.
    boost::asio::io_context child_io;
    jotlog::Logger logger;
    auto rx = ProcessMessageQueue::Open(&child_io, base + "_msg_in", logger);
    auto tx = ProcessMessageQueue::Open(&child_io, base + "_msg_out", logger);
    // The exit code tells the parent what went wrong: 2 for a queue that did not open, 3 for a
    // command that did not decode. _exit skips destructors and exit handlers, so the child does
    // not tear down objects copied from the parent or continue the test run.
    if (!rx || !tx) _exit(2);
    for (int done = 0; done < kCommands;) {
      Chunks chunks;
      if (rx->TimedReceive(100, &chunks, nullptr)) {
        auto cmd = ProcessDataSerialize::BufferToCommand("uk", chunks, logger);
        if (!cmd) _exit(3);
        SetCommandFinished(cmd, 0, "ok " + cmd->command_id);
        tx->SendBuffer(ProcessDataSerialize::CommandToBuffer(cmd, logger));
        ++done;
      }
      // Drives replies that did not fit into the queue. An io_context that runs out of work is
      // stopped, and later calls would do nothing without restart.
      child_io.poll();
      child_io.restart();
    }
    // After the last command some replies may still be waiting in the child. Leaving now would
    // lose them, and the parent would wait for its count in vain.
    while (tx->IsSending()) {
      child_io.run_for(std::chrono::milliseconds(5));
      child_io.restart();
    }
    _exit(0);
  }

  int received = 0;
  // Bounds the wait, so a child that died or a lost message ends in a failed count and not in an
  // endless loop.
  auto deadline = std::chrono::steady_clock::now() + test::kPatience;
  while (received < kCommands && std::chrono::steady_clock::now() < deadline) {
    Chunks chunks;
    if (from_child->TryReceive(&chunks, nullptr)) {
      auto cmd = ProcessDataSerialize::BufferToCommand("uk", chunks, logger_);
      ASSERT_NE(cmd, nullptr);
      // Ids must arrive in the order they were sent, which covers both directions at once: a
      // command overtaking another on either queue breaks the match.
      EXPECT_EQ(cmd->command_id, std::to_string(received));
      EXPECT_EQ(cmd->status, UserCommand::FINISHED);
      EXPECT_EQ(cmd->result_msg, "ok " + std::to_string(received));
      if (received % 10 == 3) {
        auto login = std::dynamic_pointer_cast<ReqLogin>(cmd);
        ASSERT_NE(login, nullptr);
        EXPECT_EQ(login->password, "pw" + std::to_string(received));
        EXPECT_EQ(login->client_system_info.size(), size_t(3000 + received));
      } else {
        auto order = std::dynamic_pointer_cast<InsertOrder>(cmd);
        ASSERT_NE(order, nullptr);
        EXPECT_EQ(order->volume, received);
      }
      ++received;
    } else {
      // The parent's unsent commands move only while its io_context runs. It runs whenever no
      // reply is ready, which lets both sides make progress although each queue is small.
      io.run_for(std::chrono::milliseconds(1));
      io.restart();
    }
  }
  int status = 0;
  // Collects the child so that it does not stay as a zombie, and gives the exit status that the
  // last check reads.
  waitpid(child, &status, 0);
  EXPECT_EQ(received, kCommands);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
}  // namespace hwlib

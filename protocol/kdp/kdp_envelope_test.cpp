#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <string>

#include "kdp/kdp_envelope.h"

namespace hwlib::future::kdp {
namespace {

rapidjson::Document ParseJson(const std::string& text) {
  rapidjson::Document doc;
  doc.Parse(text.c_str());
  EXPECT_FALSE(doc.HasParseError()) << text;
  return doc;
}

// ---- Replies and notices ----------------------------------------------------------------------

TEST(KdpAidReplyTest, MembersFollowInOrderCompact) {
  AidReply reply("rtn_his_condition_orders");
  reply.Raw("user_id", R"("u1")").Int("action_day", 20261217).Raw("his_condition_orders", "[]");
  EXPECT_EQ(reply.Text(), R"({"aid":"rtn_his_condition_orders","user_id":"u1","action_day":20261217,"his_condition_orders":[]})");
  reply.String("note", "a\"b\\c\n名").Int("neg", -9223372036854775807LL - 1);
  EXPECT_EQ(reply.Text(),
            R"({"aid":"rtn_his_condition_orders","user_id":"u1","action_day":20261217,"his_condition_orders":[],)"
            R"("note":"a\"b\\c\n名","neg":-9223372036854775808})");
  EXPECT_EQ(AidReply("a\"id").Text(), R"({"aid":"a\"id"})");
}

// A notice's fields as a session fills them.
NoticeFields SessionNotice() {
  NoticeFields n;
  n.id = "N0";
  n.type = "MESSAGE";
  n.level = "INFO";
  n.broker_id = "b\"1";
  n.account_id = "u1";
  n.session_id = 7;
  n.error_code = 100001;
  n.code = 1;
  n.content = "下单成功";
  return n;
}

TEST(KdpNoticeTest, ExactTextWithAndWithoutRecord) {
  NoticeFields n = SessionNotice();
  EXPECT_EQ(MakeNotice(n),
            R"({"aid":"rtn_data","data":[{"notify":{"N0":{"type":"MESSAGE","level":"INFO","broker_id":"b\"1",)"
            R"("account_id":"u1","session_id":7,"error_code":100001,"code":1,"content":"下单成功"}}}]})");
  n.record_key = "order";
  EXPECT_EQ(MakeNotice(n).find("order"), std::string::npos) << "a key without a record is left out";
  n.record_json = R"({"order_id":"o1"})";
  EXPECT_EQ(MakeNotice(n),
            R"({"aid":"rtn_data","data":[{"notify":{"N0":{"type":"MESSAGE","level":"INFO","broker_id":"b\"1",)"
            R"("account_id":"u1","session_id":7,"error_code":100001,"code":1,"content":"下单成功",)"
            R"("order":{"order_id":"o1"}}}}]})");
  n.record_key = "";
  EXPECT_EQ(MakeNotice(n).find("order_id"), std::string::npos) << "a record without a key is left out";
}

// A notice about one order names it by a member of its own after the content, an id holding
// quotes and parentheses escaped; the member is left out without its key or its id.
TEST(KdpNoticeTest, ANoticeNamesItsOrderByAMemberOfItsOwn) {
  NoticeFields n = SessionNotice();
  n.content = "下单失败, 原因:x (y)";
  n.named_key = "order_id";
  n.named_id = "p (\"c)";
  n.record_key = "order";
  n.record_json = R"j({"order_id":"p (\"c)"})j";
  EXPECT_EQ(MakeNotice(n),
            R"j({"aid":"rtn_data","data":[{"notify":{"N0":{"type":"MESSAGE","level":"INFO","broker_id":"b\"1",)j"
            R"j("account_id":"u1","session_id":7,"error_code":100001,"code":1,"content":"下单失败, 原因:x (y)",)j"
            R"j("order_id":"p (\"c)","order":{"order_id":"p (\"c)"}}}}]})j");
  n.named_id = "";
  EXPECT_EQ(MakeNotice(n).find(R"(,"order_id")"), std::string::npos) << "named in the record alone";
  n.named_id = "o1";
  n.named_key = "";
  EXPECT_EQ(MakeNotice(n).find("o1"), std::string::npos);
}

// ---- Session pack ---------------------------------------------------------------------------

TEST(KdpSessionPackTest, ExactTextForAPlainUser) {
  EXPECT_EQ(MakeSessionPack("u1", "20261217"),
            R"({"aid": "rtn_data","data" : [{"trade":{"u1":{"session":{"user_id" : "u1","trading_day" : "20261217","backend" : "LM"}}}}]})");
}

TEST(KdpSessionPackTest, EveryUserKeyGivesValidJson) {
  const std::string users[] = {"u1", "a\"b", "back\\slash", std::string("ctl\x01\n\t", 6), "名字",
                               std::string(3000, 'x'), "</script>"};
  for (const auto& user : users) {
    std::string text = MakeSessionPack(user, "20261217");
    auto doc = ParseJson(text);
    ASSERT_TRUE(doc.IsObject()) << text;
    EXPECT_STREQ(doc["aid"].GetString(), "rtn_data");
    const auto& trade = doc["data"][0]["trade"];
    ASSERT_EQ(trade.MemberCount(), 1u);
    EXPECT_EQ(std::string(trade.MemberBegin()->name.GetString(), trade.MemberBegin()->name.GetStringLength()),
              user);
    const auto& session = trade.MemberBegin()->value["session"];
    EXPECT_EQ(std::string(session["user_id"].GetString(), session["user_id"].GetStringLength()), user);
    EXPECT_STREQ(session["trading_day"].GetString(), "20261217");
    EXPECT_STREQ(session["backend"].GetString(), "LM");
  }
}

}  // namespace
}  // namespace hwlib::future::kdp

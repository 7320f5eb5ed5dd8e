// The data-view and channel routes of a real lm_server, over its admin unix socket, with SIM
// trading on mock quotes through the client protocol: long polls that wake on fills, views
// kept per caller and narrowed to the caller's accounts, and channels open to members only.
#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <set>
#include <thread>

#include "admin_client.h"
#include "admin_server.h"
#include "server_process.h"
#include "ws_test_client.h"

namespace lm::server_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr char kPassword[] = "Passw0rd!";
constexpr char kBadBody[] = "参数错误:请求参数 body param 格式非法.";
constexpr char kSuperseded[] = "请求失效: 数据视图更新, 请求失效.";

// One server with two SIM groups: g1 (group administrator ga1, accounts u1 and u1b) and g2
// (group administrator ga2, account u2).
class ViewsServer : public ServerUnderTest {
 public:
  ViewsServer() {
    Init({{"md_always_open", "true"}, {"islp_mode", "true"}, {"md_quote_file", Quoted(WriteQuotes(kRb2301Quotes))}});
  }

  // Starts the server and makes the groups, users and accounts.
  bool Start(std::string* why) {
    if (init_.exit_code != 0) return *why = init_.out, false;
    if (!ServerUnderTest::Start()) return *why = server_->Output(), false;
    AdminClient api(admin_socket_);
    admin_ = api.Login("admin", kAdminPassword);
    const int64_t role = RoleId(api, admin_, "组管理员");
    for (const char* g : {"g1", "g2"}) {
      AdminReply made = api.Call("POST", "/v1/groups",
                                 R"({"parent_group_id":1,"group_name":")" + std::string(g) + R"(","trade_mode":"SIM"})",
                                 admin_);
      if (made.status != 201) return *why = made.body, false;
      groups_[g] = made.DataInt("id");
    }
    auto user = [&](const std::string& name, const std::string& group) {
      return api.Call("POST", "/v1/users",
                      R"({"user_name":")" + name + R"(","password":")" + kPassword + R"(","group_id":)" +
                          std::to_string(groups_[group]) + R"(,"role_id":)" + std::to_string(role) + "}",
                      admin_);
    };
    auto account = [&](const std::string& name, const std::string& group) {
      return api.Call("POST", "/v1/accounts",
                      R"({"account_name":")" + name + R"(","password":")" + kPassword +
                          R"(","account_type":"FRONT","group_id":)" + std::to_string(groups_[group]) + "}",
                      admin_);
    };
    for (auto [name, group] : {std::pair{"ga1", "g1"}, {"ga2", "g2"}}) {
      AdminReply r = user(name, group);
      if (r.status != 201) return *why = r.body, false;
      tokens_[name] = api.Login(name, kPassword);
    }
    for (auto [name, group] : {std::pair{"u1", "g1"}, {"u1b", "g1"}, {"u2", "g2"}}) {
      AdminReply r = account(name, group);
      if (r.status != 201) return *why = r.body, false;
      tokens_[name] = api.Login(name, kPassword);
    }
    tokens_["admin"] = admin_;
    return true;
  }

  // Logs the account in, deposits money and places one buy that fills at once.
  bool Fill(const std::string& group, const std::string& account, const std::string& order_id, std::string* told) {
    WsClient client;
    if (!client.Open(trade_socket_) || !client.LogIn(group, account, kPassword, told)) return false;
    client.Send(R"({"aid":"req_transfer","currency":"CNY","amount":1000000})");
    if (!client.PeekUntil({"\"deposit\":1000000"}, told)) return false;
    client.Send(R"({"aid":"insert_order","user_id":")" + account + R"(","order_id":")" + order_id +
                R"(","exchange_id":"SHFE","instrument_id":"rb2301","direction":"BUY","offset":"OPEN","volume":1,)"
                R"("price_type":"LIMIT","limit_price":4000,"volume_condition":"ANY","time_condition":"GFD"})");
    return client.PeekUntil({"\"order_id\":\"" + order_id + "\"", "\"exchange_trade_id\""}, told);
  }

  // Waits until the server has logged n requests whose target holds text.
  bool WaitReceived(const std::string& text, size_t n) {
    for (int i = 0; i < 2400; ++i) {  // a minute at most
      size_t seen = 0;
      for (const auto& line : LogLines(dir_.Path())) {
        if (line.find("received message") != std::string::npos && line.find(text) != std::string::npos) ++seen;
      }
      if (seen >= n) return true;
      std::this_thread::sleep_for(25ms);
    }
    return false;
  }

  AdminReply Call(const std::string& who, const std::string& method, const std::string& target,
                  const std::string& body = "") {
    return AdminClient(admin_socket_).Call(method, target, body, tokens_.at(who));
  }
  std::future<AdminReply> CallAsync(const std::string& who, const std::string& method, const std::string& target,
                                    const std::string& body = "") {
    return std::async(std::launch::async, [this, who, method, target, body] { return Call(who, method, target, body); });
  }

  std::string admin_;
  std::map<std::string, int64_t> groups_;
  std::map<std::string, std::string> tokens_;
};

int64_t Version(const AdminReply& r) {
  return r.json.IsObject() && r.json.HasMember("version") ? r.json["version"].GetInt64() : -1;
}

// The "user_key" of every row of a snapshot.
std::multiset<std::string> UserKeys(const AdminReply& r) {
  std::multiset<std::string> keys;
  if (!r.json.IsObject() || !r.json.HasMember("data")) return keys;
  for (const auto& row : r.json["data"].GetArray()) {
    if (row.HasMember("user_key") && row["user_key"].IsString()) keys.insert(row["user_key"].GetString());
  }
  return keys;
}

TEST(AdminDataViews, LongPollsWakeOnFillsAndStayWithTheirCaller) {
  ViewsServer s;
  std::string why;
  ASSERT_TRUE(s.Start(&why)) << why;
  const std::string orders = R"({"dataframe_id":"order","fields":["user_key","order_id"],"view_id":"other"})";

  // A first definition answers at once with version 0, named by the path.
  AdminReply defined = s.Call("admin", "PUT", "/v1/dataviews/orders", orders);
  ASSERT_EQ(defined.status, 200) << defined.body;
  EXPECT_EQ(Version(defined), 0);
  EXPECT_EQ(std::string(defined.json["id"].GetString()), "orders");
  std::vector<std::string> names;
  for (const auto& [k, v] : defined.headers) {
    if (k != "Connection" && k != "Content-Length") names.push_back(k);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"Server", "Date", "Content-Type"}));

  // A poll holding version 0 waits for the fill and then sees it.
  auto parked = s.CallAsync("admin", "GET", "/v1/dataviews/orders/snap?received-version=0");
  ASSERT_TRUE(s.WaitReceived("orders/snap?received-version=0", 1));
  EXPECT_EQ(parked.wait_for(0s), std::future_status::timeout);
  std::string told;
  ASSERT_TRUE(s.Fill("g1", "u1", "o1", &told)) << told;
  AdminReply woken = parked.get();
  ASSERT_EQ(woken.status, 200) << woken.body;
  EXPECT_GT(Version(woken), 0);
  EXPECT_EQ(UserKeys(woken).count("u1"), 1u) << woken.body;

  // A second poll of the same view displaces the first, which is told so; the second wakes on the
  // next fill.
  const std::string current = "/v1/dataviews/orders/snap?received-version=" + std::to_string(Version(woken));
  auto first = s.CallAsync("admin", "GET", current);
  ASSERT_TRUE(s.WaitReceived(current.substr(14), 1));
  auto second = s.CallAsync("admin", "GET", current);
  AdminReply displaced = first.get();
  EXPECT_EQ(displaced.status, 400);
  EXPECT_EQ(displaced.Message(), kSuperseded);
  ASSERT_TRUE(s.Fill("g2", "u2", "o2", &told)) << told;
  AdminReply next = second.get();
  EXPECT_EQ(next.status, 200) << next.body;
  // The first fill's own later updates can wake it before u2's order is in: poll on from the
  // version seen until it is.
  for (int i = 0; i < 10 && next.status == 200 && UserKeys(next).count("u2") == 0; ++i) {
    next = s.Call("admin", "GET", "/v1/dataviews/orders/snap?received-version=" + std::to_string(Version(next)));
  }
  EXPECT_EQ(UserKeys(next), (std::multiset<std::string>{"u1", "u2"}));

  // Another caller's view of the same name is its own: unknown until it defines it, and then
  // narrowed to its own accounts; the first caller's view stays as it was.
  AdminReply unknown = s.Call("ga2", "GET", "/v1/dataviews/orders/snap");
  EXPECT_EQ(unknown.status, 400);
  EXPECT_EQ(unknown.body, R"({"code":-1,"message":""})");
  AdminReply own = s.Call("ga2", "PUT", "/v1/dataviews/orders", orders);
  ASSERT_EQ(own.status, 200) << own.body;
  EXPECT_EQ(UserKeys(own), (std::multiset<std::string>{"u2"}));
  AdminReply still = s.Call("admin", "GET", "/v1/dataviews/orders/snap");
  EXPECT_EQ(UserKeys(still), (std::multiset<std::string>{"u1", "u2"}));

  // Bad path and query parameters, a bad body, a table that is not hosted.
  struct Bad {
    std::string method, target, body;
    std::string message;
  };
  const std::vector<Bad> bad = {
      {"GET", "/v1/dataviews/a=b/snap", "", kBadBody},
      {"GET", "/v1/dataviews/orders/snap?received-version=x", "", kBadBody},
      {"GET", "/v1/dataviews/orders/snap?received-version=", "", kBadBody},
      {"PUT", "/v1/dataviews/orders", R"({"sort_fields":[["a",true,1]]})", kBadBody},
      {"PUT", "/v1/dataviews/orders", R"({"sort_fields":[["a","up"]]})", kBadBody},
      {"PUT", "/v1/dataviews/nothing", R"({"dataframe_id":"nothing"})", ""},
  };
  for (const auto& b : bad) {
    AdminReply r = s.Call("admin", b.method, b.target, b.body);
    EXPECT_EQ(r.status, 400) << b.target << " " << r.body;
    EXPECT_EQ(r.Message(), b.message) << b.target;
  }

  // At most 32 views a caller; redefining one of them still works.
  for (int i = 0; i < 31; ++i) {
    AdminReply r = s.Call("ga2", "PUT", "/v1/dataviews/v" + std::to_string(i), orders);
    ASSERT_EQ(r.status, 200) << i << " " << r.body;
  }
  AdminReply over = s.Call("ga2", "PUT", "/v1/dataviews/one-too-many", orders);
  EXPECT_EQ(over.status, 400);
  EXPECT_EQ(over.Message(), "数据视图数量超出上限(32)");
  EXPECT_EQ(s.Call("ga2", "PUT", "/v1/dataviews/v3", orders).status, 200);
  EXPECT_EQ(s.Call("admin", "PUT", "/v1/dataviews/mine-still", orders).status, 200);
}

TEST(AdminDataViews, AccountFiltersAreNarrowedToTheCallersSubtree) {
  ViewsServer s;
  std::string why;
  ASSERT_TRUE(s.Start(&why)) << why;
  std::string told;
  ASSERT_TRUE(s.Fill("g1", "u1", "a1", &told)) << told;
  ASSERT_TRUE(s.Fill("g1", "u1b", "b1", &told)) << told;
  ASSERT_TRUE(s.Fill("g2", "u2", "c1", &told)) << told;
  // The views follow the front core a tick later: wait (long polls) until all three orders show.
  AdminReply all = s.Call("admin", "PUT", "/v1/dataviews/all", R"({"dataframe_id":"order"})");
  for (int i = 0; i < 100 && all.status == 200 && UserKeys(all).size() < 3; ++i) {
    all = s.Call("admin", "GET", "/v1/dataviews/all/snap?received-version=" + std::to_string(Version(all)));
  }
  ASSERT_EQ(UserKeys(all), (std::multiset<std::string>{"u1", "u1b", "u2"})) << all.body;
  struct Case {
    std::string filter;  // the "filter_fields" of the body
    int status;
    std::string message;
    std::multiset<std::string> rows;
  };
  const std::vector<Case> cases = {
      {"[]", 200, "", {"u1", "u1b"}},
      {R"([{"column_name":"user_key","filter_op_str":"=","filter_term":"u1"}])", 200, "", {"u1"}},
      {R"([{"column_name":"user_key","filter_op_str":"in","filter_term":[]}])", 200, "", {"u1", "u1b"}},
      {R"([{"column_name":"user_key","filter_op_str":"in","filter_term":["u1b"]}])", 200, "", {"u1b"}},
      {R"([{"column_name":"user_key","filter_op_str":"not in","filter_term":["u1"]}])", 200, "", {"u1b"}},
      {R"([{"column_name":"user_key","filter_op_str":"not in","filter_term":["u1","u1b"]}])", 200, "", {}},
      {R"([{"column_name":"user_key","filter_op_str":"not in","filter_term":[]}])", 200, "", {"u1", "u1b"}},
      {R"([{"column_name":"user_key","filter_op_str":"=","filter_term":""}])", 400,
       "参数错误:操作符为 '=' 号时, 账户筛选条件不允许为空", {}},
      {R"([{"column_name":"user_key","filter_op_str":"==","filter_term":"u1"}])", 400,
       "参数错误:数据视图账户过滤条件暂时仅支持 '=' / 'in' / 'not in' 操作符", {}},
      {R"([{"column_name":"user_key","filter_op_str":"!=","filter_term":"u2"}])", 400,
       "参数错误:数据视图账户过滤条件暂时仅支持 '=' / 'in' / 'not in' 操作符", {}},
      {R"([{"column_name":"user_key","filter_op_str":"in","filter_term":["u1","nobody"]}])", 400,
       "参数错误:账户(nobody)不存在", {}},
      {R"([{"column_name":"user_key","filter_op_str":"in","filter_term":["u2"]}])", 400,
       "参数错误:用户(ga1)无权限访问账户(u2)的数据", {}},
      {R"([{"column_name":"user_key","filter_op_str":"=","filter_term":"u2"}])", 400,
       "参数错误:用户(ga1)无权限访问账户(u2)的数据", {}},
      {R"([{"column_name":"user_key","filter_op_str":"in","filter_term":"u1"}])", 400, kBadBody, {}},
      {R"([{"column_name":"user_key","filter_op_str":"not in","filter_term":true}])", 400, kBadBody, {}},
      {R"([{"column_name":"user_key","filter_op_str":"=","filter_term":3}])", 400, kBadBody, {}},
  };
  for (const auto& c : cases) {
    AdminReply r = s.Call("ga1", "PUT", "/v1/dataviews/filtered",
                          R"({"dataframe_id":"order","fields":["user_key","order_id"],"filter_fields":)" + c.filter + "}");
    EXPECT_EQ(r.status, c.status) << c.filter << " " << r.body;
    if (c.status == 200) {
      EXPECT_EQ(UserKeys(r), c.rows) << c.filter << " " << r.body;
    } else {
      EXPECT_EQ(r.Message(), c.message) << c.filter;
    }
  }
  // A trading account's own login has no data-view permission.
  EXPECT_EQ(s.Call("u1", "PUT", "/v1/dataviews/x", "{}").status, 403);
}

// n copies of item as a JSON array.
std::string Repeat(const std::string& item, int n) {
  std::string out = "[";
  for (int i = 0; i < n; ++i) out += (i ? "," : "") + item;
  return out + "]";
}

// The viewer's bounds hold on the admin routes too, for a read-only role as for any: at most
// 16 grouping or splitting columns, 256 entries a list, 2 M cells a view, 1 M cells a reply.
TEST(AdminDataViews, DefinitionsAndRepliesAreBounded) {
  ViewsServer s;
  std::string why;
  ASSERT_TRUE(s.Start(&why)) << why;
  AdminClient api(s.admin_socket_);
  AdminReply watcher = api.Call("POST", "/v1/users",
                                R"({"user_name":"w1","password":")" + std::string(kPassword) + R"(","group_id":)" +
                                    std::to_string(s.groups_["g1"]) + R"(,"role_id":)" +
                                    std::to_string(RoleId(api, s.admin_, "观察员")) + "}",
                                s.admin_);
  ASSERT_EQ(watcher.status, 201) << watcher.body;
  s.tokens_["w1"] = api.Login("w1", kPassword);
  // 100 resting orders of one account of g1, placed by the administrator.
  AdminReply bulk = api.Call("POST", "/v1/accounts",
                             R"({"account_name":"bulk","password":")" + std::string(kPassword) +
                                 R"(","account_type":"FRONT","group_id":)" + std::to_string(s.groups_["g1"]) + "}",
                             s.admin_);
  ASSERT_EQ(bulk.status, 201) << bulk.body;
  for (int i = 0; i < 100; ++i) {
    AdminReply r = api.Call("POST", "/v1/accounts/" + std::to_string(bulk.DataInt("id")) + "/orders",
                            R"({"exchange_id":"SHFE","instrument_id":"rb2301","direction":"BUY","offset":"OPEN",)"
                            R"("volume":1,"price_type":"LIMIT","limit_price":3100})",
                            s.admin_);
    ASSERT_EQ(r.status, 201) << r.body;
  }
  AdminReply all = s.Call("w1", "PUT", "/v1/dataviews/all", R"({"dataframe_id":"order","fields":["order_id"]})");
  auto rows = [](const AdminReply& r) { return r.json.IsObject() && r.json.HasMember("data") ? r.json["data"].Size() : 0u; };
  for (int i = 0; i < 100 && all.status == 200 && rows(all) < 100; ++i) {
    all = s.Call("w1", "GET", "/v1/dataviews/all/snap?received-version=" + std::to_string(Version(all)));
  }
  ASSERT_EQ(rows(all), 100u) << all.body.substr(0, 300);

  const std::string order = R"({"dataframe_id":"order",)";
  // Every order its own row and its own split column: 101 rows of 100 split values.
  const std::string split = order + R"("group_by_fields":["order_id"],"split_by_fields":["order_id"],)";
  struct Case {
    std::string body;
    int status;
    std::string message;
  };
  const std::vector<Case> cases = {
      {order + R"("group_by_fields":)" + Repeat(R"("user_key")", 4000) + "}", 400,
       "参数错误:group_by_fields names more than 16 columns"},
      {order + R"("group_by_fields":)" + Repeat(R"("user_key")", 17) + "}", 400,
       "参数错误:group_by_fields names more than 16 columns"},
      {order + R"("group_by_fields":)" + Repeat(R"("user_key")", 16) + "}", 200, ""},
      {order + R"("split_by_fields":)" + Repeat(R"("user_key")", 17) + "}", 400,
       "参数错误:split_by_fields names more than 16 columns"},
      {order + R"("fields":)" + Repeat(R"("volume_left")", 257) + "}", 400,
       "参数错误:fields has more than 256 entries"},
      {order + R"("sort_fields":)" + Repeat(R"(["volume_left",true])", 257) + "}", 400,
       "参数错误:sort_fields has more than 256 entries"},
      {order + R"("filter_fields":)" +
           Repeat(R"({"column_name":"volume_left","filter_op_str":">","filter_term":0})", 257) + "}",
       400, "参数错误:filter_fields has more than 256 entries"},
      // 101 rows x 100 split values x 256 columns: 2.6 M cells.
      {split + R"("fields":)" + Repeat(R"("volume_left")", 256) + "}", 400,
       "the view would hold more than 2097152 cells"},
      // 1.1 M cells are a view, but too many for one reply; ten rows at a time they pass.
      {split + R"("fields":)" + Repeat(R"("volume_left")", 110) + "}", 400,
       "the window holds more than 1048576 cells: ask for fewer rows"},
      {split + R"("fields":)" + Repeat(R"("volume_left")", 110) + R"(,"slice_start":0,"slice_end":10})", 200, ""},
  };
  std::string aggregates = "{";
  for (int i = 0; i < 257; ++i) aggregates += (i ? "," : "") + std::string("\"c") + std::to_string(i) + R"(":["sum"])";
  std::vector<Case> all_cases = cases;
  all_cases.push_back({order + R"("aggregate_fields":)" + aggregates + "}}", 400,
                       "参数错误:aggregate_fields has more than 256 entries"});
  for (const Case& c : all_cases) {
    AdminReply r = s.Call("w1", "PUT", "/v1/dataviews/big", c.body);
    EXPECT_EQ(r.status, c.status) << c.body.substr(0, 120) << " " << r.body.substr(0, 300);
    if (c.status != 200) {
      EXPECT_EQ(r.Message(), c.message) << c.body.substr(0, 120);
    }
  }
}

// ---- channels ----

int64_t ChannelId(const AdminReply& list, const std::string& title) {
  if (!list.json.IsObject() || !list.json.HasMember("datas")) return -1;
  for (const auto& c : list.json["datas"].GetArray()) {
    if (c["title"].GetString() == title) return c["id"].GetInt64();
  }
  return -1;
}

std::set<std::string> Strings(const AdminReply& r) {
  std::set<std::string> out;
  for (const auto& v : r.json["datas"].GetArray()) out.insert(v.GetString());
  return out;
}

TEST(AdminChannels, MembersOnlyAndDirectMessages) {
  ViewsServer s;
  std::string why;
  ASSERT_TRUE(s.Start(&why)) << why;
  const AdminReply all = s.Call("admin", "GET", "/v1/channels");
  ASSERT_EQ(all.status, 200) << all.body;
  const int64_t monitor = ChannelId(all, "账户监控(ga1)");
  const int64_t admin_channel = ChannelId(all, "系统管理");
  ASSERT_GT(monitor, 0) << all.body;
  ASSERT_GT(admin_channel, 0) << all.body;
  const std::string path = "/v1/channels/" + std::to_string(monitor) + "/messages";

  // A member posts and reads; a body's sender is replaced by the token's user.
  AdminReply posted = s.Call("ga1", "POST", path, R"({"content":{"text":"hello"},"sender_user_name":"admin"})");
  ASSERT_EQ(posted.status, 200) << posted.body;
  AdminReply listed = s.Call("ga1", "GET", path);
  ASSERT_EQ(listed.status, 200) << listed.body;
  ASSERT_EQ(listed.json["datas"].Size(), 1u) << listed.body;
  const auto& message = listed.json["datas"][0];
  EXPECT_EQ(std::string(message["sender_user_name"].GetString()), "ga1");
  EXPECT_EQ(std::string(message["type"].GetString()), "TEXT");
  EXPECT_EQ(std::string(message["content"]["text"].GetString()), "hello");
  const int64_t mid = message["id"].GetInt64();
  const std::string read = path + "/" + std::to_string(mid) + "/read";

  // Someone outside the channel can neither read, post nor mark read, and does not see it.
  const std::string gone = "参数错误:频道(" + std::to_string(monitor) + ")不存在";
  for (const auto& [method, target] : std::vector<std::pair<std::string, std::string>>{
           {"GET", path}, {"POST", path}, {"POST", read}}) {
    AdminReply r = s.Call("ga2", method, target, method == "POST" && target == path ? R"({"content":{"text":"x"}})" : "");
    EXPECT_EQ(r.status, 404) << method << " " << target << " " << r.body;
    EXPECT_EQ(r.Message(), gone) << method << " " << target;
  }
  EXPECT_EQ(ChannelId(s.Call("ga2", "GET", "/v1/channels"), "账户监控(ga1)"), -1);
  EXPECT_EQ(ChannelId(s.Call("ga2", "GET", "/v1/channels?joined=false"), "账户监控(ga1)"), -1);
  EXPECT_GT(ChannelId(s.Call("ga2", "GET", "/v1/channels?joined=true"), "账户监控(ga2)"), 0);
  EXPECT_EQ(s.Call("ga1", "GET", path).json["datas"].Size(), 1u);  // the refused post stored nothing

  // Marking read twice sends two notices and keeps one reader; a message of no such id is 404.
  EXPECT_EQ(s.Call("ga1", "POST", read).status, 200);
  EXPECT_EQ(s.Call("ga1", "POST", read).status, 200);
  AdminReply after = s.Call("ga1", "GET", path);
  int notices = 0;
  for (const auto& m : after.json["datas"].GetArray()) {
    if (std::string(m["type"].GetString()) == "READ_NOTIFY") ++notices;
    if (m["id"].GetInt64() == mid) {
      EXPECT_EQ(m["read_members"].Size(), 1u) << after.body;
    }
  }
  EXPECT_EQ(notices, 2) << after.body;
  AdminReply missing = s.Call("ga1", "POST", path + "/999999/read");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.Message(), "参数错误:消息(999999)不存在");

  // Unreadable slices and message types.
  EXPECT_EQ(s.Call("ga1", "GET", path + "?start=x").Message(), kBadBody);
  EXPECT_EQ(s.Call("ga1", "POST", path, R"({"type":"READ_NOTIFY"})").Message(), "参数错误:消息类型 type 非法");

  // The first direct message creates the pair's channel; both then see each other.
  AdminReply before = s.Call("ga2", "GET", "/v1/direct-messages/admin/messages");
  EXPECT_EQ(before.status, 400);
  EXPECT_EQ(before.Message(), "频道私信频道(admin-ga2)不存在");
  AdminReply sent = s.Call("ga2", "POST", "/v1/direct-messages/admin/messages", R"({"content":{"text":"hi"}})");
  EXPECT_EQ(sent.status, 200) << sent.body;
  EXPECT_EQ(sent.Message(), "私信发送成功");
  AdminReply got = s.Call("admin", "GET", "/v1/direct-messages/ga2/messages");
  ASSERT_EQ(got.status, 200) << got.body;
  ASSERT_EQ(got.json["datas"].Size(), 1u);
  EXPECT_EQ(std::string(got.json["datas"][0]["content"]["text"].GetString()), "hi");
  EXPECT_GT(ChannelId(s.Call("admin", "GET", "/v1/channels?joined=true"), "系统管理"), 0);
  AdminReply partners = s.Call("admin", "GET", "/v1/direct-messages");
  ASSERT_EQ(partners.json["datas"].Size(), 1u) << partners.body;
  EXPECT_EQ(std::string(partners.json["datas"][0]["user_name"].GetString()), "ga2");
  EXPECT_FALSE(partners.json["datas"][0].HasMember("password"));
  EXPECT_EQ(s.Call("ga2", "POST", "/v1/direct-messages/nobody/messages", "{}").Message(),
            "参数错误:目标用户(nobody)不存在");
  EXPECT_EQ(s.Call("ga2", "POST", "/v1/direct-messages/a=b/messages", "{}").Message(), kBadBody);
  // An unreadable first message still opens the conversation, empty.
  EXPECT_EQ(s.Call("ga1", "POST", "/v1/direct-messages/admin/messages", "not json").Message(), kBadBody);
  AdminReply opened = s.Call("admin", "GET", "/v1/direct-messages/ga1/messages");
  EXPECT_EQ(opened.status, 200) << opened.body;
  EXPECT_EQ(opened.json["datas"].Size(), 0u);

  // Whom one may write to: one's subtree and the operators above it.
  EXPECT_EQ(Strings(s.Call("ga2", "GET", "/v1/direct-messages-users")), (std::set<std::string>{"admin", "ga2", "u2"}));
  EXPECT_EQ(Strings(s.Call("u1", "GET", "/v1/direct-messages-users")), (std::set<std::string>{"admin", "ga1", "u1"}));
  EXPECT_EQ(Strings(s.Call("admin", "GET", "/v1/direct-messages-users")),
            (std::set<std::string>{"admin", "ga1", "ga2", "u1", "u1b", "u2"}));
}

// Names holding "-" join to one title: "admin" with "ops-lead" and "admin-ops" with "lead" are
// both 私信频道(admin-ops-lead). Each pair has a conversation of its own, and a name taken again
// by a new user does not inherit the conversations of the one deleted.
TEST(AdminChannels, DirectMessagesBelongToTheirTwoMembers) {
  ViewsServer s;
  std::string why;
  ASSERT_TRUE(s.Start(&why)) << why;
  AdminClient api(s.admin_socket_);
  const int64_t role = RoleId(api, s.admin_, "组管理员");
  std::map<std::string, int64_t> ids;
  auto add_user = [&](const std::string& name) {
    AdminReply r = api.Call("POST", "/v1/users",
                            R"({"user_name":")" + name + R"(","password":")" + kPassword + R"(","group_id":)" +
                                std::to_string(s.groups_["g1"]) + R"(,"role_id":)" + std::to_string(role) + "}",
                            s.admin_);
    ids[name] = r.DataInt("id");
    s.tokens_[name] = api.Login(name, kPassword);
    return r.status;
  };
  for (const char* name : {"ops-lead", "admin-ops", "lead"}) ASSERT_EQ(add_user(name), 201) << name;
  auto texts = [&](const std::string& who, const std::string& partner) {
    std::vector<std::string> out;
    AdminReply r = s.Call(who, "GET", "/v1/direct-messages/" + partner + "/messages");
    if (r.status != 200) return std::vector<std::string>{std::to_string(r.status) + " " + r.Message()};
    for (const auto& m : r.json["datas"].GetArray()) out.push_back(m["content"]["text"].GetString());
    return out;
  };
  using Texts = std::vector<std::string>;

  ASSERT_EQ(s.Call("ops-lead", "POST", "/v1/direct-messages/admin/messages", R"({"content":{"text":"secret"}})").status,
            200);
  // The other pair of the same title has no conversation yet, and reads none.
  EXPECT_EQ(texts("admin-ops", "lead"), Texts{"400 频道私信频道(admin-ops-lead)不存在"});
  EXPECT_EQ(texts("lead", "admin-ops"), Texts{"400 频道私信频道(admin-ops-lead)不存在"});
  ASSERT_EQ(s.Call("lead", "POST", "/v1/direct-messages/admin-ops/messages", R"({"content":{"text":"hi"}})").status,
            200);
  EXPECT_EQ(texts("admin-ops", "lead"), Texts{"hi"});
  EXPECT_EQ(texts("admin", "ops-lead"), Texts{"secret"});
  AdminReply partners = s.Call("admin", "GET", "/v1/direct-messages");
  ASSERT_EQ(partners.json["datas"].Size(), 1u) << partners.body;
  EXPECT_EQ(std::string(partners.json["datas"][0]["user_name"].GetString()), "ops-lead");

  // Across a restart (two stored channels of one title) the pairs stay apart.
  std::string out;
  ASSERT_EQ(s.Stop(&out), 0) << out;
  ASSERT_TRUE(s.ServerUnderTest::Start()) << s.server_->Output();
  EXPECT_EQ(texts("lead", "admin-ops"), Texts{"hi"});
  EXPECT_EQ(texts("ops-lead", "admin"), Texts{"secret"});

  // "lead" deleted and the name given to a new user: a new, empty conversation.
  ASSERT_EQ(api.Call("DELETE", "/v1/users/" + std::to_string(ids["lead"]), "", s.admin_).status, 204);
  ASSERT_EQ(add_user("lead"), 201);
  EXPECT_EQ(texts("lead", "admin-ops"), Texts{"400 频道私信频道(admin-ops-lead)不存在"});
  ASSERT_EQ(s.Call("admin-ops", "POST", "/v1/direct-messages/lead/messages", R"({"content":{"text":"new"}})").status,
            200);
  EXPECT_EQ(texts("lead", "admin-ops"), Texts{"new"});
  EXPECT_EQ(texts("admin", "ops-lead"), Texts{"secret"});
}

}  // namespace
}  // namespace lm::server_test

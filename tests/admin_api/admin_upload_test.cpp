// The upload routes on a real lm_server, driven by curl -F as an operator would, on SQLite and
// on a database of the CTest PostgreSQL cluster: a settled day, backend account "8001" serving
// front account "f1", group "localsim" for imported simulated accounts.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "admin_client.h"
#include "admin_server.h"
#include "db/db_access.h"
#include "db_tables/schema.h"
#include "db_tables/table_access.h"
#include "db_tables/table_ops.h"
#include "db_tables/db_test_database.h"
#include "front_core/account_helpers.h"
#include "front_core/db_front_core.h"
#include "server_process.h"
#include "tools/monitoring_archive.h"

namespace lm::server_test {
namespace {

namespace fs = std::filesystem;

// Uploads zip archives to a live server and checks the reply, the database rows and the files left
// on disk. UploadServer writes its rows in Prepare, then Upload() saves an archive, sends it with
// curl and splits the output into a CurlReply; Rows(), Transfers(), Mode() and Grep() inspect the
// result. Archives are built from Day() for settlements and from UserTree() for simulated
// accounts, with one property altered per case. Steps within a test build on each other, since an
// accepted file name can't be used twice. Each test runs once per database kind.
constexpr int kDay = 20261217;
constexpr int kPrevDay = 20261216;
constexpr int kOlderDay = 20261215;
constexpr const char* kFormatError = "压缩文件格式错误";

// status stays 0 when curl could not be started or gave no HTTP answer. The rapidjson document
// makes the reply movable but not copyable.
struct CurlReply {
  int status = 0;
  std::string body;
  rapidjson::Document json;
  std::string Message() const {
    // IsObject() has to come first, because HasMember() may be called on objects only; a body that
    // isn't JSON gives an empty message.
    return json.IsObject() && json.HasMember("message") && json["message"].IsString() ? json["message"].GetString()
                                                                                       : "";
  }
};

class UploadServer : public ServerUnderTest {
 public:
  explicit UploadServer(bool postgres) {
    // The limit of 8388608 bytes is 8 MiB, which the 3 MiB and 9 MiB uploads of SettlementUpload
    // lie on either side of.
    Init({{"islp_mode", "true"},
          {"md_quote_file",
           Quoted(WriteQuotes(R"({"SHFE.rb2301":{"last_price":3500,"pre_settlement":3500,"pre_close":3500}})"))},
          {"upload_dir", Quoted(upload_dir().string())},
          {"upload_max_bytes", "8388608"}},
         postgres, "lm_upload_test_");
  }

  // Two levels below the test directory on purpose of the checks: an entry "../evil.txt" unpacked
  // here would land in "store", still inside the test directory, where the tests look for it.
  fs::path upload_dir() const { return dir_.Path() / "store" / "upload"; }

  // Hides the base overload that takes an error string. The reference stays usable after the local
  // handle is gone because db_ holds the connection too.
  DBAccess& Db() {
    std::string err;
    auto db = ServerUnderTest::Db(&err);
    EXPECT_TRUE(db) << err;
    return *db;
  }

  bool Prepare(std::string* err) override {
    DBAccess& db = Db();
    Group proxy, localsim;
    BackendAccount account;
    if (!AddProxyGroup(db, &proxy, &account, err) || !AddGroup(db, "localsim", 2 /* SIM */, 0, &localsim, err)) {
      return false;
    }
    std::shared_ptr<Trader> backend, existing, f1;
    // The first element names std::tuple to fix the element type for the braced ones.
    for (auto [name, type, group] : {std::tuple{"8001", TraderType::BACKEND, proxy.id},
                                     {"f1", TraderType::FRONT, proxy.id},
                                     {"existing-user-16", TraderType::FRONT, localsim.id}}) {
      Trader t;
      if (!AddTrader(db, name, type, group, &t, err)) return false;
      if (t.trader_name == "8001") backend = std::make_shared<Trader>(t);
      if (t.trader_name == "existing-user-16") existing = std::make_shared<Trader>(t);
      if (t.trader_name == "f1") f1 = std::make_shared<Trader>(t);
    }
    DBFrontCore store(handle());
    // Both accounts get snapshots for all three days, so a delivery dated kPrevDay finds the same
    // holdings as one dated kDay.
    for (int day : {kOlderDay, kPrevDay, kDay}) {
      auto acc = std::make_shared<LmAccount>();
      InitAccount("8001", "8001", backend->id, acc);
      if (!store.SaveAccountSnapForTraders(day, {backend}, {acc}, err)) return false;
      // f1 holds 3 long lots of rb2605 that a delivery can take.
      auto f1_acc = std::make_shared<LmAccount>();
      InitAccount("f1", "f1", f1->id, f1_acc);
      f1_acc->pre_balance = 100000;
      RegulateAccount(f1_acc);
      auto f1_pos = std::make_shared<LmPosition>();
      f1_pos->user_key = f1_pos->investor_id = "f1";
      f1_pos->exchange_id = "SHFE";
      f1_pos->instrument_id = "rb2605";
      f1_pos->lm_account_id = f1->id;
      f1_pos->volume_multiple = 10;
      f1_pos->subpos_long_spec.volume_his = 3;
      if (!store.SaveAccountSnapForTraders(day, {f1}, {f1_acc}, err) ||
          !store.SavePositionSnapForTraders(day, {f1}, {f1_pos}, err)) {
        return false;
      }
    }
    auto kept = std::make_shared<LmAccount>();
    InitAccount("existing-user-16", "existing-user-16", existing->id, kept);
    // A recognisable balance: the import test reads 777 back to show that an archive naming this
    // trader left its snapshot alone.
    kept->pre_balance = 777;
    if (!store.SaveAccountSnapForTraders(kDay, {existing}, {kept}, err)) return false;
    // Both position rows of 8001 lie before kDay, so Rows("PositionSnap", "8001") still starts at
    // 0 and counts just what an upload stored.
    DbPositionSnap older;
    older.trading_day = kOlderDay;
    older.snap_type = SnapClass::SETTLE;
    older.user_key = "8001";
    older.exchange_id = "SHFE";
    older.instrument_id = "rb2605";
    older.product_id = "rb";
    older.volume_multiple = 10;
    older.snap_price = 3400;
    if (!db.Insert(older, err)) return false;
    DbPositionSnap row;
    row.trading_day = kPrevDay;
    row.snap_type = SnapClass::SETTLE;
    row.user_key = "8001";
    row.exchange_id = "SHFE";
    row.instrument_id = "rb2605";
    row.product_id = "rb";
    row.volume_multiple = 10;
    row.snap_price = 3500;
    // Marks kDay as the settled day. The delivery test relies on it: a delivery for kDay is
    // divided among front accounts, one for kPrevDay is not.
    return db.Insert(row, err) && db::SaveFrontCoreStatus(db, kDay, CoreStatus::SETTLED, err);
  }

  // curl -F <field>=@<archive>;filename=<name> to the route, as the admin.
  CurlReply Upload(const std::string& route, const std::string& archive, const std::string& name,
                   const std::string& field = "file", std::string token = "") {
    // The administrator logs in on the first upload, when the server is already running, and the
    // token is reused. An empty token argument means the administrator.
    if (token_.empty()) token_ = AdminClient(socket()).Login("admin", kAdminPassword);
    if (token.empty()) token = token_;
    const fs::path file = dir_.Path() / "outgoing.zip";
    // The temporary stream is closed at the end of this statement, so the archive is completely on
    // disk before curl reads it. The one file name is overwritten by each call, so uploads must
    // not overlap.
    std::ofstream(file, std::ios::binary | std::ios::trunc) << archive;
    // The values are placed inside single quotes for the shell, so none may contain one; a
    // semicolon in name would end curl's filename part. The doubled backslash leaves "\n" for curl
    // itself to expand.
    const std::string cmd = "curl -s --unix-socket '" + socket() + "' -H 'Authorization: Bearer " + token + "' -F '" +
                            field + "=@" + file.string() + ";filename=" + name + "' -w '\\n%{http_code}' " +
                            "http://localhost" + route;
    CurlReply reply;
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) return reply;
    char buf[4096];
    size_t n;
    std::string out;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
    // curl appends a newline and the status after the body, so the last newline is the divider
    // even if the body has its own: "{...}\n200" gives the body and 200. Without a newline the
    // whole output is the body and the status is 0.
    const size_t nl = out.rfind('\n');
    reply.body = out.substr(0, nl);
    reply.status = nl == std::string::npos ? 0 : std::atoi(out.c_str() + nl + 1);
    reply.json.Parse(reply.body.c_str());
    return reply;
  }

  // Snapshot tables are counted for kDay only, since Prepare also writes earlier days; the log
  // tables are counted over all days, which lets the delivery test see a row dated kPrevDay. An
  // unlisted table name counts as 0, so a new table needs its own branch.
  size_t Rows(const std::string& table, const std::string& user_key) {
    std::string err;
    if (table == "PositionSnap") {
      return Db().Select<DbPositionSnap>(Where::Eq("user_key", user_key) && Where::Eq("trading_day", kDay), &err).size();
    }
    if (table == "AccountSnap") {
      return Db().Select<DbAccountSnap>(Where::Eq("user_key", user_key) && Where::Eq("trading_day", kDay), &err).size();
    }
    if (table == "CloseLog") return Db().Select<DbCloseLog>(Where::Eq("user_key", user_key), &err).size();
    if (table == "DeliveryLog") return Db().Select<DbDeliveryLog>(Where::Eq("user_key", user_key), &err).size();
    return 0;
  }
  size_t Transfers() {
    std::string err;
    return Db().Select<TransferRecord>(Where(), &err).size();
  }

  std::string token_;

 private:
  std::shared_ptr<DBAccess> handle() {
    // Called for its effect: it opens the connection that db_ then shares with the caller.
    Db();
    return db_;
  }
};

unsigned Mode(const fs::path& p) {
  struct stat st {};
  // The mask drops the file type and keeps the permission and special bits. A missing path gives
  // 0, which matches neither expected mode.
  return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Returns the path of the first regular file holding the bytes, or an empty string if none does.
std::string Grep(const fs::path& root, const std::string& needle) {
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (!e.is_regular_file()) continue;
    std::ifstream in(e.path(), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    if (s.str().find(needle) != std::string::npos) return e.path().string();
  }
  return "";
}

// The figures agree with each other at the multiplier 10 that Prepare stores: 2 lots from 3490 to
// 3510 make 400, and 1 lot closed at 3500 after 3480 makes 200. Of the two items only the payment
// counts as a transfer; the fee does not.
lm::tools::MonitoringArchive Day() {
  lm::tools::MonitoringArchive a;
  a.account_id = "8001";
  a.trading_day = kDay;
  a.account = {"1000000", "1004000", "900000", "0.1", "500", "20", "0"};
  a.transfers = {{"5000", "入金"}};
  a.items = {{"A001", "-12", "手续费"}, {"A002", "-1000", "货款"}};
  a.positions = {{"rb2605", "BUY", "SPECULATION", "2", "3490", "3510", "7000", "400"}};
  a.closes = {{"rb2605", "SELL", "1", "T1", "3480", std::to_string(kDay), "T2", "3500", "200", "200"}};
  return a;
}

// The parameter chooses the database: false is SQLite, true PostgreSQL.
class UploadRoutes : public ::testing::TestWithParam<bool> {};

TEST_P(UploadRoutes, SettlementUpload) {
  UploadServer s(GetParam());
  // Must come before Ready(), so that a machine without a cluster skips the test instead of
  // failing it.
  if (s.skipped_) GTEST_SKIP() << "no PostgreSQL cluster";
  ASSERT_TRUE(s.Ready());
  const std::string route = "/v1/settlement-upload";

  // Hostile archives: each refused with its text, nothing of it stored, the archive included.
  const std::string valid = lm::tools::WriteMonitoringArchive(Day());
  auto entries = lm::tools::MonitoringEntries(Day());
  // Works on a fresh copy of the valid entries, so the added entry is the sole difference and the
  // cause of the refusal.
  auto with = [&](lm::tools::ZipEntry extra) {
    auto e = entries;
    e.push_back(std::move(extra));
    return lm::tools::WriteZip(e);
  };
  auto many = entries;
  // Pads with harmless entries up to 65 in all, so the number of entries is what gets this archive
  // refused.
  for (size_t i = many.size(); i < 65; ++i) many.push_back({"pad" + std::to_string(i), "x"});
  struct Case {
    const char* name;
    std::string zip;
    const char* message;
  } cases[] = {
      {"truncated.zip", valid.substr(0, valid.size() / 2), kFormatError},
      {"bomb.zip", with({"bomb.txt", std::string((16u << 20) + 1, '\0')}), kFormatError},
      {"parent.zip", with({"../evil.txt", "x"}), kFormatError},
      {"absolute.zip", with({"/tmp/evil.txt", "x"}), kFormatError},
      {"many.zip", lm::tools::WriteZip(many), kFormatError},
      {"stranger.zip",
       [] {
         auto a = Day();
         a.account_id = "9999";
         return lm::tools::WriteMonitoringArchive(a);
       }(),
       "没有与结算单对应的账户."},
  };
  // The zeros of bomb.zip, one byte over 16 MiB, have to pack to less than the 8 MiB upload limit;
  // otherwise the answer would be 413 and not the 400 expected here.
  for (const auto& c : cases) {
    CurlReply r = s.Upload(route, c.zip, c.name);
    EXPECT_EQ(r.status, 400) << c.name << " " << r.body;
    EXPECT_EQ(r.Message(), c.message) << c.name;
    EXPECT_FALSE(fs::exists(s.upload_dir() / c.name)) << c.name;
  }
  EXPECT_EQ(s.Rows("PositionSnap", "8001"), 0u);
  EXPECT_EQ(s.Transfers(), 0u);
  EXPECT_FALSE(fs::exists(s.dir_.Path() / "store" / "evil.txt"));
  // A refused name is free for the corrected archive.
  CurlReply corrected = s.Upload(route, valid, "stranger.zip");
  EXPECT_EQ(corrected.status, 200) << corrected.body;

  CurlReply r = s.Upload(route, valid, "day.zip", "upload");
  EXPECT_EQ(r.Message(), "解析压缩文件失败.") << "the file part must be named file";
  EXPECT_FALSE(fs::exists(s.upload_dir() / "day.zip"));

  // The directories in the client's file name are dropped: title and stored file are plain
  // "day.zip". The earlier attempt under the wrong field name did not use the name up.
  r = s.Upload(route, valid, "../../dir/day.zip");
  ASSERT_EQ(r.status, 200) << r.body;
  ASSERT_TRUE(r.json.HasMember("data"));
  EXPECT_STREQ(r.json["data"]["title"].GetString(), "day.zip");
  EXPECT_STREQ(r.json["data"]["company"].GetString(), "nowhere");
  EXPECT_STREQ(r.json["data"]["user_key"].GetString(), "8001");
  EXPECT_STREQ(r.json["data"]["msg"].GetString(), "解析成功");
  EXPECT_EQ(Mode(s.upload_dir()), 0700u);
  EXPECT_EQ(Mode(s.upload_dir() / "day.zip"), 0600u);
  // The same day was already accepted as stranger.zip, so these counts also show that a second
  // upload replaces the rows instead of adding to them.
  EXPECT_EQ(s.Rows("PositionSnap", "8001"), 4u);  // one row per sub-position of the one position
  EXPECT_EQ(s.Rows("CloseLog", "8001"), 1u);
  const size_t transfers = s.Transfers();
  EXPECT_EQ(transfers, 2u);  // the deposit and the delivery payment

  r = s.Upload(route, valid, "day.zip");
  EXPECT_EQ(r.Message(), "请勿重复上传结算文件.");
  // The same day again under another name replaces the first: the rows of one upload.
  r = s.Upload(route, valid, "day-again.zip");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(s.Transfers(), transfers);
  EXPECT_EQ(s.Rows("PositionSnap", "8001"), 4u);
  EXPECT_EQ(s.Rows("CloseLog", "8001"), 1u);

  // The upload limit, not the 1 MiB of JSON bodies: 3 MiB pass, 9 MiB are refused unread.
  std::mt19937_64 random(7);
  // Random bytes barely compress, so the archive keeps about the size asked for; the fixed seed
  // makes each run send the same data.
  auto noise = [&](size_t bytes) {
    std::string out(bytes, '\0');
    for (auto& c : out) c = static_cast<char>(random());
    return out;
  };
  auto padded = lm::tools::MonitoringEntries(Day());
  // An entry the settlement format doesn't know is no reason for refusal, so size alone decides
  // between the next two uploads.
  padded.push_back({"attachment.bin", noise(3u << 20)});
  r = s.Upload(route, lm::tools::WriteZip(padded), "padded.zip");
  EXPECT_EQ(r.status, 200) << r.body;
  padded.back().bytes = noise(9u << 20);
  r = s.Upload(route, lm::tools::WriteZip(padded), "oversized.zip");
  EXPECT_EQ(r.status, 413);
  EXPECT_FALSE(fs::exists(s.upload_dir() / "oversized.zip"));
}

TEST_P(UploadRoutes, DeliveryGoesToTheFrontAccountsOfTheSettledDayOnly) {
  UploadServer s(GetParam());
  if (s.skipped_) GTEST_SKIP() << "no PostgreSQL cluster";
  ASSERT_TRUE(s.Ready());
  const std::string route = "/v1/settlement-upload";
  auto data = Day();
  data.positions.clear();
  data.closes.clear();
  // 2 lots at 3600 with multiplier 10 make the 72000, and the margin below is a tenth of that.
  data.deliveries = {{"rb2605", "BUY", "3600", "72000", "2", "4"}};
  data.delivery_margins = {{"rb2605", "BUY", "7200"}};

  // An earlier day: the backend's snapshot is stored, the division refused.
  auto earlier = data;
  earlier.trading_day = kPrevDay;
  CurlReply r = s.Upload(route, lm::tools::WriteMonitoringArchive(earlier), "earlier.zip");
  EXPECT_EQ(r.status, 400) << r.body;
  EXPECT_EQ(r.Message(), "非当日结算数据, 请使用交割调整");
  // Unlike the refused archives of SettlementUpload, this 400 comes after the backend's rows are
  // stored, so the status alone doesn't tell that nothing was written.
  EXPECT_EQ(s.Rows("DeliveryLog", "8001"), 1u) << "the backend account's data is kept";
  EXPECT_EQ(s.Rows("DeliveryLog", "f1"), 0u);

  // The settled day: f1 takes the 2 lots.
  r = s.Upload(route, lm::tools::WriteMonitoringArchive(data), "today.zip");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(s.Rows("DeliveryLog", "f1"), 1u);
  std::string db_err;
  int long_lots = 0;
  for (const auto& row : s.Db().Select<DbPositionSnap>(
           Where::Eq("user_key", std::string("f1")) && Where::Eq("trading_day", kDay), &db_err)) {
    // A position is stored as one row per sub-position, so the long rows are added up: f1 starts
    // with 3 lots, the delivery takes 2 and 1 remains.
    if (row.direction == hwlib::future::Direction::BUY) long_lots += row.volume;
  }
  EXPECT_EQ(long_lots, 1);
}

TEST_P(UploadRoutes, TargetsMustLieInTheCallersSubtree) {
  UploadServer s(GetParam());
  if (s.skipped_) GTEST_SKIP() << "no PostgreSQL cluster";
  ASSERT_TRUE(s.Ready());
  AdminClient api(s.socket());
  const std::string admin = api.Login("admin", kAdminPassword);
  int64_t admin_role = -1;
  const AdminReply roles = api.Call("GET", "/v1/roles", "", admin);
  for (const auto& role : roles.json["datas"].GetArray()) {
    // Role ids are given out by the server, so the role is found by its name. If it isn't there,
    // -1 goes into the request and the check for 201 below stops the test.
    if (std::string(role["name"].GetString()) == "系统管理员") admin_role = role["id"].GetInt64();
  }
  const int64_t side = api.Call("POST", "/v1/groups", R"({"parent_group_id":1,"group_name":"side","trade_mode":"SIM"})",
                                admin)
                           .DataInt("id");
  // The user gets the full administrator role but sits in a sibling of the groups that own the
  // accounts, so the refusals below come from the group tree and not from a lacking permission.
  AdminReply added = api.Call("POST", "/v1/users",
                              R"({"user_name":"sideadmin","password":"Passw0rd!","group_id":)" + std::to_string(side) +
                                  R"(,"role_id":)" + std::to_string(admin_role) + "}",
                              admin);
  ASSERT_EQ(added.status, 201) << added.body;
  const std::string outsider = api.Login("sideadmin", "Passw0rd!");
  ASSERT_FALSE(outsider.empty());

  // The reply names 8001, which is known only from the archive's content, so this refusal follows
  // the parsing; the import below is refused before its content matters.
  CurlReply r = s.Upload("/v1/settlement-upload", lm::tools::WriteMonitoringArchive(Day()), "a.zip", "file", outsider);
  EXPECT_EQ(r.status, 403) << r.body;
  EXPECT_EQ(r.Message(), "无权限操作账户8001");
  EXPECT_EQ(s.Rows("PositionSnap", "8001"), 0u);
  EXPECT_FALSE(fs::exists(s.upload_dir() / "a.zip")) << "a refused archive is not kept";
  r = s.Upload("/v1/localsim-trader-snap-upload", lm::tools::WriteZip({{"a.json", "{}"}}), "b.zip", "file", outsider);
  EXPECT_EQ(r.status, 403) << r.body;
  EXPECT_FALSE(fs::exists(s.upload_dir() / "b.zip")) << "refused before anything is stored";
}

// The balance is inserted without quotes, so callers can pass NaN or Infinity as bare words. Of
// the two positions, rb2301 is in the quote file and zz9999 is not, so just the first is expected
// to be stored.
std::string UserTree(const std::string& user, const std::string& balance, bool with_cny = true) {
  std::string accounts = with_cny ? R"({"CNY":{"user_id":")" + user + R"(","currency":"CNY","pre_balance":50000,)" +
                                        R"("deposit":100,"balance":)" + balance + "}}"
                                  : "{}";
  return R"({"user_id":")" + user + R"(","trading_day":"20261217","accounts":)" + accounts +
         R"(,"positions":{"SHFE.rb2301":{"user_id":")" + user +
         R"(","exchange_id":"SHFE","instrument_id":"rb2301","volume_long_today":2},)" +
         R"("SHFE.zz9999":{"user_id":")" + user + R"(","exchange_id":"SHFE","instrument_id":"zz9999","volume_long_today":1}}})";
}

TEST_P(UploadRoutes, SimulatedAccountImport) {
  UploadServer s(GetParam());
  if (s.skipped_) GTEST_SKIP() << "no PostgreSQL cluster";
  ASSERT_TRUE(s.Ready());
  const std::string route = "/v1/localsim-trader-snap-upload";

  const std::string fresh = "simulated-user16";  // 16 characters: imported
  // Each faulty entry costs only itself, not the whole archive. The first user file starts with a
  // UTF-8 byte order mark, which must be tolerated. "existing-user-16" has 16 characters, so it is
  // skipped for being known and not for its length. Parent and absolute paths are no ground for
  // refusal here, because entry names are not used as paths.
  const std::string zip = lm::tools::WriteZip({
      {"folder/", ""},
      {"folder/a.json", "\xEF\xBB\xBF" + UserTree(fresh, "123")},
      {"b.json", UserTree("fifteen-chars15", "1")},              // 15 characters: skipped
      {"c.json", UserTree("existing-user-16", "1")},             // known trader: skipped
      {"../d.json", UserTree("not-a-number-user", "NaN")},       // NaN balance: skipped
      {"/abs/e.json", UserTree("infinite-balance1", "Infinity")},
      {"f.json", "not json at all"},
  });
  CurlReply r = s.Upload(route, zip, "sims.zip");
  ASSERT_EQ(r.status, 200) << r.body;
  ASSERT_TRUE(r.json.HasMember("data")) << r.body;
  EXPECT_STREQ(r.json["data"]["msg"].GetString(), "上传成功");
  // Refers into r, so it must not be used once r is assigned again; the password is copied out for
  // the later login.
  const auto& traders = r.json["data"]["traders"];
  ASSERT_EQ(traders.Size(), 1u) << r.body;
  EXPECT_EQ(std::string(traders[0]["user_key"].GetString()), fresh);
  const std::string password = traders[0]["password"].GetString();
  EXPECT_EQ(password.size(), 16u);
  EXPECT_NE(password, fresh);
  EXPECT_EQ(Grep(s.dir_.Path(), password), "") << "the initial password is in no file";

  EXPECT_EQ(s.Rows("AccountSnap", fresh), 1u);
  EXPECT_EQ(s.Rows("PositionSnap", fresh), 4u) << "only the known instrument (a row per sub-position)";
  for (const char* skipped : {"fifteen-chars15", "not-a-number-user", "infinite-balance1"}) {
    EXPECT_EQ(s.Rows("AccountSnap", skipped), 0u) << skipped;
  }
  std::string db_err;
  auto kept = s.Db().Select<DbAccountSnap>(Where::Eq("user_key", std::string("existing-user-16")), &db_err);
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_DOUBLE_EQ(kept[0].pre_balance, 777) << "a known trader's snapshot is not touched";
  // Only the archive was written: no unpack directory, no entry name on disk.
  std::set<std::string> stored;
  for (const auto& e : fs::directory_iterator(s.upload_dir())) stored.insert(e.path().filename().string());
  EXPECT_EQ(stored, std::set<std::string>{"sims.zip"});
  EXPECT_FALSE(fs::exists(s.dir_.Path() / "store" / "d.json"));
  EXPECT_FALSE(fs::exists("/abs/e.json"));

  // The new account logs in over the admin API's trader login with the password shown once.
  AdminClient api(s.socket());
  EXPECT_FALSE(api.Login(fresh, password).empty());

  r = s.Upload(route, zip, "sims.zip");
  EXPECT_EQ(r.Message(), "请勿重复上传结算文件.");
  // A missing CNY account fails the whole import, unlike the skipped entries above. The second
  // entry is valid, so its absence afterwards shows the rollback.
  r = s.Upload(route, lm::tools::WriteZip({{"g.json", UserTree("no-cny-account-user", "1", false)},
                                           {"h.json", UserTree("would-be-created-1", "1")}}),
               "nocny.zip");
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.Message(), "快照缺少CNY资金账户");
  EXPECT_FALSE(fs::exists(s.upload_dir() / "nocny.zip")) << "a refused archive is not kept";
  EXPECT_EQ(s.Rows("AccountSnap", "would-be-created-1"), 0u) << "the whole import is rolled back";
  r = s.Upload(route, lm::tools::WriteZip({{"h.json", UserTree("would-be-created-1", "1")}}), "again.zip");
  EXPECT_EQ(r.status, 200) << "a refused import leaves no trader behind: " << r.body;
}

// The generator gives the two runs readable names, Sqlite and Postgres, in place of 0 and 1.
INSTANTIATE_TEST_SUITE_P(Databases, UploadRoutes, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Postgres" : "Sqlite"; });

}  // namespace
}  // namespace lm::server_test

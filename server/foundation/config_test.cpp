#include "foundation/config.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <rapidjson/document.h>

#include "foundation/trading_calendar.h"

namespace lm {

namespace {

namespace fs = std::filesystem;

class ConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_config_ = g_config;
    saved_condition_order_config_ = g_condition_order_config;
    g_config = CConfig{};
    g_condition_order_config = condition_order_config{};
    dir_ = fs::temp_directory_path() / ("lm_config_test_" + std::to_string(getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    fs::remove_all(dir_);
    g_config = saved_config_;
    g_condition_order_config = saved_condition_order_config_;
  }

  std::string Write(const std::string& text, const std::string& name = "config.json") {
    fs::path path = dir_ / name;
    std::ofstream(path, std::ios::binary) << text;
    return path.string();
  }

  fs::path dir_;
  CConfig saved_config_;
  condition_order_config saved_condition_order_config_;
};

constexpr char kDefaults[] =
    R"({"log_file_path":"","app_data_path":"","log_compressed":false,"sentry_dsn_url":"","db_driver":"",)"
    R"("db_server":"","db_port":"","db_uid":"","db_password":"","db_name":"","db_unix_socket_directories":"",)"
    R"("admin_ip":"","admin_port":0,"trade_unix_socket_path":"","admin_unix_socket_path":"","trade_ip":"",)"
    R"("trade_port":0,"test_brokers":false,"user_id":"","torvane_id":"","torvane_password":"",)"
    R"("custom_product_info":"","secret_key":"","test_mode":false,"broker_file":"","islp_mode":false,)"
    R"("system_mode":"lm","auto_settlement_confirm":true,"enable_settle_check":false,)"
    R"("snap_refresh_interval":60,"brokers":[],"enable_condition_order":false,"user_file_path":"",)"
    R"("app_notify_push_url":"","log_retention_days":7,"settle_time":153000,"settle_price_type":"SETTLE",)"
    R"("individual_mode":false,"holiday_url":"","identity_client_secret":"","identity_users_file":"",)"
    R"("identity_url":"","file_server_url":"","broker_list_key":"","broker_list_iv":"","md_quote_file":"",)"
    R"("md_always_open":false,"admin_token_private_key_file":"","admin_token_public_key_file":"",)"
    R"("admin_max_body_bytes":1048576,"admin_bodies_in_flight_bytes":268435456,"admin_token_max_seconds":604800,)"
    R"("trade_max_connections_per_ip":64,)"
    R"("trade_io_threads":2,"journal_sync":"write","upload_dir":"","upload_max_bytes":67108864,)"
    R"("settlement_file_dir":"/var/local/lib/kdpd/Torvane模拟/","test_clock_offset_seconds":0,"test_routine_pass_ms":0,)"
    R"("test_clock_file":"",)"
    R"("trade_max_queued_orders":1000,"journal_checkpoint_bytes":33554432})";

TEST_F(ConfigTest, EmptyObjectKeepsEveryDefaultInTableOrder) {
  std::string error;
  ASSERT_TRUE(LoadConfig(Write("{}"), &error)) << error;
  EXPECT_EQ(ToString(g_config), kDefaults);
  EXPECT_EQ(g_config.system_mode, "lm");
  EXPECT_TRUE(g_config.auto_settlement_confirm);
  EXPECT_EQ(g_config.settle_price_type, SettlePriceType::SETTLE);
}

TEST_F(ConfigTest, ByteOrderMarkIsSkipped) {
  std::string error;
  ASSERT_TRUE(LoadConfig(Write("\xEF\xBB\xBF{\"trade_port\": 7788, \"db_driver\": \"SQLite\"}"), &error)) << error;
  EXPECT_EQ(g_config.trade_port, 7788);
  EXPECT_EQ(g_config.db_driver, "SQLite");
}

TEST_F(ConfigTest, ReadsEveryKindOfValue) {
  const char* text = R"({
    "log_file_path": "/var/log/lm", "log_compressed": true, "db_driver": "PostgreSQL",
    "db_password": "pw", "db_name": "lm", "admin_port": 8080, "trade_port": 9.0,
    "system_mode": "kdp", "auto_settlement_confirm": false, "snap_refresh_interval": 30,
    "settle_price_type": "LAST", "unknown_key": {"anything": [1, 2]}, "log_retention_days": null,
    "brokers": [{"id": "9999", "name": "SimNow", "kdp_id": 7, "pinyin_index": "s",
                 "hide_public_seats": true,
                 "seats": [{"id": "s1", "sim": true, "ctp_auth_code": "AUTH",
                            "endpoints": [{"id": "e1", "trading_fronts": ["tcp://1.2.3.4:1", "tcp://5.6.7.8:2"]}]},
                           {"id": "s2"}]}]
  })";
  std::string error;
  ASSERT_TRUE(LoadConfig(Write(text), &error)) << error;
  const CConfig& c = g_config;
  EXPECT_EQ(c.log_file_path, "/var/log/lm");
  EXPECT_TRUE(c.log_compressed);
  EXPECT_EQ(c.db_driver, "PostgreSQL");
  EXPECT_EQ(c.admin_port, 8080);
  EXPECT_EQ(c.trade_port, 9);
  EXPECT_EQ(c.system_mode, "kdp");
  EXPECT_FALSE(c.auto_settlement_confirm);
  EXPECT_EQ(c.snap_refresh_interval, 30);
  EXPECT_EQ(c.log_retention_days, 7);
  EXPECT_EQ(c.settle_price_type, SettlePriceType::LAST);
  ASSERT_EQ(c.brokers.size(), 1u);
  EXPECT_EQ(c.brokers[0].kdp_id, 7);
  ASSERT_EQ(c.brokers[0].seats.size(), 2u);
  EXPECT_TRUE(c.brokers[0].seats[0].sim);
  EXPECT_EQ(c.brokers[0].seats[0].backend, "CTP");
  EXPECT_EQ(c.brokers[0].seats[0].ctp_auth_code, "AUTH");
  ASSERT_EQ(c.brokers[0].seats[0].endpoints.size(), 1u);
  EXPECT_EQ(c.brokers[0].seats[0].endpoints[0].trading_fronts,
            (std::vector<std::string>{"tcp://1.2.3.4:1", "tcp://5.6.7.8:2"}));
  EXPECT_EQ(c.brokers[0].seats[1].id, "s2");
  EXPECT_FALSE(c.brokers[0].seats[1].sim);

  std::string dump = ToString(c);
  EXPECT_NE(dump.find(R"("hide_public_seats":false)"), std::string::npos);
  EXPECT_NE(dump.find(R"("settle_price_type":"LAST")"), std::string::npos);
  // Table order, not member order.
  EXPECT_LT(dump.find("\"db_password\""), dump.find("\"db_name\""));
}

TEST_F(ConfigTest, WrongTypesFailNamingTheKey) {
  struct Case {
    const char* text;
    const char* key;
  } cases[] = {
      {R"({"test_mode": 1})", "test_mode"},
      {R"({"snap_refresh_interval": "30"})", "snap_refresh_interval"},
      {R"({"admin_port": 1.5})", "admin_port"},
      {R"({"admin_port": 3000000000})", "admin_port"},
      {R"({"db_password": 5})", "db_password"},
      {R"({"system_mode": ["lm"]})", "system_mode"},
      {R"({"settle_price_type": "settle"})", "settle_price_type"},
      {R"({"settle_price_type": 1})", "settle_price_type"},
      {R"({"brokers": {}})", "brokers"},
      {R"({"brokers": [5]})", "brokers"},
      {R"({"brokers": [{"kdp_id": "7"}]})", "brokers[0].kdp_id"},
      {R"({"brokers": [{"hide_public_seats": "yes"}]})", "brokers[0].hide_public_seats"},
      {R"({"brokers": [{}, {"seats": [{}, {"sim": "yes"}]}]})", "brokers[1].seats[1].sim"},
      {R"({"brokers": [{"seats": [{"endpoints": [{"trading_fronts": ["tcp://a", 3]}]}]}]})",
       "brokers[0].seats[0].endpoints[0].trading_fronts"},
  };
  for (const auto& c : cases) {
    g_config = CConfig{};
    // A key read before the bad one must not be taken over either.
    std::string text = std::string(R"({"log_file_path": "/taken?", )") + (c.text + 1);
    std::string error;
    EXPECT_FALSE(LoadConfig(Write(text), &error)) << c.text;
    EXPECT_NE(error.find(std::string(" ") + c.key + " "), std::string::npos) << c.text << " -> " << error;
    EXPECT_EQ(ToString(g_config), kDefaults) << c.text;
  }
}

TEST_F(ConfigTest, UnreadableFilesFail) {
  struct Case {
    std::string text;
    bool write;
  } cases[] = {
      {"", false},                 // missing
      {"", true},                  // empty
      {"{\"a\": 1,}", true},       // trailing comma
      {"{} trailing", true},
      {"[1, 2]", true},            // not an object
      {"\"text\"", true},
  };
  for (const auto& c : cases) {
    std::string path = c.write ? Write(c.text) : (dir_ / "absent.json").string();
    std::string error;
    EXPECT_FALSE(LoadConfig(path, &error)) << c.text;
    EXPECT_FALSE(error.empty());
  }
  EXPECT_FALSE(LoadConfig((dir_ / "absent.json").string()));
}

TEST_F(ConfigTest, SecretKeyMustBe16Bytes) {
  std::string error;
  EXPECT_FALSE(LoadConfig(Write(R"({"secret_key": "fifteen-bytes!!"})"), &error));
  EXPECT_NE(error.find("secret_key"), std::string::npos);
  EXPECT_EQ(g_config.secret_key, "");
  EXPECT_FALSE(LoadConfig(Write(R"({"secret_key": "seventeen-bytes!!"})"), &error));
  EXPECT_TRUE(LoadConfig(Write(R"({"secret_key": "sixteen-bytes!!!"})"), &error)) << error;
  EXPECT_EQ(g_config.secret_key, "sixteen-bytes!!!");
  for (const char* key : {"broker_list_key", "broker_list_iv"}) {
    EXPECT_FALSE(LoadConfig(Write(std::string("{\"") + key + "\": \"short\"}"), &error)) << key;
    EXPECT_NE(error.find(key), std::string::npos);
  }
  EXPECT_TRUE(LoadConfig(Write(R"({"broker_list_key": "0123456789abcdef", "broker_list_iv": "fedcba9876543210",
                                  "md_always_open": true, "md_quote_file": "/tmp/q.json"})"), &error)) << error;
  EXPECT_EQ(g_config.broker_list_iv, "fedcba9876543210");
  EXPECT_TRUE(g_config.md_always_open);
}

TEST_F(ConfigTest, DumpMasksSecrets) {
  CConfig c;
  c.db_password = "db-secret";
  c.torvane_password = "tv-secret";
  c.secret_key = "aes-secret-16byt";
  c.sentry_dsn_url = "https://dsnpublickey@o1.ingest.example.com/42";
  c.app_notify_push_url = "https://push-user:push-pass@push.example.com/send?app=lm&token=tok-secret";
  c.identity_client_secret = "id-secret";
  c.broker_list_key = "bl-key-secret-16";
  c.broker_list_iv = "bl-iv-secret-16!";
  c.identity_url = "https://idp.example.com/token?client_secret=idp-secret";
  c.brokers.resize(1);
  c.brokers[0].seats.resize(2);
  c.brokers[0].seats[0].ctp_auth_code = "auth-secret";
  std::string dump = ToString(c);
  for (const char* secret : {"db-secret", "tv-secret", "aes-secret", "dsnpublickey", "push-user", "push-pass",
                             "tok-secret", "auth-secret", "id-secret", "bl-key-secret", "bl-iv-secret", "idp-secret"}) {
    EXPECT_EQ(dump.find(secret), std::string::npos) << secret;
  }
  EXPECT_NE(dump.find(R"("db_password":"***")"), std::string::npos);
  EXPECT_NE(dump.find(R"("sentry_dsn_url":"https://***@o1.ingest.example.com/42")"), std::string::npos);
  EXPECT_NE(dump.find(R"("app_notify_push_url":"https://***@push.example.com/send?app=lm&token=***")"),
            std::string::npos);
  EXPECT_NE(dump.find(R"("ctp_auth_code":"***")"), std::string::npos);
  // Unset secrets stay empty, so the dump shows that they are missing.
  EXPECT_NE(dump.find(R"("ctp_auth_code":"")"), std::string::npos);
  EXPECT_EQ(ToString(CConfig{}).find("***"), std::string::npos);
  // The record itself is untouched.
  EXPECT_EQ(c.db_password, "db-secret");
}

TEST(MaskUrlCredentials, Cases) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"https://push.example.com/send", "https://push.example.com/send"},
      {"https://key@sentry.example.com/1", "https://***@sentry.example.com/1"},
      {"https://u:p@host:8443/a@b", "https://***@host:8443/a@b"},
      {"http://host/p?Access_Token=x&id=5#frag", "http://host/p?Access_Token=***&id=5#frag"},
      {"http://host/p?sign=&pwd=1", "http://host/p?sign=&pwd=***"},
      {"http://host?apikey=abc", "http://host?apikey=***"},
      // Fragments, names outside the first word list, path parameters.
      {"https://app/cb#access_token=t0k&state=1", "https://app/cb#access_token=***&state=1"},
      {"https://app/#/cb?id_token=t0k", "https://app/#/cb?id_token=***"},
      {"https://host/p?credential=c&Sid=s&x=1", "https://host/p?credential=***&Sid=***&x=1"},
      {"https://host/app;jsessionid=ABC123/x?y=2", "https://host/app;jsessionid=***/x?y=2"},
      {"https://host/p?a=1;session=s", "https://host/p?a=1;session=***"},
      {"https://host/p?access%5Ftoken=t", "https://host/p?access%5Ftoken=***"},
      {"https://host/p#section", "https://host/p#section"},
      {"https://host/p?key=k#token=t&y=2", "https://host/p?key=***#token=***&y=2"},
      {"https://host/p#a?key=k", "https://host/p#a?key=***"},
      // User information holding a raw '/', '?' or '#'.
      {"https://u:pa/ss@host/a", "https://***@host/a"},
      {"https://u:pa?ss@host/a?token=t", "https://***@host/a?token=***"},
      {"https://u:p#w@host:8443", "https://***@host:8443"},
      {"ftp://u:p@x/y@host/", "ftp://***@x/y@host/"},
      // No user information: an '@' after a host and port stays.
      {"https://host:8443/users/a@b.c?x=1", "https://host:8443/users/a@b.c?x=1"},
      {"https://host/notify?mail=a@b.c", "https://host/notify?mail=a@b.c"},
      {"https://[::1]:80/a@b", "https://[::1]:80/a@b"},
      {"file:///tmp/a@b", "file:///tmp/a@b"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(MaskUrlCredentials(in), want) << in;
}

TEST_F(ConfigTest, ConditionOrderConfig) {
  std::string error;
  EXPECT_FALSE(LoadConditionOrderConfig(dir_, &error));
  EXPECT_EQ(g_condition_order_config.max_new_cos_per_day, 20);

  Write(R"({"run_server": false, "max_valid_cos_all": 80,
            "auto_start_ctp_time": [{"weekday": 1, "timespan": [{"begin": 845, "end": 900}, {"begin": 2045, "end": 2100}]}]})",
        "config-condition-order.json");
  ASSERT_TRUE(LoadConditionOrderConfig(dir_, &error)) << error;
  const auto& c = g_condition_order_config;
  EXPECT_FALSE(c.run_server);
  EXPECT_EQ(c.max_new_cos_per_day, 20);
  EXPECT_EQ(c.max_valid_cos_all, 80);
  ASSERT_EQ(c.auto_start_ctp_time.size(), 1u);
  EXPECT_EQ(c.auto_start_ctp_time[0].weekday, 1);
  ASSERT_EQ(c.auto_start_ctp_time[0].timespan.size(), 2u);
  EXPECT_EQ(c.auto_start_ctp_time[0].timespan[1].begin, 2045);
  EXPECT_EQ(c.auto_start_ctp_time[0].timespan[1].end, 2100);
  EXPECT_TRUE(c.auto_close_ctp_time.empty());

  Write(R"({"auto_close_ctp_time": [{"weekday": 2, "timespan": [{"begin": "0900"}]}]})", "config-condition-order.json");
  EXPECT_FALSE(LoadConditionOrderConfig(dir_, &error));
  EXPECT_NE(error.find(" auto_close_ctp_time[0].timespan[0].begin "), std::string::npos) << error;
  EXPECT_EQ(g_condition_order_config.auto_start_ctp_time.size(), 1u);
}

// The sample configuration that scripts/run uses: SQLite, and the holiday list shipped in the
// repository, reached without network.
TEST_F(ConfigTest, SampleConfigurationWorksOffline) {
  const fs::path root = LM_SOURCE_DIR;
  std::ifstream in(root / "config/config.json", std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  std::string sample = text.str();
  for (size_t at; (at = sample.find("@ROOT@")) != std::string::npos;) sample.replace(at, 6, root.string());
  std::string error;
  ASSERT_TRUE(LoadConfig(Write(sample), &error)) << error;
  EXPECT_EQ(g_config.db_driver, "SQLite");
  EXPECT_EQ(fs::path(g_config.db_name).parent_path(), root / "run");
  ASSERT_EQ(g_config.holiday_url.rfind("file://", 0), 0u);
  // The shipped quote file sets a price band around the test mode's mock quote of
  // SHFE.rb2301 (bid 3000, ask 4000), so that an order at the mock ask is inside it.
  {
    std::ifstream quotes(g_config.md_quote_file, std::ios::binary);
    std::stringstream quote_text;
    quote_text << quotes.rdbuf();
    rapidjson::Document doc;
    doc.Parse(quote_text.str().c_str());
    ASSERT_TRUE(doc.IsObject() && doc.HasMember("SHFE.rb2301")) << g_config.md_quote_file;
    const auto& rb = doc["SHFE.rb2301"];
    ASSERT_TRUE(rb.HasMember("upper_limit") && rb.HasMember("lower_limit"));
    EXPECT_GE(rb["upper_limit"].GetDouble(), 4000);
    EXPECT_LE(rb["lower_limit"].GetDouble(), 3000);
  }

  fs::copy_file(root / "config/config-condition-order.json", dir_ / "config-condition-order.json");
  EXPECT_TRUE(LoadConditionOrderConfig(dir_, &error)) << error;

  const char* old = std::getenv("TMPDIR");
  std::string old_tmpdir = old ? old : "";
  setenv("TMPDIR", dir_.c_str(), 1);
  TradingCalendar calendar;
  bool loaded = calendar.Initialize(g_config.holiday_url, &error);
  old_tmpdir.empty() ? unsetenv("TMPDIR") : setenv("TMPDIR", old_tmpdir.c_str(), 1);
  ASSERT_TRUE(loaded) << error;
  for (int holiday : {20260101, 20260216, 20260223, 20260406, 20260501, 20260505, 20260619, 20260925, 20261001,
                      20261007, 20270101, 20271001}) {
    EXPECT_FALSE(calendar.IsTradingDay(holiday)) << holiday;
  }
  EXPECT_TRUE(calendar.IsTradingDay(20260105));
  EXPECT_EQ(calendar.GetNextTradingDay(20260930), 20261008);
  EXPECT_EQ(calendar.GetPreviousTradingDay(20260224), 20260213);
  // Every entry of the shipped list was read.
  EXPECT_EQ(calendar.holidays().size(), 61u);
}

}  // namespace

}  // namespace lm

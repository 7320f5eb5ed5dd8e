#include "market/broker_config.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "foundation/aes.h"
#include "foundation/http_test_server.h"

namespace lm {
namespace {

constexpr char kKey[] = "0123456789abcdef";
constexpr char kIv[] = "fedcba9876543210";

std::string Encrypt(const std::string& plain) {
  std::string out;
  EXPECT_GT(AesCbcEncrypt(&out, plain, kKey, kIv), 0);
  return out;
}

struct BrokerListFixture : ::testing::Test {
  BrokerListFixture() {
    config.broker_list_key = kKey;
    config.broker_list_iv = kIv;
    config.file_server_url = server.Url("/files/");
  }
  ~BrokerListFixture() override { std::filesystem::remove(private_file); }
  std::vector<std::string> Names(const BrokerConfig& list) {
    std::vector<std::string> names;
    for (const auto& broker : list.GetBrokerList()) names.push_back(broker.name);
    return names;
  }

  foundation_test::TestHttpServer server;
  CConfig config;
  std::filesystem::path private_file =
      std::filesystem::temp_directory_path() / ("broker_private_" + std::to_string(::getpid()) + ".json");
};

constexpr char kPublic[] =
    R"([{"id":"p1","name":"Public","kdp_id":7,"pinyin_index":"P","seats":[{"id":"s","name":"Seat","sim":true,)"
    R"("ctp_broker_id":"9999","endpoints":[{"id":"e","name":"Tel","trading_fronts":["tcp://1.2.3.4:1"]}]}]}])";

TEST_F(BrokerListFixture, SourcesInOrderPrivatePublicKdp) {
  server.Route("/files/broker-list-lm", {200, Encrypt(kPublic), "application/octet-stream"});
  server.Route("/files/broker-list.json",
               {200, R"({"Broker A":{"url":"wss://a.example.com/t"},"Bad":3,"NoUrl":{"x":1}})"});
  std::ofstream(private_file) << "\xEF\xBB\xBF"
                              << R"([{"id":"x","name":"Mine","seats":[{"name":"S","endpoints":[{"name":"E"}]}]}])";
  config.user_id = "u1";
  config.broker_file = private_file.string();
  auto list = BrokerConfig::Build(config);
  ASSERT_EQ(Names(*list), (std::vector<std::string>{"Mine", "Public", "Broker A"}));
  EXPECT_EQ(list->PrivateCount(), 1u);
  const auto& mine = list->GetBrokerList()[0];
  EXPECT_EQ(mine.kdp_id, -1);
  EXPECT_EQ(mine.seats[0].backend, "CTP");
  EXPECT_EQ(mine.seats[0].endpoints[0].seat, &mine.seats[0]);
  EXPECT_EQ(mine.seats[0].broker, &mine);
  const auto& pub = list->GetBrokerList()[1];
  EXPECT_EQ(pub.kdp_id, 7);
  EXPECT_TRUE(pub.seats[0].sim);
  EXPECT_EQ(pub.seats[0].endpoints[0].trading_fronts, std::vector<std::string>{"tcp://1.2.3.4:1"});
  const auto& kdp = list->GetBrokerList()[2];
  EXPECT_EQ(kdp.seats[0].name, "Broker A");
  EXPECT_EQ(kdp.seats[0].backend, "KDP");
  EXPECT_EQ(kdp.seats[0].endpoints[0].name, "中继");
  EXPECT_EQ(kdp.seats[0].endpoints[0].trading_fronts, std::vector<std::string>{"wss://a.example.com/t"});
  // No private download when the file exists.
  for (const auto& request : server.Requests()) EXPECT_EQ(request.target.find("lm-private"), std::string::npos);

  // Without a user id the file is not read.
  config.user_id.clear();
  EXPECT_EQ(Names(*BrokerConfig::Build(config)), (std::vector<std::string>{"Public", "Broker A"}));
}

TEST_F(BrokerListFixture, PrivateDownloadHidePublicTestNamesAndIndividualMode) {
  server.Route("/files/test-lm-private/u1.bin",
               {200, Encrypt(R"([{"name":"Priv","hide_public_seats":true,"seats":[]}])"), "application/octet-stream"});
  server.Route("/files/test-broker-list-lm", {200, Encrypt(kPublic), "application/octet-stream"});
  config.user_id = "u1";
  config.test_brokers = true;
  EXPECT_EQ(Names(*BrokerConfig::Build(config)), (std::vector<std::string>{"Priv"}));
  config.user_id.clear();
  EXPECT_EQ(Names(*BrokerConfig::Build(config)), (std::vector<std::string>{"Public"}));
  config.individual_mode = true;
  EXPECT_TRUE(Names(*BrokerConfig::Build(config)).empty());
  // A wrong key decrypts to nothing.
  config.individual_mode = false;
  config.broker_list_key = "another-key-16by";
  EXPECT_TRUE(Names(*BrokerConfig::Build(config)).empty());
}

TEST_F(BrokerListFixture, FileServerAndParsingRules) {
  // A file:// server works like an HTTP one.
  auto dir = std::filesystem::temp_directory_path() / ("broker_files_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "broker-list-lm", std::ios::binary) << Encrypt(kPublic);
  config.file_server_url = "file://" + dir.string() + "/";
  EXPECT_EQ(Names(*BrokerConfig::Build(config)), (std::vector<std::string>{"Public"}));
  std::filesystem::remove_all(dir);

  const std::pair<const char*, bool> kUrls[] = {{"https://files.example.com/x", true}, {"file:///srv/x", true},
                                                {"http://127.0.0.1:9/x", true},        {"http://files.example.com/x", false},
                                                {"ftp://127.0.0.1/x", false}};
  for (const auto& [url, ok] : kUrls) EXPECT_EQ(BrokerConfig::IsAllowedUrl(url), ok) << url;

  std::vector<Broker> out;
  bool hide = false;
  EXPECT_FALSE(BrokerConfig::ParseBrokerList(R"([{"name":"A"},{"name":5},{"name":"C"}])", &out, &hide));
  ASSERT_EQ(out.size(), 1u);  // stops at the failing broker, keeps the earlier ones
  EXPECT_EQ(out[0].name, "A");
  out.clear();
  EXPECT_TRUE(BrokerConfig::ParseBrokerList(R"([{"name":"A","kdp_id":"x","id":null}])", &out, &hide));
  EXPECT_EQ(out[0].kdp_id, -1);
  EXPECT_FALSE(hide);
  EXPECT_FALSE(BrokerConfig::ParseBrokerList(R"({"name":"A"})", &out, &hide));
}

}  // namespace
}  // namespace lm

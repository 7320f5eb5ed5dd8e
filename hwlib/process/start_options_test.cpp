#include "process/start_options.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "base/base64.h"

namespace hwlib {
namespace {

using future::FutureServiceOptions;

std::string Encode(const std::string& text) {
  uint64_t length = text.size();
  return base64url_encode(text.data(), length);
}

FutureServiceOptions Read(const std::string& json, std::string* error = nullptr) {
  FutureServiceOptions o;
  std::string e;
  ProcessJsonSerializer::ReadStartOptions(json, &o, error ? error : &e);
  return o;
}

TEST(StartOptionsTest, EmptyObjectGivesDefaults) {
  FutureServiceOptions o = Read("{}");
  EXPECT_TRUE(o.enable_sync_position_volume);
  EXPECT_TRUE(o.log_compression);
  EXPECT_EQ(o.version, "1.0.0");
  EXPECT_FALSE(o.position_comb_auto);
  EXPECT_EQ(o.log_directory, "");
}

TEST(StartOptionsTest, ReadsKeysNullsBomAndUnknownKeys) {
  FutureServiceOptions o = Read(
      "\xEF\xBB\xBF{\"log_compression\":false,\"watchdog_name\":null,\"extra\":1,"
      "\"log_directory\":\"/var/log\",\"agent\":\"ua\"}");
  EXPECT_FALSE(o.log_compression);
  EXPECT_EQ(o.watchdog_name, "");
  EXPECT_EQ(o.log_directory, "/var/log");
  EXPECT_EQ(o.agent, "ua");
  EXPECT_TRUE(o.enable_sync_position_volume);
}

TEST(StartOptionsTest, WrongTypeStopsReading) {
  std::string error;
  FutureServiceOptions o = Read(
      "{\"position_comb_auto\":true,\"enable_position_details\":\"yes\","
      "\"log_directory\":\"/x\"}",
      &error);
  EXPECT_EQ(error, "type dismatch, expected: boolean");
  EXPECT_TRUE(o.position_comb_auto);
  EXPECT_EQ(o.log_directory, "");
  Read("{\"version\":3}", &error);
  EXPECT_EQ(error, "type dismatch, expected: string");
}

TEST(StartOptionsTest, MalformedTextKeepsDefaults) {
  for (const char* text : {"{not json", "[1,2]", "42"}) {
    FutureServiceOptions o = Read(text);
    EXPECT_EQ(o.version, "1.0.0");
    EXPECT_TRUE(o.log_compression);
  }
}

TEST(StartOptionsTest, AccessTokenNeverComesFromTheCommandLine) {
  FutureServiceOptions sent;
  sent.access_token = "tok-123";
  sent.log_directory = "/logs";
  std::string argument = EncodeStartOptions(sent);
  std::string json = base64url_decode(argument);
  EXPECT_EQ(json.find("tok-123"), std::string::npos);
  EXPECT_EQ(json.find("access_token"), std::string::npos);

  FutureServiceOptions got;
  std::string error;
  ASSERT_TRUE(DecodeStartOptions(Encode("{\"access_token\":\"leak\"}"), &got, &error));
  EXPECT_EQ(got.access_token, "");

  ASSERT_TRUE(DecodeStartOptions(argument, &got, &error));
  EXPECT_EQ(got.log_directory, "/logs");
  setenv(future::kAccessTokenEnv, "tok-123", 1);
  EXPECT_TRUE(TakeAccessTokenFromEnvironment(&got));
  EXPECT_EQ(got.access_token, "tok-123");
  EXPECT_EQ(std::getenv(future::kAccessTokenEnv), nullptr);
  EXPECT_FALSE(TakeAccessTokenFromEnvironment(&got));
}

TEST(StartOptionsTest, ArgumentThatIsNotBase64UrlFails) {
  FutureServiceOptions o;
  std::string error;
  EXPECT_FALSE(DecodeStartOptions("***", &o, &error));
  EXPECT_FALSE(error.empty());
}

}  // namespace
}  // namespace hwlib

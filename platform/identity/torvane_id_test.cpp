/*
 * Checks both identity providers without a real service. The offline one runs against a temporary
 * users file with a freshly made hash, and the log is captured to show that it holds neither token
 * nor password. The HTTP one is tested only on failures: a URL that is refused before any request
 * and a port where the connection fails.
 */
#include "identity/torvane_id.h"

#include <crypt.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "jotlog/jotlog.h"

namespace hwlib {
namespace {

std::string Bcrypt(const std::string& password) {
  char salt[CRYPT_GENSALT_OUTPUT_SIZE];
  // Cost 4 is the lowest that bcrypt allows and keeps the test fast. With no random bytes passed
  // in, the library draws its own salt.
  EXPECT_NE(crypt_gensalt_rn("$2b$", 4, nullptr, 0, salt, sizeof(salt)), nullptr);
  crypt_data data;
  std::memset(&data, 0, sizeof(data));
  return crypt_r(password.c_str(), salt, &data);
}

TEST(TorvaneIdTest, OfflineProviderChecksTheUsersFile) {
  std::ostringstream captured;
  jotlog::SetOutput(&captured);
  jotlog::Logger logger;
  // The process id keeps test runs at the same time from sharing a file.
  auto path = std::filesystem::temp_directory_path() / ("identity_users_" + std::to_string(::getpid()));
  std::ofstream(path) << "# user hash id\n\nalice " << Bcrypt("s3cret") << " 1001\nbob not-a-hash 1002\n";

  auto client = TorvaneId::Create(logger, "torvane_pc", "secret", "", path.string());
  std::string err;
  EXPECT_TRUE(client->Login("alice", "s3cret", &err, ""));
  const std::string token = client->AccessToken();
  EXPECT_EQ(token.size(), 64u);
  EXPECT_EQ(client->UserId(), "1001");
  EXPECT_TRUE(client->Login("alice", "s3cret", &err, ""));
  EXPECT_NE(client->AccessToken(), token);  // random, one per login
  EXPECT_EQ(captured.str().find(token), std::string::npos);
  EXPECT_EQ(captured.str().find("s3cret"), std::string::npos);

  // The same client is used after its successful logins, so the empty token also shows that a
  // failure discards the old one. The user "#" matches the first word of the comment line, which
  // has enough fields to be read as an account.
  for (const auto& [user, password] : {std::pair<const char*, const char*>{"alice", "wrong"},
                                       {"bob", "anything"}, {"carol", "s3cret"}, {"#", "x"}}) {
    err.clear();
    EXPECT_FALSE(client->Login(user, password, &err, "")) << user;
    EXPECT_EQ(err, "用户名或密码错误") << user;
    EXPECT_EQ(client->AccessToken(), "");
  }
  std::filesystem::remove(path);
  // The file just removed and an empty path must both be reported as not configured, not as wrong
  // credentials.
  for (const std::string& file : {path.string(), std::string()}) {
    auto missing = TorvaneId::Create(logger, "torvane_pc", "secret", "", file);
    EXPECT_FALSE(missing->Login("alice", "s3cret", &err, ""));
    EXPECT_EQ(err, "身份认证服务未配置");
  }
  // The captured stream is local to this test, so the log output is switched away before it is
  // destroyed.
  jotlog::SetOutput(nullptr);
}

TEST(TorvaneIdTest, HttpProviderOnlyOverTlsOrLoopback) {
  const std::pair<const char*, bool> kCases[] = {
      {"https://id.example.com/token", true}, {"http://127.0.0.1:8080/token", true},
      {"http://localhost/token", true},       {"http://[::1]:9/token", true},
      {"http://id.example.com/token", false}, {"http://127.0.0.1.evil.com/", false},
      {"http://user@127.0.0.1/", false},      {"ftp://127.0.0.1/", false},
      {"file:///etc/passwd", false},          {"https://", false},
  };
  for (const auto& [url, ok] : kCases) EXPECT_EQ(IsSecureOrLoopbackUrl(url), ok) << url;

  jotlog::Logger logger;
  std::string err;
  auto plain = TorvaneId::Create(logger, "torvane_pc", "secret", "http://id.example.com/token", "");
  // This URL is plain http to a host that is not loopback, so Login stops before it sends
  // anything.
  EXPECT_FALSE(plain->Login("alice", "pw", &err, ""));
  EXPECT_EQ(err, "身份认证服务未配置");
  // Nothing listens on port 1: refused at once, well inside the limit.
  auto closed = TorvaneId::Create(logger, "torvane_pc", "secret", "http://127.0.0.1:1/token", "");
  EXPECT_FALSE(closed->Login("alice", "pw", &err, ""));
  EXPECT_EQ(err, "身份认证服务不可用");
}

}  // namespace
}  // namespace hwlib

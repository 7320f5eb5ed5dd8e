/*
 * Exercises the token code, the admin JSON helpers and the base64url pair through their public
 * functions. The Keys fixture makes RSA and EC key files with openssl once per run, and the token
 * tests load pairs from them, sign claims, then verify the token unchanged, at different times and
 * in altered forms. Refusals are checked by their error text as well as by the false result, so
 * that a case cannot pass for the wrong reason. The openssl program must be on the path.
 */
#include "admin_api/admin_token.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <limits>

#include <gtest/gtest.h>

#include "admin_api/admin_json.h"
#include "admin_api/routes_core.h"
#include "admin_api/routes_users.h"
#include "db_tables/user_tables.h"

namespace lm {
namespace {

namespace fs = std::filesystem;

// Key files made with openssl once for the whole test program.
class Keys : public ::testing::Test {
 protected:
  // Pairs "a" and "b" are both valid, so mixing them tests only whether a key belongs to its
  // partner or its token. The EC pair is well formed too, which leaves the key type as the reason
  // for its refusal.
  static void SetUpTestSuite() {
    // The process id in the directory name keeps test programs running at the same time from
    // overwriting or removing each other's keys.
    dir_ = fs::temp_directory_path() / ("admin_token_test_" + std::to_string(getpid()));
    fs::create_directories(dir_);
    for (const char* name : {"a", "b"}) {
      const std::string key = (dir_ / (std::string(name) + ".key")).string();
      const std::string cmd = "openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out '" + key +
                              "' 2>/dev/null && openssl pkey -in '" + key + "' -pubout -out '" +
                              (dir_ / (std::string(name) + ".pub")).string() + "'";
      ASSERT_EQ(std::system(cmd.c_str()), 0);
      // Load refuses a private key that group or others can read, so the mode is set here whatever
      // the umask left.
      fs::permissions(key, fs::perms::owner_read | fs::perms::owner_write);
    }
    const std::string ec = (dir_ / "ec.key").string();
    ASSERT_EQ(std::system(("openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out '" + ec +
                           "' 2>/dev/null && openssl pkey -in '" + ec + "' -pubout -out '" +
                           (dir_ / "ec.pub").string() + "'")
                              .c_str()),
              0);
    fs::permissions(ec, fs::perms::owner_read | fs::perms::owner_write);
  }
  static void TearDownTestSuite() { fs::remove_all(dir_); }
  static std::string P(const std::string& name) { return (dir_ / name).string(); }
  static fs::path dir_;
};
fs::path Keys::dir_;

TEST(Base64Url, StrictDecoding) {
  std::string out;
  // Round trips cover the lengths 0, 2, 3 and 4. "_-8" stands for 63, 62 and 60, which gives the
  // bytes FF EF and two unused zero bits, so it also covers both url-safe characters.
  for (const std::string s : {"", "AA", "AAA", "AAAA", "_-8"}) {
    EXPECT_TRUE(Base64UrlDecode(s, &out)) << s;
    EXPECT_EQ(Base64UrlEncode(out), s) << s;
  }
  // One defect for each input: impossible length, padding, the standard alphabet, a space, a line
  // feed, a foreign character. In "AF" the F is 5, binary 000101, whose low four bits belong to no
  // byte and must be zero.
  for (const std::string s : {"A", "AA==", "A+B/", "AB C", "AB\n", "AB.", "AF"}) {
    EXPECT_FALSE(Base64UrlDecode(s, &out)) << s;  // "AF": unused bits set
  }
}

TEST_F(Keys, LoadRefusesWhatItCannotTrust) {
  std::string err;
  EXPECT_TRUE(TokenKeys::Load(P("a.key"), P("a.pub"), &err)) << err;
  struct Case {
    std::string priv, pub, says;
  };
  // The third case passes a private key file as the public one; the file is readable PEM, but of
  // the wrong kind. The fourth is a matching pair, so it gets as far as the test for RSA.
  const std::vector<Case> cases = {
      {P("a.key"), P("b.pub"), "does not belong"},
      {P("none.key"), P("a.pub"), "cannot read"},
      {P("a.key"), P("a.key"), "no SubjectPublicKeyInfo"},
      {P("ec.key"), P("ec.pub"), "RSA key of at least 2048 bits"},
      {"", P("a.pub"), "must both be set"},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(TokenKeys::Load(c.priv, c.pub, &err)) << c.priv;
    EXPECT_NE(err.find(c.says), std::string::npos) << err;
  }
  // The copy holds the same key that loaded above, so its mode is the only thing that can make
  // Load refuse it.
  fs::copy_file(P("a.key"), P("open.key"), fs::copy_options::overwrite_existing);
  fs::permissions(P("open.key"), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  EXPECT_FALSE(TokenKeys::Load(P("open.key"), P("a.pub"), &err));
  EXPECT_NE(err.find("readable by group or others"), std::string::npos) << err;
}

TEST_F(Keys, VerifyAcceptsOnlyItsOwnRs256Tokens) {
  std::string err;
  auto a = TokenKeys::Load(P("a.key"), P("a.pub"), &err);
  auto b = TokenKeys::Load(P("b.key"), P("b.pub"), &err);
  ASSERT_TRUE(a && b);
  TokenClaims c;
  c.iat = 1000;
  c.exp = 2000;
  c.id = 7;
  // A name outside ASCII shows that UTF-8 survives the JSON and base64url steps.
  c.user_name = "管理员";
  c.descendant_group_id = {1, 3};
  c.epoch = 5;
  std::string token;
  ASSERT_TRUE(a->Sign(c, &token, &err)) << err;
  TokenClaims got;
  ASSERT_TRUE(a->Verify(token, 1500, &got, &err)) << err;
  EXPECT_EQ(got.user_name, "管理员");
  EXPECT_EQ(got.descendant_group_id, (std::vector<int64_t>{1, 3}));
  EXPECT_EQ(got.id, 7);
  EXPECT_EQ(got.epoch, 5);
  EXPECT_FALSE(b->Verify(token, 1500, &got, &err));
  EXPECT_EQ(err, "认证失败");

  // Expiry has no leeway; a token from the future is refused.
  EXPECT_FALSE(a->Verify(token, 2000, &got, &err));
  EXPECT_EQ(err, "token expired");
  // With "exp" at 2000, second 1999 is the last one accepted; with "iat" at 1000, second 999 is
  // still too early.
  EXPECT_TRUE(a->Verify(token, 1999, &got, &err));
  EXPECT_FALSE(a->Verify(token, 999, &got, &err));
  EXPECT_EQ(err, "认证失败");

  // For a token "h.b.s" these are head "h", rest ".b.s", body "b" and sig ".s"; rest and sig keep
  // their leading dot, so the cases below join them without adding one.
  const std::string head = token.substr(0, token.find('.'));
  const std::string rest = token.substr(token.find('.'));
  const std::string body = token.substr(token.find('.') + 1, token.rfind('.') - token.find('.') - 1);
  const std::string sig = token.substr(token.rfind('.'));
  // The case that swaps a character changes the last but one. A 2048-bit signature is 256 bytes,
  // or 342 characters, and the final character carries four unused bits; changing that one could
  // fail in the decoder and never reach the signature check.
  const std::vector<std::string> refused = {
      Base64UrlEncode(R"({"alg":"none"})") + "." + body + ".",
      Base64UrlEncode(R"({"alg":"HS256"})") + rest,
      Base64UrlEncode(R"({"alg":"RS256","kid":"x"})") + rest,
      Base64UrlEncode(R"({"alg":"RS256","jku":"http://127.0.0.1/k"})") + rest,
      head + "." + Base64UrlEncode(R"({"iat":1000,"exp":9000,"user_name":"x"})") + sig,
      head + "." + body,
      token + ".",
      token + "=",
      token.substr(0, token.size() - 2) + (token[token.size() - 2] == 'A' ? "B" : "A") + token.back(),
      std::string(kMaxTokenBytes + 1, 'A'),
  };
  for (const auto& t : refused) {
    EXPECT_FALSE(a->Verify(t, 1500, &got, &err)) << t.substr(0, 60);
    EXPECT_EQ(err, "认证失败");
  }
}


TEST(AdminJson, BodiesAreStrictAndLogsMasked) {
  LoginInfo info;
  EXPECT_TRUE(ReadAdminBody("\xEF\xBB\xBF{\"user_name\":\"a\",\"expires_second\":5}", &info));
  EXPECT_EQ(info.user_name, "a");
  EXPECT_EQ(info.expires_second, 5);
  // A fraction is refused for an integer field even when it is whole, as in 5.0. The last entry is
  // valid JSON nested 65 deep, refused for its depth alone.
  const std::vector<std::string> bad = {
      R"({"expires_second":5.0})", R"({"expires_second":NaN})", R"({"user_name":"a"} x)", "",
      std::string(65, '[') + std::string(65, ']'),
  };
  for (const auto& b : bad) {
    LoginInfo i;
    EXPECT_FALSE(ReadAdminBody(b, &i)) << b.substr(0, 20);
  }
  GroupInfo g;
  // Mode names are case sensitive: "sim" is refused, while "SIM" is read as 2.
  EXPECT_FALSE(ReadAdminBody(R"({"trade_mode":"sim"})", &g));
  EXPECT_TRUE(ReadAdminBody(R"({"trade_mode":"SIM"})", &g));
  EXPECT_EQ(g.trade_mode, 2);
  EXPECT_TRUE(ReadAdminBody("[1]", &g));  // not an object: presets stay

  // Masking reaches into nested objects and arrays and goes by key, whatever the depth. The text
  // is written anew, which is why the spaces around the first colon are gone.
  EXPECT_EQ(MaskSecrets(R"({"password" : "p","a":{"new_password":"q","token":"t","x":[{"client_secret":"s"}]},"n":1})"),
            R"({"password":"******","a":{"new_password":"******","token":"******","x":[{"client_secret":"******"}]},"n":1})");
  // Text that does not parse gives an empty string, so a body that could not be masked is not
  // passed on as it came.
  EXPECT_EQ(MaskSecrets("not json"), "");

  // JSON has no NaN, so it is written as null to keep the reply parseable.
  std::map<std::string, double> nan{{"data", std::numeric_limits<double>::quiet_NaN()}};
  AdminSerializer s;
  s.FromVar(nan);
  EXPECT_EQ(WriteAdminJson(s), R"({"data":null})");
  Trader t;
  t.password = "$2b$hash";
  t.trader_type = TraderType::FRONT;
  std::map<std::string, Trader> wrapped{{"data", t}};
  AdminSerializer w;
  w.FromVar(wrapped);
  // Searching the whole text for part of the hash catches a leak under whichever key it might be
  // written.
  EXPECT_EQ(WriteAdminJson(w).find("hash"), std::string::npos);
}

}  // namespace
}  // namespace lm

#include "http_server/http_fields.h"

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "http_server/http_route.h"

namespace hwlib {
namespace {

TEST(HttpFields, BearerCredential) {
  struct Case {
    const char* value;
    bool ok;
    const char* token;
  };
  const std::vector<Case> cases = {
      {"Bearer abc.def-ghi_~+/", true, "abc.def-ghi_~+/"},
      {"BEARER a==", true, "a=="},
      {"bearer   tok \t", true, "tok"},
      {"Basic dXNlcjpwdw==", false, ""},
      {"Bearer", false, ""},
      {"Bearer ", false, ""},
      {"Bearer =abc", false, ""},
      {"Bearer a=b", false, ""},
      {"Bearer a b", false, ""},
      {"Bearer a\"b", false, ""},
      {"Bearerx abc", false, ""},
  };
  for (const Case& c : cases) {
    std::string token;
    EXPECT_EQ(BearerToken(c.value, &token), c.ok) << c.value;
    if (c.ok) {
      EXPECT_EQ(token, c.token) << c.value;
    }
  }
}

TEST(HttpFields, QueryParameters) {
  const std::string q = "a=1&b=x+y%2Fz&a=2&flag&c%61t=%zz&empty=";
  std::string v;
  ASSERT_TRUE(FindQuery(q, "a", &v));
  EXPECT_EQ(v, "1");
  ASSERT_TRUE(FindQuery(q, "b", &v));
  EXPECT_EQ(v, "x y/z");
  ASSERT_TRUE(FindQuery(q, "flag", &v));
  EXPECT_EQ(v, "");
  ASSERT_TRUE(FindQuery(q, "cat", &v));  // the name is decoded too; a malformed escape stays
  EXPECT_EQ(v, "%zz");
  ASSERT_TRUE(FindQuery(q, "empty", &v));
  EXPECT_EQ(v, "");
  EXPECT_FALSE(FindQuery(q, "missing", &v));
  EXPECT_FALSE(FindQuery("", "a", &v));
  EXPECT_EQ(QueryValues(q, "a"), (std::vector<std::string>{"1", "2"}));
  EXPECT_TRUE(QueryValues(q, "missing").empty());
  EXPECT_EQ(PercentDecode("%41%4a%"), "AJ%");
  EXPECT_TRUE(WellFormedEscapes("a%20b%2F"));
  EXPECT_FALSE(WellFormedEscapes("a%2"));
  EXPECT_FALSE(WellFormedEscapes("a%zz"));
}

TEST(HttpFields, NamesAndDates) {
  EXPECT_TRUE(EqualsNoCase("Content-Length", "content-LENGTH"));
  EXPECT_FALSE(EqualsNoCase("Content-Length", "Content-Lengt"));
  EXPECT_FALSE(EqualsNoCase("\xc3\x80", "\xc3\xa0"));  // only ASCII letters fold
  EXPECT_EQ(HttpDate(784111777), "Sun, 06 Nov 1994 08:49:37 GMT");
  EXPECT_EQ(HttpDate(0), "Thu, 01 Jan 1970 00:00:00 GMT");
}

TEST(PathPattern, MatchesAndNamesParameters) {
  struct Case {
    const char* pattern;
    bool strict;
    const char* path;
    bool match;
    std::map<std::string, std::string> params;
  };
  const std::vector<Case> cases = {
      {"/v1/users", false, "/v1/users", true, {}},
      {"/v1/users", false, "/V1/Users/", true, {}},
      {"/v1/users", false, "/v1/users//", false, {}},
      {"/v1/users", false, "/v1/users/x", false, {}},
      {"/v1/users/:id(\\d{1,18})/name", false, "/v1/users/42/name", true, {{"id", "42"}}},
      {"/v1/users/:id(\\d{1,18})/name", false, "/v1/users/4a/name", false, {}},
      {"/v1/users/:id(\\d{1,18})", false, "/v1/users/1234567890123456789", false, {}},
      {"/v1/g/:gid(\\d{1,18})/r/:rid(\\d{1,18})", false, "/v1/g/1/r/22", true, {{"gid", "1"}, {"rid", "22"}}},
      {"/v1/dm/:name/messages", false, "/v1/dm/a%20b/messages", true, {{"name", "a%20b"}}},
      {"/v1/dm/:name/messages", false, "/v1/dm/a/b/messages", false, {}},
      {"/:path(.*)\\.:ext(.*)", true, "/js/app.min.js", true, {{"path", "js/app.min"}, {"ext", "js"}}},
      {"/:path(.*)\\.:ext(.*)", true, "/v1/users", false, {}},
      {"/a.b", false, "/aXb", false, {}},  // a literal '.' is no wildcard
      {"/", false, "/", true, {}},
  };
  for (const Case& c : cases) {
    const PathPattern pattern(c.pattern, c.strict);
    std::map<std::string, std::string> params;
    EXPECT_EQ(pattern.Match(c.path, &params), c.match) << c.pattern << " " << c.path;
    if (c.match) {
      EXPECT_EQ(params, c.params) << c.pattern << " " << c.path;
    }
    EXPECT_EQ(pattern.Match(c.path, nullptr), c.match) << c.pattern << " " << c.path;
  }
}

}  // namespace
}  // namespace hwlib

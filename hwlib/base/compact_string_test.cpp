#include "base/compact_string.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using hwlib::CompactString;

// Whatever it is given, it reads back as the std::string of it would: empty ones from every
// empty source, texts with a zero byte inside, long texts, copies that stay apart.
TEST(CompactString, ReadsBackAsTheStdString) {
  const std::string cases[] = {"", "a", std::string("a\0b", 3), std::string(300, 'x'), "某些文字"};
  for (const std::string& text : cases) {
    CompactString s(text);
    EXPECT_EQ(s.empty(), text.empty());
    EXPECT_EQ(s.size(), text.size());
    EXPECT_EQ(std::string(s), text);
    EXPECT_EQ(s.view(), text);
    EXPECT_TRUE(s == text);
    EXPECT_EQ(s.c_str()[s.size()], '\0');
    CompactString copy = s;
    copy = "other";
    EXPECT_EQ(std::string(s), text);
    copy = s;
    EXPECT_TRUE(copy == s);
    s = s.view();  // from a view into itself
    EXPECT_EQ(std::string(s), text);
  }
  const char* null_text = nullptr;
  EXPECT_TRUE(CompactString(null_text).empty());
  CompactString s("set");
  s = "";
  EXPECT_TRUE(s.empty());
  EXPECT_STREQ(s.c_str(), "");
  s = std::string("again");
  CompactString moved = std::move(s);
  EXPECT_EQ(moved, "again");
  EXPECT_TRUE(CompactString("a") < CompactString("b"));
}

}  // namespace

#include <gtest/gtest.h>

#include "foundation/exe_path.h"
#include "foundation/utility.h"

namespace lm {

namespace {

TEST(Utility, CutDigital) {
  const std::pair<std::string, std::string> cases[] = {{"rb2301", "rb"}, {"IF", "IF"}, {"2301", ""}, {"", ""}};
  for (const auto& [in, want] : cases) {
    std::string id = in;
    CutDigital(id);
    EXPECT_EQ(id, want) << in;
  }
}

TEST(Utility, CutDigitalEx) {
  const std::pair<std::string, std::string> cases[] = {
      {"rb2301", "rb"}, {"SP m2301&m2305", "m"}, {"SP m2301", "m"},
      {"m2301&m2305", "m"}, {"SP a&b&c", "a&b&c"}, {"", ""}};
  for (const auto& [in, want] : cases) {
    std::string id = in;
    CutDigital_Ex(id);
    EXPECT_EQ(id, want) << in;
  }
}

TEST(Utility, IsCombinationInst) {
  const std::pair<std::string, bool> cases[] = {
      {"SP m2301&m2305", true}, {"SP  m2301&m2305", false}, {"m2301&m2305", false},
      {"SP m2301&m2305&m2309", false}, {"SP &", true}, {"rb2301", false}};
  for (const auto& [in, want] : cases) EXPECT_EQ(IsCombinationInst(in), want) << in;
}

TEST(Utility, ExePathIsDirectoryOfTestBinary) {
  std::filesystem::path dir = GetExePath();
  EXPECT_TRUE(std::filesystem::is_directory(dir));
  EXPECT_TRUE(std::filesystem::exists(dir / "lm_foundation_test"));
}

}  // namespace

}  // namespace lm

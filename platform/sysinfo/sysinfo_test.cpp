#include "sysinfo/sysinfo.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <sstream>
#include <string>

namespace {

std::map<std::string, std::string> Fields(const std::string& info) {
  std::map<std::string, std::string> out;
  std::stringstream in(info);
  std::string field;
  while (std::getline(in, field, ';')) {
    auto eq = field.find('=');
    EXPECT_NE(eq, std::string::npos) << field;
    if (eq != std::string::npos) out[field.substr(0, eq)] = field.substr(eq + 1);
  }
  return out;
}

TEST(SysInfo, MemoryFiguresComeFromTheKernel) {
  int64_t total = sysinfo::TotalMemoryBytes();
  int64_t available = sysinfo::AvailableMemoryBytes();
  EXPECT_GT(total, 64LL << 20);
  EXPECT_GT(available, 0);
  EXPECT_LE(available, total);
}

TEST(SysInfo, OsNameHasAMajorVersion) {
  sysinfo::OsName os = sysinfo::GetOsName();
  EXPECT_FALSE(os.name.empty());
  EXPECT_GT(os.major, 0);
  EXPECT_EQ(sysinfo::OsNameText(), os.name + "." + std::to_string(os.major));
}

TEST(SysInfo, TerminalInfoFitsAndNamesThisHost) {
  char buf[sysinfo::kTerminalInfoMax];
  int length = 0;
  ASSERT_EQ(CTP_GetSystemInfo(buf, length), 0);
  ASSERT_GT(length, 0);
  ASSERT_LE(length, sysinfo::kTerminalInfoMax);
  auto fields = Fields(std::string(buf, length));
  char host[256] = {};
  gethostname(host, sizeof host - 1);
  EXPECT_EQ(fields["host"], host);
  EXPECT_EQ(fields["os"], sysinfo::OsNameText());
  EXPECT_TRUE(fields.count("cpu"));
}

TEST(SysInfo, ShortBuffersGetWholeFieldsOnly) {
  std::string full = sysinfo::CollectTerminalInfo();
  for (int size : {0, 5, 20, 40, static_cast<int>(full.size()) - 1}) {
    std::string cut = sysinfo::CollectTerminalInfo(size);
    EXPECT_LE(static_cast<int>(cut.size()), size < 0 ? 0 : size);
    if (!cut.empty()) {
      EXPECT_EQ(cut.back(), ';') << size;
    }
    for (auto& [key, value] : Fields(cut)) EXPECT_EQ(Fields(full)[key], value) << key;
  }
}

TEST(SysInfo, NullBufferIsRefused) {
  int length = 7;
  EXPECT_EQ(CTP_GetSystemInfo(nullptr, length), -1);
  EXPECT_EQ(length, 7);
}

}  // namespace

#include "db/db_test_util.h"

template <>
const std::map<lm::dbtest::Side, const char*>& GetEnumStringMap<lm::dbtest::Side>() {
  using lm::dbtest::Side;
  static const std::map<Side, const char*> names{{Side::kBuy, "BUY"}, {Side::kSell, "SELL"}};
  return names;
}

namespace lm {

const char* dbtest::AllTypes::TABLENAME = "Order";
const char* dbtest::AllTypesLog::TABLENAME = "OrderLog";
const char* dbtest::Pair::TABLENAME = "T";
const char* dbtest::Memo::TABLENAME = "DbLmMemo";
const char* dbtest::Account::TABLENAME = "User";

namespace dbtest {

std::string PgTestDatabase() {
  static const std::string name = CreatePgTestDatabase("lm_db_test");
  return name;
}

void DbFixture::SetUp() {
  jotlog::SetOutput(nullptr);
  if (pg() && std::getenv("LM_PG_CONNINFO_FILE") == nullptr) GTEST_SKIP() << "no PostgreSQL cluster";
  std::string test = testing::UnitTest::GetInstance()->current_test_info()->name();
  for (char& c : test) {
    if (c == '/') c = '_';
  }
  dir = std::filesystem::temp_directory_path() / ("lm_db_test_" + std::to_string(getpid()) + "_" + test);
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  std::string err;
  db = Open(&err);
  ASSERT_TRUE(db) << err;
}

void DbFixture::TearDown() {
  db.reset();
  if (!dir.empty()) std::filesystem::remove_all(dir);
}

std::shared_ptr<DBAccess> DbFixture::Open(std::string* err) {
  if (!pg()) return DBAccess::UseSqlite((dir / "lm.db").string(), logger, err);
  auto p = PgParams();
  return DBAccess::UsePostgres(p["host"], p["port"], p["user"], "", PgTestDatabase(), logger, err);
}

}  // namespace dbtest

}  // namespace lm

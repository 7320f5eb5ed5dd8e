// Records and back ends shared by the database tests.
#pragma once

#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "base/nstring.h"
#include "db/db_access.h"
#include "db/db_json_serializer.h"
#include "db/db_test_pg.h"
#include "db/statement_log.h"
#include "jotlog/jotlog.h"

namespace lm {

namespace dbtest {

enum class Side : char { kBuy = '0', kSell = '1', kUnnamed = '9' };

// A position-lot-like record stored as JSON.
struct Lot {
  int open_trading_day = 0;
  double open_price = 0;
  std::string open_exchange_trade_id;
  long volume = 0;
};

class TestSerializer : public brisk_serialize::Serializer<TestSerializer> {
 public:
  void DefineStruct(Lot& lot) {
    AddItem(lot.open_trading_day, "open_trading_day");
    AddItem(lot.open_price, "open_price");
    AddItem(lot.open_exchange_trade_id, "open_exchange_trade_id");
    AddItem(lot.volume, "volume");
  }
};

using Lots = std::list<std::shared_ptr<Lot>>;

// One column of every pair; the table name is a reserved word.
struct AllTypes {
  static const char* TABLENAME;
  long id = -1;
  int count = 0;
  long big = 0;
  std::string name;
  hwlib::NString alias;
  int day = 0;
  long ts = 0;
  bool flag = false;
  Side side = Side::kBuy;
  double price = 0;
  double amount = 0;
  double rate = 0;
  std::set<std::string> tags;
  std::vector<std::string> list;
  std::map<std::string, std::string> kv;
  Lots lots;

  template <class V>
  void serialize(V& v) {
    v & DbField<int, Integer>("count", &count) & DbField<long, Integer>("big", &big) &
        DbField<std::string, Text>("name", &name) & DbField<hwlib::NString, Text>("alias", &alias) &
        DbField<int, Date>("day", &day) & DbField<long, TimeStamp>("ts", &ts) &
        DbField<bool, Boolean>("flag", &flag) & DbField<Side, Enum>("side", &side) &
        DbField<double, Numeric<0, 0>>("price", &price) & DbField<double, Numeric<20, 2>>("amount", &amount) &
        DbField<double, Numeric<20, 4>>("rate", &rate) &
        DbField<std::set<std::string>, Json<TestSerializer>>("tags", &tags) &
        DbField<std::vector<std::string>, Json<TestSerializer>>("list", &list) &
        DbField<std::map<std::string, std::string>, Json<TestSerializer>>("kv", &kv) &
        DbField<Lots, Json<TestSerializer>>("lots", &lots);
  }
};

// Same columns as AllTypes, a table of its own.
struct AllTypesLog : AllTypes {
  static const char* TABLENAME;
};

// Two columns, for statement texts.
struct Pair {
  static const char* TABLENAME;
  long id = -1;
  long a = 0;
  std::string b;
  template <class V>
  void serialize(V& v) {
    v & DbField<long, Integer>("a", &a) & DbField<std::string, Text>("b", &b);
  }
};

struct Memo {
  static const char* TABLENAME;
  long id = -1;
  int trading_day = 0;
  std::string user_key;
  std::string order_id;
  std::set<std::string> memo;
  template <class V>
  void serialize(V& v) {
    v & DbField<int, Date>("trading_day", &trading_day) & DbField<std::string, Text>("user_key", &user_key) &
        DbField<std::string, Text>("order_id", &order_id) &
        DbField<std::set<std::string>, Json<TestSerializer>>("memo", &memo);
  }
};

// A table with a secret column and a column named by a keyword.
struct Account {
  static const char* TABLENAME;
  long id = -1;
  std::string user_name;
  std::string password;
  bool deleted = false;
  long index = 0;
  template <class V>
  void serialize(V& v) {
    v & DbField<std::string, Text>("user_name", &user_name) &
        DbField<std::string, Secret<Text>>("password", &password) & DbField<bool, Boolean>("deleted", &deleted) &
        DbField<long, Integer>("index", &index);
  }
};

// Captures every log record written while it lives.
class LogCapture {
 public:
  // Records up to level; by default the statement records (one level below info) too.
  explicit LogCapture(jotlog::LogLevel level = db::kStatementLogLevel) {
    jotlog::SetOutput(&out_);
    jotlog::SetLevel(level);
  }
  ~LogCapture() {
    jotlog::SetLevel(jotlog::kInfo);
    jotlog::SetOutput(nullptr);
  }
  std::string Text() const { return out_.str(); }
  std::vector<std::string> Lines() const {
    std::vector<std::string> lines;
    std::istringstream in(out_.str());
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  void Clear() { out_.str(""); }

 private:
  std::ostringstream out_;
};

// libpq keywords of the test cluster's connection string.
std::map<std::string, std::string> PgParams();

// A database of its own for this test process (created once; tables are dropped
// and created by each test).
std::string PgTestDatabase();

enum class Backend { kSqlite, kPostgres };
inline std::string BackendName(const testing::TestParamInfo<Backend>& info) {
  return info.param == Backend::kSqlite ? "Sqlite" : "Postgres";
}

// Opens a handle on the back end: a fresh SQLite file in a temp dir, or the process's
// own PostgreSQL database.
class DbFixture : public testing::TestWithParam<Backend> {
 protected:
  void SetUp() override;
  void TearDown() override;
  std::shared_ptr<DBAccess> Open(std::string* err = nullptr);
  template <class T>
  void Recreate() {
    std::string err;
    ASSERT_TRUE(db->DropTable<T>(&err)) << err;
    ASSERT_TRUE(db->CreateTable<T>(&err)) << err;
  }
  bool pg() const { return GetParam() == Backend::kPostgres; }

  std::filesystem::path dir;
  std::shared_ptr<DBAccess> db;
  jotlog::Logger logger;
};

}  // namespace dbtest

}  // namespace lm

template <>
const std::map<lm::dbtest::Side, const char*>& GetEnumStringMap<lm::dbtest::Side>();

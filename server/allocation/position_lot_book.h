// The lot book: the position-detail lots of the backend accounts of PROXY groups that no front
// account holds yet, kept per account and symbol in "PositionDetailInfo" rows. It seeds an
// account's lots from the broker's positions at the account's first complete login of a day
// without orders, and then clears its front accounts' positions: from then on the front
// accounts hold only what is moved to them. One object per server run, on the main thread.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "allocation/position_divider.h"
#include "jotlog/jotlog.h"

namespace lm {

class Backend;
class DBAccess;
class FrontCore;
class TradeModeConfigManager;
class UserGroupRole;
struct PositionDetailInfo;

namespace lots {
class FrontSnapRows;
}

class PositionLotBook {
 public:
  // Loads the kept records and starts watching the backend logins of the backend's trading
  // client (when it has one). Null with the database's text in err when the load fails: a
  // book that forgot its lots would seed the accounts again. rows rewrites the cleared front
  // positions' rows.
  static std::shared_ptr<PositionLotBook> Create(std::shared_ptr<DBAccess> db, std::shared_ptr<FrontCore> front,
                                                 std::shared_ptr<UserGroupRole> users, std::shared_ptr<Backend> backend,
                                                 std::shared_ptr<TradeModeConfigManager> modes,
                                                 std::shared_ptr<lots::FrontSnapRows> rows, jotlog::Logger& logger,
                                                 std::string* err);
  virtual ~PositionLotBook() = default;

  // True when the book keeps at least one record of user_key (its lots were seeded).
  virtual bool Inited(const std::string& user_key) const = 0;
  // The kept record of the account and symbol; null when none. A kept record is never changed:
  // change a lots::CopyRecord and Replace it.
  virtual std::shared_ptr<PositionDetailInfo> Record(const std::string& user_key, const std::string& symbol) const = 0;
  // Keeps record (null: back to no record) under its account and symbol, written at the next
  // Commit.
  virtual void Replace(const std::string& user_key, const std::string& symbol,
                       std::shared_ptr<PositionDetailInfo> record) = 0;
  // Writes the replaced records back: a record without row is inserted, another updates its
  // row. A failed insert is tried again at the next commit; false with the first error.
  virtual bool Commit(std::string* err) = 0;
  // The kept lots of user_key that hold contracts, in record-key order.
  virtual std::vector<std::shared_ptr<PositionDetailParam>> GetDetailFromPositionInfo(
      const std::string& user_key) const = 0;
  // Removes every kept row of user_key; false with the database's text in err.
  virtual bool DeleteTrader(const std::string& user_key, std::string* err) = 0;
};

}  // namespace lm

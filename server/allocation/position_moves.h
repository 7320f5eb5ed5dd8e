// The moves of position-detail lots between accounts of a PROXY group: from a backend account's
// lot book to a front account's position, back, and between two front accounts. Each move takes
// the lots out of the source and puts them into the target, and undoes the first step when the
// second fails; a front step also rewrites the day's snapshot rows that a restart loads.
#pragma once

#include <memory>
#include <string>

#include "allocation/position_divider.h"
#include "jotlog/jotlog.h"

namespace lm {

class FrontCore;
class MdService;
class PositionLotBook;
class TradeModeConfigManager;
class UserGroupRole;

namespace lots {
class FrontSnapRows;
}

class PositionMoves {
 public:
  // book keeps the backend accounts' lots; rows rewrites the front accounts' snapshot rows.
  static std::unique_ptr<PositionMoves> Create(std::shared_ptr<PositionLotBook> book,
                                               std::shared_ptr<lots::FrontSnapRows> rows,
                                               std::shared_ptr<FrontCore> front, std::shared_ptr<UserGroupRole> users,
                                               std::shared_ptr<TradeModeConfigManager> modes,
                                               std::shared_ptr<MdService> md, jotlog::Logger& logger);
  virtual ~PositionMoves() = default;

  // Checks the request and moves its lots from its account to target: backend to front, front
  // to backend or front to front (backend to backend is refused). False with the reason in msg;
  // the lots, the book and the rows are then as before.
  virtual bool DoTransfer(const PositionDetailParam& item, const std::string& target, std::string* msg) = 0;
};

}  // namespace lm

// Pre-trade checks of the front accounts' orders and exercise orders, judged from the
// account's available money and positions in the front core, the instrument and the
// presence of rates. Changes no record: money and volumes are compared on local copies.
// Main thread only.
#pragma once

#include <memory>
#include <string>

#include "front_core/front_core_db.h"
#include "model/model_future_command.h"

namespace jotlog {
class Logger;
}  // namespace jotlog

namespace lm {

class FrontCoreCalculator;
class FrontCoreInterface;
class MdService;
class RateService;

class FrontCoreChecker {
 public:
  // Keeps core weakly, the rest shared.
  FrontCoreChecker(std::shared_ptr<FrontCoreInterface> core, std::shared_ptr<FrontCoreCalculator> calculator,
                   std::shared_ptr<MdService> md, std::shared_ptr<RateService> rates,
                   std::shared_ptr<FrontCoreDb> db, jotlog::Logger& logger);
  virtual ~FrontCoreChecker();

  // True when the account can carry the order; otherwise false with the one reason written
  // to *msg (replacing its content).
  bool CheckInsertOrder(const hwlib::future::InsertOrder& order, std::string* msg);
  // The same for an exercise or abandon order.
  bool CheckInsertExecOrder(const hwlib::future::InsertExecOrder& order, std::string* msg);

 private:
  using InsPtr = std::shared_ptr<const hwlib::md::Instrument>;

  bool CheckOpenInsertOrder(const hwlib::future::InsertOrder& order, hwlib::future::Direction direction,
                            const InsPtr& ins, double* avail, std::string* msg);
  bool CheckCloseInsertOrder(const std::string& user_key, const std::string& symbol, const std::string& exchange_id,
                             hwlib::future::Offset offset, hwlib::future::Direction direction,
                             hwlib::future::OrderHedgeFlag hedge, int volume, std::string* msg);
  bool CheckCombineLegs(const hwlib::future::InsertOrder& order, const InsPtr& ins, double* avail, std::string* msg);
  bool CheckExecOrder(const hwlib::future::InsertExecOrder& order, const InsPtr& ins, double* avail,
                      std::string* msg);
  bool CheckRate(const std::string& user_key, hwlib::future::Direction direction, hwlib::future::OrderHedgeFlag hedge,
                 const InsPtr& ins, std::string* msg);

  std::weak_ptr<FrontCoreInterface> core_;
  std::shared_ptr<FrontCoreCalculator> calculator_;
  std::shared_ptr<MdService> md_;
  std::shared_ptr<RateService> rates_;
  std::shared_ptr<FrontCoreDb> db_;
  jotlog::Logger& logger_;
};

}  // namespace lm

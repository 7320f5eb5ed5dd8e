// Prices the front core's records: margins, commissions, option premiums and exercise
// margins, the profits, market value and margin of a sub-position, and the close logs of a
// closing trade. Holds no trading state and changes no record; every call reads the
// instrument from the market data service and the rate from the rate service.
// Main thread only.
#pragma once

#include <list>
#include <memory>
#include <string>

#include "model/model_enum.h"
#include "model/model_future.h"
#include "model/model_md.h"

namespace jotlog {
class Logger;
}  // namespace jotlog

namespace lm {

class FrontCoreInterface;
class MdService;
class RateService;
struct LmOrder;
struct LmTrade;

class FrontCoreCalculator {
 public:
  using InsPtr = std::shared_ptr<const hwlib::md::Instrument>;
  using CloseLogList = std::list<std::shared_ptr<hwlib::future::CloseLog>>;
  using DetailList = hwlib::future::LotList;

  // Keeps core weakly (it owns the calculator) and the two services shared.
  FrontCoreCalculator(std::shared_ptr<FrontCoreInterface> core, std::shared_ptr<MdService> md,
                      std::shared_ptr<RateService> rates, jotlog::Logger& logger);
  virtual ~FrontCoreCalculator();

  // (rate_by_amount x price x multiplier + rate_by_volume) x volume with the margin rate of
  // user_key's account; a NaN price falls back to the pre-settlement price. 0 without a rate;
  // NaN when no price can be found.
  double CalcMargin(const std::string& user_key, const std::string& symbol, hwlib::future::Direction direction,
                    hwlib::future::PositionHedgeType hedge, double price, int volume) const;
  double CalcMargin(const std::string& user_key, const std::string& symbol, hwlib::future::Direction direction,
                    hwlib::future::OrderHedgeFlag hedge, double price, int volume) const;

  // The same formula with the commission rate of the offset; a missing or zero price falls
  // back to the pre-settlement price.
  double CalcCommission(const std::string& user_key, const std::string& symbol, hwlib::future::Direction direction,
                        hwlib::future::Offset offset, double price, int volume) const;

  // Margin of the futures position an exercise of the option creates, at the strike price.
  double CalcOptionExerciseMargin(const std::string& user_key, const std::string& option_symbol,
                                  hwlib::future::OrderHedgeFlag hedge, int volume) const;
  // Exercises carry no commission: 0.
  double CalcExerciseCommission() const { return 0; }

  // Margin of a sub-position at the pre-settlement price: 0 for bought options, the larger
  // leg for a combination, contracts held in combinations left out otherwise.
  double CalcSubPositionMargin(const std::string& user_key, const InsPtr& ins,
                               const hwlib::future::SubPosition& sp) const;
  // Profits and market value at the last price (0 while there is none).
  double CalcSubPositionPositionProfit(const InsPtr& ins, const hwlib::future::SubPosition& sp) const;
  double CalcSubPositionFloatProfit(const InsPtr& ins, const hwlib::future::SubPosition& sp) const;
  double CalcSubPositionMarketValue(const InsPtr& ins, const hwlib::future::SubPosition& sp) const;
  // volume x multiplier x price for an option, 0 for anything else.
  double CalcPremium(int volume, double price, const InsPtr& ins) const;

  static hwlib::future::PositionHedgeType ConvertHedgeType(hwlib::future::OrderHedgeFlag flag);
  // Offset of the second leg of a combination order (a swap order reverses it).
  static hwlib::future::Offset CalcLeg2Offset(const LmOrder& order);

  // Appends one close log per detail the trade consumes (oldest first) and lowers *remaining;
  // the details are not changed. history prices the close profit from the pre-settlement price.
  void CalcCloseLogsByDetails(const DetailList& details, int* remaining, const LmTrade& trade, const InsPtr& ins,
                              hwlib::future::PositionHedgeType hedge, bool history, CloseLogList* logs) const;
  // The close logs of volume contracts of the trade taken from sp, by the exchange's rules.
  CloseLogList CalcCloseLogs(const hwlib::future::SubPosition& sp, int volume, const LmTrade& trade,
                             const InsPtr& ins) const;

 private:
  std::shared_ptr<const hwlib::md::Instrument> Instrument(const std::string& symbol) const;
  int TradingDay() const;

  std::weak_ptr<FrontCoreInterface> core_;
  std::shared_ptr<MdService> md_;
  std::shared_ptr<RateService> rates_;
  jotlog::Logger& logger_;
};

}  // namespace lm

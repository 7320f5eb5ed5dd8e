// Day-end settlement and the next day's opening snapshot: pure functions of a snapshot and
// the market data. Input records are never changed; every changed record is a copy.
#pragma once

#include <memory>
#include <string>

#include "foundation/config.h"
#include "front_core/front_core_snap.h"

namespace hwlib::md {
struct Instrument;
}  // namespace hwlib::md

namespace lm {

class MdService;

// The price a settlement of this type uses: settlement, pre-settlement, or last (then
// opening) price; NaN for INVALID.
double GetSettlePrice(const SettlePriceType& type, const std::shared_ptr<const hwlib::md::Instrument>& ins);
// Settles one sub-position at price: profits and market value, frozen volumes cleared.
void SettleSubPosition(hwlib::future::SubPosition* sub, const std::shared_ptr<const hwlib::md::Instrument>& ins,
                       double price);
// Settles the four sub-positions at the position's snap_price.
void SettlePosition(const std::shared_ptr<LmPosition>& position, const std::shared_ptr<const hwlib::md::Instrument>& ins);
// Rolls an account, a position and a sub-position over to the next trading day.
void NextInitAccount(const std::shared_ptr<LmAccount>& account);
void NextInitSubPosition(hwlib::future::SubPosition* sub, const std::shared_ptr<const hwlib::md::Instrument>& ins,
                         const std::shared_ptr<LmPosition>& position);
void NextInitPosition(const std::shared_ptr<LmPosition>& position, const std::shared_ptr<const hwlib::md::Instrument>& ins);

class FrontCoreSettle {
 public:
  // The settled snapshot, or null with err (when given) naming the position whose price is
  // missing or whose instrument is unknown, or the user key whose positions have no account.
  static std::shared_ptr<FrontCoreSnap> Settlement(const std::shared_ptr<FrontCoreSnap>& snap,
                                                   const std::shared_ptr<MdService>& md, const SettlePriceType& type,
                                                   std::string* err);
  // The opening snapshot of the next day: accounts rolled over, positions with volume rolled
  // over, nothing else carried.
  static std::shared_ptr<FrontCoreSnap> NextInitSnap(const std::shared_ptr<FrontCoreSnap>& snap,
                                                     const std::shared_ptr<MdService>& md);
};

}  // namespace lm

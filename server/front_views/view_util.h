// Small helpers shared by the calculator, the views and the checker of the front core.
// Internal to this folder.
#pragma once

#include <atomic>
#include <cmath>
#include <memory>
#include <string>

#include "jotlog/jotlog.h"
#include "model/model_enum.h"
#include "model/model_md.h"

namespace lm {

class FrontCoreInterface;
class MdService;

namespace front_views_detail {

using InsPtr = std::shared_ptr<const hwlib::md::Instrument>;

bool IsOption(const InsPtr& ins);
bool IsCombine(const InsPtr& ins);

// The two legs of a combination instrument as the market data service has them now; a leg
// is null when the instrument does not name it.
struct Legs {
  std::string leg1_symbol;
  std::string leg2_symbol;
  InsPtr leg1;
  InsPtr leg2;
  bool Complete() const { return leg1 && leg2; }
};
Legs GetLegs(MdService& md, const hwlib::md::Instrument& ins);

// The underlying instrument of an option, or null.
InsPtr GetUnderlying(MdService& md, const hwlib::md::Instrument& ins);

// SELL for BUY, BUY for anything else.
hwlib::future::Direction Opposite(hwlib::future::Direction direction);

// Adds delta to *field unless delta is NaN or infinite: a figure that cannot be priced must
// not poison a running sum. Answers whether it was added.
bool AddFinite(double* field, double delta);

// "<user_key>|0|CNY": the front account of the views.
std::string AccountKey(const std::string& user_key);
// "<user_key>|0|<symbol>".
std::string PositionKey(const std::string& user_key, const std::string& symbol);

bool IsShfeOrIne(const std::string& exchange_id);

// Whether the core still exists and is TRADING: order, trade and exercise callbacks of the
// views act only then.
bool IsTrading(const std::weak_ptr<FrontCoreInterface>& core);
// Tells the core's owner that the store changed since its last in-day snapshot.
inline void MarkChanged(std::atomic<bool>* snap_changed) {
  if (snap_changed) snap_changed->exchange(true);
}

}  // namespace front_views_detail
}  // namespace lm


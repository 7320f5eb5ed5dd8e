/*
 * Follows the references one instrument holds to others, builds record keys and answers small
 * yes-or-no questions for the views. Legs and underlying share one lookup, which asks the market
 * data service first and falls back on the node inside the reference. Nothing here keeps state
 * between calls, so they may come in any order.
 */
#include "front_views/view_util.h"

#include <filesystem>

#include "base/hwassert.h"
#include "foundation/config.h"
#include "front_core/front_core.h"
#include "market/md_service.h"
#include "model/model_future.h"

namespace lm::front_views_detail {

// A null instrument answers false, so the result of a failed lookup can be passed in directly.
bool IsOption(const InsPtr& ins) { return ins && ins->ProductClass() == hwlib::md::ProductClass::OPTION; }

bool IsCombine(const InsPtr& ins) { return ins && ins->ProductClass() == hwlib::md::ProductClass::COMBINE; }

namespace {

InsPtr Resolve(MdService& md, const hwlib::NodePointer<hwlib::md::Instrument>& leg) {
  if (leg.key.empty()) return nullptr;
  if (auto ins = md.GetInstrument(std::string(leg.key), false)) return ins;
  return leg.node ? leg.node->content : nullptr;
}

}  // namespace

// The symbols are filled in even when a leg does not resolve, so check Complete() before using the
// pointers.
Legs GetLegs(MdService& md, const hwlib::md::Instrument& ins) {
  Legs legs;
  legs.leg1_symbol = std::string(ins.base->leg1.key);
  legs.leg2_symbol = std::string(ins.base->leg2.key);
  legs.leg1 = Resolve(md, ins.base->leg1);
  legs.leg2 = Resolve(md, ins.base->leg2);
  return legs;
}

InsPtr GetUnderlying(MdService& md, const hwlib::md::Instrument& ins) { return Resolve(md, ins.base->underlying); }

hwlib::future::Direction Opposite(hwlib::future::Direction direction) {
  return direction == hwlib::future::Direction::BUY ? hwlib::future::Direction::SELL
                                                    : hwlib::future::Direction::BUY;
}

bool AddFinite(double* field, double delta) {
  // Once added, a NaN would stay in the sum through every later delta.
  if (!std::isfinite(delta)) return false;
  *field += delta;
  return true;
}

std::string AccountKey(const std::string& user_key) {
  return hwlib::future::AccountBase::MakeKey(user_key, 0, "CNY");
}

std::string PositionKey(const std::string& user_key, const std::string& symbol) {
  return hwlib::future::PositionBase::MakeKey(user_key, 0, symbol);
}

bool IsShfeOrIne(const std::string& exchange_id) { return exchange_id == "SHFE" || exchange_id == "INE"; }

bool IsTrading(const std::weak_ptr<FrontCoreInterface>& core) {
  // Holding the locked pointer keeps the core alive while its status is read.
  auto locked = core.lock();
  return locked && locked->GetStatus() == CoreStatus::TRADING;
}

}  // namespace lm::front_views_detail

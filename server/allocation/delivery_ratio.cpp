/*
 * Divides a delivery's lots and money among its holders so that the shares add up to the whole.
 * Lots are settled first, because each money share except the last is worked out from its holder's
 * final lots.
 */
#include "allocation/delivery_ratio.h"

#include <algorithm>
#include <cmath>

#include "foundation/fail.h"

namespace lm {

double RoundCents(double x) { return std::round(x * 100) / 100; }

bool DivideDeliveryByRatio(const DeliveryFigures& d, const std::vector<int64_t>& held,
                           std::vector<DeliveryFigures>* shares, std::string* err) {
  int64_t total = 0;
  for (int64_t v : held) total += std::max<int64_t>(v, 0);
  // Negative holdings count as none here and below, so they neither shrink the total nor receive a
  // share.
  if (held.empty() || total <= 0 || d.volume < 0) return Fail(err, "交割合约没有可分配的持仓");
  if (d.volume > total) return Fail(err, "交割手数大于现有持仓手数");
  shares->assign(held.size(), DeliveryFigures{});
  // The ratio first, then the product, truncated: never more than a holder's own lots.
  int64_t rest = d.volume;
  for (size_t i = 0; i < held.size(); ++i) {
    const double ratio = static_cast<double>(std::max<int64_t>(held[i], 0)) / static_cast<double>(total);
    (*shares)[i].volume = static_cast<int64_t>(static_cast<double>(d.volume) * ratio);
    rest -= (*shares)[i].volume;
  }
  // Holding 3, 3 and 1 with 5 delivered, truncation gives 2, 2 and 0; the lot left over goes to
  // the first holder with room, making 3, 2 and 0.
  for (size_t i = 0; i < held.size() && rest > 0; ++i) {
    const int64_t room = held[i] - (*shares)[i].volume;
    if (room <= 0) continue;
    const int64_t take = std::min(room, rest);
    (*shares)[i].volume += take;
    rest -= take;
  }
  // Also catches a negative rest, which the loop above does not touch.
  if (rest != 0) return Fail(err, "交割手数大于现有持仓手数");
  DeliveryFigures sum;
  const double volume = static_cast<double>(d.volume);
  for (size_t i = 0; i + 1 < held.size(); ++i) {
    DeliveryFigures& s = (*shares)[i];
    const double lots = static_cast<double>(s.volume);
    // Three equal holders of 100.00 get 33.33, 33.33 and, through the remainder below, 33.34. With
    // a volume of 0 there is no ratio: all but the last get 0 and the last takes the full figures.
    s.amount = d.volume == 0 ? 0 : RoundCents(lots * d.amount / volume);
    s.commission = d.volume == 0 ? 0 : RoundCents(lots * d.commission / volume);
    s.margin = d.volume == 0 ? 0 : RoundCents(lots * d.margin / volume);
    s.profit = d.volume == 0 ? 0 : RoundCents(lots * d.profit / volume);
    sum.amount += s.amount;
    sum.commission += s.commission;
    sum.margin += s.margin;
    sum.profit += s.profit;
  }
  // The last share takes what rounding left, so the shares add up to the delivery's figures.
  DeliveryFigures& last = shares->back();
  last.amount = RoundCents(d.amount - sum.amount);
  last.commission = RoundCents(d.commission - sum.commission);
  last.margin = RoundCents(d.margin - sum.margin);
  last.profit = RoundCents(d.profit - sum.profit);
  return true;
}

}  // namespace lm

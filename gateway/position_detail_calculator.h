// How a position's open-batch lists changed between two commits, in the compact form the
// parent applies: per list, whole batches dropped from the front, volume closed from the new
// front batch, batches appended at the back.
#pragma once

#include <list>
#include <memory>
#include <string>
#include <vector>

#include "model/model_future.h"
#include "nodedb/content_node.h"
#include "process/position_detail_change.h"

namespace hwlib::future {

using PositionDetailList = LotList;

// Batches are the same open-position group when their keys are equal: order id, trade id and
// open trading day joined without separator. Volumes and prices are not compared.
std::string GetPositionDetailKey(const PositionDetail& detail);

// Fills change from old_list -> new_list; true when the list changed.
bool CalcChangeByDetails(const PositionDetailList& new_list, const PositionDetailList& old_list,
                         PositionDetailChangeBase& change);

// Both lists of one sub-position (an absent one counts as empty lists); creates the two parts of
// change when null; true when either list changed.
bool CalcSubPositionDetailChange(const SubPosition* new_sub, const SubPosition* old_sub,
                                 PositionDetailChange& change);

class PositionDetailCalculator {
 public:
  // Compares the node's committed position with the one committed before it. ret gets four
  // entries (long speculation, short speculation, long other, short other) when anything changed, else none.
  // A null node or ret is a caller error: reported as a failed assertion, nothing done.
  static void CalcPositionDetailChange(const std::shared_ptr<ContentNode<Position>>& node,
                                       std::vector<std::shared_ptr<PositionDetailChange>>* ret);
};

}  // namespace hwlib::future

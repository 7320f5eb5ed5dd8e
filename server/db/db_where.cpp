/*
 * Joins two conditions under one AND or OR node.
 */
#include "db/db_where.h"

namespace lm {

Where Where::Join(Kind kind, Where a, Where b) {
  if (a.empty()) return b;
  if (b.empty()) return a;
  Where w;
  w.kind_ = kind;
  for (Where* part : {&a, &b}) {
    // Same-kind parts are flattened: (a && b) && c gives three children.
    if (part->kind_ == kind) {
      for (Where& child : part->children_) w.children_.push_back(std::move(child));
    } else {
      w.children_.push_back(std::move(*part));
    }
  }
  return w;
}

}  // namespace lm

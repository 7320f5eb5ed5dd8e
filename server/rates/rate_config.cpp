/*
 * Finds the margin or commission adjustment that applies to a group, and keeps each group's
 * adjustments as JSON text in a table row. Lookups scan an entry list from the front and take the
 * first match, so the order of the list affects the answer. The RateSerializer overloads define
 * the JSON keys and enum words, and the store uses them through RateConfigToJson and
 * RateConfigFromJson. The store reads its table once, in the constructor, and serves loads from
 * its map.
 */
#include "rates/rate_config.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <utility>

#include "db/db_access.h"
#include "db_tables/service_tables.h"
#include "db_tables/table_load.h"
#include "model/enum_name_maps.h"
#include "rates/rate_json.h"

namespace lm {

using hwlib::future::Direction;
using hwlib::future::Offset;
using hwlib::future::PositionHedgeType;

// ---- keys ----

namespace {

// As printf's "%f" prints it (six decimals; nan, inf).
std::string Fixed(double v) {
  // The first call only measures: 0.5 gives n = 8 for "0.500000". The second may write n
  // characters plus the terminator, which lands on the string's own closing null.
  const int n = std::snprintf(nullptr, 0, "%f", v);
  std::string s(static_cast<size_t>(n), '\0');
  std::snprintf(s.data(), s.size() + 1, "%f", v);
  return s;
}

template <class E>
std::string Number(E e) {
  return std::to_string(static_cast<int>(e));
}

template <class T>
std::string SortKeyOf(const T& entry) {
  return entry.GetKey() + "|" + Fixed(entry.rate_by_volume) + "|" + Fixed(entry.rate_by_amount);
}

// Merges by sort key, so entries with the same key but different rates are both kept, while an
// entry found on both sides appears once, taken from left. The result is in text order of the sort
// keys, not in the order of either input: a rate of 10 comes before a rate of 9.
template <class T>
OrderedSet<T> Union(const OrderedSet<T>& left, const OrderedSet<T>& right) {
  // Keys are computed once per entry, not once per comparison.
  using Keyed = std::pair<std::string, const T*>;
  auto keyed = [](const OrderedSet<T>& set) {
    std::vector<Keyed> out;
    out.reserve(set.data.size());
    // Points into the input sets, which must stay unchanged until the entries are copied into
    // result.
    for (const T& entry : set.data) out.emplace_back(entry.GetSortKey(), &entry);
    std::sort(out.begin(), out.end(), [](const Keyed& a, const Keyed& b) { return a.first < b.first; });
    return out;
  };
  const std::vector<Keyed> a = keyed(left), b = keyed(right);
  std::vector<Keyed> merged;
  std::set_union(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(merged),
                 [](const Keyed& x, const Keyed& y) { return x.first < y.first; });
  OrderedSet<T> result;
  result.data.reserve(merged.size());
  for (const Keyed& k : merged) result.data.push_back(*k.second);
  return result;
}

// Returns a copy of the first entry that fits, or null, so changing the result does not alter the
// config. Group and target must match exactly; parent groups are not tried here. Position decides,
// not precision: an entry for all directions placed ahead of one for the exact direction wins.
template <class T, class Side>
std::shared_ptr<T> FirstMatch(const std::vector<T>& entries, Side T::*side, long group_id, const std::string& target,
                              Direction direction, Side value) {
  for (const T& entry : entries) {
    if (entry.group_id != group_id || entry.target != target) continue;
    // A zero direction or side in the entry is a wildcard. A zero in the request is not: it
    // matches only entries that hold zero themselves.
    if (entry.direction != Direction{} && entry.direction != direction) continue;
    if (entry.*side != Side{} && entry.*side != value) continue;
    return std::make_shared<T>(entry);
  }
  return nullptr;
}

}  // namespace

std::string MarginRate::GetKey() const {
  return target + "|" + Number(direction) + "|" + Number(hedge) + "|" + std::to_string(group_id);
}
std::string MarginRate::GetSortKey() const { return SortKeyOf(*this); }

std::string CommissionRate::GetKey() const {
  return target + "|" + Number(direction) + "|" + Number(offset) + "|" + std::to_string(group_id);
}
std::string CommissionRate::GetSortKey() const { return SortKeyOf(*this); }

OrderedSet<MarginRate> operator+(const OrderedSet<MarginRate>& left, const OrderedSet<MarginRate>& right) {
  return Union(left, right);
}
OrderedSet<CommissionRate> operator+(const OrderedSet<CommissionRate>& left,
                                     const OrderedSet<CommissionRate>& right) {
  return Union(left, right);
}

// ---- adjust lookups ----

std::shared_ptr<MarginRate> GroupRateConfig::GetAdjust(long group, const std::string& target, Direction direction,
                                                       PositionHedgeType hedge) const {
  return FirstMatch(margin_adjust.data, &MarginRate::hedge, group, target, direction, hedge);
}

std::shared_ptr<CommissionRate> GroupRateConfig::GetAdjust(long group, const std::string& target,
                                                           Direction direction, Offset offset) const {
  return FirstMatch(commission_adjust.data, &CommissionRate::offset, group, target, direction, offset);
}

std::shared_ptr<MarginRate> GroupRateConfig::GetAdjust(long group, const std::string& instrument_id,
                                                       const std::string& product_id, Direction direction,
                                                       PositionHedgeType hedge) const {
  auto found = GetAdjust(group, instrument_id, direction, hedge);
  // The product is tried only when the instrument has no match at all, so even a wildcard entry
  // for the instrument beats an exact one for the product.
  return found ? found : GetAdjust(group, product_id, direction, hedge);
}

std::shared_ptr<CommissionRate> GroupRateConfig::GetAdjust(long group, const std::string& instrument_id,
                                                           const std::string& product_id, Direction direction,
                                                           Offset offset) const {
  auto found = GetAdjust(group, instrument_id, direction, offset);
  return found ? found : GetAdjust(group, product_id, direction, offset);
}

// ---- JSON ----

void RateSerializer::DefineStruct(Rate& rate) {
  AddItem(rate.rate_by_volume, "rate_by_volume");
  AddItem(rate.rate_by_amount, "rate_by_amount");
}

namespace {

// The keys of an adjust entry; side is its hedge or offset, under side_key.
template <class T, class Side>
void DefineEntry(RateSerializer& s, T& rate, Side& side, const char* side_key) {
  s.AddItem(rate.target, "target");
  s.AddItem(rate.group_id, "group_id");
  s.AddItemEnum(rate.direction, "direction");
  s.AddItemEnum(side, side_key);
  // The cast picks the Rate overload. Without it the call would resolve to the overload for T,
  // which calls DefineEntry again without end. The two rates land beside the other keys, not in a
  // nested object.
  s.DefineStruct(static_cast<Rate&>(rate));
}

}  // namespace

void RateSerializer::DefineStruct(MarginRate& rate) { DefineEntry(*this, rate, rate.hedge, "hedge"); }

void RateSerializer::DefineStruct(CommissionRate& rate) { DefineEntry(*this, rate, rate.offset, "offset"); }

void RateSerializer::DefineStruct(GroupRateConfig& config) {
  // The row id and the raw config text are left out of the JSON; the store fills them from the
  // table row.
  AddItem(config.group_id, "group_id");
  AddItem(config.margin_adjust.data, "margin_adjust");
  AddItem(config.commission_adjust.data, "commission_adjust");
}

// The argument only selects the overload. The map is static because a reference to it is returned.
// These words go into the stored text, so changing one affects the reading of rows already saved.
const std::map<Direction, const char*>& RateSerializer::DefineEnum(const Direction&) {
  static const std::map<Direction, const char*> words{
      {Direction(0), "kInvalid"}, {Direction(1), "kBuy"}, {Direction(2), "kSell"}};
  return words;
}

const std::map<PositionHedgeType, const char*>& RateSerializer::DefineEnum(const PositionHedgeType&) {
  static const std::map<PositionHedgeType, const char*> words{{PositionHedgeType(0), "kInvalid"},
                                                              {PositionHedgeType(1), "kSpeculation"},
                                                              {PositionHedgeType(2), "kArbitrage"},
                                                              {PositionHedgeType(3), "kHedge"}};
  return words;
}

const std::map<Offset, const char*>& RateSerializer::DefineEnum(const Offset&) {
  static const std::map<Offset, const char*> words{
      {Offset(0), "kInvalid"},         {Offset(1), "kOpen"},          {Offset(2), "kClose"},
      {Offset(3), "kCloseToday"},      {Offset(4), "kCloseYesterday"}, {Offset(5), "kOpenAndClose"},
      {Offset(6), "kCloseAndOpen"}};
  return words;
}

std::string RateConfigToJson(const GroupRateConfig& config) {
  // DefineStruct takes a non-const reference, since the same definition serves reading and
  // writing, so a const config has to be copied first.
  GroupRateConfig copy = config;
  RateSerializer s;
  s.FromVar(copy);
  std::string text;
  s.ToString(&text);
  return text;
}

bool RateConfigFromJson(const std::string& text, GroupRateConfig* config) {
  RateSerializer s;
  // Text that does not parse returns false before ToVar runs, which leaves config as it was.
  return s.FromString(text.c_str()) && s.ToVar(*config);
}

// ---- store ----

namespace {

class DBRateImpl : public DBRate {
 public:
  explicit DBRateImpl(std::shared_ptr<DBAccess> db) : db_(std::move(db)) {
    std::vector<RateConfig> rows;
    load_.Read(*db_, "用户组费率", &rows);
    for (const RateConfig& row : rows) {
      auto config = std::make_shared<GroupRateConfig>();
      config->id = row.id;
      config->group_id = row.group_id;
      config->config = row.config;
      // A row whose text does not parse still gets a map entry with its id, group and raw text, so
      // a later save for that group updates the row instead of inserting a second one.
      RateConfigFromJson(row.config, config.get());
      configs_[config->group_id] = config;
    }
  }

  // Returns the row's id, or -1 with the database's text in err. The group_id argument selects the
  // map entry, while config.group_id goes into the row, so callers must pass the same group in
  // both.
  long SaveGroupRateConfig(long group_id, const GroupRateConfig& config, std::string* err) override {
    auto copy = std::make_shared<GroupRateConfig>(config);
    copy->config = RateConfigToJson(*copy);
    RateConfig row;
    row.group_id = copy->group_id;
    row.config = copy->config;
    auto stored = configs_.find(group_id);
    if (stored != configs_.end()) {
      // The stored row's id, never the caller's: an update by an id without a row would
      // report success while storing nothing.
      row.id = stored->second->id;
      return db_->Update(row, err) ? row.id : -1;
    }
    // A failed insert leaves the map untouched. On success the new id is read back from row, and
    // it is what later saves for this group use.
    if (!db_->Insert(row, err)) return -1;
    copy->id = row.id;
    configs_[group_id] = copy;
    return copy->id;
  }

  // Copies the map without reading the table again; the config objects themselves are shared with
  // the store.
  ConfigMap LoadGroupRateConfig() override { return configs_; }

  // The constructor has no return value, so the outcome of its table read is kept in load_ and
  // asked for here.
  bool Loaded(std::string* err) const override { return load_.Loaded(err); }

 private:
  std::shared_ptr<DBAccess> db_;
  ConfigMap configs_;
  TableLoad load_;
};

}  // namespace

std::shared_ptr<DBRate> DBRate::Create(std::shared_ptr<DBAccess> db) {
  return std::make_shared<DBRateImpl>(std::move(db));
}

}  // namespace lm

// A user group's rate adjust entries (added to the rate a source answers, for a target that is
// an instrument id without the exchange or a product id), the group's whole configuration and
// its store in table "RateConfig", one JSON text per group.
#pragma once

#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "model/model_enum.h"
#include "rates/rate.h"

#include "db/db_access_fwd.h"

namespace lm {

// Margin adjust entry. Direction and hedge 0 mean any.
struct MarginRate : Rate {
  MarginRate() { rate_by_volume = rate_by_amount = std::numeric_limits<double>::quiet_NaN(); }

  long group_id = -1;
  std::string target;
  hwlib::future::Direction direction{};
  hwlib::future::PositionHedgeType hedge{};

  // target "|" direction "|" hedge "|" group_id, the enums as their numbers: cu2405|1|0|7.
  std::string GetKey() const;
  // The key, "|" rate_by_volume "|" rate_by_amount, each as printf's "%f" prints it.
  std::string GetSortKey() const;
};

// Commission adjust entry. Direction and offset 0 mean any.
struct CommissionRate : Rate {
  CommissionRate() { rate_by_volume = rate_by_amount = std::numeric_limits<double>::quiet_NaN(); }

  long group_id = -1;
  std::string target;
  hwlib::future::Direction direction{};
  hwlib::future::Offset offset{};

  // target "|" direction "|" offset "|" group_id.
  std::string GetKey() const;
  // The key, "|" rate_by_volume "|" rate_by_amount ("%f").
  std::string GetSortKey() const;
};

// Entries in the order they were filled; only the union sorts.
template <class T>
struct OrderedSet {
  std::vector<T> data;
};

// Every entry of either side, in ascending byte order of GetSortKey; entries whose sort keys
// are equal count once (the left one is taken).
OrderedSet<MarginRate> operator+(const OrderedSet<MarginRate>& left, const OrderedSet<MarginRate>& right);
OrderedSet<CommissionRate> operator+(const OrderedSet<CommissionRate>& left,
                                     const OrderedSet<CommissionRate>& right);

// One group's rate configuration. Its row in table "RateConfig" is the database layer's
// record RateConfig (id, group_id, config); config holds this record's JSON form.
struct GroupRateConfig {
  long id = -1;
  long group_id = -1;
  std::string config;
  OrderedSet<MarginRate> margin_adjust;
  OrderedSet<CommissionRate> commission_adjust;

  // A copy of the first entry, in stored order, of the group and exactly that target whose
  // direction and hedge (offset) equal the asked ones or are 0; null when none matches.
  std::shared_ptr<MarginRate> GetAdjust(long group_id, const std::string& target, hwlib::future::Direction direction,
                                        hwlib::future::PositionHedgeType hedge) const;
  std::shared_ptr<CommissionRate> GetAdjust(long group_id, const std::string& target,
                                            hwlib::future::Direction direction, hwlib::future::Offset offset) const;
  // The same for the instrument id, and only when nothing matches for the product id.
  std::shared_ptr<MarginRate> GetAdjust(long group_id, const std::string& instrument_id,
                                        const std::string& product_id, hwlib::future::Direction direction,
                                        hwlib::future::PositionHedgeType hedge) const;
  std::shared_ptr<CommissionRate> GetAdjust(long group_id, const std::string& instrument_id,
                                            const std::string& product_id, hwlib::future::Direction direction,
                                            hwlib::future::Offset offset) const;
};

// The JSON form: {"group_id", "margin_adjust":[{"target","group_id","direction","hedge",
// "rate_by_volume","rate_by_amount"}...], "commission_adjust":[... "offset" ...]}, compact,
// enums as the foundation's words ("BUY", "ANY", "CLOSE_TODAY", ...), NaN and infinities
// written as NaN, Infinity, -Infinity.
std::string RateConfigToJson(const GroupRateConfig& config);

// Reads text (a byte-order mark skipped, NaN and infinities accepted) into *config: a key
// that is absent leaves its field. False when the text does not parse (config unchanged) or a
// value is of the wrong kind or an unknown word (config keeps what was read before it).
bool RateConfigFromJson(const std::string& text, GroupRateConfig* config);

// The store of the groups' configurations in table "RateConfig".
class DBRate {
 public:
  using ConfigMap = std::map<long, std::shared_ptr<GroupRateConfig>>;

  // Loads every row: config is read over the row's columns (a "group_id" in it wins; text that
  // is not JSON gives an empty configuration of the row's group); of several rows of one group
  // the highest id wins. A table that cannot be read leaves the store empty and Loaded false.
  static std::shared_ptr<DBRate> Create(std::shared_ptr<DBAccess> db);
  virtual ~DBRate() = default;

  // False, with "用户组费率读取失败: " and the database's text in err, when the rows could not be
  // read: the groups would be charged the base rates, and a save would add a second row.
  virtual bool Loaded(std::string* err) const = 0;

  // Stores config, with config set to its JSON form, as group_id's row: an update of the
  // group's stored row, or an insert for a group without one. Returns the row id, or -1 with
  // the database's text in err when nothing was stored (the group then still counts as having
  // no row, so the next save inserts again).
  virtual long SaveGroupRateConfig(long group_id, const GroupRateConfig& config, std::string* err) = 0;

  // A copy of the map by group id; the configurations are shared with the store.
  virtual ConfigMap LoadGroupRateConfig() = 0;
};

}  // namespace lm

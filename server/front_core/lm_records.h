// Records of the front accounts' trading state: the node-database records (accounts,
// positions, orders, trades, exercise orders, notices, banks) and the day-end records that
// live only in snapshots and day-end tables (closed lots and deliveries; transfers are
// LmTransfer of db_tables). Plain values; a change is a new record made from a copy.
#pragma once

#include <cstdint>
#include <limits>
#include <list>
#include <memory>
#include <set>
#include <string>

#include "base/compact_string.h"
#include "base/nstring.h"
#include "base/packed_string_set.h"
#include "db_tables/snapshot_tables.h"
#include "db_tables/trade_route_tables.h"
#include "model/model_enum.h"
#include "model/model_future.h"

namespace lm {

// One combination (spread) lot of a sub-position; defined by the position view.
struct CombineDetail;

// The combination bookkeeping of one sub-position: its lots (shared between the record's
// versions) and a count.
struct CombineSlot {
  hwlib::SharedChunkList<CombineDetail> details;
  int32_t count = 0;
};

struct LmAccount : hwlib::future::AccountBase {
  int64_t lm_account_id = -1;
  bool is_real_account = false;
  double adjust_commission = 0;
  double delivery_payment = 0;
  int32_t delivery_settle_trading_day = 19700101;
  double delivery_commission = 0;
  double delivery_margin = 0;
  double delivery_profit = 0;
  double option_exec_profit = 0;
  double option_exec_commission = 0;
  std::set<std::string> tags;
};

struct LmPosition : hwlib::future::PositionBase {
  int64_t lm_account_id = -1;
  bool is_real_account = false;
  int32_t price_decs = 0;
  std::string product_id;
  int32_t volume_multiple = 0;
  double close_price = 0;
  bool doing_delivery = false;
  double snap_price = 0;
  // One slot per sub-position, in the order long speculation, long other, short speculation, short other.
  CombineSlot comb_long_spec;
  CombineSlot comb_long_other;
  CombineSlot comb_short_spec;
  CombineSlot comb_short_other;
  std::set<std::string> tags;
};

struct LmOrder : hwlib::future::OrderBase {
  LmOrder() { seq_no = -1; }

  std::string backend_order_id;
  hwlib::NString backend_investor_id;  // one per back-end account
  int64_t lm_account_id = -1;
  int32_t price_decs = 0;
  hwlib::NString product_id;  // the instrument's product
  int32_t volume_multiple = 0;
  bool is_real_account = false;
  hwlib::PackedStringSet trade_key_set;  // keys of the trades applied to this order
  hwlib::CompactString local_order_seq;  // set by some back ends only
  hwlib::PackedStringSet tags;  // the account's, shared with it
};

struct LmTrade : hwlib::future::TradeBase {
  LmTrade() {
    seq_no = -1;
    commission = std::numeric_limits<double>::quiet_NaN();
  }

  std::string backend_order_id;
  hwlib::NString backend_investor_id;
  int64_t lm_account_id = -1;
  int32_t price_decs = 0;
  hwlib::NString product_id;
  hwlib::md::ProductClass ins_class = hwlib::md::ProductClass(0);
  int32_t volume_multiple = 0;
  bool is_real_account = false;
  hwlib::PackedStringSet tags;
  // When the core took the trade in (ns): the lots it opens carry this time, journaled with the
  // trade so that a replay stamps them as the live core did.
  int64_t input_datetime = 0;
  // Working fields of the trade view (close split and commission parts), read by the position and rate views.
  double premium = 0;
  int32_t volume_close_today_spec = 0;
  int32_t volume_close_his_spec = 0;
  int32_t volume_close_today_other = 0;
  int32_t volume_close_his_other = 0;
  double commission_close_today_spec = 0;
  double commission_close_his_spec = 0;
  double commission_close_today_other = 0;
  double commission_close_his_other = 0;
};

struct LmExecOrder : hwlib::future::ExecOrder {
  std::string backend_exec_order_id;
  int64_t lm_account_id = -1;
};

struct LmNotice : hwlib::future::Notice {
  LmNotice() { content_type = hwlib::future::NoticeType::TEXT; }
};

struct LmBank : hwlib::future::Bank {};

// The front core's trading day and status: one record, written by every state load in the
// load's own transaction, so that a reader of another thread reads the day and status that go
// with the records it holds (the core's own values change before the load is committed).
struct LmCoreDay {
  static constexpr const char* kKey = "core_day";
  int32_t trading_day = 0;
  CoreStatus status = CoreStatus::NOT_INITED;
  std::string GetKey() const { return kKey; }
};

// One closed lot of the day-end close log.
struct LmClose {
  std::string user_key;
  std::string investor_id;
  std::string user_id;
  int64_t lm_account_id = -1;
  std::string exchange_id;
  std::string instrument_id;
  std::string product_id;
  hwlib::future::Offset offset = hwlib::future::Offset::INVALID;
  hwlib::future::Direction direction = hwlib::future::Direction::INVALID;
  hwlib::future::PositionHedgeType hedge_type = hwlib::future::PositionHedgeType::INVALID;
  int32_t price_decs = 0;
  int32_t volume = 0;
  int32_t volume_multiple = 0;
  int64_t weight = 0;
  int32_t open_trading_day = 0;
  int64_t open_timestamp = 0;
  std::string open_exchange_order_id;
  std::string open_exchange_trade_id;
  double open_price = 0;
  int32_t close_trading_day = 0;
  int64_t close_timestamp = 0;
  std::string close_exchange_order_id;
  std::string close_exchange_trade_id;
  double close_price = 0;
  double close_profit = 0;
  double close_profit_by_open = 0;
  bool is_real_account = false;
};

// One physical-delivery record.
struct LmDelivery {
  std::string user_key;
  int32_t delivery_day = 0;
  int32_t trading_day = 0;
  int64_t timestamp = 0;
  std::string exchange_id;
  std::string instrument_id;
  hwlib::future::Direction direction = hwlib::future::Direction::INVALID;
  int64_t volume = 0;
  double price = 0;
  double amount = 0;
  double commission = 0;
  double margin = 0;
  double profit = 0;
  int32_t group_id = 0;
};

}  // namespace lm

// The user data tree of one account as the client protocol carries it in "rtn_data", and the
// client JSON texts of the front core's records. The session keeps one tree holding only the
// entries changed since its last message (the incremental diff) and empties it after sending.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "front_core/lm_records.h"
#include "model/model_future.h"
#include "nodedb/content_node.h"
#include "kdp/kdp_records.h"

namespace hwlib::future::kdp {

template <typename T>
using NodeMap = std::map<std::string, std::shared_ptr<hwlib::ContentNode<T>>>;

// The user data tree. Maps are ordered byte-wise by key, which is the written order. In the
// seven node maps an entry with an empty pointer is written as null: the client's mark of a
// removed entry. A node is written as its current record (`content`); a node without one is
// written as null as well.
struct User {
  std::string user_id;      // the session's user name (the account's user key)
  std::string trading_day;  // yyyymmdd as text
  bool trade_more_data = false;
  NodeMap<lm::LmAccount> accounts;                 // by currency
  NodeMap<lm::LmPosition> positions;               // by "<exchange_id>.<instrument_id>"
  NodeMap<lm::LmOrder> orders;                     // by order_id
  NodeMap<lm::LmTrade> trades;                     // by the trade's record key
  NodeMap<lm::LmBank> banks;                       // by bank id
  NodeMap<hwlib::future::TransferLog> transfers;   // by the transfer record's key
  NodeMap<lm::LmExecOrder> exec_orders;            // by exec_order_id
  std::map<std::string, PreInsertOrder> pre_insert_orders;  // by order_id

  // Whether any of the eight maps holds an entry (a change not yet sent).
  bool HasChanges() const;
  // Empties the eight maps after their changes were sent; keeps user_id, trading_day and
  // trade_more_data.
  void ClearChanges();
};

// The changes of a tree as the records its nodes held when they were taken (the published,
// immutable versions): what a diff is written from off the trading thread.
template <typename T>
using RecordMap = std::map<std::string, std::shared_ptr<const T>>;
struct UserRecords {
  std::string user_id;
  std::string trading_day;
  bool trade_more_data = false;
  RecordMap<lm::LmAccount> accounts;
  RecordMap<lm::LmPosition> positions;
  RecordMap<lm::LmOrder> orders;
  RecordMap<lm::LmTrade> trades;
  RecordMap<lm::LmBank> banks;
  RecordMap<hwlib::future::TransferLog> transfers;
  RecordMap<lm::LmExecOrder> exec_orders;
  std::map<std::string, PreInsertOrder> pre_insert_orders;
};

// The records of user's changes as of now; then empties the changes (ClearChanges).
UserRecords TakeChanges(User* user);

// The tree as compact JSON: "user_id", "trading_day", "trade_more_data", then the eight maps
// ("accounts", "positions", "orders", "trades", "banks", "transfers", "exec_orders",
// "pre_insert_orders"), each always present ({} when empty).
std::string WriteUserTree(const User& user);

// The "rtn_data" message carrying the tree:
// {"aid":"rtn_data","data":[{"trade":{"<user.user_id>":<tree>}}]}.
std::string MakeRtnData(const User& user);
// The same text for the records taken from a tree.
std::string MakeRtnData(const UserRecords& user);

// Reads a tree written by WriteUserTree into *user (a trader snapshot). The maps merge: a null
// member removes its entry, another member replaces or creates it with a fresh record, and a
// member with a null inside is dropped. False with a message in *err when the text is not one
// JSON object or a value has the wrong kind; *user then holds what was read before the failure.
bool ReadUserTree(std::string_view text, User* user, std::string* err);

// One record in its client form (the payload of order and trade notices, and the tree's
// entries). Writing never changes the record.
std::string ToKdpJson(const lm::LmAccount& record);
std::string ToKdpJson(const lm::LmPosition& record);
std::string ToKdpJson(const lm::LmOrder& record);
std::string ToKdpJson(const lm::LmTrade& record);
std::string ToKdpJson(const lm::LmExecOrder& record);
std::string ToKdpJson(const lm::LmBank& record);
std::string ToKdpJson(const hwlib::future::TransferLog& record);
std::string ToKdpJson(const PreInsertOrder& record);

}  // namespace hwlib::future::kdp

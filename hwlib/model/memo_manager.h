// Order memos of the framework: one memo record per (user key, order id) in a node database
// of its own. Set memos are published by Commit, whose views then report each changed memo.
// Main thread only, like the node database's writer.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "model/model_future.h"
#include "nodedb/node_db.h"

namespace hwlib::extension {

struct MemoDb {
  std::string GetKey() const { return MakeKey(user_key, order_id); }
  // "<user_key>|<order_id>"
  static std::string MakeKey(std::string_view user_key, std::string_view order_id) {
    std::string key(user_key);
    key += '|';
    key += order_id;
    return key;
  }

  std::string user_key;
  std::string order_id;
  hwlib::future::MemoBase memo;
};

class MemoManager {
 public:
  using Db = hwlib::NodeDb<MemoDb>;

  MemoManager() : db_(std::make_shared<Db>(false, 0)) {}

  // The memo database; reader 0 is the writer's.
  std::shared_ptr<Db> GetDb() const { return db_; }

  // Stores (or replaces) the memo of the order, published at the next Commit.
  void SetMemo(const std::string& user_key, const std::string& order_id, const hwlib::future::MemoBase& memo) {
    auto record = std::make_shared<MemoDb>();
    record->user_key = user_key;
    record->order_id = order_id;
    record->memo = memo;
    db_->ReplaceRecord<MemoDb>(std::shared_ptr<const MemoDb>(std::move(record)));
  }

  // The stored memo of the order, or null.
  std::shared_ptr<const MemoDb> GetMemo(std::string_view user_key, std::string_view order_id) const {
    auto node = db_->GetReader(0)->GetNode<MemoDb>(MemoDb::MakeKey(user_key, order_id));
    return node ? node->content : nullptr;
  }

  // Publishes the stored memos; the views report each changed one before this returns.
  void Commit() { db_->CommitTransaction(); }

 private:
  std::shared_ptr<Db> db_;
};

}  // namespace hwlib::extension

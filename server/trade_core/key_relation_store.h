// The relation of a front order id to the broker's order id (PROXY and REAL, orders and
// exercise orders), kept in memory and in its table.
//
// The relation must be durable before the command leaves, but the main thread must not wait
// on the database: the data server writes snapshots on a connection of its own and SQLite has
// one writer, so an insert there can stall every order for the busy timeout. Save therefore
// appends the relation to a write-ahead file (written through to the operating system, so it
// survives a crash of the process) and hands the table row to a writer thread with a
// connection of its own. Load reads the table and the write-ahead file, stores the rows the
// table lacks (a run that ended before its writer did) and starts the file anew.
//
// Threads: everything but the writer runs on the main thread.
#pragma once

#include <charconv>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "db/db_access.h"
#include "db_tables/db_open.h"
#include "db_tables/key_relation_tables.h"
#include "db_tables/table_ops.h"
#include "jotlog/jotlog.h"

namespace lm {

// A thread with a database connection of its own that stores queued rows in order; a row
// that fails is tried again after a growing pause, the rows behind it wait.
class RelationWriter {
 public:
  using OpenDb = std::function<std::shared_ptr<DBAccess>()>;
  using Write = std::function<bool(DBAccess&, std::string*)>;

  // open_db runs on the writer's thread; a null connection counts as a failed write.
  RelationWriter(OpenDb open_db, jotlog::Logger& logger);
  // Tries what is queued once more (no pause, no retry) and joins the thread.
  ~RelationWriter();
  RelationWriter(const RelationWriter&) = delete;
  RelationWriter& operator=(const RelationWriter&) = delete;

  void Queue(Write write);
  // Waits until the queue is empty (every row stored) or timeout_ms passed; true when empty.
  bool WaitIdle(int timeout_ms);

  // Opens a connection by settings, reaching the database as the server's own connections do
  // (through the socket directory when one is configured).
  static OpenDb Opening(const db::DbSettings& settings, jotlog::Logger& logger);

 private:
  void Run();

  OpenDb open_db_;
  jotlog::Logger logger_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Write> queue_;
  bool busy_ = false;
  bool stopping_ = false;
  std::thread thread_;
};

// The write-ahead file of one relation table: one line per relation, fields escaped.
class RelationLog {
 public:
  explicit RelationLog(std::string path) : path_(std::move(path)) {}
  ~RelationLog();
  // Appends one line with one write; false with the reason.
  bool Append(const std::vector<std::string>& fields, std::string* err);
  // The lines' fields in file order (a torn last line is left out).
  std::vector<std::vector<std::string>> ReadAll() const;
  // Empties the file.
  bool Reset(std::string* err);
  const std::string& Path() const { return path_; }

 private:
  bool Open(std::string* err);
  std::string path_;
  int fd_ = -1;
};

namespace relation_detail {

// A row's columns as texts, and back.
struct FieldWriter {
  std::vector<std::string>* out;
  template <class C, class Tag>
  FieldWriter& operator&(DbField<C, Tag> f) {
    if constexpr (std::is_same_v<C, std::string>) {
      out->push_back(*f.value);
    } else {
      out->push_back(std::to_string(*f.value));
    }
    return *this;
  }
};

struct FieldReader {
  const std::vector<std::string>* in;
  size_t next = 0;
  bool ok = true;
  template <class C, class Tag>
  FieldReader& operator&(DbField<C, Tag> f) {
    if (next >= in->size()) {
      ok = false;
      return *this;
    }
    const std::string& text = (*in)[next++];
    if constexpr (std::is_same_v<C, std::string>) {
      *f.value = text;
    } else {
      auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *f.value);
      ok = ok && ec == std::errc() && end == text.data() + text.size();
    }
    return *this;
  }
};

using KeyPair = std::pair<std::string, std::string>;

// (front key, back key) of a row: PROXY keys name both user keys; REAL keys the backend account.
// A relation's row also gives the trading day its order was sent on.
inline std::pair<KeyPair, KeyPair> KeysOf(const ProxyOrderKeyRelation& r) {
  return {{r.front_user_key, r.front_order_id}, {r.back_user_key, r.back_order_id}};
}
inline std::pair<KeyPair, KeyPair> KeysOf(const RealOrderKeyRelation& r) {
  const std::string account = std::to_string(r.back_account_id);
  return {{account, r.front_order_id}, {account, r.back_order_id}};
}

}  // namespace relation_detail

template <class Row>
class KeyRelationStore {
 public:
  using KeyPair = relation_detail::KeyPair;

  // db: the main connection (the start-up load); log_path: the write-ahead file; writer:
  // shared by the stores of one path. A null db makes every Save fail ("no database").
  KeyRelationStore(std::shared_ptr<DBAccess> db, const std::string& log_path, std::shared_ptr<RelationWriter> writer,
                   jotlog::Logger& logger)
      : db_(std::move(db)), log_(log_path), writer_(std::move(writer)), logger_(logger.Clone()) {}

  // Fills the maps from the table and the write-ahead file; stores in the table what only
  // the file holds, then empties the file (kept when that store failed: the next start stores
  // it). False, with the reason in err, when the table could not be read: the file stays.
  bool Load(std::string* err) {
    if (!db_) return true;
    std::string why;
    std::set<std::pair<KeyPair, KeyPair>> stored;
    std::vector<Row> rows;
    if (!db::SelectChecked(*db_, Where(), &rows, &why)) {
      logger_.With("fun", "LoadRelations").With("table", Row::TABLENAME).With("error", why).Error("load failed");
      if (err) *err = std::string("委托关联读取失败 (") + Row::TABLENAME + "): " + why;
      return false;
    }
    for (const Row& row : rows) {
      const auto keys = relation_detail::KeysOf(row);
      Remember(keys, row.trading_day);
      stored.insert(keys);
    }
    std::vector<Row> missing;
    for (const auto& fields : log_.ReadAll()) {
      Row row;
      relation_detail::FieldReader reader{&fields};
      row.serialize(reader);
      if (!reader.ok || reader.next != fields.size()) continue;
      const auto keys = relation_detail::KeysOf(row);
      Remember(keys, row.trading_day);
      if (stored.insert(keys).second) missing.push_back(std::move(row));
    }
    if (!missing.empty()) {
      if (!db_->BatchInsert(missing, &why)) {
        // Remembered all the same: the run knows them, and the file keeps them for the table.
        logger_.With("fun", "LoadRelations").With("table", Row::TABLENAME).With("rows", missing.size())
            .With("error", why).Error("relations of the write-ahead file not stored");
        return true;
      }
      logger_.With("fun", "LoadRelations").With("table", Row::TABLENAME).With("rows", missing.size())
          .Info("relations restored from the write-ahead file");
    }
    if (!log_.Reset(&why)) {
      logger_.With("fun", "LoadRelations").With("file", log_.Path()).With("error", why).Error("reset failed");
    }
    return true;
  }

  // Makes the relation durable (the write-ahead file), remembers it and queues its row; false
  // (nothing kept) when the file could not be written.
  bool Save(const Row& row, std::string* err) {
    std::string why;
    std::vector<std::string> fields;
    relation_detail::FieldWriter writer{&fields};
    const_cast<Row&>(row).serialize(writer);
    const bool ok = db_ ? log_.Append(fields, &why) : (why = "no database", false);
    if (!ok) {
      if (err) *err = why;
      const auto keys = relation_detail::KeysOf(row);
      logger_.With("fun", "SaveKeyRelation").With("table", Row::TABLENAME).With("front_key", keys.first.first)
          .With("front_id", keys.first.second).With("back_key", keys.second.first).With("back_id", keys.second.second)
          .With("error", why).Error("key relation not stored");
      return false;
    }
    Remember(relation_detail::KeysOf(row), row.trading_day);
    if (writer_) {
      writer_->Queue([row](DBAccess& db, std::string* e) {
        Row copy = row;
        return db.Insert(copy, e);
      });
    }
    return true;
  }

  // Remembers a relation for this run only (one that could not be made durable).
  void KeepInMemory(const Row& row) { Remember(relation_detail::KeysOf(row), row.trading_day); }

  // The other side of a relation; null when there is none.
  const KeyPair* BackOf(const KeyPair& front) const { return Lookup(front_to_back_, front); }
  const KeyPair* FrontOf(const KeyPair& back) const {
    auto it = back_to_front_.find(back);
    return it == back_to_front_.end() ? nullptr : &it->second.first;
  }
  // The other side of a relation made on trading day `day`; null when there is none.
  const KeyPair* BackOfDay(const KeyPair& front, int day) const {
    const KeyPair* back = BackOf(front);
    return back && DayOfBack(*back) == day ? back : nullptr;
  }
  // The trading day the broker order of a relation was sent on; 0 when there is no relation.
  int DayOfBack(const KeyPair& back) const {
    auto it = back_to_front_.find(back);
    return it == back_to_front_.end() ? 0 : it->second.second;
  }

 private:
  void Remember(const std::pair<KeyPair, KeyPair>& keys, int trading_day) {
    front_to_back_[keys.first] = keys.second;
    back_to_front_[keys.second] = {keys.first, trading_day};
  }
  static const KeyPair* Lookup(const std::map<KeyPair, KeyPair>& map, const KeyPair& key) {
    auto it = map.find(key);
    return it == map.end() ? nullptr : &it->second;
  }

  std::shared_ptr<DBAccess> db_;
  RelationLog log_;
  std::shared_ptr<RelationWriter> writer_;
  jotlog::Logger logger_;
  std::map<KeyPair, KeyPair> front_to_back_;
  std::map<KeyPair, std::pair<KeyPair, int>> back_to_front_;  // with the relation's trading day
};

// The write-ahead file of a relation table under the application data folder.
std::string RelationLogPath(const std::string& app_data_path, const char* table);

}  // namespace lm

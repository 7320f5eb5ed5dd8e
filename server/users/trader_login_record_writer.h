// Trader login records written on a thread and a database connection of their own, so that a
// login never waits on the database: the records are kept in the order they were handed in and
// written in that order once the database answers; nothing is dropped while the process runs.
//
// A write that fails keeps its records and is tried again after a growing delay (50 ms doubled
// per failure, at most retry_most). A failed write may have been stored all the same (its answer
// lost): before the records are sent again, those the table already holds are left out, so that
// each record is stored once.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "db/db_access_fwd.h"
#include "jotlog/jotlog.h"
#include "users/member_records.h"

namespace lm {

struct TraderLoginRecordWriterOptions {
  // Opens the writer's connection, logging through logger (the writer thread's); called on the
  // writer's thread, again after it failed. Null, with the reason in err, when it could not be
  // opened.
  std::function<std::shared_ptr<DBAccess>(jotlog::Logger& logger, std::string* err)> open;
  // The longest delay between two tries of a failing write.
  std::chrono::milliseconds retry_most{5000};
  // How long Stop waits for the pending records to be written.
  std::chrono::milliseconds drain_wait{5000};
};

class TraderLoginRecordWriter {
 public:
  // Starts the writer's thread; the connection is opened when the first records come.
  static std::shared_ptr<TraderLoginRecordWriter> Create(TraderLoginRecordWriterOptions options,
                                                         jotlog::Logger& logger);
  // Stops as Stop does.
  virtual ~TraderLoginRecordWriter() = default;

  // Queues records after every record added before; from any thread, never waits on the
  // database.
  virtual void Add(std::vector<TraderLoginRecords> records) = 0;
  // How many added records are not stored yet.
  virtual size_t Pending() const = 0;
  // Writes what is pending, waiting for that up to drain_wait; records still unwritten then are
  // logged as lost ("trader login records left unwritten at stop") and the thread is left to
  // end alone. Safe to call more than once; Add after Stop stores nothing.
  virtual void Stop() = 0;
};

}  // namespace lm

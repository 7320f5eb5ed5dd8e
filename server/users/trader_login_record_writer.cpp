/*
 * Passes login records from calling threads to one writer thread through a queue under a mutex,
 * and keeps them queued until the database has confirmed them. The public object and the thread
 * share one state object by shared_ptr, so the thread can outlive the object. Run copies up to 500
 * records from the front, writes them with the mutex released and erases them only after success,
 * so Pending also counts records in a write. After a failed insert the next try reads back what
 * the table holds and sends only the rest.
 */
#include "users/trader_login_record_writer.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>
#include <thread>
#include <tuple>
#include <utility>

#include "db/db_access.h"
#include "db/db_where.h"
#include "db_tables/table_access.h"

namespace lm {

namespace {

// With the default retry_most of 5000 ms the delays run 50, 100, 200 and so on to 3200 ms, then
// stay at 5000.
constexpr std::chrono::milliseconds kLoginWriteFirstRetry{50};
// Records sent in one statement at most.
constexpr size_t kLoginBatchMost = 500;
// PostgreSQL keeps a time stamp to the microsecond.
constexpr long kLoginStampUnitNs = 1000;

using LoginRecordKey = std::tuple<std::string, long, int, long>;

// Dividing the stamp lets a record match its own stored row after the nanoseconds are gone:
// 1234567 and 1234000 both give 1234.
LoginRecordKey LoginRecordKeyOf(const TraderLoginRecords& r) {
  return {r.user_key, r.timestamp / kLoginStampUnitNs, r.client_port, r.backend_id};
}

// mu guards queue, stop and ended; options and logger are set before the thread starts.
struct LoginRecordWriterState {
  TraderLoginRecordWriterOptions options;
  jotlog::Logger logger;  // the writer thread's
  mutable std::mutex mu;
  std::condition_variable cv;
  std::deque<TraderLoginRecords> queue;  // oldest first; the front ones may be in a write
  bool stop = false;
  bool ended = false;

  // The records of batch the table does not hold yet, into *rest; false when that could not be read.
  bool LeftOut(DBAccess& db, const std::vector<TraderLoginRecords>& batch, std::vector<TraderLoginRecords>* rest,
               std::string* err) {
    std::set<std::string> names;
    long first = batch.front().timestamp, last = batch.front().timestamp;
    for (const auto& r : batch) {
      names.insert(r.user_key);
      first = std::min(first, r.timestamp);
      last = std::max(last, r.timestamp);
    }
    // The range is one microsecond wider at each end, so a stamp that lost its nanoseconds in the
    // table still falls inside. Extra rows do no harm, as the keys decide below.
    const Where where = Where::In("user_key", std::vector<std::string>(names.begin(), names.end())) &&
                        Where::Ge("timestamp", first - kLoginStampUnitNs) &&
                        Where::Le("timestamp", last + kLoginStampUnitNs);
    bool ok = false;
    const auto stored = db.Select<TraderLoginRecords>(where, err, &ok);
    if (!ok) return false;
    // A multiset, because equal records may be meant twice: each stored row cancels one record, so
    // a batch of A, A against one stored A still sends one A.
    std::multiset<LoginRecordKey> have;
    for (const auto& r : stored) have.insert(LoginRecordKeyOf(r));
    for (const auto& r : batch) {
      auto it = have.find(LoginRecordKeyOf(r));
      if (it != have.end()) {
        have.erase(it);
        continue;
      }
      rest->push_back(r);
    }
    return true;
  }

  // One try at storing batch; *unsure: an earlier try may have stored some of it.
  bool Write(std::shared_ptr<DBAccess>* db, const std::vector<TraderLoginRecords>& batch, bool* unsure,
             std::string* err) {
    // The connection lives in Run and is reused; a failed open leaves it null, so the next try
    // opens again.
    if (!*db) {
      if (!options.open) {
        *err = "no database";
        return false;
      }
      *db = options.open(logger, err);
      if (!*db) return false;
    }
    std::vector<TraderLoginRecords> rest;
    if (!*unsure) {
      rest = batch;
    } else if (!LeftOut(**db, batch, &rest, err)) {
      // unsure stays true here, so the next try reads the table again before it inserts.
      return false;
    }
    if (!(*db)->BatchInsert(rest, err)) {
      *unsure = true;
      return false;
    }
    *unsure = false;
    return true;
  }

  void Run() {
    std::shared_ptr<DBAccess> db;
    bool unsure = false;
    int failures = 0;
    auto retry_at = std::chrono::steady_clock::time_point::min();
    std::unique_lock<std::mutex> lock(mu);
    while (true) {
      // stop is looked at only when the queue is empty, so pending records are still tried after a
      // stop.
      if (queue.empty()) {
        if (stop) break;
        cv.wait(lock);
        continue;
      }
      // Add and Stop also wake this wait; going round the loop keeps new records from cutting the
      // delay short.
      if (std::chrono::steady_clock::now() < retry_at) {
        cv.wait_until(lock, retry_at);
        continue;
      }
      const size_t count = std::min(queue.size(), kLoginBatchMost);
      // A copy, since Add may grow the deque during the write. Only this thread erases, so the
      // same count records are still at the front afterwards.
      std::vector<TraderLoginRecords> batch(queue.begin(), queue.begin() + static_cast<long>(count));
      lock.unlock();
      std::string err;
      const bool ok = Write(&db, batch, &unsure, &err);
      lock.lock();
      if (ok) {
        queue.erase(queue.begin(), queue.begin() + static_cast<long>(count));
        if (failures > 0) {
          logger.With("fun", "Run").With("failures", failures).Warning("trader login records stored again");
        }
        failures = 0;
        retry_at = std::chrono::steady_clock::time_point::min();
        cv.notify_all();
        continue;
      }
      ++failures;
      // Failure 1 gives 50 ms, failure 8 gives 6400 ms before the cap; the limit of 16 keeps the
      // shift from overflowing.
      auto delay = kLoginWriteFirstRetry * (1L << std::min(failures - 1, 16));
      delay = std::min<std::chrono::milliseconds>(delay, options.retry_most);
      retry_at = std::chrono::steady_clock::now() + delay;
      // The first failure of a run of them is an error; later ones are told now and then.
      if (failures == 1 || failures % 16 == 0) {
        logger.With("fun", "Run").With("pending", static_cast<long>(queue.size())).With("failures", failures)
            .With("error", err);
        if (failures == 1) {
          logger.Error("trader login records not stored, kept to be tried again");
        } else {
          logger.Warning("trader login records still not stored");
        }
      }
    }
    ended = true;
    cv.notify_all();
  }
};

class TraderLoginRecordWriterImpl : public TraderLoginRecordWriter {
 public:
  TraderLoginRecordWriterImpl(TraderLoginRecordWriterOptions options, jotlog::Logger& logger)
      : logger_(logger.With("c2", "trader_login_record_writer").Clone()), state_(std::make_shared<LoginRecordWriterState>()) {
    state_->options = std::move(options);
    state_->logger = logger_.Clone();
    // The thread captures the state and not this, which may be destroyed while a detached thread
    // still runs.
    thread_ = std::thread([state = state_] { state->Run(); });
  }
  ~TraderLoginRecordWriterImpl() override { Stop(); }

  void Add(std::vector<TraderLoginRecords> records) override {
    if (records.empty()) return;
    std::lock_guard<std::mutex> lock(state_->mu);
    if (state_->stop) {
      logger_.With("fun", "Add").With("records", static_cast<long>(records.size()))
          .Error("trader login records added after the stop, not stored");
      return;
    }
    for (auto& r : records) state_->queue.push_back(std::move(r));
    state_->cv.notify_all();
  }

  size_t Pending() const override {
    std::lock_guard<std::mutex> lock(state_->mu);
    return state_->queue.size();
  }

  void Stop() override {
    // After a join or a detach the thread is no longer joinable, so a second Stop, or the
    // destructor after Stop, returns at once.
    if (!thread_.joinable()) return;
    bool ended = false;
    size_t left = 0;
    {
      std::unique_lock<std::mutex> lock(state_->mu);
      state_->stop = true;
      state_->cv.notify_all();
      // The wait releases mu, which Run needs to finish; the predicate ignores wake-ups meant for
      // the queue.
      ended = state_->cv.wait_for(lock, state_->options.drain_wait, [this] { return state_->ended; });
      left = state_->queue.size();
    }
    if (ended) {
      thread_.join();
      return;
    }
    // The thread waits on the database: it holds what it needs and ends alone.
    logger_.With("fun", "Stop").With("pending", static_cast<long>(left))
        .Error("trader login records left unwritten at stop");
    // Destroying a joinable std::thread would end the process.
    thread_.detach();
  }

 private:
  jotlog::Logger logger_;  // the owner's thread
  std::shared_ptr<LoginRecordWriterState> state_;
  std::thread thread_;
};

}  // namespace

std::shared_ptr<TraderLoginRecordWriter> TraderLoginRecordWriter::Create(TraderLoginRecordWriterOptions options,
                                                                         jotlog::Logger& logger) {
  return std::make_shared<TraderLoginRecordWriterImpl>(std::move(options), logger);
}

}  // namespace lm

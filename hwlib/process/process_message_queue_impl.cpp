/*
 * Moves fixed 1024-byte chunks through a Boost.Interprocess message queue in shared memory. The
 * factories build an object and then attach it to a segment, so a caller gets either a working
 * queue or null. Outgoing chunks pass through backlog_, and a 10 ms timer on io_ carries on when
 * the shared queue is full. Incoming chunks gather in m_received_cache until the count in the
 * object's first chunk is reached. CleanUp, which the destructor also runs, removes the segment on
 * the creating side.
 */
#include "process/process_message_queue_impl.h"

#include <sys/stat.h>
#include <sys/mman.h>
#include <fcntl.h>
#include <unistd.h>

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <chrono>
#include <cstring>
#include <thread>

#include "base/encoding.h"

namespace hwlib {
namespace bip = boost::interprocess;

namespace {

// Reads the object's chunk count from the first eight bytes, lowest byte first. Bytes 02 01 00 00
// 00 00 00 00 give 258: the loop starts at byte 7, n is 1 after byte 1, then (1 << 8) | 2.
uint64_t ChunkCount(const Chunk& chunk) {
  uint64_t n = 0;
  for (int i = 7; i >= 0; --i) n = (n << 8) | chunk[i];
  return n;
}

// shm_open wants a leading slash, while queue names come without one: "x" becomes "/x", and "/x"
// stays as it is.
std::string ShmPath(const std::string& name) {
  return name.empty() || name[0] != '/' ? "/" + name : name;
}

// The library creates the object with the mode we ask for, minus the umask; set it
// again so the segment is exactly owner read-write.
void RestrictToOwner(const std::string& name) {
  // There is no O_CREAT here, so the segment must already exist; call this after the queue is
  // constructed. fchmod is not subject to the umask.
  int fd = shm_open(ShmPath(name).c_str(), O_RDWR, 0);
  if (fd < 0) return;
  fchmod(fd, S_IRUSR | S_IWUSR);
  close(fd);
}

}  // namespace

std::shared_ptr<ProcessMessageQueue> ProcessMessageQueue::Create(boost::asio::io_context* io,
                                                                 const std::string& name,
                                                                 int max_count,
                                                                 jotlog::Logger& logger) {
  // An empty name or a negative count ends here with nothing logged. A count of 0 passes on to the
  // member Create, which logs it and then refuses it.
  if (name.empty() || max_count < 0) return nullptr;
  auto queue = std::make_shared<ProcessMessageQueueImpl>(io, name, logger);
  if (!queue->Create(max_count)) return nullptr;
  return queue;
}

std::shared_ptr<ProcessMessageQueue> ProcessMessageQueue::Open(boost::asio::io_context* io,
                                                               const std::string& name,
                                                               jotlog::Logger& logger) {
  if (name.empty()) return nullptr;
  auto queue = std::make_shared<ProcessMessageQueueImpl>(io, name, logger);
  if (!queue->Open()) return nullptr;
  return queue;
}

ProcessMessageQueueImpl::ProcessMessageQueueImpl(boost::asio::io_context* io,
                                                 const std::string& name,
                                                 jotlog::Logger& logger)
    : io_(io), name_(name) {
  logger.With("process_message_queue", reinterpret_cast<uintptr_t>(this)).With("name", name);
  logger_ = logger.Clone();
}

// The last owner is gone by now, so a pending retry handler can no longer lock its weak pointer.
ProcessMessageQueueImpl::~ProcessMessageQueueImpl() { CleanUp(); }

bool ProcessMessageQueueImpl::Create(int max_count) {
  logger_.With("max_count", max_count).Info("Create");
  if (max_count <= 0) return false;
  // A positive value marks this object as the creator, which is what CleanUp checks before
  // removing the segment.
  creator_max_count_ = max_count;
  // Open makes the same replacement, so both sides can pass the raw name: "a|b" meets at "a_b".
  // Change the two loops together.
  for (char& c : name_) {
    if (c == '|') c = '_';
  }
  retry_timer_ = std::make_unique<boost::asio::deadline_timer>(*io_);
  // create_only throws when the name exists, so a segment left by an earlier run has to go first.
  // Removing a missing one does no harm.
  bip::message_queue::remove(name_.c_str());
  try {
    bip::permissions perm(S_IRUSR | S_IWUSR);
    queue_ = std::make_shared<bip::message_queue>(bip::create_only, name_.c_str(),
                                                  static_cast<size_t>(max_count), kChunkSize,
                                                  perm);
    RestrictToOwner(name_);
  } catch (const std::exception& e) {
    logger_.With("fun", "Create").With("mq_name", name_).With("errmsg", LocalToUtf8(e.what()))
        .Error("create message queue exception");
    return false;
  }
  return true;
}

// creator_max_count_ stays 0 on this path, so CleanUp leaves the segment to its creator.
bool ProcessMessageQueueImpl::Open() {
  logger_.Info("Open");
  for (char& c : name_) {
    if (c == '|') c = '_';
  }
  retry_timer_ = std::make_unique<boost::asio::deadline_timer>(*io_);
  try {
    queue_ = std::make_shared<bip::message_queue>(bip::open_only, name_.c_str());
  } catch (const std::exception& e) {
    logger_.With("fun", "Open").With("mq_name", name_).With("errmsg", LocalToUtf8(e.what()))
        .Error("open message queue exception");
    return false;
  }
  return true;
}

void ProcessMessageQueueImpl::SendBuffer(const Chunks& chunks) {
  backlog_.insert(backlog_.end(), chunks.begin(), chunks.end());
  TrySend();
}

void ProcessMessageQueueImpl::TrySend() {
  // While a retry is pending, new chunks just line up behind the older ones. This keeps the order
  // and avoids a second wait on the same timer.
  if (backlog_.empty() || retry_armed_) return;
  while (!backlog_.empty()) {
    bool sent = false;
    try {
      // try_send is the room check and the send under one lock, so a chunk is never
      // lost to a writer that filled the queue in between.
      sent = queue_->try_send(backlog_.front().data(), kChunkSize, 0);
    } catch (const std::exception& e) {
      logger_.With("fun", "TrySend").With("errmsg", LocalToUtf8(e.what())).Error("try send exception");
      return;
    }
    if (!sent) {
      ArmRetry();
      return;
    }
    // A chunk leaves the backlog only after the queue has taken it, so a full queue or an
    // exception keeps it at the front.
    backlog_.pop_front();
  }
}

void ProcessMessageQueueImpl::ArmRetry() {
  retry_armed_ = true;
  retry_timer_->expires_from_now(boost::posix_time::milliseconds(10));
  // The handler holds a weak pointer, so a waiting timer does not keep the queue alive.
  // weak_from_this needs the object to be owned by a shared_ptr, as the factories arrange.
  std::weak_ptr<ProcessMessageQueueImpl> weak = weak_from_this();
  retry_timer_->async_wait([weak](const boost::system::error_code& ec) {
    auto self = weak.lock();
    if (!self) return;
    // Cleared on cancellation too, otherwise TrySend would return early from then on.
    self->retry_armed_ = false;
    if (!ec) self->TrySend();
  });
}

bool ProcessMessageQueueImpl::TryReceive(Chunks* out, std::string* error) {
  if (!out) return false;
  try {
    for (;;) {
      // Each chunk goes straight from the queue into its slot; slots are made (and
      // zeroed) only when the cache has none left, never per poll.
      if (m_received_cache.size() == received_count_) m_received_cache.emplace_back();
      Chunk& chunk = m_received_cache[received_count_];
      size_t received = 0;
      unsigned int priority = 0;
      if (!queue_->try_receive(chunk.data(), kChunkSize, received, priority)) return false;
      // Only the chunk that starts an object carries a count to check. On a bad one
      // received_count_ stays 0, so the next message overwrites the same slot. The limit of 16384
      // chunks equals 16 MiB.
      if (received_count_ == 0) {
        uint64_t count = ChunkCount(chunk);
        if (received != kChunkSize || count == 0 || count > kMaxChunksPerObject) {
          logger_.With("fun", "TryReceive").With("chunk_count", count)
              .With("size", static_cast<unsigned long>(received))
              .Error("drop damaged first chunk");
          continue;
        }
      }
      ++received_count_;
      // With a count of 3 the loop ends after the third chunk, so chunks of the next object stay
      // in the queue.
      if (received_count_ == ChunkCount(m_received_cache.front())) break;
    }
  } catch (const std::exception& e) {
    if (error) *error = LocalToUtf8(e.what());
    logger_.With("fun", "TryReceive").With("errmsg", LocalToUtf8(e.what())).Error("try receive error");
    return false;
  }
  // Spare slots from a larger object must not reach the caller: with 5 slots and an object of 2,
  // the vector is cut to 2 before the swap.
  m_received_cache.resize(received_count_);  // shrinks only
  out->swap(m_received_cache);
  // The caller's old vector becomes the cache: its elements are ready slots.
  received_count_ = 0;
  return true;
}

// Sleeps on the calling thread; if that thread also runs io, backlog retries wait until this
// returns. On failure *out is left empty, and chunks gathered so far stay cached for the next
// call.
bool ProcessMessageQueueImpl::TimedReceive(int milliseconds, Chunks* out, std::string* error) {
  out->clear();
  receive_timer_.Reset(milliseconds);
  while (!receive_timer_.IsExpired()) {
    std::string local_error;
    if (TryReceive(out, &local_error)) return true;
    // TryReceive returns false both for an empty queue and for a library error; only the error
    // fills the text, and it ends the polling at once.
    if (!local_error.empty()) {
      if (error) *error = local_error;
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// Counts messages in the shared segment only, not the backlog or a partly gathered object.
bool ProcessMessageQueueImpl::Empty() { return queue_->get_num_msg() == 0; }

void ProcessMessageQueueImpl::CleanUp() {
  logger_.Info("clean up");
  if (creator_max_count_ > 0 && !name_.empty()) {
    bip::message_queue::remove(name_.c_str());
    // Makes a second call, such as the destructor's after an explicit one, skip the removal, so it
    // cannot delete a segment created since under the same name.
    creator_max_count_ = 0;
  }
  if (retry_timer_ && retry_armed_) {
    retry_timer_->cancel();
  }
}

}  // namespace hwlib

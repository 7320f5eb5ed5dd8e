// Named queue between two processes on one machine, carrying objects cut into
// 1024-byte chunks (see process_data_serialize.h for the chunk format).
//
// The creating side makes the shared segment (owner-only, 0600: commands carry
// passwords and tokens) and is the only side that removes it; the opening side
// attaches to a segment that must exist. Sending never blocks: chunks that do not fit
// wait in a backlog and are retried every 10 ms on the given io_context. Receiving is
// polled.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "jotlog/jotlog.h"

namespace boost::asio {
class io_context;
}

namespace hwlib {

inline constexpr size_t kChunkSize = 1024;
using Chunk = std::array<uint8_t, kChunkSize>;
using Chunks = std::vector<Chunk>;

// Largest object a receiver gathers (in chunks); a first chunk announcing more, or 0,
// is dropped as damaged.
inline constexpr uint64_t kMaxChunksPerObject = 16384;

class ProcessMessageQueue {
 public:
  virtual ~ProcessMessageQueue() = default;

  // Creates the segment `name` ('|' replaced by '_'), removing a leftover one first.
  // Null when the name is empty, max_count is not positive, or creation fails (logged).
  // The send side must be used on the thread that runs io.
  static std::shared_ptr<ProcessMessageQueue> Create(boost::asio::io_context* io,
                                                     const std::string& name, int max_count,
                                                     jotlog::Logger& logger);
  // Attaches to the existing segment `name`; null when the name is empty or it cannot
  // be opened (logged).
  static std::shared_ptr<ProcessMessageQueue> Open(boost::asio::io_context* io,
                                                   const std::string& name,
                                                   jotlog::Logger& logger);

  // Appends the chunks of one object to the send backlog and sends what fits now.
  virtual void SendBuffer(const Chunks& chunks) = 0;
  // True while the backlog holds chunks.
  virtual bool IsSending() = 0;
  // Takes the chunks waiting in the queue until one object is complete; true with the
  // object in *out. False when the queue ran empty first (the chunks gathered so far
  // are kept for the next call) or on a library error (text in *error when given).
  // A first chunk with a count of 0 or above kMaxChunksPerObject is logged and dropped.
  virtual bool TryReceive(Chunks* out, std::string* error) = 0;
  // Polls TryReceive every 10 ms for up to `milliseconds`.
  virtual bool TimedReceive(int milliseconds, Chunks* out, std::string* error) = 0;
  // True when the shared queue holds no message.
  virtual bool Empty() = 0;
  // Removes the segment when this object created it and stops the retry timer.
  virtual void CleanUp() = 0;
};

}  // namespace hwlib

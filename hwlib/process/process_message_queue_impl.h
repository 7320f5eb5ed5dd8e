/*
 * Declares the Boost-backed queue behind the abstract interface, keeping the Boost headers away
 * from that interface's users. Send state (backlog_, retry_timer_, retry_armed_) and receive state
 * (m_received_cache, received_count_) are separate and share just queue_. Create or Open must
 * succeed before any transfer, since queue_ is null until then.
 */
#pragma once

#include <boost/asio/deadline_timer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/interprocess/ipc/message_queue.hpp>
#include <deque>

#include "base/timer.h"
#include "process/process_message_queue.h"

namespace hwlib {

class ProcessMessageQueueImpl : public ProcessMessageQueue,
                                public std::enable_shared_from_this<ProcessMessageQueueImpl> {
 public:
  ProcessMessageQueueImpl(boost::asio::io_context* io, const std::string& name,
                          jotlog::Logger& logger);
  ~ProcessMessageQueueImpl() override;

  bool Create(int max_count);
  bool Open();
  void TrySend();

  void SendBuffer(const Chunks& chunks) override;
  bool IsSending() override { return !backlog_.empty(); }
  bool TryReceive(Chunks* out, std::string* error) override;
  bool TimedReceive(int milliseconds, Chunks* out, std::string* error) override;
  bool Empty() override;
  void CleanUp() override;

 private:
  void ArmRetry();

  boost::asio::io_context* io_;
  std::string name_;
  jotlog::Logger logger_;
  std::shared_ptr<boost::interprocess::message_queue> queue_;
  // Above 0 only on the creating side until CleanUp has removed the segment.
  int creator_max_count_ = 0;
  std::deque<Chunk> backlog_;
  std::unique_ptr<boost::asio::deadline_timer> retry_timer_;
  // True from arming the timer until its handler runs.
  bool retry_armed_ = false;
  Chunks m_received_cache;  // the first received_count_ chunks gather an object; the rest are spare slots
  size_t received_count_ = 0;
  Timer receive_timer_;
};

}  // namespace hwlib

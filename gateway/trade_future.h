// The gateway's driver: takes commands from the parent's queue, executes them through the
// kdp service, commits the account's node database once per turn (which publishes every
// changed record to the parent) and sends each finished command back.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "gateway/future_node_db.h"
#include "jotlog/jotlog.h"
#include "model/command_tracker.h"
#include "process/md_service_shm_helper.h"
#include "process/process_message_queue.h"
#include "process/service_interface.h"
#include "process/start_options.h"

namespace boost::asio {
class io_context;
}

namespace hwlib::future {

class TradeFuture {
 public:
  // Sets up the members; touches no queue, shared memory or network.
  TradeFuture(boost::asio::io_context* io, const std::string& user_key,
              const std::string& parent_pid, const FutureServiceOptions& options,
              jotlog::Logger& logger);
  // Cleans up (once), then releases the queues, the service and the database.
  ~TradeFuture();
  TradeFuture(const TradeFuture&) = delete;
  TradeFuture& operator=(const TradeFuture&) = delete;

  // Attaches the market data and both queues (which the parent created), starts the
  // receive thread and the record publication. False (logged) when any of it fails or
  // after CleanUp.
  bool Init();
  // One turn: 'E' the driver finished and cleaned up, 'F' a log flush was requested, '0'
  // otherwise. Throws when the receive thread failed, so that the process ends with an error
  // status and the parent restarts it instead of keeping a gateway that hears nothing.
  char RunOnce();
  // Stops the receive thread and the service; effective once.
  void CleanUp();

 private:
  void CreateFutureService();
  void InitViews();
  void ReceiveBuffers();
  void ProcessRecvBuffers(const Chunks& chunks);
  void ExecuteCommand(const std::shared_ptr<UserCommand>& command);
  void OnCommandFinished(const std::shared_ptr<UserCommand>& command);
  template <typename T, typename Base>
  void Publish(const char* view_name, uint8_t type_id);

  // The driver's strand on io_ (Asio stays in the .cpp).
  struct Strand;
  boost::asio::io_context* io_;
  std::unique_ptr<Strand> strand_;
  std::string user_key_;
  std::string parent_pid_;
  FutureServiceOptions options_;
  jotlog::Logger logger_;
  jotlog::Logger receive_logger_;
  std::shared_ptr<md::MdServiceShmHelper> md_helper_;
  std::shared_ptr<FutureNodeDb> node_db_;
  std::shared_ptr<ServiceInterface> service_;
  std::shared_ptr<CommandTracker> tracker_;
  std::vector<std::shared_ptr<void>> views_;
  std::string in_queue_name_;
  std::string out_queue_name_;
  std::shared_ptr<ProcessMessageQueue> in_queue_;
  std::shared_ptr<ProcessMessageQueue> out_queue_;
  std::atomic<bool> running_{false};
  bool cleaned_ = false;
  bool finish_ = false;
  std::atomic<bool> exit_{false};
  std::atomic<bool> flush_{false};
  std::atomic<bool> receive_failed_{false};
  std::string receive_error_;  // written by the receive thread before receive_failed_
  std::thread receive_thread_;
};

}  // namespace hwlib::future

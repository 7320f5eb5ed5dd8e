/*
 * Drives one user's gateway between an incoming and an outgoing queue. A receive thread decodes
 * commands and posts them to a strand, and RunOnce polls the io_context that executes them through
 * the service. The same turn then commits the database, whose after-commit callbacks send the
 * changed records, and notifies the command tracker. Flags shared with the receive thread are
 * atomic; cleaned_ and finish_ are plain and must stay off that thread. Init has to succeed before
 * the first RunOnce.
 */
#include "gateway/trade_future.h"

#include <cstdint>
#include <stdexcept>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>

#include "gateway/kdp_service.h"
#include "gateway/position_detail_calculator.h"
#include "process/process_data_serialize.h"
#include "process/process_record_layouts.h"

namespace hwlib::future {
namespace {

// The receive thread rechecks running_ after each wait, so the join in CleanUp can take about this
// long.
constexpr int kReceiveWaitMs = 100;
constexpr int kFlushLogAid = 47;

}  // namespace

struct TradeFuture::Strand {
  explicit Strand(boost::asio::io_context& io) : strand(boost::asio::make_strand(io)) {}
  boost::asio::strand<boost::asio::io_context::executor_type> strand;
};

// Queue names must match those the parent created: pid 1234 and key u1 give 1234_u1_msg_in and
// 1234_u1_msg_out.
TradeFuture::TradeFuture(boost::asio::io_context* io, const std::string& user_key,
                         const std::string& parent_pid, const FutureServiceOptions& options,
                         jotlog::Logger& logger)
    : io_(io),
      strand_(std::make_unique<Strand>(*io)),
      user_key_(user_key),
      parent_pid_(parent_pid),
      options_(options),
      node_db_(std::make_shared<FutureNodeDb>(true, 0)),
      tracker_(std::make_shared<CommandTracker>()),
      in_queue_name_(parent_pid + "_" + user_key + "_msg_in"),
      out_queue_name_(parent_pid + "_" + user_key + "_msg_out") {
  logger_ = logger.With("trade_future", reinterpret_cast<uintptr_t>(this)).With("user_key", user_key).Clone();
  receive_logger_ = logger_.Clone();
}

TradeFuture::~TradeFuture() {
  // Joining the receive thread comes first because it uses in_queue_. The views are then dropped
  // before out_queue_, which their callbacks write to.
  CleanUp();
  views_.clear();
  out_queue_.reset();
  in_queue_.reset();
  tracker_.reset();
  service_.reset();
  node_db_.reset();
  md_helper_.reset();
}

bool TradeFuture::Init() {
  logger_.Info("Init");
  flush_ = false;
  // A cleaned driver cannot be revived; setting exit_ makes a later RunOnce return 'E'.
  if (cleaned_) {
    exit_ = true;
    finish_ = true;
    logger_.With("fun", "Init").With("errmsg", "trade_ctp cleaned").Error("trade_ctp init fail");
    return false;
  }
  exit_ = false;
  finish_ = false;
  md_helper_ = std::make_shared<md::MdServiceShmHelper>(parent_pid_, logger_);
  if (!md_helper_->Init()) {
    logger_.With("fun", "Init").With("errmsg", "md helper init").Error("md helper init fail");
    return false;
  }
  CreateFutureService();
  in_queue_ = ProcessMessageQueue::Open(io_, in_queue_name_, receive_logger_);
  out_queue_ = ProcessMessageQueue::Open(io_, out_queue_name_, logger_);
  if (!in_queue_ || !out_queue_) {
    logger_.With("fun", "Init").Error("open message queue exception");
    return false;
  }
  // Set before the thread starts, otherwise its loop could see false and return at once.
  running_ = true;
  try {
    receive_thread_ = std::thread([this] { ReceiveBuffers(); });
  } catch (const std::exception& e) {
    running_ = false;
    logger_.With("fun", "Init").With("errmsg", e.what()).Error("trade_ctp start ReceiveMsg thread fail");
    return false;
  }
  InitViews();
  return true;
}

void TradeFuture::CreateFutureService() {
  service_ = kdp::KdpService::Create(io_, user_key_, options_, node_db_, md_helper_, logger_);
}

// T is the stored record and Base the part of it that is serialized. A null view_name creates a
// view without name or filter arguments.
template <typename T, typename Base>
void TradeFuture::Publish(const char* view_name, uint8_t type_id) {
  auto reader = node_db_->GetReader(0);
  std::shared_ptr<NodeDbView<T>> view =
      view_name ? reader->template CreateView<T>(view_name, true, nullptr)
                : reader->template CreateView<T>(nullptr, nullptr);
  const std::string name = std::to_string(reinterpret_cast<uintptr_t>(this));
  view->AfterCommit(name, [this, type_id](const std::shared_ptr<ContentNode<T>>& node, bool) {
    const auto& record = node->content;
    // A node without content sends nothing, so its batch changes are not sent either.
    if (!record || !out_queue_) return;
    ProcessBinarySerializer serializer;
    out_queue_->SendBuffer(serializer.Serialize(type_id, static_cast<const Base&>(*record)));
    // Positions send a second message after the record itself, carrying the batch changes under
    // the same key, and only when there are some.
    if constexpr (std::is_same_v<T, Position>) {
      std::vector<std::shared_ptr<PositionDetailChange>> changes;
      PositionDetailCalculator::CalcPositionDetailChange(node, &changes);
      if (!changes.empty()) {
        PositionDetailMessage message(record->GetKey(), std::move(changes));
        ProcessBinarySerializer detail_serializer;
        out_queue_->SendBuffer(detail_serializer.Serialize(POSITION_DETAIL_TYPE_ID, message));
      }
    }
  });
  // Holds the view for the driver's lifetime; its callback captures a raw this.
  views_.push_back(view);
}

void TradeFuture::InitViews() {
  Publish<Account, AccountBase>("keep_account", ACCOUNT_TYPE_ID);
  Publish<Position, PositionBase>("keep_position", POSITION_TYPE_ID);
  Publish<LoginContent, LoginContent>("keep_login", LOGIN_TYPE_ID);
  Publish<Order, OrderBase>("keep_order", ORDER_TYPE_ID);
  Publish<Trade, TradeBase>("keep_trade", TRADE_TYPE_ID);
  Publish<Rate, RateBase>(nullptr, RATE_TYPE_ID);
  Publish<Bank, Bank>(nullptr, BANK_TYPE_ID);
  Publish<TransferLog, TransferLog>(nullptr, TRANSFER_TYPE_ID);
  Publish<BankBalance, BankBalance>(nullptr, BANK_BALANCE_TYPE_ID);
  Publish<Notice, Notice>(nullptr, NOTICE_TYPE_ID);
  Publish<ExecOrder, ExecOrder>(nullptr, EXEC_ORDER_TYPE_ID);
  Publish<OptionSelfClose, OptionSelfClose>(nullptr, SELF_CLOSE_TYPE_ID);
  Publish<Quote, Quote>(nullptr, QUOTE_TYPE_ID);
}

void TradeFuture::ReceiveBuffers() {
  while (running_.load()) {
    Chunks chunks;
    std::string error;
    bool got = in_queue_->TimedReceive(kReceiveWaitMs, &chunks, &error);
    // Checked again after the wait, so a message that arrives during shutdown is dropped.
    if (!running_.load()) return;
    if (got) {
      ProcessRecvBuffers(chunks);
    } else if (!error.empty()) {
      receive_logger_.With("fun", "ReceiveMsg").With("errmsg", error).Error("ReceiveMsg exception!");
      // The text is written before the atomic flag, and RunOnce reads it only after seeing the
      // flag, so it never reads a half-written string.
      receive_error_ = error;
      receive_failed_ = true;
      return;
    }
  }
}

void TradeFuture::ProcessRecvBuffers(const Chunks& chunks) {
  if (chunks.empty()) return;
  // Byte 8 of the first chunk holds the message type. An exit message is recognised here without
  // being decoded as a command and only raises a flag; RunOnce does the cleanup.
  if (chunks[0][8] == EXIT_TYPE_ID) {
    exit_ = true;
    return;
  }
  auto command = ProcessDataSerialize::BufferToCommand(user_key_, chunks, receive_logger_);
  if (!command) return;
  if (command->aid == kFlushLogAid) {
    flush_ = true;
    receive_logger_.Info("flush log");
    return;
  }
  // Execution moves off the receive thread, and the strand runs commands one at a time in arrival
  // order. The lambda's copy of the pointer keeps the command alive until then.
  boost::asio::post(strand_->strand, [this, command] { ExecuteCommand(command); });
}

void TradeFuture::ExecuteCommand(const std::shared_ptr<UserCommand>& command) {
  // Commands still queued when CleanUp ran are ignored here.
  if (cleaned_ || !service_) return;
  // Tracking starts before execution, so a command that finishes inside the service call is
  // already registered.
  tracker_->TrackCommand(command, [this](std::shared_ptr<UserCommand> c) { OnCommandFinished(c); });
  service_->ExecuteCommand(command);
  logger_.With("req", jotlog::JsonRawMessage<std::string>(command->ToJson())).Info("ExecuteCommand");
}

void TradeFuture::OnCommandFinished(const std::shared_ptr<UserCommand>& command) {
  if (!command->IsFinished()) return;
  logger_.With("req", jotlog::JsonRawMessage<std::string>(command->ToJson())).Info("TrackCommand finished");
  out_queue_->SendBuffer(ProcessDataSerialize::CommandToBuffer(command, logger_));
  // A failed command with one of these aids ends the driver. finish_ is used instead of exit_ so
  // that the reply just queued can still go out.
  if (command->result_code != 0 && (command->aid == 1 || command->aid == 20)) finish_ = true;
}

char TradeFuture::RunOnce() {
  // Exit is tested before a receive failure, so a requested exit ends with 'E' rather than an
  // exception.
  if (exit_.load()) {
    CleanUp();
    return 'E';
  }
  if (receive_failed_.load()) {
    CleanUp();
    throw std::runtime_error("receive thread failed: " + receive_error_);
  }
  io_->poll();
  // poll() leaves the context stopped once it runs out of work; without restart() later polls
  // would return immediately and posted commands would never run.
  io_->restart();
  if (service_) service_->RunOnce();
  // Committing after the service's turn and before the responses publishes the turn's record
  // changes ahead of the command results.
  node_db_->CommitTransaction();
  if (service_) service_->ResponseCommand();
  tracker_->NotifyAll();
  // Waits, over several turns if needed, until the outgoing queue has nothing left in transit.
  if (finish_ && out_queue_ && !out_queue_->IsSending()) {
    CleanUp();
    return 'E';
  }
  // The exchange clears the request, so several flushes asked for between two turns yield a single
  // 'F'.
  if (flush_.exchange(false)) return 'F';
  return '0';
}

void TradeFuture::CleanUp() {
  logger_.Info("clean up");
  if (cleaned_) return;
  cleaned_ = true;
  running_ = false;
  // Joined before the service is cleaned up, so no further command is posted from then on. This
  // must not run on the receive thread, which cannot join itself.
  if (receive_thread_.joinable()) receive_thread_.join();
  if (service_) service_->CleanUp();
}

}  // namespace hwlib::future

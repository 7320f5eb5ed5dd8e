#include "trading_client/gateway_processes.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <chrono>
#include <cstring>
#include <deque>
#include <filesystem>
#include <map>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "base/date_time.h"
#include "jotlog/jotlog.h"
#include "model/model_future.h"
#include "model/model_future_command.h"
#include "model/model_md.h"
#include "process/md_shm_writer.h"
#include "process/model_shm.h"
#include "process/process_data_serialize.h"
#include "process/process_message_queue.h"
#include "process/process_record_layouts.h"
#include "trading_client/trading_node_db.h"

extern char** environ;

namespace hwlib {
namespace {

using namespace future;

constexpr int64_t kHourNs = 3'600'000'000'000;
constexpr char kShmDir[] = "/dev/shm";
// Objects taken from one out-queue per Poll, so that a flooding child cannot hold the
// main thread.
constexpr int kMaxObjectsPerPoll = 20000;

Chunks ExitRequest() {
  Chunks chunks(1);
  chunks[0].fill(0);
  chunks[0][0] = 1;
  chunks[0][8] = EXIT_TYPE_ID;
  return chunks;
}

double Or(double value, double fallback) { return std::isnan(value) ? fallback : value; }

// flock without waiting, through interruptions: 0 or errno.
int TryLock(int fd) {
  for (;;) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) return 0;
    if (errno != EINTR) return errno;
  }
}

// Whether path still names the file fd is open on: a lock file removed (or replaced) after it
// was opened proves nothing.
bool StillNamed(int fd, const std::string& path) {
  struct stat open_st {}, named_st {};
  return fstat(fd, &open_st) == 0 && lstat(path.c_str(), &named_st) == 0 && open_st.st_dev == named_st.st_dev &&
         open_st.st_ino == named_st.st_ino;
}

// The lock file of the entries of the server with process id text owner in dir.
std::string OwnerLockPath(const std::string& dir, const std::string& owner) {
  return dir + "/" + owner + kGatewayOwnerSuffix;
}

// The flock a server keeps on its owner lock file for as long as its entries may exist: the
// kernel ends it however the server ends, so a sweeper that can take it knows the owner is gone.
// A process id names no process of another pid namespace, hence the lock and not kill(pid, 0).
class OwnerLock {
 public:
  OwnerLock() = default;
  OwnerLock(const OwnerLock&) = delete;
  OwnerLock& operator=(const OwnerLock&) = delete;
  ~OwnerLock() { Release(); }

  // Creates and locks path (taking over the file of a holder that is gone). False with *error
  // while another process holds it: a server of the same process id in another pid namespace,
  // whose entries have this server's names.
  bool Take(const std::string& path, std::string* error) {
    Release();
    // A sweeper holds a free lock only while it removes a gone owner's entries: a moment.
    for (int tries = 0; tries < 40; ++tries) {
      const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0600);
      if (fd < 0) {
        *error = "cannot open " + path + ": " + std::strerror(errno);
        return false;
      }
      const int lock_error = TryLock(fd);
      if (lock_error == 0 && StillNamed(fd, path)) {
        fd_ = fd;
        path_ = path;
        return true;
      }
      close(fd);
      if (lock_error != 0 && lock_error != EWOULDBLOCK) {
        *error = "cannot lock " + path + ": " + std::strerror(lock_error);
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    *error = path + " is held by another process (a server with this process id in another pid namespace)";
    return false;
  }

  bool Held() const { return fd_ >= 0; }
  // Whether the lock file is still in place: one removed by hand proves nothing to a sweeper.
  bool Intact() const { return fd_ >= 0 && StillNamed(fd_, path_); }

  // Removes the lock file and ends the lock: only once the entries it covers are gone.
  void Release() {
    if (fd_ < 0) return;
    if (StillNamed(fd_, path_)) unlink(path_.c_str());
    close(fd_);
    fd_ = -1;
  }

 private:
  std::string path_;
  int fd_ = -1;
};

shm::ShmInstrument ToShm(const md::Instrument& ins) {
  shm::ShmInstrument s;
  shm::AssignShmString(&s.symbol, ins.symbol);
  shm::AssignShmString(&s.exchange_id, ins.ExchangeID());
  shm::AssignShmString(&s.instrument_id, ins.InstrumentID());
  shm::AssignShmString(&s.product_id, ins.ProductID());
  // Keys of unset links are empty views without storage: copied as texts.
  shm::AssignShmString(&s.leg1_symbol, std::string(ins.base->leg1.key));
  shm::AssignShmString(&s.leg2_symbol, std::string(ins.base->leg2.key));
  shm::AssignShmString(&s.underlying_symbol, std::string(ins.base->underlying.key));
  s.product_class = static_cast<uint8_t>(ins.ProductClass());
  s.option_class = static_cast<uint8_t>(ins.option_class);
  s.trade_status = static_cast<uint8_t>(ins.trade_status);
  s.volume_multiple = ins.VolumeMultiple();
  s.writer_value_464 = ins.upper_limit;
  s.writer_value_472 = ins.lower_limit;
  s.writer_value_480 = ins.PriceTick();
  s.last_price = ins.last_price;
  s.writer_values_496[0] = ins.ask_price.empty() ? kRecordNaN : ins.ask_price[0];
  s.writer_values_496[1] = ins.bid_price.empty() ? kRecordNaN : ins.bid_price[0];
  s.pre_settlement_price = ins.pre_settlement;
  s.writer_price_520 = ins.settlement;
  s.strike_price = ins.strike_price;
  s.writer_values_536[0] = ins.pre_close;
  s.writer_values_536[1] = Or(ins.base->margin, kRecordNaN);
  s.quote_time = ins.datetime;
  return s;
}

struct Gateway {
  enum class State { kRunning, kWaitingRestart, kGaveUp };

  std::string key;
  State state = State::kRunning;
  pid_t pid = -1;
  const md::MdShmWriter* segment = nullptr;  // the one it opened
  std::shared_ptr<ProcessMessageQueue> in;
  std::shared_ptr<ProcessMessageQueue> out;
  // The latest login, sent again to a restarted child.
  Chunks login;
  // Commands handed to the child, by command id, until their reply comes.
  std::map<std::string, std::shared_ptr<UserCommand>> pending;
  std::deque<int64_t> restarts;  // times of the restarts within the last hour
  int64_t restart_at = 0;
  // Trades whose order has not arrived yet, by order key.
  std::map<std::string, std::vector<std::string>> unlinked_trades;
};

class GatewayProcessesImpl : public GatewayProcesses {
 public:
  GatewayProcessesImpl(const GatewayProcessOptions& options, std::shared_ptr<TradingNodeDb> db,
                       jotlog::Logger& logger)
      : options_(options),
        db_(std::move(db)),
        logger_(logger.With("c2", "gateway_processes").Clone()),
        pid_text_(std::to_string(getpid())) {
    if (!options_.clock) options_.clock = [] { return NowAsEpochNano(); };
    RemoveStaleGatewayEntries(kShmDir, logger_);
  }

  ~GatewayProcessesImpl() override { CleanUp(); }

  bool Submit(const std::shared_ptr<FutureCommand>& command) override {
    if (cleaned_ || !command) return false;
    const std::string key = command->user_key;
    if (std::dynamic_pointer_cast<ReqLogin>(command)) return SubmitLogin(key, command);
    auto it = gateways_.find(key);
    if (it == gateways_.end() || it->second->state == Gateway::State::kGaveUp) return false;
    Gateway& gw = *it->second;
    if (gw.state == Gateway::State::kWaitingRestart) {
      SetCommandFinished(command, -2, "hwlib: 网关进程重启中");
      return true;
    }
    Send(gw, command);
    return true;
  }

  void Poll(TradingNodeDb& db) override {
    if (cleaned_) return;
    io_.poll();
    io_.restart();
    const int64_t now = options_.clock();
    for (auto it = gateways_.begin(); it != gateways_.end();) {
      Gateway& gw = *it->second;
      if (gw.state == Gateway::State::kRunning) {
        Drain(gw, db, false);
        int status = 0;
        const pid_t reaped = gw.pid > 0 ? waitpid(gw.pid, &status, WNOHANG) : 0;
        // Reaped by someone else (ECHILD): how it ended is unknown, so it counts as a crash.
        if (reaped < 0 && errno == ECHILD) status = 1 << 8;
        if (reaped == gw.pid || (reaped < 0 && errno == ECHILD)) {
          // What it wrote before it ended, all of it: the queues go with it. Its login states
          // may share this commit, which ends in the account's disconnection anyway.
          Drain(gw, db, true);
          gw.pid = -1;
          if (OnExit(gw, status, now, db)) {
            it = gateways_.erase(it);
            continue;
          }
        }
      } else if (gw.state == Gateway::State::kWaitingRestart && now >= gw.restart_at) {
        Restart(gw, now, db);
      }
      ++it;
    }
  }

  void CleanUp() override {
    if (cleaned_) return;
    cleaned_ = true;
    for (auto& [key, gw] : gateways_) {
      if (gw->pid > 0 && gw->in) gw->in->SendBuffer(ExitRequest());
    }
    io_.poll();
    io_.restart();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(options_.exit_wait_ms);
    while (true) {
      bool alive = false;
      for (auto& [key, gw] : gateways_) {
        if (gw->pid <= 0) continue;
        if (waitpid(gw->pid, nullptr, WNOHANG) == gw->pid) {
          gw->pid = -1;
        } else {
          alive = true;
        }
      }
      if (!alive || std::chrono::steady_clock::now() >= deadline) break;
      io_.poll();
      io_.restart();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    for (auto& [key, gw] : gateways_) {
      if (gw->pid > 0) {
        logger_.With("fun", "CleanUp").With("user_key", key).With("pid", gw->pid)
            .Warning("gateway did not exit; killed");
        kill(gw->pid, SIGKILL);
        waitpid(gw->pid, nullptr, 0);
        gw->pid = -1;
      }
      CloseQueues(*gw);
      gw->pending.clear();
    }
    gateways_.clear();
    instrument_view_.reset();
    md_.clear();
    owner_lock_.Release();
  }

  pid_t ChildPid(const std::string& user_key) const override {
    auto it = gateways_.find(user_key);
    return it == gateways_.end() ? -1 : it->second->pid;
  }

 private:
  bool SubmitLogin(const std::string& key, const std::shared_ptr<FutureCommand>& command) {
    if (!IsSafeGatewayKey(key)) {
      SetCommandFinished(command, -1, "hwlib: 账户键含有非法字符");
      return true;
    }
    // Before the first entry of ours is made: no sweeper may see one without its lock.
    if (!EnsureOwnerLock()) {
      SetCommandFinished(command, -1, "hwlib: 共享内存名称被另一进程占用");
      return true;
    }
    if (!EnsureMdSegment()) {
      SetCommandFinished(command, -1, "hwlib: 行情共享内存创建失败");
      return true;
    }
    auto& slot = gateways_[key];
    if (!slot) {
      slot = std::make_unique<Gateway>();
      slot->key = key;
      slot->state = Gateway::State::kGaveUp;  // not started yet
    }
    Gateway& gw = *slot;
    if (gw.state != Gateway::State::kRunning) {
      // A login from the caller starts a stopped or waiting child at once.
      std::string error;
      if (!Start(gw, &error)) {
        logger_.With("fun", "SubmitLogin").With("user_key", key).With("errmsg", error)
            .Error("gateway start fail");
        SetCommandFinished(command, -1, "hwlib: 网关进程启动失败");
        CloseQueues(gw);
        gateways_.erase(key);
        return true;
      }
    }
    gw.login = Send(gw, command);
    return true;
  }

  // Hands the command to the child; its reply finishes it in a later Poll. Returns its chunks.
  Chunks Send(Gateway& gw, const std::shared_ptr<UserCommand>& command) {
    if (command->command_id.empty() || gw.pending.count(command->command_id) > 0) {
      command->command_id = "jr" + std::to_string(++sequence_);
    }
    Chunks chunks = ProcessDataSerialize::CommandToBuffer(command, logger_);
    if (chunks.empty()) {
      SetCommandFinished(command, -1, "hwlib: 不支持的指令");
      return chunks;
    }
    gw.pending[command->command_id] = command;
    gw.in->SendBuffer(chunks);
    return chunks;
  }

  bool Start(Gateway& gw, std::string* error) {
    CloseQueues(gw);
    // What vanished since the last start (an operator's rm, an earlier version's sweep) is made
    // again first: a gateway that cannot open the segment exits at once.
    if (!EnsureOwnerLock()) {
      *error = owner_error_;
      return false;
    }
    if (!EnsureMdSegment()) {
      *error = "market data segment: " + md_error_;
      return false;
    }
    gw.in = ProcessMessageQueue::Create(&io_, pid_text_ + "_" + gw.key + "_msg_in", options_.in_queue_messages, logger_);
    gw.out = ProcessMessageQueue::Create(&io_, pid_text_ + "_" + gw.key + "_msg_out", options_.out_queue_messages, logger_);
    if (!gw.in || !gw.out) {
      *error = "message queue";
      return false;
    }
    gw.pid = Spawn(gw.key, error);
    if (gw.pid <= 0) return false;
    gw.segment = md_.back().get();
    DropUnreadSegments();
    gw.state = Gateway::State::kRunning;
    logger_.With("fun", "Start").With("user_key", gw.key).With("pid", gw.pid).Info("gateway started");
    return true;
  }

  // Starts <program> <key> <our pid> <options> with no descriptor but 0-2 and the access
  // token in its environment (never on the command line, which every local user can read).
  pid_t Spawn(const std::string& key, std::string* error) {
    std::vector<std::string> args = {options_.program, key, pid_text_, EncodeStartOptions(options_.service)};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const std::string token_prefix = std::string(kAccessTokenEnv) + "=";
    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e) {
      if (std::strncmp(*e, token_prefix.c_str(), token_prefix.size()) != 0) env.emplace_back(*e);
    }
    if (!options_.service.access_token.empty()) env.push_back(token_prefix + options_.service.access_token);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, options_.program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
      *error = std::strerror(rc);
      return -1;
    }
    return pid;
  }

  // After the child ended: true when the gateway is to be forgotten.
  bool OnExit(Gateway& gw, int status, int64_t now, TradingNodeDb& db) {
    const bool normal = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    CloseQueues(gw);
    gw.segment = nullptr;
    DropUnreadSegments();
    FailPending(gw, kGatewayExitedMsg);
    logger_.With("fun", "OnExit").With("user_key", gw.key)
        .With("exit_status", WIFEXITED(status) ? WEXITSTATUS(status) : -1)
        .With("signal", WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    if (normal) {
      logger_.Info("gateway exited");
      // No session serves the account any more: its records are not whole until the next
      // gateway's snapshot says so.
      MarkDisconnected(gw.key, kGatewayExitedMsg, db);
      return true;
    }
    logger_.Error("gateway crashed");
    MarkDisconnected(gw.key, "hwlib: 网关进程异常退出", db);
    while (!gw.restarts.empty() && now - gw.restarts.front() >= kHourNs) gw.restarts.pop_front();
    if (static_cast<int>(gw.restarts.size()) >= options_.restarts_per_hour) {
      logger_.With("fun", "OnExit").With("user_key", gw.key).Error("gateway restarted too often; given up");
      gw.state = Gateway::State::kGaveUp;
      return false;
    }
    gw.state = Gateway::State::kWaitingRestart;
    gw.restart_at = now + options_.restart_delay_ns;
    return false;
  }

  void Restart(Gateway& gw, int64_t now, TradingNodeDb& db) {
    gw.restarts.push_back(now);
    std::string error;
    if (!Start(gw, &error)) {
      logger_.With("fun", "Restart").With("user_key", gw.key).With("errmsg", error).Error("gateway restart fail");
      CloseQueues(gw);
      gw.pid = -1;
      OnExit(gw, 1 << 8, now, db);  // counts as another crash
      return;
    }
    // The login again; its reply has no caller waiting.
    gw.in->SendBuffer(gw.login);
  }

  void FailPending(Gateway& gw, const std::string& msg) {
    auto pending = std::move(gw.pending);
    gw.pending.clear();
    for (auto& [id, command] : pending) SetCommandFinished(command, -2, msg);
  }

  void CloseQueues(Gateway& gw) {
    if (gw.in) gw.in->CleanUp();
    if (gw.out) gw.out->CleanUp();
    gw.in.reset();
    gw.out.reset();
  }

  void MarkDisconnected(const std::string& key, const char* msg, TradingNodeDb& db) {
    auto node = db.GetReader(0)->GetNode<LoginContent>(key);
    if (!node || !node->content) return;
    db.ReplaceRecord<LoginContent>(key, [msg](std::shared_ptr<LoginContent> r) {
      r->session_status = SessionStatus::DISCONNECTED;
      r->status_msg = msg;
    });
  }

  // Applies what the child wrote. A login record ends the turn's share (unless all is taken):
  // each login state reaches a commit of the client's own, so that whoever follows the
  // account's records sees a session not whole yet before it is whole, even when the child
  // wrote both before this poll. all: whatever the queue can hold.
  void Drain(Gateway& gw, TradingNodeDb& db, bool all) {
    const int most = all ? std::max(kMaxObjectsPerPoll, options_.out_queue_messages) : kMaxObjectsPerPoll;
    for (int n = 0; gw.out && n < most; ++n) {
      Chunks chunks;
      std::string error;
      if (!gw.out->TryReceive(&chunks, &error)) break;
      const uint8_t type = TypeIdOf(chunks);
      if (ProcessDataSerialize::IsDataBuffer(type)) {
        ApplyRecord(gw, type, chunks, db);
        if (type == LOGIN_TYPE_ID && !all) break;
      } else {
        ApplyReply(gw, chunks);
      }
    }
  }

  void ApplyReply(Gateway& gw, const Chunks& chunks) {
    auto reply = ProcessDataSerialize::BufferToCommand(gw.key, chunks, logger_);
    auto typed = std::dynamic_pointer_cast<FutureCommand>(reply);
    if (!typed) return;
    if (typed->user_key != gw.key) {
      logger_.With("fun", "ApplyReply").With("user_key", gw.key).With("aid", reply->aid)
          .Warning("reply for another account dropped");
      return;
    }
    auto it = gw.pending.find(reply->command_id);
    if (it == gw.pending.end()) {
      // A restarted child's login, or a command already failed when its child ended.
      logger_.With("fun", "ApplyReply").With("user_key", gw.key).With("aid", reply->aid)
          .With("result_code", reply->result_code).Info("reply without a waiting command");
      return;
    }
    auto command = it->second;
    if (!ProcessDataSerialize::BufferIntoCommand(chunks, command.get(), logger_)) return;
    if (command->IsFinished() || reply->status == UserCommand::FINISHED) {
      gw.pending.erase(it);
      SetCommandFinished(command, command->result_code, command->result_msg);
    }
  }

  template <typename Wire>
  bool Decode(const Gateway& gw, const Chunks& chunks, Wire* record) {
    ProcessBinarySerializer serializer;
    std::string error;
    if (!serializer.Deserialize(chunks, record, &error)) {
      logger_.With("fun", "ApplyRecord").With("user_key", gw.key).With("errmsg", error).Error("bad record message");
      return false;
    }
    // A child writes only its own account's records.
    if (std::string(record->user_key) != gw.key) {
      logger_.With("fun", "ApplyRecord").With("user_key", gw.key).With("record_user_key", std::string(record->user_key))
          .Warning("record of another account dropped");
      return false;
    }
    return true;
  }

  // Stores the record part that crossed the queue, keeping the links of the stored one.
  template <typename T, typename Wire = T>
  std::shared_ptr<ContentNode<T>> Store(Gateway& gw, const Chunks& chunks, TradingNodeDb& db,
                                        const std::function<void(T&)>& link = nullptr) {
    Wire wire;
    if (!Decode(gw, chunks, &wire)) return nullptr;
    return db.ReplaceRecord<T>(wire.GetKey(), [&](std::shared_ptr<T> r) {
      static_cast<Wire&>(*r) = wire;
      if (link) link(*r);
    });
  }

  void ApplyRecord(Gateway& gw, uint8_t type, const Chunks& chunks, TradingNodeDb& db) {
    switch (type) {
      case LOGIN_TYPE_ID: Store<LoginContent>(gw, chunks, db); break;
      case ACCOUNT_TYPE_ID: Store<Account, AccountBase>(gw, chunks, db); break;
      case POSITION_TYPE_ID: Store<Position, PositionBase>(gw, chunks, db); break;
      case ORDER_TYPE_ID: StoreOrder(gw, chunks, db); break;
      case TRADE_TYPE_ID: StoreTrade(gw, chunks, db); break;
      case RATE_TYPE_ID: Store<Rate, RateBase>(gw, chunks, db); break;
      case BANK_TYPE_ID: Store<Bank>(gw, chunks, db); break;
      case TRANSFER_TYPE_ID: Store<TransferLog>(gw, chunks, db); break;
      case BANK_BALANCE_TYPE_ID: Store<BankBalance>(gw, chunks, db); break;
      case NOTICE_TYPE_ID: Store<Notice>(gw, chunks, db); break;
      case EXEC_ORDER_TYPE_ID: Store<ExecOrder>(gw, chunks, db); break;
      case SELF_CLOSE_TYPE_ID: Store<OptionSelfClose>(gw, chunks, db); break;
      case QUOTE_TYPE_ID: Store<Quote>(gw, chunks, db); break;
      default:
        // Position details: the kdp back end keeps no open batches, so nothing here reads them.
        break;
    }
  }

  void StoreOrder(Gateway& gw, const Chunks& chunks, TradingNodeDb& db) {
    auto reader = db.GetReader(0);
    auto order = Store<Order, OrderBase>(gw, chunks, db, [&](Order& r) {
      if (!r.ins_pointer.node) r.ins_pointer = reader->GetNode<md::Instrument>(r.Symbol());
    });
    if (!order) return;
    auto waiting = gw.unlinked_trades.find(order->key);
    if (waiting == gw.unlinked_trades.end()) return;
    for (const auto& trade_key : waiting->second) {
      if (!reader->GetNode<Trade>(trade_key)) continue;
      db.ReplaceRecord<Trade>(trade_key, [&](std::shared_ptr<Trade> t) { t->order_pointer = order; });
    }
    gw.unlinked_trades.erase(waiting);
  }

  // A trade points to its order; one that comes before its order is linked when the order does.
  void StoreTrade(Gateway& gw, const Chunks& chunks, TradingNodeDb& db) {
    auto reader = db.GetReader(0);
    std::string order_key;
    auto trade = Store<Trade, TradeBase>(gw, chunks, db, [&](Trade& r) {
      order_key = OrderBase::MakeKey(std::string(r.user_key), r.order_id);
      auto order = reader->GetNode<Order>(order_key);
      if (order && order->content) r.order_pointer = order;
    });
    if (trade && !trade->content->order_pointer.node) gw.unlinked_trades[order_key].push_back(trade->key);
  }

  // Holds the owner lock of this server's entries, taking it again when its file was removed;
  // false (logged) while another process holds it.
  bool EnsureOwnerLock() {
    if (owner_lock_.Intact()) return true;
    const bool had = owner_lock_.Held();
    std::string error;
    if (!owner_lock_.Take(OwnerLockPath(kShmDir, pid_text_), &error)) {
      if (error != owner_error_) {
        logger_.With("fun", "EnsureOwnerLock").With("errmsg", error).Error("shared memory names not ours; no gateway starts");
      }
      owner_error_ = error;
      return false;
    }
    owner_error_.clear();
    if (had) logger_.With("fun", "EnsureOwnerLock").Warning("shared memory owner lock file was removed; made again");
    return true;
  }

  // The segment the children read, created at the first login and made again before a start
  // once its names vanished, filled with every instrument and product and then kept current by a
  // view on the instruments. A segment whose names vanished stays written while a gateway that
  // opened it runs.
  bool EnsureMdSegment() {
    if (!md_.empty() && md_.back()->Intact()) return true;
    std::string error;
    auto writer = md::MdShmWriter::Create(pid_text_, options_.md_segment_bytes, &error);
    if (!writer) {
      logger_.With("fun", "EnsureMdSegment").With("errmsg", error).Error("market data segment create fail");
      md_error_ = error;
      return false;
    }
    if (!md_.empty()) logger_.With("fun", "EnsureMdSegment").Warning("market data segment was removed; made again");
    md_.push_back(std::move(writer));
    auto reader = db_->GetReader(0);
    std::map<std::string, std::vector<std::string>> products;
    for (const auto& [key, node] : reader->GetNodeMap<md::Instrument>()) {
      if (!node->content) continue;
      PutInstrument(*md_.back(), *node->content);
      products[node->content->ProductID() + "." + node->content->ExchangeID()].push_back(node->content->symbol);
    }
    for (const auto& [key, node] : reader->GetNodeMap<md::Product>()) {
      if (!node->content) continue;
      const auto& p = *node->content;
      md_.back()->PutProduct(p.ExchangeID(), p.ProductID(), products[p.ProductID() + "." + p.ExchangeID()]);
    }
    if (!instrument_view_) {
      instrument_view_ = reader->CreateView<md::Instrument>(nullptr, nullptr);
      instrument_view_->AfterCommit("gateway_md", [this](const std::shared_ptr<ContentNode<md::Instrument>>& node, bool) {
        if (!node || !node->content) return;
        for (auto& segment : md_) PutInstrument(*segment, *node->content);
      });
    }
    return true;
  }

  // Forgets the earlier segments that no running gateway reads.
  void DropUnreadSegments() {
    for (auto it = md_.begin(); !md_.empty() && it != md_.end() - 1;) {
      const bool read = std::any_of(gateways_.begin(), gateways_.end(), [&](const auto& entry) {
        return entry.second->pid > 0 && entry.second->segment == it->get();
      });
      it = read ? it + 1 : md_.erase(it);
    }
  }

  void PutInstrument(md::MdShmWriter& segment, const md::Instrument& ins) {
    if (ins.symbol.empty()) return;
    if (!segment.PutInstrument(ToShm(ins)) && !segment_full_logged_) {
      segment_full_logged_ = true;
      logger_.With("fun", "PutInstrument").With("symbol", ins.symbol).Error("market data segment full");
    }
  }

  GatewayProcessOptions options_;
  std::shared_ptr<TradingNodeDb> db_;
  jotlog::Logger logger_;
  const std::string pid_text_;
  boost::asio::io_context io_;
  std::map<std::string, std::unique_ptr<Gateway>> gateways_;
  OwnerLock owner_lock_;
  std::string owner_error_;  // why the owner lock is not held
  // The segment's writers, the current one last.
  std::vector<std::unique_ptr<md::MdShmWriter>> md_;
  std::string md_error_;
  std::shared_ptr<NodeDbView<md::Instrument>> instrument_view_;
  uint64_t sequence_ = 0;
  bool segment_full_logged_ = false;
  bool cleaned_ = false;
};

}  // namespace

std::shared_ptr<GatewayProcesses> GatewayProcesses::Create(const GatewayProcessOptions& options,
                                                           std::shared_ptr<TradingNodeDb> db,
                                                           jotlog::Logger& logger) {
  if (!db) return nullptr;
  return std::make_shared<GatewayProcessesImpl>(options, std::move(db), logger);
}

size_t RemoveStaleGatewayEntries(const std::string& dir, jotlog::Logger& logger) {
  static const char* const kSuffixes[] = {"_msg_in",
                                          "_msg_out",
                                          shm::kShmSuffix,
                                          shm::kShmInstrumentMutexSuffix,
                                          shm::kShmProductMutexSuffix,
                                          kGatewayOwnerSuffix};
  namespace fs = std::filesystem;
  // Collected first, by owner, and removed afterwards: removing entries while reading a tmpfs
  // directory can make the reading skip others.
  std::map<std::string, std::vector<fs::path>> by_owner;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (name.rfind("sem.", 0) == 0) name.erase(0, 4);  // a named semaphore's file
    const size_t digits = name.find_first_not_of("0123456789");
    if (digits == 0 || digits == std::string::npos || digits > 9 || name[digits] != '_') continue;
    bool ours = false;
    for (const char* suffix : kSuffixes) {
      const size_t n = std::strlen(suffix);
      ours = ours || (name.size() >= digits + n && name.compare(name.size() - n, n, suffix) == 0);
    }
    if (ours) by_owner[name.substr(0, digits)].push_back(it->path());
  }
  const std::string self = std::to_string(getpid());
  size_t removed = 0;
  for (const auto& [owner, entries] : by_owner) {
    if (owner == self) continue;
    // Gone only when its lock can be taken. No lock file: a server of an earlier version, one of
    // another pid namespace that our kill(pid, 0) cannot see among them; nothing proves it gone.
    const std::string lock_path = OwnerLockPath(dir, owner);
    const int fd = open(lock_path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) continue;
    if (TryLock(fd) != 0 || !StillNamed(fd, lock_path)) {
      close(fd);
      continue;
    }
    for (const auto& path : entries) {
      if (path == fs::path(lock_path)) continue;
      std::error_code remove_ec;
      if (fs::remove(path, remove_ec)) {
        ++removed;
        logger.With("fun", "RemoveStaleGatewayEntries").With("name", path.filename().string())
            .Info("stale shared memory removed");
      }
    }
    // Last, still locked: a server that takes the file over meanwhile finds it gone and makes its own.
    if (unlink(lock_path.c_str()) == 0) ++removed;
    close(fd);
  }
  return removed;
}

bool IsSafeGatewayKey(const std::string& user_key) {
  if (user_key.empty() || user_key.size() > 64) return false;
  for (char c : user_key) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                    c == '|' || c == '.' || c == '-';
    if (!ok) return false;
  }
  return true;
}

}  // namespace hwlib

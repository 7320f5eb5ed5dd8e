/*
 * Runs user commands for a trading client from a polled loop, with no thread of its own in the
 * code here. Send and Request put commands in a queue; each RunOnce dispatches that queue, polls
 * the gateway link, ticks the local market data feed, commits the database and then runs
 * completions. Market data commands are carried out at once by the feed, while futures commands go
 * to the link, if there is one, and stay in flight until they finish or pass their deadline.
 * SyncRequest turns this into a blocking call by driving RunOnce itself.
 */
#include "trading_client/jr_api.h"

#include <atomic>
#include <chrono>
#include <deque>
#include <map>
#include <thread>
#include <utility>
#include <vector>

#include "base/date_time.h"
#include "jotlog/jotlog.h"
#include "model/model_future_command.h"
#include "model/model_md_command.h"
#include "trading_client/gateway_processes.h"
#include "trading_client/local_md_feed.h"
#include "trading_client/trading_node_db.h"

namespace hwlib {
namespace {

constexpr int64_t kMilli = 1'000'000;

// Hands out one shared handle per instrument key. The map holds only weak pointers, so a
// subscription lasts as long as some caller keeps its handle.
class QuoteSubscriberImpl : public md::QuoteSubscriber {
 public:
  std::shared_ptr<QuoteHandle> SubscribeQuote(const std::shared_ptr<ContentNode<md::Instrument>>& node) override {
    if (!node) return nullptr;
    // Creates an empty slot for a new key. An expired slot stays in the map and is refilled here
    // by the next subscription, so IsSubscribed must test expiry as well as presence.
    auto& weak = handles_[node->key];
    auto handle = weak.lock();
    if (!handle) {
      handle = std::make_shared<QuoteHandle>(node->key);
      weak = handle;
    }
    return handle;
  }

  bool IsSubscribed(const std::string& symbol) const override {
    auto it = handles_.find(symbol);
    return it != handles_.end() && !it->second.expired();
  }

 private:
  std::map<std::string, std::weak_ptr<QuoteHandle>> handles_;
};

class JrApiImpl : public JrApi {
 public:
  JrApiImpl(const JrApiOptions& options, jotlog::Logger& logger)
      : options_(options),
        logger_(logger.With("c2", "jr_api").Clone()),
        db_(std::make_shared<TradingNodeDb>(true, 0)),
        subscriber_(std::make_shared<QuoteSubscriberImpl>()) {
    // Must come before the feed and gateway are built, since both are given this clock. Deadlines
    // are measured with it too.
    if (!options_.clock) options_.clock = [] { return NowAsEpochNano(); };
    feed_ = std::make_unique<LocalMdFeed>(
        *db_, logger_,
        LocalMdFeedOptions{options_.config_directory, options_.md_quote_file, options_.md_always_open, options_.clock});
    db_->ReplaceRecord<md::Session>(md::Session::MakeKey(), [](std::shared_ptr<md::Session> s) { s->status = 1; });
    db_->CommitTransaction();
    // With an empty run directory link_ stays null, and futures commands finish with -1 until
    // SetGatewayLink supplies one.
    if (!options_.run_directory.empty()) {
      GatewayProcessOptions gateway;
      gateway.service = options_;
      gateway.program = options_.run_directory + "/hwlib_kdp";
      gateway.clock = options_.clock;
      link_ = GatewayProcesses::Create(gateway, db_, logger_);
    }
  }

  ~JrApiImpl() override {
    if (link_) link_->CleanUp();
  }

  void RunOnce(int wait_ms) override {
    if (stopped_) return;
    // Sleeps only when idle; queued or in-flight commands skip the wait.
    if (wait_ms > 0 && incoming_.empty() && in_flight_.empty()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(wait_ms));
    }
    // Detaches the queue first, so a command queued while this batch is being dispatched waits for
    // the next round.
    std::deque<Pending> batch;
    batch.swap(incoming_);
    for (auto& pending : batch) Dispatch(std::move(pending));
    if (link_) link_->Poll(*db_);
    feed_->Tick();
    // The commit comes before the completions, so callbacks run after this round's changes from
    // the link and the feed are committed.
    db_->CommitTransaction();
    CompleteFinished();
  }

  std::shared_ptr<TradingNodeDb> GetNodeDb() override { return db_; }

  void Send(std::shared_ptr<UserCommand> command) override { Queue(std::move(command), Completion()); }

  void Request(std::shared_ptr<UserCommand> command, Completion completion) override {
    Queue(std::move(command), std::move(completion));
  }

  std::shared_ptr<md::QuoteSubscriber> GetQuoteSubscriber() override { return subscriber_; }

  void SetGatewayLink(std::shared_ptr<GatewayLink> link) override {
    // Setting the link already in use must not clean it up; a different or null one retires the
    // old link first.
    if (link_ && link_ != link) link_->CleanUp();
    link_ = std::move(link);
  }

  // Works only while the command is still queued; once dispatched, the result is false and the
  // command is left alone. A withdrawn command finishes with -1 and moves to in_flight_
  // undispatched, so its completion still runs in a later CompleteFinished.
  bool Withdraw(const std::shared_ptr<UserCommand>& command, const std::string& msg) override {
    for (auto it = incoming_.begin(); it != incoming_.end(); ++it) {
      if (it->command != command) continue;
      SetCommandFinished(command, -1, msg);
      in_flight_.push_back(std::move(*it));
      incoming_.erase(it);
      return true;
    }
    return false;
  }

  // Queued and in-flight entries are dropped without running their completions. Resetting link_
  // keeps the destructor from cleaning it up a second time.
  void CleanUp() override {
    stopped_ = true;
    incoming_.clear();
    in_flight_.clear();
    if (link_) link_->CleanUp();
    link_.reset();
  }

 private:
  struct Pending {
    std::shared_ptr<UserCommand> command;
    Completion completion;
    int64_t deadline = 0;
  };

  void Queue(std::shared_ptr<UserCommand> command, Completion completion) {
    if (!command) return;
    // After a stop the command finishes immediately and its completion is not called; SyncRequest
    // detects this through IsFinished.
    if (stopped_) {
      SetCommandFinished(command, -1, "hwlib: 交易客户端已停止");
      return;
    }
    command->status = UserCommand::WAITING;
    // The id is assigned at queueing, so the caller can read it as soon as Send or Request
    // returns. It replaces any id already set.
    AssignOrderId(*command);
    // The timeout runs from queueing, not dispatch. An interval of 3000 adds 3,000,000,000 ns,
    // plus the grace period. It is computed before command is moved from below.
    const int64_t deadline =
        options_.clock() + static_cast<int64_t>(command->time_out_interval) * kMilli + kDeadlineGraceNs;
    incoming_.push_back(Pending{std::move(command), std::move(completion), deadline});
  }

  void AssignOrderId(UserCommand& command) {
    if (auto* insert = dynamic_cast<future::InsertOrder*>(&command)) {
      insert->order_id = NextOrderId();
    } else if (auto* exec = dynamic_cast<future::InsertExecOrder*>(&command)) {
      exec->exec_order_id = NextOrderId();
    }
  }

  // "<process start in base 36>x<counter>": the wall clock at first use (not the mockable
  // one) separates runs, the process-wide counter separates ids within a run.
  static std::string NextOrderId() {
    static const std::string prefix = [] {
      auto ns = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                          std::chrono::system_clock::now().time_since_epoch())
                                          .count());
      std::string text;
      // Digits come out lowest first, hence the insertion at the front: 71 gives 'z' (35), then
      // '1', making "1z". The do-while yields "0" for zero.
      do {
        text.insert(text.begin(), "0123456789abcdefghijklmnopqrstuvwxyz"[ns % 36]);
        ns /= 36;
      } while (ns != 0);
      return text;
    }();
    static std::atomic<uint64_t> counter{0};
    return prefix + "x" + std::to_string(++counter);
  }

  // Carries a command out or hands it on; it finishes here unless a gateway took it.
  void Dispatch(Pending pending) {
    SetCommandStarted(pending.command);
    std::string msg;
    auto login = std::dynamic_pointer_cast<future::ReqLogin>(pending.command);
    // A KDP login passes this test and continues down the chain like other commands.
    if (login && login->backend != future::BackEnd::KDP) {
      // Only the kdp gateway is a broker API of this client; its processes join through the link.
      SetCommandFinished(pending.command, -1, "hwlib: 不支持的柜台类型");
    } else if (!pending.command->Check(&msg)) {
      SetCommandFinished(pending.command, -1, msg);
    } else if (auto generate = std::dynamic_pointer_cast<md::GenerateInsTable>(pending.command)) {
      feed_->GenerateInsTable(generate->start_year);
      SetCommandFinished(pending.command, 0, "");
    } else if (std::dynamic_pointer_cast<md::SubscribeObjectInfo>(pending.command)) {
      bool ok = feed_->LoadInstrumentFile(&msg);
      SetCommandFinished(pending.command, ok ? 0 : -1, msg);
    } else if (auto quote = std::dynamic_pointer_cast<md::MockQuote>(pending.command)) {
      bool ok = feed_->ApplyMockQuote(*quote, &msg);
      SetCommandFinished(pending.command, ok ? 0 : -1, msg);
    } else if (auto future_command = std::dynamic_pointer_cast<future::FutureCommand>(pending.command)) {
      DispatchFuture(future_command);
    } else {
      SetCommandFinished(pending.command, -1, "hwlib: 不支持的指令");
    }
    // Commands already finished above are stored too, so their completions run from
    // CompleteFinished at the end of the same RunOnce.
    in_flight_.push_back(std::move(pending));
  }

  void DispatchFuture(const std::shared_ptr<future::FutureCommand>& command) {
    // Once the link accepts the command it stays unfinished here; the link's work or the deadline
    // ends it.
    if (link_ && link_->Submit(command)) return;
    SetCommandFinished(command, -1, "hwlib: 账户未登录");
  }

  // Completions of every finished command, and -9999 for those past their deadline, each
  // exactly once. The list is detached first, so a completion that runs RunOnce again
  // (SyncRequest) neither sees nor repeats these.
  void CompleteFinished() {
    const int64_t now = options_.clock();
    std::vector<Pending> done;
    for (auto it = in_flight_.begin(); it != in_flight_.end();) {
      // A command that finished in this round keeps its own result even if its deadline has
      // passed. The deadline itself counts as expired.
      if (!it->command->IsFinished() && now >= it->deadline) {
        SetCommandFinished(it->command, -9999, "hwlib: 指令执行超时");
      }
      if (it->command->IsFinished()) {
        done.push_back(std::move(*it));
        it = in_flight_.erase(it);
      } else {
        ++it;
      }
    }
    for (auto& pending : done) {
      if (pending.command->result_code == -9999) {
        logger_.With("fun", "CompleteFinished").With("aid", pending.command->aid)
            .Warning("command timed out");
      }
      // Empty for commands queued through Send.
      if (pending.completion) pending.completion(pending.command);
    }
  }

  JrApiOptions options_;
  jotlog::Logger logger_;
  std::shared_ptr<TradingNodeDb> db_;
  std::shared_ptr<QuoteSubscriberImpl> subscriber_;
  std::unique_ptr<LocalMdFeed> feed_;
  std::shared_ptr<GatewayLink> link_;
  std::deque<Pending> incoming_;
  std::deque<Pending> in_flight_;
  bool stopped_ = false;
};

}  // namespace

std::shared_ptr<JrApi> JrApi::Create(const JrApiOptions& options, jotlog::Logger& logger) {
  return std::make_shared<JrApiImpl>(options, logger);
}

// Tells a definite result from one where the command may or may not have taken effect. A -2 counts
// only with the gateway exit message; an unfinished command gives false.
bool OutcomeUnknown(const UserCommand& command) {
  return command.IsFinished() &&
         (command.result_code == -9999 || (command.result_code == -2 && command.result_msg == kGatewayExitedMsg));
}

int32_t SyncRequest(const std::shared_ptr<JrApi>& api, const std::shared_ptr<UserCommand>& command) {
  if (!api || !command) return -1;
  bool completed = false;
  // The lambda refers to a local variable, so this function must not return while the completion
  // can still be called.
  api->Request(command, [&completed](std::shared_ptr<UserCommand>) { completed = true; });
  while (!completed) {
    // Drives the whole client, so other commands are dispatched and their completions run inside
    // this call as well.
    api->RunOnce(1);
    // Finished but not completed after a whole RunOnce: the client was stopped.
    if (!completed && command->IsFinished()) break;
  }
  return command->result_code;
}

}  // namespace hwlib

// The trading client: one node database of market reference data and of the broker-side
// records of every account it serves, commands with completions, and a local market-data
// feed. Everything it delivers (commits, completions) happens on the thread that calls
// RunOnce; Send and Request only queue.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "model/command.h"
#include "process/start_options.h"

namespace jotlog {
class Logger;
}  // namespace jotlog

namespace hwlib {

template <typename... Ts>
class NodeDb;
template <typename T>
struct ContentNode;

namespace md {
struct Exchange;
struct Product;
struct Instrument;
struct Session;
}  // namespace md

namespace future {
struct LoginContent;
struct Account;
struct Position;
struct Order;
struct Trade;
struct ExecOrder;
struct Notice;
struct Bank;
struct BankBalance;
struct TransferLog;
struct Rate;
struct Quote;
struct OptionSelfClose;
struct CusCombinePosition;
class FutureCommand;
}  // namespace future

// The client's node database. The concrete type is instantiated once, in
// trading_node_db.cpp; include trading_node_db.h to use it.
using TradingNodeDb =
    NodeDb<md::Exchange, md::Product, md::Instrument, md::Session, future::LoginContent, future::Account,
           future::Position, future::Order, future::Trade, future::ExecOrder, future::Notice, future::Bank,
           future::BankBalance, future::TransferLog, future::Rate, future::Quote, future::OptionSelfClose,
           future::CusCombinePosition>;

struct JrApiOptions : future::FutureServiceOptions {
  bool flag_a = false;
  bool test_mode = false;
  bool flag_c = false;
  std::vector<std::string> md_server_addresses;
  // Local feed: a JSON file of prices polled once a second (empty: none), and trading
  // status forced open whatever the sessions say.
  std::string md_quote_file;
  bool md_always_open = false;
  // The clock of deadlines and of the local feed; empty means NowAsEpochNano.
  std::function<int64_t()> clock;
};

namespace md {

// Keeps quotes of instruments current while someone holds their handle.
class QuoteSubscriber {
 public:
  class QuoteHandle {
   public:
    explicit QuoteHandle(std::string symbol) : symbol_(std::move(symbol)) {}
    const std::string& Symbol() const { return symbol_; }

   private:
    std::string symbol_;
  };

  virtual ~QuoteSubscriber() = default;
  // A handle of the node's instrument; while it lives the quote stays subscribed. A live
  // handle of the same symbol is handed out again. Null for an empty node.
  virtual std::shared_ptr<QuoteHandle> SubscribeQuote(const std::shared_ptr<ContentNode<Instrument>>& node) = 0;
  // Whether some handle of symbol is alive.
  virtual bool IsSubscribed(const std::string& symbol) const = 0;
};

}  // namespace md

// Where the gateway processes of broker logins plug in. Without a link every futures
// command finishes with -1 "hwlib: 账户未登录". A client whose options name a
// run_directory starts with the link of its gateway processes (gateway_processes.h),
// which starts <run_directory>/hwlib_kdp for every KDP login.
class GatewayLink {
 public:
  virtual ~GatewayLink() = default;
  // Takes the command for its user key; false when no gateway serves that key. A taken
  // command is finished later through SetCommandFinished (from Poll).
  virtual bool Submit(const std::shared_ptr<future::FutureCommand>& command) = 0;
  // Applies what the gateways reported since the last call; runs inside RunOnce before
  // the commit, so records written here are committed before completions run.
  virtual void Poll(TradingNodeDb& db) = 0;
  // Ends what the link started (processes, queues, shared memory); commands still waiting
  // get no completion. Called when the client stops or replaces the link.
  virtual void CleanUp() {}
};

class JrApi {
 public:
  using Completion = std::function<void(std::shared_ptr<UserCommand>)>;

  // Grace added to a command's time_out_interval before the client times it out itself.
  static constexpr int64_t kDeadlineGraceNs = 5'000'000'000;

  virtual ~JrApi() = default;

  // A client with its own node database (record checks on). logger must outlive it.
  static std::shared_ptr<JrApi> Create(const JrApiOptions& options, jotlog::Logger& logger);

  // Processes queued commands, the local feed and the gateways, commits, then runs the
  // completions of finished commands (each once, after the commit). wait_ms > 0 sleeps up
  // to that long first when nothing is queued. Re-entrant from a completion.
  virtual void RunOnce(int wait_ms) = 0;
  // The node database; its reader 0 belongs to the thread that calls RunOnce.
  virtual std::shared_ptr<TradingNodeDb> GetNodeDb() = 0;
  // Queues a command without completion.
  virtual void Send(std::shared_ptr<UserCommand> command) = 0;
  // Queues a command; completion runs exactly once in a later RunOnce when it is FINISHED
  // (result_code 0, an error code, -1 refused, -2 retryable, -9999 timed out; see
  // OutcomeUnknown for the results that leave the broker's answer open).
  // Send and Request give every InsertOrder and InsertExecOrder a fresh order_id
  // (exec_order_id) before queueing it: unique per process start and counter, letters and
  // digits only, so ids never repeat for an account across restarts. Callers read it back
  // from the command right after the call.
  virtual void Request(std::shared_ptr<UserCommand> command, Completion completion) = 0;
  // Takes back a command that is still queued (not yet handed to a gateway): it finishes
  // with -1 and msg, and its completion runs in the next RunOnce as for any command.
  // False when the command already left the queue (and in stand-ins that keep no queue).
  virtual bool Withdraw(const std::shared_ptr<UserCommand>& /*command*/, const std::string& /*msg*/) { return false; }
  virtual std::shared_ptr<md::QuoteSubscriber> GetQuoteSubscriber() = 0;
  // Installs the gateway link (replacing an earlier one, which is cleaned up); empty removes it.
  virtual void SetGatewayLink(std::shared_ptr<GatewayLink> link) = 0;
  // Stops work: queued and in-flight commands are dropped without completion; the gateway
  // link is cleaned up (its children asked to exit, then ended) and removed.
  virtual void CleanUp() = 0;

  template <typename T>
  void AsyncRequest(std::shared_ptr<T> command, std::function<void(std::shared_ptr<T>)> completion) {
    Request(command, [command, completion = std::move(completion)](std::shared_ptr<UserCommand>) {
      if (completion) completion(command);
    });
  }
};

// What a command handed to a gateway gets (-2) when the gateway ends before it answered.
inline constexpr char kGatewayExitedMsg[] = "hwlib: 网关进程已退出";

// Whether a finished command may have been carried out by the broker all the same: it timed
// out (-9999), or its gateway ended after taking it. Only the broker's records can tell then;
// such a result is no refusal.
bool OutcomeUnknown(const UserCommand& command);

// Queues command and drives api->RunOnce until the command is FINISHED (its deadline
// bounds the wait). Returns the result code.
int32_t SyncRequest(const std::shared_ptr<JrApi>& api, const std::shared_ptr<UserCommand>& command);

}  // namespace hwlib

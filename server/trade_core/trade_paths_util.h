// Helpers shared by the order paths and their dispatch (internal to trade_core).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "nodedb/content_node.h"
#include "trade_core/trade_paths.h"

namespace hwlib {
class JrApi;
}  // namespace hwlib
namespace hwlib::future {
struct Rate;
struct QueryMarginRate;
}  // namespace hwlib::future

namespace lm {
struct LmOrder;
struct LmExecOrder;
class OrderIndexTable;
class MdService;
}  // namespace lm

namespace lm::paths {

// The account id of a trading-client key: decimal digits only, positive, fits 64 bits.
bool ParseAccountKey(const std::string& key, int64_t* id);

// A new front order from its insert request: the request's fields, ALIVE, inserted now.
void FillNewOrder(const hwlib::future::InsertOrder& order, LmOrder& o);

// A new front exercise order from its request: the request's fields, its result unknown
// (waiting), inserted now.
void FillNewExecOrder(const hwlib::future::InsertExecOrder& exec, LmExecOrder& e);

// Tells every live session of user_key (notice level "WARNING", type "MESSAGE").
void NotifyUser(const SessionsOfUser& sessions, const std::string& user_key, int32_t code,
                const std::string& content);
// The same for a verdict ending the insert of the order (exercise order) id, whose record the
// front core holds under record_key: each session's notice names the order (OutputRefusal).
void NotifyUserRefusal(const SessionsOfUser& sessions, const std::string& user_key, int32_t code,
                       const std::string& content, const std::string& record_key, const std::string& id);

// The record a node holds as of its reader's last commit (its current one before any).
template <typename T>
std::shared_ptr<const T> Committed(const std::shared_ptr<hwlib::ContentNode<T>>& node) {
  if (!node) return nullptr;
  return node->commit_content ? node->commit_content : node->content;
}

// A front order the broker refused: DEAD now, with the broker's reason and the user's next
// number. skip: store only.
void FinishRefusedOrder(FrontCore& front, OrderIndexTable& indexes, const std::string& front_key,
                        const std::string& msg, const std::string& backend_investor_id, bool skip);
// A front order that ended by the path's own verdict and that the broker has after all: ALIVE
// again, without the verdict's reason, with the user's next number (the front core freezes
// again what the end released; skip: store only).
void ReopenOrder(FrontCore& front, OrderIndexTable& indexes, const std::string& front_key, bool skip);
// The traded volume and average price of a broker path's front order from the front trades
// applied to it (its trade key set): the broker's order record carries no such figures. The
// order of a combination (its instrument in md a COMBINE with both legs, whatever its id looks
// like) counts whole lots, the fewer of its legs' volumes, a leg without trades counting 0 (its
// price is left as it was).
void CountAppliedTrades(FrontCore& front, MdService& md, LmOrder& o);
// A front exercise order the broker refused: result unknown, its own id as exchange id.
void MarkRefusedExecOrder(FrontCore& front, const std::string& front_key, const std::string& front_exec_id,
                          const std::string& msg, bool skip);

// A front exercise order the path marked refused by its own verdict, waiting again: no result
// and no exchange id (skip: store only).
void ReopenExecOrder(FrontCore& front, const std::string& front_key, bool skip);

// Files a broker order or trade under its front account: the front user and order id, the
// broker's order id and investor, the trader's id; the broker's own fields stay as copied.
template <typename Record>
void SetFrontOwner(Record& r, const std::string& front_user_key, const std::string& front_order_id,
                   const std::string& back_order_id, const std::string& backend_investor_id, int64_t account_id) {
  r.user_key = front_user_key;
  r.user_id = front_user_key;
  r.investor_id = front_user_key;
  r.order_id = front_order_id;
  r.backend_order_id = back_order_id;
  r.backend_investor_id = backend_investor_id;
  r.lm_account_id = account_id;
}

// Sends an order or exercise order command through api, then stores its key relation:
// save(broker id, err) is given the id the trading client numbered the command with inside
// the call. The command leaves only in the client's next run, so one whose relation cannot be
// stored is withdrawn here. Command: InsertOrder or InsertExecOrder.
template <typename Command>
void SendRelated(hwlib::JrApi& api, const std::shared_ptr<Command>& command,
                 std::function<void(std::shared_ptr<Command>)> after,
                 const std::function<bool(const std::string& back_id, std::string* err)>& save);

// A completion that tells done, once the command is FINISHED, whether it succeeded.
template <typename Command>
std::function<void(std::shared_ptr<Command>)> DoneWhenFinished(std::function<void(bool)> done) {
  return [done = std::move(done)](std::shared_ptr<Command> c) {
    if (done && c->IsFinished()) done(c->result_code == 0);
  };
}

// The trading day (yyyymmdd) the backend account's committed login record reports; 0 when
// none is known.
int BrokerTradingDay(Backend& backend, const std::string& back_user_key);

// True (and logged) for a broker record of record_day (0: unknown) before the front core's
// trading day: a broker that reports a settled day's records again (to a run started on the next
// day) must not bring them, their trades or a late exercise result into the new day.
bool OfEarlierDay(FrontCore& front, jotlog::Logger& logger, int record_day, const char* what,
                  const std::string& back_id);

// A cancel the broker refused (not one whose answer is open: it may have been carried out) is
// told to the user's sessions with code and "撤单失败, 原因:" and the reason, naming the front
// order (exercise order) id: the order's record does not change, so nothing else shows the user
// the cancel failed.
void TellRefusedCancel(const SessionsOfUser& sessions, const std::string& user_key, int32_t code, const std::string& id,
                       const hwlib::UserCommand& finished);

// DoneWhenFinished for a cancel of the front order (exercise order) id; a client's (client: a
// session asked for it) refusal is told as TellRefusedCancel says.
template <typename Command>
std::function<void(std::shared_ptr<Command>)> CancelDone(bool client, SessionsOfUser sessions, std::string user_key,
                                                         std::string id, int32_t code, std::function<void(bool)> done) {
  return [client, sessions = std::move(sessions), user_key = std::move(user_key), id = std::move(id), code,
          done = std::move(done)](std::shared_ptr<Command> c) {
    if (!c->IsFinished()) return;
    if (client) TellRefusedCancel(sessions, user_key, code, id, *c);
    if (done) done(c->result_code == 0);
  };
}

// The margin-rate record the trading client holds for backend account key and the
// instrument, once a margin-rate query for them has finished; null when there is none.
std::shared_ptr<const hwlib::future::Rate> BackendMarginRate(hwlib::JrApi& api, const std::string& key,
                                                             const hwlib::md::Instrument& instrument);

// The pre-insert answer's margin from the backend account's rate: an opening BUY or SELL
// costs volume lots at the previous settlement price (per_lot, when given, receives the
// margin of one lot); a close costs nothing; anything else keeps the request's figure.
void SetPreInsertMargin(const hwlib::md::Instrument& instrument, const hwlib::future::Rate& rate,
                        hwlib::future::kdp::PreInsertOrder& result, double* per_lot = nullptr);

// The backend account's margin rate for a pre-insert answer, once the margin-rate query c for
// account key and the instrument has finished; null (logged, and fail told why) when the
// query failed or found no rate.
std::shared_ptr<const hwlib::future::Rate> PreInsertRate(hwlib::JrApi& api, const std::string& key,
                                                         const hwlib::md::Instrument& instrument,
                                                         const hwlib::future::QueryMarginRate& c,
                                                         const hwlib::future::kdp::PreInsertOrder& pre,
                                                         jotlog::Logger& log,
                                                         const std::function<void(const std::string&)>& fail);

// Refusal text of a pre-insert query that cannot be answered.
inline std::string PreInsertFailure(const std::string& reason) { return "预下单查询失败, 原因:" + reason; }

// Withdrawal text when a key relation could not be stored before the order left.
inline constexpr char kRelationNotStored[] = "委托关系保存失败, 委托未发送";

}  // namespace lm::paths

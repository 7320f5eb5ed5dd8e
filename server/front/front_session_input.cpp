// The client session's input: the limits before login and the route of each request by "aid".
#include "front/front_session.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <type_traits>

#include "base/date_time.h"
#include "front/front_inbox.h"
#include "front/front_session_impl.h"
#include "front/kdp_protocol.h"

namespace lm {

using namespace front_session;

namespace {

// The reason given for an order shed while too many wait for the trading thread.
constexpr const char kServerBusy[] = "服务器繁忙, 请稍后再试";
// One level below info ("debug"): records of routine requests, written only when asked for.
constexpr jotlog::LogLevel kRoutineLogLevel = static_cast<jotlog::LogLevel>(jotlog::kInfo + 1);

}  // namespace

// Every request a session handles: its "aid", how its record is read and which handler takes
// it. Routing and FrontSession::KnownAid both read this one table.
struct FrontSession::Routes {
  struct Route {
    std::string_view aid;
    // Reads the request's record, if it has one, and calls the handler.
    void (*handle)(FrontSession& session, const FrontRequest& request);
    // A peek or a heart beat says nothing the trader did, and comes with every data diff: its
    // record is left out of the info log.
    bool routine;
  };

  // The request read into a fresh Record. A field of the wrong kind ends the reading there;
  // the handler runs with what was read.
  template <typename Record, auto Handler>
  static void Read(FrontSession& session, const FrontRequest& request) {
    auto run = [&](Record& record) {
      std::string err;
      request.message->Read(&record, &err);
      (session.*Handler)(record);
    };
    // The trading client's commands are made with a (here empty) user key.
    if constexpr (std::is_default_constructible_v<Record>) {
      Record record;
      run(record);
    } else {
      Record record("");
      run(record);
    }
  }
  // An order read on its socket thread already (FrontRequest::Read), else read here.
  static void Order(FrontSession& session, const FrontRequest& request) {
    if (request.insert_order) {
      session.OnReqInsertOrder(*request.insert_order);
      return;
    }
    Read<hwlib::future::InsertOrder, &FrontSession::OnReqInsertOrder>(session, request);
  }
  // The message text as it came (condition orders take it whole).
  template <auto Handler>
  static void Text(FrontSession& session, const FrontRequest& request) {
    (session.*Handler)(request.text);
  }
  // No record at all.
  template <auto Handler>
  static void Bare(FrontSession& session, const FrontRequest&) {
    (session.*Handler)();
  }

  // Sorted by aid, so a lookup is a binary search: a few comparisons for any request.
  static constexpr auto kTable = [] {
    namespace kdp = hwlib::future::kdp;
    namespace f = hwlib::future;
    using S = FrontSession;
    std::array<Route, 23> table{{
        {"cancel_condition_order", &Text<&S::OnCancelConditionOrder>, false},
        {"cancel_exec_order", &Read<f::CancelExecOrder, &S::OnCancelExecOrder>, false},
        {"cancel_order", &Read<f::CancelOrder, &S::OnReqCancelOrder>, false},
        {"change_password", &Read<kdp::ChangePassword, &S::OnChangePassword>, false},
        {"change_trading_account_password", &Read<f::ChangePassword, &S::OnChangeTradingAccountPassword>, false},
        {"confirm_settlement", &Read<f::ConfirmSettlementInfo, &S::OnReqConfirmSettlement>, false},
        {"heart_beat", &Bare<&S::OnHeartBeat>, true},
        {"insert_condition_order", &Text<&S::OnInsertConditionOrder>, false},
        {"insert_exec_order", &Read<f::InsertExecOrder, &S::OnInsertExecOrder>, false},
        {"insert_order", &Order, false},
        {"pause_condition_order", &Text<&S::OnPauseConditionOrder>, false},
        {"peek_message", &Bare<&S::OnPeekMessage>, true},
        {"pre_insert_order", &Read<kdp::PreInsertOrder, &S::ProcessPreInsertOrder>, false},
        {"qry_account_info", &Bare<&S::OnReqQryAccount>, false},
        {"qry_account_register", &Bare<&S::OnReqQryAccountRegister>, false},
        {"qry_his_condition_order", &Text<&S::OnQryHisConditionOrder>, false},
        {"qry_settlement_info", &Read<f::QuerySettlementInfo, &S::OnQuerySettlement>, false},
        {"qry_transfer_serial", &Read<f::QueryTransferLog, &S::OnReqQryTransferSerial>, false},
        {"req_ccos_status", &Text<&S::OnChangeCOSStatus>, false},
        {"req_login", &Read<kdp::KdpReqLogin, &S::OnReqLogin>, false},
        {"req_setmemo", &Read<f::ReqSetMemo, &S::OnReqSetMemo>, false},
        {"req_transfer", &Read<f::TransferMoney, &S::OnClientReqTransfer>, false},
        {"resume_condition_order", &Text<&S::OnResumeConditionOrder>, false},
    }};
    return table;
  }();
  static_assert(std::is_sorted(kTable.begin(), kTable.end(),
                               [](const Route& a, const Route& b) { return a.aid < b.aid; }) &&
                    std::adjacent_find(kTable.begin(), kTable.end(), [](const Route& a, const Route& b) {
                      return a.aid == b.aid;
                    }) == kTable.end(),
                "routes must be sorted by aid, each aid once");

  // The route of aid, or null.
  static const Route* Find(std::string_view aid) {
    auto it = std::lower_bound(kTable.begin(), kTable.end(), aid,
                               [](const Route& route, std::string_view key) { return route.aid < key; });
    return it != kTable.end() && it->aid == aid ? &*it : nullptr;
  }
};

bool FrontSession::KnownAid(std::string_view aid) { return Routes::Find(aid) != nullptr; }

bool FrontSession::TokenBucket::Take(double burst, double per_second) {
  const int64_t now = hwlib::NowAsEpochNano();
  const double elapsed = static_cast<double>(now - refill_ns) / 1e9;
  refill_ns = now;
  if (elapsed > 0) tokens = std::min(burst, tokens + elapsed * per_second);
  if (tokens < 1) return false;
  tokens -= 1;
  return true;
}

bool FrontSession::AdmitBeforeLogin(size_t bytes) {
  const char* refusal = nullptr;
  if (bytes > kMaxMessageBytesBeforeLogin) {
    refusal = "message too large before login, session closed";
  } else {
    if (prelogin_.Take(kRequestBurstBeforeLogin, kRequestsPerSecondBeforeLogin)) return true;
    refusal = "too many requests before login, session closed";
  }
  logger_.With("fun", "ProcessInput").With("session_id", session_id_).With("client_ip", client_ip_)
      .With("size", static_cast<long>(bytes)).Warning(refusal);
  CloseSession();
  return false;
}

void FrontSession::ProcessInput(const std::string& text) {
  if (closing_) return;
  ProcessRequest(FrontRequest::Read(text, is_login_ && jotlog::Enabled(jotlog::kInfo)));
}

void FrontSession::ProcessRequest(const FrontRequest& request) {
  if (closing_) return;
  if (!is_login_ && !AdmitBeforeLogin(request.bytes)) return;
  if (request.shed) {
    // Too many orders wait for the trading thread: refused before any work is spent on them.
    if (request.aid == "insert_exec_order") {
      OutputOrderRefusal(INSERT_EXEC_ORDER_FAILED, std::string("行权失败, 原因:") + kServerBusy, request.order_id, "INFO",
                         "MESSAGE");
    } else {
      OutputOrderRefusal(INSERT_ORDER_FAILED, std::string("下单失败, 原因:") + kServerBusy, request.order_id, "INFO",
                         "MESSAGE");
    }
    return;
  }
  if (!request.message) return;
  const std::string& aid = request.aid;
  const Routes::Route* route = Routes::Find(aid);
  const bool routine = route && route->routine;
  if (jotlog::Enabled(routine ? kRoutineLogLevel : jotlog::kInfo)) {
    // Before login the sender is unknown: its words are not copied into the log.
    auto& record = logger_.With("fun", "ProcessInput").With("agent", agent_).With("session_id", session_id_)
                      .With("client_ip", client_ip_).With("aid", aid);
    if (is_login_) {
      const std::string masked = request.masked_text.empty() ? request.message->MaskedText() : request.masked_text;
      record.With("pack", jotlog::JsonRawMessage<std::string>(masked));
    } else {
      record.With("size", static_cast<long>(request.bytes));
    }
    if (routine) {
      record.With("level", "debug").With("msg", "recv message").Emit(kRoutineLogLevel);
    } else {
      record.Info("recv message");
    }
  }
  if (route) route->handle(*this, request);
}

void FrontSession::OnHeartBeat() { heart_beat_ = true; }

}  // namespace lm

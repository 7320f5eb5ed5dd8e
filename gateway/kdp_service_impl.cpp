/*
 * Turns gateway commands into JSON requests for the trade server and tracks which inserts the
 * server has answered. ExecuteCommand stores a command and hands it to a handler; the handler
 * checks it and calls SendCommand, which either posts the text or holds it until the session's
 * login is answered. RunOnce is the other half: it refuses stale held commands, settles inserts
 * whose connection went, updates the login record, processes received messages and recomputes
 * account values. The two halves share session_id_, held_, unanswered_inserts_ and insert_queues_,
 * so an insert must be registered in Post before its answer can be matched by id and send number.
 */
#include "gateway/kdp_service_impl.h"

#include <rapidjson/document.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <regex>
#include <utility>

#include "base/base64.h"
#include "base/date_time.h"
#include "base/encoding.h"
#include "gateway/kdp_log_replayer.h"
#include "kdp/kdp_parser_json.h"
#include "serialize/json_text.h"
#include "sysinfo/sysinfo.h"

namespace hwlib::future::kdp {
namespace {

constexpr const char kDefaultUserAgent[] = "HW-0.1";
// Size of the buffer handed to CTP_GetSystemInfo. The call is passed no capacity, so this must not
// be smaller than what the call may write.
constexpr int kSystemInfoBytes = 344;

constexpr const char kUnsupported[] = "hwlib: KDP暂不支持该接口";
constexpr const char kDayChanged[] = "hwlib: 交易日切换请重启";
constexpr const char kBadAddress[] = "hwlib: 服务器地址错误";
constexpr const char kPlainRefused[] = "hwlib: 明文ws连接仅限本机地址, 请使用wss";
constexpr const char kNotConnected[] = "hwlib: 未连接交易服务器";
// An insert whose connection went before its answer: the code the parent reads as an open
// outcome (as a time-out's), so that only the server's records decide what became of it.
constexpr int kOutcomeOpen = -9999;
constexpr const char kConnectionLost[] = "hwlib: 连接中断, 委托结果未知";
constexpr const char kBadCommand[] = "hwlib: 指令内容无效";
// Commands held while a connection's login is being answered (normally a few milliseconds).
constexpr size_t kMaxHeldCommands = 1000;
// Refusals a session's notices naming none may still be owed to (a trade server that refuses
// with a record alone owes none): the oldest beyond them are let go.
constexpr size_t kMaxOwedNotices = 1000;
// A held command (not an insert) whose time-out came before the login's answer: it never left.
constexpr const char kHeldTimedOut[] = "hwlib: 交易服务器未应答登录, 指令未发送";

// The kind of an insert command (KdpServiceImpl::InsertKind); -1 for other commands.
int InsertKindOf(const UserCommand& command) {
  // The result is used as an index into insert_queues_, so callers must test for a value of 0 or
  // more first, as Post does.
  if (dynamic_cast<const InsertOrder*>(&command)) return KdpServiceImpl::kOrderInsert;
  if (dynamic_cast<const InsertExecOrder*>(&command)) return KdpServiceImpl::kExecInsert;
  return -1;
}

// MaskSecrets looks for these exact names among the top-level members only. A request field that
// carries another secret has to be listed here to be masked.
const char* const kSecretKeys[] = {"password", "old_password", "new_password", "future_password",
                                   "bank_password"};

// The command id an insert is answered under (see the handlers); empty for other commands.
std::string InsertId(const UserCommand& command) {
  // For order_id "A1" this gives "ReqInsertOrderA1". The same text is built in ReqInsertOrder,
  // ReqInsertExecOrder and NoteRefusalNotice; if one of them changes alone, answers no longer find
  // their insert.
  if (const auto* order = dynamic_cast<const InsertOrder*>(&command)) return "ReqInsertOrder" + order->order_id;
  if (const auto* exec = dynamic_cast<const InsertExecOrder*>(&command)) {
    return "ReqInsertExecOrder" + exec->exec_order_id;
  }
  return std::string();
}

}  // namespace

std::optional<KdpEndpoint> ParseKdpUrl(const std::string& url) {
  static const std::regex kPattern("(wss|ws)://([^/ :]+):?([^/ ]*)(/?[^ #?]*)");
  std::smatch m;
  if (url.empty() || !std::regex_search(url, m, kPattern)) return std::nullopt;
  KdpEndpoint e;
  e.scheme = m[1];
  e.host = m[2];
  e.port = m[3];
  e.path = m[4];
  if (e.port.empty()) e.port = e.scheme == "ws" ? "80" : "443";
  e.use_tls = e.scheme == "wss";
  return e;
}

std::string MaskSecrets(const std::string& text) {
  rapidjson::Document doc;
  doc.Parse(text.c_str(), text.size());
  // Text that does not parse as an object cannot be searched for the secret keys, so the whole of
  // it is replaced.
  if (doc.HasParseError() || !doc.IsObject()) return "***";
  for (const char* key : kSecretKeys) {
    auto it = doc.FindMember(key);
    if (it != doc.MemberEnd()) it->value.SetString("***", doc.GetAllocator());
  }
  return brisk_serialize::JsonText(doc);
}

int CreateKdpSessionID() {
  // fetch_add returns the value before the increment, so the first caller gets the start time
  // itself and concurrent callers get different numbers.
  static std::atomic<int> counter{static_cast<int>(std::time(nullptr))};
  return counter.fetch_add(1);
}

std::shared_ptr<KdpService> KdpService::Create(boost::asio::io_context* driver_io,
                                               const std::string& user_key,
                                               const FutureServiceOptions& options,
                                               std::shared_ptr<FutureNodeDb> node_db,
                                               std::shared_ptr<md::MdServiceShmHelper> md_helper,
                                               jotlog::Logger& logger) {
  return std::make_shared<KdpServiceImpl>(driver_io, user_key, options, std::move(node_db),
                                          std::move(md_helper), logger);
}

KdpServiceImpl::KdpServiceImpl(boost::asio::io_context* driver_io, const std::string& user_key,
                               const FutureServiceOptions& options,
                               std::shared_ptr<FutureNodeDb> node_db,
                               std::shared_ptr<md::MdServiceShmHelper> md_helper,
                               jotlog::Logger& logger)
    : user_key_(user_key),
      options_(options),
      node_db_(std::move(node_db)),
      md_helper_(std::move(md_helper)),
      access_token_(options.access_token),
      user_agent_(options.agent.empty() ? kDefaultUserAgent : options.agent) {
  CreateConnection(driver_io);
  logger_ = logger.With("c2", "future").With("c3", "kdp").Clone();
  main_logger_ = logger.With("c2", "future").With("c3", "kdp_main").Clone();
  // The view filters capture this copy by value, so they do not refer back to the service object.
  std::string key = user_key_;
  order_view_ = node_db_->CreateView<Order>(
      [key](const std::shared_ptr<const Order>& o) { return std::string_view(o->user_key) == key; },
      nullptr);
  position_view_ = node_db_->CreateView<Position>(
      [key](const std::shared_ptr<const Position>& p) {
        // Positions with another unit_id stay out of the view, and so out of the sums
        // UpdateAccountValues makes from it.
        return std::string_view(p->user_key) == key && p->unit_id == 0;
      },
      nullptr);
}

KdpServiceImpl::~KdpServiceImpl() { CleanUp(); }

void KdpServiceImpl::CleanUp() { StopConnection(); }

// ---- Commands (driver thread) -------------------------------------------------------------

void KdpServiceImpl::ExecuteCommand(const std::shared_ptr<UserCommand>& command) {
  if (!command) return;
  // Checked before Store, so a command refused for the day change never enters the command
  // manager.
  if (trading_day_changed_) {
    SetCommandFinished(command, -1, kDayChanged);
    return;
  }
  // Must come before the dispatch: each handler fetches its command back through
  // command_manager_->Update and returns silently if that does not yield the type it expects.
  command_manager_->Store(command);
  SetCommandStarted(command);
  switch (static_cast<uint32_t>(command->aid)) {
    case 1: ReqLogin(command); break;
    case 3: ReqInsertOrder(command); break;
    case 4: ReqCancelOrder(command); break;
    case 6: ReqSettlementInfoConfirm(command); break;
    case 7: ReqQuerySettlementInfo(command); break;
    case 8: ReqChangePassword(command); break;
    case 9: ReqInsertExecOrder(command); break;
    case 10: ReqCancelExecOrder(command); break;
    case 11: ReqTransferMoney(command); break;
    case 32: ReqResetSimUser(command); break;
    case 35: ReqSetMemo(command); break;
    default:
      SetCommandFinished(command, -1, kUnsupported);
      main_logger_.With("aid", command->aid).Error("unsupported command");
  }
}

std::string KdpServiceImpl::LoginUserId() const {
  return login_command_ ? login_command_->user_id : std::string();
}

std::string KdpServiceImpl::KdpUserName() const {
  return login_command_ ? login_command_->kdp_config.user_name : std::string();
}

void KdpServiceImpl::Finish(const std::string& key, int code, const std::string& msg) {
  SetCommandFinished(command_manager_->Update(key), code, msg);
}

// Unlike Finish, this leaves a command that is already finished alone, so one that timed out keeps
// the result its caller was told.
void KdpServiceImpl::FinishOpen(const std::string& key, int code, const std::string& msg) {
  auto command = command_manager_->Update(key);
  if (command && command->status != UserCommand::FINISHED) SetCommandFinished(command, code, msg);
}

// Finishes the command itself when it returns false, so callers just return. Before the login is
// answered a command passes only while held_ has room: with 1000 commands held, the next one is
// refused.
bool KdpServiceImpl::RequireConnection(const std::shared_ptr<UserCommand>& command) {
  if (live_ && online_.load() && (LoggedIn() || held_.size() < kMaxHeldCommands)) return true;
  SetCommandFinished(command, -1, kNotConnected);
  return false;
}

// Compares session numbers instead of keeping a flag, so a new session number makes this false at
// once, with nothing to reset.
bool KdpServiceImpl::LoggedIn() const { return logged_in_session_ == session_id_.load(); }

void KdpServiceImpl::SendHeld() {
  // The list is taken out before the loop, so that the calls below work on a local copy and cannot
  // disturb the walk; clear() puts the moved-from member into a known empty state.
  auto held = std::move(held_);
  held_.clear();
  for (auto& h : held) {
    // Its caller was told it timed out: sent now, it would reach the server after the
    // snapshot that is to show every insert sent before it.
    if (h.command->IsFinished()) continue;
    if (h.session == logged_in_session_) {
      Post(h.command, std::move(h.text), h.session);
      if (dynamic_cast<const ConfirmSettlementInfo*>(h.command.get())) SetCommandFinished(h.command, 0, "");
    } else {
      SetCommandFinished(h.command, -1, kNotConnected);  // its connection went unanswered
    }
  }
}

void KdpServiceImpl::Post(const std::shared_ptr<UserCommand>& command, std::string text, int session) {
  const int kind = InsertKindOf(*command);
  if (kind >= 0) {
    const std::string id = InsertId(*command);
    // An id sent again reuses its map entry. If it went out as number 4 and now goes out as 9,
    // entry 4 is erased from the queue first, so that the queue holds one number per id and the
    // map and queue agree.
    auto [it, fresh] = unanswered_inserts_.try_emplace(id, SentInsert{session, 0, kind});
    if (!fresh) insert_queues_[it->second.kind].unanswered.erase(it->second.seq);
    // The number is taken after the increment. AnswerInserts uses 0 for "no insert found", so no
    // insert may ever carry 0.
    it->second = SentInsert{session, ++inserts_sent_, kind, false};
    insert_queues_[kind].unanswered[it->second.seq] = id;
  }
  PostSend(std::move(text));
}

void KdpServiceImpl::RefuseExpiringHeld() {
  for (auto& h : held_) {
    // Inserts are passed over here and left to the general time-out in
    // ServiceInterface::ResponseCommand. The refused entries stay in held_; SendHeld and
    // RefuseHeld both skip commands that are finished.
    if (InsertKindOf(*h.command) >= 0 || !command_manager_->Expiring(h.command)) continue;
    main_logger_.With("aid", h.command->aid).With("command_id", h.command->command_id)
        .Warning("command held for the login's answer timed out; never sent");
    SetCommandFinished(h.command, -1, kHeldTimedOut);
  }
}

void KdpServiceImpl::ResponseCommand() {
  // Has to run before the base class call, so that a command that never left is finished with its
  // own message before the general time-out handling gets to it.
  RefuseExpiringHeld();
  ServiceInterface::ResponseCommand();
  // An insert still unanswered whose command finished now timed out.
  for (auto& [id, sent] : unanswered_inserts_) {
    if (sent.timed_out) continue;
    auto command = command_manager_->Get(id);
    sent.timed_out = command && command->IsFinished();
  }
}

void KdpServiceImpl::RefuseHeld(const char* msg) {
  auto held = std::move(held_);
  held_.clear();
  for (auto& h : held) {
    if (!h.command->IsFinished()) SetCommandFinished(h.command, -1, msg);
  }
}

// Writes the typed command as JSON, adds "aid" and the extra keys, then posts or holds the text.
// True means posted or held; false means the command is already finished with an error, so
// handlers register ids and times only after true. The text is fixed here, and later changes to a
// held command do not reach it. AddMember does not look for duplicates, so a key in extra must not
// be one that KdpParser already writes for the type.
template <typename C>
bool KdpServiceImpl::SendCommand(const std::shared_ptr<UserCommand>& command, C& typed,
                                 const char* aid,
                                 const std::map<std::string, std::string>& extra) {
  if (!RequireConnection(command)) return false;
  std::string text;
  try {
    KdpParser parser;
    parser.FromVar(typed);
    auto& alloc = parser.doc->GetAllocator();
    parser.doc->AddMember("aid", rapidjson::Value(aid, alloc), alloc);
    for (const auto& [key, value] : extra) {
      // Passing the allocator makes rapidjson copy the strings; without it the document would only
      // point at them.
      parser.doc->AddMember(rapidjson::Value(key.c_str(), alloc), rapidjson::Value(value.c_str(), alloc),
                            alloc);
    }
    parser.ToString(&text);
  } catch (const std::exception& e) {
    // KdpParser throws, for example, when an enum value has no word in the protocol's table. The
    // command then ends here and nothing is sent.
    main_logger_.With("aid", command->aid).With("errmsg", e.what()).Error("command not sendable");
    SetCommandFinished(command, -1, kBadCommand);
    return false;
  }
  if (LoggedIn()) {
    Post(command, std::move(text), session_id_.load());
  } else {
    // The session is kept with the text so that SendHeld can tell whether the connection that was
    // answered is the one this command was meant for.
    held_.push_back(Held{command, session_id_.load(), std::move(text)});
  }
  return true;
}

// Prepares a login in steps that can each refuse it: address, encryption rule, JSON text. Nothing
// is connected until all have passed; PostConnect then takes the endpoint with the login text,
// token and user agent inside. A login naming a replay file branches off first and opens no
// connection.
void KdpServiceImpl::ReqLogin(const std::shared_ptr<UserCommand>& stored) {
  auto command = std::dynamic_pointer_cast<future::ReqLogin>(command_manager_->Update(stored));
  if (!command) return;
  if (!command->replay_flow_file_name.empty()) {
    login_command_ = command;
    login_command_->kdp_config.user_name = "replayer";
    // Once a replayer exists, a further replay login only flips its pause flag; the file opened
    // first stays in use.
    if (replayer_) {
      replayer_->pause = !replayer_->pause;
    } else {
      replayer_ = std::make_shared<LogReplayer>();
      replayer_->OpenLogFile(command->replay_flow_file_name, this);
    }
    return;
  }
  // Replaces the token from the start options and is remembered, so a later login without a token
  // uses this one.
  if (!command->kdp_config.access_token.empty()) access_token_ = command->kdp_config.access_token;
  auto endpoint = ParseKdpUrl(command->kdp_config.front_url);
  if (!endpoint) {
    SetCommandFinished(command, -1, kBadAddress);
    return;
  }
  if (!endpoint->use_tls && !IsLoopbackHost(endpoint->host)) {
    main_logger_.With("host", endpoint->host).Error("plain ws refused for a remote host");
    SetCommandFinished(command, -1, kPlainRefused);
    return;
  }
  // Assigned only after the address checks, so a login refused for its address leaves the earlier
  // login command in place for LoginUserId and KdpUserName.
  login_command_ = command;
  if (login_command_->kdp_config.user_name.empty()) {
    login_command_->kdp_config.user_name = login_command_->user_id;
  }
  if (!system_info_tried_) {
    // Set before the call, so a failed attempt is not repeated at later logins; system_info_ then
    // stays empty and the field is sent as the caller gave it.
    system_info_tried_ = true;
    char buffer[kSystemInfoBytes];
    int length = 0;
    if (CTP_GetSystemInfo(buffer, length) == 0 && length > 0) {
      system_info_ = Base64_Encode(buffer, static_cast<uint32_t>(length));
    }
  }
  // A value supplied by the caller wins over the one collected here.
  if (login_command_->client_system_info.empty() && !system_info_.empty()) {
    login_command_->client_system_info = system_info_;
  }
  try {
    KdpParser parser;
    parser.FromVar(*login_command_);
    auto& alloc = parser.doc->GetAllocator();
    parser.doc->AddMember("aid", "req_login", alloc);
    parser.ToString(&endpoint->login_text);
  } catch (const std::exception& e) {
    main_logger_.With("errmsg", e.what()).Error("login not sendable");
    SetCommandFinished(command, -1, kBadCommand);
    return;
  }
  endpoint->access_token = access_token_;
  endpoint->user_agent = user_agent_;
  command_manager_->SetCommandId(command, "ReqLogin");
  // Lets RunOnce go past its early return. It is set only once the login text exists, so a login
  // that fails above does not change it.
  live_ = true;
  PostConnect(std::move(*endpoint));
}

void KdpServiceImpl::ReqInsertOrder(const std::shared_ptr<UserCommand>& stored) {
  auto command = std::dynamic_pointer_cast<InsertOrder>(command_manager_->Update(stored));
  if (!command) return;
  // Changed in the command itself, before SendCommand writes it, so the request and later readers
  // of the command both see CLOSE.
  if (command->offset == Offset::CLOSE_YESTERDAY) command->offset = Offset::CLOSE;
  if (!SendCommand(command, *command, "insert_order",
                   {{"order_id", command->order_id}, {"user_id", LoginUserId()}})) {
    return;
  }
  // Reached for held orders too, so this is the time the order was accepted here, which can be
  // earlier than the time it left.
  insert_time_by_order_id_[command->order_id] = NowAsEpochNano();
  if (command->order_ref > 0) order_ref_by_order_id_[command->order_id] = std::to_string(command->order_ref);
  // The id is set after sending, yet no answer can be missed: received messages are processed in
  // RunOnce, on the same thread, after this handler has returned.
  command_manager_->SetCommandId(command, "ReqInsertOrder" + command->order_id);
}

void KdpServiceImpl::ReqCancelOrder(const std::shared_ptr<UserCommand>& stored) {
  auto command = std::dynamic_pointer_cast<CancelOrder>(command_manager_->Update(stored));
  if (!command) return;
  // The order must already be in the node database. A cancel that arrives before the order's first
  // record is refused here without asking the server.
  auto node = node_db_->GetReader(0)->GetNode<Order>(OrderBase::MakeKey(user_key_, command->order_id));
  if (!node || !node->content) {
    SetCommandFinished(command, -1, "hwlib: 委托单不存在, 撤单失败");
    return;
  }
  if (node->content->status == OrderStatus::DEAD) {
    SetCommandFinished(command, -1, "hwlib: 委托单不可撤单, 撤单失败");
    return;
  }
  if (!SendCommand(command, *command, "cancel_order", {{"user_id", LoginUserId()}})) return;
  command_manager_->SetCommandId(command, "ReqCancelOrder" + command->order_id);
}

void KdpServiceImpl::ReqSettlementInfoConfirm(const std::shared_ptr<UserCommand>& stored) {
  auto command = std::dynamic_pointer_cast<ConfirmSettlementInfo>(command_manager_->Update(stored));
  if (!command) return;
  // The server does not answer a confirmation: it counts as done once it is on its way (a held
  // one once it leaves with the login's answer), and never while no connection could carry it.
  if (!SendCommand(command, *command, "confirm_settlement", {})) return;
  if (LoggedIn()) SetCommandFinished(command, 0, "");
}

void KdpServiceImpl::ReqQuerySettlementInfo(const std::shared_ptr<UserCommand>& stored) {
  auto command = std::dynamic_pointer_cast<QuerySettlementInfo>(command_manager_->Update(stored));
  if (!command) return;
  if (command->trading_day.empty()) {
    SetCommandFinished(command, -1, "查询结算单失败, 交易日为空");
    return;
  }
  if (!SendCommand(command, *command, "qry_settlement_info", {})) return;
  command_manager_->SetCommandId(command, "ReqQuerySettlementInfo" + command->trading_day);
}

void KdpServiceImpl::ReqChangePassword(const std::shared_ptr<UserCommand>& stored) {
  auto command = std::dynamic_pointer_cast<ChangePassword>(command_manager_->Update(stored));
  if (!command) return;
  if (!SendCommand(command, *command, "change_password", {})) return;
  command_manager_->SetCommandId(command, "ReqChangePassword");
}

void KdpServiceImpl::ReqInsertExecOrder(const std::shared_ptr<UserCommand>& stored) {
  auto command = std::dynamic_pointer_cast<InsertExecOrder>(command_manager_->Update(stored));
  if (!command) return;
  if (!SendCommand(command, *command, "insert_exec_order",
                   {{"exec_order_id", command->exec_order_id}, {"user_id", LoginUserId()}})) {
    return;
  }
  if (command->exec_order_ref != 0) {
    exec_order_ref_by_id_[command->exec_order_id] = std::to_string(command->exec_order_ref);
  }
  command_manager_->SetCommandId(command, "ReqInsertExecOrder" + command->exec_order_id);
}

void KdpServiceImpl::ReqCancelExecOrder(const std::shared_ptr<UserCommand>& stored) {
  auto command = std::dynamic_pointer_cast<CancelExecOrder>(command_manager_->Update(stored));
  if (!command) return;
  auto node = node_db_->GetReader(0)->GetNode<ExecOrder>(ExecOrder::MakeKey(user_key_, command->exec_order_id));
  if (!node || !node->content) {
    SetCommandFinished(command, -1, "行权单不存在, 撤单失败");
    return;
  }
  if (!SendCommand(command, *command, "cancel_exec_order", {{"user_id", LoginUserId()}})) return;
  command_manager_->SetCommandId(command, "ReqCancelExecOrder" + command->exec_order_id);
}

void KdpServiceImpl::ReqTransferMoney(const std::shared_ptr<UserCommand>& stored) {
  auto command = std::dynamic_pointer_cast<TransferMoney>(command_manager_->Update(stored));
  if (!command) return;
  if (!SendCommand(command, *command, "req_transfer", {})) return;
  command_manager_->SetCommandId(command, "ReqTransferMoney");
}

void KdpServiceImpl::ReqResetSimUser(const std::shared_ptr<UserCommand>& stored) {
  auto command = std::dynamic_pointer_cast<ResetSimUser>(command_manager_->Update(stored));
  if (!command) return;
  if (!SendCommand(command, *command, "reset_sim_user", {})) return;
  command_manager_->SetCommandId(command, "ReqResetSimUser");
}

void KdpServiceImpl::ReqSetMemo(const std::shared_ptr<UserCommand>& stored) {
  auto command = std::dynamic_pointer_cast<future::ReqSetMemo>(command_manager_->Update(stored));
  if (!command) return;
  // The clock reading ties three things together: the command's _memo_id, the entry in
  // pending_memo_ids_ and the command id. The entry is added only after SendCommand accepts, so a
  // refused memo leaves nothing waiting.
  int64_t memo_id = NowAsEpochNano();
  command->_memo_id = memo_id;
  if (!SendCommand(command, *command, "req_setmemo", {{"user_id", LoginUserId()}})) return;
  pending_memo_ids_.push_back(memo_id);
  command_manager_->SetCommandId(command, "ReqSetMemo" + std::to_string(memo_id));
}

// ---- One driver turn ------------------------------------------------------------------------

int KdpServiceImpl::RunOnce() {
  // Comes before the live_ check, so a replay runs without any connection. The argument lies
  // between 300000000 and 499000000, and the work done is not added to count.
  if (replayer_ && !replayer_->pause) {
    replayer_->ProcessUntil(static_cast<int64_t>(std::rand() % 200 + 300) * 1000000);
  }
  if (!live_) return 0;
  int count = 0;
  // Held for a login answer that will not come over this connection: they never left.
  if (!held_.empty() && (!online_.load() || trading_day_changed_ || held_.front().session != session_id_.load())) {
    RefuseHeld(trading_day_changed_ ? kDayChanged : kNotConnected);
  }
  SettleLostInserts();
  // A snapshot completed in an earlier turn is committed (its records are on their way to the
  // parent) before the login says the session's snapshot is in (login_flag_a); the account's
  // records count as whole (login_flag_b) only once, besides, every insert sent over the session
  // is answered: the snapshot, made at the login, lacks those sent after it. Once an insert that
  // timed out is answered, the whole records are marked again (login_long counts the marks), so
  // that the parent judges what still waits then, not only at the session's first whole.
  if (login_record_ && login_record_->content && snapshot_complete_) {
    // This reference points into the record that the assignment below replaces, so the decisions
    // are copied into bools first and login is not used afterwards.
    const LoginContent& login = *login_record_->content;
    const bool snapshot_in = login.login_flag_a == 1;
    const bool whole = !InsertsUnanswered();
    const bool first_whole = whole && login.login_flag_b == 0;
    const bool whole_again = whole && login.login_flag_b == 1 && judge_again_;
    if (!snapshot_in || first_whole || whole_again) {
      login_record_ = node_db_->ReplaceRecord<LoginContent>(user_key_, [&](std::shared_ptr<LoginContent> r) {
        r->login_flag_a = 1;
        // With the snapshot in and one insert open, the flags become a=1, b=0. When that insert is
        // answered, a later turn sets b=1. If an insert that timed out is answered after that, b
        // stays 1 and login_long goes up by one. Once set, b is never taken back here, even while
        // newer inserts wait.
        r->login_flag_b = whole || r->login_flag_b == 1 ? 1 : 0;
        if (whole_again) ++r->login_long;
      });
      if (whole) judge_again_ = false;
      ++count;
    }
  }
  while (!received_messages_.empty()) {
    // Each text travels with the session it came from, so that ProcessMsg can tell a message of an
    // earlier connection from one of the current. It is taken off the queue before it is
    // processed.
    auto [session, text] = std::move(received_messages_.front());
    received_messages_.pop_front();
    ProcessMsg(text, session);
    ++count;
  }
  // A broken link shows as DISCONNECTED at once; only the server's next login answer
  // (ProcessLogin) makes the record LOGINED again, not the new TCP connection.
  if (login_record_ && link_broken_.load() && login_record_->content &&
      login_record_->content->session_status == SessionStatus::LOGINED) {
    login_record_ = node_db_->ReplaceRecord<LoginContent>(
        user_key_, [](std::shared_ptr<LoginContent> r) { r->session_status = SessionStatus::DISCONNECTED; });
    ++count;
  }
  // An idle turn changed no record here, so the account values are not computed again.
  if (count == 0) return 0;
  UpdateAccountValues();
  return count;
}

// Ends every insert that can no longer be answered: all of them when the link is broken, otherwise
// those of another session. A command still open gets the open outcome, not a failure; one that
// already timed out keeps its result and only loses its entries.
void KdpServiceImpl::SettleLostInserts() {
  const int session = session_id_.load();
  const bool broken = link_broken_.load();
  for (auto it = unanswered_inserts_.begin(); it != unanswered_inserts_.end();) {
    if (!broken && it->second.session == session) {
      ++it;
      continue;
    }
    auto command = command_manager_->Get(it->first);
    if (command && !command->IsFinished()) {
      main_logger_.With("command_id", it->first).Warning("insert unanswered when its connection went; outcome open");
      SetCommandFinished(command, kOutcomeOpen, kConnectionLost);
    }
    // The queue entry goes first, because its kind and number are read from the map entry erased
    // next.
    insert_queues_[it->second.kind].unanswered.erase(it->second.seq);
    it = unanswered_inserts_.erase(it);
  }
}

bool KdpServiceImpl::InsertsUnanswered() const {
  const int session = session_id_.load();
  for (const auto& [id, sent] : unanswered_inserts_) {
    if (sent.session == session) return true;
  }
  return false;
}

// Removes an insert from both the map and its queue, which must stay in step. An unknown id is
// ignored, so a second record for the same order does no harm. If the command had timed out,
// RunOnce is told to mark the records whole once more.
void KdpServiceImpl::Answered(const std::string& command_id) {
  auto it = unanswered_inserts_.find(command_id);
  if (it == unanswered_inserts_.end()) return;
  insert_queues_[it->second.kind].unanswered.erase(it->second.seq);
  if (it->second.timed_out) judge_again_ = true;
  unanswered_inserts_.erase(it);
}

// Notices and owed refusals belong to one session, so the first use for another session empties
// them. The unanswered list is not touched; SettleLostInserts clears that.
KdpServiceImpl::InsertQueue& KdpServiceImpl::SessionQueue(int kind, int session) {
  InsertQueue& queue = insert_queues_[kind];
  if (queue.notice_session != session) {
    queue.notice_session = session;
    queue.notices.clear();
    queue.owed.clear();
  }
  return queue;
}

// Finds the waiting notice that can explain the refusal of insert seq. sent_before is the number
// of the last insert sent when the notice came: for seq 5, a notice with 4 came too early and is
// dropped, while one with 5 or more is used. With no notice left the result is nullopt, and a
// recorded refusal is noted as owed one.
std::optional<std::string> KdpServiceImpl::TakeReason(int kind, int session, uint64_t seq, const std::string& id,
                                                      bool recorded) {
  InsertQueue& queue = SessionQueue(kind, session);
  // One that came before the insert went out was an earlier insert's, or none's.
  while (!queue.notices.empty() && queue.notices.front().sent_before < seq) {
    main_logger_.With("kind", kind).With("content", queue.notices.front().content)
        .Warning("refusal notice of no refused insert; not counted");
    queue.notices.pop_front();
  }
  if (!queue.notices.empty()) {
    std::string content = std::move(queue.notices.front().content);
    queue.notices.pop_front();
    return content;
  }
  // A refused record may come before its notice: the next one naming none is its. One passed
  // over had its notice before the later record, or none.
  if (!recorded) return std::nullopt;
  queue.owed.emplace_back(seq, id);
  if (queue.owed.size() > kMaxOwedNotices) queue.owed.pop_front();
  return std::nullopt;
}

// Handles the two forms of refusal notice differently. One that names an order ends that insert at
// once, if it is still unanswered. One that names none first settles the oldest owed refusal;
// otherwise it waits in the queue until AnswerInserts finds a refusal to attach it to.
void KdpServiceImpl::NoteRefusalNotice(int kind, const std::string& content, const std::string& named,
                                       int session) {
  if (!named.empty()) {
    const std::string id = (kind == kOrderInsert ? "ReqInsertOrder" : "ReqInsertExecOrder") + named;
    // Taken straight from the array and not through SessionQueue, so a named notice of another
    // session does not empty the current session's lists.
    InsertQueue& queue = insert_queues_[kind];
    auto owed = std::find_if(queue.owed.begin(), queue.owed.end(), [&](const auto& o) { return o.second == id; });
    // The refusal a notice was owed to, named: no notice naming none is its.
    if (queue.notice_session == session && owed != queue.owed.end()) queue.owed.erase(owed);
    auto sent = unanswered_inserts_.find(id);
    if (sent == unanswered_inserts_.end() || sent->second.kind != kind) {
      main_logger_.With("kind", kind).With("named", named).With("content", content)
          .Info("refusal notice of an order no unanswered insert is; not counted");
      return;
    }
    Answered(id);
    RefuseInsert(id, content, "its refusal notice names it");
    return;
  }
  // A reason, not a verdict: it ends no insert, and waits for the next refusal that what the
  // server sent shows.
  if (session != logged_in_session_) return;
  InsertQueue& queue = SessionQueue(kind, session);
  if (!queue.owed.empty()) {
    main_logger_.With("kind", kind).With("command_id", queue.owed.front().second).With("content", content)
        .Info("refusal notice of an insert told refused before it came");
    queue.owed.pop_front();
    return;
  }
  size_t unanswered = 0;
  // Counts the current session's inserts only. With two of them unanswered and two notices already
  // waiting, a third notice has no insert left to explain and is dropped.
  for (const auto& [seq, id] : queue.unanswered) {
    auto sent = unanswered_inserts_.find(id);
    if (sent != unanswered_inserts_.end() && sent->second.session == session) ++unanswered;
  }
  // Each notice is the reason of an insert still unanswered: one beyond them tells of none.
  if (queue.notices.size() >= unanswered) {
    main_logger_.With("kind", kind).With("content", content).Warning("refusal notice of no insert sent; not counted");
    return;
  }
  // Stores how many inserts had gone out by now; TakeReason uses it to keep this notice from
  // explaining an insert sent later.
  queue.notices.push_back(WaitingNotice{content, inserts_sent_});
}

// Settles the inserts that one server message answers, relying on answers coming in send order.
// Say A, B and C went out as 7, 8 and 9 and the message records only B: last is 8, so A is refused
// as passed over, B is answered and C goes on waiting.
void KdpServiceImpl::AnswerInserts() {
  const int session = reading_session_;
  for (int kind = 0; kind < kInsertKinds; ++kind) {
    auto ids = std::move(answered_in_message_[kind]);
    answered_in_message_[kind].clear();
    // The latest of the session's inserts the message answers: those sent before it over the
    // session that it does not answer were answered before it, without a record.
    uint64_t last = 0;
    std::set<std::string> recorded;
    for (const auto& id : ids) {
      auto sent = unanswered_inserts_.find(id);
      if (sent == unanswered_inserts_.end() || sent->second.kind != kind) continue;
      // An insert of another session, or of one not logged in, is just marked answered: it says
      // nothing about the order of the current session's inserts.
      if (sent->second.session == session && session == logged_in_session_) {
        last = std::max(last, sent->second.seq);
        recorded.insert(id);
      } else {
        Answered(id);
      }
    }
    if (last == 0) continue;
    // In send order, so that the notices naming none go to the refusals in the order they came.
    std::vector<std::pair<uint64_t, std::string>> due;
    InsertQueue& queue = SessionQueue(kind, session);
    // Copied into due before any is settled, because Answered erases from queue.unanswered and
    // would invalidate the iterator in use here.
    for (auto it = queue.unanswered.begin(); it != queue.unanswered.end() && it->first <= last; ++it) {
      auto sent = unanswered_inserts_.find(it->second);
      if (sent != unanswered_inserts_.end() && sent->second.session == session) due.push_back(*it);
    }
    for (const auto& [seq, id] : due) {
      Answered(id);
      if (!recorded.count(id)) {
        RefuseInsert(id, TakeReason(kind, session, seq, id, false), "passed over by a later insert's record");
        continue;
      }
      // Stays false unless ServerRecordOf sets it, so an insert whose record is not a refusal
      // takes no notice from the queue.
      bool refused = false;
      // A refused record keeps its own reason; the notice that told it goes with it.
      if (ServerRecordOf(id, &refused) && refused) TakeReason(kind, session, seq, id, true);
    }
  }
}

// Sums the market values of the account's positions by product class and writes them into its CNY
// account record. Positions without content, without a known instrument, or of a class other than
// option and future add nothing.
void KdpServiceImpl::UpdateAccountValues() {
  const auto& positions = position_view_->NodeMap();
  // Returns before yesterday_values_taken_ is set, so yesterday's values come from the first turn
  // that has positions.
  if (positions.empty()) return;
  double option_long = 0, option_short = 0, option_long_yd = 0, option_short_yd = 0, future_value = 0;
  for (const auto& [key, node] : positions) {
    const auto& p = node->content;
    if (!p) continue;
    auto ins = md_helper_ ? md_helper_->GetShmInstrument(p->Symbol(), true) : std::nullopt;
    if (!ins) continue;
    if (ins->product_class == static_cast<uint8_t>(md::ProductClass::OPTION)) {
      option_long += p->LongMarketValue();
      option_short += p->ShortMarketValue();
      if (!yesterday_values_taken_) {
        option_long_yd += p->LongMarketValueYesterday();
        option_short_yd += p->ShortMarketValueYesterday();
      }
    } else if (ins->product_class == static_cast<uint8_t>(md::ProductClass::FUTURE)) {
      future_value += p->LongMarketValue() + p->ShortMarketValue();
    }
  }
  const bool take_yesterday = !yesterday_values_taken_;
  const std::string investor = KdpUserName();
  node_db_->ReplaceRecord<Account>(
      AccountBase::MakeKey(user_key_, 0, "CNY"), [&](std::shared_ptr<Account> a) {
        // The identifying fields are written each time, so the record is complete even if this
        // call is what creates it.
        a->user_key = user_key_;
        a->currency = "CNY";
        a->investor_id = investor;
        a->option_buy_market_value = option_long;
        a->option_sell_market_value = option_short;
        // Yesterday's sums are filled on the first pass only. Later they are zero, and writing
        // them would wipe the values stored then.
        if (take_yesterday) {
          a->account_value_a = option_long_yd;
          a->account_value_b = option_short_yd;
        }
        a->account_value_c = future_value;
      });
  yesterday_values_taken_ = true;
}

}  // namespace hwlib::future::kdp

// What the kdp server's messages do: records into the node database, results into the
// pending commands. Every value from the server is checked before use; a part that does
// not fit is logged and skipped, and nothing here throws.
#include <rapidjson/document.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/date_time.h"
#include "base/hwassert.h"
#include "kdp/kdp_parser_json.h"
#include "serialize/json_guard.h"
#include "gateway/kdp_service_impl.h"

namespace hwlib::future::kdp {
namespace {

using Value = rapidjson::Value;

// The notice codes that answer a login as refused; 1011 is this server's (a relay server's
// refusal of an account it does not simulate among them).
const std::set<int> kLoginErrorCodes = {1,   2,   3,   4,   5,   6,   7,   8,   9,   48,  49,
                                        60,  63,  64,  75,  131, 140, 141, 143, 338, 339, 340,
                                        341, 342, 343, 344, 345, 346, 347, 400, 402, 403, 1011};

// The server's notices of a refused insert and of a refused exercise order.
constexpr int kOrderRefusedCode = 2001;
constexpr int kExecRefusedCode = 2021;
// The reason of a refusal that no notice has told (yet).
constexpr char kRefusedUntold[] = "hwlib: 交易服务器拒绝了委托, 未说明原因";
// The prefixes of the server's refusal notices; what follows is the reason.
constexpr std::string_view kRefusalPrefixes[] = {"下单失败, 原因:", "行权失败, 原因:"};

// The server's notices of a refused cancel of an order and of an exercise order; what follows
// their prefix is the reason.
constexpr int kCancelRefusedCode = 2011;
constexpr int kExecCancelRefusedCode = 2031;
constexpr std::string_view kCancelRefusalPrefix = "撤单失败, 原因:";
// The reason of a cancel refusal whose notice tells none ("撤单失败" alone).
constexpr char kCancelRefusedUntold[] = "hwlib: 交易服务器拒绝了撤单, 未说明原因";

// The reason a refusal notice gives: its text after the refusal's prefix, or all of it.
std::string RefusalReason(const std::optional<std::string>& notice) {
  if (!notice || notice->empty()) return kRefusedUntold;
  std::string_view text = *notice;
  for (std::string_view prefix : kRefusalPrefixes) {
    if (text.substr(0, prefix.size()) == prefix && text.size() > prefix.size()) {
      text.remove_prefix(prefix.size());
      break;
    }
  }
  return std::string(text);
}

// The server's record of a refused insert: finished, nothing traded, never numbered.
bool RefusedOrder(const OrderBase& o) {
  return o.status == OrderStatus::DEAD && o.volume_left == o.volume_orign && o.exchange_order_id.empty();
}

// The server's record of a refused exercise order: no result, its own id as exchange id.
bool RefusedExecOrder(const ExecOrder& e, std::string_view id) {
  return e.exec_result == ExecOrderResultType::UNKNOWN && e.exchange_exec_order_sysid == id;
}

// Finishes an insert as the server's record of its order has it: refused with its message, or
// taken.
void FinishAsRecorded(const std::shared_ptr<InsertOrder>& command, const std::shared_ptr<ContentNode<Order>>& node) {
  command->order_pointer = NodePointer<Order>(node);
  if (RefusedOrder(*node->content)) {
    SetCommandFinished(command, 1, node->content->status_msg);
  } else {
    SetCommandFinished(command, 0, "");
  }
}

// The number a notice's id ends in (the server numbers a session's notices: "N0", "N1", ...);
// -1 when it ends in none.
int64_t NoticeNumber(std::string_view id) {
  size_t digits = 0;
  while (digits < id.size() && digits < 18 && id[id.size() - 1 - digits] >= '0' && id[id.size() - 1 - digits] <= '9') {
    ++digits;
  }
  if (digits == 0) return -1;
  int64_t n = 0;
  std::from_chars(id.data() + id.size() - digits, id.data() + id.size(), n);
  return n;
}

// The order (exercise order) a refusal notice names by its structure: its own "order_id"
// ("exec_order_id") member, or the id of the record attached to it; empty when it names none.
// A reason's words name nothing: reasons are the server's free text and ids any client's.
// *reason: the attached record's message when it has one (the server's words for that record),
// else left as it is.
// The text of the object's member key; empty when it has none or it is not a string.
std::string TextMember(const Value& object, const char* key) {
  if (!object.IsObject()) return std::string();
  auto it = object.FindMember(key);
  if (it == object.MemberEnd() || !it->value.IsString()) return std::string();
  return std::string(it->value.GetString(), it->value.GetStringLength());
}

std::string NamedOrder(const Value& notice, bool exec, std::string* reason) {
  if (!notice.IsObject()) return std::string();
  const char* id_key = exec ? "exec_order_id" : "order_id";
  std::string named = TextMember(notice, id_key);
  auto record = notice.FindMember(exec ? "exec_order" : "order");
  if (record != notice.MemberEnd() && record->value.IsObject()) {
    const std::string recorded = TextMember(record->value, id_key);
    if (named.empty()) named = recorded;
    const std::string message = TextMember(record->value, exec ? "status_msg" : "last_msg");
    if (!named.empty() && recorded == named && !message.empty()) *reason = message;
  }
  return named;
}

// The reason a cancel refusal's notice gives: its text after "撤单失败, 原因:", or all of it when
// it tells one.
std::string CancelRefusalReason(const std::string& content) {
  std::string_view text = content;
  if (text.substr(0, kCancelRefusalPrefix.size()) == kCancelRefusalPrefix) {
    text.remove_prefix(kCancelRefusalPrefix.size());
  }
  if (text.empty() || text == "撤单失败") return kCancelRefusedUntold;
  return std::string(text);
}

constexpr std::string_view kOrderCommandPrefix = "ReqInsertOrder";
constexpr std::string_view kExecCommandPrefix = "ReqInsertExecOrder";

const Value* Member(const Value& object, const char* key) {
  if (!object.IsObject()) return nullptr;
  auto it = object.FindMember(key);
  return it == object.MemberEnd() ? nullptr : &it->value;
}

const Value* ObjectMember(const Value& object, const char* key) {
  const Value* v = Member(object, key);
  return v && v->IsObject() ? v : nullptr;
}

std::string Name(const Value& name) { return std::string(name.GetString(), name.GetStringLength()); }

// Leading digits after optional blanks and a sign; 0 when there are none. False when the
// number does not fit 32 bits.
bool LeadingInt(std::string_view text, int32_t* out) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  int64_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + (text[i] - '0');
    if (value > static_cast<int64_t>(INT32_MAX) + 1) return false;
  }
  if (negative) value = -value;
  if (value > INT32_MAX || value < INT32_MIN) return false;
  *out = static_cast<int32_t>(value);
  return true;
}

// A copy of a JSON value as its own document, so that the parser can read it.
template <typename T>
bool ParseInto(const Value& value, T& record, std::string* error) {
  rapidjson::Document doc;
  doc.CopyFrom(value, doc.GetAllocator());
  KdpParser parser(&doc);
  try {
    if (!value.IsObject()) return true;  // reads as an empty record
    parser.is_save = false;
    bool ok = parser.ToVar(record);
    if (!ok) *error = "record does not match its mapping";
    return ok;
  } catch (const std::exception& e) {
    *error = e.what();
    return false;
  }
}

}  // namespace

void KdpServiceImpl::ProcessMsg(const std::string& text, int session) {
  if (trading_day_changed_) return;
  reading_session_ = session;
  ReadMsg(text);
  AnswerInserts();
}

void KdpServiceImpl::ReadMsg(const std::string& text) {
  try {
    std::string_view body = text;
    if (body.substr(0, 3) == "\xEF\xBB\xBF") body.remove_prefix(3);
    rapidjson::Document doc;
    // The remote trade server is outside: a deep text must not exhaust the stack, and a
    // string that is not UTF-8 must not reach the records.
    std::string why;
    if (!brisk_serialize::ParseGuarded<rapidjson::kParseNanAndInfFlag>(body, &doc, &why) || !doc.IsObject()) {
      main_logger_.With("len", text.size()).With("errmsg", why).Warning("unparsable message skipped");
      return;
    }
    const Value* aid = Member(doc, "aid");
    const Value* day = Member(doc, "trading_day");
    const Value* info = Member(doc, "settlement_info");
    if (aid && day && info) {
      if (day->IsInt() && info->IsString()) {
        Finish("ReqQuerySettlementInfo" + std::to_string(day->GetInt()), 0, Name(*info));
      } else {
        main_logger_.Warning("settlement information of a wrong type skipped");
      }
    }
    const Value* data = Member(doc, "data");
    if (!data) return;
    if (!data->IsArray()) {
      main_logger_.Warning("data that is not an array skipped");
      return;
    }
    for (auto& element : data->GetArray()) {
      if (!element.IsObject()) continue;
      if (trading_day_changed_) return;
      if (const Value* notify = ObjectMember(element, "notify")) {
        ProcessNotices(*notify);
      }
      if (const Value* trade = ObjectMember(element, "trade")) {
        if (login_command_) ProcessTradeData(*trade);
      }
    }
  } catch (const std::exception& e) {
    main_logger_.With("errmsg", e.what()).Error("process message fail");
  }
}

void KdpServiceImpl::ProcessNotices(const Value& notify) {
  // In the order of their numbers, which a message's members need not keep: refusals are told in
  // the order of their inserts.
  std::multimap<int64_t, const Value::Member*> numbered;
  for (const auto& member : notify.GetObject()) numbered.emplace(NoticeNumber(Name(member.name)), &member);
  for (const auto& [number, member] : numbered) {
    const std::string id = Name(member->name);
    const Value& value = member->value;
    std::string error;
    const std::string key = Notice::MakeKey(user_key_, id);
    node_db_->ReplaceRecord<Notice>(key, [&](std::shared_ptr<Notice> n) {
      if (!ParseInto(value, *n, &error)) {
        main_logger_.With("notice_id", id).With("errmsg", error).Warning("notice partly read");
      }
      n->notice_id = id;
      n->user_key = user_key_;
      n->source_type = SourceType::KDP;
      n->content_type = NoticeType::TEXT;
      n->notice_time = NowAsEpochNano();
    });
    auto node = node_db_->GetReader(0)->GetNode<Notice>(key);
    if (!node || !node->content) continue;
    const int code = node->content->kdp_error_code;
    const std::string& content = node->content->content;
    if (code == 323 || code == 324 || code == 401) continue;
    if (code == kOrderRefusedCode || code == kExecRefusedCode) {
      const bool exec = code == kExecRefusedCode;
      std::string reason = content;
      const std::string named = NamedOrder(value, exec, &reason);
      NoteRefusalNotice(exec ? kExecInsert : kOrderInsert, reason, named, reading_session_);
    } else if (code == kCancelRefusedCode || code == kExecCancelRefusedCode) {
      // Only a notice naming its order by its own member ends that order's cancel; one naming
      // none (an earlier server's) leaves the cancel to its time-out.
      const bool exec = code == kExecCancelRefusedCode;
      const std::string named = TextMember(value, exec ? "exec_order_id" : "order_id");
      if (!named.empty()) {
        FinishOpen((exec ? "ReqCancelExecOrder" : "ReqCancelOrder") + named, 1, CancelRefusalReason(content));
      }
    } else if (code == 326) {
      Finish("ReqChangePassword", 0, content);
    } else if (code == 10 || code == 14 || code == 142) {
      Finish("ReqChangePassword", code, content);
    } else if (code == 421) {
      Finish("ReqTransferMoney", 0, content);
    } else if (code == 422) {
      Finish("ReqTransferMoney", 1, content);
    } else if (kLoginErrorCodes.count(code)) {
      Finish("ReqLogin", code, content);
    }
  }
}

void KdpServiceImpl::ProcessLogin(const Value& session) {
  const Value* day = Member(session, "trading_day");
  if (!day->IsString()) {
    main_logger_.Warning("login answer without a text trading day skipped");
    return;
  }
  const std::string trading_day = Name(*day);
  const std::string user_id = LoginUserId();
  const std::string investor = KdpUserName();
  const std::string desc = login_command_->user_desc;
  const int session_id = session_id_.load();
  const bool new_session = logged_in_session_ != session_id;
  bool changed = false;
  login_record_ = node_db_->ReplaceRecord<LoginContent>(user_key_, [&](std::shared_ptr<LoginContent> r) {
    if (!std::string_view(r->user_id).empty()) {
      // A login answer after a reconnect: the session is usable again, unless the server
      // moved to another trading day meanwhile.
      if (r->trading_day != trading_day) {
        changed = true;
        r->session_status = SessionStatus::DISCONNECTED;
        return;
      }
      if (r->session_status != SessionStatus::LOGINED) {
        r->session_status = SessionStatus::LOGINED;
        r->session_id = session_id;
      }
      // The records are whole again only with the new session's snapshot (a restarted
      // server may lack what the old session reported).
      if (new_session) {
        r->login_flag_a = r->login_flag_b = 0;
        r->login_long = 0;
      }
      return;
    }
    r->user_key = user_key_;
    r->user_id = user_id;
    r->investor_id = investor;
    if (!r->trading_day.empty() && r->trading_day != trading_day) {
      changed = true;
      r->session_status = SessionStatus::DISCONNECTED;
    } else {
      r->session_status = SessionStatus::LOGINED;
    }
    r->trading_day = trading_day;
    r->backend = BackEnd::KDP;
    r->session_id = session_id;
    if (r->user_desc.empty()) r->user_desc = desc;
  });
  if (changed) {
    trading_day_changed_ = true;
    main_logger_.With("trading_day", trading_day).Warning("trading day changed");
  }
  if (new_session) {
    snapshot_complete_ = false;
    judge_again_ = false;
    // What it guards (an insert of the same id sent again) is an insert of the ended session.
    refused_from_notice_.clear();
  }
  logged_in_session_ = session_id;
  if (!changed) SendHeld();
  Finish("ReqLogin", 0, "");
  if (options_.auto_settlement_confirm) {
    ExecuteCommand(std::make_shared<ConfirmSettlementInfo>(user_key_));
  }
}

void KdpServiceImpl::ProcessTradeData(const Value& trade) {
  if (replayer_ && trade.MemberCount() > 0) {
    const Value& first = trade.MemberBegin()->name;
    login_command_->user_id = Name(first);
  }
  static const Value kEmpty(rapidjson::kObjectType);
  const Value* user_value = ObjectMember(trade, login_command_->user_id.c_str());
  const Value& user = user_value ? *user_value : kEmpty;
  if (const Value* session = ObjectMember(user, "session")) {
    if (Member(*session, "user_id") && Member(*session, "trading_day")) {
      ProcessLogin(*session);
      return;
    }
  }
  const std::string investor = KdpUserName();
  if (const Value* more = Member(user, "trade_more_data")) {
    if (!more->IsTrue()) snapshot_complete_ = true;
  }
  if (const Value* accounts = ObjectMember(user, "accounts")) {
    for (const auto& member : accounts->GetObject()) {
      Account parsed;
      std::string error;
      if (!ParseInto(member.value, parsed, &error)) {
        main_logger_.With("account", Name(member.name)).With("errmsg", error).Warning("account partly read");
      }
      const std::string key = AccountBase::MakeKey(user_key_, 0, std::string_view(parsed.currency));
      node_db_->ReplaceRecord<Account>(key, [&](std::shared_ptr<Account> a) {
        *a = parsed;
        a->user_key = user_key_;
        a->investor_id = investor;
        a->balance = a->client_equity + a->option_market_value;
        if (a->balance > 0) a->ref_risk_ratio = a->margin / a->balance;
      });
    }
    Finish("ReqResetSimUser", 0, "");
  }
  if (const Value* orders = ObjectMember(user, "orders")) {
    std::multimap<int32_t, Order> sorted;
    for (const auto& member : orders->GetObject()) {
      Order parsed;
      parsed.seq_no = -1;
      std::string error;
      const bool whole = ParseInto(member.value, parsed, &error);
      if (!whole) {
        main_logger_.With("order", Name(member.name)).With("errmsg", error).Warning("order partly read");
      }
      if (parsed.order_id.empty()) {
        main_logger_.With("order", Name(member.name)).Warning("order without order_id skipped");
        continue;
      }
      if (whole) {
        partly_read_orders_.erase(parsed.order_id);
      } else {
        partly_read_orders_.insert(parsed.order_id);
      }
      sorted.emplace(parsed.seq_no, std::move(parsed));
    }
    for (auto& [seq, parsed] : sorted) {
      refused_from_notice_.erase(std::string(kOrderCommandPrefix) + parsed.order_id);
      UpdateOrder(parsed);
      // Any report, whole or not, shows the server holds the order.
      answered_in_message_[kOrderInsert].push_back(std::string(kOrderCommandPrefix) + parsed.order_id);
    }
  }
  if (const Value* trades = ObjectMember(user, "trades")) {
    std::multimap<int32_t, Trade> sorted;
    for (const auto& member : trades->GetObject()) {
      Trade parsed;
      parsed.seq_no = -1;
      std::string error;
      if (!ParseInto(member.value, parsed, &error)) {
        main_logger_.With("trade", Name(member.name)).With("errmsg", error).Warning("trade partly read");
      }
      if (parsed.exchange_trade_id.empty() || parsed.order_id.empty()) {
        main_logger_.With("trade", Name(member.name)).Warning("trade without its ids skipped");
        continue;
      }
      parsed.user_key = user_key_;
      sorted.emplace(parsed.seq_no, std::move(parsed));
    }
    for (auto& [seq, parsed] : sorted) UpdateTrade(parsed);
  }
  if (const Value* positions = ObjectMember(user, "positions")) {
    for (const auto& member : positions->GetObject()) UpdatePosition(member.value);
  }
  if (const Value* banks = ObjectMember(user, "banks")) {
    for (const auto& member : banks->GetObject()) {
      const std::string id = Name(member.name);
      node_db_->ReplaceRecord<Bank>(Bank::MakeKey(user_key_, id), [&](std::shared_ptr<Bank> b) {
        std::string error;
        if (!ParseInto(member.value, *b, &error)) {
          main_logger_.With("bank", id).With("errmsg", error).Warning("bank partly read");
        }
        b->account = id;
        b->user_key = user_key_;
      });
    }
  }
  if (const Value* transfers = ObjectMember(user, "transfers")) {
    for (const auto& member : transfers->GetObject()) {
      const std::string id = Name(member.name);
      int32_t n = 0;
      if (!LeadingInt(id, &n)) {
        main_logger_.With("transfer", id).Warning("transfer number out of range skipped");
        continue;
      }
      node_db_->ReplaceRecord<TransferLog>(TransferLog::MakeKey(user_key_, n, ""), [&](std::shared_ptr<TransferLog> t) {
        std::string error;
        if (!ParseInto(member.value, *t, &error)) {
          main_logger_.With("transfer", id).With("errmsg", error).Warning("transfer partly read");
        }
        t->user_key = user_key_;
        t->serial = n;
        t->bank_id.clear();
        t->bank_account = "SIM";
        t->trade_type = t->amount > 0 ? "入金" : "出金";
        t->amount = std::fabs(t->amount);
      });
    }
  }
  if (const Value* execs = ObjectMember(user, "exec_orders")) {
    for (const auto& member : execs->GetObject()) UpdateExecOrder(Name(member.name), member.value);
  }
  // Insert and cancel results from the orders changed since the last commit.
  int64_t max_memo = 0;
  for (const auto& node : order_view_->PendingNodes()) {
    const auto& o = node->content;
    if (!o) continue;
    // A report that did not read whole says nothing reliable about the insert.
    auto command = partly_read_orders_.count(o->order_id)
                       ? nullptr
                       : std::dynamic_pointer_cast<InsertOrder>(command_manager_->Update("ReqInsertOrder" + o->order_id));
    if (command) FinishAsRecorded(command, node);
    if (o->status == OrderStatus::DEAD && !o->exchange_order_id.empty()) {
      FinishOpen("ReqCancelOrder" + o->order_id, 0, "");
    }
    max_memo = std::max(max_memo, o->memo.memo_id);
  }
  if (max_memo != 0) {
    for (auto it = pending_memo_ids_.begin(); it != pending_memo_ids_.end();) {
      if (*it <= max_memo) {
        Finish("ReqSetMemo" + std::to_string(*it), 0, "");
        it = pending_memo_ids_.erase(it);
      } else {
        ++it;
      }
    }
  }
}

void KdpServiceImpl::UpdateOrder(Order& parsed) {
  const std::string investor = KdpUserName();
  const size_t order_count = node_db_->GetReader(0)->GetNodeMap<Order>().size();
  node_db_->ReplaceRecord<Order>(OrderBase::MakeKey(user_key_, parsed.order_id), [&](std::shared_ptr<Order> r) {
    Order s = parsed;
    s.trades = r->trades;
    s.trade_price = r->trade_price;
    s.trade_volume = r->trade_volume;
    s.request_date_time = r->request_date_time;
    s.receive_date_time = r->receive_date_time;
    s.dead_date_time = r->dead_date_time;
    s.last_trade_date_time = r->last_trade_date_time;
    s.ctp_front_id = r->ctp_front_id;
    s.order_int = r->order_int;
    int32_t seq_no = r->seq_no;
    if (r->order_id.empty()) {
      seq_no = static_cast<int32_t>(order_count + 1);
      auto it = insert_time_by_order_id_.find(s.order_id);
      if (it != insert_time_by_order_id_.end()) {
        s.request_date_time = it->second;
        insert_time_by_order_id_.erase(it);
      }
      s.receive_date_time = NowAsEpochNano();
    }
    *r = s;
    r->seq_no = seq_no;
    r->user_key = user_key_;
    r->force_close_reason = static_cast<ForceCloseReason>(1);
    const auto dot = r->order_id.rfind('.');
    int32_t unit = 0;
    if (dot == std::string::npos) {
      r->unit_id = -1;
    } else {
      r->unit_id = LeadingInt(std::string_view(r->order_id).substr(dot + 1), &unit) ? unit : 0;
    }
    const auto rr = r->order_id.find(".r.");
    r->request_id = rr == std::string::npos ? r->order_id : r->order_id.substr(0, rr);
    r->investor_id = investor;
    if (auto command = std::dynamic_pointer_cast<InsertOrder>(command_manager_->Get("ReqInsertOrder" + r->order_id))) {
      command_manager_->Update("ReqInsertOrder" + r->order_id);
      r->min_volume = command->min_volume;
    }
    if (!r->exchange_order_id.empty() || r->status != OrderStatus::DEAD || r->volume_left != r->volume_orign) {
      r->exchange_order_id = r->order_id;
      auto ref = order_ref_by_order_id_.find(r->order_id);
      if (ref != order_ref_by_order_id_.end()) {
        r->ctp_order_ref = ref->second;
        r->session_id = session_id_.load();
      }
    }
  });
}

void KdpServiceImpl::UpdateTrade(Trade& parsed) {
  const std::string investor = KdpUserName();
  const auto reader = node_db_->GetReader(0);
  const size_t trade_count = reader->GetNodeMap<Trade>().size();
  node_db_->ReplaceRecord<Trade>(parsed.GetKey(), [&](std::shared_ptr<Trade> r) {
    *r = parsed;
    r->seq_no = static_cast<int32_t>(trade_count);
    r->user_key = user_key_;
    auto order = reader->GetNode<Order>(OrderBase::MakeKey(user_key_, r->order_id));
    if (order && order->content) {
      r->order_pointer = NodePointer<Order>(order);
      r->unit_id = order->content->unit_id;
    }
    r->investor_id = investor;
  });
}

void KdpServiceImpl::UpdatePosition(const rapidjson::Value& value) {
  Position probe;
  std::string error;
  ParseInto(value, probe, &error);
  probe.user_key = user_key_;
  const std::string investor = KdpUserName();
  node_db_->ReplaceRecord<Position>(probe.GetKey(), [&](std::shared_ptr<Position> p) {
    std::string parse_error;
    if (!ParseInto(value, *p, &parse_error)) {
      main_logger_.With("symbol", probe.Symbol()).With("errmsg", parse_error).Warning("position partly read");
    }
    if (std::string_view(p->exchange_id).empty() || std::string_view(p->instrument_id).empty()) {
      SendAssertionFailure("kdp_service_impl", 999, "!position->Symbol().empty()");
    }
    p->user_key = user_key_;
    p->investor_id = investor;
    auto ins = md_helper_ ? md_helper_->GetShmInstrument(p->Symbol(), true) : std::nullopt;
    const auto product = ins ? ins->product_class : 0xFF;
    if (ins && (product == static_cast<uint8_t>(md::ProductClass::FUTURE) ||
                product == static_cast<uint8_t>(md::ProductClass::OPTION))) {
      const double price = std::isnan(ins->last_price) ? ins->pre_settlement_price : ins->last_price;
      const double multiple = ins->volume_multiple;
      for (SubPosition* sub : {&p->subpos_long_spec, &p->subpos_long_other, &p->subpos_short_spec,
                               &p->subpos_short_other}) {
        sub->market_value = sub->Volume() * price * multiple;
        if (product == static_cast<uint8_t>(md::ProductClass::OPTION)) {
          sub->market_value_yesterday = sub->volume_yesterday * ins->pre_settlement_price * multiple;
          if (sub->direction == Direction::SELL) {
            sub->market_value = -sub->market_value;
            sub->market_value_yesterday = -sub->market_value_yesterday;
          }
        }
      }
    }
    if (!std::isnan(p->UnTradeProfit())) {
      for (SubPosition* sub : {&p->subpos_long_spec, &p->subpos_long_other, &p->subpos_short_spec,
                               &p->subpos_short_other}) {
        sub->untrade_profit = kRecordNaN;
      }
    }
  });
}

void KdpServiceImpl::UpdateExecOrder(const std::string& id, const rapidjson::Value& value) {
  std::shared_ptr<const ExecOrder> result;
  auto node = node_db_->ReplaceRecord<ExecOrder>(ExecOrder::MakeKey(user_key_, id), [&](std::shared_ptr<ExecOrder> e) {
    std::string error;
    if (!ParseInto(value, *e, &error)) {
      main_logger_.With("exec_order", id).With("errmsg", error).Warning("exec order partly read");
    }
    e->user_key = user_key_;
    e->exec_order_id = id;
    auto ref = exec_order_ref_by_id_.find(id);
    if (ref != exec_order_ref_by_id_.end()) {
      e->ctp_exec_order_ref = ref->second;
      e->session_id = session_id_.load();
    }
  });
  if (!node || !node->content) return;
  refused_from_notice_.erase(std::string(kExecCommandPrefix) + id);
  answered_in_message_[kExecInsert].push_back(std::string(kExecCommandPrefix) + id);
  const auto& e = *node->content;
  Finish("ReqInsertExecOrder" + id, RefusedExecOrder(e, id) ? -1 : 0, e.status_msg);
  if (e.exec_result == ExecOrderResultType::CANCELED) FinishOpen("ReqCancelExecOrder" + id, 0, "");
}

bool KdpServiceImpl::ServerRecordOf(const std::string& command_id, bool* refused) const {
  if (refused_from_notice_.count(command_id)) return false;
  const std::string_view id = command_id;
  auto reader = node_db_->GetReader(0);
  if (id.substr(0, kExecCommandPrefix.size()) == kExecCommandPrefix) {
    const std::string_view exec_id = id.substr(kExecCommandPrefix.size());
    auto node = reader->GetNode<ExecOrder>(ExecOrder::MakeKey(user_key_, exec_id));
    if (!node || !node->content) return false;
    *refused = RefusedExecOrder(*node->content, exec_id);
    return true;
  }
  if (id.substr(0, kOrderCommandPrefix.size()) != kOrderCommandPrefix) return false;
  auto node = reader->GetNode<Order>(OrderBase::MakeKey(user_key_, id.substr(kOrderCommandPrefix.size())));
  if (!node || !node->content) return false;
  *refused = RefusedOrder(*node->content);
  return true;
}

void KdpServiceImpl::RefuseInsert(const std::string& command_id, const std::optional<std::string>& notice,
                                  const char* why) {
  const std::string reason = RefusalReason(notice);
  auto command = command_manager_->Get(command_id);
  bool refused_record = false;
  if (ServerRecordOf(command_id, &refused_record)) {
    // The server's record tells what became of the order, whatever the notice was about.
    main_logger_.With("command_id", command_id).With("reason", reason).With("by", why)
        .Warning("refusal notice left to the server's record of the order");
    if (!command || command->IsFinished()) return;
    command_manager_->Update(command_id);
    if (auto insert = std::dynamic_pointer_cast<InsertOrder>(command)) {
      FinishAsRecorded(insert, node_db_->GetReader(0)->GetNode<Order>(OrderBase::MakeKey(user_key_, insert->order_id)));
    } else if (auto exec = std::dynamic_pointer_cast<InsertExecOrder>(command)) {
      auto node = node_db_->GetReader(0)->GetNode<ExecOrder>(ExecOrder::MakeKey(user_key_, exec->exec_order_id));
      SetCommandFinished(exec, refused_record ? -1 : 0, node->content->status_msg);
    }
    return;
  }
  main_logger_.With("command_id", command_id).With("reason", reason).With("by", why)
      .Warning("insert refused by the server's notice alone");
  if (auto insert = std::dynamic_pointer_cast<InsertOrder>(command)) {
    Order refused;
    refused.seq_no = -1;
    refused.user_id = LoginUserId();
    FillOrderRequest(*insert, refused);
    refused.status = OrderStatus::DEAD;
    refused.status_msg = reason;
    refused.insert_date_time = NowAsEpochNano();
    UpdateOrder(refused);
    refused_from_notice_.insert(command_id);
    if (!insert->IsFinished()) {
      command_manager_->Update(command_id);
      insert->order_pointer =
          NodePointer<Order>(node_db_->GetReader(0)->GetNode<Order>(OrderBase::MakeKey(user_key_, insert->order_id)));
      SetCommandFinished(insert, 1, reason);
    }
    return;
  }
  if (auto exec = std::dynamic_pointer_cast<InsertExecOrder>(command)) {
    const std::string id = exec->exec_order_id;
    auto ref = exec_order_ref_by_id_.find(id);
    node_db_->ReplaceRecord<ExecOrder>(ExecOrder::MakeKey(user_key_, id), [&](std::shared_ptr<ExecOrder> e) {
      e->user_key = user_key_;
      e->investor_id = KdpUserName();
      FillExecOrderRequest(*exec, *e);
      e->exec_result = ExecOrderResultType::UNKNOWN;
      e->exchange_exec_order_sysid = id;
      e->status_msg = reason;
      e->insert_date_time = NowAsEpochNano();
      if (ref != exec_order_ref_by_id_.end()) {
        e->ctp_exec_order_ref = ref->second;
        e->session_id = session_id_.load();
      }
    });
    refused_from_notice_.insert(command_id);
    if (!exec->IsFinished()) Finish(command_id, -1, reason);
    return;
  }
  // Nothing to form its record from: the parent's keeper judges it with the next whole records.
  judge_again_ = true;
}

}  // namespace hwlib::future::kdp

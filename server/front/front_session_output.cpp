// The client session's output: batching to the end of the loop turn, the heart beat, the
// notice envelope and the app push.
#include "front/front_session.h"

#include <cstring>
#include <set>
#include <string_view>
#include <utility>

#include "base/date_time.h"
#include "foundation/http_post_agent.h"
#include "front/front_session_impl.h"
#include "kdp/kdp_envelope.h"
#include "trade_core/trade_core.h"
#include "users/user_group_role.h"
#include "websocket/websocket_server.h"

namespace lm {

using namespace front_session;

namespace {

// The elapsed time has to exceed this value, so a full 30 seconds (30000000000 ns) is enough for
// the next beat.
constexpr int64_t kHeartBeatNs = 29999999999;

}  // namespace

// Puts the session on the hub's waiting list once per release, so many texts in one turn ask for a
// single turn. Without a hub there is nothing to wait for, as Output sends directly.
void FrontSession::Enlist() {
  if (enlisted_ || !services_.hub) return;
  enlisted_ = true;
  services_.hub->waiting.push_back(weak_from_this());
  if (services_.hub->request_turn) services_.hub->request_turn();
}

void FrontSession::ReleaseOutput() {
  // Cleared first, so that the Enlist at the end, or output queued after this release, can put the
  // session on the list again.
  enlisted_ = false;
  OutBatch batch;
  batch.connection = connection_;
  batch.texts = std::move(outbox_);
  // The close travels in the same batch as the texts, so a refusal that ends the session is still
  // sent before the connection closes.
  batch.close = closing_;
  outbox_.clear();
  // The texts are written and sent by the listener's output (one lane per session, so in
  // order), else here.
  if (services_.hub && services_.hub->output) {
    // The lane key depends on the session id alone, which gives all batches of a session the same
    // key and so keeps their order.
    services_.hub->output->Add(static_cast<size_t>(session_id_ >> 4), std::move(batch));
  } else {
    batch.Deliver();
  }
  if (closing_) return;
  // Data that changed after this turn's diff went out waits for the next turn, not a tick.
  if (data_changed_ && peek_) Enlist();
}

// Sends nothing until the client has asked for heart beats. The time is stored only when a beat
// goes out: after one at 31 s, a call in the same instant sends nothing and one at 61 s sends the
// next.
void FrontSession::SendHeartBeat() {
  if (!heart_beat_) return;
  const int64_t now = hwlib::NowAsEpochNano();
  if (now - last_heart_beat_ <= kHeartBeatNs) return;
  logger_.With("fun", "SendHeartBeat").Info("heart beat");
  Output(std::string("{\"heart_beat\": \"") + hwlib::GetStringFromEpochNano(now, 8) + "\"}");
  last_heart_beat_ = now;
}

void FrontSession::Output(std::string text) { Output(OutText(std::move(text))); }

// With a hub the text waits in the outbox for ReleaseOutput; without one it is taken and sent
// within the call. Once the session is closing, or its connection is gone, texts are dropped
// instead of piling up.
void FrontSession::Output(OutText text) {
  if (closing_) return;
  if (!services_.hub) {
    if (auto conn = connection_.lock()) conn->SendText(text.Take());
    return;
  }
  if (connection_.expired()) return;
  outbox_.push_back(std::move(text));
  Enlist();
}

void FrontSession::OutputNotify(int32_t code, const std::string& content, const char* level, const char* type) {
  OutputNotifyWithRecord(code, content, "", "", level, type);
}

void FrontSession::OutputNotifyWithBusiPack(int32_t code, const std::string& content, const std::string& business_key,
                                            const rapidjson::Value* business_doc, const char* level,
                                            const char* type) {
  // The record is attached only when it has both a key and a value that is not null. Otherwise key
  // and text are both passed empty and the plain notice still goes out; the pointer is read only
  // after its null check.
  const bool attach = !business_key.empty() && business_doc && !business_doc->IsNull();
  OutputNotifyWithRecord(code, content, attach ? business_key : std::string(), attach ? ToText(*business_doc) : "",
                         level, type);
}

// A notice's fields held by value, so that its text can be written after the session moved on.
struct HeldNotice {
  std::string id, type, level, broker_id, account_id, content, named_key, named_id, record_key;
  int64_t session_id = 0;
  int32_t error_code = 0;
  int32_t code = 0;

  std::string Text(std::string_view record_json) const {
    hwlib::future::kdp::NoticeFields notice;
    notice.id = id;
    notice.type = type;
    notice.level = level;
    notice.broker_id = broker_id;
    notice.account_id = account_id;
    notice.session_id = session_id;
    notice.error_code = error_code;
    notice.code = code;
    notice.content = content;
    notice.named_key = named_key;
    notice.named_id = named_id;
    notice.record_key = record_key;
    notice.record_json = record_json;
    return hwlib::future::kdp::MakeNotice(notice);
  }
};

namespace {

// Texts end at their first zero byte, as the session's C strings always have.
std::string CText(const std::string& text) { return std::string(text.c_str(), std::strlen(text.c_str())); }

}  // namespace

void FrontSession::OutputNotifyWithRecord(int32_t code, const std::string& content, const std::string& record_key,
                                          const std::string& record_json, const char* level, const char* type) {
  Output(HoldNotice(code, content, record_key, level, type).Text(record_json));
}

// Delays the costly part, the record's text, until the output is written. With an output lane that
// happens on another thread, so the function passed must own what it reads and not reach into the
// session.
void FrontSession::OutputNotifyWithRecordLater(int32_t code, const std::string& content,
                                               const std::string& record_key, std::function<std::string()> write,
                                               const char* level, const char* type) {
  OutputNotifyNaming(code, content, "", "", record_key, std::move(write), level, type);
}

void FrontSession::OutputNotifyNaming(int32_t code, const std::string& content, const char* named_key,
                                      const std::string& named_id, const std::string& record_key,
                                      std::function<std::string()> write, const char* level, const char* type) {
  // Without a writer there is no record text, so the record key is dropped too. The naming fields
  // below are set either way: a refusal without a held record still names its order.
  HeldNotice notice = HoldNotice(code, content, write ? record_key : std::string(), level, type);
  notice.named_key = named_key ? named_key : "";
  notice.named_id = CText(named_id);
  if (!write) return Output(notice.Text(""));
  // Shared and const, so copies of the deferred function refer to one set of fields instead of
  // copying the strings.
  auto held = std::make_shared<const HeldNotice>(std::move(notice));
  Output(OutText([held, write = std::move(write)] { return held->Text(write()); }));
}

// Takes a snapshot of the session's fields at the time of the notice; a later change of user or
// broker does not alter a text still to be written.
HeldNotice FrontSession::HoldNotice(int32_t code, const std::string& content, const std::string& record_key,
                                    const char* level, const char* type) {
  HeldNotice notice;
  // The number is taken here, not when the text is written, so notices are numbered in the order
  // they were raised: N0, N1, N2 within each session.
  notice.id = "N" + std::to_string(notify_counter_++);
  notice.type = type ? type : "";
  notice.level = level ? level : "";
  notice.broker_id = CText(broker_id_);
  notice.account_id = CText(user_name_);
  notice.session_id = session_id_;
  notice.error_code = code;
  // Clients get both codes: error_code as passed in, and code as mapped. A successful login
  // carries 1010 and 324; a code such as -7 comes out unchanged.
  notice.code = ReservedErrorCode(code);
  notice.content = CText(content);
  notice.record_key = record_key;
  return notice;
}

void FrontSession::SendBrokers() {
  rapidjson::Document doc;
  auto& a = doc.GetAllocator();
  rapidjson::Value brokers(rapidjson::kArrayType);
  // If the root group is not found the message is still sent, with an empty broker list.
  if (auto root = services_.users->GetGroup(1L)) {
    std::set<std::string> seen;
    for (const auto& [id, group] : services_.users->GetDescendantGroups(root)) {
      if (!group || group->deleted || group->id == 1) continue;
      // Groups under different parents may share a name, and the client sees it once. Deleted
      // groups are skipped before this, so the name of a deleted group does not hide a live one.
      if (!seen.insert(group->group_name).second) continue;
      brokers.PushBack(rapidjson::Value(group->group_name.c_str(), a), a);
    }
  }
  doc.SetObject();
  doc.AddMember("aid", "rtn_brokers", a);
  doc.AddMember("brokers", brokers, a);
  Output(ToText(doc));
}

// Pushes to the user's device through the hub's agent rather than over this connection. It quietly
// does nothing before login, without an agent, or when the login context lacks a device brand or
// device id.
void FrontSession::SendNotifyToClient(const std::string& type, const std::string& body) {
  if (!is_login_ || !services_.hub || !services_.hub->push_agent) return;
  auto login = services_.trade_core->GetLoginContext(user_name_);
  if (!login || login->device_brand.empty() || login->device_id.empty()) return;
  AppNotify notify;
  notify.device_brand = login->device_brand;
  notify.device_id = login->device_id;
  notify.channel_id = login->channel_id;
  // The user key identifies the account; the login's user name stands in when the key is empty.
  notify.account_id = login->user_key.empty() ? login->user_name : login->user_key;
  notify.body = body;
  notify.type = type;
  services_.hub->push_agent->PostNotify(notify);
}

}  // namespace lm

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

constexpr int64_t kHeartBeatNs = 29999999999;

}  // namespace

void FrontSession::Enlist() {
  if (enlisted_ || !services_.hub) return;
  enlisted_ = true;
  services_.hub->waiting.push_back(weak_from_this());
  if (services_.hub->request_turn) services_.hub->request_turn();
}

void FrontSession::ReleaseOutput() {
  enlisted_ = false;
  auto conn = connection_.lock();
  if (conn && !outbox_.empty()) conn->SendTexts(std::move(outbox_));
  outbox_.clear();
  if (closing_ && conn) {
    conn->Close();
    return;
  }
  // Data that changed after this turn's diff went out waits for the next turn, not a tick.
  if (data_changed_ && peek_) Enlist();
}

void FrontSession::SendHeartBeat() {
  if (!heart_beat_) return;
  const int64_t now = hwlib::NowAsEpochNano();
  if (now - last_heart_beat_ <= kHeartBeatNs) return;
  logger_.With("fun", "SendHeartBeat").Info("heart beat");
  Output(std::string("{\"heart_beat\": \"") + hwlib::GetStringFromEpochNano(now, 8) + "\"}");
  last_heart_beat_ = now;
}

void FrontSession::Output(std::string text) {
  if (closing_) return;
  if (!services_.hub) {
    if (auto conn = connection_.lock()) conn->SendText(text);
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
  const bool attach = !business_key.empty() && business_doc && !business_doc->IsNull();
  OutputNotifyWithRecord(code, content, attach ? business_key : std::string(), attach ? ToText(*business_doc) : "",
                         level, type);
}

void FrontSession::OutputNotifyWithRecord(int32_t code, const std::string& content, const std::string& record_key,
                                          const std::string& record_json, const char* level, const char* type) {
  // Texts end at their first zero byte, as the session's C strings always have.
  auto cstr = [](const std::string& text) {
    return std::string_view(text.c_str(), std::strlen(text.c_str()));
  };
  const std::string id = "N" + std::to_string(notify_counter_++);
  hwlib::future::kdp::NoticeFields notice;
  notice.id = id;
  notice.type = type ? type : "";
  notice.level = level ? level : "";
  notice.broker_id = cstr(broker_id_);
  notice.account_id = cstr(user_name_);
  notice.session_id = session_id_;
  notice.error_code = code;
  notice.code = ReservedErrorCode(code);
  notice.content = cstr(content);
  notice.record_key = record_key;
  notice.record_json = record_json;
  Output(hwlib::future::kdp::MakeNotice(notice));
}

void FrontSession::SendBrokers() {
  rapidjson::Document doc;
  auto& a = doc.GetAllocator();
  rapidjson::Value brokers(rapidjson::kArrayType);
  if (auto root = services_.users->GetGroup(1L)) {
    std::set<std::string> seen;
    for (const auto& [id, group] : services_.users->GetDescendantGroups(root)) {
      if (!group || group->deleted || group->id == 1) continue;
      if (!seen.insert(group->group_name).second) continue;
      brokers.PushBack(rapidjson::Value(group->group_name.c_str(), a), a);
    }
  }
  doc.SetObject();
  doc.AddMember("aid", "rtn_brokers", a);
  doc.AddMember("brokers", brokers, a);
  Output(ToText(doc));
}

void FrontSession::SendNotifyToClient(const std::string& type, const std::string& body) {
  if (!is_login_ || !services_.hub || !services_.hub->push_agent) return;
  auto login = services_.trade_core->GetLoginContext(user_name_);
  if (!login || login->device_brand.empty() || login->device_id.empty()) return;
  AppNotify notify;
  notify.device_brand = login->device_brand;
  notify.device_id = login->device_id;
  notify.channel_id = login->channel_id;
  notify.account_id = login->user_key.empty() ? login->user_name : login->user_key;
  notify.body = body;
  notify.type = type;
  services_.hub->push_agent->PostNotify(notify);
}

}  // namespace lm

// Admin request bodies: read into the records the routes read, and masked for the request log.
// A masked text is one JSON value again, holds no raw control byte (no forged log line) and no
// value under a secret key other than the mask.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "admin_api/admin_json.h"
#include "admin_api/admin_trader_service.h"
#include "admin_api/routes_controls.h"
#include "admin_api/routes_core.h"
#include "admin_api/routes_orders.h"
#include "admin_api/routes_position_details.h"
#include "admin_api/routes_risk.h"
#include "admin_api/routes_settlement.h"
#include "admin_api/routes_transfer.h"
#include "admin_api/routes_users.h"
#include "allocation/abnormal_divider.h"
#include "allocation/front_account_delivery_processor.h"
#include "db_tables/service_tables.h"
#include "db_tables/trade_route_tables.h"
#include "db_tables/user_tables.h"
#include "rates/rate_config.h"
#include "serialize/json_guard.h"

namespace {

// Drops the result because a refused body is a normal outcome here; only a crash or a sanitizer
// report counts.
template <class T>
void Read(const std::string& text) {
  T record;
  (void)lm::ReadAdminBody(text, &record);
}

// Matches a substring in any letter case: "accessToken" becomes "accesstoken", which contains
// "token". A key accepted here that MaskSecrets leaves unmasked aborts the run, so the two must
// agree on what is secret.
bool SecretKey(std::string_view key) {
  std::string lower(key);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower.find("password") != std::string::npos || lower.find("token") != std::string::npos ||
         lower.find("secret") != std::string::npos;
}

// Walks with its own stack, so deep nesting costs heap and not call depth. The pointers stay valid
// because the document is not changed meanwhile.
void CheckMasked(const rapidjson::Value& root) {
  std::vector<const rapidjson::Value*> stack{&root};
  while (!stack.empty()) {
    const rapidjson::Value* v = stack.back();
    stack.pop_back();
    if (v->IsArray()) {
      for (const auto& e : v->GetArray()) stack.push_back(&e);
    } else if (v->IsObject()) {
      // Iterating, unlike a lookup by name, also reaches the later ones of duplicate keys.
      for (const auto& m : v->GetObject()) {
        if (SecretKey({m.name.GetString(), m.name.GetStringLength()})) {
          // A number, null, object or array left under a secret key fails too, since the mask is a
          // string.
          if (!m.value.IsString() || std::string_view(m.value.GetString()) != "******") std::abort();
        } else {
          stack.push_back(&m.value);
        }
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  Read<lm::LoginInfo>(text);
  Read<lm::Role>(text);
  Read<lm::GroupInfo>(text);
  Read<lm::UserInfo>(text);
  Read<lm::TraderInfo>(text);
  Read<lm::RiskControlRule>(text);
  Read<lm::RiskControlRuleInfo>(text);
  Read<lm::TransferCommand>(text);
  Read<lm::RateLimitInfo>(text);
  Read<lm::OrderInfo>(text);
  Read<lm::CancelMultiOrder>(text);
  Read<lm::GroupRateConfig>(text);
  Read<lm::SelfTradeRule>(text);
  Read<lm::TransferPositionDetail>(text);
  Read<lm::AdjustFrontTraderDeliverySchema>(text);
  Read<lm::SettlementAdjustTrades>(text);
  Read<lm::AllocateTradeLog>(text);
  const std::string masked = lm::MaskSecrets(text);
  // Empty text is no JSON value, so it has to leave before the parse below, which would abort on
  // it.
  if (masked.empty()) return 0;
  for (char c : masked) {
    // Where char is signed, UTF-8 bytes are negative (0xC3 is -61) and would count as control
    // bytes without the cast.
    if (static_cast<unsigned char>(c) < 0x20) std::abort();
  }
  rapidjson::Document doc;
  if (!brisk_serialize::ParseGuarded(masked, &doc, nullptr)) std::abort();
  CheckMasked(doc);
  return 0;
}

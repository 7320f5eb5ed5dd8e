/*
 * Lists delivery rows and applies an adjustment of them, leaving the calculation to a
 * DeliverySchemaAdjustment and keeping the access rules here. Reading generates the rows first and
 * then drops those outside the caller's scope. Adjusting runs the other way round: body, core
 * status, schema validity and the caller's scope must all pass before anything is applied.
 */
#include "admin_api/routes_delivery.h"

#include "admin_api/admin_json.h"
#include "allocation/front_account_delivery_processor.h"
#include "front_core/front_core.h"
#include "market/backend.h"
#include "rates/front_traders.h"
#include "rates/trade_mode.h"
#include "trade_core/trade_core.h"
#include "users/user_group_role.h"

namespace lm {

namespace {

// Builds a new processor for each request from the context's current parts; without a trade core
// it gets null trade modes.
std::unique_ptr<DeliverySchemaAdjustment> Processor(AdminContext& ctx) {
  auto modes = ctx.trade_core ? ctx.trade_core->GetTradeModeConfigManager() : nullptr;
  return DeliverySchemaAdjustment::Create(ctx.front_core, ctx.users, ctx.db, ctx.md, modes, ctx.backend, ctx.logger);
}

}  // namespace

void GetDeliverySchema(AdminContext& ctx, AdminCall& call) {
  std::vector<DbDeliveryLog> rows;
  std::string err;
  if (!Processor(ctx)->GenerateDeliverySchema(&rows, &err)) return ctx.Failed(call, kBadRequest, err);
  std::vector<DbDeliveryLog> visible;
  for (auto& row : rows) {
    // A row whose account can no longer be found is left out, as no scope can be established for
    // it.
    auto owner = ctx.users->GetTrader(row.user_key);
    if (owner && ctx.InScope(call.caller, owner)) visible.push_back(std::move(row));
  }
  ctx.List(call, kOk, std::move(visible));
}

void AdjustDeliverySchema(AdminContext& ctx, AdminCall& call) {
  AdjustFrontTraderDeliverySchema schema;
  if (!ctx.ReadBody(call, &schema)) return;
  if (schema.delivery_trading_day <= 0 ||
      (schema.direction != hwlib::future::Direction::BUY && schema.direction != hwlib::future::Direction::SELL)) {
    return ctx.Failed(call, kBadRequest, kBadBody);
  }
  if (!ctx.front_core || ctx.front_core->GetStatus() != CoreStatus::SETTLED) {
    return ctx.Failed(call, kBadRequest, "调整交割方案仅在系统结算后进行");
  }
  auto modes = ctx.trade_core ? ctx.trade_core->GetTradeModeConfigManager() : nullptr;
  auto processor = Processor(ctx);
  std::string err;
  if (!processor->IsDeliverySchemaValid(schema, &err)) return ctx.Failed(call, kBadRequest, err);
  // Every account the schema touches must be the caller's to act on.
  std::vector<std::string> names{schema.backend_user_key};
  // The backend account counts as touched too, and a single unknown or out-of-scope name refuses
  // the whole schema, so no part of it is applied.
  for (const auto& line : schema.adjust_schema) names.push_back(line.user_key);
  for (const auto& name : names) {
    auto trader = ctx.users->GetTrader(name);
    if (!trader || !ctx.InScope(call.caller, trader)) return ctx.Failed(call, kForbidden, "无权限操作账户" + name);
  }
  const int64_t backend_id = BackendAccountIdOfTrader(*ctx.users, *ctx.backend, schema.backend_user_key);
  const auto traders = GetFrontTradersByBackendAccount(*ctx.users, *modes, backend_id);
  if (!processor->ApplyDeliverySchema(schema, traders, &err)) return ctx.Failed(call, kBadRequest, err);
  ctx.Success(call, kOk, "调整成功");
}

}  // namespace lm

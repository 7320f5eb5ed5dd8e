/*
 * Carries out the trading-control requests by passing them to the trade core, the quote api or a
 * journal replayer. Handlers that take a body stop as soon as ReadBody returns false, then check
 * the values, and only then touch shared state, so a refused request changes nothing. Refusals go
 * out as kBadRequest, with the trade core's own text where it supplies one. Mock quotes and replay
 * also depend on a server mode held in the context.
 */
#include "admin_api/routes_controls.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <limits>

#include "admin_api/admin_json.h"
#include "front_core/front_core_log_replayer.h"
#include "market/backend.h"
#include "market/md_service.h"
#include "model/model_md_command.h"
#include "trade_core/trade_core.h"
#include "trading_client/jr_api.h"

namespace lm {

namespace {

namespace fs = std::filesystem;

// Answers both a path that InsideFolder refuses and a replay that fails; for a failed replay the
// reason goes to the log, not to the caller.
constexpr const char* kReplayFailed = "log_repaly fail";

// True when path names a readable regular file inside folder, links followed; *resolved is that
// file's path without links, the one to read (resolving once leaves no gap for a swapped link).
bool InsideFolder(const std::string& folder, const std::string& path, std::string* resolved) {
  if (folder.empty() || path.empty()) return false;
  std::error_code ec;
  const fs::path root = fs::canonical(folder, ec);
  if (ec) return false;
  const fs::path file = fs::canonical(path, ec);
  if (ec || !fs::is_regular_file(file, ec) || ec) return false;
  // Compares whole path components, not characters: with root /data/log, the file /data/log2/a
  // differs at "log2" and is refused, though its text starts with the root's. The root must be
  // used up and the file must have something left after it.
  auto [r, f] = std::mismatch(root.begin(), root.end(), file.begin(), file.end());
  if (r != root.end() || f == file.end()) return false;
  if (!std::ifstream(file).good()) return false;
  *resolved = file.string();
  return true;
}

}  // namespace

void SetSelfTradeRule(AdminContext& ctx, AdminCall& call) {
  SelfTradeRule rule;
  if (!ctx.ReadBody(call, &rule)) return;
  std::string err;
  if (!ctx.trade_core->SetSelfTradeRule(rule, &err)) return ctx.Failed(call, kBadRequest, err);
  ctx.Success(call, kOk, "自成交规则设置成功");
}

void GetSelfTradeRule(AdminContext& ctx, AdminCall& call) { ctx.Object(call, kOk, ctx.trade_core->GetSelfTradeRule()); }

void SetTradeInterfaceRateLimit(AdminContext& ctx, AdminCall& call) {
  RateLimitInfo info;
  if (!ctx.ReadBody(call, &info)) return;
  // Every key is required: a limit half given would keep a value nobody chose.
  if (static_cast<int>(info.interface_type) == -1 || info.rate == RateLimitInfo::kAbsent ||
      info.rate_fill == RateLimitInfo::kAbsent) {
    return ctx.Failed(call, kBadRequest, kBadBody);
  }
  if (info.rate <= 0 || info.rate_fill <= 0) return ctx.Failed(call, kBadRequest, "流控参数不能小于等于0");
  // Rates arrive as 64-bit numbers and are narrowed to int below; 2147483648 is refused here, as
  // the cast could not keep its value.
  constexpr int64_t kMax = std::numeric_limits<int32_t>::max();
  if (info.rate > kMax || info.rate_fill > kMax) return ctx.Failed(call, kBadRequest, "流控参数超出范围");
  std::string err;
  if (!ctx.trade_core->UpdateRateLimit(info.interface_type, static_cast<int>(info.rate),
                                       static_cast<int>(info.rate_fill), &err)) {
    return ctx.Failed(call, kBadRequest, err);
  }
  ctx.Success(call, kOk, "调整成功");
}

// The body is checked before the mode, so an incomplete quote is reported as such even outside
// test mode. Since -1 marks an absent price, a quote cannot carry a price of exactly -1; other
// negative prices and zero pass.
void SetMockQuote(AdminContext& ctx, AdminCall& call) {
  MockQuoteInfo info;
  if (!ctx.ReadBody(call, &info)) return;
  if (info.symbol.empty()) return ctx.Failed(call, kBadRequest, "参数错误:伪造合约名不允许为空.");
  if (info.ask_price == -1) return ctx.Failed(call, kBadRequest, "参数错误:伪造卖一价不允许为空.");
  if (info.bid_price == -1) return ctx.Failed(call, kBadRequest, "参数错误:伪造买一价不允许为空.");
  if (info.last_price == -1) return ctx.Failed(call, kBadRequest, "参数错误:伪造最新价不允许为空.");
  if (!ctx.test_mode) return ctx.Failed(call, kBadRequest, "伪造行情需在测试环境下使用");
  auto quote = std::make_shared<hwlib::md::MockQuote>();
  quote->time_out_interval = 30000;
  quote->subscribe_id = "LM_TEST_MockQuote";
  quote->symbol = info.symbol;
  quote->last_price = static_cast<double>(info.last_price);
  quote->ask_price = static_cast<double>(info.ask_price);
  quote->bid_price = static_cast<double>(info.bid_price);
  quote->ask_volume = 1;
  quote->bid_volume = 1;
  quote->price_adjust = 0;
  // The backend's api comes first; the market-data service's is used when there is no backend or
  // it has none.
  std::shared_ptr<hwlib::JrApi> api = ctx.backend ? ctx.backend->Api() : nullptr;
  if (!api && ctx.md) api = ctx.md->Api();
  // Returns once the command is finished or its deadline has passed.
  if (api) hwlib::SyncRequest(api, quote);
  ctx.Success(call, kOk, "伪造行情完成");
}

void LogReplay(AdminContext& ctx, AdminCall& call) {
  // The mode is tested first, so outside replay mode neither the body nor the file system is
  // touched.
  if (!ctx.log_replay) {
    return ctx.Failed(call, kBadRequest, "目前系统模式不支持日志回放，请在回放模式下启动系统");
  }
  LogReplayParam param;
  if (!ctx.ReadBody(call, &param)) return;
  // Only journals of this server's own log folder are fed in.
  std::string file;
  if (!InsideFolder(ctx.log_file_path, param.path, &file)) return ctx.Failed(call, kBadRequest, kReplayFailed);
  FrontCoreLogReplayer replayer(ctx.front_core);
  std::string err;
  if (!replayer.RePlay(file, &err)) {
    ctx.logger.With("fun", "LogReplay").With("error", err).Info("log replay failed");
    return ctx.Failed(call, kBadRequest, kReplayFailed);
  }
  ctx.Success(call, kOk, "log_repaly success");
}

}  // namespace lm

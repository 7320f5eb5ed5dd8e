#include "admin_api/routes_upload.h"

#include <unistd.h>

#include "admin_api/admin_json.h"
#include "admin_api/admin_trader_snap_manager.h"
#include "admin_api/upload_store.h"
#include "allocation/front_account_delivery_processor.h"
#include "extension/monitoring_data.h"
#include "front_core/db_front_core.h"
#include "front_core/front_core.h"
#include "http_server/multipart_form.h"
#include "market/backend.h"
#include "rates/front_traders.h"
#include "settlement/settlement_snap_builder.h"
#include "trade_core/trade_core.h"
#include "users/user_group_role.h"

namespace lm {

namespace {

constexpr const char* kBadForm = "解析压缩文件失败.";
constexpr const char* kRepeated = "请勿重复上传结算文件.";
constexpr const char* kNoAccount = "没有与结算单对应的账户.";
constexpr const char* kSaveFailed = "保监中心结算数据保存错误.";

// A stored archive that is removed again unless its upload is taken: a refused one must not
// stay (nor hold its name against a corrected upload).
class StoredUpload {
 public:
  StoredUpload() = default;
  StoredUpload(const StoredUpload&) = delete;
  StoredUpload& operator=(const StoredUpload&) = delete;
  ~StoredUpload() { Remove(); }
  void Stored(std::string path) { path_ = std::move(path); }
  // Removes the archive unless kept; done before the refusal is answered, so that a caller
  // who has the answer finds it gone.
  void Remove() {
    if (!path_.empty() && !kept_) ::unlink(path_.c_str());
    path_.clear();
  }
  // Its data is in the database now: the archive stays beside it.
  void Keep() { kept_ = true; }
  // What answers a refusal of the upload: Remove, then the failure envelope.
  auto Refusal(AdminContext& ctx, AdminCall& call) {
    return [this, &ctx, &call](Status status, const std::string& message) {
      Remove();
      ctx.Failed(call, status, message);
    };
  }

  std::string name;        // the plain file name it is stored under
  std::string_view bytes;  // the stored bytes, in the request body

 private:
  std::string path_;
  bool kept_ = false;
};

// The archive of the form, stored under its plain file name. False when the route answered.
bool StoreUpload(AdminContext& ctx, AdminCall& call, StoredUpload* stored) {
  std::string* name = &stored->name;
  std::string why;
  if (!EnsureUploadDir(ctx.upload_dir, &why)) {
    ctx.logger.With("fun", "StoreUpload").With("dir", ctx.upload_dir).With("error", why).Error("upload dir failed");
    ctx.Failed(call, kBadRequest, kUploadSaveFailed);
    return false;
  }
  const std::string* type = call.Request().Header("Content-Type");
  hwlib::MultipartFile file;
  if (!type || !hwlib::ReadFirstFilePart(*type, call.Request().body, &file, &why) || file.field_name != "file" ||
      !file.has_plain_filename || (*name = hwlib::SafeUploadFileName(file.filename)).empty()) {
    ctx.logger.With("fun", "StoreUpload").With("error", why).Info("unusable upload form");
    ctx.Failed(call, kBadRequest, kBadForm);
    return false;
  }
  switch (StoreFile(ctx.upload_dir, *name, file.body, &why)) {
    case StoreResult::kStored:
      stored->bytes = file.body;
      stored->Stored(ctx.upload_dir + "/" + *name);
      return true;
    case StoreResult::kExists:
      ctx.Failed(call, kBadRequest, kRepeated);
      return false;
    case StoreResult::kFailed:
      break;
  }
  ctx.logger.With("fun", "StoreUpload").With("file", *name).With("error", why).Error("upload not stored");
  ctx.Failed(call, kBadRequest, kUploadSaveFailed);
  return false;
}

}  // namespace

void UploadSettlementInfo(AdminContext& ctx, AdminCall& call) {
  StoredUpload stored;
  if (!StoreUpload(ctx, call, &stored)) return;
  auto refuse = stored.Refusal(ctx, call);
  const std::string& title = stored.name;
  const std::string_view bytes = stored.bytes;
  // The stored file holds exactly these bytes; read them where they are.
  hwlib::extension::MonitoringDataUnzipper unzipper;
  if (!unzipper.UnzipBuffer(bytes)) return refuse(kBadRequest, unzipper.GetErrorMsg());
  auto raw = unzipper.GetData();
  const int day = raw->trading_day;
  auto account = ctx.backend ? ctx.backend->GetBackendAccount(raw->account) : nullptr;
  auto backend_trader = account ? ctx.users->GetTrader(raw->account) : nullptr;
  if (!account || !backend_trader) return refuse(kBadRequest, kNoAccount);
  if (!ctx.InScope(call.caller, backend_trader)) {
    return refuse(kForbidden, "无权限操作账户" + raw->account);
  }
  auto modes = ctx.trade_core ? ctx.trade_core->GetTradeModeConfigManager() : nullptr;
  std::vector<std::shared_ptr<Trader>> traders;
  if (modes) traders = GetFrontTradersByBackendAccount(*ctx.users, *modes, account->id);
  traders.push_back(backend_trader);

  std::string err;
  SettlementSnapBuilder builder(day, raw->account, ctx.front_core, ctx.db, ctx.users, ctx.logger);
  if (!builder.InputMonitorData(raw, traders, &err)) return refuse(kBadRequest, err);
  auto snap = builder.GetSettlementSnap();
  DBFrontCore store(ctx.db);
  if (!store.SaveSettlementSnapByMonitor(day, snap, backend_trader, &err)) {
    ctx.logger.With("fun", "UploadSettlementInfo").With("user_key", raw->account).With("error", err)
        .Error("settlement snapshot not saved");
    return refuse(kBadRequest, kSaveFailed);
  }
  stored.Keep();
  // Only once stored, and only the live day: the core of another day must not take it.
  if (ctx.front_core && ctx.front_core->GetStatus() == CoreStatus::SETTLED &&
      ctx.front_core->GetTradingDay() == day) {
    builder.UpdateMemoryDB(snap);
  }
  if (builder.HasDelivery()) {
    auto loaded = std::make_shared<FrontCoreSnap>();
    if (!store.LoadSettlementSnapForMonitor(day, loaded, traders, &err)) return refuse(kBadRequest, err);
    auto processor = FrontAccountDeliveryProcessor::Create(day, raw->account, ctx.front_core, ctx.users, ctx.db,
                                                           ctx.logger);
    auto abnormal = ctx.trade_core ? ctx.trade_core->ListAbnormalOrder()
                                   : FrontAccountDeliveryProcessor::AbnormalOrders{};
    if (!processor->CheckAutoAdjustDeliverySchema(loaded, abnormal, &err) ||
        !processor->InputSettlementSnap(loaded, traders, &err)) {
      return refuse(kBadRequest, err);
    }
    if (!processor->SaveSettlementSnap(&err)) {
      ctx.logger.With("fun", "UploadSettlementInfo").With("user_key", raw->account).With("error", err)
          .Error("front settlement snapshots not saved");
      return refuse(kBadRequest, kSaveFailed);
    }
  }
  ctx.Object(call, kOk, UploadSettlementResult{title, account->server_name, raw->account, "解析成功"});
}

void UploadSimAccountSnap(AdminContext& ctx, AdminCall& call) {
  if (!ctx.front_core || ctx.front_core->GetStatus() != CoreStatus::SETTLED) {
    return ctx.Failed(call, kBadRequest, "系统结算后才能上传模拟账户快照");
  }
  // New accounts land in group "localsim": the caller must be one who may act on it.
  auto group = ctx.users->GetGroup("localsim");
  if (group && !ctx.InScope(call.caller, group)) {
    return ctx.Failed(call, kForbidden, "无权限操作目标用户组(" + std::to_string(group->id) + ")");
  }
  StoredUpload stored;
  if (!StoreUpload(ctx, call, &stored)) return;
  auto refuse = stored.Refusal(ctx, call);
  auto manager = AdminTraderSnapManager::Create(ctx.db, ctx.users, ctx.md, ctx.front_core, ctx.logger);
  std::vector<ImportedTrader> created;
  std::string err;
  if (!manager->InputSnapArchive(stored.bytes, ctx.front_core->GetTradingDay(), &created, &err)) {
    return refuse(kBadRequest, err);
  }
  stored.Keep();
  ctx.Object(call, kOk, ImportedTraders{"上传成功", std::move(created)});
}

}  // namespace lm

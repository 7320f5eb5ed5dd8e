/*
 * Serves data views as long polls in two stages. The handler validates the request, parks it under
 * the caller's key and posts a job to the data feed; the job then defines or reads the view and
 * pushes a reply to the ring, or leaves a listener if there is nothing new. Parking must come
 * before posting, because the job may answer before the handler returns. The listeners and
 * user_views maps are used here only inside posted jobs, without a lock.
 */
#include "admin_api/routes_views.h"

#include <algorithm>

#include "admin_api/admin_json.h"
#include "admin_api/admin_json_views.h"
#include "admin_api/admin_params.h"
#include "admin_api/dataview_requests.h"
#include "data_view/data_service.h"
#include "data_view/data_view_core.h"
#include "data_view/view_bounds.h"
#include "data_view/data_view_feed.h"
#include "users/user_group_role.h"

namespace lm {

namespace {

constexpr const char* kTooManyViews = "数据视图数量超出上限(32)";

// The trader names of the accounts the user may see.
std::set<std::string> Accessible(AdminContext& ctx, const std::shared_ptr<User>& user) {
  std::set<std::string> names;
  auto group = ctx.users->GetGroup(user->group_id);
  if (!group) {
    // The empty set is no error: the view is then narrowed to no accounts.
    ctx.logger.With("fun", "PutDataviews").With("user", user->user_name).Warning("group");
    return names;
  }
  for (const auto& [id, trader] : ctx.users->GetDescendantTraders(group)) {
    if (trader && !trader->deleted && ctx.InScope(user, trader)) names.insert(trader->trader_name);
  }
  return names;
}

// The view's name from the path and the version the caller holds. False: not readable.
bool ReadViewParams(const AdminCall& call, std::string* view_id, int64_t* version) {
  // Without received-version the version is -1, meaning the caller holds none yet.
  return PathText(call, "id", view_id) && QueryInt64(call, "received-version", -1, version);
}

// Data server's thread: answers now when the caller is behind, else parks the request.
void Snapshot(DataViewRequests& state, ptdb::DataService& service, const std::string& key, const std::string& view_id,
              int64_t version, const std::shared_ptr<hwlib::HttpExchange>& request) {
  std::string text;
  // There are three outcomes: false with the reason in text, true with a newer snapshot, and true
  // with empty text when the caller is up to date.
  const bool ok = service.GetViewSnap(key, version, &text);
  if (ok && text.empty()) {
    // There is one listener per key, so a later poll of the same view takes the place of an
    // earlier one.
    state.listeners[key] = DataViewListener{request, version};
    return;
  }
  // A full ring drops the reply; the request then ends by its timer.
  state.ring.Push({key, ok, ok ? SnapshotForCaller(text, key, view_id) : text, request});
}

// Resolved when the job runs, not when the request arrives, since the feed or its core may be gone
// by then. The returned pointer keeps the service alive for the rest of the job.
std::shared_ptr<ptdb::DataService> CurrentService(const std::weak_ptr<DataViewFeed>& feed) {
  auto views = feed.lock();
  if (!views) return nullptr;
  auto core = views->GetDataViewCore().lock();
  return core ? core->GetDataService() : nullptr;
}

// Holds all a posted job needs, because ctx and call belong to a handler that may have returned.
// The feed is held weakly so that a job waiting in its queue does not keep it alive.
struct Job {
  std::shared_ptr<DataViewRequests> state;
  std::weak_ptr<DataViewFeed> views;
  std::string key;
  std::string view_id;
  int64_t user_id = 0;
  int64_t version = -1;
  std::shared_ptr<hwlib::HttpExchange> request;
};

void Define(Job& job, ptdb::DataViewSpecification& definition) {
  auto service = CurrentService(job.views);
  if (!service) return;  // no views (yet): the request ends by its timer
  DataViewRequests& state = *job.state;
  std::set<std::string>& mine = state.user_views[job.user_id];
  // Keys whose view the service no longer has are dropped before counting; otherwise dead views
  // would use up the user's allowance.
  std::erase_if(mine, [&](const std::string& k) { return !service->HasView(k); });
  // A user at the limit can still redefine a view they have; only a new key is refused.
  if (mine.count(job.key) == 0 && mine.size() >= DataViewRequests::kMaxViewsPerUser) {
    state.ring.Push({job.key, false, kTooManyViews, job.request});
    return;
  }
  // The callback travels inside the definition given to the service. Strong pointers here could
  // make the service keep itself alive, so both are weak and a change after either is gone does
  // nothing.
  definition.on_change = [weak_state = std::weak_ptr<DataViewRequests>(job.state),
                    weak_service = std::weak_ptr<ptdb::DataService>(service), key = job.key] {
    auto st = weak_state.lock();
    auto sv = weak_service.lock();
    if (st && sv) ProcessDataViewChange(*st, *sv, key);
  };
  std::string err;
  if (!service->DefineView(definition, &err)) {
    state.ring.Push({job.key, false, err, job.request});
    return;
  }
  // Recorded only once the definition is accepted, so a refused one takes no place.
  mine.insert(job.key);
  Snapshot(state, *service, job.key, job.view_id, job.version, job.request);
}

}  // namespace

bool CheckFilterUserKey(AdminContext& ctx, const ptdb::DataViewFilter& filter, const std::shared_ptr<User>& user,
                        std::string* err, bool* bad_operand) {
  std::vector<std::string> keys;
  const std::string& op = filter.filter_op_str;
  if (op == "=") {
    const auto* key = std::get_if<std::string>(&filter.filter_term);
    // err stays untouched on this path; RestrictToAccounts sees the flag and answers with kBadBody
    // instead.
    if (key == nullptr) {
      *bad_operand = true;
      return false;
    }
    if (key->empty()) {
      *err = "操作符为 '=' 号时, 账户筛选条件不允许为空";
      return false;
    }
    keys.push_back(*key);
  } else if (op == "in") {
    const auto* list = std::get_if<std::vector<std::string>>(&filter.filter_term);
    if (list == nullptr) {
      *bad_operand = true;
      return false;
    }
    keys = *list;
  } else if (op != "not in") {
    *err = "数据视图账户过滤条件暂时仅支持 '=' / 'in' / 'not in' 操作符";
    return false;
  }
  // keys is empty for "not in" and for an "in" with no names, so both pass without a lookup.
  // Otherwise one unknown or forbidden account refuses the whole filter.
  for (const std::string& key : keys) {
    auto trader = ctx.users->GetTrader(key);
    if (!trader) {
      *err = "账户(" + key + ")不存在";
      return false;
    }
    if (!ctx.InScope(user, trader)) {
      *err = "用户(" + user->user_name + ")无权限访问账户(" + key + ")的数据";
      return false;
    }
  }
  return true;
}

// accessible is taken by value because "not in" filters remove names from it.
bool RestrictToAccounts(AdminContext& ctx, const std::shared_ptr<User>& user, std::set<std::string> accessible,
                        ptdb::DataViewSpecification* definition, std::string* err) {
  bool restricted = false;
  for (ptdb::DataViewFilter& filter : definition->filter_fields) {
    if (filter.column_name != "user_key") continue;
    restricted = true;
    std::string why;
    bool bad_operand = false;
    if (!CheckFilterUserKey(ctx, filter, user, &why, &bad_operand)) {
      *err = bad_operand ? std::string(kBadBody) : "参数错误:" + why;
      return false;
    }
    if (filter.filter_op_str == "=") {
      filter.filter_op_str = "==";
    } else if (filter.filter_op_str == "in") {
      auto& list = std::get<std::vector<std::string>>(filter.filter_term);
      if (list.empty()) list.assign(accessible.begin(), accessible.end());
    } else {  // "not in"
      const auto* listed = std::get_if<std::vector<std::string>>(&filter.filter_term);
      // CheckFilterUserKey does not look at the operand of "not in", so its kind is tested here.
      if (listed == nullptr) {
        *err = kBadBody;
        return false;
      }
      // The removal lasts for the filters that follow. With A, B and C accessible, "not in" [B]
      // becomes "in" [A, C], and a later "in" with an empty list also gets A and C. Names the
      // caller cannot see are simply not found.
      for (const std::string& key : *listed) accessible.erase(key);
      filter.filter_op_str = "in";
      filter.filter_term = std::vector<std::string>(accessible.begin(), accessible.end());
    }
  }
  if (!restricted) {
    // Without this filter nothing in the definition would limit the view to the caller's accounts.
    definition->filter_fields.push_back({"user_key", "in", std::vector<std::string>(accessible.begin(), accessible.end())});
  }
  return true;
}

void PutDataviews(AdminContext& ctx, AdminCall& call) {
  std::string view_id;
  int64_t version = -1;
  if (!ReadViewParams(call, &view_id, &version)) return ctx.Failed(call, kBadRequest, kBadBody);
  ptdb::DataViewSpecification definition;
  if (!ctx.ReadBody(call, &definition)) return;
  // The viewer's bounds; the account filter added below is the server's own.
  const std::string too_large = ptdb::ConfigTooLarge(
      {{"group_by_fields", definition.group_by_fields.size()}, {"split_by_fields", definition.split_by_fields.size()}},
      {{"fields", definition.fields.size()},
       {"aggregate_fields", definition.aggregate_fields.size()},
       {"sort_fields", definition.sort_fields.size()},
       {"filter_fields", definition.filter_fields.size()}});
  if (!too_large.empty()) return ctx.Failed(call, kBadRequest, "参数错误:" + too_large);
  std::string err;
  if (!RestrictToAccounts(ctx, call.caller, Accessible(ctx, call.caller), &definition, &err)) {
    return ctx.Failed(call, kBadRequest, err);
  }
  const std::string key = DataViewKey(call.caller->id, view_id);
  // Replaces any id from the body, so views of two callers with the same view id stay apart.
  definition.view_id = key;
  ParkDataViewRequest(ctx, ctx.dataviews, key, call);
  // Without a feed no job is posted and the request stays parked.
  if (!ctx.data_views) return;
  Job job{ctx.dataviews, ctx.data_views, key, view_id, call.caller->id, version, call.exchange};
  // The lambda is mutable because Define writes on_change into the captured definition.
  ctx.data_views->Post([job = std::move(job), definition = std::move(definition)]() mutable { Define(job, definition); });
}

void GetDataviewSnap(AdminContext& ctx, AdminCall& call) {
  std::string view_id;
  int64_t version = -1;
  if (!ReadViewParams(call, &view_id, &version)) return ctx.Failed(call, kBadRequest, kBadBody);
  const std::string key = DataViewKey(call.caller->id, view_id);
  ParkDataViewRequest(ctx, ctx.dataviews, key, call);
  if (!ctx.data_views) return;
  Job job{ctx.dataviews, ctx.data_views, key, view_id, call.caller->id, version, call.exchange};
  // Only reads: the view must already have been defined through PutDataviews under the same caller
  // and id.
  ctx.data_views->Post([job = std::move(job)] {
    if (auto service = CurrentService(job.views)) {
      Snapshot(*job.state, *service, job.key, job.view_id, job.version, job.request);
    }
  });
}

}  // namespace lm

// The admin API's route table and what a route handler works with.
//
// Adding a route (the whole recipe):
//   1. Write the handler as a free function `void MyRoute(AdminContext& ctx, AdminCall& call)`
//      in a routes_<family>.cpp of this folder, declared in routes_<family>.h.
//   2. Append one row to the table in admin_routes.cpp:
//        {"POST", "/v1/things/:id(\\d{1,18})", PG_WRITE_THING, &MyRoute},
//      Patterns use the path-to-regexp form of hwlib::PathPattern: ":name" takes one path segment, ":name(regex)"
//      takes what regex matches; letters match without regard to case and one trailing '/'
//      is accepted. The mask is checked by the router before the handler runs: kNoToken
//      (no token needed), 0 (any valid token of a live user) or the permission bits the
//      caller must hold. A failed check answers 403 with the check's text and the handler
//      is not called. A route that takes bodies larger than admin_max_body_bytes (uploads)
//      gives its own limit in the fifth field. A route that changes what the whole server
//      does (not one group's part of it) sets kRootGroupOnly in the seventh.
//      A route that changes the front core (its records are journaled) sets kJournaled in the
//      eighth: while the journal is failing it is refused before its handler runs, and its
//      answer goes out only once the journal records of its work are on file.
//   3. The permission-matrix test (admin_api_test.cpp) walks the same table, so the new
//      route is covered for every kind of caller without further code.
// In the handler: call.caller is the authorised user (null for kNoToken routes),
// call.Id("id") reads a numeric path parameter, ctx.ReadBody reads the JSON body by the
// admin schema, and exactly one of ctx.Failed / Success / Warning / Object / List answers.
// A handler may keep `call` (it is shared) and answer later, once; an answer after the
// connection ended is dropped. Everything runs on the main thread.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "admin_api/admin_api.h"
#include "http_server/http_server.h"
#include "jotlog/jotlog.h"

namespace lm {

class AdminSerializer;  // admin_json.h
class AdminTraderService;
struct Group;
struct Trader;
struct User;
class TokenKeys;
class DataViewRequests;

// The mask of routes that need no token.
inline constexpr int64_t kNoToken = -1;
// The max_body of the upload routes: the upload_max_bytes setting.
inline constexpr size_t kUploadBody = static_cast<size_t>(-1);
// The root_group of the routes that act on the whole server.
inline constexpr bool kRootGroupOnly = true;
// The journaled field of the routes that change the front core.
inline constexpr bool kJournaled = true;

// HTTP statuses and their reason phrases as the admin API sends them.
struct Status {
  int code;
  const char* reason;
};
inline constexpr Status kOk{200, "OK"};
inline constexpr Status kCreated{201, "Created"};
inline constexpr Status kNoContent{204, "No Content"};
inline constexpr Status kBadRequest{400, "Bad Request"};
inline constexpr Status kUnauthorized{401, "Unauthorized"};
inline constexpr Status kForbidden{403, "Forbidden"};
inline constexpr Status kNotFound{404, "Not Found"};
inline constexpr Status kRequestTimeout{408, "Request Timeout"};
inline constexpr Status kPayloadTooLarge{413, "Payload Too Large"};
inline constexpr Status kLocked{423, "Locked"};
inline constexpr Status kServerError{500, "Internal Server Error"};
inline constexpr Status kServiceUnavailable{503, "Service Unavailable"};

// The text of every unreadable body.
inline constexpr const char* kBadBody = "参数错误:请求参数 body param 格式非法.";

// One request on its way through a handler.
struct AdminCall {
  std::shared_ptr<hwlib::HttpExchange> exchange;
  std::map<std::string, std::string> params;  // named path parameters, as text
  std::shared_ptr<User> caller;               // the authorised user; null for kNoToken routes
  bool journaled = false;                     // of a kJournaled route: answered once on file

  const hwlib::HttpRequest& Request() const { return exchange->Request(); }
  // A numeric path parameter (the patterns admit 1 to 18 digits); -1 when absent.
  int64_t Id(const char* name) const;
  // The query parameter's decoded value; empty when absent.
  std::string Query(const char* name) const;
  // Every value of a repeated query parameter, decoded, in request order.
  std::vector<std::string> QueryAll(const char* name) const;
};

// Collaborators, settings and the reply envelope, shared by every handler.
// The collaborators are the API's deps themselves (position_divider may be null: no details kept).
class AdminContext : public AdminApiDeps {
 public:
  std::shared_ptr<AdminTraderService> trader_service;
  std::shared_ptr<TokenKeys> keys;
  std::shared_ptr<DataViewRequests> dataviews;  // the data-view long polls
  int64_t token_max_seconds = 604800;
  std::string web_root = "./web";
  bool test_mode = false;     // mock quotes allowed
  bool individual_mode = false;  // the PROXY mode's label
  bool enable_settle_check = false;  // the settlement check moves positions by missed trades
  bool log_replay = false;    // started to replay journals
  std::string log_file_path;  // journals replayed only from below here
  std::string upload_dir = "upload";  // uploaded archives, 0700
  jotlog::Logger logger;  // "c2":"admin_api"
  // Expires with the context: completions that may run after the API is released hold it weakly.
  std::shared_ptr<const void> alive = std::make_shared<int>(0);
  // Answers of journaled calls waiting for their journal records to be on file.
  std::vector<std::pair<std::shared_ptr<hwlib::HttpExchange>, hwlib::HttpResponse>> held_answers;

  // Answers the call now, or (a journaled call while journal records are not on file) once
  // ReleaseAnswers is called.
  void Respond(AdminCall& call, hwlib::HttpResponse response);
  // Sends the held answers: the runtime calls it once everything journaled is on file.
  void ReleaseAnswers();

  // The envelope: {"code":-1|0|200,"message":text}, {"data":payload} or {"datas":[...]},
  // with "Server", "Date" and "Content-Type". A 204 carries no body.
  void Failed(AdminCall& call, Status status, const std::string& text);
  void Success(AdminCall& call, Status status, const std::string& text);
  void Warning(AdminCall& call, Status status, const std::string& text);
  // Object, List and ReadBody write and read by the admin schema: a file that calls them
  // includes admin_json.h (without it, Serializer is incomplete and the call does not compile).
  template <class T, class Serializer = AdminSerializer>
  void Object(AdminCall& call, Status status, T payload) {
    std::map<std::string, T> wrapped{{"data", std::move(payload)}};
    Serializer s;
    s.FromVar(wrapped);
    Send(call, status, WriteAdminJson(s));
  }
  template <class T, class Serializer = AdminSerializer>
  void List(AdminCall& call, Status status, std::vector<T> payload) {
    std::map<std::string, std::vector<T>> wrapped{{"datas", std::move(payload)}};
    Serializer s;
    s.FromVar(wrapped);
    Send(call, status, WriteAdminJson(s));
  }
  // Sends json as the body (logged with secrets masked). The answer of a journaled call waits
  // while journal records are not on file (ReleaseAnswers lets it out).
  void Send(AdminCall& call, Status status, const std::string& json);
  // Sends json as the body with the same headers, and logs only the status (snapshots).
  void SendUnlogged(AdminCall& call, Status status, const std::string& json);

  // Reads the body into record; on failure answers 400 kBadBody and returns false.
  template <class T, class Serializer = AdminSerializer>
  bool ReadBody(AdminCall& call, T* record) {
    Serializer s;
    if (ParseAdminBody(call.Request().body, &s) && s.ToVar(*record)) return true;
    Failed(call, kBadRequest, kBadBody);
    return false;
  }

  // The caller's user for the request's bearer token, or null with the reason in err
  // ("认证失败", "token expired", "用户" + name + "无该操作权限"; empty for a token of a user
  // that no longer exists when mask is 0; "用户认证已过期, 请重新登录" for a token issued
  // before its user's password was reset or before the name was taken again).
  std::shared_ptr<User> Authorization(int64_t mask, const hwlib::HttpRequest& request, std::string* err);

  // Caller scope, used by every route that names a target: the target lies in the caller's
  // subtree (its group or below). A trader-role caller (a trading account's own login) acts
  // only on its own user and account, and on no group.
  bool InScope(const std::shared_ptr<User>& caller, const std::shared_ptr<Group>& target);
  bool InScope(const std::shared_ptr<User>& caller, const std::shared_ptr<User>& target);
  bool InScope(const std::shared_ptr<User>& caller, const std::shared_ptr<Trader>& target);
  bool IsTraderRole(const User& user);
  // True for an operator of a top group (one without a live parent): the callers that may
  // change what every group sees. A trader-role caller never is one.
  bool InRootGroup(const User& caller);
  // True when caller holds every permission bit of target's role (a missing role holds none).
  bool Outranks(const std::shared_ptr<User>& caller, const User& target);

  // Puts a new user into the admin channel, gives it its monitor channel and joins the
  // overseers of both sides. False with the message core's text.
  bool InitChannels(const std::shared_ptr<User>& user, std::string* err);
  void JoinRiskChannel(const std::shared_ptr<User>& overseer, const std::shared_ptr<User>& overseen, std::string* err);
};

using AdminHandler = void (*)(AdminContext& ctx, AdminCall& call);

struct AdminRoute {
  const char* method;
  const char* pattern;
  int64_t mask;           // kNoToken, 0 or the permission bits
  AdminHandler handler;
  size_t max_body = 0;    // 0: admin_max_body_bytes
  bool strict = false;    // a trailing '/' is significant (the static files)
  bool root_group = false;  // the caller must also be InRootGroup (server-wide settings)
  bool journaled = false;   // it changes the front core (kJournaled)
};

// The route table in registration order; the first route whose method and pattern match
// answers. Shared by the router and the permission-matrix test.
const std::vector<AdminRoute>& AdminRoutes();

}  // namespace lm

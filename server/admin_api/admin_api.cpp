/*
 * Runs the admin HTTP server: it starts the listener, picks the route for a request, checks the
 * caller and sends the answer. AdminApi::Create builds the implementation, whose Init loads the
 * token keys, installs the server callbacks, listens and starts a repeating drain timer. A request
 * is judged in CheckHead on its headers, then again in Handle once the body is there, and Handle
 * calls the route's handler. Handlers share one AdminContext; answers sent through its Send pass
 * Respond, which holds those of journaled routes until ReleaseAnswers while records are not yet on
 * file.
 */
#include "admin_api/admin_api.h"

#include <sys/stat.h>

#include <boost/asio/steady_timer.hpp>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "admin_api/admin_json.h"
#include "admin_api/admin_routes.h"
#include "admin_api/admin_token.h"
#include "admin_api/admin_trader_service.h"
#include "admin_api/dataview_requests.h"
#include "admin_api/routes_core.h"
#include "foundation/bcrypt.h"
#include "foundation/config.h"
#include "foundation/name_rule.h"
#include "http_server/http_fields.h"
#include "http_server/http_route.h"
#include "jotlog/journal_file.h"
#include "trade_core/trade_core.h"
#include "users/user_group_role.h"
#include "users/user_login_records.h"

namespace lm {

namespace {

namespace fs = std::filesystem;

// Applies to requests and replies alike: JSON up to this size is logged with its secrets masked, a
// longer one by its byte count.
constexpr size_t kLoggedBodyBytes = 4096;
constexpr const char* kServerName = "lm server";
constexpr const char* kJsonType = "application/json; charset=utf-8";
// The one answer to an unknown name and a wrong password alike.
constexpr const char* kUnknownUser = "用户不存在或用户名密码不正确";

std::string Now() { return hwlib::HttpDate(std::time(nullptr)); }

// Seconds since the epoch, used both to issue tokens and to verify them, so the two sides compare
// the same clock and unit.
int64_t NowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// A route with its pattern parsed once at start. It keeps a pointer to the AdminRoutes() entry, so
// that table has to outlive the API object.
struct CompiledRoute {
  const AdminRoute* route;
  hwlib::PathPattern pattern;
};

// Wraps a text in the JSON form shared by the short answers. The code is 0 from Success, 200 from
// Warning and -1 from Failed, and is separate from the HTTP status.
std::string Envelope(int code, const std::string& text) {
  ApiResponse r{code, text};
  AdminSerializer s;
  s.FromVar(r);
  return WriteAdminJson(s);
}

// Owns the server, the drain timer and the context handed to handlers. The server callbacks and
// the timer capture a raw this, so the destructor has to stop them before the members go.
class AdminApiImpl final : public AdminApi {
 public:
  AdminApiImpl(const AdminApiDeps& deps, const AdminApiSettings& settings, jotlog::Logger& logger)
      : settings_(settings) {
    ctx_.logger = logger.With("c2", "admin_api").Clone();
    // Assigns just the AdminApiDeps part of the context; the fields that AdminContext adds are set
    // one by one around it.
    static_cast<AdminApiDeps&>(ctx_) = deps;
    ctx_.token_max_seconds = settings.token_max_seconds;
    ctx_.web_root = settings.web_root;
    DataViewRequests::Timing timing;
    timing.timeout = std::chrono::milliseconds(settings.dataview_timeout_ms);
    timing.drain = std::chrono::milliseconds(settings.dataview_drain_ms);
    // Held by shared_ptr because queued jobs may keep the state beyond the life of this object.
    ctx_.dataviews = std::make_shared<DataViewRequests>(timing);
    ctx_.test_mode = settings.test_mode;
    ctx_.individual_mode = settings.individual_mode;
    ctx_.enable_settle_check = settings.enable_settle_check;
    ctx_.log_replay = settings.log_replay;
    ctx_.log_file_path = settings.log_file_path;
    ctx_.upload_dir = settings.upload_dir;
    // Keeps the table's order, which matters: Route takes the first match, so a specific pattern
    // has to stand before a general one.
    for (const AdminRoute& route : AdminRoutes()) {
      routes_.push_back({&route, hwlib::PathPattern(route.pattern, route.strict)});
    }
  }

  ~AdminApiImpl() override {
    // The timer is null if Init failed before it was made, as with a bad port, and the destructor
    // runs in that case too.
    if (drain_timer_) drain_timer_->cancel();
    // Jobs queued on the data server may hold the state longer: what belongs to this thread
    // (the timers on its io_context, the parked calls) goes now, unanswered.
    ctx_.dataviews->timers.clear();
    ctx_.dataviews->pending.clear();
    server_.reset();
  }

  // Returns false with the reason in *err on the first step that fails. The handlers and limits
  // are set before listening, so no connection can arrive at a server without them.
  bool Init(std::string* err) {
    ctx_.keys = TokenKeys::Load(settings_.private_key_file, settings_.public_key_file, err);
    if (!ctx_.keys) return false;
    // The port matters just for TCP, so it is not checked when a unix socket path is set. The
    // check has to precede the cast to uint16_t below, which would turn 65536 into 0.
    if (settings_.unix_socket_path.empty() && (settings_.port < 0 || settings_.port > 65535)) {
      *err = "admin_port " + std::to_string(settings_.port) + " is not a port number";
      return false;
    }
    // Without both users and trade_core the service stays unset.
    if (ctx_.users && ctx_.trade_core) {
      ctx_.trader_service = AdminTraderService::Create(ctx_.users, ctx_.trade_core, ctx_.backend,
                                                       ctx_.position_divider, ctx_.front_core, ctx_.logger);
    }
    server_ = hwlib::HttpServer::Create(ctx_.io, ctx_.logger);
    // The total for bodies held at once is raised to at least the general body limit and the
    // upload limit. With 10 MiB configured in total and 64 MiB for uploads it becomes 64 MiB;
    // otherwise one permitted upload could exceed the total by itself.
    hwlib::HttpServer::Limits limits;
    limits.bodies_in_flight_bytes =
        std::max({settings_.bodies_in_flight_bytes, settings_.max_body_bytes, settings_.upload_max_bytes});
    server_->SetLimits(limits);
    server_->SetHandler([this](std::shared_ptr<hwlib::HttpExchange> exchange) { Handle(std::move(exchange)); });
    server_->SetHeadCheck([this](const std::shared_ptr<hwlib::HttpExchange>& head) { CheckHead(head); });
    server_->SetBodyLimit([this](const hwlib::HttpRequest& head) { return BodyLimit(head); });
    // Gives answers made by the server itself the same headers and JSON form, with code -1, as
    // those sent by Failed. It captures nothing, so it does not depend on this object.
    server_->SetRefusal([](int status, const std::string& reason) {
      hwlib::HttpResponse r;
      r.status = status;
      r.reason = reason;
      r.headers = {{"Server", kServerName}, {"Date", Now()}, {"Content-Type", kJsonType}};
      r.body = Envelope(-1, reason);
      return r;
    });
    // If both a socket path and an ip are configured, the socket path wins and no TCP port is
    // opened.
    const bool ok = settings_.unix_socket_path.empty()
                        ? server_->Listen(settings_.ip, static_cast<uint16_t>(settings_.port), err)
                        : server_->ListenLocal(settings_.unix_socket_path, err);
    if (!ok) return false;
    // Made after listening succeeded, so a failed Init leaves no timer running.
    drain_timer_ = std::make_shared<boost::asio::steady_timer>(*ctx_.io);
    ArmDrain();
    ctx_.logger.With("fun", "Init").With("endpoint", server_->LocalEndpoint()).Info("admin api listening");
    return true;
  }

  std::string LocalEndpoint() const override { return server_ ? server_->LocalEndpoint() : ""; }

  // The day's views are rebuilt: the requests parked on them end.
  void OnTradingDayChange() override { EndDataViewRequests(ctx_, ctx_.dataviews); }

  void ReleaseAnswers() override { ctx_.ReleaseAnswers(); }

 private:
  // The timer fires once per arming and is armed again after the work is done, so two drains
  // cannot overlap. The gap between starts is the drain interval plus the time the work took.
  void ArmDrain() {
    drain_timer_->expires_after(ctx_.dataviews->timing.drain);
    // Cancelling does not recall a completion that is already queued, which then arrives without
    // an error. The weak pointer to ctx_.alive tells that the object is gone before this is
    // touched.
    drain_timer_->async_wait([this, alive = std::weak_ptr<const void>(ctx_.alive)](const boost::system::error_code& ec) {
      if (ec || alive.expired()) return;
      ProcessDataViewResponses(ctx_, *ctx_.dataviews);
      ArmDrain();
    });
  }

  // The route that answers req (the first whose method and pattern match), with its path
  // parameters put into call when given; null when none does.
  const CompiledRoute* Route(const hwlib::HttpRequest& req, AdminCall* call) const {
    // The returned pointer stays valid because routes_ is filled in the constructor and not
    // changed afterwards.
    for (const auto& c : routes_) {
      if (req.method != c.route->method) continue;
      if (c.pattern.Match(req.path, call ? &call->params : nullptr)) return &c;
    }
    return nullptr;
  }

  // The token and the route's mask are judged on the head: a caller who would be refused is
  // answered before any of the body is read or held (an upload route allows 64 MiB).
  void CheckHead(const std::shared_ptr<hwlib::HttpExchange>& head) {
    const hwlib::HttpRequest& req = head->Request();
    const CompiledRoute* c = Route(req, nullptr);
    // Unknown paths and routes without a token pass here and are dealt with in Handle, which
    // answers 404 or checks the journal.
    if (!c || c->route->mask == kNoToken) return;
    std::string why;
    // The user found is not kept, since Handle looks it up again; here it matters only whether
    // there is one.
    const bool admitted = Admit(*c, req, &why) != nullptr;
    if (admitted && !JournalRefuses(*c)) return;
    LogRequest(req);
    AdminCall call;
    call.exchange = head;
    // A refused caller gets the 403 answer even when the journal has failed too, so the state of
    // the journal is told only to callers who are admitted.
    if (!admitted) return ctx_.Failed(call, kForbidden, why);
    ctx_.Failed(call, kServiceUnavailable, kJournalFailedReason);
  }

  // Nothing that changes the front core is taken while its records cannot be put on file:
  // told OK, it would be missing after a restart.
  static bool JournalRefuses(const CompiledRoute& c) { return c.route->journaled && jotlog::JournalFailed(); }

  // The caller of a token route: its token, the route's permission bits and, for a setting
  // that acts on the whole server, the root group. Null with the reason in *why.
  std::shared_ptr<User> Admit(const CompiledRoute& c, const hwlib::HttpRequest& req, std::string* why) {
    std::shared_ptr<User> caller = ctx_.Authorization(c.route->mask, req, why);
    // Comes after the permission bits, so a caller in the root group still needs those of the
    // route.
    if (caller && c.route->root_group && !ctx_.InRootGroup(*caller)) {
      *why = "用户" + caller->user_name + "无该操作权限";
      return nullptr;
    }
    return caller;
  }

  // Size limit chosen from the head: 0 in the route means the general limit, kUploadBody the
  // configured upload limit, and another number is itself the limit in bytes. An unknown path gets
  // the general limit.
  size_t BodyLimit(const hwlib::HttpRequest& head) const {
    const CompiledRoute* c = Route(head, nullptr);
    if (!c || c->route->max_body == 0) return settings_.max_body_bytes;
    return c->route->max_body == kUploadBody ? settings_.upload_max_bytes : c->route->max_body;
  }

  void LogRequest(const hwlib::HttpRequest& req) {
    jotlog::Logger& log = ctx_.logger;
    for (const auto& [name, value] : req.headers) {
      // HTTP header names are case-insensitive, so "authorization" must be masked just like
      // "Authorization".
      const bool secret = hwlib::EqualsNoCase(name, "Authorization") || hwlib::EqualsNoCase(name, "Cookie") ||
                          hwlib::EqualsNoCase(name, "Proxy-Authorization");
      log.With(name, secret ? std::string("******") : value);
    }
    if (!req.body.empty()) {
      // An empty masked text covers two cases: a body over the limit, and one for which
      // MaskSecrets returned nothing. Both are logged by size alone, so a 5000-byte body appears
      // as body_bytes 5000 and unmasked text stays out of the log.
      const std::string masked = req.body.size() <= kLoggedBodyBytes ? MaskSecrets(req.body) : std::string();
      if (!masked.empty()) {
        log.With("body", jotlog::JsonRawMessage<std::string>(masked));
      } else {
        log.With("body_bytes", static_cast<unsigned long>(req.body.size()));
      }
    }
    log.With("method", req.method).With("target", req.target).Info("received message");
  }

  // Entry point for a complete request. It logs, routes, checks the caller and the journal, then
  // runs the handler, returning at the first refusal.
  void Handle(std::shared_ptr<hwlib::HttpExchange> exchange) {
    const hwlib::HttpRequest& req = exchange->Request();
    LogRequest(req);
    AdminCall call;
    call.exchange = exchange;
    // Unlike in CheckHead, the path parameters are wanted now: the match writes them into
    // call.params, where Id and the handlers read them.
    const CompiledRoute* c = Route(req, &call);
    if (!c) return ctx_.Failed(call, kNotFound, "Not found");
    // Judged again: the token or the user may have changed while the body arrived.
    if (c->route->mask != kNoToken) {
      std::string why;
      call.caller = Admit(*c, req, &why);
      if (!call.caller) return ctx_.Failed(call, kForbidden, why);
    }
    // Judged again: the journal may have failed while the body arrived.
    if (JournalRefuses(*c)) return ctx_.Failed(call, kServiceUnavailable, kJournalFailedReason);
    // Must be set before the handler runs, because Respond reads it to decide whether the
    // handler's answer is held.
    call.journaled = c->route->journaled;
    // Keeps an exception of one request from escaping into the server's callback. The handler may
    // have answered before it threw, hence the look at Answered() below.
    try {
      c->route->handler(ctx_, call);
    } catch (const std::exception& e) {
      // A request the handler could not take apart still gets its answer.
      ctx_.logger.With("fun", "Handle").With("error", e.what()).Error("handler failed");
      if (!call.exchange->Answered()) ctx_.Failed(call, kBadRequest, kBadBody);
    }
  }

  AdminApiSettings settings_;
  AdminContext ctx_;
  std::vector<CompiledRoute> routes_;
  std::shared_ptr<hwlib::HttpServer> server_;
  // Null until Init is listening; the destructor tests for that.
  std::shared_ptr<boost::asio::steady_timer> drain_timer_;
};

}  // namespace

// Reads a path parameter as a non-negative decimal number. Missing, empty, too long or non-digit
// text gives -1, so "-5" gives -1 and "007" gives 7.
int64_t AdminCall::Id(const char* name) const {
  auto it = params.find(name);
  // Eighteen digits reach at most 999999999999999999, which fits int64_t, so the loop below needs
  // no overflow check. Nineteen digits could exceed the type's maximum, 9223372036854775807.
  if (it == params.end() || it->second.empty() || it->second.size() > 18) return -1;
  int64_t v = 0;
  for (char c : it->second) {
    if (c < '0' || c > '9') return -1;
    v = v * 10 + (c - '0');
  }
  return v;
}

// Returns the first value of the name. An absent parameter and an empty one both give an empty
// string; QueryAll tells them apart.
std::string AdminCall::Query(const char* name) const {
  auto values = QueryAll(name);
  return values.empty() ? std::string() : values.front();
}

std::vector<std::string> AdminCall::QueryAll(const char* name) const {
  return hwlib::QueryValues(Request().query, name);
}

void AdminContext::Send(AdminCall& call, Status status, const std::string& json) {
  // Replies follow the same logging rule as request bodies: masked JSON if small enough, otherwise
  // the byte count.
  const std::string masked = json.size() <= kLoggedBodyBytes ? MaskSecrets(json) : std::string();
  if (!masked.empty()) {
    logger.With("pack", jotlog::JsonRawMessage<std::string>(masked));
  } else {
    logger.With("pack_bytes", static_cast<unsigned long>(json.size()));
  }
  logger.With("status", status.code).Info("send message");
  hwlib::HttpResponse r;
  r.status = status.code;
  r.reason = status.reason;
  r.headers = {{"Server", kServerName}, {"Date", Now()}, {"Content-Type", kJsonType}};
  // An HTTP 204 answer has no body, so the text is dropped for that status.
  if (status.code != 204) r.body = json;
  Respond(call, std::move(r));
}

// For replies whose content is to stay out of the log: the size is logged and the body is sent
// through Respond like others.
void AdminContext::SendUnlogged(AdminCall& call, Status status, const std::string& json) {
  logger.With("status", status.code).With("pack_bytes", static_cast<unsigned long>(json.size())).Info("send message");
  hwlib::HttpResponse r;
  r.status = status.code;
  r.reason = status.reason;
  r.headers = {{"Server", kServerName}, {"Date", Now()}, {"Content-Type", kJsonType}};
  r.body = json;
  Respond(call, std::move(r));
}

void AdminContext::Respond(AdminCall& call, hwlib::HttpResponse response) {
  const jotlog::JournalFile* journal = jotlog::CurrentJournal();
  // Holds the answer if the route is journaled, a journal is set, and that journal has unwritten
  // bytes or has failed. Without a journal the answer goes out at once. The list keeps a shared
  // pointer, so the exchange lives until it is answered.
  if (call.journaled && journal && (journal->PendingBytes() > 0 || journal->Failed())) {
    held_answers.emplace_back(call.exchange, std::move(response));
    return;
  }
  call.exchange->Respond(std::move(response));
}

// Sends the held answers in the order they were queued. It does not look at the journal itself, so
// it must be called only after a commit that wrote everything.
void AdminContext::ReleaseAnswers() {
  // The list is taken out before sending, so an answer held meanwhile lands in a fresh list and
  // not in the one being walked. The clear() makes the moved-from list empty for certain.
  auto held = std::move(held_answers);
  held_answers.clear();
  for (auto& [exchange, response] : held) exchange->Respond(std::move(response));
}

void AdminContext::Failed(AdminCall& call, Status status, const std::string& text) {
  Send(call, status, Envelope(-1, text));
}
void AdminContext::Success(AdminCall& call, Status status, const std::string& text) {
  Send(call, status, Envelope(0, text));
}
void AdminContext::Warning(AdminCall& call, Status status, const std::string& text) {
  Send(call, status, Envelope(200, text));
}

// Finds the user behind a bearer token and checks the permission mask. Returns null with the
// reason in *err; a mask of 0 asks just who the caller is and skips the permission check.
std::shared_ptr<User> AdminContext::Authorization(int64_t mask, const hwlib::HttpRequest& request, std::string* err) {
  static const std::string kFailed = "认证失败";
  const std::string* header = request.Header("Authorization");
  std::string token;
  if (!header || !hwlib::BearerToken(*header, &token)) {
    *err = kFailed;
    return nullptr;
  }
  TokenClaims claims;
  // Verify writes its own reason to err, which is passed on unchanged. The claims may be used only
  // after it has succeeded.
  if (!keys || !keys->Verify(token, NowSeconds(), &claims, err)) return nullptr;
  auto user = users->GetUser(claims.user_name, true);
  if (!user) {
    // A token of a user that is gone: nothing to add for mask 0, refused as any bad token otherwise.
    *err = mask == 0 ? std::string() : kFailed;
    return nullptr;
  }
  // Issued to an earlier holder of the name, or before the password was reset.
  if (claims.id != user->id || claims.epoch != user->credential_epoch) {
    *err = "用户认证已过期, 请重新登录";
    return nullptr;
  }
  if (mask != 0 && !users->HasPermission(static_cast<long>(mask), user)) {
    *err = "用户" + user->user_name + "无该操作权限";
    return nullptr;
  }
  return user;
}

// ---- the routes answered here: root, static files, login ----

void ServeRoot(AdminContext&, AdminCall& call) {
  hwlib::HttpResponse r;
  r.status = 302;
  r.reason = "Found";
  r.headers = {{"Server", kServerName}, {"Date", Now()}, {"Content-Type", kJsonType}, {"Location", "/index.html"}};
  call.exchange->Respond(std::move(r));
}

// Serves a file below the web root. Whatever cannot be opened as a regular file inside it gets
// 404, so a missing file and one outside the root look the same to the caller.
void ServeStatic(AdminContext& ctx, AdminCall& call) {
  const std::string& path = call.Request().path;
  hwlib::HttpResponse r;
  r.headers = {{"Server", kServerName}, {"Date", Now()}};
  // The refusals below close the connection; the success path sets this back to false.
  r.close = true;
  // Tests for two dots anywhere in the path, so a harmless name such as "/a..b.js" is refused with
  // 403 as well.
  if (path.find("..") != std::string::npos) {
    r.status = 403;
    r.reason = "Forbidden";
    call.exchange->Respond(std::move(r));
    return;
  }
  // The file must resolve inside the web root, links included.
  std::error_code ec;
  const fs::path root = fs::weakly_canonical(ctx.web_root, ec);
  fs::path file;
  // The leading slash has to go: joining with an absolute path would replace the root instead of
  // extending it. "/index.html" becomes "index.html" under web_root.
  if (!ec) file = fs::weakly_canonical(fs::path(ctx.web_root) / path.substr(1), ec);
  // Compares path components, not characters. With root /srv/web, the file /srv/web2/a differs at
  // "web" against "web2" and is outside, though its text starts the same. The file is inside when
  // the comparison reaches the end of the root.
  const bool inside = !ec && std::mismatch(root.begin(), root.end(), file.begin(), file.end()).first == root.end();
  struct stat st {};
  std::ifstream in;
  // The S_ISREG test keeps directories and devices from being opened; they fall through to the 404
  // below.
  if (inside && ::stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode)) in.open(file, std::ios::binary);
  if (!in.is_open()) {
    r.status = 404;
    r.reason = "Not Found";
    call.exchange->Respond(std::move(r));
    return;
  }
  // The whole file is read into memory before the answer is sent, so large files cost their full
  // size per request.
  std::ostringstream body;
  body << in.rdbuf();
  r.close = false;
  r.status = 200;
  r.reason = "OK";
  // Replaces the headers prepared for the refusals. The expiry lies 604800 seconds ahead, which is
  // seven days.
  r.headers = {{"Server", kServerName},
               {"Date", Now()},
               {"Last-Modified", hwlib::HttpDate(st.st_mtime)},
               {"Expires", hwlib::HttpDate(std::time(nullptr) + 604800)},
               {"Content-Type", content_type_by_file_extention(call.params["ext"])}};
  r.body = body.str();
  call.exchange->Respond(std::move(r));
}

// Checks name and password and answers with a signed token. The order of the steps counts: name
// rule, attempt limit, password, record of the attempt, then group and signing.
void Login(AdminContext& ctx, AdminCall& call) {
  LoginInfo info;
  // When ReadBody returns false, nothing more is sent from here.
  if (!ctx.ReadBody(call, &info)) return;
  if (info.user_name.empty() || info.password.empty()) {
    return ctx.Failed(call, kBadRequest, "参数错误:用户名密码不允许为空");
  }
  // A name over the name rule that no user has is an unknown name, refused before it is recorded
  // or hashed: a caller not yet known stores nothing of any length. A user that an earlier
  // version stored under such a name logs in by it; the lookup, in memory, stores nothing.
  if (!CheckName(info.user_name, "用户名", nullptr) && !ctx.users->GetUser(info.user_name, true)) {
    return ctx.Failed(call, kUnauthorized, kUnknownUser);
  }
  std::string msg;
  // Asked before the password is checked, so a locked name is turned away without a hash
  // comparison. login_records is optional; without it there is neither limit nor record.
  if (ctx.login_records && ctx.login_records->LimitLoginAttempts(info.user_name, &msg)) {
    return ctx.Failed(call, kLocked, msg);
  }
  std::string ip = call.Request().remote;
  if (const size_t colon = ip.rfind(':'); colon != std::string::npos) ip.resize(colon);
  auto user = ctx.users->GetUser(info.user_name, info.password, true);
  std::string ignored;
  if (!user) {
    // An unknown name costs one hash comparison too, so timing tells no names apart.
    static const std::string kDummyHash = bcrypt::generateHash("no-such-user", 1);
    if (!ctx.users->GetUser(info.user_name, true)) bcrypt::validatePassword(info.password, kDummyHash);
    if (ctx.login_records) ctx.login_records->RecordLoginAttempt(info.user_name, false, ip, &ignored);
    return ctx.Failed(call, kUnauthorized, kUnknownUser);
  }
  // Recorded once the password is right, before the group lookup and signing, so an error in those
  // does not count as a failed attempt.
  if (ctx.login_records) ctx.login_records->RecordLoginAttempt(user->user_name, true, ip, &ignored);
  auto group = ctx.users->GetGroup(user->group_id);
  if (!group) return ctx.Failed(call, kNotFound, "用户组(" + std::to_string(user->group_id) + ")不存在");
  TokenClaims claims;
  claims.iat = NowSeconds();
  // The caller may ask for a shorter life than the maximum but not a longer one: asking for 86400
  // with a maximum of 3600 gives iat + 3600.
  claims.exp = claims.iat + std::min<int64_t>(info.expires_second, ctx.token_max_seconds);
  claims.id = user->id;
  claims.user_name = user->user_name;
  // Copies the current epoch into the token; Authorization compares it with the user's on later
  // requests.
  claims.epoch = user->credential_epoch;
  // Deleted groups are left out. The list is fixed at login, so groups added later appear in the
  // claims after the next login.
  for (const auto& [id, g] : ctx.users->GetDescendantGroups(group)) {
    if (g && !g->deleted) claims.descendant_group_id.push_back(id);
  }
  std::string token, err;
  if (!ctx.keys->Sign(claims, &token, &err)) {
    // The detailed error goes to the log, while the caller gets a fixed text.
    ctx.logger.With("fun", "Login").Error(err);
    return ctx.Failed(call, kServerError, "token signing failed");
  }
  // The success reply is a plain object with a "token" member, without the code that Envelope
  // adds.
  std::map<std::string, std::string> reply{{"token", token}};
  AdminSerializer s;
  s.FromVar(reply);
  ctx.Send(call, kOk, WriteAdminJson(s));
}

// Maps a file extension to its content type. The match is exact: "png" is found, while "PNG",
// ".png" or an empty text gets the fallback "application/text".
const char* content_type_by_file_extention(std::string_view ext) {
  static const std::map<std::string_view, const char*> types = {
      {"aac", "audio/aac"}, {"abw", "application/x-abiword"}, {"arc", "application/octet-stream"},
      {"bin", "application/octet-stream"}, {"avi", "video/x-msvideo"}, {"azw", "application/vnd.amazon.ebook"},
      {"bz", "application/x-bzip"}, {"bz2", "application/x-bzip2"}, {"csh", "application/x-csh"},
      {"css", "text/css"}, {"csv", "text/csv"}, {"doc", "application/msword"},
      {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
      {"eot", "application/vnd.ms-fontobject"}, {"epub", "application/epub+zip"}, {"gif", "image/gif"},
      {"htm", "text/html"}, {"html", "text/html"}, {"ico", "image/x-icon"}, {"ics", "text/calendar"},
      {"jar", "application/java-archive"}, {"jpeg", "image/jpeg"}, {"jpg", "image/jpeg"},
      {"js", "application/javascript"}, {"json", "application/json"}, {"mid", "audio/midi"},
      {"midi", "audio/midi"}, {"mpeg", "video/mpeg"}, {"mpkg", "application/vnd.apple.installer+xml"},
      {"odp", "application/vnd.oasis.opendocument.presentation"},
      {"ods", "application/vnd.oasis.opendocument.spreadsheet"}, {"odt", "application/vnd.oasis.opendocument.text"},
      {"oga", "audio/ogg"}, {"ogv", "video/ogg"}, {"ogx", "application/ogg"}, {"otf", "font/otf"},
      {"png", "image/png"}, {"pdf", "application/pdf"}, {"ppt", "application/vnd.ms-powerpoint"},
      {"pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
      {"rar", "application/x-rar-compressed"}, {"rtf", "application/rtf"}, {"sh", "application/x-sh"},
      {"svg", "image/svg+xml"}, {"swf", "application/x-shockwave-flash"}, {"tar", "application/x-tar"},
      {"tif", "image/tiff"}, {"tiff", "image/tiff"}, {"ts", "application/typescript"}, {"ttf", "font/ttf"},
      {"vsd", "application/vnd.visio"}, {"wav", "audio/x-wav"}, {"weba", "audio/webm"}, {"webm", "video/webm"},
      {"webp", "image/webp"}, {"woff", "font/woff"}, {"woff2", "font/woff2"}, {"xhtml", "application/xhtml+xml"},
      {"xls", "application/vnd.ms-excel"},
      {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"}, {"xml", "application/xml"},
      {"xul", "application/vnd.mozilla.xul+xml"}, {"zip", "application/zip"}, {"3gp", "video/3gpp"},
      {"3g2", "video/3gpp2"}, {"7z", "application/x-7z-compressed"}};
  auto it = types.find(ext);
  return it == types.end() ? "application/text" : it->second;
}

// Copies the server configuration into the settings of this API. The web root, log_replay and the
// dataview times are not set here and keep the defaults of AdminApiSettings.
AdminApiSettings AdminApiSettingsFrom(const CConfig& c) {
  AdminApiSettings s;
  s.unix_socket_path = c.admin_unix_socket_path;
  s.ip = c.admin_ip;
  s.port = c.admin_port;
  s.private_key_file = c.admin_token_private_key_file;
  s.public_key_file = c.admin_token_public_key_file;
  // Zero and negative numbers become 0 before the cast; cast directly, -1 would turn into the
  // largest size_t. The two other byte limits below are treated alike.
  s.max_body_bytes = c.admin_max_body_bytes > 0 ? static_cast<size_t>(c.admin_max_body_bytes) : 0;
  s.token_max_seconds = c.admin_token_max_seconds;
  s.test_mode = c.test_mode;
  s.individual_mode = c.individual_mode;
  s.enable_settle_check = c.enable_settle_check;
  s.log_file_path = c.log_file_path;
  s.upload_max_bytes = c.upload_max_bytes > 0 ? static_cast<size_t>(c.upload_max_bytes) : 0;
  s.bodies_in_flight_bytes = c.admin_bodies_in_flight_bytes > 0 ? static_cast<size_t>(c.admin_bodies_in_flight_bytes) : 0;
  // With no upload_dir configured, uploads go to a folder under the data path: "/data" gives
  // "/data/upload".
  s.upload_dir = !c.upload_dir.empty() ? c.upload_dir : (std::filesystem::path(c.app_data_path) / "upload").string();
  return s;
}

// Tells three results apart through *outcome, since null is returned both for kOff and for
// kFailed. *err is filled just in the failed case.
std::shared_ptr<AdminApi> AdminApi::Create(const AdminApiDeps& deps, const AdminApiSettings& settings,
                                           jotlog::Logger& logger, Outcome* outcome, std::string* err) {
  // Having no endpoint configured is a choice, not an error: it is logged as a warning and nothing
  // is built.
  if (settings.unix_socket_path.empty() && settings.ip.empty()) {
    logger.With("c2", "admin_api").With("fun", "Create").Warning("admin api off: neither admin_ip nor admin_unix_socket_path set");
    *outcome = Outcome::kOff;
    return nullptr;
  }
  auto api = std::make_shared<AdminApiImpl>(deps, settings, logger);
  // On failure the half-built object is destroyed on return, which is why its destructor copes
  // with a timer that was not made.
  if (!api->Init(err)) {
    *outcome = Outcome::kFailed;
    return nullptr;
  }
  *outcome = Outcome::kServing;
  return api;
}

}  // namespace lm

// The administration HTTP server inside lm_server: listens on TCP or a unix socket, logs every
// request with its secrets masked, serves the web console's files, and dispatches the route
// table (admin_routes.h) with the bearer-token check of each route. One per server run, on
// the main io_context; everything it does runs on the main thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace boost::asio {
class io_context;
}

namespace jotlog {
class Logger;
}

namespace lm {

struct CConfig;
class UserGroupRole;
class MdService;
class FrontCore;
class RoutineJob;
class RateService;
class TransferCore;
class Backend;
class TradeCore;
class UserLoginRecords;
class MessageCore;
class DataViewFeed;
class PositionDivider;
class DBAccess;

struct AdminApiDeps {
  boost::asio::io_context* io = nullptr;
  std::shared_ptr<UserGroupRole> users;
  std::shared_ptr<MdService> md;
  std::shared_ptr<FrontCore> front_core;
  std::shared_ptr<RoutineJob> routine_job;
  std::shared_ptr<RateService> rates;
  std::shared_ptr<TransferCore> transfers;
  std::shared_ptr<Backend> backend;
  std::shared_ptr<TradeCore> trade_core;
  std::shared_ptr<UserLoginRecords> login_records;
  std::shared_ptr<MessageCore> message_core;
  std::shared_ptr<DataViewFeed> data_views;  // the live data views; null: none
  std::shared_ptr<PositionDivider> position_divider;  // optional: null keeps no details
  std::shared_ptr<DBAccess> db;
};

struct AdminApiSettings {
  std::string unix_socket_path;  // set: listen here, ip and port unused
  std::string ip;                // an address literal, "localhost" or "ip6-localhost"
  int port = 0;                  // 0 picks a free port
  std::string private_key_file;  // PKCS#8 RSA-2048, owner-only
  std::string public_key_file;   // SubjectPublicKeyInfo
  size_t max_body_bytes = 1u << 20;
  size_t upload_max_bytes = 64u << 20;  // the upload routes' body limit
  // The bodies all connections hold at once; never below one body of the largest limit.
  size_t bodies_in_flight_bytes = 256u << 20;
  std::string upload_dir = "upload";     // where uploaded archives are kept (0700)
  int64_t token_max_seconds = 604800;
  std::string web_root = "./web";
  int64_t dataview_timeout_ms = 60000;  // a parked data-view request's life
  int64_t dataview_drain_ms = 50;       // period of the data-view reply drain
  bool test_mode = false;     // "test_mode": the mock-quote route works
  bool individual_mode = false;  // "individual_mode": the PROXY mode is labelled "多策略"
  // "enable_settle_check": a statement trade the trade-log adjustment stores moves the settled
  // positions, as the settlement check moves the trades the server missed.
  bool enable_settle_check = false;
  bool log_replay = false;    // started with "log_replay": the log-replay route works
  std::string log_file_path;  // the log folder; the only place journals are replayed from
};

// The settings as the configuration gives them.
AdminApiSettings AdminApiSettingsFrom(const CConfig& config);

class AdminApi {
 public:
  enum class Outcome { kServing, kOff, kFailed };

  // Builds the API and opens its listener. With no unix socket path and an empty ip the API
  // stays off (kOff, a warning logged, null returned). Key or listener failures give kFailed
  // with the reason in err.
  static std::shared_ptr<AdminApi> Create(const AdminApiDeps& deps, const AdminApiSettings& settings,
                                          jotlog::Logger& logger, Outcome* outcome, std::string* err);
  // Stops listening, closes the connections and removes the unix socket file.
  virtual ~AdminApi() = default;

  // "address:port" or the socket path the API listens on.
  virtual std::string LocalEndpoint() const = 0;
  // A new trading day: ends the requests parked for the day's data. The runtime calls it from
  // the routine job's trading-day listener "admin_api".
  virtual void OnTradingDayChange() = 0;
  // Everything journaled so far is on file: the answers of the routes that change the front
  // core (held until then) go out. The runtime calls it after each journal commit that wrote
  // everything pending. While the journal is failing, such routes are refused with
  // "日志写入失败, 暂停交易" before they change anything.
  virtual void ReleaseAnswers() = 0;
};

}  // namespace lm

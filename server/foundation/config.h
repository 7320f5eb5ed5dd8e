// The server's configuration: one JSON file read at start into the process-wide g_config,
// and the condition-order configuration beside it. Both are filled on the main thread before
// any other thread starts; only the runtime reads g_config afterwards, and hands each
// component the options it needs when it builds it.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "foundation/condition_order_config.h"
#include "foundation/server_modes.h"

namespace lm {

struct Broker;
struct BrokerSeat;

// One front address group of a seat.
struct SeatEndpoint {
  BrokerSeat* seat = nullptr;  // owner; set by the broker-list loader, not in JSON
  std::string id;
  std::string name;
  std::vector<std::string> trading_fronts;
};

struct BrokerSeat {
  Broker* broker = nullptr;  // owner; set by the broker-list loader, not in JSON
  std::string id;
  std::string name;
  bool sim = false;
  std::string backend = "CTP";  // "CTP", "KDP", "LOCALSIM", ...
  std::string ctp_broker_id;
  std::string ctp_app_id;
  std::string ctp_auth_code;  // secret
  std::vector<SeatEndpoint> endpoints;
};

struct Broker {
  std::string id;
  std::string name;
  int kdp_id = 0;
  std::string pinyin_index;
  std::vector<BrokerSeat> seats;
};

// Members in declaration order; the JSON keys follow another order (see ConfigSerializer).
struct CConfig {
  std::string log_file_path;
  std::string app_data_path;
  bool log_compressed = false;
  std::string sentry_dsn_url;  // may carry a credential
  std::string db_driver;       // "SQLite" or "PostgreSQL"
  std::string db_server;
  std::string db_port;
  std::string db_name;  // under SQLite: the database file
  std::string db_uid;
  std::string db_password;  // secret
  std::string db_unix_socket_directories;
  std::string admin_ip;
  int admin_port = 0;
  std::string admin_unix_socket_path;
  std::string trade_ip;
  int trade_port = 0;
  std::string trade_unix_socket_path;
  bool test_brokers = false;
  std::string user_id;
  std::string broker_file;
  std::string torvane_id;
  std::string torvane_password;  // secret
  std::string custom_product_info;
  std::string secret_key;  // secret: AES-128 key and IV of stored backend passwords, 16 bytes
  bool test_mode = false;
  bool islp_mode = false;
  std::string system_mode = "lm";  // "lm" or "kdp"
  bool auto_settlement_confirm = true;
  bool enable_settle_check = false;
  int snap_refresh_interval = 60;
  std::vector<Broker> brokers;
  bool enable_condition_order = false;
  std::string app_notify_push_url;  // may carry a credential
  std::string user_file_path;
  int log_retention_days = 7;
  std::filesystem::path log_day_path;  // set at start: log_file_path/yyyymmdd; not in JSON
  int settle_time = 153000;            // HHMMSS, UTC+8
  SettlePriceType settle_price_type = SettlePriceType::SETTLE;
  bool individual_mode = false;
  std::string holiday_url;  // address of the holiday list (https:// or file://)
  std::string identity_client_secret;  // secret: the identity client's secret
  std::string identity_users_file;     // offline identity provider: user, bcrypt hash, user id
  std::string identity_url;            // HTTP identity provider; empty: offline provider
  std::string file_server_url;         // base address of the broker lists (https://, loopback http://, file://)
  std::string broker_list_key;         // secret: AES-128 key of the downloaded broker lists, 16 bytes
  std::string broker_list_iv;          // secret: their initialisation vector, 16 bytes
  std::string md_quote_file;           // local market data: prices polled once a second
  bool md_always_open = false;         // local market data: trading status always open
  std::string admin_token_private_key_file;  // PEM PKCS#8 RSA-2048, owner-only: signs admin tokens
  std::string admin_token_public_key_file;   // PEM SubjectPublicKeyInfo: verifies them
  long admin_max_body_bytes = 1 << 20;       // largest JSON body of an admin request
  // Request bodies all admin connections may hold at once (at least one upload's worth).
  long admin_bodies_in_flight_bytes = 256l << 20;
  long admin_token_max_seconds = 604800;     // longest lifetime of an admin token
  int trade_max_connections_per_ip = 64;  // open client connections from one address (TCP); 0: no cap
  int trade_io_threads = 2;  // threads for the client sockets; 0: on the main loop's thread
  // Orders waiting for the trading thread; while this many wait, new ones are refused at once.
  int trade_max_queued_orders = 1000;
  // When a journal commit counts as done: "write" (in the page cache) or "fdatasync" (on disk).
  std::string journal_sync = "write";
  std::string upload_dir;                  // uploaded archives; empty: <app_data_path>/upload
  long upload_max_bytes = 64l << 20;       // largest upload body (settlement and snapshot archives)
  // kdp mode: where each settlement writes one file per account (created owner-only).
  std::string settlement_file_dir = "/var/local/lib/kdpd/Torvane模拟/";
  // Test servers only (read with test_mode alone): the clock moved by this many seconds, and
  // the day-cycle pass period in milliseconds (0: the normal 15 s).
  long test_clock_offset_seconds = 0;
  int test_routine_pass_ms = 0;
  // Test servers only: a file holding the clock's offset in seconds, read again every 200 ms
  // while the server runs (its change moves the clock, to run a server through many days).
  std::string test_clock_file;
  // A checkpoint of the trading day's state is journaled once this many bytes of records
  // (and at least the last checkpoint's size) were journaled since the last one, so that a
  // restart replays only what follows it; 0: none (a restart replays the whole run).
  long journal_checkpoint_bytes = 32l << 20;
};

extern CConfig g_config;

// Fills g_config from the JSON file at `path` (a UTF-8 byte-order mark is skipped; keys the
// configuration does not know are ignored; a missing key or null keeps the current value).
// Returns false, with *error naming the problem, when the file cannot be read or parsed,
// when a key holds a value of the wrong type or an unknown `settle_price_type` name, or when
// a non-empty `secret_key`, `broker_list_key` or `broker_list_iv` is not 16 bytes; g_config
// is then unchanged.
bool LoadConfig(const std::string& path, std::string* error = nullptr);

// Fills g_condition_order_config from "config-condition-order.json" in `directory` (an empty
// path means the working directory), under the rules of LoadConfig.
bool LoadConditionOrderConfig(const std::filesystem::path& directory, std::string* error = nullptr);

// The configuration as one line of compact JSON, keys in file order, with every secret
// (passwords, keys, authentication codes, credentials inside URLs) replaced by "***".
std::string ToString(const CConfig& config);

// `url` with the credentials it may carry replaced by "***": the whole user information
// (also when it holds a raw '/', '?' or '#'), and the values of query, fragment and path
// (";name=value") parameters whose name suggests a secret (key, token, secret, password,
// sign, auth, credential, session, cookie, ticket, ...).
std::string MaskUrlCredentials(const std::string& url);

}  // namespace lm

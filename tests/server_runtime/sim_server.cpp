/*
 * Builds a database and configuration that a simulated-trading server can start from, and gives
 * tests order texts and a WebSocket client to drive it. The overload taking a trader count picks a
 * port and names, then hands over to the one taking names, which writes the files, runs the
 * server's init and ends in AddSimTraders. The server itself is left for the caller to start. The
 * client keeps its connection in one stream, so Open must succeed before anything is sent or read.
 */
#include "sim_server.h"

#include <poll.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <fstream>

#include "db/db_access.h"
#include "jotlog/jotlog.h"
#include "rates/trade_mode.h"
#include "users/user_group_role.h"

namespace lm::server_test {

namespace fs = std::filesystem;

namespace {

constexpr int kSimMode = 2;

}  // namespace

bool PrepareSimServer(const fs::path& dir, const std::vector<std::string>& traders, const ConfigValues& values,
                      fs::path* config, std::string* err) {
  const fs::path quotes = dir / "quotes.json";
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // init run starts.
  std::ofstream(quotes) << R"({"SHFE.rb2301":{"last_price":3500,"ask_price":4000,"bid_price":3000,)"
                        << R"("upper_limit":5000,"lower_limit":2000,"pre_settlement":3500,"pre_close":3500}})";
  ConfigValues all = {{"md_always_open", "true"}, {"md_quote_file", Quoted(quotes.string())}};
  // Caller values go in last and replace a default with the same key.
  for (const auto& [k, v] : values) all[k] = v;
  *config = WriteConfig(dir, all);
  auto init = RunServer({"--config", config->string(), "--init", "-y", "--adminid", "admin"}, dir,
                        {{"LM_ADMIN_PASSWORD", kSimAdminPassword}});
  if (init.exit_code != 0) {
    *err = "init failed: " + init.out;
    return false;
  }
  jotlog::Logger logger;
  auto db = DBAccess::UseSqlite((dir / "lm.db").string(), logger, err);
  return db && AddSimTraders(db, traders, err);
}

bool AddSimTraders(const std::shared_ptr<DBAccess>& db, const std::vector<std::string>& traders, std::string* err) {
  jotlog::Logger logger;
  auto users = UserGroupRole::Create(nullptr, db, logger, nullptr);
  Group group;
  group.parent_group_id = 1;
  group.group_name = kSimGroup;
  auto stored_group = users->AddGroup(group, err);
  if (!stored_group) return false;
  // Takes the group AddGroup returned, as the local one was filled only with a parent and a name.
  if (!TradeModeConfigManager::Create(db, users)->SetTradeMode(stored_group, kSimMode, -1, -1, err)) return false;
  for (const auto& name : traders) {
    Trader trader;
    trader.trader_name = name;
    trader.password = kTraderPassword;
    trader.trader_type = TraderType::FRONT;
    trader.group_id = stored_group->id;
    if (!users->AddTrader(trader, err)) return false;
  }
  return true;
}

bool PrepareSimServer(const fs::path& dir, int traders, const ConfigValues& values, fs::path* config, uint16_t* port,
                      std::string* err) {
  *port = FreeLoopbackPort();
  // *port matches the configuration only while values has no trade_port of its own.
  ConfigValues all = {{"trade_ip", Quoted("127.0.0.1")}, {"trade_port", std::to_string(*port)}};
  for (const auto& [k, v] : values) all[k] = v;
  std::vector<std::string> names;
  for (int i = 0; i < traders; ++i) names.push_back(TraderName(i));
  return PrepareSimServer(dir, names, all, config, err);
}

std::string FillingOrder(const std::string& user, const std::string& order_id, bool buy) {
  return LimitOrder(user, order_id, buy, buy ? 4000 : 3000);
}

std::string LimitOrder(const std::string& user, const std::string& order_id, bool buy, int limit_price) {
  std::string text = R"({"aid":"insert_order","user_id":")" + user + "\"";
  // An empty order_id leaves the field out altogether. Both strings are spliced in unescaped, so
  // they must hold no quotes or backslashes.
  if (!order_id.empty()) text += R"(,"order_id":")" + order_id + "\"";
  return text + R"(,"exchange_id":"SHFE","instrument_id":"rb2301","direction":")" + (buy ? "BUY" : "SELL") +
         R"(","offset":")" + (buy ? "OPEN" : "CLOSETODAY") + R"(","volume":1,"price_type":"LIMIT","limit_price":)" +
         std::to_string(limit_price) + R"(,"volume_condition":"ANY","time_condition":"GFD"})";
}

// io is declared before ws because ws is built on it and must be destroyed first.
struct TcpClient::Stream {
  boost::asio::io_context io;
  boost::beast::websocket::stream<boost::asio::ip::tcp::socket> ws{io};
};

TcpClient::TcpClient(std::chrono::milliseconds read_timeout)
    : stream_(std::make_unique<Stream>()), read_timeout_(read_timeout) {}

// Defined here, where Stream is complete, as unique_ptr needs that to delete it.
TcpClient::~TcpClient() = default;

bool TcpClient::Open(uint16_t port) {
  boost::system::error_code ec;
  stream_->ws.next_layer().connect({boost::asio::ip::make_address("127.0.0.1"), port}, ec);
  if (ec) return false;
  stream_->ws.handshake("localhost", "/", ec);
  return !ec;
}

bool TcpClient::Send(const std::string& text) {
  boost::system::error_code ec;
  stream_->ws.write(boost::asio::buffer(text), ec);
  return !ec;
}

std::optional<std::string> TcpClient::Read() {
  boost::beast::flat_buffer buffer;
  std::optional<std::string> out;
  bool done = false;
  stream_->ws.async_read(buffer, [&](boost::system::error_code ec, size_t) {
    done = true;
    if (!ec) out = boost::beast::buffers_to_string(buffer.data());
  });
  // An io_context that ran out of work stays stopped; without restart the next run_for would
  // return at once.
  stream_->io.restart();
  stream_->io.run_for(read_timeout_);
  // On timeout the handler still refers to this call's locals. Closing the socket aborts the read,
  // and run() lets the handler finish before they go out of scope.
  if (!done) {
    boost::system::error_code ignored;
    stream_->ws.next_layer().close(ignored);
    stream_->io.restart();
    stream_->io.run();
  }
  // A timeout counts as closed too, since the socket is gone by then.
  closed_ = !out;
  return out;
}

bool TcpClient::Readable(std::chrono::milliseconds wait) {
  pollfd p{stream_->ws.next_layer().native_handle(), POLLIN, 0};
  // Polls the raw socket, so a hang-up also gives true, while bytes an earlier Read already
  // buffered in the stream don't count.
  return ::poll(&p, 1, static_cast<int>(wait.count())) > 0;
}

}  // namespace lm::server_test

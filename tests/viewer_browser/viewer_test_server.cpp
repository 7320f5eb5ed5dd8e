// Test server for the browser viewer test: hosts an "order" table through the viewer-protocol
// server and serves the test page and the viewer's npm files over HTTP, both on 127.0.0.1.
//
//   viewer_test_server <page.html> <node_modules folder>
//
// Prints "ports <http port> <websocket port>" once listening. GET /change changes rows of the
// table (bob's order to 50 lots, a new order for dave), so the page sees an update arrive.
// Runs until SIGTERM or SIGINT.
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "data_view/data_frame.h"
#include "data_view/viewer_server.h"
#include "data_view/viewer_server_impl.h"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using Tcp = asio::ip::tcp;

struct App {
  std::string page;
  std::filesystem::path modules;
  std::shared_ptr<lm::ptdb::DataFrame> orders;
};

std::shared_ptr<lm::ptdb::DataFrame> MakeOrders() {
  using lm::ptdb::DataFrameSchema;
  DataFrameSchema schema;
  schema.columns = {{"key", DataFrameSchema::kString},
                    {"user", DataFrameSchema::kString},
                    {"symbol", DataFrameSchema::kString},
                    {"volume", DataFrameSchema::kInt64},
                    {"price", DataFrameSchema::kFloat64}};
  auto frame = lm::ptdb::DataFrame::Create(nullptr, schema, "key");
  frame->Input({{"key", std::vector<std::string>{"o1", "o2", "o3", "o4"}},
                {"user", std::vector<std::string>{"alice", "bob", "alice", "carol"}},
                {"symbol", std::vector<std::string>{"IF", "IF", "IC", "IF"}},
                {"volume", std::vector<int64_t>{10, 5, 7, 30}},
                {"price", std::vector<double>{1.5, 2.0, 0.5, 3.25}}});
  frame->UpdateData();
  return frame;
}

bool ReadFile(const std::filesystem::path& path, std::string* out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream text;
  text << in.rdbuf();
  *out = text.str();
  return true;
}

// Only plain relative paths below node_modules: no "..", no odd characters.
bool SafeRelative(const std::string& rel) {
  if (rel.empty() || rel.front() == '/') return false;
  for (char c : rel) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '@' ||
                    c == '.' || c == '_' || c == '-' || c == '/';
    if (!ok) return false;
  }
  return rel.find("..") == std::string::npos;
}

// The viewer's style sheets import web fonts from the internet; the test stays on loopback.
void DropRemoteImports(std::string* css) {
  const std::string start = "@import url(\"http";
  for (size_t at = css->find(start); at != std::string::npos; at = css->find(start, at)) {
    const size_t end = css->find(");", at);
    css->erase(at, end == std::string::npos ? std::string::npos : end + 2 - at);
  }
}

const char* ContentType(const std::filesystem::path& path) {
  const std::string ext = path.extension().string();
  if (ext == ".js") return "application/javascript";
  if (ext == ".wasm") return "application/wasm";
  if (ext == ".css") return "text/css";
  if (ext == ".html") return "text/html";
  if (ext == ".map" || ext == ".json") return "application/json";
  return "application/octet-stream";
}

http::response<http::string_body> Handle(App& app, const http::request<http::string_body>& req) {
  http::response<http::string_body> res(http::status::ok, req.version());
  res.set(http::field::cache_control, "no-store");
  std::string target(req.target());
  target = target.substr(0, target.find('?'));
  const std::string prefix = "/node_modules/";
  if (target == "/") {
    res.set(http::field::content_type, "text/html");
    res.body() = app.page;
  } else if (target == "/change") {
    app.orders->Input({{"key", std::vector<std::string>{"o2", "o5"}},
                       {"user", std::vector<std::string>{"bob", "dave"}},
                       {"symbol", std::vector<std::string>{"IF", "IC"}},
                       {"volume", std::vector<int64_t>{50, 1}},
                       {"price", std::vector<double>{2.0, 4.0}}});
    app.orders->UpdateData();
    res.set(http::field::content_type, "text/plain");
    res.body() = "ok";
  } else if (target.rfind(prefix, 0) == 0 && SafeRelative(target.substr(prefix.size())) &&
             ReadFile(app.modules / target.substr(prefix.size()), &res.body())) {
    res.set(http::field::content_type, ContentType(target));
    if (target.ends_with(".css")) DropRemoteImports(&res.body());
  } else {
    res.result(http::status::not_found);
    res.set(http::field::content_type, "text/plain");
    res.body() = "not found";
  }
  res.keep_alive(false);
  res.prepare_payload();
  return res;
}

class HttpSession : public std::enable_shared_from_this<HttpSession> {
 public:
  HttpSession(Tcp::socket socket, App& app) : stream_(std::move(socket)), app_(app) {}
  void Start() {
    stream_.expires_after(std::chrono::seconds(30));
    http::async_read(stream_, buffer_, request_,
                     [self = shared_from_this()](beast::error_code ec, size_t) { self->OnRead(ec); });
  }

 private:
  void OnRead(beast::error_code ec) {
    if (ec) return;
    auto response = std::make_shared<http::response<http::string_body>>(Handle(app_, request_));
    http::async_write(stream_, *response, [self = shared_from_this(), response](beast::error_code, size_t) {
      beast::error_code ignored;
      self->stream_.socket().shutdown(Tcp::socket::shutdown_send, ignored);
    });
  }

  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  http::request<http::string_body> request_;
  App& app_;
};

void Accept(Tcp::acceptor& acceptor, App& app) {
  acceptor.async_accept([&acceptor, &app](beast::error_code ec, Tcp::socket socket) {
    if (ec) return;
    std::make_shared<HttpSession>(std::move(socket), app)->Start();
    Accept(acceptor, app);
  });
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: viewer_test_server <page.html> <node_modules folder>\n";
    return 2;
  }
  App app;
  if (!ReadFile(argv[1], &app.page)) {
    std::cerr << "cannot read " << argv[1] << "\n";
    return 2;
  }
  app.modules = argv[2];
  asio::io_context io;
  jotlog::Logger logger;
  std::string err;
  auto viewer = lm::ptdb::PerspectiveServer::Create(&io, "", "0", &logger, &err);
  if (!viewer) {
    std::cerr << "viewer server: " << err << "\n";
    return 1;
  }
  app.orders = MakeOrders();
  viewer->HostTable(app.orders, "order");
  const uint16_t ws_port = std::static_pointer_cast<lm::ptdb::PerspectiveServerImpl>(viewer)->ws_server->LocalPort();
  const std::string marker = "__WS_PORT__";
  for (size_t at = app.page.find(marker); at != std::string::npos; at = app.page.find(marker)) {
    app.page.replace(at, marker.size(), std::to_string(ws_port));
  }

  Tcp::acceptor acceptor(io, Tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  Accept(acceptor, app);
  asio::signal_set signals(io, SIGTERM, SIGINT);
  signals.async_wait([&](beast::error_code, int) { io.stop(); });
  std::cout << "ports " << acceptor.local_endpoint().port() << " " << ws_port << std::endl;
  io.run();
  return 0;
}

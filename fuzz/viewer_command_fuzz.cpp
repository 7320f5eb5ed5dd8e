// Viewer-protocol messages against a small hosted table, one server kept across inputs so
// that views made by one input are read by the next.
#include <boost/asio/io_context.hpp>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "data_view/data_frame.h"
#include "data_view/viewer_server_impl.h"

namespace {

// Built on the first call and kept for the life of the process by the static pointer. Nothing here
// runs io, so a handler posted to it would stay queued.
lm::ptdb::PerspectiveServerImpl& Server() {
  static boost::asio::io_context io;
  static jotlog::Logger logger;
  static auto server = [] {
    auto s = std::make_shared<lm::ptdb::PerspectiveServerImpl>(&io, logger);
    lm::ptdb::DataFrameSchema schema;
    schema.columns = {{"key", lm::ptdb::DataFrameSchema::kString},
                      {"user", lm::ptdb::DataFrameSchema::kString},
                      {"volume", lm::ptdb::DataFrameSchema::kInt64},
                      {"price", lm::ptdb::DataFrameSchema::kFloat64}};
    auto frame = lm::ptdb::DataFrame::Create(nullptr, schema, "key");
    // Rows are given by column, so the vectors need equal lengths. Volumes sit at the limits of
    // int64_t: alice's two add up to INT64_MAX + 7, which does not fit, while all three add up to
    // 6.
    frame->Input({{"key", std::vector<std::string>{"o1", "o2", "o3"}},
                  {"user", std::vector<std::string>{"alice", "bob", "alice"}},
                  {"volume", std::vector<int64_t>{INT64_MAX, INT64_MIN, 7}},
                  {"price", std::vector<double>{1.5, -2.0, 0.5}}});
    frame->UpdateData();
    s->HostTable(frame, "order");
    return s;
  }();
  return *server;
}

}  // namespace

// The result is dropped, so an input fails only by a crash, a sanitizer report or an escaping
// exception. A failure may need the inputs before it to show again.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)Server().ProcessCommand({}, std::string(reinterpret_cast<const char*>(data), size));
  return 0;
}

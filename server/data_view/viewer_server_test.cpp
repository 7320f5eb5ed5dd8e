// The viewer-protocol server: over a real socket with a Beast client (the server's
// io_context on a thread of its own), and message by message through ProcessCommand.
#include "data_view/viewer_server_impl.h"

#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <future>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "base/base_test_wait.h"
#include "data_view/data_frame.h"
#include "serialize/hostile_json_test_texts.h"

namespace lm::ptdb {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace ws = beast::websocket;
using Tcp = asio::ip::tcp;
using namespace std::chrono_literals;

// Four orders keyed by "key", with values picked so that sums and orderings differ: volumes add up
// to 52 and alice owns two rows. The infinite price of o4 is deliberate, as JSON has no number for
// it and the replies must still parse. Many expected replies below are worked out from these rows,
// so a changed value here changes them too.
std::shared_ptr<DataFrame> MakeOrders() {
  DataFrameSchema schema;
  schema.columns = {{"key", DataFrameSchema::kString},
                    {"user", DataFrameSchema::kString},
                    {"symbol", DataFrameSchema::kString},
                    {"volume", DataFrameSchema::kInt64},
                    {"price", DataFrameSchema::kFloat64}};
  auto frame = DataFrame::Create(nullptr, schema, "key");
  frame->Input({{"key", std::vector<std::string>{"o1", "o2", "o3", "o4"}},
                {"user", std::vector<std::string>{"alice", "bob", "alice", "carol"}},
                {"symbol", std::vector<std::string>{"IF", "IF", "IC", "IF"}},
                {"volume", std::vector<int64_t>{10, 5, 7, 30}},
                {"price", std::vector<double>{1.5, 2.0, 0.5, std::numeric_limits<double>::infinity()}}});
  // Input is followed by UpdateData throughout these tests before anything is read back or a
  // notice is expected.
  frame->UpdateData();
  return frame;
}

// The config names no aggregates, so the numeric columns are summed per user: alice's volume is 10
// + 7 = 17 and her price 1.5 + 0.5 = 2.0. Several tests create this view and then address it as
// v1, so the name and the id 3 are part of their expected texts.
constexpr const char kGroupedView[] =
    R"({"id":3,"cmd":"view","table_name":"order","view_name":"v1","config":{"columns":["volume","price"],)"
    R"("group_by":["user"],"sort":[["volume","desc"]]}})";

// Rows of kGroupedView: the total first, then users by volume, descending. carol's
// infinite price (and so the total's sum) is null, never a bare token JSON lacks.
constexpr const char kGroupedRows[] =
    R"({"id":4,"data":[{"__ROW_PATH__":[],"volume":52,"price":null},)"
    R"({"__ROW_PATH__":["carol"],"volume":30,"price":null},)"
    R"({"__ROW_PATH__":["alice"],"volume":17,"price":2.0},)"
    R"({"__ROW_PATH__":["bob"],"volume":5,"price":2.0}]})";

// Two threads share this fixture. The server and frame_ are created, changed and destroyed on
// io_thread_, while the test body speaks to them through the socket or through OnIo. Touching
// listeners or frame_ straight from the test body would race with the server's handlers.
class ViewerOverSocketTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The thread may start before there is anything to do: work_ already holds io_, so run() does
    // not return while it is idle.
    io_thread_ = std::thread([this] { io_.run(); });
    OnIo([this] {
      std::string err;
      // Port "0" lets the system choose a free port, so parallel runs do not collide; the test
      // asks LocalPort for the one it got. The cast is needed to reach members such as ws_server
      // and listeners that the tests inspect.
      server_ = std::dynamic_pointer_cast<PerspectiveServerImpl>(
          PerspectiveServer::Create(&io_, "", "0", nullptr, &err));
      // A failed ASSERT returns from this lambda alone, not from SetUp. OnIo still gets to set its
      // promise, so the waiting thread is released and the check has to be repeated there.
      ASSERT_TRUE(server_) << err;
      frame_ = MakeOrders();
      server_->HostTable(frame_, "order");
    });
    // This one stops the test body from running with a null server_. GoogleTest still calls
    // TearDown after a fatal failure in SetUp, so the thread is joined in that case as well.
    ASSERT_TRUE(server_);
  }
  void TearDown() override {
    // The last references held by the fixture are dropped on the server's thread, so that
    // destruction cannot overlap a handler running there.
    OnIo([this] {
      server_.reset();
      frame_.reset();
    });
    // The guard has to go before the join: while it exists run() never runs out of work, and
    // join() would wait forever. Without the join, destroying a joinable std::thread would
    // terminate the program.
    work_.reset();
    io_thread_.join();
  }

  // Runs fn on the server's thread and waits for it.
  void OnIo(std::function<void()> fn) {
    std::promise<void> done;
    // Capturing by reference is sound because the caller stays blocked until the handler has
    // finished with fn and done. For the same reason OnIo must not be called from the server's
    // thread: it would wait for a handler queued behind itself. The wait also makes what fn wrote,
    // such as server_, visible to the caller.
    asio::post(io_, [&] {
      fn();
      done.set_value();
    });
    done.get_future().wait();
  }

  // A connected client on its own io_context; reads wait at most a loaded machine's patience.
  struct Client {
    asio::io_context io;
    ws::stream<beast::tcp_stream> stream{io};

    void Connect(uint16_t port) {
      Tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), port);
      // Connect, handshake and write are the blocking calls and need no running io; Read is the
      // one operation that goes through the client's io_context, because a blocking read could not
      // be given up after a time.
      beast::get_lowest_layer(stream).connect(endpoint);
      stream.handshake("127.0.0.1", "/");
    }
    void Send(const std::string& text) { stream.write(asio::buffer(text)); }
    // The next message, or "" once the patience is over.
    std::string Read() {
      beast::flat_buffer buffer;
      std::string text;
      // The handler writes to buffer and text, both locals of Read, so it must have run before
      // Read returns. An error leaves text empty, which a caller cannot tell from a timeout.
      stream.async_read(buffer, [&](beast::error_code ec, size_t) {
        if (!ec) text = beast::buffers_to_string(buffer.data());
      });
      // An io_context that ran out of work in an earlier Read stays stopped, and run_for would
      // return at once without this restart.
      io.restart();
      io.run_for(hwlib::test::kPatience);
      // Not stopped means the time ran out with the read still pending. Cancelling makes its
      // handler complete with an error, and the second run waits for that; returning earlier would
      // leave an operation pointing at dead locals.
      if (!io.stopped()) {
        beast::get_lowest_layer(stream).cancel();
        io.restart();
        io.run();
      }
      return text;
    }
    // Takes whichever message comes next as the answer, so it suits commands that do reply, at
    // moments when no update notice can slip in between. For a command without a reply it would
    // sit out the whole patience.
    std::string Ask(const std::string& text) {
      Send(text);
      return Read();
    }
  };

  // Declaration order matters: work_ is initialised from io_ and so must follow it, and members
  // are destroyed in reverse, leaving io_ as the last of them to go.
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_ = asio::make_work_guard(io_);
  std::thread io_thread_;
  std::shared_ptr<PerspectiveServerImpl> server_;
  std::shared_ptr<DataFrame> frame_;
};

TEST_F(ViewerOverSocketTest, GroupedSortedViewRowsAndUpdateNotice) {
  Client client;
  client.Connect(server_->ws_server->LocalPort());
  EXPECT_EQ(client.Ask("ping"), "pong");
  EXPECT_EQ(client.Ask(R"({"id":1,"cmd":"init"})"), R"({"id":1,"data":["wait_for_response"]})");
  EXPECT_EQ(client.Ask(R"({"id":2,"cmd":"table_method","name":"order","method":"schema"})"),
            R"({"id":2,"data":{"key":"string","user":"string","symbol":"string","volume":"integer","price":"float"}})");
  EXPECT_EQ(client.Ask(R"({"id":2,"cmd":"table_method","name":"order","method":"size"})"), R"({"id":2,"data":4})");
  EXPECT_EQ(client.Ask(kGroupedView), R"({"id":3,"data":"v1"})");
  // The numbers stay readable in the reply although two sums are infinite: carol's price and the
  // total are written as null, while the finite sums keep their decimal point, as in 2.0.
  EXPECT_EQ(client.Ask(R"({"id":4,"cmd":"view_method","name":"v1","method":"to_json"})"), kGroupedRows);
  // The 4 counts the rows of the view, one total and three users; that the table also has four
  // orders is a coincidence.
  EXPECT_EQ(client.Ask(R"({"id":5,"cmd":"view_method","name":"v1","method":"num_rows"})"), R"({"id":5,"data":4})");

  // Sent without waiting because on_update itself gets no reply; the id 6 comes back later on the
  // notices.
  client.Send(R"({"id":6,"cmd":"view_method","name":"v1","method":"on_update","callback_id":1})");
  // The listener is in place once a later message has been answered.
  EXPECT_EQ(client.Ask(R"({"id":7,"cmd":"view_method","name":"v1","method":"num_columns"})"), R"({"id":7,"data":2})");
  OnIo([this] {
    // Only the key and the changed column are given. The row of o2 is found by its key and keeps
    // its other cells, which is why bob's price is still 2.0 in the reply further down.
    frame_->Input({{"key", std::vector<std::string>{"o2"}}, {"volume", std::vector<int64_t>{50}}});
    frame_->UpdateData();
  });
  // A notice carries the id of the on_update request, not the callback_id, and it arrives without
  // the client asking.
  EXPECT_EQ(client.Read(), R"({"id":6,"data":{"port_id":0}})");
  // With 50, bob overtakes carol, so the rows are now total, bob, carol, alice. Rows count from 0
  // and end_row is exclusive: the window from 1 to 2 is bob alone.
  EXPECT_EQ(client.Ask(R"({"id":8,"cmd":"view_method","name":"v1","method":"to_json","args":[{"start_row":1,"end_row":2}]})"),
            R"({"id":8,"data":[{"__ROW_PATH__":["bob"],"volume":50,"price":2.0}]})");

  client.stream.close(ws::close_code::normal);
  // The server learns of the close on its own thread some time after the client's call returns,
  // hence the polling. Each look at listeners goes through OnIo to avoid reading the container
  // while a handler changes it.
  EXPECT_TRUE(hwlib::test::WaitUntil([&] {
    bool gone = false;
    OnIo([&] { gone = server_->listeners.empty(); });
    return gone;
  })) << "a session's end drops its listeners";
  OnIo([&] { EXPECT_EQ(server_->views.count("v1"), 1u) << "views outlive the session that made them"; });
}

// Records what the server sends on one session.
class FakeSession : public hwlib::WebsocketSession {
 public:
  const std::string& RemoteEndpoint() const override { return endpoint_; }
  const std::map<std::string, std::string>& RequestHeaders() const override { return headers_; }
  // Keeps the texts in the order of sending, so a test can compare the whole list and notice a
  // missing, doubled or misplaced notice.
  void SendText(const std::string& text) override { sent.push_back(text); }
  void Close() override {}
  std::vector<std::string> sent;

 private:
  std::string endpoint_ = "local:0";
  std::map<std::string, std::string> headers_;
};

// Calls ProcessCommand directly, with no socket and no second thread; io_ is never run. Direct
// replies are the returned string, whereas update notices go to the session's SendText. Since
// nothing runs in the background, a notice must have been recorded by the time Update returns.
class ViewerCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = std::make_shared<PerspectiveServerImpl>(&io_, logger_);
    frame_ = MakeOrders();
    server_->HostTable(frame_, "order");
  }
  // The session matters to commands that add or remove a listener; the others are asked with a
  // null one.
  std::string Ask(const std::string& text, const std::shared_ptr<FakeSession>& session = nullptr) {
    return server_->ProcessCommand(session, text);
  }
  // Changes the volume of an existing order and leaves its other columns as they were.
  void Update(const std::string& key, int64_t volume) {
    frame_->Input({{"key", std::vector<std::string>{key}}, {"volume", std::vector<int64_t>{volume}}});
    frame_->UpdateData();
  }

  // Members are destroyed from the bottom up, so io_ and logger_, which the server was constructed
  // with, outlive the fixture's hold on it.
  asio::io_context io_;
  jotlog::Logger logger_;
  std::shared_ptr<PerspectiveServerImpl> server_;
  std::shared_ptr<DataFrame> frame_;
};

TEST_F(ViewerCommandTest, RepliesAndSilences) {
  // The view_method cases below address v1, so they need this view first.
  ASSERT_EQ(Ask(kGroupedView), R"({"id":3,"data":"v1"})");
  struct Case {
    const char* message;
    // The exact reply; an empty text demands silence, and null accepts any reply that is not
    // empty.
    const char* reply;
  };
  // The rows of v1 are total 52, carol 30, alice 17, bob 5. A window from 3 to 99 is cut to the
  // last row, bob, and an end_row of -1 reaches the end. An end_col of 2 covers __ROW_PATH__ and
  // volume, so price is missing there. The minimum and maximum of volume are 5 and 30: the total
  // row's 52 does not count.
  const Case cases[] = {
      {"ping", "pong"},
      {" ping", ""},  // not JSON: printed, not answered
      {"PING", ""},
      {"[1,2]", ""},
      {R"({"id":1,"cmd":"table_method","name":"nope","method":"size"})", ""},
      {R"({"id":1,"cmd":"view_method","name":"nope","method":"num_rows"})", ""},
      {R"({"id":1,"cmd":"table_method","name":"order","method":"columns"})",
       R"({"id":1,"data":["key","user","symbol","volume","price"]})"},
      {R"({"id":1,"cmd":"table_method","name":"order","method":"make_port"})", R"({"id":1,"data":1})"},
      {R"({"id":1,"cmd":"table_method","name":"order","method":"validate_expressions","args":[[]]})",
       R"({"id":1,"data":{"expression_alias":{},"expression_schema":{},"errors":{}}})"},
      {R"({"id":1,"cmd":"table_method","name":"order","method":"validate_expressions"})",
       R"({"id":1,"data":{"expression_alias":{},"expression_schema":{},"errors":{}}})"},
      {R"({"id":1,"cmd":"table_method","name":"order","method":"validate_expressions","args":[]})",
       R"({"id":1,"data":{"expression_alias":{},"expression_schema":{},"errors":{}}})"},
      {R"({"id":1,"cmd":"table_method","name":"order","method":"update"})",
       R"({"id":1,"error":"table method \"update\" is not supported"})"},
      {R"({"id":1,"cmd":"table","name":"t2"})", R"({"id":1,"error":"command \"table\" is not supported"})"},
      {R"({"id":1,"cmd":"view_method","name":"v1","method":"schema"})",
       R"({"id":1,"data":{"price":"float","volume":"integer"}})"},
      {R"({"id":1,"cmd":"view_method","name":"v1","method":"expression_schema"})", R"({"id":1,"data":{}})"},
      {R"({"id":1,"cmd":"view_method","name":"v1","method":"column_paths"})",
       R"({"id":1,"data":["__ROW_PATH__","volume","price"]})"},
      {R"({"id":1,"cmd":"view_method","name":"v1","method":"get_min_max","args":["volume"]})",
       R"({"id":1,"data":[5,30]})"},
      {R"({"id":1,"cmd":"view_method","name":"v1","method":"get_min_max","args":["nope"]})", nullptr},
      {R"({"id":1,"cmd":"view_method","name":"v1","method":"get_config"})",
       R"({"id":1,"data":{"expressions":[],"columns":["volume","price"],"group_by":["user"],"split_by":[],)"
       R"("aggregates":{},"sort":[["volume","desc"]],"filter":[]}})"},
      {R"({"id":1,"cmd":"view_method","name":"v1","method":"to_csv","args":[{"start_row":-5,"end_row":2}]})",
       nullptr},
      {R"({"id":1,"cmd":"view_method","name":"v1","method":"to_json","args":[{"start_row":3,"end_row":99,"id":true}]})",
       R"({"id":1,"data":[{"__ID__":["bob"],"__ROW_PATH__":["bob"],"volume":5,"price":2.0}]})"},
      {R"({"id":1,"cmd":"view_method","name":"v1","method":"to_columns","args":[{"end_row":-1,"end_col":2}]})",
       R"({"id":1,"data":{"__ROW_PATH__":[[],["carol"],["alice"],["bob"]],"volume":[52,30,17,5]}})"},
      {R"({"id":1,"cmd":"view_method","name":"v1","method":"reset"})",
       R"({"id":1,"error":"view method \"reset\" is not supported"})"},
  };
  for (const Case& c : cases) {
    const std::string reply = Ask(c.message);
    if (c.reply != nullptr) {
      EXPECT_EQ(reply, c.reply) << c.message;
    } else {
      EXPECT_FALSE(reply.empty()) << c.message;
    }
  }
  EXPECT_NE(Ask(R"({"id":1,"cmd":"view_method","name":"v1","method":"get_min_max","args":["nope"]})").find("error"),
            std::string::npos);
  // A start_row of -5 behaves as 0, so the window holds the total and carol. The total has an
  // empty path, and both infinite prices become empty fields, unlike the null of the JSON replies.
  EXPECT_EQ(Ask(R"({"id":1,"cmd":"view_method","name":"v1","method":"to_csv","args":[{"start_row":-5,"end_row":2}]})"),
            R"({"id":1,"data":"__ROW_PATH__,volume,price\n,52,\ncarol,30,\n"})");
}

TEST_F(ViewerCommandTest, ViewsWithComputedColumns) {
  // The first line of an expression, after the slashes, is its alias and the rest is the formula.
  // The second formula uses the alias of the first, so their order matters. The notionals are o1
  // 15, o2 10, o3 3.5 and o4 infinite.
  const std::string view =
      R"({"id":3,"cmd":"view","table_name":"order","view_name":"c","config":{"columns":["key","notional","big"],)"
      R"("expressions":["//notional\n\"volume\" * \"price\"","//big\n\"notional\" > 12"],)"
      R"("filter":[["notional","<",100]],"sort":[["notional","desc"]]}})";
  ASSERT_EQ(Ask(view), R"({"id":3,"data":"c"})");
  auto session = std::make_shared<FakeSession>();
  EXPECT_EQ(Ask(R"({"id":4,"cmd":"view_method","name":"c","method":"on_update","callback_id":1})", session), "");
  // carol's infinite notional is filtered out by the alias; the rest by notional, descending.
  const std::string rows = R"({"id":5,"cmd":"view_method","name":"c","method":"to_json"})";
  EXPECT_EQ(Ask(rows), R"({"id":5,"data":[{"key":"o1","notional":15.0,"big":true},)"
                       R"({"key":"o2","notional":10.0,"big":false},{"key":"o3","notional":3.5,"big":false}]})");
  // Lists the computed columns alone, while schema below also has key. Both come sorted by name,
  // not in the order of the config.
  EXPECT_EQ(Ask(R"({"id":6,"cmd":"view_method","name":"c","method":"expression_schema"})"),
            R"({"id":6,"data":{"big":"boolean","notional":"float"}})");
  EXPECT_EQ(Ask(R"({"id":6,"cmd":"view_method","name":"c","method":"schema"})"),
            R"({"id":6,"data":{"big":"boolean","key":"string","notional":"float"}})");

  // A change of a source row reaches the computed cells, the order and the notice.
  Update("o3", 40);
  EXPECT_EQ(session->sent, std::vector<std::string>{R"({"id":4,"data":{"port_id":0}})"});
  // The new volume makes the notional of o3 40 * 0.5 = 20, which moves it from last to first and
  // past the threshold of 12, so big turns true as well.
  EXPECT_EQ(Ask(rows), R"({"id":5,"data":[{"key":"o3","notional":20.0,"big":true},)"
                       R"({"key":"o1","notional":15.0,"big":true},{"key":"o2","notional":10.0,"big":false}]})");

  // get_config lists the expressions as the rewrite gave them; a view made of what it
  // reports is the same view.
  const std::string config =
      R"({"expressions":[["notional","//notional\n\"volume\" * \"price\"","//notional\nCOLUMN0 * COLUMN1",)"
      R"({"COLUMN0":"volume","COLUMN1":"price"}],["big","//big\n\"notional\" > 12","//big\nCOLUMN2 > 12",)"
      R"({"COLUMN0":"volume","COLUMN1":"price","COLUMN2":"notional"}]],"columns":["key","notional","big"],)"
      R"("group_by":[],"split_by":[],"aggregates":{},"sort":[["notional","desc"]],"filter":[["notional","<",100.0]]})";
  // The placeholders are numbered across the whole view: the second expression mentions only
  // notional, yet gets COLUMN2, and its map still lists COLUMN0 and COLUMN1. The filter term went
  // in as 100 and comes back as 100.0, the column being a float.
  EXPECT_EQ(Ask(R"({"id":7,"cmd":"view_method","name":"c","method":"get_config"})"), R"({"id":7,"data":)" + config + "}");
  rapidjson::Document reported;
  reported.Parse(config.c_str());
  rapidjson::Value expressions(rapidjson::kArrayType);
  for (const rapidjson::Value& e : reported["expressions"].GetArray()) {
    // Each reported entry is alias, text as written, rewrite and column map; element 1 is what a
    // view command takes. It is copied because PushBack moves its argument, and the entry being
    // walked is const.
    expressions.PushBack(rapidjson::Value(e[1], reported.GetAllocator()), reported.GetAllocator());
  }
  // Removal has to come first, since AddMember does not look for an existing name and the object
  // would end up with two lists. The members change places in this, which the server must not
  // mind.
  reported.RemoveMember("expressions");
  reported.AddMember("expressions", expressions, reported.GetAllocator());
  rapidjson::StringBuffer again;
  rapidjson::Writer<rapidjson::StringBuffer> writer(again);
  reported.Accept(writer);
  ASSERT_EQ(Ask(std::string(R"({"id":8,"cmd":"view","table_name":"order","view_name":"c2","config":)") +
                again.GetString() + "}"),
            R"({"id":8,"data":"c2"})");
  // Comparing with the same config text proves the round trip: c2 was built from the reported form
  // and reports it again unchanged.
  EXPECT_EQ(Ask(R"({"id":7,"cmd":"view_method","name":"c2","method":"get_config"})"), R"({"id":7,"data":)" + config + "}");

  // Grouped by a computed column; carol's infinite notional is large.
  ASSERT_EQ(Ask(R"({"id":9,"cmd":"view","table_name":"order","view_name":"g","config":{"columns":["volume"],)"
                R"j("group_by":["size"],"expressions":["//size\nif(\"volume\" * \"price\" > 12, 'large', 'small')"]}})j"),
            R"({"id":9,"data":"g"})");
  // Uses the volume of 40 set earlier: o1, o3 and o4 are large with 10 + 40 + 30 = 80, o2 is small
  // with 5, and the total is 85.
  EXPECT_EQ(Ask(R"({"id":10,"cmd":"view_method","name":"g","method":"to_columns"})"),
            R"({"id":10,"data":{"__ROW_PATH__":[[],["large"],["small"]],"volume":[85,80,5]}})");

  // The text as written is compiled, not the rewrite (which spells the word true in a text
  // True, for an engine that needs it); get_config still reports the rewrite.
  ASSERT_EQ(Ask(R"({"id":11,"cmd":"view","table_name":"order","view_name":"t","config":{"columns":["t"],)"
                R"j("expressions":["//t\nconcat('true:', \"user\")"]}})j"),
            R"({"id":11,"data":"t"})");
  // One row is enough here; the first is o1, whose user is alice.
  EXPECT_EQ(Ask(R"({"id":12,"cmd":"view_method","name":"t","method":"to_columns","args":[{"end_row":1}]})"),
            R"({"id":12,"data":{"t":["true:alice"]}})");
  EXPECT_NE(Ask(R"({"id":13,"cmd":"view_method","name":"t","method":"get_config"})")
                .find(R"j("//t\nconcat(intern('True:'), COLUMN0)")j"),
            std::string::npos);
}

TEST_F(ViewerCommandTest, ValidatingExpressions) {
  const std::string ask =
      R"({"id":1,"cmd":"table_method","name":"order","method":"validate_expressions","args":[[)"
      R"j("//n\n\"volume\" * 2","//bad\n\"volume\" +\n  foo(1)","//n\n\"price\"","1 + 1","\"n\" + \"volume\""]]})j";
  // A later expression of an alias replaces the earlier (here with the problem of the name
  // taken twice); a later expression sees the earlier aliases.
  EXPECT_EQ(Ask(ask), R"({"id":1,"data":{"expression_alias":{"\"n\" + \"volume\"":"\"n\" + \"volume\"",)"
                      R"j("1 + 1":"1 + 1","bad":"//bad\n\"volume\" +\n  foo(1)","n":"//n\n\"price\""},)j"
                      R"("expression_schema":{"\"n\" + \"volume\"":"integer","1 + 1":"float"},)"
                      R"("errors":{"bad":{"error_message":"unknown function: foo","line":2,"column":2},)"
                      R"("n":{"error_message":"another expression is named \"n\"","line":0,"column":0}}}})");
  std::string many = R"({"id":2,"cmd":"table_method","name":"order","method":"validate_expressions","args":[[)";
  // The loop includes 256 and so makes 257 expressions, one past the bound.
  for (int i = 0; i <= 256; ++i) many += (i == 0 ? "" : ",") + std::string(R"("1")");
  EXPECT_EQ(Ask(many + "]]}"), R"({"id":2,"error":"more than 256 expressions"})");
}

TEST_F(ViewerCommandTest, ViewsTheEngineCannotMakeAnswerErrors) {
  struct Case {
    const char* config;
    // The message as it stands inside the JSON reply, so its quotes keep their backslashes; null
    // asks merely for some error.
    const char* error;
  };
  const Case cases[] = {
      {R"({"columns":["volume"],"filter":[["volume","in","5"]]})",
       R"(filter \"volume in\": the term must be a list of texts)"},
      {R"({"columns":["volume"],"filter":[["volume",">","5"]]})", R"(filter \"volume >\": the term does not fit the column)"},
      {R"({"columns":["volume"],"filter":[["nope","==",1]]})", R"(filter \"nope ==\": unknown column)"},
      {R"({"columns":["volume"],"filter":[["volume","~",1]]})", R"(filter \"volume ~\": unknown operator)"},
      {R"({"columns":["volume"],"expressions":["//n\n\"nope\" + 1"]})", R"(expression \"n\": unknown column \"nope\")"},
      {R"({"columns":["volume"],"expressions":["//n\n1","//n\n2"]})", R"(expression \"n\": another expression is named \"n\")"},
      {R"({"columns":["volume"],"expressions":["//volume\n1"]})", R"(expression \"volume\": \"volume\" names a column of the table)"},
      {R"({"columns":["nope"]})", nullptr},
      {R"({"columns":["volume"],"sort":[["nope","asc"]]})", nullptr},
  };
  for (const Case& c : cases) {
    const std::string reply =
        Ask(std::string(R"({"id":9,"cmd":"view","table_name":"order","view_name":"bad","config":)") + c.config + "}");
    if (c.error != nullptr) {
      EXPECT_EQ(reply, std::string(R"({"id":9,"error":")") + c.error + "\"}") << c.config;
    } else {
      // Searching backwards from position 0 can only match at the start, so this is a test for a
      // prefix.
      EXPECT_EQ(reply.rfind(R"({"id":9,"error":")", 0), 0u) << c.config << " -> " << reply;
    }
    // A refused config must leave nothing behind under its name.
    EXPECT_EQ(server_->views.count("bad"), 0u) << c.config;
  }
  // An unknown table is answered with an error here, whereas a table_method on an unknown table
  // gets no reply.
  EXPECT_EQ(Ask(R"({"id":9,"cmd":"view","table_name":"nope","view_name":"x","config":{}})"),
            R"({"id":9,"error":"no table \"nope\""})");
  // The failed lookup must not have added an empty entry for the unknown name.
  EXPECT_EQ(server_->tables.size(), 1u);

  // Filters that fit are applied: only alice's two orders, integer term truncated.
  ASSERT_EQ(Ask(R"({"id":9,"cmd":"view","table_name":"order","view_name":"f","config":{"columns":["key"],)"
                R"("filter":[["user","in",["alice"]],["volume",">=",7.9]],"sort":[["key","asc"]]}})"),
            R"({"id":9,"data":"f"})");
  // The term 7.9 becomes 7 for the integer column, which lets in o3 with its volume of exactly 7;
  // compared as 7.9, o1 alone would be left.
  EXPECT_EQ(Ask(R"({"id":1,"cmd":"view_method","name":"f","method":"to_columns"})"),
            R"({"id":1,"data":{"key":["o1","o3"]}})");
}

// The shared table of hostile values, as a view name: deep nesting once overflowed the stack,
// and a lone surrogate escape came back in replies as bytes that are not UTF-8. The refusal
// names the fault; good text keeps its bytes.
TEST_F(ViewerCommandTest, HostileValuesAreRefusedAndGoodTextKeptExactly) {
  for (const auto& v : brisk_serialize::testing::HostileValues()) {
    SCOPED_TRACE(v.name);
    // Accepted names from earlier rounds stay in the same server, so the check compares with the
    // count before this round and not with zero.
    const size_t views_before = server_->views.size();
    const std::string reply =
        Ask(R"({"id":5,"cmd":"view","table_name":"order","view_name":)" + v.json + R"(,"config":{}})");
    if (v.refused) {
      // A text that cannot be parsed is answered under id 0, as the message's own id 5 is not
      // available then. No reply at all is accepted too.
      EXPECT_TRUE(reply.empty() || reply.rfind(R"({"id":0,"error":")", 0) == 0) << reply.substr(0, 80);
      EXPECT_EQ(server_->views.size(), views_before);
      continue;
    }
    // The bytes are placed between the quotes without escaping, so this comparison works for good
    // values that need none in a reply.
    EXPECT_EQ(reply, R"({"id":5,"data":")" + v.bytes + R"("})");
    EXPECT_EQ(server_->views.count(v.bytes), 1u);
  }
  const std::string deep(100000, '[');
  EXPECT_EQ(Ask(deep), R"({"id":0,"error":"JSON nested too deeply"})");
  // The message has an id and lacks a table_name, yet the answer is id 0 and the encoding fault:
  // the text is refused before any of its fields are used.
  EXPECT_EQ(Ask(R"({"id":1,"cmd":"view","view_name":"\udc80"})"), R"({"id":0,"error":"text is not valid UTF-8"})");
}

// One message once grouped by one column 2,000 times (7.7 s, 1.4 GB, a 64 MB reply). What a
// message may ask is bounded, and the refusals say which bound.
TEST_F(ViewerCommandTest, OversizedRequestsAreRefused) {
  // Builds a JSON list of n copies of an item that is already JSON; for n = 2 and "user" it gives
  // ["user","user"].
  auto repeat = [](const std::string& item, size_t n) {
    std::string list = "[";
    for (size_t i = 0; i < n; ++i) list += (i ? "," : "") + item;
    return list + "]";
  };
  struct Case {
    std::string config;
    std::string error;  // empty: accepted
  };
  // Most entries go one past a bound, 17 or 257, and the 16 columns show that the bound itself is
  // still allowed, even with one column repeated.
  const std::vector<Case> cases = {
      {R"({"group_by":)" + repeat(R"("user")", 2000) + "}", "group_by names more than 16 columns"},
      {R"({"group_by":)" + repeat(R"("user")", 16) + "}", ""},
      {R"({"split_by":)" + repeat(R"("symbol")", 17) + "}", "split_by names more than 16 columns"},
      {R"({"columns":)" + repeat(R"("volume")", 257) + "}", "columns has more than 256 entries"},
      {R"({"columns":["volume"],"sort":)" + repeat(R"(["volume","asc"])", 257) + "}", "sort has more than 256 entries"},
      {R"({"columns":["volume"],"filter":)" + repeat(R"(["volume",">",1])", 257) + "}",
       "filter has more than 256 entries"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.config.substr(0, 60));
    const std::string reply = Ask(R"({"id":9,"cmd":"view","table_name":"order","view_name":"big","config":)" + c.config + "}");
    if (c.error.empty()) {
      EXPECT_EQ(reply, R"({"id":9,"data":"big"})");
    } else {
      EXPECT_EQ(reply, R"({"id":9,"error":")" + c.error + "\"}");
    }
  }

  // A window of more cells than one reply may hold is refused; a smaller window is written.
  auto add_keys = [this](int from, int to) {
    // The new rows get a key and a volume only. Keys start with k, so they cannot hit the orders
    // o1 to o4, and ranges that do not overlap add to the row count.
    std::vector<std::string> keys;
    std::vector<int64_t> volumes;
    for (int i = from; i < to; ++i) {
      keys.push_back("k" + std::to_string(i));
      volumes.push_back(i);
    }
    frame_->Input({{"key", keys}, {"volume", volumes}});
    frame_->UpdateData();
  };
  add_keys(0, 1100);  // 1,104 rows split by key: 1,104 x 1,104 cells
  const char kWide[] = R"({"id":7,"cmd":"view","table_name":"order","view_name":"wide","config":)"
                       R"({"columns":["volume"],"split_by":["key"]}})";
  // Without group_by each order is a row, and each key makes a column. That is 1,104 x 1,104 =
  // 1,218,816 cells: above the 1,048,576 one reply may hold but below the 2,097,152 of a view, so
  // creating it succeeds and reading it whole does not.
  ASSERT_EQ(Ask(kWide), R"({"id":7,"data":"wide"})");
  EXPECT_EQ(Ask(R"({"id":8,"cmd":"view_method","name":"wide","method":"to_json"})"),
            R"({"id":8,"error":"the window holds more than 1048576 cells: ask for fewer rows"})");
  EXPECT_EQ(Ask(R"({"id":8,"cmd":"view_method","name":"wide","method":"to_csv"})"),
            R"({"id":8,"error":"the window holds more than 1048576 cells: ask for fewer rows"})");
  // The bound applies to the window asked for, not to the view, so a corner of the same view is
  // served.
  EXPECT_EQ(Ask(R"({"id":8,"cmd":"view_method","name":"wide","method":"to_columns","args":[{"end_row":2,"end_col":3}]})")
                .rfind(R"({"id":8,"data":{"__ROW_PATH__":[)", 0),
            0u);

  // Past the view's own bound (1,504 x 1,504 cells) the view is refused before any cell is
  // made, and the view made earlier refuses every read once the table grew past it.
  add_keys(1100, 1500);
  // 1,504 x 1,504 is 2,262,016 cells. Even a question that returns a single number is refused,
  // because the view itself is past its bound.
  EXPECT_EQ(Ask(R"({"id":8,"cmd":"view_method","name":"wide","method":"num_columns"})"),
            R"({"id":8,"error":"the view would hold more than 2097152 cells"})");
  EXPECT_EQ(Ask(kWide), R"({"id":7,"error":"the view would hold more than 2097152 cells"})");
  // The refused command also took away the earlier view of that name, so a client cannot go on
  // reading the old one.
  EXPECT_EQ(server_->views.count("wide"), 0u);
  ASSERT_EQ(Ask(R"({"id":7,"cmd":"view","table_name":"order","view_name":"narrow","config":)"
                R"({"columns":["volume"],"split_by":["symbol"]}})"),
            R"({"id":7,"data":"narrow"})");
  // The same 1,504 rows are fine when split by symbol, which has just a few values; the refusals
  // depend on the product and not on the rows alone.
  EXPECT_EQ(Ask(R"({"id":8,"cmd":"view_method","name":"narrow","method":"num_rows"})"), R"({"id":8,"data":1504})");
}

TEST_F(ViewerCommandTest, SplitWithoutGroupIsColumnOnly) {
  ASSERT_EQ(Ask(R"({"id":1,"cmd":"view","table_name":"order","view_name":"s","config":{"columns":["volume"],)"
                R"("split_by":["symbol"]}})"),
            R"({"id":1,"data":"s"})");
  // Four rows are the four orders themselves: with no group_by there is neither summing nor a
  // total row.
  EXPECT_EQ(Ask(R"({"id":2,"cmd":"view_method","name":"s","method":"num_rows"})"), R"({"id":2,"data":4})");
  // A path is the split value, a bar and the column. IC comes before IF although IF is first in
  // the data, and there is no __ROW_PATH__ entry as in a grouped view.
  EXPECT_EQ(Ask(R"({"id":3,"cmd":"view_method","name":"s","method":"column_paths"})"),
            R"({"id":3,"data":["IC|volume","IF|volume"]})");
}

TEST_F(ViewerCommandTest, ListenersFollowTheirSessionsAndViews) {
  auto one = std::make_shared<FakeSession>();
  auto two = std::make_shared<FakeSession>();
  ASSERT_EQ(Ask(kGroupedView), R"({"id":3,"data":"v1"})");
  ASSERT_EQ(Ask(R"({"id":4,"cmd":"view","table_name":"order","view_name":"v2","config":{"columns":["volume"]}})"),
            R"({"id":4,"data":"v2"})");
  // Both sessions use callback_id 1, on different views, and the first session listens twice to
  // v1; this lets the checks below tell apart matching by session, by callback and by view.
  EXPECT_EQ(Ask(R"({"id":10,"cmd":"view_method","name":"v1","method":"on_update","callback_id":1})", one), "");
  EXPECT_EQ(Ask(R"({"id":11,"cmd":"view_method","name":"v1","method":"on_update","callback_id":2})", one), "");
  EXPECT_EQ(Ask(R"({"id":12,"cmd":"view_method","name":"v2","method":"on_update","callback_id":1})", two), "");
  Update("o1", 1);
  // One change gives one notice per listener, each under the id of its own on_update, in the order
  // they were added.
  EXPECT_EQ(one->sent, (std::vector<std::string>{R"({"id":10,"data":{"port_id":0}})", R"({"id":11,"data":{"port_id":0}})"}));
  EXPECT_EQ(two->sent, (std::vector<std::string>{R"({"id":12,"data":{"port_id":0}})"}));

  // remove_update matches session and callback id, whatever view it names.
  EXPECT_EQ(Ask(R"({"id":13,"cmd":"view_method","name":"v2","method":"remove_update","callback_id":1})", one), "");
  one->sent.clear();
  two->sent.clear();
  Update("o1", 2);
  // Request 10 is gone although the message named v2, and the other session's listener with the
  // same callback_id still gets its notice.
  EXPECT_EQ(one->sent, (std::vector<std::string>{R"({"id":11,"data":{"port_id":0}})"}));
  EXPECT_EQ(two->sent.size(), 1u);

  // delete stops every listener of the view; a session gone sends nothing.
  EXPECT_EQ(Ask(R"({"id":14,"cmd":"view_method","name":"v1","method":"delete"})", two), "");
  // The delete came from the session that did not listen to v1, so a view can be removed by any
  // session, not just by its listener's.
  EXPECT_EQ(server_->views.count("v1"), 0u);
  one->sent.clear();
  two->sent.clear();
  Update("o1", 3);
  EXPECT_TRUE(one->sent.empty());
  EXPECT_EQ(two->sent.size(), 1u);
  // The test holds the last strong reference, so the session object dies here while its listener
  // is still registered. The update that follows must cope with that.
  two.reset();
  Update("o1", 4);
  server_->OnWsSessionEnd(std::weak_ptr<hwlib::WebsocketSession>());
  EXPECT_TRUE(server_->listeners.empty()) << "an ended session whose object is gone sweeps listeners of gone sessions";

  // Reusing a view name replaces the view and drops the listeners of the old one.
  EXPECT_EQ(Ask(R"({"id":15,"cmd":"view_method","name":"v2","method":"on_update","callback_id":1})", one), "");
  ASSERT_EQ(Ask(R"({"id":16,"cmd":"view","table_name":"order","view_name":"v2","config":{"columns":["key"]}})"),
            R"({"id":16,"data":"v2"})");
  EXPECT_TRUE(server_->listeners.empty());
  // The count of 1 alone would fit the old view too; together with the emptied listeners above it
  // shows that the name answers again after the replacement.
  EXPECT_EQ(Ask(R"({"id":17,"cmd":"view_method","name":"v2","method":"num_columns"})"), R"({"id":17,"data":1})");
}

TEST_F(ViewerCommandTest, ReplacedTableKeepsOldListenersOnOldTable) {
  auto session = std::make_shared<FakeSession>();
  ASSERT_EQ(Ask(kGroupedView), R"({"id":3,"data":"v1"})");
  Ask(R"({"id":10,"cmd":"view_method","name":"v1","method":"on_update","callback_id":1})", session);
  // A separate frame with equal rows, so that what follows can only differ by which frame was
  // changed.
  auto other = MakeOrders();
  server_->HostTable(other, "order");
  server_->HostTable(nullptr, "null");  // ignored
  EXPECT_EQ(server_->tables.count("null"), 0u);
  other->Input({{"key", std::vector<std::string>{"o9"}}, {"volume", std::vector<int64_t>{1}}});
  other->UpdateData();
  EXPECT_TRUE(session->sent.empty());
  // v1 was built on frame_ and still follows it, although the name order now leads to the other
  // frame.
  Update("o1", 5);
  EXPECT_EQ(session->sent.size(), 1u);
  // Five rows are the four orders plus o9, which went into the new frame alone; the name is looked
  // up afresh for table commands.
  EXPECT_EQ(Ask(R"({"id":2,"cmd":"table_method","name":"order","method":"size"})"), R"({"id":2,"data":5})");

  // The old table hosted under a second name: still one notice per change.
  server_->HostTable(frame_, "order_again");
  session->sent.clear();
  Update("o1", 6);
  EXPECT_EQ(session->sent.size(), 1u);
}

TEST(ViewerServerTest, ListensOnLoopbackByDefaultAndReportsBindFailures) {
  asio::io_context io;
  std::string err;
  auto server = std::dynamic_pointer_cast<PerspectiveServerImpl>(PerspectiveServer::Create(&io, "", "0", nullptr, &err));
  ASSERT_TRUE(server) << err;
  // Nothing outside loopback can reach it: connecting to loopback works.
  Tcp::socket socket(io);
  boost::system::error_code ec;
  // Nothing runs io in this test. The connection succeeds all the same, because the system
  // completes it for a listening socket before the server accepts it.
  socket.connect(Tcp::endpoint(asio::ip::make_address("127.0.0.1"), server->ws_server->LocalPort()), ec);
  EXPECT_FALSE(ec) << ec.message();
  // Emptied so that the check at the end sees only what the second Create wrote.
  err.clear();
  // The first server still holds this port, so the second must fail to bind, which shows as a null
  // result with a reason in err and not as an exception.
  EXPECT_FALSE(PerspectiveServer::Create(&io, "127.0.0.1", std::to_string(server->ws_server->LocalPort()), nullptr,
                                         &err));
  EXPECT_FALSE(err.empty());
}

}  // namespace
}  // namespace lm::ptdb

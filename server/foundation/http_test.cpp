#include <curl/curl.h>
#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/base_test_wait.h"
#include "foundation/http.h"
#include "foundation/http_post_agent.h"
#include "foundation/http_test_server.h"

namespace lm {

namespace {

using foundation_test::TestHttpServer;
using hwlib::test::kPatience;
using namespace std::chrono_literals;

// A Stop that abandons its work ends well within this on a loaded machine, and before the 30 s
// a request may take by itself.
constexpr auto kStopsAtOnce = 20s;

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class HttpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.Route("/list.json", {200, R"(["2026-01-01"])"});
    server_.Route("/page", {200, "<html>maintenance</html>", "text/html"});
    server_.Route("/echo", {200, "echoed"});
    dir_ = std::filesystem::temp_directory_path() /
           ("lm_http_test_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  TestHttpServer server_;
  std::filesystem::path dir_;
};

TEST_F(HttpTest, DownloadToString) {
  struct Case {
    const char* target;
    bool ok;
    const char* body;
  } cases[] = {
      {"/list.json", true, R"(["2026-01-01"])"},
      {"/page", true, "<html>maintenance</html>"},  // the caller judges the content
      {"/missing", false, ""},
  };
  for (const auto& c : cases) {
    std::string out = "prefix:";
    int result = HttpDownloadToString(server_.Url(c.target).c_str(), &out);
    EXPECT_EQ(result == 0, c.ok) << c.target << " " << result;
    EXPECT_EQ(out, std::string("prefix:") + c.body) << c.target;
  }
  EXPECT_EQ(HttpDownloadToString(server_.Url("/missing").c_str(), nullptr), CURLE_BAD_FUNCTION_ARGUMENT);
}

TEST_F(HttpTest, DownloadFromFileUrlAndRefusedScheme) {
  std::filesystem::path local = dir_ / "local.json";
  std::ofstream(local) << "[1,2]";
  std::string out;
  EXPECT_EQ(HttpDownloadToString(("file://" + local.string()).c_str(), &out), 0);
  EXPECT_EQ(out, "[1,2]");
  out.clear();
  EXPECT_NE(HttpDownloadToString("gopher://127.0.0.1/x", &out), 0);
  EXPECT_NE(HttpDownloadToString(("file://" + (dir_ / "absent").string()).c_str(), &out), 0);
  EXPECT_EQ(out, "");
}

TEST_F(HttpTest, DownloadToFileReplacesOnlyOnSuccess) {
  std::filesystem::path target = dir_ / "list.json";
  std::ofstream(target) << "old";
  EXPECT_NE(HttpDownloadToFile(server_.Url("/missing").c_str(), target.c_str()), 0);
  EXPECT_EQ(ReadFile(target), "old");
  EXPECT_EQ(HttpDownloadToFile(server_.Url("/list.json").c_str(), target.c_str()), 0);
  EXPECT_EQ(ReadFile(target), R"(["2026-01-01"])");
  // Nothing but the target is left behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_), std::filesystem::directory_iterator()), 1);
  EXPECT_EQ(HttpDownloadToFile(server_.Url("/list.json").c_str(), (dir_ / "no/such/dir").c_str()),
            CURLE_WRITE_ERROR);
}

TEST_F(HttpTest, RequestMethodsHeadersAndBody) {
  struct Case {
    const char* method;
    const char* body;
    const char* sent_method;
    const char* sent_body;
  } cases[] = {
      {"PUT", "payload", "PUT", "payload"},
      {"POST", "{\"a\":1}", "POST", "{\"a\":1}"},
      {"POST", "", "POST", ""},
      {"GET", nullptr, "GET", ""},
      {"DELETE", nullptr, "DELETE", ""},
  };
  const char* headers[] = {"Content-Type: text/plain", nullptr, "X-Ignored: beyond count"};
  size_t seen = 0;
  for (const auto& c : cases) {
    std::string response;
    int status = 0;
    EXPECT_EQ(HttpRequest(c.method, server_.Url("/echo").c_str(), headers, 2, c.body, &response, &status), 0);
    EXPECT_EQ(status, 200);
    EXPECT_EQ(response, "echoed");
    auto requests = server_.Requests();
    ASSERT_EQ(requests.size(), ++seen);
    EXPECT_EQ(requests.back().method, c.sent_method);
    EXPECT_EQ(requests.back().body, c.sent_body);
    EXPECT_EQ(requests.back().content_type, "text/plain");
  }
}

TEST_F(HttpTest, RequestReportsErrorStatusAndRefusesNullArguments) {
  std::string response;
  int status = 0;
  EXPECT_EQ(HttpRequest("GET", server_.Url("/missing").c_str(), nullptr, 0, nullptr, &response, &status), 0);
  EXPECT_EQ(status, 404);
  EXPECT_NE(response.find("no such page"), std::string::npos);

  EXPECT_EQ(HttpRequest(nullptr, server_.Url("/echo").c_str(), nullptr, 0, "x", &response, &status), 43);
  EXPECT_EQ(HttpRequest("GET", nullptr, nullptr, 0, nullptr, nullptr, nullptr), 43);
  EXPECT_TRUE(server_.Requests().size() == 1);
  // No response string: the body is dropped, not written to stdout.
  EXPECT_EQ(HttpRequest("GET", server_.Url("/echo").c_str(), nullptr, -1, nullptr, nullptr, nullptr), 0);
}

TEST(WriteToString, AppendsOrAborts) {
  std::string target = "a";
  char data[] = "bcdef";
  EXPECT_EQ(WriteToString(data, 2, 2, &target), 4u);
  EXPECT_EQ(target, "abcde");
  EXPECT_EQ(WriteToString(data, 1, 3, nullptr), 0u);
}

TEST_F(HttpTest, PostAgentSendsInOrderAtItsPace) {
  server_.Route("/notify", {200, "{}"});
  // The pace through the agent's own clock: how many requests the server had at each pause.
  std::mutex mu;
  std::vector<size_t> at_pause;
  std::vector<std::chrono::milliseconds> intervals;
  HttpPostAgent agent(40ms, [&](std::chrono::milliseconds interval) {
    std::lock_guard<std::mutex> lock(mu);
    at_pause.push_back(server_.Requests().size());
    intervals.push_back(interval);
    return at_pause.size() < 5;
  });
  AppNotify notify{"huawei", "dev-1", "ch-9", "acc-7", "条件单已触发", "CONDITION"};
  agent.PostNotify(notify);
  agent.Post("second");
  agent.Post("third");
  agent.Start(server_.Url("/notify"));
  ASSERT_TRUE(server_.WaitForRequests(3, kPatience));
  agent.Stop();

  auto requests = server_.Requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].body,
            R"({"device_brand":"huawei","device_id":"dev-1","channel_id":"ch-9","account_id":"acc-7",)"
            R"("body":"条件单已触发","type":"CONDITION"})");
  EXPECT_EQ(requests[1].body, "second");
  EXPECT_EQ(requests[2].body, "third");
  for (const auto& request : requests) {
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.content_type, "application/json");
  }
  // One text per pause at most, each pause the agent's interval.
  std::lock_guard<std::mutex> lock(mu);
  ASSERT_GE(at_pause.size(), 3u);
  EXPECT_EQ(std::vector<size_t>(at_pause.begin(), at_pause.begin() + 3), (std::vector<size_t>{1, 2, 3}));
  for (auto interval : intervals) EXPECT_EQ(interval, 40ms);
}

TEST_F(HttpTest, PostNotifyWritesEmptyStrings) {
  server_.Route("/notify", {200, "{}"});
  HttpPostAgent agent(10ms);
  agent.PostNotify(AppNotify{});
  agent.Start(server_.Url("/notify"));
  ASSERT_TRUE(server_.WaitForRequests(1, kPatience));
  agent.Stop();
  EXPECT_EQ(server_.Requests()[0].body,
            R"({"device_brand":"","device_id":"","channel_id":"","account_id":"","body":"","type":""})");
}

TEST_F(HttpTest, PostAgentKeepsAtMost100Texts) {
  server_.Route("/notify", {200, "{}"});
  HttpPostAgent agent(5ms);
  for (int i = 0; i < 101; ++i) agent.Post(std::to_string(i));
  agent.Start(server_.Url("/notify"));
  ASSERT_TRUE(server_.WaitForRequests(100, kPatience));
  // Give a dropped 101st text the time of a few more steps to show up if it were kept.
  std::this_thread::sleep_for(50ms);
  agent.Stop();
  auto requests = server_.Requests();
  ASSERT_EQ(requests.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(requests[i].body, std::to_string(i));
}

TEST_F(HttpTest, PostAgentStopDoesNotWaitForPauseOrTransfer) {
  // A pause of an hour: Stop must wake the worker rather than wait it out.
  {
    HttpPostAgent idle(std::chrono::hours(1));
    idle.Start(server_.Url("/notify"));
    std::this_thread::sleep_for(20ms);
    auto begin = std::chrono::steady_clock::now();
    idle.Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - begin, kStopsAtOnce);
  }
  // A POST the server never answers (until the end of the test): Stop abandons it.
  server_.Route("/stuck", {200, "{}", "application/json", "", true});
  HttpPostAgent agent(10ms);
  agent.Start(server_.Url("/stuck"));
  agent.Post("held");
  agent.Post("never sent");
  ASSERT_TRUE(server_.WaitForRequests(1, kPatience));
  auto begin = std::chrono::steady_clock::now();
  agent.Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - begin, kStopsAtOnce);
  server_.Release();
  EXPECT_EQ(server_.Requests().size(), 1u);
}

TEST_F(HttpTest, PostAgentFollowsRedirectsOnlyWithinItsOrigin) {
  server_.Route("/notify", {200, "{}"});
  server_.Route("/moved", {307, "", "text/plain", "/notify"});
  // Same address, but named as another host.
  server_.Route("/elsewhere", {307, "", "text/plain", "http://localhost:" + std::to_string(server_.Port()) + "/notify"});
  HttpPostAgent agent(10ms);
  agent.Start(server_.Url("/moved"));
  agent.Post("one");
  ASSERT_TRUE(server_.WaitForRequests(2, kPatience));
  agent.Stop();
  auto requests = server_.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].target, "/notify");
  EXPECT_EQ(requests[1].body, "one");

  HttpPostAgent other(10ms);
  other.Start(server_.Url("/elsewhere"));
  other.Post("two");
  ASSERT_TRUE(server_.WaitForRequests(3, kPatience));
  std::this_thread::sleep_for(100ms);
  other.Stop();
  EXPECT_EQ(server_.Requests().size(), 3u);
}

}  // namespace

}  // namespace lm

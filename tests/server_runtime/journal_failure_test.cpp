// The real lm_server on a disk that stops taking its journal (the file-size limit of the
// process is lowered under it): the turn's output is held, intake stops, the watchdog is told;
// when the disk takes writes again the held unit is written and only then released; a kill -9
// after that brings back exactly what the client was told.
#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "server_process.h"
#include "sim_server.h"

namespace lm::server_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(JournalFailure, OutputIsHeldUntilTheJournalIsOnFileAndIntakeStopsMeanwhile) {
  ScratchDir dir;
  const fs::path watchdog = dir.Path() / "watchdog.log";
  setenv("LM_WATCHDOG_FILE", watchdog.c_str(), 1);
  std::string err;
  fs::path config;
  uint16_t port = 0;
  ASSERT_TRUE(PrepareSimServer(dir.Path(), 1, {{"sentry_dsn_url", Quoted("https://errors.example.test/1")}},
                               &config, &port, &err))
      << err;
  // A write past the limit fails with EFBIG instead of ending the process (the server
  // inherits the ignored signal).
  signal(SIGXFSZ, SIG_IGN);
  auto server = std::make_unique<RunningServer>(std::vector<std::string>{"--config", config.string()}, dir.Path());
  signal(SIGXFSZ, SIG_DFL);
  ASSERT_TRUE(server->WaitFor("init success, running\n")) << server->Output();
  TcpClient client;
  ASSERT_TRUE(client.Open(port));
  ASSERT_TRUE(client.LogIn(TraderName(0)));
  ASSERT_TRUE(client.Deposit("1000000"));
  while (client.Readable(200ms)) client.Read();

  const fs::path journal = NewestJournal(dir.Path());
  ASSERT_FALSE(journal.empty());
  const auto on_file = fs::file_size(journal);
  ASSERT_TRUE(SetFileSizeLimit(server->Pid(), on_file));
  client.Send(FillingOrder(TraderName(0), "held", true));
  client.Send(R"({"aid":"peek_message"})");
  // The watchdog hears of it; the client hears nothing.
  bool alerted = false;
  for (int i = 0; i < 100 && !alerted; ++i) {
    std::this_thread::sleep_for(100ms);
    alerted = ReadFile(watchdog).find("日志写入失败, 暂停交易") != std::string::npos;
  }
  ASSERT_TRUE(alerted) << ReadFile(watchdog);
  // Intake is stopped: this order is refused (and the refusal held like the rest).
  client.Send(FillingOrder(TraderName(0), "refused", true));
  EXPECT_FALSE(client.Readable(1500ms)) << "told before its journal is on file";
  EXPECT_EQ(fs::file_size(journal), on_file);

  // The disk takes writes again: the held unit goes out, then what it told.
  ASSERT_TRUE(SetFileSizeLimit(server->Pid(), UINT64_MAX));
  std::string told;
  ASSERT_TRUE(client.ReadUntil("下单失败, 原因:日志写入失败, 暂停交易", &told)) << told;
  if (told.find("exchange_trade_id") == std::string::npos) {
    for (int i = 0; i < 20 && told.find("exchange_trade_id") == std::string::npos; ++i) {
      client.Send(R"({"aid":"peek_message"})");
      auto m = client.Read();
      ASSERT_TRUE(m);
      told += *m;
    }
  }
  EXPECT_NE(told.find("\"order_id\":\"held\""), std::string::npos) << told;
  EXPECT_NE(told.find("exchange_trade_id"), std::string::npos) << told;
  EXPECT_GT(fs::file_size(journal), on_file);
  // Intake is back.
  client.Send(FillingOrder(TraderName(0), "after", true));
  std::string after;
  ASSERT_TRUE(client.ReadUntil("\"order_id\":\"after\"", &after)) << after;

  server->Signal(SIGKILL);
  server->Wait();
  server = std::make_unique<RunningServer>(std::vector<std::string>{"--config", config.string()}, dir.Path());
  ASSERT_TRUE(server->WaitFor("init success, running\n")) << server->Output();
  TcpClient again;
  ASSERT_TRUE(again.Open(port));
  std::string restored;
  ASSERT_TRUE(again.ReadUntil("rtn_brokers"));
  again.Send(std::string(R"({"aid":"req_login","bid":")") + kSimGroup + R"(","user_name":")" + TraderName(0) +
             R"(","password":")" + kTraderPassword + R"("})");
  ASSERT_TRUE(again.ReadUntil("\"trade_more_data\"", &restored));
  // Once a new order shows, all that came before it has been told.
  again.Send(FillingOrder(TraderName(0), "probe", true));
  for (int i = 0; i < 20 && restored.find("\"order_id\":\"probe\"") == std::string::npos; ++i) {
    again.Send(R"({"aid":"peek_message"})");
    auto m = again.Read();
    ASSERT_TRUE(m);
    restored += *m;
  }
  EXPECT_NE(restored.find("\"order_id\":\"held\""), std::string::npos) << restored;
  EXPECT_NE(restored.find("\"order_id\":\"after\""), std::string::npos) << restored;
  server->Signal(SIGTERM);
  EXPECT_EQ(server->Wait(), 0) << server->Output();
  unsetenv("LM_WATCHDOG_FILE");
}

}  // namespace
}  // namespace lm::server_test

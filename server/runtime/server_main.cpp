#include "runtime/server_main.h"

#include <sys/stat.h>
#include <unistd.h>

#include <boost/program_options.hpp>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>

#include "base/date_time.h"
#include "base/encoding.h"
#include "foundation/config.h"
#include "foundation/soft_assert.h"
#include "foundation/trading_calendar.h"
#include "jotlog/jotlog.h"
#include "runtime/main_server.h"
#include "runtime/process_log.h"
#include "runtime/stop_signals.h"
#include "sysinfo/sysinfo.h"

namespace lm {

// True once the administration API's log-replay route may replay (option log_replay).
bool g_log_replay = false;

namespace {

namespace fs = std::filesystem;
namespace po = boost::program_options;

// Now in UTC+8, the wall clock of every text of the server: "%Y%m%d%H%M%S".
std::string NowAsString() {
  std::time_t t = std::time(nullptr) + 8 * 3600;
  std::tm tm{};
  gmtime_r(&t, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%d%H%M%S", &tm);
  return text;
}

// The operator's answer to prompt, its first character: "Y" or "y" yes, anything else no; none
// at the end of input.
std::optional<bool> CheckConfirm(const std::string& prompt) {
  std::printf("\n%s[Y/N]:", prompt.c_str());
  std::fflush(stdout);
  const int c = std::getchar();
  if (c == EOF) return std::nullopt;
  return c == 'Y' || c == 'y';
}

po::options_description Options() {
  po::options_description desc("Allowed options");
  desc.add_options()("help,h", "show this help message")("version,v", "show version")(
      "yes,y", "操作时不再进行提示")("init", "设置管理员账号密码")("log_replay", "进入日志回放模式")(
      "config", po::value<std::string>(), "指定主配置文件")("adminid", po::value<std::string>(), "系统管理员ID")(
      "adminpwd", po::value<std::string>(), "系统管理员密码 (\"-\": 从标准输入读取)");
  return desc;
}

void WriteProcessStart(jotlog::Logger& root, const std::vector<std::string>& args) {
  root.With("product", "lm_server")
      .With("version", kServerVersion)
      .With("os", hwlib::LocalToUtf8(sysinfo::OsNameText()))
      .With("cmd", hwlib::LocalToUtf8(MaskedCommandLine(args)))
      .With("config", jotlog::JsonRawMessage<std::string>(ToString(g_config)))
      .With("mem_total", std::to_string(sysinfo::TotalMemoryBytes()))
      .With("mem_free", std::to_string(sysinfo::AvailableMemoryBytes()))
      .Milestone("process start");
}

// The administrator password: the option's value ("-" reads one line from standard input),
// else the environment.
std::optional<std::string> AdminPassword(const po::variables_map& vm) {
  if (vm.count("adminpwd")) {
    std::string value = vm["adminpwd"].as<std::string>();
    if (value != "-") return value;
    std::string line;
    if (!std::getline(std::cin, line)) return std::nullopt;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
  }
  if (const char* env = std::getenv(kAdminPasswordEnv); env && *env) return std::string(env);
  return std::nullopt;
}

std::optional<std::string> AdminId(const po::variables_map& vm) {
  if (vm.count("adminid")) return vm["adminid"].as<std::string>();
  if (const char* env = std::getenv(kAdminIdEnv); env && *env) return std::string(env);
  return std::nullopt;
}

int InitFlow(jotlog::Logger& root, const po::variables_map& vm) {
  root.Warning("系统初始化");
  const auto admin_id = AdminId(vm);
  const auto admin_password = AdminPassword(vm);
  if (!admin_id || admin_id->empty() || !admin_password || admin_password->empty()) {
    root.Error("系统初始化时需要提供管理员ID和密码");
    std::printf("系统初始化时需要提供管理员ID和密码\n");
    return 1;
  }
  if (!vm.count("yes")) {
    const CConfig& c = g_config;
    std::printf("\n您将按以下信息初始化系统, 所有业务数据将被清空!\n数据库驱动:%s\n数据库服务器:%s\n数据库名:%s\n"
                "数据库用户名:%s\n数据库密码:%s\n系统管理员账号:%s\n系统管理员密码:%s\n",
                c.db_driver.c_str(), c.db_server.c_str(), c.db_name.c_str(), c.db_uid.c_str(), kSecretMask,
                admin_id->c_str(), kSecretMask);
    const std::optional<bool> confirmed = CheckConfirm("是否确认?");
    // No answer is no decision: a script that gave none is told that nothing was done.
    if (!confirmed) {
      root.Error("系统初始化未得到确认: 输入已结束");
      std::printf("\n未初始化: 没有得到确认 (输入已结束), 可用 --yes 跳过确认\n");
      return 1;
    }
    if (!*confirmed) return 0;
  }
  MainServer& server = MainServer::Instance(root);
  return server.HoldDb() && server.InitDb(*admin_id, *admin_password) ? 0 : 1;
}

}  // namespace

bool ReadTestClockFile(const std::string& path, long* seconds) {
  std::ifstream in(path);
  long value = 0;
  std::string rest;
  if (!(in >> value) || (in >> rest)) return false;
  *seconds = value;
  return true;
}

std::string MaskedCommandLine(const std::vector<std::string>& args) {
  std::string text;
  bool mask_next = false;
  for (const auto& arg : args) {
    if (mask_next) {
      text += kSecretMask;
      mask_next = false;
    } else if (arg == "--adminpwd") {
      text += arg;
      mask_next = true;
    } else if (arg.rfind("--adminpwd=", 0) == 0) {
      text += std::string("--adminpwd=") + kSecretMask;
    } else {
      text += arg;
    }
    text += ' ';
  }
  return text;
}

int ServerMain(int argc, char** argv) {
  // Logs, journals and the SQLite database hold the day's records: owner-only from the start.
  umask(077);
  const po::options_description desc = Options();
  po::variables_map vm;
  try {
    po::store(po::parse_command_line(argc, argv, desc), vm);
    po::notify(vm);
  } catch (const std::exception& e) {
    std::cout << e.what() << "\n" << desc << "\n";
    return 1;
  }
  if (vm.count("help")) {
    std::cout << desc << "\n";
    return 0;
  }
  if (vm.count("version")) {
    std::cout << kServerVersion << std::endl;
    return 0;
  }
  const std::string config_path = vm.count("config") ? vm["config"].as<std::string>() : "config.json";
  std::string config_error;
  if (!LoadConfig(config_path, &config_error)) {
    std::cout << "load config file fail" << std::endl;
    std::cerr << config_error << std::endl;
    return 1;
  }
  SetSoftAssertReporting(!g_config.sentry_dsn_url.empty());
  if (g_config.enable_condition_order && !LoadConditionOrderConfig(fs::path(config_path).parent_path())) {
    std::cout << "load condition order config file fail" << std::endl;
    return 1;
  }
  std::string error;
  if (!TradingCalendar::Instance().Initialize(g_config.holiday_url, &error)) {
    std::printf("load holiday data fail: %s\n", error.c_str());
    return 1;
  }
  g_log_replay = vm.count("log_replay") > 0;
  // A test server may live at another time of day: its logs, calendar and day cycle follow.
  if (g_config.test_mode && !g_config.test_clock_file.empty()) {
    ReadTestClockFile(g_config.test_clock_file, &g_config.test_clock_offset_seconds);
  }
  if (g_config.test_mode && g_config.test_clock_offset_seconds != 0) {
    hwlib::OffsetDateTime(g_config.test_clock_offset_seconds * 1'000'000'000LL);
  }

  if (g_config.journal_sync != "write" && g_config.journal_sync != "fdatasync") {
    std::printf("journal_sync must be \"write\" or \"fdatasync\"\n");
    return 1;
  }
  // One process at a time keeps a log folder and a database: a second one on the same data
  // reads and writes none of it (it would take the first one's runs for its own, or drop its
  // tables under it).
  ProcessLog log;
  if (!log.Hold(g_config.log_file_path, &error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  // Without its journal the server could not bring back what it tells clients: no start.
  const fs::path day_dir = log.Open(g_config.log_file_path, TradingCalendar::Instance().GetCurrentDate(),
                                    NowAsString(), g_config.log_compressed, g_config.journal_sync == "fdatasync",
                                    &error);
  if (day_dir.empty()) {
    std::fprintf(stderr, "log file not opened: %s\n", error.c_str());
    return 1;
  }
  g_config.log_day_path = day_dir;

  jotlog::Logger root;
  WriteProcessStart(root, std::vector<std::string>(argv, argv + argc));
  // An init takes the database's hold once it is confirmed: one that is not touches nothing.
  if (vm.count("init")) {
    const int exit_code = InitFlow(root, vm);
    MainServer::Destroy();
    return exit_code;
  }
  // One handler for the whole process: a stop before, during or between runs ends it cleanly,
  // and so does one while the hold waits for a database's last holder to refuse orders.
  if (!InstallStopSignals(&error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  if (!MainServer::Instance(root).HoldDb()) {
    MainServer::Destroy();
    return 1;
  }
  // Every later run (a restart inside the process: a new trading day) logs and journals into
  // files of its own, in the folder of the trading day it serves.
  MainServer::Instance(root).SetRunFiles([&log, &root](int run, int day, std::string* err) {
    const fs::path previous = log.Path();
    const int folder = day > 0 ? day : TradingCalendar::Instance().GetCurrentDate();
    const fs::path day_dir = log.Rotate(g_config.log_file_path, folder, NowAsString(), run, g_config.log_compressed,
                                        g_config.journal_sync == "fdatasync", err);
    if (day_dir.empty()) return false;
    g_config.log_day_path = day_dir;
    root.With("fun", "Run")
        .With("run", run)
        .With("pid", static_cast<long>(getpid()))
        .With("previous_log", previous.string())
        .Milestone("run files opened");
    return true;
  });
  MainServer::Instance(root).Run();
  const int exit_code = MainServer::Instance(root).ExitCode();
  MainServer::Destroy();
  return exit_code;
}

}  // namespace lm

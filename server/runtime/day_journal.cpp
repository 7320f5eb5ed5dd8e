#include "runtime/day_journal.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <boost/iostreams/device/file.hpp>
#include <boost/iostreams/filter/lzma.hpp>
#include <boost/iostreams/filtering_stream.hpp>
#include <cstring>
#include <fstream>
#include <system_error>

#include "db_tables/snapshot_tables.h"
#include "front_core/front_core.h"
#include "front_core/front_core_log_replayer.h"
#include "jotlog/jotlog.h"
#include "runtime/process_log.h"

namespace lm {
namespace {

namespace fs = std::filesystem;

bool EndsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

bool IsEightDigits(const std::string& name) {
  return name.size() == 8 && std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool IsXzFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  char magic[6] = {};
  in.read(magic, sizeof magic);
  return in.gcount() == 6 && std::memcmp(magic, "\xFD" "7zXZ\0", 6) == 0;
}

// Every line of path; an xz stream cut short ends the lines where it breaks.
bool ReadLines(const fs::path& path, std::vector<std::string>* lines, std::string* err) {
  std::ifstream probe(path, std::ios::binary);
  if (!probe) {
    if (err) *err = "cannot open " + path.string();
    return false;
  }
  probe.close();
  boost::iostreams::filtering_istream in;
  if (IsXzFile(path)) in.push(boost::iostreams::lzma_decompressor());
  in.push(boost::iostreams::file_source(path.string(), std::ios::binary));
  try {
    std::string line;
    while (std::getline(in, line)) {
      if (!in.eof()) lines->push_back(line);  // a last line without its end is incomplete
    }
  } catch (const std::exception&) {
    // A cut xz tail: the complete lines before it stay.
  }
  return true;
}

bool HasMessage(const std::string& line, const char* message) {
  return line.find(std::string("\"msg\":\"") + message + "\"") != std::string::npos &&
         line.find(std::string("\"c2\":\"") + kRunMarkerTag + "\"") != std::string::npos;
}

bool IsReadyOn(const std::string& line, int trading_day) {
  return HasMessage(line, kDayReadyMessage) &&
         line.find("\"trading_day\":" + std::to_string(trading_day) + ",") != std::string::npos &&
         line.find("\"status\":" + std::to_string(static_cast<int>(CoreStatus::TRADING)) + ",") != std::string::npos;
}

}  // namespace

void WriteRunStart(jotlog::Logger& markers) { markers.With("fun", "RunServer").Info(kRunStartMessage); }

void WriteDayReady(jotlog::Logger& markers, int trading_day, int status) {
  markers.With("fun", "StartTradingDay").With("trading_day", trading_day).With("status", status).Info(
      kDayReadyMessage);
}

int JournalSafeRetentionDays(int configured, int trading_day, int previous_trading_day) {
  using namespace std::chrono;
  auto days = [](int yyyymmdd) {
    const year_month_day ymd{year{yyyymmdd / 10000}, month{static_cast<unsigned>(yyyymmdd / 100 % 100)},
                             day{static_cast<unsigned>(yyyymmdd % 100)}};
    return ymd.ok() ? sys_days(ymd).time_since_epoch().count() : 0L;
  };
  const long span = days(trading_day) - days(previous_trading_day);
  return span > configured && span < 366 ? static_cast<int>(span) : configured;
}

std::vector<fs::path> DayLogFiles(const fs::path& log_dir, int first_date) {
  std::vector<fs::path> files;
  std::error_code ec;
  for (const auto& folder : fs::directory_iterator(log_dir, ec)) {
    const std::string name = folder.path().filename().string();
    if (!folder.is_directory(ec) || !IsEightDigits(name) || std::stoi(name) < first_date) continue;
    std::error_code inner;
    for (const auto& entry : fs::directory_iterator(folder.path(), inner)) {
      if (!entry.is_regular_file(inner)) continue;
      const std::string file = entry.path().filename().string();
      if (EndsWith(file, ".log")) {
        files.push_back(entry.path());
      } else if (EndsWith(file, ".log.xz")) {
        const fs::path side = entry.path().string() + kJournalSideExtension;
        files.push_back(fs::exists(side, inner) ? side : entry.path());
      }
    }
  }
  std::sort(files.begin(), files.end(),
            [](const fs::path& a, const fs::path& b) { return a.filename() < b.filename(); });
  return files;
}

bool FindDayJournal(const std::vector<fs::path>& files, int trading_day, std::vector<std::string>* lines,
                    std::string* err) {
  lines->clear();
  for (const auto& file : files) {
    std::vector<std::string> all;
    if (!ReadLines(file, &all, err)) return false;
    // Runs of this file: from one run-start marker to the next.
    size_t begin = 0;
    bool ready = false;
    auto close_run = [&](size_t end) {
      if (ready) lines->assign(all.begin() + static_cast<long>(begin), all.begin() + static_cast<long>(end));
    };
    for (size_t i = 0; i < all.size(); ++i) {
      if (HasMessage(all[i], kRunStartMessage)) {
        close_run(i);
        begin = i;
        ready = false;
      } else if (IsReadyOn(all[i], trading_day)) {
        ready = true;
      }
    }
    close_run(all.size());
  }
  return true;
}

bool ReplayDayJournal(const std::shared_ptr<FrontCore>& core, const std::vector<std::string>& lines,
                      const fs::path& scratch_dir, std::string* err) {
  std::error_code ec;
  fs::create_directories(scratch_dir, ec);
  const fs::path scratch = scratch_dir / ("day_journal-" + std::to_string(getpid()) + ".replay");
  {
    std::ofstream out(scratch, std::ios::binary | std::ios::trunc);
    fs::permissions(scratch, fs::perms::owner_read | fs::perms::owner_write, ec);
    for (const auto& line : lines) {
      // Transfers come back from their stored rows (the transfer core applies the day's
      // transfer records when it is built); replaying them here would count them twice.
      if (IsJournalLine(line) && line.find("\"msg\":\"replay_transfer\"") == std::string::npos) {
        out << line << '\n';
      }
    }
    if (!out) {
      if (err) *err = "cannot write " + scratch.string();
      fs::remove(scratch, ec);
      return false;
    }
  }
  FrontCoreLogReplayer replayer(core);
  const bool ok = replayer.RePlay(scratch.string(), err);
  fs::remove(scratch, ec);
  return ok;
}

}  // namespace lm

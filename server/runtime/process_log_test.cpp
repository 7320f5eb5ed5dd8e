// The files of the server's runs: every run after the first gets a log and a journal of its own,
// in the folder of the day it starts on, and a rotation that cannot open them keeps the open ones.
#include "runtime/process_log.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "jotlog/jotlog.h"
#include "jotlog/journal_file.h"
#include "journal/journal_format.h"

namespace lm {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened gives no lines, so a missing file shows up as a count of 0.
std::vector<std::string> Lines(const fs::path& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Counts lines that contain needle, not occurrences: a line holding it twice adds 1.
size_t Count(const std::vector<std::string>& lines, const std::string& needle) {
  size_t n = 0;
  for (const auto& line : lines) n += line.find(needle) != std::string::npos;
  return n;
}

class ProcessLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device rd;
    // The process id and a random number keep test processes running side by side apart. The
    // folder is not created here, so Open has to do it.
    dir_ = fs::temp_directory_path() / ("lm_process_log_" + std::to_string(getpid()) + "_" + std::to_string(rd()));
  }
  void TearDown() override {
    // The files are closed before their folder is removed; after a test that closed them itself
    // this does nothing.
    log_.Close();
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  // One record to the log and one to the journal, committed.
  void Write(const std::string& what) {
    logger_.With("what", what).Info("log record");
    logger_.With("what", what).Journal("journal record");
    std::string err;
    // A failed ASSERT here returns from Write only; the calling test is marked as failed but goes
    // on.
    ASSERT_TRUE(jotlog::CommitJournal(&err)) << err;
  }

  fs::path dir_;
  ProcessLog log_;
  jotlog::Logger logger_;
};

TEST_F(ProcessLogTest, EveryLaterRunWritesFilesOfItsOwnInTheFolderOfItsDay) {
  std::string err;
  ASSERT_EQ(log_.Open(dir_, 20261217, "20261217100000", false, false, &err), dir_ / "20261217") << err;
  const fs::path first_log = log_.Path();
  const fs::path first_journal = log_.JournalPath();
  Write("run 1");
  ASSERT_EQ(log_.Rotate(dir_, 20261218, "20261218090000", 2, false, false, &err), dir_ / "20261218") << err;
  const std::string base = "20261218090000-" + std::to_string(getpid()) + "-2";
  EXPECT_EQ(log_.Path(), dir_ / "20261218" / (base + ".log"));
  EXPECT_EQ(log_.JournalPath(), dir_ / "20261218" / (base + kJournalExtension));
  EXPECT_EQ(jotlog::CurrentJournal(), log_.Journal());
  Write("run 2");
  // Completes the second run's files before they are read back; Path and JournalPath still name
  // them afterwards.
  log_.Close();

  // Each run's records in its own files; the first journal's unit complete.
  const std::vector<std::tuple<fs::path, std::string, std::string>> files = {{first_log, "run 1", "run 2"},
                                                                            {log_.Path(), "run 2", "run 1"},
                                                                            {first_journal, "run 1", "run 2"},
                                                                            {log_.JournalPath(), "run 2", "run 1"}};
  for (const auto& [path, mine, other] : files) {
    const auto lines = Lines(path);
    // A log is expected to hold both records of Write, the plain one and the journal one, hence 2;
    // a journal holds only its own, hence 1.
    EXPECT_EQ(Count(lines, "\"what\":\"" + mine + "\""), path.extension() == ".log" ? 2u : 1u) << path;
    EXPECT_EQ(Count(lines, "\"what\":\"" + other + "\""), 0u) << path;
  }
  // The commit in Write ended the only unit, so closing the journal during the rotation must not
  // add a second end line.
  EXPECT_EQ(Count(Lines(first_journal), kUnitEndMessage), 1u);
}

TEST_F(ProcessLogTest, ARotationThatCannotOpenItsFilesKeepsTheOpenOnes) {
  std::string err;
  ASSERT_FALSE(log_.Open(dir_, 20261217, "20261217100000", false, false, &err).empty()) << err;
  // A plain file with the day folder's name makes creating that folder fail, so OpenFiles gives up
  // before anything is attached.
  std::ofstream(dir_ / "20261218") << "a file where the folder would go\n";
  EXPECT_TRUE(log_.Rotate(dir_, 20261218, "20261218090000", 2, false, false, &err).empty());
  EXPECT_FALSE(err.empty());
  // Goes through the loggers as they stand after the failed rotation, which must still lead to the
  // first run's files.
  Write("after");
  log_.Close();
  // The name carries the first run's stamp and no run suffix, so the record is looked for in the
  // journal that was open before the rotation.
  EXPECT_EQ(Count(Lines(dir_ / "20261217" / ("20261217100000-" + std::to_string(getpid()) + kJournalExtension)),
                  "\"what\":\"after\""),
            1u);
}

}  // namespace
}  // namespace lm

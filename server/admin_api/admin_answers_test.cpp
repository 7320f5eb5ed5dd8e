// The answer of a route that changes the front core goes out only once the journal holds the
// records of its work: held while records are pending or the journal is failing, let out by
// ReleaseAnswers (after a commit that wrote everything). Other routes answer at once.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "admin_api/admin_routes.h"
#include "admin_api/admin_test_exchange.h"
#include "jotlog/jotlog.h"
#include "jotlog/journal_file.h"

namespace lm {
namespace {

using admin_testing::FakeExchange;

std::string UnitEnd(size_t n) { return "{\"records\":" + std::to_string(n) + "}\n"; }

TEST(AdminAnswers, AChangeOfTheCoreIsAnsweredOnceItsRecordsAreOnFile) {
  const auto dir = std::filesystem::temp_directory_path() / ("admin_answers_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  jotlog::JournalFile journal(UnitEnd);
  std::string err;
  ASSERT_TRUE(journal.Open((dir / "a.journal").string(), false, &err)) << err;
  bool full = false;  // the disk under the journal
  journal.SetWriter([&full](int fd, const char* data, size_t n, off_t offset) -> ssize_t {
    if (full) {
      errno = ENOSPC;
      return -1;
    }
    return pwrite(fd, data, n, offset);
  });
  jotlog::SetJournal(&journal);
  AdminContext ctx;
  auto call = [](bool journaled) {
    AdminCall c;
    c.exchange = std::make_shared<FakeExchange>();
    c.journaled = journaled;
    return c;
  };

  // Nothing pending: at once.
  AdminCall first = call(true);
  ctx.Success(first, kOk, "ok");
  EXPECT_TRUE(first.exchange->Answered());

  // The work journaled a record: held until it is on file; a read is answered meanwhile.
  jotlog::Logger log;
  log.With("i", 1).Journal("rec");
  AdminCall changed = call(true);
  ctx.Success(changed, kOk, "ok");
  AdminCall read = call(false);
  ctx.Success(read, kOk, "ok");
  EXPECT_FALSE(changed.exchange->Answered());
  EXPECT_TRUE(read.exchange->Answered());

  // The disk is full: the commit fails and the answer stays held, as does a later one.
  full = true;
  EXPECT_FALSE(journal.Commit(&err));
  AdminCall later = call(true);
  ctx.Failed(later, kBadRequest, "refused");
  EXPECT_FALSE(changed.exchange->Answered());
  EXPECT_FALSE(later.exchange->Answered());

  // Room again: once the commit wrote everything, the held answers go out.
  full = false;
  ASSERT_TRUE(journal.Commit(&err)) << err;
  ctx.ReleaseAnswers();
  EXPECT_TRUE(changed.exchange->Answered());
  EXPECT_TRUE(later.exchange->Answered());
  EXPECT_TRUE(ctx.held_answers.empty());

  jotlog::SetJournal(nullptr);
  journal.Close();
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace lm

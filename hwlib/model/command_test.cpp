/*
 * Drives commands through their life without sleeping: the helpers mark them started or finished,
 * CommandManager times out started ones, and CommandTracker reports finished ones. Time moves only
 * where a test shifts the mock adjustment that Timer reads. The manager acts on deadlines inside
 * CommitResponse, so a test advances the clock and then commits before it looks at the status. The
 * tracker learns of a time-out from the command's own finished state, which is why NotifyAll
 * follows the commit.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "model/command.h"
#include "model/command_manager.h"
#include "model/command_tracker.h"

namespace {

using hwlib::CommandManager;
using hwlib::CommandTracker;
using hwlib::UserCommand;

// Shifts the clock that every Timer sees; restores it afterwards.
class MockClock {
 public:
  // Puts back the saved shift instead of zero, so one test's advances do not leak into the next.
  // Tests declare the clock first, so it is destroyed after the manager.
  ~MockClock() { hwlib::Timer::GetMockAdjustMilliseconds() = saved_; }
  void Advance(int64_t ms) { hwlib::Timer::GetMockAdjustMilliseconds() += ms; }

 private:
  // Read when the object is built, before an Advance can change it.
  int64_t saved_ = hwlib::Timer::GetMockAdjustMilliseconds().load();
};

std::shared_ptr<UserCommand> NewCommand(int time_out_ms = 10000) {
  auto command = std::make_shared<UserCommand>();
  command->time_out_interval = time_out_ms;
  return command;
}

// A plain UserCommand has an empty JSON text and key, and its Check passes without touching the
// message.
TEST(UserCommand, Defaults) {
  UserCommand command;
  EXPECT_EQ(command.time_out_interval, 10000);
  EXPECT_EQ(command.status, UserCommand::WAITING);
  EXPECT_EQ(command.ToJson(), "");
  EXPECT_EQ(command.GetKey(), "");
  std::string msg = "kept";
  EXPECT_TRUE(command.Check(&msg));
  EXPECT_EQ(msg, "kept");
  EXPECT_FALSE(command.IsFinished());
}

TEST(UserCommand, StartAndFinishHelpers) {
  auto command = NewCommand();
  hwlib::SetCommandStarted(command);
  EXPECT_EQ(command->status, UserCommand::STARTED);
  // Finishing twice is allowed and the later result wins: code 3 with "a" gives way to 4 with "b".
  hwlib::SetCommandFinished(command, 3, "a");
  hwlib::SetCommandFinished(command, 4, "b");
  EXPECT_TRUE(command->IsFinished());
  EXPECT_EQ(command->result_code, 4);
  EXPECT_EQ(command->result_msg, "b");
  // Both helpers must accept a null command and do nothing.
  hwlib::SetCommandStarted(nullptr);
  hwlib::SetCommandFinished(nullptr, 1, "x");
}

// The period runs from the commit that arms it. With 1000 ms, the commit at 900 leaves the command
// started and the one at exactly 1000 finishes it, so the deadline itself counts as expired.
TEST(CommandManager, StartedCommandGetsFullTimeOutFromCommit) {
  MockClock clock;
  CommandManager manager;
  auto command = NewCommand(1000);
  manager.Store(command);
  hwlib::SetCommandStarted(command);
  manager.CommitResponse();
  clock.Advance(900);
  manager.CommitResponse();
  EXPECT_EQ(command->status, UserCommand::STARTED);
  clock.Advance(100);
  manager.CommitResponse();
  EXPECT_TRUE(command->IsFinished());
  EXPECT_EQ(command->result_code, -9999);
  EXPECT_EQ(command->result_msg, "hwlib: 指令执行超时");
  // Pins the UTF-8 encoding of the source: 7 ASCII bytes plus 6 characters of 3 bytes each make
  // 25.
  EXPECT_EQ(std::string("hwlib: 指令执行超时").size(), 25u);
}

// An update at 800 ms makes the following commit arm a fresh 1000 ms, moving the deadline to 1800.
// The command therefore survives the commit at 1600 and expires at 1800.
TEST(CommandManager, UpdatePushesDeadlineBack) {
  MockClock clock;
  CommandManager manager;
  auto command = NewCommand(1000);
  manager.Store(command);
  hwlib::SetCommandStarted(command);
  manager.SetCommandId(command, "r1");
  manager.CommitResponse();
  clock.Advance(800);
  EXPECT_EQ(manager.Update("r1"), command);
  manager.CommitResponse();
  clock.Advance(800);
  manager.CommitResponse();
  EXPECT_EQ(command->status, UserCommand::STARTED);
  clock.Advance(200);
  manager.CommitResponse();
  EXPECT_EQ(command->result_code, -9999);
}

// Expiring foretells the next commit's time-out: never for an updated command (the commit
// re-arms it), a finished one or one the manager does not hold.
TEST(CommandManager, ExpiringTellsWhetherTheNextCommitTimesTheCommandOut) {
  MockClock clock;
  CommandManager manager;
  auto command = NewCommand(1000);
  EXPECT_FALSE(manager.Expiring(command)) << "not held";
  manager.Store(command);
  hwlib::SetCommandStarted(command);
  manager.SetCommandId(command, "r1");
  EXPECT_FALSE(manager.Expiring(command)) << "stored: the commit arms it";
  manager.CommitResponse();
  clock.Advance(999);
  EXPECT_FALSE(manager.Expiring(command));
  clock.Advance(1);
  EXPECT_TRUE(manager.Expiring(command));
  manager.Update("r1");
  EXPECT_FALSE(manager.Expiring(command)) << "updated: the commit re-arms it";
  manager.CommitResponse();
  // The commit at 1000 ms re-armed the command, so its new deadline is 2000, reached here.
  clock.Advance(1000);
  ASSERT_TRUE(manager.Expiring(command));
  manager.CommitResponse();
  EXPECT_EQ(command->result_code, -9999);
  EXPECT_FALSE(manager.Expiring(command)) << "finished";
}

// A commit that sees the command still waiting uses up the arming that Store asked for. When the
// command starts later without an Update, its 100000 ms are not applied and the next commit ends
// it at once.
TEST(CommandManager, StartedWithoutArmingTimesOutAtNextCommit) {
  MockClock clock;
  CommandManager manager;
  auto command = NewCommand(100000);
  manager.Store(command);
  manager.CommitResponse();  // WAITING: nothing armed, nothing expires
  EXPECT_EQ(command->status, UserCommand::WAITING);
  clock.Advance(1000000);
  manager.CommitResponse();
  EXPECT_EQ(command->status, UserCommand::WAITING);  // waiting never times out
  hwlib::SetCommandStarted(command);
  manager.CommitResponse();  // the fresh entry has period 0
  EXPECT_EQ(command->result_code, -9999);
}

// Needs no mock clock, because a period of 0 or -5 has already run out in the commit that arms it.
TEST(CommandManager, NonPositiveTimeOutExpiresInArmingCommit) {
  for (int time_out : {0, -5}) {
    CommandManager manager;
    auto command = NewCommand(time_out);
    manager.Store(command);
    hwlib::SetCommandStarted(command);
    manager.CommitResponse();
    EXPECT_EQ(command->result_code, -9999) << time_out;
  }
}

// Storing again at 900 ms restarts the period, so the deadline becomes 1900 and the commit at 1800
// leaves the command running.
TEST(CommandManager, StoreTwiceKeepsOneEntryWithFreshTimer) {
  MockClock clock;
  CommandManager manager;
  auto command = NewCommand(1000);
  manager.Store(command);
  hwlib::SetCommandStarted(command);
  manager.CommitResponse();
  clock.Advance(900);
  manager.Store(command);
  manager.CommitResponse();
  clock.Advance(900);
  manager.CommitResponse();
  EXPECT_EQ(command->status, UserCommand::STARTED);
  hwlib::SetCommandFinished(command, 0, "");
  manager.CommitResponse();
  EXPECT_EQ(manager.Update(command), nullptr);  // dropped once finished
}

// Ids live apart from the held entries: a commit drops a finished command's entry, while its id
// still resolves. Mapping an id again replaces the command it led to.
TEST(CommandManager, IdsOutliveEntriesAndLaterMappingWins) {
  CommandManager manager;
  auto first = NewCommand();
  auto second = NewCommand();
  manager.Store(first);
  manager.Store(second);
  manager.SetCommandId(first, "id");
  manager.SetCommandId(second, "id");
  EXPECT_EQ(manager.Get("id"), second);
  manager.SetCommandId(first, "other");
  hwlib::SetCommandFinished(first, 0, "");
  manager.CommitResponse();
  EXPECT_EQ(manager.Update(first), nullptr);
  EXPECT_EQ(manager.Get("other"), first);  // late answers still find it
  EXPECT_EQ(manager.Update("other"), first);

  // An id given to a command that was never stored is not recorded, so lookups by it return null.
  auto unknown = NewCommand();
  manager.SetCommandId(unknown, "x");
  EXPECT_EQ(manager.Get("x"), nullptr);
  EXPECT_EQ(manager.Update("x"), nullptr);
  EXPECT_EQ(manager.Update(std::shared_ptr<UserCommand>()), nullptr);
  manager.Store(nullptr);
  manager.CommitResponse();
}

TEST(CommandTracker, NotifiesEachFinishedCommandOnce) {
  CommandTracker tracker;
  std::vector<std::shared_ptr<UserCommand>> reported;
  auto callback = [&](std::shared_ptr<UserCommand> c) { reported.push_back(c); };
  auto a = NewCommand();
  auto b = NewCommand();
  auto c = NewCommand();
  tracker.TrackCommand(a, callback);
  tracker.TrackCommand(b, callback);
  tracker.TrackCommand(c, callback);
  tracker.NotifyAll();
  EXPECT_TRUE(reported.empty());

  hwlib::SetCommandFinished(a, -1, "refused");  // never stored, still reported
  hwlib::SetCommandFinished(c, 0, "");
  // The second call adds nothing, because the first removed the entries it reported.
  tracker.NotifyAll();
  tracker.NotifyAll();
  ASSERT_EQ(reported.size(), 2u);
  // Finished but untracked before the next NotifyAll, so it is not reported and the count stays at
  // 2.
  hwlib::SetCommandFinished(b, 0, "");
  tracker.UntrackCommand(b);
  tracker.NotifyAll();
  EXPECT_EQ(reported.size(), 2u);
}

TEST(CommandTracker, ReplacedCallbackAndTimeOutReport) {
  MockClock clock;
  CommandManager manager;
  CommandTracker tracker;
  int first_calls = 0;
  int second_calls = 0;
  auto command = NewCommand(50);
  tracker.TrackCommand(command, [&](std::shared_ptr<UserCommand>) { ++first_calls; });
  tracker.TrackCommand(command, [&](std::shared_ptr<UserCommand>) { ++second_calls; });
  manager.Store(command);
  hwlib::SetCommandStarted(command);
  manager.CommitResponse();
  // The command is armed but not finished here, so neither callback may run yet.
  tracker.NotifyAll();
  clock.Advance(50);
  manager.CommitResponse();
  tracker.NotifyAll();
  EXPECT_EQ(first_calls, 0);
  EXPECT_EQ(second_calls, 1);
  // A late answer overwrites the result without a second report.
  hwlib::SetCommandFinished(command, 0, "late");
  tracker.NotifyAll();
  EXPECT_EQ(second_calls, 1);
}

}  // namespace

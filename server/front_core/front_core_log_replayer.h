// Replays a front-core journal (a server log file, plain or xz-compressed) into a front core:
// every journaled input and status change is entered again, in file order, through the
// core's ordinary operations (which journal them again in the replaying server's log). A
// checkpoint (a status load marked so) is loaded only when the replay begins with it; met later
// it is passed over, as the records before it gave its state already.
#pragma once

#include <memory>
#include <string>

#include "front_core/front_core.h"

namespace lm {

class FrontCoreLogReplayer {
 public:
  // With replay_transfers false, money transfers are passed over (their stored rows restore them).
  explicit FrontCoreLogReplayer(std::shared_ptr<FrontCore> core, bool replay_transfers = true);
  ~FrontCoreLogReplayer();

  // Replays the log at path. False, with the reason in err (when given), when the file cannot
  // be opened or read (a broken xz stream included), holds no journal record at all, or holds
  // a line that cannot be replayed: the replay stops there and err names it ("<path>:<line
  // number>: cannot be replayed: <why>"). Inputs replayed before stay applied. Lines of other
  // components are passed over, and so is a last line cut without its end.
  bool RePlay(const std::string& path, std::string* err = nullptr);

  // Replays one line (parsed in place: its text is overwritten). True when it was a journal
  // record this replay acted on. False otherwise; *fault (when given) then holds why the line
  // cannot be replayed (not a JSON object, or a record whose form does not read), or is
  // empty for a line that is no record of the journal (another component's, a blank line).
  bool ReplayLine(std::string& line, std::string* fault = nullptr);
  // The inputs replayed go into the core's node database in batches (one commit for many
  // inputs): commits what is held. RePlay and the destructor do it themselves.
  void Commit();

 private:
  class Replay;
  std::shared_ptr<FrontCore> core_;
  std::unique_ptr<Replay> replay_;
};

}  // namespace lm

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
  // be opened or read (a broken xz stream included) or holds no journal record at all; inputs
  // replayed before a read error stay applied. Lines of other components are passed over.
  bool RePlay(const std::string& path, std::string* err = nullptr);

  // Replays one line (parsed in place: its text is overwritten). True when it was a journal
  // record this replay acted on.
  bool ReplayLine(std::string& line);

 private:
  class Replay;
  std::shared_ptr<FrontCore> core_;
  std::unique_ptr<Replay> replay_;
};

}  // namespace lm

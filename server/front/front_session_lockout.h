// Lock-out of trader names at the client login: the administrator login's rule (the five
// newest attempts of a name within 30 minutes all failed) applied to client logins, so a
// client cannot guess passwords without limit. Attempts are kept in memory for the run.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace lm {

class TraderLoginLockout {
 public:
  // True when the name is locked now; *reason then holds the administrator login's text.
  bool IsLocked(const std::string& trader_name, std::string* reason);
  // Records one attempt of the name at the current time.
  void Record(const std::string& trader_name, bool succeeded);

 private:
  struct Attempt {
    int64_t time = 0;
    bool succeeded = false;
  };
  // Drops the name's attempts older than the window.
  std::vector<Attempt>& Recent(const std::string& trader_name);

  std::map<std::string, std::vector<Attempt>> attempts_;
};

}  // namespace lm

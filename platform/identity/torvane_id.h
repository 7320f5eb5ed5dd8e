// The identity client: logs a user in to the identity service and holds the access token
// that gateway logins present. Two providers: offline, over a local users file (the
// default), and HTTP when a URL is configured. Calls block the calling thread; the offline
// provider answers at once, the HTTP one within kHttpTotalLimitMs.
#pragma once

#include <memory>
#include <string>

namespace jotlog {
class Logger;
}  // namespace jotlog

namespace hwlib {

class TorvaneId {
 public:
  // Hard limit of one HTTP login, connection included.
  static constexpr long kHttpTotalLimitMs = 5000;

  virtual ~TorvaneId() = default;

  // A client for client_id and client_secret. identity_url empty: the offline provider over
  // users_file, whose lines are "<user> <bcrypt hash> <user id>" (blank lines and lines
  // starting with '#' skipped). Otherwise the HTTP provider at identity_url, which must be
  // https:// or http:// on a loopback host. Never null.
  static std::shared_ptr<TorvaneId> Create(jotlog::Logger& logger, const std::string& client_id,
                                           const std::string& client_secret, const std::string& identity_url,
                                           const std::string& users_file);

  // Logs user in; on failure *err holds the reason and the token stays empty. The last
  // argument is unused.
  virtual bool Login(const std::string& user, const std::string& password, std::string* err,
                     const std::string& unused) = 0;
  // The access token of the last successful login, or "".
  virtual std::string AccessToken() const = 0;
  // The identity account's id of the last successful login, or "".
  virtual std::string UserId() const = 0;
};

// Whether url may carry credentials: https://, or http:// to 127.0.0.1, ::1 or localhost.
bool IsSecureOrLoopbackUrl(const std::string& url);

}  // namespace hwlib

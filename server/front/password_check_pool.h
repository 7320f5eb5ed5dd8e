// Login password checks (bcrypt, deliberately slow) on threads of their own, so that a burst
// of logins does not hold up the trading thread; each verdict is handed back to it.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace boost::asio {
class io_context;
class thread_pool;
}  // namespace boost::asio

namespace lm {

class PasswordCheckPool {
 public:
  // threads (at least 1) checking threads; verdicts are posted to io.
  PasswordCheckPool(boost::asio::io_context* io, int threads);
  // Waits for the checks in progress; checks not yet started are dropped with their callbacks.
  ~PasswordCheckPool();
  PasswordCheckPool(const PasswordCheckPool&) = delete;
  PasswordCheckPool& operator=(const PasswordCheckPool&) = delete;

  // Checks password against the bcrypt hash on a pool thread, then runs done(valid) on io's
  // thread. The password is not kept once checked.
  void Check(std::string password, std::string hash, std::function<void(bool)> done);
  // Hashes a new password (HashTraderPassword) on a pool thread, then runs done(hash) on io's
  // thread. The password is not kept once hashed.
  void Hash(std::string password, std::function<void(std::string)> done);

 private:
  boost::asio::io_context* io_;
  std::unique_ptr<boost::asio::thread_pool> pool_;
};

}  // namespace lm

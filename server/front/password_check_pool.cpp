/*
 * Runs bcrypt work on a private thread pool and posts each result to io, so callbacks run wherever
 * io is run and not on a pool thread.
 */
#include "front/password_check_pool.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <utility>

#include "foundation/bcrypt.h"
#include "users/prehashed_traders.h"

namespace lm {

// The count is clamped before the cast, since a negative number would become a huge size_t; 0 and
// -3 both give one thread.
PasswordCheckPool::PasswordCheckPool(boost::asio::io_context* io, int threads)
    : io_(io), pool_(std::make_unique<boost::asio::thread_pool>(static_cast<size_t>(threads < 1 ? 1 : threads))) {}

PasswordCheckPool::~PasswordCheckPool() {
  // stop() has to come first: join() alone would work through the whole queue before returning.
  pool_->stop();
  pool_->join();
}

void PasswordCheckPool::Check(std::string password, std::string hash, std::function<void(bool)> done) {
  // The job holds a copy of the io pointer, so io must outlive the pool.
  boost::asio::post(*pool_, [io = io_, password = std::move(password), hash = std::move(hash),
                             done = std::move(done)]() mutable {
    const bool valid = bcrypt::validatePassword(password, hash);
    password.assign(password.size(), '\0');
    password.clear();
    boost::asio::post(*io, [valid, done = std::move(done)] { done(valid); });
  });
}

void PasswordCheckPool::Hash(std::string password, std::function<void(std::string)> done) {
  boost::asio::post(*pool_, [io = io_, password = std::move(password), done = std::move(done)]() mutable {
    std::string hash = HashTraderPassword(password);
    password.assign(password.size(), '\0');
    password.clear();
    boost::asio::post(*io, [hash = std::move(hash), done = std::move(done)]() mutable { done(std::move(hash)); });
  });
}

}  // namespace lm

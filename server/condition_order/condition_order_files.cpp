#include "condition_order/condition_order_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "base/base64.h"
#include "foundation/des.h"

namespace lm {

namespace fs = std::filesystem;

std::string ConditionOrderRoot(const std::string& user_file_path) {
  return user_file_path.empty() ? std::string("/var/local/lib/kdpd/") : user_file_path + "/";
}

bool IsSafeBrokerDir(const std::string& root, const std::string& bid) {
  if (bid.empty() || bid == "." || bid.find("..") != std::string::npos) return false;
  if (bid.find_first_of(std::string("/\\\0", 3)) != std::string::npos) return false;
  std::error_code ec;
  fs::path base = fs::weakly_canonical(fs::path(root), ec);
  if (ec) return false;
  // A root not made yet keeps its trailing "/" through weakly_canonical.
  if (!base.has_filename()) base = base.parent_path();
  const fs::path dir = fs::weakly_canonical(base / bid, ec);
  if (ec) return false;
  // The directory must be a direct child of the root, also after links are followed.
  return dir.parent_path() == base && dir.filename() == bid;
}

bool EnsurePrivateDir(const std::string& dir) {
  std::error_code ec;
  const fs::path path(dir);
  if (fs::is_directory(path, ec)) return true;
  fs::path partial;
  for (const auto& part : path) {
    partial /= part;
    if (partial.empty() || fs::is_directory(partial, ec)) continue;
    if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  return fs::is_directory(path, ec);
}

bool ReplaceFile(const std::string& path, const std::string& text, std::string* error) {
  std::string tmp = path + ".tmp.XXXXXX";
  // mkstemp creates the file exclusively with mode 0600, so no planted link is followed.
  const int fd = ::mkstemp(tmp.data());
  if (fd < 0) {
    if (error) *error = std::strerror(errno);
    return false;
  }
  bool ok = true;
  size_t done = 0;
  while (ok && done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
    } else {
      done += static_cast<size_t>(n);
    }
  }
  if (ok && ::fsync(fd) != 0) ok = false;
  if (!ok && error) *error = std::strerror(errno);
  if (::close(fd) != 0 && ok) {
    ok = false;
    if (error) *error = std::strerror(errno);
  }
  if (ok && ::rename(tmp.c_str(), path.c_str()) != 0) {
    ok = false;
    if (error) *error = std::strerror(errno);
  }
  if (!ok) ::unlink(tmp.c_str());
  return ok;
}

std::string KeepBadFile(const std::string& path, int64_t epoch_seconds) {
  const std::string kept = path + ".bad-" + std::to_string(epoch_seconds);
  return ::rename(path.c_str(), kept.c_str()) == 0 ? kept : std::string();
}

std::string EncodePassword(const std::string& plain) {
  const std::string bytes = DES(plain.data(), plain.size(), true);
  return hwlib::base64url_encode(bytes.data(), bytes.size());
}

std::string DecodePassword(const std::string& stored, bool encrypt, bool encrypt2) {
  if (encrypt) {
    const std::string bytes = hwlib::base64url_decode(stored);
    return DES(bytes.data(), bytes.size(), false);
  }
  if (encrypt2) {
    const std::string bytes = hwlib::base64url_decode(stored);
    return DES_2(bytes.data(), bytes.size(), false);
  }
  return stored;
}

}  // namespace lm

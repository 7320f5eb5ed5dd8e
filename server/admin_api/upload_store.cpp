/*
 * Prepares an owner-only upload directory and stores files so that a name appears only with its
 * full content. EnsureUploadDir has to succeed first, as StoreFile does not create the directory.
 */
#include "admin_api/upload_store.h"

#include "jotlog/journal_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

namespace lm {

namespace {

// Call it right after the failing call, before another one changes errno.
std::string SysError(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

}  // namespace

bool EnsureUploadDir(const std::string& dir, std::string* err) {
  namespace fs = std::filesystem;
  if (dir.empty()) {
    *err = "upload_dir is empty";
    return false;
  }
  std::vector<fs::path> missing;
  std::error_code ec;
  // Collects missing levels from the deepest up; the loop below goes backwards. For /srv/a/b with
  // only /srv present, a is made before b.
  for (fs::path p = fs::path(dir).lexically_normal(); !p.empty() && !fs::exists(p, ec); p = p.parent_path()) {
    missing.push_back(p);
    // The root is its own parent, so the walk must end there.
    if (p == p.parent_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    // EEXIST is fine if someone else made the directory meanwhile; the stat below decides.
    if (::mkdir(it->c_str(), 0700) != 0 && errno != EEXIST) {
      *err = SysError("mkdir");
      return false;
    }
  }
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    *err = "upload_dir is not a directory";
    return false;
  }
  if ((st.st_mode & 07777) != 0700 && ::chmod(dir.c_str(), 0700) != 0) {
    *err = SysError("chmod");
    return false;
  }
  return true;
}

StoreResult StoreFile(const std::string& dir, const std::string& name, std::string_view bytes, std::string* err) {
  if (name.empty() || name == "." || name.find('/') != std::string::npos || name.find('\\') != std::string::npos ||
      name.find("..") != std::string::npos || name.find('\0') != std::string::npos) {
    *err = "unsafe file name";
    return StoreResult::kFailed;
  }
  const std::string target = dir + "/" + name;
  // Kept in dir because a rename cannot cross file systems.
  std::string temp = dir + "/.upload-XXXXXX";
  int fd = ::mkstemp(temp.data());  // 0600
  if (fd < 0) {
    *err = SysError("mkstemp");
    return StoreResult::kFailed;
  }
  // Synced before the rename, so a crash cannot leave the final name on partial data.
  bool ok = jotlog::WriteAll(fd, bytes) && ::fsync(fd) == 0;
  if (!ok) *err = SysError("write");
  if (::close(fd) != 0 && ok) {
    ok = false;
    *err = SysError("close");
  }
  if (!ok) {
    ::unlink(temp.c_str());
    return StoreResult::kFailed;
  }
  // No replace: a name stored once stays as it was, also against a racing upload.
  if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) != 0) {
    // Saved before unlink can overwrite errno.
    const bool exists = errno == EEXIST;
    if (!exists) *err = SysError("rename");
    ::unlink(temp.c_str());
    return exists ? StoreResult::kExists : StoreResult::kFailed;
  }
  // Makes the new name durable; a failure is not reported, as the file is already in place.
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return StoreResult::kStored;
}

}  // namespace lm

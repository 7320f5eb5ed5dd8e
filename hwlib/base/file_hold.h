// An exclusive hold on a lock file, for as long as its holder lives: the kernel ends it however
// the process ends (a kill -9 too), so a holder that is gone never blocks the next one. The
// lock file itself stays: a removed one would let two processes each lock a file of their own.
#pragma once

#include <string>

namespace hwlib {

class FileHold {
 public:
  FileHold() = default;
  ~FileHold();  // ends the hold
  FileHold(const FileHold&) = delete;
  FileHold& operator=(const FileHold&) = delete;

  // Opens path (made owner-only when missing) and takes the hold without waiting for a holder;
  // the file then names this process's id. False when another open of the file holds it, with
  // *err "<what> is held by another process (pid N)" (the id when the file names one that
  // runs, of any user; while it names none, the take is tried again for a moment, as the
  // holder may have just let go), or when the file cannot be opened or locked, with the reason.
  bool Take(const std::string& path, const std::string& what, std::string* err);
  bool Held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

}  // namespace hwlib

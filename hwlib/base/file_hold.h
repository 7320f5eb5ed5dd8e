// An exclusive hold on a file or a folder, for as long as its holder lives: the kernel ends it
// however the process ends (a kill -9 too), so a holder that is gone never blocks the next one.
// The hold is on the file or folder itself (its inode), not on a name: every name of it (a hard
// link, a symlink, a renamed or bind-mounted folder) meets the one hold, and no lock file can
// be removed or replaced to let a second holder in.
#pragma once

#include <string>

namespace hwlib {

class FileHold {
 public:
  FileHold() = default;
  ~FileHold();  // ends the hold
  FileHold(const FileHold&) = delete;
  FileHold& operator=(const FileHold&) = delete;

  // Takes the hold on target (a file or folder that exists) without waiting for a holder, then
  // on the lock file note (made owner-only when missing), which then names this process's id:
  // servers of earlier versions held only that file, and an operator reads the holder there.
  // An empty target takes the note alone (what this process holds already under another hold).
  // False when another open of target or note holds it, with *err "<what> is held by another
  // process (pid N)" (the holder as the kernel lists it, or as the note names it when it names
  // one that runs, of any user; while neither names one, the take is tried again for a moment,
  // as the holder may have just let go), or when either cannot be opened or locked, with the
  // reason. A refused take creates and writes nothing. A descriptor of target stays open until
  // the hold ends: closing any descriptor of a file ends every fcntl lock the process has on it,
  // so a hold on a file that this process also locks so (SQLite its database) must outlive those
  // locks.
  bool Take(const std::string& target, const std::string& note, const std::string& what, std::string* err);
  bool Held() const { return note_fd_ >= 0; }

 private:
  void Release();
  int target_fd_ = -1;
  int note_fd_ = -1;
};

}  // namespace hwlib

// A log output file: plain, or xz-compressed through an lzma filter.
#pragma once

#include <chrono>
#include <iosfwd>
#include <memory>
#include <string>

namespace jotlog {

class LogFile {
 public:
  LogFile();
  ~LogFile();
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;

  // Opens (truncating) path for writing; with compress the bytes go through xz, and a flush
  // that finds data older than block_age not yet in a complete xz block ends the block, so
  // that the file as it stands decodes up to it (a kill -9 loses about block_age of records).
  // Returns false and fills *error when the file cannot be opened.
  bool Open(const std::string& path, bool compress, std::string* error,
            std::chrono::milliseconds block_age = std::chrono::milliseconds(800));
  // The stream to hand to SetOutput; null while closed.
  std::ostream* stream();
  // Flushes and closes; an xz stream is finished so the file is complete.
  // Detach it from SetOutput first.
  void Close();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace jotlog

// The crash-dump directory. Minidumps themselves are not written.
#pragma once

#include <string>

namespace hwlib {

class DumpHelper {
 public:
  // Prepares "<directory>/dump/" (creating that one level when missing) and
  // remembers it in s_dump_file_path. 0 ready, -1 the directory does not exist,
  // -2 the dump directory could not be created, -3 another file-system error;
  // on -2 and -3 the remembered path is emptied. Call once at start-up, before
  // other threads exist.
  static int InitDumpHelper(const std::string& directory);

  // Writes nothing; always -3.
  static int CreateMinidump(const std::string& file_name);

  static std::string s_dump_file_path;
};

}  // namespace hwlib

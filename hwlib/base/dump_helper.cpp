/*
 * Prepares the dump directory at start-up and keeps its path in a static string; creating a
 * minidump only returns -3.
 */
#include "base/dump_helper.h"

#include <filesystem>
#include <system_error>

namespace hwlib {

std::string DumpHelper::s_dump_file_path;

int DumpHelper::InitDumpHelper(const std::string& directory) {
  namespace fs = std::filesystem;
  try {
    // status returns not_found for a missing path but throws on other errors, which the handler
    // below turns into -3.
    const fs::file_type type = fs::status(directory).type();
    if (type == fs::file_type::not_found || type == fs::file_type::none) return -1;
    s_dump_file_path = directory + "/dump/";
    if (!fs::exists(s_dump_file_path)) {
      std::error_code ec;
      if (!fs::create_directory(s_dump_file_path, ec) || ec) {
        s_dump_file_path.clear();
        return -2;
      }
    }
    return 0;
  } catch (const std::exception&) {
    s_dump_file_path.clear();
    return -3;
  }
}

int DumpHelper::CreateMinidump(const std::string&) { return -3; }

}  // namespace hwlib

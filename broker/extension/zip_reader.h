// Reads a zip archive held in memory, within limits, without writing anything anywhere.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace hwlib::extension {

struct ZipLimits {
  size_t max_entries = 0;
  size_t max_entry_bytes = 0;  // uncompressed, as inflated (a lying header does not help)
  size_t max_total_bytes = 0;  // all entries together, as declared and as inflated
};

struct ZipEntryBytes {
  std::string name;  // as stored
  std::string bytes;
};

enum class ZipEntryChoice { kRead, kSkip, kRefuse };

// Walks the entries in archive order; choose(name, is_directory) decides for each. False when
// the archive is not a readable zip, breaks a limit, or choose refused an entry; out then
// holds what was read before.
bool ReadZipInMemory(std::string_view archive, const ZipLimits& limits,
                     const std::function<ZipEntryChoice(const std::string& name, bool is_directory)>& choose,
                     std::vector<ZipEntryBytes>* out);

}  // namespace hwlib::extension

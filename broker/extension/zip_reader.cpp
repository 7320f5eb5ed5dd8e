#include "extension/zip_reader.h"

#include <zip.h>

namespace hwlib::extension {

bool ReadZipInMemory(std::string_view archive, const ZipLimits& limits,
                     const std::function<ZipEntryChoice(const std::string& name, bool is_directory)>& choose,
                     std::vector<ZipEntryBytes>* out) {
  if (archive.empty()) return false;
  zip_error_t zerr;
  zip_error_init(&zerr);
  zip_source_t* source = zip_source_buffer_create(archive.data(), archive.size(), 0, &zerr);
  zip_error_fini(&zerr);
  if (!source) return false;
  zip_error_init(&zerr);
  zip_t* za = zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &zerr);
  zip_error_fini(&zerr);
  if (!za) {
    zip_source_free(source);
    return false;
  }
  struct Closer {
    zip_t* z;
    ~Closer() { zip_discard(z); }
  } closer{za};

  const zip_int64_t count = zip_get_num_entries(za, 0);
  if (count < 0 || static_cast<uint64_t>(count) > limits.max_entries) return false;
  uint64_t declared_total = 0;
  size_t read_total = 0;
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(za, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW, &st) != 0 || !(st.valid & ZIP_STAT_NAME) ||
        !(st.valid & ZIP_STAT_SIZE)) {
      return false;
    }
    const std::string name = st.name;
    if (st.size > limits.max_entry_bytes) return false;
    declared_total += st.size;
    if (declared_total > limits.max_total_bytes) return false;
    const bool directory = !name.empty() && name.back() == '/';
    const ZipEntryChoice choice = choose(name, directory);
    if (choice == ZipEntryChoice::kRefuse) return false;
    if (choice == ZipEntryChoice::kSkip) continue;
    zip_file_t* file = zip_fopen_index(za, static_cast<zip_uint64_t>(i), 0);
    if (!file) return false;
    // Never more than the header declared (itself within the limits), and exactly that much.
    std::string bytes(static_cast<size_t>(st.size), '\0');
    size_t got = 0;
    bool ok = true;
    while (got < bytes.size()) {
      zip_int64_t n = zip_fread(file, bytes.data() + got, bytes.size() - got);
      if (n <= 0) {
        ok = false;
        break;
      }
      got += static_cast<size_t>(n);
    }
    char probe;
    if (ok && zip_fread(file, &probe, 1) != 0) ok = false;
    zip_fclose(file);
    read_total += got;
    if (!ok || read_total > limits.max_total_bytes) return false;
    out->push_back({name, std::move(bytes)});
  }
  return true;
}

}  // namespace hwlib::extension

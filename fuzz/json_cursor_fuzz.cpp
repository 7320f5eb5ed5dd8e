// Any bytes through the one-pass record reader beside the document path it stands in for: no
// crash, and whatever the reader takes, the guarded parse and ToVar take too and read alike.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "serialize/json_cursor_test_record.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const brisk_serialize::testing::Outcome o = brisk_serialize::testing::ReadBoth(text);
  if (o.quick && (!o.document || o.quick_form != o.document_form)) std::abort();
  return 0;
}

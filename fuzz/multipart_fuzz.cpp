// Upload bodies: the first line of the input is the Content-Type, the rest the body, read also
// under a fixed boundary. A part found lies inside the body; a boundary found is 1 to 70
// characters; a file name made safe is one plain name.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "http_server/multipart_form.h"

namespace {

void Check(std::string_view type, std::string_view body) {
  hwlib::MultipartFile file;
  std::string err;
  if (!hwlib::ReadFirstFilePart(type, body, &file, &err)) return;
  if (file.body.data() < body.data() || file.body.data() + file.body.size() > body.data() + body.size()) {
    std::abort();
  }
  const std::string name = hwlib::SafeUploadFileName(file.filename);
  if (!name.empty() && (name.find('/') != std::string::npos || name.find('\\') != std::string::npos ||
                        name.find("..") != std::string::npos || name.find('\0') != std::string::npos)) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t nl = input.find('\n');
  const std::string_view type = nl == std::string_view::npos ? input : input.substr(0, nl);
  const std::string_view body = nl == std::string_view::npos ? std::string_view() : input.substr(nl + 1);
  std::string boundary;
  if (hwlib::MultipartBoundary(type, &boundary) && (boundary.empty() || boundary.size() > 70)) std::abort();
  Check(type, body);
  Check("multipart/form-data; boundary=b", input);
  return 0;
}

/*
 * Converts a whole text between GBK and UTF-8 with a single iconv call, giving an empty string on
 * failure.
 */
#include "base/encoding.h"

#include <iconv.h>

namespace hwlib {

namespace {

std::string Convert(const char* from, const char* to, const std::string& text) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::string();
  // Twice the input leaves room for growth: a two-byte GBK character that becomes three UTF-8
  // bytes has four reserved. The unused rest is cut off after the conversion.
  std::string out(text.size() * 2, '\0');
  char* in_ptr = const_cast<char*>(text.data());
  size_t in_left = text.size();
  char* out_ptr = out.data();
  size_t out_left = out.size();
  const size_t rc = iconv(cd, &in_ptr, &in_left, &out_ptr, &out_left);
  iconv_close(cd);
  if (rc == static_cast<size_t>(-1) || in_left != 0) return std::string();
  out.resize(out.size() - out_left);
  return out;
}

}  // namespace

std::string GbkToUtf8(const std::string& text) { return Convert("GBK", "UTF-8", text); }

std::string Utf8ToGbk(const std::string& text) { return Convert("UTF-8", "GBK", text); }

std::string LocalToUtf8(const std::string& text) { return text; }

void Utf8ToGbk(char*, int) {}

}  // namespace hwlib

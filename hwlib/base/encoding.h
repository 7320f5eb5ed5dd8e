// Character-set conversion between GBK (the brokers' encoding) and UTF-8.
#pragma once

#include <string>

namespace hwlib {

// Converted bytes, or "" when iconv cannot convert the whole text.
std::string GbkToUtf8(const std::string& text);
std::string Utf8ToGbk(const std::string& text);

// Texts from the operating system are already UTF-8 here: an unchanged copy.
std::string LocalToUtf8(const std::string& text);

// In-place form kept for callers of the old interface; it does nothing.
void Utf8ToGbk(char* text, int length);

}  // namespace hwlib

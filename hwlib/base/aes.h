// AES-128-CBC encryption of short secrets (password fields) into base64url text.
#pragma once

#include <string>

namespace hwlib {

// Encrypts plain under key: AES-128-CBC with PKCS #7 padding; the key is cut or padded
// with 'F' to 16 bytes and serves as the IV too. out receives the base64url text
// ("=" padded); an empty plain text gives an empty out. Always returns true.
bool AESEncrypt(std::string* out, const std::string& plain, const std::string& key);

// Reverses AESEncrypt; accepts the text with or without its "=" padding. An empty
// input gives an empty out and true. Text that is not a whole number of blocks or
// lacks valid padding (wrong key, damaged) gives false with out emptied.
bool AESDecrypt(std::string* out, const std::string& encrypted, const std::string& key);

}  // namespace hwlib

// AES-128-CBC with PKCS#7 padding, for stored backend-account passwords and encrypted lists.
#pragma once

#include <string>

namespace lm {

// Enciphers `in` under the first 16 bytes of `key` and `iv`. On success replaces *out with
// the ciphertext and returns its length (the input length rounded up to the next multiple
// of 16; padding always adds 1 to 16 bytes). Returns -1 and leaves *out unchanged when the
// key or IV is shorter than 16 bytes or the cipher fails.
int AesCbcEncrypt(std::string* out, const std::string& in, const std::string& key, const std::string& iv);

// Deciphers `in`; on success replaces *out with the plaintext (padding removed) and returns
// its length. Returns -1 and leaves *out unchanged for an empty input, an input that is not
// whole blocks, bad padding, or a key or IV shorter than 16 bytes.
int AesCbcDecrypt(std::string* out, const std::string& in, const std::string& key, const std::string& iv);

}  // namespace lm

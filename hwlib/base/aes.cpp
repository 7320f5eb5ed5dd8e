#include "base/aes.h"

#include <cryptopp/aes.h>
#include <cryptopp/filters.h>
#include <cryptopp/modes.h>
#include <cryptopp/secblock.h>

#include "base/base64.h"

namespace hwlib {
namespace {

constexpr size_t kKeyBytes = CryptoPP::AES::DEFAULT_KEYLENGTH;  // 16

// The SecByteBlock wipes the key bytes when it goes away.
CryptoPP::SecByteBlock KeyMaterial(const std::string& key) {
  CryptoPP::SecByteBlock block(kKeyBytes);
  for (size_t i = 0; i < kKeyBytes; ++i) {
    block[i] = i < key.size() ? static_cast<CryptoPP::byte>(key[i]) : CryptoPP::byte('F');
  }
  return block;
}

}  // namespace

bool AESEncrypt(std::string* out, const std::string& plain, const std::string& key) {
  out->clear();
  if (plain.empty()) return true;
  CryptoPP::SecByteBlock material = KeyMaterial(key);
  CryptoPP::CBC_Mode<CryptoPP::AES>::Encryption cipher(material, material.size(), material);
  std::string cipher_bytes;
  CryptoPP::StringSource source(
      plain, true,
      new CryptoPP::StreamTransformationFilter(cipher, new CryptoPP::StringSink(cipher_bytes),
                                               CryptoPP::StreamTransformationFilter::PKCS_PADDING));
  uint64_t length = cipher_bytes.size();
  *out = base64url_encode(cipher_bytes.data(), length);
  return true;
}

bool AESDecrypt(std::string* out, const std::string& encrypted, const std::string& key) {
  out->clear();
  if (encrypted.empty()) return true;
  std::string cipher_bytes = base64url_decode(encrypted);
  if (cipher_bytes.empty() || cipher_bytes.size() % CryptoPP::AES::BLOCKSIZE != 0) {
    return false;
  }
  CryptoPP::SecByteBlock material = KeyMaterial(key);
  try {
    CryptoPP::CBC_Mode<CryptoPP::AES>::Decryption cipher(material, material.size(), material);
    CryptoPP::StringSource source(
        cipher_bytes, true,
        new CryptoPP::StreamTransformationFilter(cipher, new CryptoPP::StringSink(*out),
                                                 CryptoPP::StreamTransformationFilter::PKCS_PADDING));
  } catch (const CryptoPP::Exception&) {
    out->clear();
    return false;
  }
  return true;
}

}  // namespace hwlib

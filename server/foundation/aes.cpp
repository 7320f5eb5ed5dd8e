/*
 * Runs AES-128-CBC through the EVP interface of OpenSSL. Both public functions go through Run,
 * which checks the lengths, performs init, update and final, and writes *out only after all three
 * succeed.
 */
#include "foundation/aes.h"

#include <openssl/evp.h>

#include <memory>
#include <vector>

namespace lm {

namespace {

constexpr size_t kKeyBytes = 16;
constexpr int kBlockBytes = 16;

// Lets unique_ptr free the context on every early return.
struct CipherContextFree {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};

int Run(std::string* out, const std::string& in, const std::string& key, const std::string& iv,
        bool encrypt) {
  // A shorter key or IV would have OpenSSL read past the end of the string.
  if (key.size() < kKeyBytes || iv.size() < kKeyBytes) return -1;
  // OpenSSL counts lengths in int; the margin of one block keeps the padded output length within
  // that range.
  if (in.size() > static_cast<size_t>(INT32_MAX - kBlockBytes)) return -1;
  std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree> ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return -1;
  const auto* k = reinterpret_cast<const unsigned char*>(key.data());
  const auto* v = reinterpret_cast<const unsigned char*>(iv.data());
  if (EVP_CipherInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, k, v, encrypt ? 1 : 0) != 1) return -1;

  // Padding can add a whole block: 16 input bytes encrypt to 32.
  std::vector<unsigned char> buffer(in.size() + kBlockBytes);
  int written = 0;
  if (EVP_CipherUpdate(ctx.get(), buffer.data(), &written,
                       reinterpret_cast<const unsigned char*>(in.data()), static_cast<int>(in.size())) != 1) {
    return -1;
  }
  int final_written = 0;
  if (EVP_CipherFinal_ex(ctx.get(), buffer.data() + written, &final_written) != 1) return -1;
  int total = written + final_written;
  // The result is copied from the separate buffer, so out may point to the input string itself.
  out->assign(reinterpret_cast<const char*>(buffer.data()), static_cast<size_t>(total));
  return total;
}

}  // namespace

int AesCbcEncrypt(std::string* out, const std::string& in, const std::string& key, const std::string& iv) {
  return Run(out, in, key, iv, true);
}

int AesCbcDecrypt(std::string* out, const std::string& in, const std::string& key, const std::string& iv) {
  // Padding turns even an empty text into one block, so a ciphertext is never empty.
  if (in.empty() || in.size() % kBlockBytes != 0) return -1;
  return Run(out, in, key, iv, false);
}

}  // namespace lm

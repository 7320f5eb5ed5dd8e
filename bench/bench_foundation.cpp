// Costs that sit on request paths: a login's bcrypt check at the server's cost 4, and the
// scramblers and checksums of stored values.
#include <benchmark/benchmark.h>

#include <string>

#include "foundation/aes.h"
#include "foundation/bcrypt.h"
#include "foundation/crc.h"
#include "foundation/des.h"

namespace lm {

// Each function times one operation, or an encrypt and decrypt pair, per iteration and hands the
// result to DoNotOptimize so that the work is not dropped. The password hash is made once before
// the loop, so only its validation is timed.
static void BM_BcryptValidateCost4(benchmark::State& state) {
  std::string hash = bcrypt::generateHash("trader-password", 1);
  for (auto _ : state) benchmark::DoNotOptimize(bcrypt::validatePassword("trader-password", hash));
}
BENCHMARK(BM_BcryptValidateCost4);

static void BM_AesRoundTrip(benchmark::State& state) {
  const std::string key = "0123456789abcdef";
  std::string cipher, plain;
  for (auto _ : state) {
    AesCbcEncrypt(&cipher, "backend-password", key, key);
    AesCbcDecrypt(&plain, cipher, key, key);
    benchmark::DoNotOptimize(plain);
  }
}
BENCHMARK(BM_AesRoundTrip);

static void BM_DesRoundTrip(benchmark::State& state) {
  for (auto _ : state) {
    std::string cipher = DES("trade-pass", 10, true);
    benchmark::DoNotOptimize(DES(cipher.data(), cipher.size(), false));
  }
}
BENCHMARK(BM_DesRoundTrip);

static void BM_Crc16ServerId(benchmark::State& state) {
  const std::string text = "9999|simnow-seat-1|tcp://180.168.146.187:10201";
  // The length is narrowed to eight bits, so a text here must stay under 256 characters; this one
  // has 46.
  for (auto _ : state) benchmark::DoNotOptimize(CalcCRC16(text.data(), static_cast<uint8_t>(text.size())));
}
BENCHMARK(BM_Crc16ServerId);

}  // namespace lm

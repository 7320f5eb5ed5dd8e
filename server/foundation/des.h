// Password scramblers of the condition-order files ("encrypt" and "encrypt2" flags).
// Neither is a protection against someone who holds the program. The keys are settings:
// LM_SCRAMBLER_KEY (16 hex digits) and LM_SCRAMBLER_KEY2 (2 hex digits) in the environment,
// each with a built-in default; text of any other form is ignored. Files written under one
// key are read back only under the same key.
#pragma once

#include <cstddef>
#include <string>

namespace lm {

// A DES-based block cipher with its own bit numbering (bit 0 of byte 0 is position 1), zero
// padding to whole 8-byte blocks and ECB chaining. Enciphering returns every output byte;
// deciphering returns the output up to its first zero byte. Null `data` or length 0 gives
// the empty string.
std::string DES(const char* data, size_t length, bool encrypt);

// Every byte XORed with one fixed key byte; both directions are the same operation, but
// deciphering stops at the first zero byte of the result.
std::string DES_2(const char* data, size_t length, bool encrypt);

}  // namespace lm

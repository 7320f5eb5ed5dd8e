// Instrument-id helpers of the condition-order component.
#pragma once

#include <string>

namespace lm {

// Cuts `id` before its first decimal digit ("rb2301" -> "rb"); an id without digits stays.
void CutDigital(std::string& id);

// The product part of a plain or combination id: "rb2301" -> "rb", "SP m2301&m2305" -> "m".
void CutDigital_Ex(std::string& id);

// True for the shape of a combination id: exactly one space, and after it exactly one "&".
bool IsCombinationInst(const std::string& id);

}  // namespace lm

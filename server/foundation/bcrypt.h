// Password hashing for users and traders: bcrypt strings of the form "$2b$CC$<salt><hash>".
#pragma once

#include <string>

namespace lm {

namespace bcrypt {

// Hashes all bytes of `password` (embedded zero bytes included) with a fresh random salt.
// Only the low 8 bits of `rounds` count; the cost is clamped to 4..31. Returns the
// 60-character hash string.
std::string generateHash(const std::string& password, unsigned rounds);

// True when `hash` is 60 characters long and equals the hash of `password` computed with the
// version, cost and salt read from `hash`. Accepts "$2a$" and "$2b$" hashes; the comparison
// takes the same time wherever the strings differ. Never throws.
bool validatePassword(const std::string& password, const std::string& hash);

}  // namespace bcrypt

}  // namespace lm

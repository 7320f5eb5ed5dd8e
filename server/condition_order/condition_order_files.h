// File handling of the condition-order books: where a broker's files live, the checks that
// keep a client-chosen broker id inside the data directory, whole-file replacement and the
// stored password forms.
#pragma once

#include <cstdint>
#include <string>

namespace lm {

// The data directory: "user_file_path", or "/var/local/lib/kdpd/" when that is empty.
std::string ConditionOrderRoot(const std::string& user_file_path);

// Whether bid can name a subdirectory of root: not empty, no "/", "\", NUL or "..", not
// ".", and its path stays under root once links are resolved.
bool IsSafeBrokerDir(const std::string& root, const std::string& bid);

// Creates dir (and missing parents) with mode 0700; true when it exists as a directory.
bool EnsurePrivateDir(const std::string& dir);

// Replaces path by text: a new file (mode 0600) beside it, written, flushed to disk and
// renamed over it. On any failure the old file stays whole; false with *error.
bool ReplaceFile(const std::string& path, const std::string& text, std::string* error);

// Keeps a file that could not be read as "<path>.bad-<epoch seconds>"; the new name, or
// empty when the rename failed.
std::string KeepBadFile(const std::string& path, int64_t epoch_seconds);

// The stored forms of a password: first form (DES, base64url) and the second (DES_2).
std::string EncodePassword(const std::string& plain);
// The plain password of a stored one under the two flags; the first form wins.
std::string DecodePassword(const std::string& stored, bool encrypt, bool encrypt2);

}  // namespace lm

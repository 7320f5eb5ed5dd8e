// Storing uploaded files: the upload directory and the one way a file lands in it.
#pragma once

#include <string>
#include <string_view>

namespace lm {

// The reply of a store that failed.
inline constexpr const char* kUploadSaveFailed = "上传文件保存失败";

// Creates dir and missing parents, each new one 0700, and makes dir itself 0700 (uploads
// hold account data). False with the system's reason in err.
bool EnsureUploadDir(const std::string& dir, std::string* err);

enum class StoreResult { kStored, kExists, kFailed };

// Writes bytes to dir/name: a temporary file (0600) in dir, fsync, then a rename that never
// replaces what is there (kExists, nothing written), then an fsync of dir. name must be a
// plain file name (hwlib::SafeUploadFileName); anything else is kFailed. err gets the
// system's reason of kFailed.
StoreResult StoreFile(const std::string& dir, const std::string& name, std::string_view bytes, std::string* err);

}  // namespace lm

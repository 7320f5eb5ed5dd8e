// A strict reader of multipart/form-data bodies (RFC 7578) for file uploads.
//
// Only what an upload needs: the boundary from the Content-Type value, then the parts in
// order up to the first one that carries a file name (a "filename" or "filename*"
// parameter of its Content-Disposition). Parts without a file name before it are skipped,
// parts after it are not read. Each part's header block is at most kMaxPartHeaderBytes and
// kMaxPartHeaders lines; the body of the file part is a view into the request body.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace hwlib {

inline constexpr size_t kMaxPartHeaderBytes = 8u << 10;
inline constexpr size_t kMaxPartHeaders = 16;

struct MultipartFile {
  std::string field_name;      // the part's "name" parameter
  std::string filename;        // the plain "filename" parameter; empty when only filename* was given
  bool has_plain_filename = false;
  std::string_view body;       // the part's bytes, into the body given to ReadFirstFilePart
};

// The boundary of a "multipart/form-data" Content-Type value (type and parameter names
// compared case-insensitively, the value plain or quoted, 1 to 70 characters). False for
// any other media type or a missing or malformed boundary.
bool MultipartBoundary(std::string_view content_type, std::string* boundary);

// Reads body up to its first part with a file name and fills *file. False, with the reason
// (English, for the log) in err, when the body is not a well-formed form up to that part or
// holds no such part. A part that is found but not named "file", or that lacks a plain
// filename, is still returned: the caller decides.
bool ReadFirstFilePart(std::string_view content_type, std::string_view body, MultipartFile* file, std::string* err);

// The last "/"-separated component of a client's file name. Empty when that is not a safe
// plain name: empty, or holding "..", NUL or "\".
std::string SafeUploadFileName(std::string_view filename);

}  // namespace hwlib

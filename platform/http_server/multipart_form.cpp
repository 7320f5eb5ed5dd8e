/*
 * Finds the first part of a multipart/form-data body that carries a file name and returns its
 * bytes as a view into the request body. ReadFirstFilePart gets the boundary through
 * MultipartBoundary, then walks from delimiter to delimiter and gives each part's header block to
 * ReadPartHeaders. Both the Content-Type value and the Content-Disposition value go through
 * ParseParams, so they share one set of quoting and duplicate rules. The client's file name is
 * returned as sent; it is reduced to its last component only when the caller passes it to
 * SafeUploadFileName.
 */
#include "http_server/multipart_form.h"

#include <cctype>
#include <optional>
#include <vector>

#include "http_server/http_fields.h"

namespace hwlib {

namespace {

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool IsTokenChar(char c) {
  static constexpr std::string_view kSeparators = "()<>@,;:\\\"/[]?={} \t";
  // Compared as unsigned so that bytes from 128 up fail the range test whether or not char is
  // signed.
  const auto u = static_cast<unsigned char>(c);
  return u > 32 && u < 127 && kSeparators.find(c) == std::string_view::npos;
}

struct Param {
  std::string name;  // lower case
  std::string value;
};

// "value; a=b; c="d"" after the leading value: the parameters, or nothing when malformed.
std::optional<std::vector<Param>> ParseParams(std::string_view s) {
  // The input must be empty or begin, after blanks, with ';'. Empty input gives an empty list,
  // which differs from nullopt. For example, "; Name=a; x=\"b c\"" gives name=a and x=b c.
  std::vector<Param> params;
  size_t i = 0;
  auto skip_ws = [&] {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  };
  while (true) {
    skip_ws();
    if (i == s.size()) return params;
    if (s[i] != ';') return std::nullopt;
    ++i;
    skip_ws();
    if (i == s.size()) return params;  // a trailing ';' is harmless
    Param p;
    while (i < s.size() && IsTokenChar(s[i]) && s[i] != '=') {
      // Names are lowered here because Find and the duplicate check below compare exactly:
      // "NAME=a; name=b" counts as a repeat.
      p.name.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(s[i]))));
      ++i;
    }
    skip_ws();
    if (p.name.empty() || i == s.size() || s[i] != '=') return std::nullopt;
    ++i;
    skip_ws();
    if (i < s.size() && s[i] == '"') {
      ++i;
      bool closed = false;
      while (i < s.size()) {
        char c = s[i++];
        if (c == '"') {
          closed = true;
          break;
        }
        // A backslash is dropped and the next character taken literally, so "a\"b" in quotes
        // yields a"b without closing the string. The end check comes first because a lone final
        // backslash has nothing to escape.
        if (c == '\\') {
          if (i == s.size()) return std::nullopt;
          c = s[i++];
        }
        // Tested after unescaping, so an escaped CR, LF or NUL is refused like a bare one.
        if (c == '\r' || c == '\n' || c == '\0') return std::nullopt;
        p.value.push_back(c);
      }
      if (!closed) return std::nullopt;
    } else {
      while (i < s.size() && IsTokenChar(s[i])) p.value.push_back(s[i++]);
      // An unquoted value needs at least one character; an explicit "" is accepted as empty.
      if (p.value.empty()) return std::nullopt;
    }
    for (const auto& seen : params) {
      if (seen.name == p.name) return std::nullopt;  // a repeated parameter is ambiguous
    }
    params.push_back(std::move(p));
  }
}

// The result points into params, so it is valid only while that vector lives unchanged. The name
// must be given in lower case. Null means absent.
const Param* Find(const std::vector<Param>& params, std::string_view name) {
  for (const auto& p : params) {
    if (p.name == name) return &p;
  }
  return nullptr;
}

// The part's Content-Disposition parameters from its header block (lines without CRLF ends).
bool ReadPartHeaders(std::string_view block, std::optional<std::vector<Param>>* disposition, std::string* err) {
  size_t lines = 0;
  while (!block.empty()) {
    size_t eol = block.find("\r\n");
    // When no CRLF is left, eol is npos and substr takes the whole rest: the caller cuts the block
    // before the CRLF of its last line.
    std::string_view line = block.substr(0, eol);
    block = eol == std::string_view::npos ? std::string_view{} : block.substr(eol + 2);
    if (++lines > kMaxPartHeaders) {
      *err = "too many part headers";
      return false;
    }
    if (line.empty() || line.front() == ' ' || line.front() == '\t') {
      *err = "folded or empty part header line";
      return false;
    }
    size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) {
      *err = "part header without a name";
      return false;
    }
    std::string_view name = line.substr(0, colon);
    for (char c : name) {
      if (!IsTokenChar(c)) {
        *err = "bad part header name";
        return false;
      }
    }
    std::string_view value = Trim(line.substr(colon + 1));
    // Lines were split at CRLF pairs only, so a lone CR or LF can still be inside the value.
    if (value.find('\0') != std::string_view::npos || value.find('\n') != std::string_view::npos ||
        value.find('\r') != std::string_view::npos) {
      *err = "control character in a part header";
      return false;
    }
    // Other headers are ignored, but only after passing the syntax checks above, and they count
    // towards kMaxPartHeaders.
    if (!EqualsNoCase(name, "content-disposition")) continue;
    if (disposition->has_value()) {
      *err = "two Content-Disposition headers";
      return false;
    }
    size_t semi = value.find(';');
    if (!EqualsNoCase(Trim(value.substr(0, semi)), "form-data")) {
      *err = "part disposition is not form-data";
      return false;
    }
    // The ';' stays at the head of the substring because ParseParams expects one before each
    // parameter.
    auto params = ParseParams(semi == std::string_view::npos ? std::string_view{} : value.substr(semi));
    if (!params) {
      *err = "malformed Content-Disposition parameters";
      return false;
    }
    *disposition = std::move(params);
  }
  if (!disposition->has_value()) {
    *err = "part without Content-Disposition";
    return false;
  }
  return true;
}

}  // namespace

bool MultipartBoundary(std::string_view content_type, std::string* boundary) {
  size_t semi = content_type.find(';');
  if (!EqualsNoCase(Trim(content_type.substr(0, semi)), "multipart/form-data")) return false;
  if (semi == std::string_view::npos) return false;
  auto params = ParseParams(content_type.substr(semi));
  if (!params) return false;
  const Param* b = Find(*params, "boundary");
  if (!b || b->value.empty() || b->value.size() > 70) return false;
  // RFC 2046 bchars; a boundary ending in a blank is not allowed.
  static constexpr std::string_view kExtra = "'()+_,-./:=? ";
  for (char c : b->value) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && kExtra.find(c) == std::string_view::npos) return false;
  }
  // The blank is in kExtra, so the loop accepts it anywhere; the last position needs its own test.
  if (b->value.back() == ' ') return false;
  *boundary = b->value;
  return true;
}

bool ReadFirstFilePart(std::string_view content_type, std::string_view body, MultipartFile* file, std::string* err) {
  std::string boundary;
  if (!MultipartBoundary(content_type, &boundary)) {
    *err = "not multipart/form-data with a valid boundary";
    return false;
  }
  const std::string delimiter = "--" + boundary;
  // The CRLF before a boundary belongs to the delimiter and not to the part's content.
  const std::string next_delimiter = "\r\n" + delimiter;
  size_t pos = 0;
  if (body.substr(0, delimiter.size()) != delimiter) {
    pos = body.find(next_delimiter);  // a preamble before the first boundary is ignored
    if (pos == std::string_view::npos) {
      *err = "no boundary in the body";
      return false;
    }
    // Steps over the CRLF so that pos is at the "--" of the delimiter, as each round of the loop
    // expects.
    pos += 2;
  }
  while (true) {
    // A delimiter has been matched at pos, so the sum is at most body.size(), and the substr below
    // cannot throw.
    pos += delimiter.size();
    if (body.substr(pos, 2) == "--") {
      *err = "no part with a file name";
      return false;
    }
    while (pos < body.size() && (body[pos] == ' ' || body[pos] == '\t')) ++pos;
    // The searches match the delimiter as a prefix, so "--XyZx" is found for the boundary XyZ; the
    // leftover "x" makes it fail here.
    if (body.substr(pos, 2) != "\r\n") {
      *err = "boundary line not ended by CRLF";
      return false;
    }
    pos += 2;
    size_t headers_end = 0;
    std::string_view block;
    // The blank line follows at once, so a search for CRLFCRLF would run on into the content. The
    // block stays empty, and ReadPartHeaders refuses it for lack of a Content-Disposition.
    if (body.substr(pos, 2) == "\r\n") {
      headers_end = pos + 2;  // no part headers at all
    } else {
      size_t end = body.find("\r\n\r\n", pos);
      if (end == std::string_view::npos || end - pos > kMaxPartHeaderBytes) {
        *err = end == std::string_view::npos ? "part headers not ended" : "part headers too large";
        return false;
      }
      block = body.substr(pos, end - pos);
      headers_end = end + 4;
    }
    std::optional<std::vector<Param>> disposition;
    if (!ReadPartHeaders(block, &disposition, err)) return false;
    // The search starts after the blank line, whose CRLF therefore cannot also serve as the start
    // of the delimiter: an empty part still needs a CRLF of its own.
    size_t content_end = body.find(next_delimiter, headers_end);
    if (content_end == std::string_view::npos) {
      *err = "part not closed by a boundary";
      return false;
    }
    const Param* filename = Find(*disposition, "filename");
    const Param* filename_ext = Find(*disposition, "filename*");
    // The presence of "filename*" is enough to choose the part, but its value is not decoded or
    // returned.
    if (filename || filename_ext) {
      const Param* name = Find(*disposition, "name");
      file->field_name = name ? name->value : std::string();
      file->has_plain_filename = filename != nullptr;
      file->filename = filename ? filename->value : std::string();
      // No bytes are copied, so the request body must outlive file->body.
      file->body = body.substr(headers_end, content_end - headers_end);
      return true;
    }
    pos = content_end + 2;
  }
}

std::string SafeUploadFileName(std::string_view filename) {
  size_t slash = filename.rfind('/');
  std::string_view last = slash == std::string_view::npos ? filename : filename.substr(slash + 1);
  // Only the last component is tested: "../../a.zip" gives "a.zip", while "a..zip" and "dir/" give
  // "".
  if (last.empty() || last == "." || last.find("..") != std::string_view::npos ||
      last.find('\0') != std::string_view::npos || last.find('\\') != std::string_view::npos) {
    return {};
  }
  return std::string(last);
}

}  // namespace hwlib

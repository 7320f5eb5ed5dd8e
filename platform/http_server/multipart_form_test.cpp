/*
 * Checks the multipart reader on small hand-built bodies that share the boundary XyZ. Part builds
 * one section at a time, and the tests join sections and add the closing "--XyZ--" where a
 * complete body is wanted. Accepted input is checked field by field; refused input must return
 * false, and the table of malformed bodies must also leave a reason in err.
 */
#include "http_server/multipart_form.h"

#include <gtest/gtest.h>

#include <string>

namespace hwlib {
namespace {

constexpr const char* kType = "multipart/form-data; boundary=XyZ";

// The result ends with the CRLF that belongs to the next delimiter, so another Part or "--XyZ--"
// can follow directly. With neither, the part is not closed.
std::string Part(const std::string& disposition, const std::string& body) {
  return "--XyZ\r\nContent-Disposition: " + disposition + "\r\nContent-Type: application/octet-stream\r\n\r\n" + body +
         "\r\n";
}

// The accepted cases cover letter case, a quoted value with a blank, and another parameter before
// the boundary. In the last refused case the escaped quote parses to a"b, and it is the quote that
// is not a boundary character.
TEST(MultipartForm, BoundaryFromContentType) {
  struct Case {
    const char* type;
    const char* boundary;  // null: refused
  } cases[] = {
      {"multipart/form-data; boundary=abc", "abc"},
      {"Multipart/Form-Data;BOUNDARY=\"a b'c\"", "a b'c"},
      {"multipart/form-data; charset=utf-8; boundary=----x", "----x"},
      {"multipart/mixed; boundary=abc", nullptr},
      {"multipart/form-data", nullptr},
      {"multipart/form-data; boundary=", nullptr},
      {"multipart/form-data; boundary=\"a\"; boundary=b", nullptr},
      {"multipart/form-data; boundary=\"ab \"", nullptr},
      {"multipart/form-data; boundary=\"a\\\"b\"", nullptr},
  };
  for (const auto& c : cases) {
    std::string b;
    EXPECT_EQ(MultipartBoundary(c.type, &b), c.boundary != nullptr) << c.type;
    // Guarded because comparing a std::string with a null pointer is undefined.
    if (c.boundary) {
      EXPECT_EQ(b, c.boundary) << c.type;
    }
  }
  std::string b;
  // One character over the limit of 70.
  EXPECT_FALSE(MultipartBoundary("multipart/form-data; boundary=" + std::string(71, 'a'), &b));
}

TEST(MultipartForm, FirstFilePartAfterPlainFields) {
  // The preamble makes the reader search for its first delimiter. The file content holds a CRLF
  // that starts no delimiter and a NUL, so the explicit length 6 is needed: a plain literal would
  // end at the NUL. The third part also has a file name and must not replace the second.
  const std::string body = "preamble\r\n" + Part("form-data; name=\"note\"", "hello") +
                           Part("form-data; name=\"file\"; filename=\"dir/a.zip\"", std::string("PK\r\n\0x", 6)) +
                           Part("form-data; name=\"other\"; filename=\"b.zip\"", "later") + "--XyZ--\r\n";
  MultipartFile f;
  std::string err;
  ASSERT_TRUE(ReadFirstFilePart(kType, body, &f, &err)) << err;
  EXPECT_EQ(f.field_name, "file");
  EXPECT_EQ(f.filename, "dir/a.zip");
  EXPECT_TRUE(f.has_plain_filename);
  EXPECT_EQ(f.body, std::string_view("PK\r\n\0x", 6));
}

// Both parts are returned with true, since judging the field name or a missing plain filename is
// left to the caller.
TEST(MultipartForm, FilePartWithoutPlainFilenameOrOtherName) {
  MultipartFile f;
  std::string err;
  ASSERT_TRUE(ReadFirstFilePart(kType, Part("form-data; name=\"file\"; filename*=UTF-8''a.zip", "x") + "--XyZ--",
                                &f, &err));
  EXPECT_FALSE(f.has_plain_filename);
  ASSERT_TRUE(ReadFirstFilePart(kType, Part("form-data; name=\"upload\"; filename=a.zip", "x") + "--XyZ--", &f, &err));
  EXPECT_EQ(f.field_name, "upload");
}

TEST(MultipartForm, MalformedBodiesRefused) {
  const std::string ok_part = Part("form-data; name=\"file\"; filename=\"a.zip\"", "x");
  const std::string cases[] = {
      "",
      "no boundary at all",
      Part("form-data; name=\"note\"", "x") + "--XyZ--\r\n",  // no file part
      "--XyZ\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a.zip\"\r\n\r\ntruncated",
      "--XyZ\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a.zip\"\r\n",  // headers not ended
      "--XyZ\r\nContent-Type: x\r\n\r\nbody\r\n--XyZ--",                                // no disposition
      "--XyZ\r\nContent-Disposition: attachment; filename=\"a.zip\"\r\n\r\nx\r\n--XyZ--",
      "--XyZ\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a.zip\r\n\r\nx\r\n--XyZ--",
      "--XyZ\r\nContent-Disposition: form-data; name=file; name=x; filename=a\r\n\r\nx\r\n--XyZ--",
      "--XyZ\r\nContent-Disposition: form-data; name=file\r\n filename=a\r\n\r\nx\r\n--XyZ--",  // folded
      "--XyZ\r\nContent-Disposition: form-data\r\nContent-Disposition: form-data; filename=a\r\n\r\nx\r\n--XyZ--",
      "--XyZ\r\n" + std::string(kMaxPartHeaderBytes, 'h') + "\r\n\r\nx\r\n--XyZ--",
      "--XyZx\r\nContent-Disposition: form-data; name=file; filename=a\r\n\r\nx\r\n--XyZ--",  // boundary line
  };
  for (const auto& body : cases) {
    // A new err for each case, so the text found after the call comes from that call.
    MultipartFile f;
    std::string err;
    EXPECT_FALSE(ReadFirstFilePart(kType, body, &f, &err)) << body.substr(0, 80);
    EXPECT_FALSE(err.empty());
  }
  std::string many = "--XyZ\r\nContent-Disposition: form-data; name=file; filename=a\r\n";
  // With the Content-Disposition line this makes 17 header lines, one more than kMaxPartHeaders.
  for (size_t i = 0; i < kMaxPartHeaders; ++i) many += "X-A: b\r\n";
  many += "\r\nx\r\n--XyZ--";
  MultipartFile f;
  std::string err;
  EXPECT_FALSE(ReadFirstFilePart(kType, many, &f, &err));
  // The body is complete and has a file part, so the refusal comes from the media type alone.
  EXPECT_FALSE(ReadFirstFilePart("application/zip", ok_part + "--XyZ--", &f, &err));
}

// The empty output marks a refused name. Backslashes are refused and not treated as separators, so
// a Windows path gives "" and not its last component; non-ASCII names pass unchanged.
TEST(MultipartForm, SafeUploadFileName) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"a.zip", "a.zip"},       {"/etc/x/a.zip", "a.zip"}, {"../../a.zip", "a.zip"}, {"a..zip", ""},
      {"..", ""},               {"dir/..", ""},            {"", ""},                 {"dir/", ""},
      {"C:\\tmp\\a.zip", ""},   {"a\\b", ""},              {".", ""},                {"结算 20250102.zip", "结算 20250102.zip"},
  };
  for (const auto& c : cases) EXPECT_EQ(SafeUploadFileName(c.in), c.out) << c.in;
  // The length 3 keeps the NUL inside the string; without it the name would be just "a".
  EXPECT_EQ(SafeUploadFileName(std::string("a\0b", 3)), "");
}

}  // namespace
}  // namespace hwlib

// Blocking HTTP helpers on libcurl for start-up downloads and one-off requests.
// TLS peer and host-name verification are always on. Results are libcurl result codes
// (0 = success).
#pragma once

#include <cstddef>
#include <string>

namespace lm {

// Prepares libcurl's process-wide state; idempotent and thread-safe. Every helper here
// calls it, so callers need not.
void HttpGlobalInit();

// GETs `url` (http, https or file) and appends the body to *out. Statuses of 400 and above
// fail the transfer and leave *out as it was. Gives up after 60 seconds.
int HttpDownloadToString(const char* url, std::string* out);

// GETs `url` (http, https or file) into the file at `path`. The body goes to a temporary
// file beside it that replaces `path` only when the transfer succeeded, so a failed download
// leaves an existing file intact. Returns CURLE_WRITE_ERROR when the file cannot be written.
int HttpDownloadToFile(const char* url, const char* path);

// One request (http or https) with `method` ("GET", "POST" or any custom verb), the non-null
// entries among the first `header_count` of `headers`, and `body` when non-null and
// non-empty. Appends the response body to *response and stores the HTTP status in *status
// (each when non-null); error statuses do not fail the call. 30-second limit. Returns 43
// (bad argument) for a null method or url.
int HttpRequest(const char* method, const char* url, const char* const* headers, int header_count,
                const char* body, std::string* response, int* status);

// libcurl write callback: appends size * count bytes to the std::string at `target`;
// returns 0 (abort) for a null target.
size_t WriteToString(void* data, size_t size, size_t count, void* target);

}  // namespace lm

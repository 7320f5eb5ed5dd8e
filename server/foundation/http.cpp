#include "foundation/http.h"

#include <curl/curl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <random>

namespace lm {

namespace {

constexpr long kDownloadTimeoutSeconds = 60;
constexpr long kRequestTimeoutSeconds = 30;
constexpr long kConnectTimeoutSeconds = 10;

struct EasyFree {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
using EasyHandle = std::unique_ptr<CURL, EasyFree>;

struct SlistFree {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

EasyHandle NewHandle(const char* protocols) {
  HttpGlobalInit();
  EasyHandle curl(curl_easy_init());
  if (!curl) return curl;
  CURL* h = curl.get();
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 1L);
  curl_easy_setopt(h, CURLOPT_VERBOSE, 0L);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, protocols);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
  return curl;
}

void SetDownloadOptions(CURL* h, const char* url) {
  curl_easy_setopt(h, CURLOPT_URL, url);
  curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(h, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(h, CURLOPT_TIMEOUT, kDownloadTimeoutSeconds);
}

}  // namespace

void HttpGlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_ALL); });
}

size_t WriteToString(void* data, size_t size, size_t count, void* target) {
  if (target == nullptr) return 0;
  size_t bytes = size * count;
  static_cast<std::string*>(target)->append(static_cast<const char*>(data), bytes);
  return bytes;
}

int HttpDownloadToString(const char* url, std::string* out) {
  if (url == nullptr || out == nullptr) return CURLE_BAD_FUNCTION_ARGUMENT;
  EasyHandle curl = NewHandle("http,https,file");
  if (!curl) return CURLE_FAILED_INIT;
  // The body is collected apart so that a transfer failing half-way adds nothing to *out.
  std::string body;
  SetDownloadOptions(curl.get(), url);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, WriteToString);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &body);
  CURLcode result = curl_easy_perform(curl.get());
  if (result == CURLE_OK) out->append(body);
  return result;
}

int HttpDownloadToFile(const char* url, const char* path) {
  if (url == nullptr || path == nullptr) return CURLE_BAD_FUNCTION_ARGUMENT;
  EasyHandle curl = NewHandle("http,https,file");
  if (!curl) return CURLE_FAILED_INIT;

  std::filesystem::path target(path);
  std::filesystem::path temp = target;
  temp += ".tmp-" + std::to_string(getpid()) + "-" + std::to_string(std::random_device{}());
  // "x": never write through a file or link that is already there.
  FILE* file = std::fopen(temp.c_str(), "wbx");
  if (file == nullptr) return CURLE_WRITE_ERROR;
  SetDownloadOptions(curl.get(), url);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, file);
  CURLcode result = curl_easy_perform(curl.get());
  if (std::fclose(file) != 0 && result == CURLE_OK) result = CURLE_WRITE_ERROR;

  std::error_code ec;
  if (result == CURLE_OK) {
    std::filesystem::rename(temp, target, ec);
    if (ec) result = CURLE_WRITE_ERROR;
  }
  if (result != CURLE_OK) std::filesystem::remove(temp, ec);
  return result;
}

int HttpRequest(const char* method, const char* url, const char* const* headers, int header_count,
                const char* body, std::string* response, int* status) {
  if (method == nullptr || url == nullptr) return CURLE_BAD_FUNCTION_ARGUMENT;
  EasyHandle curl = NewHandle("http,https");
  if (!curl) return CURLE_FAILED_INIT;
  CURL* h = curl.get();
  curl_easy_setopt(h, CURLOPT_URL, url);
  std::string verb(method);
  if (verb == "POST") {
    curl_easy_setopt(h, CURLOPT_POST, 1L);
  } else if (verb != "GET") {
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method);
  }
  curl_easy_setopt(h, CURLOPT_TIMEOUT, kRequestTimeoutSeconds);

  std::unique_ptr<curl_slist, SlistFree> header_list;
  for (int i = 0; headers != nullptr && i < header_count; ++i) {
    if (headers[i] == nullptr) continue;
    curl_slist* appended = curl_slist_append(header_list.get(), headers[i]);
    if (appended == nullptr) return CURLE_OUT_OF_MEMORY;
    header_list.release();
    header_list.reset(appended);
  }
  if (header_list) curl_easy_setopt(h, CURLOPT_HTTPHEADER, header_list.get());

  if (body != nullptr && body[0] != '\0') {
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, body);
    // A body alone would turn the request into a POST.
    if (verb == "GET") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, "GET");
  } else if (verb == "POST") {
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE, 0L);
  }
  if (response != nullptr) {
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, WriteToString);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, response);
  } else {
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, +[](char*, size_t size, size_t count, void*) { return size * count; });
  }

  CURLcode result = curl_easy_perform(h);
  if (status != nullptr) {
    long code = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code);
    *status = static_cast<int>(code);
  }
  return result;
}

}  // namespace lm

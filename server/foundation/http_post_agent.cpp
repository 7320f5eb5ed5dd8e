#include "foundation/http_post_agent.h"

#include <curl/curl.h>
#include <cctype>

#include <boost/lockfree/spsc_queue.hpp>

#include "foundation/http.h"
#include "serialize/serializer.h"

namespace lm {

namespace {

constexpr size_t kRingCapacity = 100;
constexpr int kMaxRedirects = 5;

class AppNotifySerializer : public brisk_serialize::Serializer<AppNotifySerializer> {
 public:
  void DefineStruct(AppNotify& n) {
    AddItem(n.device_brand, "device_brand");
    AddItem(n.device_id, "device_id");
    AddItem(n.channel_id, "channel_id");
    AddItem(n.account_id, "account_id");
    AddItem(n.body, "body");
    AddItem(n.type, "type");
  }
};

size_t Discard(char*, size_t size, size_t count, void*) { return size * count; }

// Scheme, host and port of `url`, or an empty string when it does not parse.
std::string Origin(const std::string& url) {
  CURLU* parsed = curl_url();
  if (parsed == nullptr) return {};
  std::string origin;
  if (curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
    char* scheme = nullptr;
    char* host = nullptr;
    char* port = nullptr;
    if (curl_url_get(parsed, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
        curl_url_get(parsed, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
        curl_url_get(parsed, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK) {
      origin = std::string(scheme) + "://" + host + ":" + port;
      for (char& c : origin) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    curl_free(scheme);
    curl_free(host);
    curl_free(port);
  }
  curl_url_cleanup(parsed);
  return origin;
}

}  // namespace

struct HttpPostAgent::Channel {
  boost::lockfree::spsc_queue<std::string, boost::lockfree::capacity<kRingCapacity>> ring;
  // Carries the worker's transfers and pauses; curl_multi_wakeup interrupts either.
  CURLM* multi = nullptr;
};

HttpPostAgent::HttpPostAgent(std::chrono::milliseconds interval, Pause pause)
    : channel_(std::make_unique<Channel>()), interval_(interval), pause_(std::move(pause)) {
  HttpGlobalInit();
  channel_->multi = curl_multi_init();
}

HttpPostAgent::~HttpPostAgent() {
  Stop();
  if (channel_->multi != nullptr) curl_multi_cleanup(channel_->multi);
}

void HttpPostAgent::Start(const std::string& url) {
  url_ = url;
  running_ = true;
  worker_ = std::thread([this] { Run(); });
}

void HttpPostAgent::Post(const std::string& text) { channel_->ring.push(text); }

void HttpPostAgent::PostNotify(const AppNotify& notify) {
  AppNotify copy = notify;
  AppNotifySerializer serializer;
  serializer.FromVar(copy);
  std::string text;
  serializer.ToString(&text);
  Post(text);
}

void HttpPostAgent::Stop() {
  running_ = false;
  if (channel_->multi != nullptr) curl_multi_wakeup(channel_->multi);
  if (worker_.joinable()) worker_.join();
}

void HttpPostAgent::Run() {
  while (running_) {
    std::string text;
    if (channel_->ring.pop(text)) HttpPost(text);
    if (!(pause_ ? pause_(interval_) && running_ : WaitInterval())) break;
  }
}

// Pauses one interval; returns early, false, when Stop wakes the worker.
bool HttpPostAgent::WaitInterval() {
  auto deadline = std::chrono::steady_clock::now() + interval_;
  while (running_) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return true;
    if (channel_->multi == nullptr) {
      std::this_thread::sleep_for(left);
      continue;
    }
    curl_multi_poll(channel_->multi, nullptr, 0, static_cast<int>(left.count()), nullptr);
  }
  return false;
}

void HttpPostAgent::HttpPost(const std::string& text) {
  if (channel_->multi == nullptr) return;
  const std::string origin = Origin(url_);
  std::string target = url_;
  // Redirects are followed only within the origin of the configured URL, so a redirect can
  // never hand the notification to another host.
  for (int hop = 0; hop <= kMaxRedirects && running_; ++hop) {
    CURL* curl = curl_easy_init();
    if (curl == nullptr) return;
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
    curl_easy_setopt(curl, CURLOPT_URL, target.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, text.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(text.size()));
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "gzip");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 5L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 10L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1000L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, 10L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Discard);

    curl_multi_add_handle(channel_->multi, curl);
    int still_running = 1;
    while (running_) {
      if (curl_multi_perform(channel_->multi, &still_running) != CURLM_OK || still_running == 0) break;
      curl_multi_poll(channel_->multi, nullptr, 0, 1000, nullptr);
    }
    bool finished = still_running == 0;
    long status = 0;
    char* location = nullptr;
    std::string next;
    if (finished) {
      curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
      if (status >= 300 && status < 400 &&
          curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location != nullptr) {
        next = location;
      }
    }
    curl_multi_remove_handle(channel_->multi, curl);
    curl_easy_cleanup(curl);
    curl_slist_free_all(headers);

    if (next.empty() || origin.empty() || Origin(next) != origin) return;
    target = next;
  }
}

}  // namespace lm

#include "gateway/kdp_log_replayer.h"

#include <rapidjson/document.h>

#include <istream>

#include <boost/iostreams/device/file.hpp>
#include <boost/iostreams/filter/lzma.hpp>
#include <boost/iostreams/filtering_stream.hpp>

#include "base/date_time.h"
#include "gateway/kdp_service_impl.h"
#include "serialize/json_guard.h"
#include "serialize/json_text.h"

namespace hwlib::future::kdp {

struct LogReplayer::Input {
  boost::iostreams::filtering_istream in;
};

LogReplayer::LogReplayer() = default;
LogReplayer::~LogReplayer() = default;

void LogReplayer::OpenLogFile(const std::string& path, KdpServiceImpl* service) {
  service_ = service;
  input_ = std::make_unique<Input>();
  try {
    input_->in.push(boost::iostreams::lzma_decompressor(boost::iostreams::lzma::default_compression, 4096));
    input_->in.push(boost::iostreams::file_source(path, std::ios::binary));
  } catch (const std::exception&) {
    input_->in.setstate(std::ios::failbit);
  }
}

std::string LogReplayer::LogLineToSpiMessage(const std::string& line, int64_t* time_ns) {
  rapidjson::Document doc;
  std::string_view text = line;
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  // Log lines carry what the remote trade server sent: parsed with the same guard.
  if (!brisk_serialize::ParseGuarded(text, &doc, nullptr) || !doc.IsObject()) return std::string();
  auto msg = doc.FindMember("msg");
  if (msg == doc.MemberEnd() || !msg->value.IsString() ||
      std::string_view(msg->value.GetString(), msg->value.GetStringLength()) != "received message") {
    return std::string();
  }
  auto content = doc.FindMember("content");
  auto time = doc.FindMember("time");
  if (content == doc.MemberEnd() || time == doc.MemberEnd() || !time->value.IsString()) {
    return std::string();
  }
  int64_t t = DateTimeStringToEpochNano(time->value.GetString());
  if (t == -1) return std::string();
  rapidjson::Value* value = &content->value;
  // The service logs the received text as a JSON string; a record written with the
  // message embedded as a value is read as well.
  rapidjson::Document inner;
  if (value->IsString()) {
    if (!brisk_serialize::ParseGuarded(std::string_view(value->GetString(), value->GetStringLength()), &inner,
                                       nullptr)) {
      return std::string();
    }
    value = &inner;
  }
  *time_ns = t;
  return brisk_serialize::JsonText(*value);
}

void LogReplayer::ProcessUntil(int64_t step_ns) {
  if (clock_ != 0) clock_ += step_ns;
  while (true) {
    if (!pending_.empty()) {
      if (clock_ == 0) {
        clock_ = pending_time_;
      } else if (clock_ < pending_time_) {
        MockDateTime(clock_);
        return;
      }
      MockDateTime(clock_);
      std::string text = std::move(pending_);
      pending_.clear();
      if (service_) service_->ProcessMsg(text);
    }
    if (!input_) return;
    std::string line;
    try {
      if (!std::getline(input_->in, line)) return;
    } catch (const std::exception&) {
      input_->in.setstate(std::ios::failbit);
      return;
    }
    int64_t t = 0;
    pending_ = LogLineToSpiMessage(line, &t);
    pending_time_ = t;
  }
}

}  // namespace hwlib::future::kdp

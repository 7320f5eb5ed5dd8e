#include "jotlog/log_file.h"

#include <boost/iostreams/device/file.hpp>
#include <boost/iostreams/filter/lzma.hpp>
#include <boost/iostreams/filtering_stream.hpp>
#include <fstream>

namespace jotlog {

struct LogFile::State {
  boost::iostreams::filtering_ostream out;
};

LogFile::LogFile() = default;

LogFile::~LogFile() { Close(); }

bool LogFile::Open(const std::string& path, bool compress, std::string* error) {
  Close();
  std::ofstream probe(path, std::ios::binary | std::ios::trunc);
  if (!probe) {
    if (error) *error = "cannot open log file " + path;
    return false;
  }
  probe.close();
  auto state = std::make_unique<State>();
  if (compress) state->out.push(boost::iostreams::lzma_compressor());
  state->out.push(boost::iostreams::file_sink(path, std::ios::binary | std::ios::trunc));
  state_ = std::move(state);
  return true;
}

std::ostream* LogFile::stream() { return state_ ? &state_->out : nullptr; }

void LogFile::Close() {
  if (!state_) return;
  state_->out.flush();
  state_->out.reset();  // pops the chain: the lzma filter writes its end of stream
  state_.reset();
}

}  // namespace jotlog

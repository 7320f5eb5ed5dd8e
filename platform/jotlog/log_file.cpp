#include "jotlog/log_file.h"

#include "jotlog/journal_file.h"

#include <fcntl.h>
#include <lzma.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <ostream>
#include <streambuf>

namespace jotlog {
namespace {

// An xz stream over a file. Compressed bytes reach the file as the encoder gives them; a sync
// that finds data older than the block age not yet in a complete block ends the block
// (LZMA_FULL_FLUSH), so a process killed at any moment leaves a file that decodes up to its
// last second or so.
class XzBuf : public std::streambuf {
 public:
  // xz's preset 2: a restart copies every replayed line to the log and waits for the encoder,
  // which at the default preset 6 takes several times the CPU per byte for about the same file
  // on the log's repetitive text. Every preset decodes alike: files written at 6 stay readable.
  static constexpr uint32_t kPreset = 2;

  ~XzBuf() override { Finish(); }

  bool Open(const std::string& path, std::chrono::milliseconds block_age, std::string* error) {
    block_age_ = block_age;
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd_ < 0) {
      if (error) *error = "cannot open log file " + path;
      return false;
    }
    if (lzma_easy_encoder(&strm_, kPreset, LZMA_CHECK_CRC64) != LZMA_OK) {
      if (error) *error = "cannot start the xz encoder for " + path;
      ::close(fd_);
      fd_ = -1;
      return false;
    }
    return true;
  }

  // Ends the xz stream and closes the file.
  void Finish() {
    if (fd_ < 0) return;
    Encode(LZMA_FINISH);
    lzma_end(&strm_);
    ::close(fd_);
    fd_ = -1;
  }

 protected:
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    const char ch = traits_type::to_char_type(c);
    return xsputn(&ch, 1) == 1 ? c : traits_type::eof();
  }

  std::streamsize xsputn(const char* s, std::streamsize n) override {
    if (fd_ < 0) return 0;
    if (n <= 0) return 0;
    if (in_.empty() && !dirty_) dirty_since_ = std::chrono::steady_clock::now();
    in_.append(s, static_cast<size_t>(n));
    dirty_ = true;
    if (in_.size() >= kChunk && !Encode(LZMA_RUN)) return 0;
    return n;
  }

  int sync() override {
    if (fd_ < 0) return -1;
    if (!Encode(LZMA_RUN)) return -1;
    if (dirty_ && std::chrono::steady_clock::now() - dirty_since_ >= block_age_) {
      if (!Encode(LZMA_FULL_FLUSH)) return -1;
      dirty_ = false;
    }
    return 0;
  }

 private:
  static constexpr size_t kChunk = 1 << 16;

  // Feeds the buffered input to the encoder with action and writes what comes out.
  bool Encode(lzma_action action) {
    // Nothing to feed: the encoder would make no progress, and a second such call in a row
    // answers LZMA_BUF_ERROR, which would fail an idle flush and with it the next write.
    if (action == LZMA_RUN && in_.empty()) return true;
    strm_.next_in = reinterpret_cast<const uint8_t*>(in_.data());
    strm_.avail_in = in_.size();
    bool ok = true;
    for (;;) {
      uint8_t out[kChunk];
      strm_.next_out = out;
      strm_.avail_out = sizeof out;
      const lzma_ret ret = lzma_code(&strm_, action);
      const size_t produced = sizeof out - strm_.avail_out;
      if (produced > 0 && !WriteAll(out, produced)) ok = false;
      if (ret == LZMA_STREAM_END) break;
      if (ret != LZMA_OK) {
        ok = false;
        break;
      }
      // A flush or finish goes on until the encoder says it is done (LZMA_STREAM_END).
      if (action == LZMA_RUN && strm_.avail_in == 0 && strm_.avail_out != 0) break;
    }
    in_.clear();
    return ok;
  }

  bool WriteAll(const uint8_t* data, size_t n) {
    return jotlog::WriteAll(fd_, std::string_view(reinterpret_cast<const char*>(data), n));
  }

  int fd_ = -1;
  lzma_stream strm_ = LZMA_STREAM_INIT;
  std::string in_;
  bool dirty_ = false;
  std::chrono::steady_clock::time_point dirty_since_;
  std::chrono::milliseconds block_age_{0};
};

}  // namespace

struct LogFile::State {
  std::ofstream plain;
  XzBuf xz;
  std::unique_ptr<std::ostream> xz_stream;
};

LogFile::LogFile() = default;

LogFile::~LogFile() { Close(); }

bool LogFile::Open(const std::string& path, bool compress, std::string* error,
                   std::chrono::milliseconds block_age) {
  Close();
  auto state = std::make_unique<State>();
  if (compress) {
    if (!state->xz.Open(path, block_age, error)) return false;
    state->xz_stream = std::make_unique<std::ostream>(&state->xz);
  } else {
    state->plain.open(path, std::ios::binary | std::ios::trunc);
    if (!state->plain) {
      if (error) *error = "cannot open log file " + path;
      return false;
    }
  }
  state_ = std::move(state);
  return true;
}

std::ostream* LogFile::stream() {
  if (!state_) return nullptr;
  return state_->xz_stream ? state_->xz_stream.get() : static_cast<std::ostream*>(&state_->plain);
}

void LogFile::Close() {
  if (!state_) return;
  if (state_->xz_stream) {
    state_->xz_stream->flush();
    state_->xz.Finish();
  } else {
    state_->plain.close();
  }
  state_.reset();
}

}  // namespace jotlog

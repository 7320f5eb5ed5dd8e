#include "journal/journal_checkpoint.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <chrono>

#include "jotlog/journal_file.h"
#include "journal/journal_format.h"

namespace lm {

CheckpointWriter::CheckpointWriter(int trading_day, const std::string& status, int64_t transfers, uint64_t from,
                                   size_t records) {
  text_.reserve(256 * (records + 2));
  // Read as a status load: the replay collects the records and loads them with SetStatus,
  // which rebuilds what the views derive.
  rapidjson::StringBuffer head;
  rapidjson::Writer<rapidjson::StringBuffer> w(head);
  w.StartObject();
  w.Key(kWriterMember);
  w.String(kFrontCoreTag);
  w.Key(kKindMember);
  w.String(kStatusLoadMessage);
  w.Key(kTradingDayMember);
  w.Int(trading_day);
  w.Key(kStatusMember);
  w.String(status.data(), static_cast<rapidjson::SizeType>(status.size()));
  w.Key(kTransfersHeldMember);
  w.Int64(transfers);
  w.Key(kCheckpointMember);
  w.Bool(true);
  w.Key(kCheckpointFromMember);
  w.Uint64(from);
  w.EndObject();
  text_.append(head.GetString(), head.GetSize()).push_back('\n');
}

void CheckpointWriter::Record(const char* kind, const char* key, const std::string& form, const char* more,
                              const std::string& extra) {
  // The forms are objects' text already: appended as they are, nothing to escape.
  text_.append("{\"").append(kWriterMember).append("\":\"").append(kFrontCoreTag).append("\",\"");
  text_.append(kKindMember).append("\":\"").append(kind).append("\",\"").append(key).append("\":");
  text_.append(form).append(more);
  text_.append(",\"").append(kJournalExtraKey).append("\":").append(extra.empty() ? "{}" : extra).append("}\n");
}

void CheckpointWriter::Snap(const char* kind, const std::string& form, const std::string& extra) {
  Record(kind, kSnapKey, form, "", extra);
}

void CheckpointWriter::EndState() {
  text_.append("{\"").append(kWriterMember).append("\":\"").append(kFrontCoreTag).append("\",\"");
  text_.append(kKindMember).append("\":\"").append(kStatusEndMessage).append("\"}\n");
}

void CheckpointWriter::WaitingTrade(const std::string& form, const std::string& extra) {
  const std::string more = std::string(",\"") + kSkipMember + "\":false";
  Record(kTradeInputMessage, kInputKey, form, more.c_str(), extra);
}

void JournalCheckpoints::StateOnFile(uint64_t committed) {
  last_ = committed;
  last_size_ = 0;
  state_ = State::kIdle;
}

JournalCheckpoints::Build JournalCheckpoints::AfterCommit(const Take& take, uint64_t committed, int64_t* take_ns) {
  if (state_ == State::kAppended) {
    // The checkpoint's unit is on file now.
    last_size_ = committed - appended_at_;
    state_ = State::kIdle;
    return {};
  }
  // The records since the last state, less the last checkpoint's own unit.
  const uint64_t since = committed - last_ - std::min(committed - last_, last_size_);
  if (state_ != State::kIdle || every_ == 0 || since < std::max(every_, last_size_)) return {};
  const auto begin = std::chrono::steady_clock::now();
  Build build = take(committed);
  if (take_ns) {
    *take_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - begin).count();
  }
  if (!build) return {};
  last_ = committed;
  state_ = State::kBuilding;
  return build;
}

void JournalCheckpoints::Append(jotlog::JournalFile& journal, std::string text) {
  appended_at_ = journal.CommittedBytes();
  // Every line is a record; the count only fills the unit's end line.
  const size_t records = static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
  journal.AppendLines(std::move(text), records);
  state_ = State::kAppended;
}

}  // namespace lm

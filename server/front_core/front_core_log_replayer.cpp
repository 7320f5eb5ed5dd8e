#include "front_core/front_core_log_replayer.h"

#include <rapidjson/document.h>

#include <boost/iostreams/device/file.hpp>
#include <boost/iostreams/filter/lzma.hpp>
#include <boost/iostreams/filtering_stream.hpp>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string_view>

#include "front_core/front_core_json.h"
#include "front_core/front_core_json_value.h"
#include "front_core/journal_extra.h"
#include "serialize/json_guard.h"

namespace lm {
namespace {

using Doc = rapidjson::Document;

std::string StringMember(const Doc& doc, const char* key) {
  auto it = doc.FindMember(key);
  if (it == doc.MemberEnd() || !it->value.IsString()) return {};
  return std::string(it->value.GetString(), it->value.GetStringLength());
}

bool HasStringMember(const Doc& doc, const char* key) {
  auto it = doc.FindMember(key);
  return it != doc.MemberEnd() && it->value.IsString();
}

int64_t IntMember(const Doc& doc, const char* key) {
  auto it = doc.FindMember(key);
  if (it == doc.MemberEnd()) return 0;
  if (it->value.IsInt64()) return it->value.GetInt64();
  if (it->value.IsNumber()) return static_cast<int64_t>(it->value.GetDouble());
  return 0;
}

bool IsXz(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  char magic[6] = {};
  in.read(magic, sizeof magic);
  return in.gcount() == 6 && std::memcmp(magic, "\xFD" "7zXZ\0", 6) == 0;
}

// The text of a string member, parsed in place from the line: zero-terminated and free to
// overwrite (the line is not read again). Null when there is no such string member.
char* InsituString(const Doc& doc, const char* key) {
  auto it = doc.FindMember(key);
  if (it == doc.MemberEnd() || !it->value.IsString()) return nullptr;
  return const_cast<char*>(it->value.GetString());
}

// A record parsed from its form, with the journal's extra fields when present. Journals write
// the form (and the extra fields) as an object; older logs hold its text as a string.
template <typename T>
std::shared_ptr<T> ParseRecord(const Doc& doc, const char* key) {
  auto record = std::make_shared<T>();
  auto form = doc.FindMember(key);
  if (form != doc.MemberEnd()) {
    if (form->value.IsObject()) {
      FromFrontCoreJsonValue(form->value, record.get());
    } else if (char* text = InsituString(doc, key)) {
      FromFrontCoreJsonInsitu(text, record.get());
    }
  }
  auto extra = doc.FindMember(kJournalExtraKey);
  if (extra != doc.MemberEnd()) {
    if (extra->value.IsObject()) {
      ApplyJournalExtraValue(extra->value, record.get());
    } else if (char* text = InsituString(doc, kJournalExtraKey)) {
      ApplyJournalExtraInsitu(text, record.get());
    }
  }
  return record;
}

}  // namespace

class FrontCoreLogReplayer::Replay {
 public:
  Replay(FrontCore& core, bool replay_transfers) : core_(core), replay_transfers_(replay_transfers) {}

  // True when the line was a journal record this replay acts on.
  bool Line(std::string& line) {
    if (line.size() >= 3 && std::memcmp(line.data(), "\xEF\xBB\xBF", 3) == 0) line.erase(0, 3);
    // Parsed in place, into a pool that is reused line after line.
    doc_.SetNull();
    pool_.Clear();
    Doc& doc = doc_;
    // A line is read like any outside text: a corrupt or planted one must not exhaust the stack.
    if (!brisk_serialize::ParseGuardedInsitu<rapidjson::kParseNanAndInfFlag>(line.data(), &doc, nullptr) ||
        !doc.IsObject() || !HasStringMember(doc, "msg")) {
      return false;
    }
    // The message names the record: compared in place, no copy.
    const auto& msg_value = doc.FindMember("msg")->value;
    const std::string_view msg(msg_value.GetString(), msg_value.GetStringLength());
    // A checkpoint holds the state the records before it gave (as of the moment it was taken,
    // which may lie before where it was written): read only where a replay begins with it.
    if (in_checkpoint_) {
      if (msg == "end_set_status_log_replay") in_checkpoint_ = false;
      return true;
    }
    if (msg == kStatusLoadMessage && began_ && IsCheckpoint(doc)) {
      in_checkpoint_ = true;
      return true;
    }
    began_ = true;
    // Between a status start and end the core journals its own input of the snapshot's
    // accounts: setting the status at the end inputs them again, so acting on them here too
    // would add an input before the status (and one more line to every later replay).
    if (in_status_ && msg.rfind("replay_", 0) == 0) return true;
    if (msg == kStatusLoadMessage) {
      in_status_ = true;
      trading_day_ = static_cast<int>(IntMember(doc, "trading_day"));
      status_text_ = StringMember(doc, "status");
      snap_ = std::make_shared<FrontCoreSnap>();
      snap_->transfers_held = IntMember(doc, kTransfersHeldMember);
      accounts_.clear();
      positions_.clear();
      orders_.clear();
      trades_.clear();
      exec_orders_.clear();
      notices_.clear();
    } else if (msg == "order_snap") {
      Keep(&orders_, ParseRecord<LmOrder>(doc, "snap_log"));
    } else if (msg == "trade_snap") {
      Keep(&trades_, ParseRecord<LmTrade>(doc, "snap_log"));
    } else if (msg == "account_snap") {
      Keep(&accounts_, ParseRecord<LmAccount>(doc, "snap_log"));
    } else if (msg == "position_snap") {
      Keep(&positions_, ParseRecord<LmPosition>(doc, "snap_log"));
    } else if (msg == "exec_order_snap") {
      Keep(&exec_orders_, ParseRecord<LmExecOrder>(doc, "snap_log"));
    } else if (msg == "notice_snap") {
      Keep(&notices_, ParseRecord<LmNotice>(doc, "snap_log"));
    } else if (msg == "end_set_status_log_replay") {
      in_status_ = false;
      CoreStatus status = CoreStatus::NOT_INITED;
      ParseJournalWord(status_text_, &status);
      Fill(accounts_, &snap_->accounts);
      Fill(positions_, &snap_->positions);
      Fill(orders_, &snap_->orders);
      Fill(trades_, &snap_->trades);
      Fill(exec_orders_, &snap_->exec_orders);
      Fill(notices_, &snap_->notices);
      core_.SetStatus(trading_day_, status, snap_);
    } else if (msg == "replay_account") {
      auto r = ParseRecord<LmAccount>(doc, "input_content");
      core_.InputAccount(r->GetKey(), [r](std::shared_ptr<LmAccount> a) { *a = std::move(*r); }, Skip(doc));
    } else if (msg == "replay_position") {
      auto r = ParseRecord<LmPosition>(doc, "input_content");
      core_.InputPosition(r->GetKey(), [r](std::shared_ptr<LmPosition> p) { *p = std::move(*r); }, Skip(doc));
    } else if (msg == "replay_trade") {
      auto r = ParseRecord<LmTrade>(doc, "input_content");
      core_.InputTrade(r->GetKey(), [r](std::shared_ptr<LmTrade>& t) { *t = std::move(*r); }, Skip(doc));
    } else if (msg == "replay_order") {
      auto r = ParseRecord<LmOrder>(doc, "input_content");
      core_.InputOrder(r->GetKey(), [r](std::shared_ptr<LmOrder>& o) { *o = std::move(*r); }, Skip(doc));
    } else if (msg == "replay_exec_order") {
      auto r = ParseRecord<LmExecOrder>(doc, "input_content");
      core_.InputExecOrder(r->GetKey(), [r](std::shared_ptr<LmExecOrder> e) { *e = std::move(*r); }, Skip(doc));
    } else if (msg == "replay_notice") {
      auto r = ParseRecord<LmNotice>(doc, "input_content");
      core_.InputNotice(r->GetKey(), [r](std::shared_ptr<LmNotice> n) { *n = std::move(*r); });
    } else if (msg == "replay_transfer") {
      if (!replay_transfers_) return false;
      hwlib::future::TransferMoney transfer("");
      auto form = doc.FindMember("input_content");
      if (form != doc.MemberEnd() && form->value.IsObject()) {
        FromFrontCoreJsonValue(form->value, &transfer);
      } else {
        FromFrontCoreJson(StringMember(doc, "input_content"), &transfer);
      }
      core_.InputTransfer(transfer, IntMember(doc, "lm_account_id"));
    } else if (msg == "replay_adjustcommission") {
      auto it = doc.FindMember("adjust_commission");
      const double amount = it != doc.MemberEnd() && it->value.IsNumber() ? it->value.GetDouble() : 0.0;
      core_.InputAdjustCommission(StringMember(doc, "adjustcommission_input"), amount);
    } else if (msg == "replay_margin") {
      hwlib::future::Direction direction{};
      hwlib::future::PositionHedgeType hedge{};
      ParseJournalWord(StringMember(doc, "direction"), &direction);
      ParseJournalWord(StringMember(doc, "hedge"), &hedge);
      core_.InputMargin(IntMember(doc, "group_id"), StringMember(doc, "margin_input"), direction, hedge);
    } else if (msg == "replay_commission") {
      hwlib::future::Direction direction{};
      hwlib::future::Offset offset{};
      ParseJournalWord(StringMember(doc, "direction"), &direction);
      ParseJournalWord(StringMember(doc, "offset"), &offset);
      core_.InputCommission(IntMember(doc, "group_id"), StringMember(doc, "commission_input"), direction, offset);
    } else {
      return false;
    }
    return true;
  }

 private:
  // Snapshot records by key: of two lines of one key the later holds, as it did in the core
  // that wrote them.
  template <typename T>
  using ByKey = std::map<std::string, std::shared_ptr<T>>;
  template <typename T>
  static void Keep(ByKey<T>* records, std::shared_ptr<T> record) {
    std::string key = record->GetKey();
    (*records)[std::move(key)] = std::move(record);
  }
  template <typename T>
  static void Fill(const ByKey<T>& records, SnapType<T>* set) {
    for (const auto& [key, record] : records) set->insert(record);
  }

  static bool IsCheckpoint(const Doc& doc) {
    auto it = doc.FindMember(kCheckpointMember);
    return it != doc.MemberEnd() && it->value.IsBool() && it->value.GetBool();
  }

  static bool Skip(const Doc& doc) {
    auto it = doc.FindMember("is_skip");
    return it != doc.MemberEnd() && it->value.IsBool() && it->value.GetBool();
  }

  FrontCore& core_;
  bool replay_transfers_;
  static constexpr size_t kPoolBytes = 64 * 1024;
  std::unique_ptr<char[]> pool_buffer_{new char[kPoolBytes]};
  rapidjson::MemoryPoolAllocator<> pool_{pool_buffer_.get(), kPoolBytes};
  Doc doc_{&pool_};
  std::shared_ptr<FrontCoreSnap> snap_ = std::make_shared<FrontCoreSnap>();
  ByKey<LmAccount> accounts_;
  ByKey<LmPosition> positions_;
  ByKey<LmOrder> orders_;
  ByKey<LmTrade> trades_;
  ByKey<LmExecOrder> exec_orders_;
  ByKey<LmNotice> notices_;
  int trading_day_ = 0;
  std::string status_text_;
  bool in_status_ = false;
  bool began_ = false;          // a record was acted on
  bool in_checkpoint_ = false;  // within a checkpoint passed over
};

FrontCoreLogReplayer::FrontCoreLogReplayer(std::shared_ptr<FrontCore> core, bool replay_transfers)
    : core_(std::move(core)), replay_(std::make_unique<Replay>(*core_, replay_transfers)) {}

FrontCoreLogReplayer::~FrontCoreLogReplayer() = default;

bool FrontCoreLogReplayer::ReplayLine(std::string& line) { return replay_->Line(line); }

bool FrontCoreLogReplayer::RePlay(const std::string& path, std::string* err) {
  auto fail = [err](const std::string& why) {
    if (err) *err = why;
    return false;
  };
  std::ifstream probe(path, std::ios::binary);
  if (!probe) return fail("cannot open " + path);
  probe.close();
  boost::iostreams::filtering_istream in;
  if (IsXz(path)) in.push(boost::iostreams::lzma_decompressor());
  in.push(boost::iostreams::file_source(path, std::ios::binary));
  Replay& replay = *replay_;
  size_t replayed = 0;
  try {
    std::string line;
    while (std::getline(in, line)) {
      if (replay.Line(line)) ++replayed;
    }
    if (in.bad()) return fail("cannot read " + path + ": read error");
  } catch (const std::exception& e) {
    return fail(std::string("cannot read ") + path + ": " + e.what());
  }
  if (replayed == 0) return fail("no journal record in " + path);
  return true;
}

}  // namespace lm

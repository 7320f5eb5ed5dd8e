#include "front_core/front_core_log_replayer.h"

#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string_view>

#include "front_core/account_helpers.h"
#include "front_core/front_core_json.h"
#include "front_core/front_core_json_value.h"
#include "front_core/journal_extra.h"
#include "jotlog/jotlog.h"
#include "journal/journal_format.h"
#include "journal/journal_reader.h"
#include "journal/journal_reader_json.h"

namespace lm {
namespace {

using Doc = rapidjson::Document;

// A record parsed from its form, with the journal's extra fields when present. Journals write
// the form (and the extra fields) as an object; older logs hold its text as a string. Null, with
// the reason in *why, when the form is missing or does not read.
template <typename T>
std::shared_ptr<T> ParseRecord(const Doc& doc, const char* key, std::string* why) {
  auto record = std::make_shared<T>();
  const RecordForm form = FindRecordForm(doc, key);
  bool read = false;
  if (form.object) {
    read = FromFrontCoreJsonValue(*form.object, record.get());
  } else if (form.text) {
    read = FromFrontCoreJsonInsitu(form.text, record.get());
  }
  if (!read) {
    *why = std::string("\"") + key + "\" does not hold a readable record";
    return nullptr;
  }
  const RecordForm extra = FindRecordForm(doc, kJournalExtraKey);
  if (extra.object) {
    ApplyJournalExtraValue(*extra.object, record.get());
  } else if (extra.text) {
    ApplyJournalExtraInsitu(extra.text, record.get());
  }
  return record;
}

// The record lines a replay reads most (a snapshot record or a record's input), read in one
// pass straight from the text into the record (Serializer::ReadText), no document built. Any
// line it does not take whole (another kind, an older form, a value read in a rarer way, a line
// the guarded parse may refuse) is read again through the document, which decides: this path
// takes only lines that the document reads alike.
class QuickLine {
 public:
  enum class Type { kOrder, kTrade, kAccount, kPosition, kExecOrder, kNotice };

  // True when line was read: kind(), type(), Take() and skip() tell what it holds.
  bool Read(const std::string& line) {
    record_.reset();
    kind_.clear();
    known_ = false;
    skip_ = false;
    std::string_view text = line;
    if (text.size() >= 3 && std::memcmp(text.data(), "\xEF\xBB\xBF", 3) == 0) text.remove_prefix(3);
    const char* const line_end = text.data() + text.size();  // the line's terminating zero
    brisk_serialize::JsonCursor c(text.data(), text.size());
    if (!c.Enter('{')) return false;
    std::string_view guess;  // the kind the form was read for before the kind member was met
    bool msg_seen = false, skip_seen = false, snap_seen = false, input_seen = false, extra_seen = false;
    const char* snap_at = nullptr;   // the first form of each key, when not read as it was met
    const char* input_at = nullptr;
    const char* extra_at = nullptr;  // the first extra, likewise
    for (bool first = true;; first = false) {
      std::string_view name;
      bool end;
      if (!c.Member(first, &name, &end)) return Fail();
      if (end) break;
      const bool snap = name == kSnapKey;
      if (name == kKindMember && !msg_seen) {
        msg_seen = true;
        std::string_view kind;
        if (!c.String(&kind)) return Fail();
        kind_.assign(kind);
        if (!guess.empty() && kind_ != guess) return Fail();
        known_ = TypeOf(kind_, &type_, &form_key_);
      } else if (name == kSkipMember && !skip_seen) {
        skip_seen = true;
        const char next = c.Next();
        if (!(next == 't' || next == 'f' ? c.Bool(&skip_) : c.Skip())) return Fail();
      } else if ((snap || name == kInputKey) && !(snap ? snap_seen : input_seen)) {
        (snap ? snap_seen : input_seen) = true;
        // An older form (the text as a string), or none: the document decides.
        if (c.Next() != '{') return Fail();
        // The journal writes the kind last, after the form: the kind read from the line's end
        // as text names the form's type, so that the form is read as it is met rather than
        // passed over and read again. Only a guess: the kind member must say the same.
        if (!msg_seen && guess.empty()) {
          guess = GuessKind(text);
          if (!TypeOf(guess, &type_, &form_key_)) guess = {};
          known_ = !guess.empty();
        }
        if (known_ && name == form_key_) {
          if (!ReadForm(c)) return Fail();
        } else {
          (snap ? snap_at : input_at) = c.at();
          if (!c.Skip()) return Fail();
        }
      } else if (name == kJournalExtraKey && !extra_seen) {
        extra_seen = true;
        if (c.Next() != '{') return Fail();
        if (record_) {
          if (!ApplyExtra(c)) return Fail();
        } else {
          extra_at = c.at();
          if (!c.Skip()) return Fail();
        }
      } else if (!c.Skip()) {
        return Fail();
      }
    }
    if (!c.AtEnd() || !msg_seen || !known_) return Fail();
    // The form and the extra met before the kind (or the extra before the form), read now.
    if (!record_) {
      const char* form = form_key_ == std::string_view(kSnapKey) ? snap_at : input_at;
      if (form == nullptr) return Fail();
      brisk_serialize::JsonCursor at(form, static_cast<size_t>(line_end - form));
      if (!ReadForm(at)) return Fail();
      if (extra_at != nullptr) {
        brisk_serialize::JsonCursor extra(extra_at, static_cast<size_t>(line_end - extra_at));
        if (!ApplyExtra(extra)) return Fail();
      }
    } else if (extra_at != nullptr) {
      brisk_serialize::JsonCursor extra(extra_at, static_cast<size_t>(line_end - extra_at));
      if (!ApplyExtra(extra)) return Fail();
    }
    return true;
  }

  const std::string& kind() const { return kind_; }
  Type type() const { return type_; }
  bool skip() const { return skip_; }
  template <typename T>
  std::shared_ptr<T> Take() {
    return std::static_pointer_cast<T>(std::move(record_));
  }

 private:
  // The text of the last `"msg":"..."` near the end of line, when it holds no escape; else
  // empty (a line whose kind comes first needs no guess).
  static std::string_view GuessKind(std::string_view line) {
    static constexpr std::string_view kKey = "\"msg\":\"";
    constexpr size_t kTail = 160;
    const size_t from = line.size() > kTail ? line.size() - kTail : 0;
    size_t at = line.substr(from).rfind(kKey);
    if (at == std::string_view::npos) return {};
    at += from;
    if (at == std::string_view::npos) return {};
    const size_t begin = at + kKey.size();
    const size_t end = line.find_first_of("\"\\", begin);
    if (end == std::string_view::npos || line[end] != '"') return {};
    return line.substr(begin, end - begin);
  }

  static bool TypeOf(std::string_view kind, Type* type, std::string_view* key) {
    static const struct {
      const char* kind;
      Type type;
      const char* key;
    } kKinds[] = {
        {kOrderSnapMessage, Type::kOrder, kSnapKey},           {kTradeSnapMessage, Type::kTrade, kSnapKey},
        {kAccountSnapMessage, Type::kAccount, kSnapKey},       {kPositionSnapMessage, Type::kPosition, kSnapKey},
        {kExecOrderSnapMessage, Type::kExecOrder, kSnapKey},   {kNoticeSnapMessage, Type::kNotice, kSnapKey},
        {kOrderInputMessage, Type::kOrder, kInputKey},         {kTradeInputMessage, Type::kTrade, kInputKey},
        {kAccountInputMessage, Type::kAccount, kInputKey},     {kPositionInputMessage, Type::kPosition, kInputKey},
        {kExecOrderInputMessage, Type::kExecOrder, kInputKey}, {kNoticeInputMessage, Type::kNotice, kInputKey},
    };
    for (const auto& k : kKinds) {
      if (kind == k.kind) {
        *type = k.type;
        *key = k.key;
        return true;
      }
    }
    return false;
  }

  template <typename F>
  bool Dispatch(F&& f) {
    switch (type_) {
      case Type::kOrder: return f(LmOrder{});
      case Type::kTrade: return f(LmTrade{});
      case Type::kAccount: return f(LmAccount{});
      case Type::kPosition: return f(LmPosition{});
      case Type::kExecOrder: return f(LmExecOrder{});
      case Type::kNotice: return f(LmNotice{});
    }
    return false;
  }

  bool ReadForm(brisk_serialize::JsonCursor& c) {
    return Dispatch([&](auto tag) {
      using T = decltype(tag);
      auto record = std::make_shared<T>();
      if (!FromFrontCoreJsonText(c, record.get())) return false;
      record_ = std::move(record);
      return true;
    });
  }
  bool ApplyExtra(brisk_serialize::JsonCursor& c) {
    return Dispatch([&](auto tag) {
      using T = decltype(tag);
      return ApplyJournalExtraText(c, static_cast<T*>(record_.get()));
    });
  }
  bool Fail() {
    record_.reset();
    return false;
  }

  std::string kind_;
  bool known_ = false;  // kind_ is one of the kinds read here
  Type type_ = Type::kOrder;
  std::string_view form_key_;
  bool skip_ = false;
  std::shared_ptr<void> record_;
};

}  // namespace

class FrontCoreLogReplayer::Replay {
 public:
  Replay(FrontCore& core, bool replay_transfers) : core_(core), replay_transfers_(replay_transfers) {}

  // True when the line was a journal record this replay acts on. False otherwise; *fault then
  // says why when the line cannot be replayed (it is not a JSON object, or a record's form does
  // not read), and stays empty for a line that is no record of the journal.
  bool Line(std::string& line, std::string* fault) {
    // A journaled input's line is kept as it was read: see Copy.
    const bool copying = jotlog::JournalEnabled();
    fault->clear();
    // A record line is read in one pass where it can be; any other line is parsed.
    const bool quick = quick_.Read(line);
    Doc& doc = doc_;
    std::string_view msg;
    if (quick) {
      msg = quick_.kind();
    } else {
      if (copying) source_.assign(line);
      // Parsed in place, into a pool that is reused line after line.
      doc_.SetNull();
      pool_.Clear();
      if (!ParseJournalLine(line, &doc, fault)) return false;
      // The kind names the record: compared in place, no copy.
      msg = KindOf(doc);
    }
    if (msg.empty()) return false;
    // A checkpoint holds the state the records before it gave (as of the moment it was taken,
    // which may lie before where it was written): read only where a replay begins with it.
    if (in_checkpoint_) {
      if (msg == kStatusEndMessage) in_checkpoint_ = false;
      return true;
    }
    if (msg == kStatusLoadMessage && began_ && IsCheckpoint(doc)) {
      in_checkpoint_ = true;
      return true;
    }
    began_ = true;
    // The replayed inputs are committed in batches: the views need not hear each of them.
    if (msg == kStatusLoadMessage) Commit();
    if (!batched_) {
      core_.BeginInputs();
      batched_ = true;
    }
    if (++held_ >= kBatchInputs) Commit();
    // Between a status start and end the core journals its own input of the snapshot's
    // accounts: setting the status at the end inputs them again, so acting on them here too
    // would add an input before the status (and one more line to every later replay).
    if (in_status_ && msg.rfind(kInputMessagePrefix, 0) == 0) return true;
    auto skip = [&] { return quick ? quick_.skip() : Skip(doc); };
    // The line as read (a quick read leaves it as it was).
    std::string& source = quick ? line : source_;
    Copy copy(copying && msg.rfind(kInputMessagePrefix, 0) == 0 ? &source : nullptr);
    if (msg == kStatusLoadMessage) {
      in_status_ = true;
      trading_day_ = static_cast<int>(IntMember(doc, kTradingDayMember));
      status_text_ = StringMember(doc, kStatusMember);
      loading_status_ = CoreStatus::NOT_INITED;
      ParseJournalWord(status_text_, &loading_status_);
      snap_ = std::make_shared<FrontCoreSnap>();
      if (!ReadHeldTransfers(doc, &snap_->transfers_held)) {
        *fault = std::string("\"") + kTransferIdsMember + "\" does not hold a list of record ids";
        return false;
      }
      lines_whole_ = true;
      accounts_.clear();
      positions_.clear();
      orders_.clear();
      trades_.clear();
      exec_orders_.clear();
      notices_.clear();
    } else if (msg == kOrderSnapMessage) {
      return Keep(&orders_, Record<LmOrder>(quick, doc, kSnapKey, fault), copying ? &source : nullptr);
    } else if (msg == kTradeSnapMessage) {
      return Keep(&trades_, Record<LmTrade>(quick, doc, kSnapKey, fault), copying ? &source : nullptr);
    } else if (msg == kAccountSnapMessage) {
      auto r = Record<LmAccount>(quick, doc, kSnapKey, fault);
      // A changed record is journaled as the core stores it, not as the line holds it.
      const bool changed = r && loading_status_ == CoreStatus::TRADING && DropCarriedExerciseMoney(r.get());
      return Keep(&accounts_, std::move(r), copying && !changed ? &source : nullptr);
    } else if (msg == kPositionSnapMessage) {
      return Keep(&positions_, Record<LmPosition>(quick, doc, kSnapKey, fault), copying ? &source : nullptr);
    } else if (msg == kExecOrderSnapMessage) {
      return Keep(&exec_orders_, Record<LmExecOrder>(quick, doc, kSnapKey, fault), copying ? &source : nullptr);
    } else if (msg == kNoticeSnapMessage) {
      return Keep(&notices_, Record<LmNotice>(quick, doc, kSnapKey, fault), copying ? &source : nullptr);
    } else if (msg == kStatusEndMessage) {
      in_status_ = false;
      CoreStatus status = CoreStatus::NOT_INITED;
      ParseJournalWord(status_text_, &status);
      Fill(&accounts_, &snap_->accounts);
      Fill(&positions_, &snap_->positions);
      Fill(&orders_, &snap_->orders);
      Fill(&trades_, &snap_->trades);
      Fill(&exec_orders_, &snap_->exec_orders);
      Fill(&notices_, &snap_->notices);
      if (!lines_whole_) snap_->journal_lines.clear();
      core_.SetStatus(trading_day_, status, snap_);
      // The loaded records are the core's now: held here they would outlive their replacements.
      snap_ = std::make_shared<FrontCoreSnap>();
    } else if (msg == kAccountInputMessage) {
      auto r = Record<LmAccount>(quick, doc, kInputKey, fault);
      if (!r) return false;
      // Every record of an account an earlier version opened with exercise money holds it.
      if (core_.GetStatus() == CoreStatus::TRADING && DropCarriedExerciseMoney(r.get())) copy.Drop();
      core_.InputAccount(r->GetKey(), [r](std::shared_ptr<LmAccount> a) { *a = std::move(*r); }, skip());
    } else if (msg == kPositionInputMessage) {
      auto r = Record<LmPosition>(quick, doc, kInputKey, fault);
      if (!r) return false;
      core_.InputPosition(r->GetKey(), [r](std::shared_ptr<LmPosition> p) { *p = std::move(*r); }, skip());
    } else if (msg == kTradeInputMessage) {
      auto r = Record<LmTrade>(quick, doc, kInputKey, fault);
      if (!r) return false;
      core_.InputTrade(r->GetKey(), [r](std::shared_ptr<LmTrade>& t) { *t = std::move(*r); }, skip());
    } else if (msg == kOrderInputMessage) {
      auto r = Record<LmOrder>(quick, doc, kInputKey, fault);
      if (!r) return false;
      core_.InputOrder(r->GetKey(), [r](std::shared_ptr<LmOrder>& o) { *o = std::move(*r); }, skip());
    } else if (msg == kExecOrderInputMessage) {
      auto r = Record<LmExecOrder>(quick, doc, kInputKey, fault);
      if (!r) return false;
      core_.InputExecOrder(r->GetKey(), [r](std::shared_ptr<LmExecOrder> e) { *e = std::move(*r); }, skip());
    } else if (msg == kNoticeInputMessage) {
      auto r = Record<LmNotice>(quick, doc, kInputKey, fault);
      if (!r) return false;
      core_.InputNotice(r->GetKey(), [r](std::shared_ptr<LmNotice> n) { *n = std::move(*r); });
    } else if (msg == kTransferInputMessage) {
      if (!replay_transfers_) return false;
      hwlib::future::TransferMoney transfer("");
      const RecordForm form = FindRecordForm(doc, kInputKey);
      const bool read = form.object ? FromFrontCoreJsonValue(*form.object, &transfer)
                                    : FromFrontCoreJson(StringMember(doc, kInputKey), &transfer);
      if (!read) {
        *fault = std::string("\"") + kInputKey + "\" does not hold a readable transfer";
        return false;
      }
      core_.InputTransfer(transfer, IntMember(doc, kAccountIdMember), IntMember(doc, kTransferIdMember));
    } else if (msg == kAdjustCommissionInputMessage) {
      auto it = doc.FindMember(kAdjustAmountMember);
      const double amount = it != doc.MemberEnd() && it->value.IsNumber() ? it->value.GetDouble() : 0.0;
      core_.InputAdjustCommission(StringMember(doc, kAdjustAccountMember), amount);
    } else if (msg == kMarginInputMessage) {
      hwlib::future::Direction direction{};
      hwlib::future::PositionHedgeType hedge{};
      ParseJournalWord(StringMember(doc, kDirectionMember), &direction);
      ParseJournalWord(StringMember(doc, kHedgeMember), &hedge);
      core_.InputMargin(IntMember(doc, kGroupIdMember), StringMember(doc, kMarginSymbolMember), direction, hedge);
    } else if (msg == kCommissionInputMessage) {
      hwlib::future::Direction direction{};
      hwlib::future::Offset offset{};
      ParseJournalWord(StringMember(doc, kDirectionMember), &direction);
      ParseJournalWord(StringMember(doc, kOffsetMember), &offset);
      core_.InputCommission(IntMember(doc, kGroupIdMember), StringMember(doc, kCommissionSymbolMember), direction,
                            offset);
    } else {
      return false;
    }
    copy.entered = true;
    return true;
  }

 private:
  // Snapshot records by key, each with its line as read (while journaling): of two lines of one
  // key the later holds, as it did in the core that wrote them.
  template <typename T>
  using ByKey = std::map<std::string, std::pair<std::shared_ptr<T>, std::optional<TextLines::Ref>>>;
  // The record of a line read quickly, else parsed from its form under key.
  template <typename T>
  std::shared_ptr<T> Record(bool quick, const Doc& doc, const char* key, std::string* fault) {
    return quick ? quick_.Take<T>() : ParseRecord<T>(doc, key, fault);
  }

  // line: the line as read, while journaling (kept in the snapshot's blocks of lines).
  template <typename T>
  bool Keep(ByKey<T>* records, std::shared_ptr<T> record, const std::string* line) {
    if (!record) return false;
    // Checkpoints write each kind's records in key order: placed at the end at the cost of
    // one comparison instead of a search through the map.
    auto& kept = records->try_emplace(records->end(), record->GetKey())->second;
    kept.first = std::move(record);
    if (line != nullptr) {
      kept.second = snap_->journal_lines.Store(*line);
    } else {
      lines_whole_ = false;
    }
    return true;
  }
  // Moves the records into the snapshot and their lines to its journal lines.
  template <typename T>
  void Fill(ByKey<T>* records, SnapType<T>* set) {
    if (snap_->journal_lines.empty()) {
      snap_->journal_lines.reserve(accounts_.size() + positions_.size() + orders_.size() + trades_.size() +
                                   exec_orders_.size() + notices_.size());
    }
    set->reserve(records->size());
    for (auto& [key, kept] : *records) {
      set->insert(std::move(kept.first));
      if (kept.second) snap_->journal_lines.Push(*kept.second);
    }
    records->clear();
  }

  static bool Skip(const Doc& doc) { return BoolMember(doc, kSkipMember); }

  // An input is entered again with the journal muted and its line copied to the journal as it
  // stands: the record the input stores is the one the line holds (a replay gives the stored
  // record again), and copying the line costs a fraction of writing the record anew.
  struct Copy {
    explicit Copy(const std::string* line) : line(line) {
      if (line) jotlog::MuteJournal(true);
    }
    // The input enters another record than the line's: it journals its own.
    void Drop() {
      if (!line) return;
      jotlog::MuteJournal(false);
      line = nullptr;
    }
    ~Copy() {
      if (!line) return;
      jotlog::MuteJournal(false);
      if (entered) jotlog::JournalLine(*line);
    }
    Copy(const Copy&) = delete;
    Copy& operator=(const Copy&) = delete;
    const std::string* line;
    bool entered = false;
  };

 public:
  void Commit() {
    held_ = 0;
    if (!batched_) return;
    batched_ = false;
    core_.EndInputs();
  }

 private:
  static constexpr size_t kBatchInputs = 1024;
  size_t held_ = 0;
  bool batched_ = false;  // an input batch of the core is open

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
  CoreStatus loading_status_ = CoreStatus::NOT_INITED;  // of the status load being read
  std::string source_;  // the line being replayed, as read (when parsed in place)
  QuickLine quick_;
  bool in_status_ = false;
  bool lines_whole_ = true;  // every record of the state being read kept its line
  bool began_ = false;          // a record was acted on
  bool in_checkpoint_ = false;  // within a checkpoint passed over
};

FrontCoreLogReplayer::FrontCoreLogReplayer(std::shared_ptr<FrontCore> core, bool replay_transfers)
    : core_(std::move(core)), replay_(std::make_unique<Replay>(*core_, replay_transfers)) {}

FrontCoreLogReplayer::~FrontCoreLogReplayer() { replay_->Commit(); }

void FrontCoreLogReplayer::Commit() { replay_->Commit(); }

bool FrontCoreLogReplayer::ReplayLine(std::string& line, std::string* fault) {
  std::string why;
  const bool acted = replay_->Line(line, &why);
  if (fault) *fault = std::move(why);
  return acted;
}

bool FrontCoreLogReplayer::RePlay(const std::string& path, std::string* err) {
  Replay& replay = *replay_;
  size_t replayed = 0;
  std::string fault;
  std::string stop;  // the line that cannot be replayed
  const bool read = ForEachLogLine(path, err, [&](std::string& line, size_t number, bool cut) {
    if (replay.Line(line, &fault)) {
      ++replayed;
    } else if (!fault.empty() && !cut) {
      // A last line without its end was cut while being written: no record yet.
      stop = path + ":" + std::to_string(number) + ": cannot be replayed: " + fault;
      return false;
    }
    return true;
  });
  replay.Commit();
  if (!read) return false;
  auto fail = [err](const std::string& why) {
    if (err) *err = why;
    return false;
  };
  if (!stop.empty()) return fail(stop);
  if (replayed == 0) return fail("no journal record in " + path);
  return true;
}

}  // namespace lm

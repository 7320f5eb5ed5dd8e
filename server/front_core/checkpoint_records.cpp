#include "front_core/checkpoint_records.h"

#include <algorithm>
#include <mutex>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <utility>

#include "front_core/front_core_db.h"
#include "front_core/front_core_json.h"
#include "front_core/journal_extra.h"
#include "front_core/lm_view_key.h"
#include "journal/journal_checkpoint.h"
#include "journal/journal_format.h"

namespace lm {
namespace {

template <typename T>
using NodePtr = std::shared_ptr<hwlib::ContentNode<T>>;
// A record version with its node, whose key never changes (the key the lists are sorted by).
template <typename T>
using Entry = std::pair<NodePtr<T>, std::shared_ptr<const T>>;
template <typename T>
using List = std::vector<Entry<T>>;
using Lists = std::tuple<List<LmOrder>, List<LmTrade>, List<LmAccount>, List<LmPosition>, List<LmExecOrder>,
                         List<LmNotice>>;

// Where each record written since the last take stands in its list (by node: a node's key never changes).
template <typename T>
using Index = std::unordered_map<const hwlib::ContentNode<T>*, size_t>;
using Indexes = std::tuple<Index<LmOrder>, Index<LmTrade>, Index<LmAccount>, Index<LmPosition>, Index<LmExecOrder>,
                           Index<LmNotice>>;

// Records collected beyond this many without a take (checkpoints off) are dropped: the next take
// then reads every record.
constexpr size_t kMostWrites = size_t{1} << 20;

template <typename T>
bool Kept(const std::shared_ptr<const T>& record) {
  if (!record) return false;
  if constexpr (requires(const T& t) { t.is_real_account; }) return !record->is_real_account;
  return true;
}

// The state as of one take: the state of the take before with the writes since merged in (done
// once, by whoever builds first), or every record.
struct Capture {
  std::shared_ptr<Capture> previous;
  Lists writes;  // in write order, or (previous empty) the whole state
  // Where each write stood: freed here, by the thread that builds, not by the trading thread.
  Indexes index;
  std::once_flag once;
  Lists state;

  const Lists& State() {
    std::call_once(once, [this] {
      index = Indexes();
      if (!previous) {
        state = std::move(writes);
        return;
      }
      const Lists& before = previous->State();
      std::apply([&](auto&... out) { (Merge(std::get<std::decay_t<decltype(out)>>(before), &out), ...); }, state);
      previous.reset();
      writes = Lists();
    });
    return state;
  }

  template <typename T>
  void Merge(const List<T>& before, List<T>* out) {
    // The last write of each key, in key order.
    List<T>& all = std::get<List<T>>(writes);
    std::unordered_map<std::string_view, size_t> last;
    last.reserve(all.size());
    for (size_t i = 0; i < all.size(); ++i) last[all[i].first->key] = i;
    List<T> changed;
    changed.reserve(last.size());
    for (const auto& [key, i] : last) changed.push_back(std::move(all[i]));
    auto by_key = [](const Entry<T>& a, const Entry<T>& b) { return a.first->key < b.first->key; };
    std::sort(changed.begin(), changed.end(), by_key);
    out->reserve(before.size() + changed.size());
    size_t i = 0;
    for (auto& entry : changed) {
      while (i < before.size() && before[i].first->key < entry.first->key) out->push_back(before[i++]);
      if (i < before.size() && before[i].first->key == entry.first->key) ++i;
      if (Kept(entry.second)) out->push_back(std::move(entry));
    }
    out->insert(out->end(), before.begin() + static_cast<std::ptrdiff_t>(i), before.end());
  }
};

// The end of the JSON value that begins at i (one past it), or npos when the text ends first.
size_t ValueEnd(std::string_view text, size_t i) {
  int depth = 0;
  bool in_string = false;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
        if (depth == 0) return i + 1;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '{' || c == '[') {
      ++depth;
    } else if (c == '}' || c == ']') {
      if (depth == 0) return i;
      if (--depth == 0) return i + 1;
    } else if (c == ',' && depth == 0) {
      return i;
    }
  }
  return std::string_view::npos;
}

// The members of an object's text as (key with its quotes, value) in order; false when the text
// is not an object of members.
bool Members(std::string_view text, std::vector<std::pair<std::string_view, std::string_view>>* out) {
  out->clear();
  if (text.size() < 2 || text.front() != '{' || text.back() != '}') return false;
  size_t i = 1;
  if (text[i] == '}') return i + 1 == text.size();
  while (true) {
    if (text[i] != '"') return false;
    const size_t key_end = ValueEnd(text, i);
    if (key_end == std::string_view::npos || key_end >= text.size() || text[key_end] != ':') return false;
    const size_t value_end = ValueEnd(text, key_end + 1);
    if (value_end == std::string_view::npos || value_end == key_end + 1 || value_end >= text.size()) return false;
    out->emplace_back(text.substr(i, key_end - i), text.substr(key_end + 1, value_end - key_end - 1));
    if (text[value_end] == '}') return value_end + 1 == text.size();
    if (text[value_end] != ',') return false;
    i = value_end + 1;
  }
}

// A defaults' form: its text and its members' values by key.
class Defaults {
 public:
  explicit Defaults(std::string text) : text_(std::move(text)) {
    std::vector<std::pair<std::string_view, std::string_view>> members;
    valid_ = Members(text_, &members);
    values_.insert(members.begin(), members.end());
  }

  std::string LeaveOut(const std::string& form) const {
    std::vector<std::pair<std::string_view, std::string_view>> members;
    if (!valid_ || !Members(form, &members)) return form;
    std::string out;
    out.reserve(form.size());
    out.push_back('{');
    for (const auto& [key, value] : members) {
      auto it = values_.find(key);
      if (it != values_.end() && it->second == value) continue;
      if (out.size() > 1) out.push_back(',');
      out.append(key).push_back(':');
      out.append(value);
    }
    out.push_back('}');
    return out;
  }

 private:
  std::string text_;
  bool valid_ = false;
  std::unordered_map<std::string_view, std::string_view> values_;
};

// A finished order or trade is mostly fields at their defaults: the checkpoint leaves them out.
template <typename T>
std::string CompactForm(const T& record) {
  static const Defaults defaults(ToFrontCoreJson(T{}));
  return defaults.LeaveOut(ToFrontCoreJson(record));
}

std::string CheckpointText(const Lists& s, int trading_day, const std::string& status, const HeldTransfers& transfers,
                           uint64_t from, const std::vector<LmTrade>& waiting) {
  size_t records = waiting.size();
  std::apply([&](const auto&... list) { ((records += list.size()), ...); }, s);
  CheckpointWriter w(trading_day, status, transfers, from, records);
  auto snap = [&w](const auto& list, const char* kind) {
    for (const auto& [node, r] : list) w.Snap(kind, CompactForm(*r), JournalExtra(*r));
  };
  snap(std::get<List<LmOrder>>(s), kOrderSnapMessage);
  snap(std::get<List<LmTrade>>(s), kTradeSnapMessage);
  snap(std::get<List<LmAccount>>(s), kAccountSnapMessage);
  snap(std::get<List<LmPosition>>(s), kPositionSnapMessage);
  snap(std::get<List<LmExecOrder>>(s), kExecOrderSnapMessage);
  snap(std::get<List<LmNotice>>(s), kNoticeSnapMessage);
  w.EndState();
  // The trades waiting for their order follow as the inputs they were (in an input's compact form).
  std::string form;
  std::string extra;
  for (const auto& r : waiting) {
    form.clear();
    extra.clear();
    AppendCompactFrontCoreJson(r, &form);
    AppendCompactJournalExtra(r, &extra);
    w.WaitingTrade(form, extra);
  }
  return w.Take();
}

class CheckpointRecordsImpl : public CheckpointRecords {
 public:
  explicit CheckpointRecordsImpl(std::shared_ptr<FrontCoreDb> db) : db_(std::move(db)) {
    const std::string name = "checkpoint " + std::to_string(reinterpret_cast<uintptr_t>(this));
    views_ = {Watch<LmOrder>(LmViewKey::kLmOrder, name), Watch<LmTrade>(LmViewKey::kLmTrade, name),
              Watch<LmAccount>(LmViewKey::kLmAccount, name), Watch<LmPosition>(LmViewKey::kLmPosition, name),
              Watch<LmExecOrder>(LmViewKey::kLmExecOrder, name), Watch<LmNotice>(LmViewKey::kLmNotice, name)};
    Reread();
  }

  void Reread() override {
    auto reader = db_->GetReader(0);
    auto capture = std::make_shared<Capture>();
    std::apply(
        [&](auto&... list) {
          auto read = [&](auto& out) {
            using T = typename std::decay_t<decltype(out)>::value_type::second_type::element_type;
            const auto& nodes = reader->template GetNodeMap<std::remove_const_t<T>>();
            out.reserve(nodes.size());
            for (const auto& [key, node] : nodes) {
              if (Kept(node->content)) out.emplace_back(node, node->content);
            }
          };
          (read(list), ...);
        },
        capture->writes);
    last_ = std::move(capture);
    ClearWrites();
  }

  std::function<std::string()> Take(int trading_day, const std::string& status, HeldTransfers transfers, uint64_t from,
                                    std::vector<LmTrade> waiting) override {
    if (overflowed_) {
      overflowed_ = false;
      Reread();
    }
    auto capture = std::make_shared<Capture>();
    capture->previous = last_;
    capture->writes.swap(writes_);
    capture->index.swap(index_);
    ClearWrites();
    last_ = capture;
    return [capture, trading_day, status, transfers = std::move(transfers), from, waiting = std::move(waiting)] {
      return CheckpointText(capture->State(), trading_day, status, transfers, from, waiting);
    };
  }

 private:
  template <typename T>
  std::shared_ptr<hwlib::NodeDbView<T>> Watch(const std::string& view, const std::string& name) {
    auto handle = db_->GetReader(0)->template CreateView<T>(view, true, nullptr);
    handle->OnUpdate(name, [this](const NodePtr<T>& node) {
      if (overflowed_) return;
      // The next checkpoint needs each record's newest version, not its history: a record
      // written again since the last take replaces its version in place.
      List<T>& list = std::get<List<T>>(writes_);
      auto [at, fresh] = std::get<Index<T>>(index_).emplace(node.get(), list.size());
      if (!fresh) {
        list[at->second].second = node->content;
        return;
      }
      if (++count_ > kMostWrites) {
        overflowed_ = true;
        ClearWrites();
        return;
      }
      list.emplace_back(node, node->content);
    });
    return handle;
  }

  std::shared_ptr<FrontCoreDb> db_;
  std::tuple<std::shared_ptr<hwlib::NodeDbView<LmOrder>>, std::shared_ptr<hwlib::NodeDbView<LmTrade>>,
             std::shared_ptr<hwlib::NodeDbView<LmAccount>>, std::shared_ptr<hwlib::NodeDbView<LmPosition>>,
             std::shared_ptr<hwlib::NodeDbView<LmExecOrder>>, std::shared_ptr<hwlib::NodeDbView<LmNotice>>>
      views_;
  void ClearWrites() {
    writes_ = Lists();
    index_ = Indexes();
    count_ = 0;
  }

  std::shared_ptr<Capture> last_;  // the state of the last take (or read)
  Lists writes_;                   // since then, one entry per record
  Indexes index_;                  // each written record's place in writes_
  size_t count_ = 0;
  bool overflowed_ = false;
};

}  // namespace

std::string LeaveOutDefaults(const std::string& form, const std::string& defaults) {
  return Defaults(defaults).LeaveOut(form);
}

std::unique_ptr<CheckpointRecords> CheckpointRecords::Create(std::shared_ptr<FrontCoreDb> db) {
  return std::make_unique<CheckpointRecordsImpl>(std::move(db));
}

}  // namespace lm

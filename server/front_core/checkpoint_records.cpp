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

// Writes collected beyond this many without a take (checkpoints off) are dropped: the next take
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
  std::once_flag once;
  Lists state;

  const Lists& State() {
    std::call_once(once, [this] {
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

std::string CheckpointText(const Lists& s, int trading_day, const std::string& status, int64_t transfers,
                           uint64_t from, const std::vector<LmTrade>& waiting) {
  size_t records = waiting.size();
  std::apply([&](const auto&... list) { ((records += list.size()), ...); }, s);
  CheckpointWriter w(trading_day, status, transfers, from, records);
  auto snap = [&w](const auto& list, const char* kind) {
    for (const auto& [node, r] : list) w.Snap(kind, ToFrontCoreJson(*r), JournalExtra(*r));
  };
  snap(std::get<List<LmOrder>>(s), kOrderSnapMessage);
  snap(std::get<List<LmTrade>>(s), kTradeSnapMessage);
  snap(std::get<List<LmAccount>>(s), kAccountSnapMessage);
  snap(std::get<List<LmPosition>>(s), kPositionSnapMessage);
  snap(std::get<List<LmExecOrder>>(s), kExecOrderSnapMessage);
  snap(std::get<List<LmNotice>>(s), kNoticeSnapMessage);
  w.EndState();
  // The trades waiting for their order follow as the inputs they were.
  for (const auto& r : waiting) w.WaitingTrade(ToFrontCoreJson(r), JournalExtra(r));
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
    writes_ = Lists();
    count_ = 0;
  }

  std::function<std::string()> Take(int trading_day, const std::string& status, int64_t transfers, uint64_t from,
                                    std::vector<LmTrade> waiting) override {
    if (overflowed_) {
      overflowed_ = false;
      Reread();
    }
    auto capture = std::make_shared<Capture>();
    capture->previous = last_;
    capture->writes.swap(writes_);
    count_ = 0;
    last_ = capture;
    return [capture, trading_day, status, transfers, from, waiting = std::move(waiting)] {
      return CheckpointText(capture->State(), trading_day, status, transfers, from, waiting);
    };
  }

 private:
  template <typename T>
  std::shared_ptr<hwlib::NodeDbView<T>> Watch(const std::string& view, const std::string& name) {
    auto handle = db_->GetReader(0)->template CreateView<T>(view, true, nullptr);
    handle->OnUpdate(name, [this](const NodePtr<T>& node) {
      if (overflowed_) return;
      if (++count_ > kMostWrites) {
        overflowed_ = true;
        writes_ = Lists();
        return;
      }
      std::get<List<T>>(writes_).emplace_back(node, node->content);
    });
    return handle;
  }

  std::shared_ptr<FrontCoreDb> db_;
  std::tuple<std::shared_ptr<hwlib::NodeDbView<LmOrder>>, std::shared_ptr<hwlib::NodeDbView<LmTrade>>,
             std::shared_ptr<hwlib::NodeDbView<LmAccount>>, std::shared_ptr<hwlib::NodeDbView<LmPosition>>,
             std::shared_ptr<hwlib::NodeDbView<LmExecOrder>>, std::shared_ptr<hwlib::NodeDbView<LmNotice>>>
      views_;
  std::shared_ptr<Capture> last_;  // the state of the last take (or read)
  Lists writes_;                   // since then
  size_t count_ = 0;
  bool overflowed_ = false;
};

}  // namespace

std::unique_ptr<CheckpointRecords> CheckpointRecords::Create(std::shared_ptr<FrontCoreDb> db) {
  return std::make_unique<CheckpointRecordsImpl>(std::move(db));
}

}  // namespace lm

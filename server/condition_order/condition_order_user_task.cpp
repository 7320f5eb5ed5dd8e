// The book's state, files, roll-over, index and output. Requests and triggers are in
// user_task_requests.cpp and user_task_triggers.cpp.
#include "condition_order/condition_order_user_task.h"

#include <ctime>
#include <filesystem>
#include <utility>

#include "base/base64.h"
#include "base/date_time.h"
#include "condition_order/condition_order_files.h"
#include "condition_order/condition_order_serializer.h"
#include "condition_order/touched_processor.h"
#include "foundation/des.h"
#include "foundation/utility.h"
#include "kdp/kdp_envelope.h"
#include "market/md_service.h"
#include "model/model_md.h"
#include "trade_core/trade_core.h"

namespace lm {

namespace fs = std::filesystem;

namespace {

// PruneHistory compares with a strict greater-than, so an order exactly this old is kept and one
// second more removes it.
constexpr int32_t kHistoryKeepSeconds = 2592000;  // 30 days

int32_t NowSeconds() { return static_cast<int32_t>(hwlib::NowAsEpochNano() / 1000000000); }

// The orders of a parsed book file, each read on its own. One that does not read back whole
// (a code outside its enum, a value of the wrong kind) is left out, its id put in *dropped:
// kept, it would hold defaults for what could not be read and could fire as an order nobody
// placed.
std::map<std::string, ConditionOrder> WholeOrders(SerializerConditionOrderData& s, std::vector<std::string>* dropped) {
  std::map<std::string, ConditionOrder> orders;
  // A document of another shape gives an empty book and reports nothing as dropped, since there
  // are no ids to name.
  if (!s.doc->IsObject()) return orders;
  auto list = s.doc->FindMember("condition_orders");
  if (list == s.doc->MemberEnd() || !list->value.IsObject()) return orders;
  for (auto m = list->value.MemberBegin(); m != list->value.MemberEnd(); ++m) {
    // A null entry counts as absent and is not reported as dropped.
    if (m->value.IsNull()) continue;
    // The id is built from pointer and length, so an id that contains a zero character is not cut
    // short.
    std::string id(m->name.GetString(), m->name.GetStringLength());
    ConditionOrder order;
    if (s.ToVar(order, &m->value)) {
      orders[id] = std::move(order);
    } else {
      dropped->push_back(std::move(id));
    }
  }
  return orders;
}

}  // namespace

std::string ConditionSymbol(const std::string& exchange_id, const std::string& instrument_id) {
  return exchange_id + "." + instrument_id;
}

// Contracts of one product share a key: SHFE with rb2405 and SHFE with rb2410 both give SHFE.rb.
// Market-open conditions are indexed by it, so a status change of one contract reaches orders
// watching another. CutDigital_Ex edits its argument, hence the copy.
std::string ConditionProductKey(const std::string& exchange_id, const std::string& instrument_id) {
  std::string product = instrument_id;
  CutDigital_Ex(product);
  return exchange_id + "." + product;
}

// Both books exist from here on, so the other methods use them without a null check. data_dir_
// stays empty until Load, and SetTradingDay takes that as the sign that there is nothing to roll
// over yet.
ConditionOrderUserTask::ConditionOrderUserTask(const std::string& task_key, const std::string& user_key,
                                               ConditionOrderParts parts, jotlog::Logger& logger)
    : task_key_(task_key),
      user_key_(user_key),
      parts_(std::move(parts)),
      logger_(logger.With("c3", "condition_order_user_task").Clone()),
      run_server_(g_condition_order_config.run_server),
      current_data_(std::make_shared<ConditionOrderData>()),
      history_data_(std::make_shared<ConditionOrderHisData>()) {
  current_data_->user_id = user_key_;
}

ConditionOrderUserTask::~ConditionOrderUserTask() = default;

int32_t ConditionOrderUserTask::GetLocalEpochSeconds() { return NowSeconds(); }

// The result is the local calendar date as one number, so seconds falling on 1 April 2024 give
// (124 + 1900) * 10000 + (3 + 1) * 100 + 1 = 20240401. It is not shifted for a night session that
// belongs to the next trading day.
int32_t ConditionOrderUserTask::EpochToTradeDate(int64_t seconds) {
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  localtime_r(&t, &tm);
  return (tm.tm_year + 1900) * 10000 + (tm.tm_mon + 1) * 100 + tm.tm_mday;
}

// The path is meaningful only after Load has set data_dir_ to the broker's directory.
std::string ConditionOrderUserTask::CurrentPath() const { return data_dir_ + "/" + task_key_ + ".co"; }
std::string ConditionOrderUserTask::HistoryPath() const { return data_dir_ + "/" + task_key_ + ".coh"; }

bool ConditionOrderUserTask::KnownSymbol(const std::string& exchange_id, const std::string& instrument_id) {
  return parts_.md_service->FindInstrument(ConditionSymbol(exchange_id, instrument_id)) != nullptr;
}

// Fills both books from disk for a login. The current book comes first, because its roll-over
// yields the orders that join the history and its password is reused there. Live orders are then
// suspended if the server does not run them, and only after that are the files written, the index
// built, quotes subscribed and the sessions told, so that all of these see the final statuses.
void ConditionOrderUserTask::Load(const std::string& broker_id, const std::string& password,
                                  const std::string& trading_day, const std::string& device_brand,
                                  const std::string& device_id, const std::string& channel_id,
                                  const std::string& client_system_info, const std::string& client_ip,
                                  const std::string& client_mac_address, const std::string& client_app_id) {
  ConditionOrderData& cur = *current_data_;
  ConditionOrderHisData& his = *history_data_;
  cur.condition_orders.clear();
  his.his_condition_orders.clear();
  today_count_ = 0;
  valid_count_ = 0;
  data_dir_ = ConditionOrderRoot(parts_.user_file_path) + broker_id;
  EnsurePrivateDir(data_dir_);

  // The login's data replaces what the file held, except that an empty password keeps the one
  // already there. Setting encrypt and clearing encrypt2 makes the next save use EncodePassword,
  // whatever form was read.
  auto apply_login = [&](ConditionOrderData& d) {
    d.broker_id = broker_id;
    d.user_id = user_key_;
    if (!password.empty()) d.user_password = password;
    d.device_brand = device_brand;
    d.device_id = device_id;
    d.channel_id = channel_id;
    d.client_system_info = client_system_info;
    d.client_ip = client_ip;
    d.client_mac_address = client_mac_address;
    d.client_app_id = client_app_id;
    d.encrypt = true;
    d.encrypt2 = false;
  };
  auto apply_history_login = [&](ConditionOrderHisData& d) {
    d.broker_id = broker_id;
    d.user_id = user_key_;
    if (!password.empty()) d.user_password = password;
    d.encrypt = true;
    d.encrypt2 = false;
  };

  const std::string co_path = CurrentPath();
  std::error_code ec;
  // The link itself is examined and not its target, so a dangling link is not taken for a missing
  // book. An error other than not found also goes on to the reading below. This branch returns
  // without saving, so a user without a book gets no files from logging in.
  if (fs::symlink_status(co_path, ec).type() == fs::file_type::not_found) {
    cur.user_password.clear();
    apply_login(cur);
    cur.trading_day = trading_day;
    his.user_password = cur.user_password;
    apply_history_login(his);
    his.trading_day = trading_day;
    SubscribeLiveSymbols();
    return;
  }

  std::vector<ConditionOrder> moved;
  const int32_t day = static_cast<int32_t>(std::strtol(trading_day.c_str(), nullptr, 10));
  {
    SerializerConditionOrderData s;
    const bool parsed = s.FromFile(co_path);
    ConditionOrderData read;
    // A parsed file may still not be whole. In that case the top-level fields that could be read
    // are used, while the orders are read again one by one.
    const bool whole = parsed && s.ToVar(read);
    if (!parsed) {
      logger_.With("fun", "Load").With("filename", co_path).Info("ConditionOrderManager load condition order data file failed!");
    } else {
      logger_.With("fun", "Load").With("filename", co_path).Info("ConditionOrderManager load condition order data file success!");
    }
    // What cannot be read back whole is kept aside before it is rewritten, and only the
    // orders that read back whole are taken from it.
    if (!whole) {
      const std::string kept = KeepBadFile(co_path, NowSeconds());
      logger_.With("fun", "Load").With("filename", co_path).With("kept_as", kept).Warning("condition order file kept aside");
      if (parsed) {
        std::vector<std::string> dropped;
        // The list filled by the failed read is replaced as a whole, because it may hold orders
        // made up partly of defaults.
        read.condition_orders = WholeOrders(s, &dropped);
        for (const auto& id : dropped) {
          logger_.With("fun", "Load").With("filename", co_path).With("order_id", id).Warning("condition order not read back whole: left out");
        }
      }
    }
    if (parsed) {
      const std::string stored = read.user_password;
      // Decoding has to come before apply_login, because it needs the two flags as the file had
      // them and apply_login overwrites both.
      read.user_password = DecodePassword(stored, read.encrypt, read.encrypt2);
      cur = std::move(read);
    } else {
      cur = ConditionOrderData();
      cur.trading_day = trading_day;
    }
    apply_login(cur);
    // Finished and expired orders leave the book only on a change of day. They are held in moved
    // until the history has been read, since adding them earlier would lose them when it is
    // replaced by the file's content.
    if (cur.trading_day != trading_day) {
      moved = RollOver(day);
      cur.trading_day = trading_day;
    }
    CountOrders(day);
    // Marking the whole book as changed lets the push at the end of Load send it in full.
    for (auto& [id, order] : cur.condition_orders) order.changed = true;
  }
  {
    const std::string coh_path = HistoryPath();
    SerializerConditionOrderData s;
    const bool parsed = s.FromFile(coh_path);
    ConditionOrderHisData read;
    const bool whole = parsed && s.ToVar(read);
    if (!parsed) {
      logger_.With("fun", "Load").With("filename", coh_path).Info("ConditionOrderManager load history condition order file failed!");
    } else {
      logger_.With("fun", "Load").With("filename", coh_path).Info("ConditionOrderManager load history condition order file success!");
    }
    // A missing history file also fails to parse but is no damage, so only a file that exists is
    // kept aside.
    if (!whole && fs::exists(coh_path, ec)) {
      const std::string kept = KeepBadFile(coh_path, NowSeconds());
      logger_.With("fun", "Load").With("filename", coh_path).With("kept_as", kept).Warning("condition order file kept aside");
    }
    if (parsed) {
      his = std::move(read);
      // The password comes from the current book, where it is already decoded or taken from the
      // login. That is why the one stored in the history file is not decoded.
      his.user_password = cur.user_password;
      apply_history_login(his);
      if (his.trading_day != trading_day) {
        PruneHistory();
        his.trading_day = trading_day;
      }
    } else {
      his = ConditionOrderHisData();
      his.user_password = cur.user_password;
      apply_history_login(his);
      his.trading_day = trading_day;
    }
    // Orders moved by the roll-over always join the history, also when it is already current.
    for (auto& order : moved) his.his_condition_orders.push_back(std::move(order));
  }
  // Without a running server nothing would judge these orders, so live ones become suspended, with
  // touched_time recording when. This has to precede the index, which takes in only live orders.
  if (!run_server_) {
    const int32_t now = NowSeconds();
    for (auto& [id, order] : cur.condition_orders) {
      if (order.status != EConditionOrderStatus::live) continue;
      order.status = EConditionOrderStatus::suspend;
      order.changed = true;
      order.touched_time = now;
    }
  }
  SaveCurrent();
  SaveHistory();
  BuildConditionOrderIndex();
  SubscribeLiveSymbols();
  OnUserDataChange();
}

// Rolls over a loaded book when the day changes without a new login. Nothing happens before Load
// or when the day is the same, so repeated calls cost no file writes.
void ConditionOrderUserTask::SetTradingDay(const std::string& trading_day) {
  ConditionOrderData& cur = *current_data_;
  if (data_dir_.empty() || cur.trading_day == trading_day) return;
  const int32_t day = static_cast<int32_t>(std::strtol(trading_day.c_str(), nullptr, 10));
  logger_.With("fun", "SetTradingDay").With("from", cur.trading_day).With("to", trading_day)
      .Info("condition order book rolled over");
  auto moved = RollOver(day);
  cur.trading_day = trading_day;
  ConditionOrderHisData& his = *history_data_;
  if (his.trading_day != trading_day) {
    PruneHistory();
    his.trading_day = trading_day;
  }
  // The moved orders are added after the pruning. One inserted more than 30 days ago therefore
  // still reaches the history and stays there at least until the next pruning.
  for (auto& order : moved) his.his_condition_orders.push_back(std::move(order));
  CountOrders(day);
  for (auto& [id, order] : cur.condition_orders) order.changed = true;
  SaveCurrent();
  SaveHistory();
  BuildConditionOrderIndex();
  SubscribeLiveSymbols();
  OnUserDataChange();
}

// Both counts start from zero, so the call can be repeated after any change. valid_count_ takes in
// every order in the book, whatever its status, and today_count_ those of the given trading day.
void ConditionOrderUserTask::CountOrders(int32_t trading_day) {
  today_count_ = 0;
  valid_count_ = 0;
  for (const auto& [id, order] : current_data_->condition_orders) {
    if (order.trading_day == trading_day) ++today_count_;
    ++valid_count_;
  }
}

// Takes out of the book what does not carry over to the given day and returns it, leaving the
// history to the caller. Orders of that same day stay even when finished, unless their GTD date
// has passed. An unknown instrument overrides the status, also that of a touched order.
std::vector<ConditionOrder> ConditionOrderUserTask::RollOver(int32_t trading_day) {
  std::vector<ConditionOrder> moved;
  auto& book = current_data_->condition_orders;
  for (auto it = book.begin(); it != book.end();) {
    ConditionOrder& order = it->second;
    // An instrument the market no longer lists counts as expired.
    for (const auto& c : order.condition_list) {
      if (!KnownSymbol(c.exchange_id, c.instrument_id)) {
        order.status = EConditionOrderStatus::discard;
        break;
      }
    }
    for (const auto& o : order.order_list) {
      if (!KnownSymbol(o.exchange_id, o.instrument_id)) {
        order.status = EConditionOrderStatus::discard;
        break;
      }
    }
    const bool finished = order.status == EConditionOrderStatus::cancel ||
                          order.status == EConditionOrderStatus::discard ||
                          order.status == EConditionOrderStatus::touched;
    bool move = false;
    if (finished && order.trading_day != trading_day) {
      move = true;
    } else if (order.time_condition_type == ETimeConditionType::GFD && order.trading_day != trading_day) {
      order.status = EConditionOrderStatus::discard;
      move = true;
    } else if (order.time_condition_type == ETimeConditionType::GTD && order.GTD_date < trading_day) {
      order.status = EConditionOrderStatus::discard;
      move = true;
    }
    if (move) {
      // The copy has to be made before the erase, because order refers into the map. The erase
      // then returns the next position, so the loop does not advance by itself.
      moved.push_back(order);
      it = book.erase(it);
    } else {
      ++it;
    }
  }
  return moved;
}

void ConditionOrderUserTask::PruneHistory() {
  auto& list = history_data_->his_condition_orders;
  for (auto it = list.begin(); it != list.end();) {
    const int32_t now = NowSeconds();
    // The subtraction is done in 64 bits, so an odd insert time read from the file cannot overflow
    // it.
    const int64_t span = static_cast<int64_t>(now) - it->insert_date_time;
    if (span > kHistoryKeepSeconds) {
      logger_.With("fun", "Load")
          .With("filename", HistoryPath())
          .With("currentTime", now)
          .With("insert_date_time", it->insert_date_time)
          .With("timeSpan", span)
          .Info("ConditionOrderManager erase history condition order out of date !");
      it = list.erase(it);
    } else {
      ++it;
    }
  }
}

// Quotes of the watched instruments are kept subscribed while their orders wait.
void ConditionOrderUserTask::SubscribeLiveSymbols() {
  // A set is used because a condition and the order it places often name the same instrument,
  // which then is subscribed once. Suspended orders are included along with live ones, and the
  // orders' own instruments along with those of the conditions.
  std::set<std::string> symbols;
  for (const auto& [id, order] : current_data_->condition_orders) {
    if (order.status != EConditionOrderStatus::live && order.status != EConditionOrderStatus::suspend) continue;
    for (const auto& c : order.condition_list) symbols.insert(ConditionSymbol(c.exchange_id, c.instrument_id));
    for (const auto& o : order.order_list) symbols.insert(ConditionSymbol(o.exchange_id, o.instrument_id));
  }
  for (const auto& symbol : symbols) {
    // An instrument the market does not know is passed over without an error.
    if (parts_.md_service->FindInstrument(symbol)) parts_.md_service->AddSubscribeSymbol(symbol);
  }
}

// Memory holds the plain password and only the file holds the encoded one. The field is swapped
// for the time of writing and put back before the first return, so a failed save leaves the book
// as it was. The caller learns of a failure through false.
bool ConditionOrderUserTask::SaveCurrent() {
  const std::string path = CurrentPath();
  logger_.With("fun", "SaveCurrent").With("filename", path).Info("try to save current condition order file!");
  ConditionOrderData& cur = *current_data_;
  const std::string plain = cur.user_password;
  // encrypt wins when both flags are set. After Load it is true, so the DES form is written only
  // for a book whose flags were changed since.
  if (cur.encrypt) {
    cur.user_password = EncodePassword(plain);
  } else if (cur.encrypt2) {
    const std::string bytes = DES_2(plain.data(), plain.size(), true);
    cur.user_password = hwlib::base64url_encode(bytes.data(), bytes.size());
  }
  std::string text;
  {
    SerializerConditionOrderData s;
    // Without output_all the text could leave out orders not marked as changed, and the file has
    // to hold the whole book.
    s.output_all = true;
    s.WriteString(cur, &text);
  }
  cur.user_password = plain;
  std::string error;
  if (!EnsurePrivateDir(data_dir_) || !ReplaceFile(path, text, &error)) {
    logger_.With("fun", "SaveCurrent").With("filename", path).With("error", error).Info("save condition order data file failed!");
    return false;
  }
  return true;
}

// Works as SaveCurrent does, with the password encoded only while the text is made. There is no
// DES form for the history.
bool ConditionOrderUserTask::SaveHistory() {
  const std::string path = HistoryPath();
  ConditionOrderHisData& his = *history_data_;
  const std::string plain = his.user_password;
  if (his.encrypt) his.user_password = EncodePassword(plain);
  std::string text;
  {
    SerializerConditionOrderData s;
    s.output_all = true;
    s.WriteString(his, &text);
  }
  his.user_password = plain;
  std::string error;
  if (!EnsurePrivateDir(data_dir_) || !ReplaceFile(path, text, &error)) {
    logger_.With("fun", "SaveHistory").With("filename", path).With("error", error).Info("save history condition order data file failed!");
    return false;
  }
  return true;
}

// Rebuilds the three indexes from nothing, so it has to be called after each change to an order's
// status or conditions. It also asks for the whole book to be judged once, because an order that
// was just added or armed may already be due at a quote nobody will announce again.
void ConditionOrderUserTask::BuildConditionOrderIndex() {
  judge_all_ = true;
  market_open_index_.clear();
  time_index_.clear();
  price_index_.clear();
  for (const auto& [id, order] : current_data_->condition_orders) {
    if (order.status != EConditionOrderStatus::live) continue;
    for (const auto& c : order.condition_list) {
      // A condition that was met once is not looked at again, so an AND order waits only for those
      // still open.
      if (c.is_touched) continue;
      switch (c.contingent_type) {
        case EContingentType::market_open:
          market_open_index_[ConditionProductKey(c.exchange_id, c.instrument_id)].push_back(id);
          break;
        case EContingentType::time:
          time_index_.insert(id);
          break;
        case EContingentType::price:
        case EContingentType::price_range:
        case EContingentType::break_even:
          // An order with two conditions on one symbol is listed twice under it, so whoever walks
          // the list can meet the same id again.
          price_index_[ConditionSymbol(c.exchange_id, c.instrument_id)].push_back(id);
          break;
      }
    }
  }
}

// Sends the orders picked by the serializer's filter to the user's sessions. With no session alive
// it returns before the filter is run, and with nothing picked no message goes out.
void ConditionOrderUserTask::OnUserDataChange() {
  const auto sessions = parts_.trade_core->GetAliveSessions(user_key_);
  if (sessions.empty()) return;
  ConditionOrderData& cur = *current_data_;
  std::vector<ConditionOrder> pushed;
  SerializerConditionOrderData s;
  for (auto& [id, order] : cur.condition_orders) {
    if (s.FilterMapItem(id, order)) pushed.push_back(order);
  }
  if (pushed.empty()) return;
  std::string orders_text;
  // These pieces are already JSON text and are put into the reply through Raw, so they are not
  // quoted a second time.
  s.WriteString(pushed, &orders_text);
  std::string user_text, day_text;
  s.WriteString(cur.user_id, &user_text);
  s.WriteString(cur.trading_day, &day_text);
  const std::string text = hwlib::future::kdp::AidReply("rtn_condition_orders")
                               .Raw("user_id", user_text)
                               .Raw("trading_day", day_text)
                               .Raw("condition_orders", orders_text)
                               .Text();
  for (const auto& [id, weak] : sessions) {
    // A session can end after the list was taken, so the weak pointer may no longer lock; that
    // session is passed over and the others still get the text.
    if (auto session = weak.lock()) session->SendRawData(text);
  }
}

// A session that has gone by the time its answer is ready drops the notice silently.
void ConditionOrderUserTask::OutputNotify(std::weak_ptr<FrontSessionBase> session, int32_t code,
                                          const std::string& content, const char* level, const char* type) {
  if (auto s = session.lock()) s->OutputNotify(code, content, level, type);
}

void ConditionOrderUserTask::OutputNotifyAll(int32_t code, const std::string& content, const char* level,
                                             const char* type) {
  for (const auto& [id, weak] : parts_.trade_core->GetAliveSessions(user_key_)) {
    if (auto s = weak.lock()) s->OutputNotify(code, content, level, type);
  }
}

void ConditionOrderUserTask::SendNotifyToClient(const std::string& type, const std::string& body) {
  for (const auto& [id, weak] : parts_.trade_core->GetAliveSessions(user_key_)) {
    if (auto s = weak.lock()) s->SendNotifyToClient(type, body);
  }
}

// The table is keyed by product alone, so rb2501 is answered by the last status of any rb
// contract. A product without a status counts as continuous, since otherwise its price conditions
// would wait for a status that may never come.
bool ConditionOrderUserTask::InstrumentLastTradeStatusIsContinousTrading(const std::string& instrument_id) const {
  std::string product = instrument_id;
  CutDigital_Ex(product);
  auto it = trade_status_table_.find(product);
  return it == trade_status_table_.end() ||
         it->second.last_status == static_cast<int32_t>(hwlib::md::TradeStatus::CONTINUOUS);
}

}  // namespace lm

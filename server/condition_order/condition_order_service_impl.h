// The condition-order service behind its interface: the registry of books by task key, the
// instrument-status watch, the periodic checks and the automatic login of users with stored
// condition orders. Visible to the service's own tests.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "condition_order/condition_order_records.h"
#include "condition_order/condition_order_service.h"
#include "condition_order/condition_order_user_task.h"
#include "jotlog/jotlog.h"

namespace hwlib {
template <typename T>
class NodeDbView;
}

namespace lm {

class ConditionOrderServiceImp : public ConditionOrderService,
                                 public std::enable_shared_from_this<ConditionOrderServiceImp> {
 public:
  ConditionOrderServiceImp(boost::asio::io_context* io, std::shared_ptr<hwlib::JrApi> api,
                           std::shared_ptr<TradeCore> trade_core, std::shared_ptr<FrontCore> front_core,
                           std::shared_ptr<MdService> md_service, jotlog::Logger& logger,
                           ConditionOrderServiceOptions options);
  ~ConditionOrderServiceImp() override;

  // The first automatic-login pass, the instrument watch and the timers.
  void Start();

  void InsertConditionOrder(const std::string& user_key, const std::string& text,
                            std::weak_ptr<FrontSessionBase> session) override;
  void CancelConditionOrder(const std::string& user_key, const std::string& text,
                            std::weak_ptr<FrontSessionBase> session) override;
  void PauseConditionOrder(const std::string& user_key, const std::string& text,
                           std::weak_ptr<FrontSessionBase> session) override;
  void ResumeConditionOrder(const std::string& user_key, const std::string& text,
                            std::weak_ptr<FrontSessionBase> session) override;
  void ChangeCOSStatus(const std::string& user_key, const std::string& text,
                       std::weak_ptr<FrontSessionBase> session) override;
  void QryHisConditionOrder(const std::string& user_key, int64_t session_id, const std::string& text) override;

  // Every book's checks and processors, in task-key order, each book first moved to the
  // current book day; nothing while the front core has no trading day.
  void RunOnce();
  // The trading day new condition orders are placed for, yyyymmdd: the front core's, or the
  // next trading day once the core's day is settled (it trades no more).
  std::string BookDay() const;
  // One automatic-login pass: starts the stored users when a window is open now and the
  // front core has a trading day.
  void AutoLoginPass();
  // The book of a logged-in user, built and loaded on first use; null without a login
  // context, or (after telling the session with code) while the front core has no trading
  // day or for a broker id the server does not offer.
  std::shared_ptr<ConditionOrderUserTask> EnsureUserTask(const std::string& user_key, int32_t code,
                                                         const std::weak_ptr<FrontSessionBase>& session);
  // Passes a status change to every book (none while the front core has no trading day).
  void OnInstrumentStatus(const std::string& symbol, hwlib::md::TradeStatus status);
  const std::map<std::string, std::shared_ptr<ConditionOrderUserTask>>& UserTasks() const { return user_tasks_; }

  static std::string MakeTaskKey(hwlib::future::BackEnd backend, const std::string& bid,
                                 const std::string& user_key);
  // Whether now (local time) lies in one of the configured windows.
  static bool InStartWindow(int64_t now_ns);

 private:
  bool BrokerAllowed(const std::string& bid) const;
  // False while the front core is not initialised (day 0): no book is loaded, rolled or
  // written then, or it would be stamped with day 0 and lose its good-for-day orders.
  bool HasTradingDay() const;
  void TraceInstrumentStatus();
  void ArmRunTimer();
  void ArmAutoLoginTimer();
  void TryStartTradeInstance();
  bool GetReqStartTradeKeyMap(std::map<std::string, req_start_trade_instance>& starts);
  void StartTradeInstance(const std::string& task_key, req_start_trade_instance& request);

  // The run and automatic-login timers on io_ (Asio stays in the .cpp).
  struct Timers;

  struct FileStamp {
    std::filesystem::file_time_type mtime;
    uintmax_t size = 0;
    int32_t day = 0;
    bool operator==(const FileStamp&) const = default;
  };

  boost::asio::io_context* io_;
  std::shared_ptr<hwlib::JrApi> api_;
  std::shared_ptr<TradeCore> trade_core_;
  std::shared_ptr<FrontCore> front_core_;
  std::shared_ptr<MdService> md_service_;
  jotlog::Logger logger_;
  ConditionOrderServiceOptions options_;
  std::map<std::string, std::shared_ptr<ConditionOrderUserTask>> user_tasks_;
  std::unique_ptr<Timers> timers_;  // null without io_
  std::shared_ptr<hwlib::NodeDbView<hwlib::md::Instrument>> instrument_view_;
  // Task keys whose automatic login was refused, with the file and day of the refusal.
  std::map<std::string, FileStamp> refused_;
  std::map<std::string, FileStamp> scanned_;
};

}  // namespace lm

// The front core's implementation. Internal to lm_front_core (tests include it).
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "front_core/front_core.h"
#include "front_core/front_core_view_manager.h"
#include "jotlog/jotlog.h"
#include "model/memo_manager.h"

namespace lm {

class CheckpointRecords;

class FrontCoreImpl : public FrontCore, public FrontCoreInterface, public std::enable_shared_from_this<FrontCoreInterface> {
 public:
  FrontCoreImpl(boost::asio::io_context* io, std::shared_ptr<DBAccess> db, std::shared_ptr<MdService> md,
                std::shared_ptr<RateService> rates, std::shared_ptr<UserGroupRole> users, jotlog::Logger& logger);
  ~FrontCoreImpl() override;

  // Builds the database, view manager, the builder's parts and the memo manager, and
  // registers the quote and rate listeners. Requires ownership by a shared pointer.
  void Init(const FrontCoreViewsBuilder& builder);

  // FrontCore
  void SetStatus(int trading_day, const CoreStatus& status, std::shared_ptr<FrontCoreSnap> snap) override;
  bool DayLoaded(std::string* err) const override;
  std::function<std::string()> TakeCheckpoint(uint64_t from) override;
  const HeldTransfers& TransfersHeld() override { return transfers_held_; }
  void BeginInputs() override { ++input_batches_; }
  void InputRestored(const std::function<void()>& inputs) override;
  void EndInputs() override;
  void InputAccount(const std::string& account_key, AccountModifier modifier, bool is_skip) override;
  void InputPosition(const std::string& position_key, PositionModifier modifier, bool is_skip) override;
  // The order callbacks get the order before it is stored: one may store its own version
  // (the order view does, with the money it freezes), which the core then keeps.
  void InputOrder(const std::string& order_key, OrderModifier modifier, bool is_skip) override;
  void InputExecOrder(const std::string& order_key, ExecOrderModifier modifier, bool is_skip) override;
  void InputTrade(const std::string& trade_key, TradeModifier modifier, bool is_skip) override;
  void InputNotice(const std::string& key, NoticeModifier modifier) override;
  using FrontCore::InputTransfer;
  void InputTransfer(const hwlib::future::TransferMoney& transfer, long lm_account_id, int64_t record_id) override;
  void InputTransfer(std::string key, TransferLogModifier modifier) override;
  void InputBank(const std::string& key, BankModifier modifier) override;
  void InputMargin(long group_id, const std::string& symbol, const hwlib::future::Direction& direction,
                   const hwlib::future::PositionHedgeType& hedge) override;
  void InputCommission(long group_id, const std::string& symbol, const hwlib::future::Direction& direction,
                       const hwlib::future::Offset& offset) override;
  void InputAdjustCommission(const std::string& account_key, double amount) override;
  bool CheckInsertOrderValidity(const hwlib::future::InsertOrder& order, std::string* msg) override;
  bool CheckInsertExecOrderValidity(const hwlib::future::InsertExecOrder& order, std::string* msg) override;
  std::shared_ptr<FrontCoreSnap> GetCurrentSnap() override;
  int GetTradingDay() override { return trading_day_.load(); }
  CoreStatus GetStatus() override { return status_.load(); }
  bool DeliveringStatusLoad() const override { return delivering_status_load_; }
  std::shared_ptr<FrontCoreCalculator> GetCalculator() override { return parts_.calculator; }
  std::shared_ptr<FrontCoreDb> GetDb() override { return db_; }
  std::atomic<bool>* GetSnapChanged() override { return &snap_changed_; }
  void SetOrderMemo(const std::string& user_key, const std::string& order_id,
                    const hwlib::future::MemoBase& memo) override;
  std::shared_ptr<hwlib::NodeDbView<LmAccount>> GetAccountView() override;
  std::shared_ptr<hwlib::NodeDbView<LmPosition>> GetPositionView() override;
  std::shared_ptr<hwlib::NodeDbView<LmOrder>> GetOrderView() override;
  std::shared_ptr<hwlib::NodeDbView<LmExecOrder>> GetExecOrderView() override;
  std::shared_ptr<hwlib::NodeDbView<LmTrade>> GetTradeView() override;
  std::shared_ptr<hwlib::NodeDbView<LmNotice>> GetNoticeView() override;
  std::shared_ptr<FrontCoreViewManager> GetViewManager() override { return view_manager_; }
  void SetTags(const std::string& user_key, const std::set<std::string>& tags) override;

  // FrontCoreInterface
  void RegisterSetStatus(SetStatusCallback callback) override { set_status_cbs_.push_back(std::move(callback)); }
  void RegisterInputQuote(QuoteCallback callback) override { quote_cbs_.push_back(std::move(callback)); }
  void RegisterInputOrder(OrderCallback callback) override { order_cbs_.push_back(std::move(callback)); }
  void RegisterInputExecOrder(ExecOrderCallback callback) override { exec_order_cbs_.push_back(std::move(callback)); }
  void RegisterInputTrade(TradeCallback callback) override { trade_cbs_.push_back(std::move(callback)); }
  void RegisterInputPosition(PositionCallback callback) override { position_cbs_.push_back(std::move(callback)); }
  void RegisterInputAccount(AccountCallback callback) override { account_cbs_.push_back(std::move(callback)); }
  void RegisterInputTransfer(TransferCallback callback) override { transfer_cbs_.push_back(std::move(callback)); }
  void RegisterInputAdjustCommission(AdjustCommissionCallback callback) override {
    adjust_cbs_.push_back(std::move(callback));
  }
  void RegisterInputMargin(MarginCallback callback) override { margin_cbs_.push_back(std::move(callback)); }
  void RegisterInputCommission(CommissionCallback callback) override { commission_cbs_.push_back(std::move(callback)); }

  // A quote changed: marks the symbol of a future or option for the next FlushQuotes.
  void InputQuote(std::shared_ptr<const hwlib::md::Instrument> instrument);
  void FlushQuotes() override;

  // Trades waiting for their order, by order key (for tests and diagnostics).
  size_t CachedTradeCount() const;
  // The tag set of a user key, empty when there is none.
  std::set<std::string> GetTags(const std::string& user_key) const;

 private:
  template <typename T>
  void ApplyTags(T& record, bool before_modifier);
  // Fills price_decs, product_id and volume_multiple (and ins_class for a trade).
  template <typename T>
  void FillInstrumentFields(T& record);
  void FillTradeMemo(LmTrade& trade);
  // Commits the inputs' transaction unless a batch holds it.
  void CommitInputs() {
    if (input_batches_ == 0) db_->CommitTransaction();
  }
  bool RefuseEmptyKey(const std::string& key, const char* fun, const char* expression, int line);
  template <typename T>
  void JournalInput(const T& record, bool is_skip, const char* msg);
  template <typename T>
  void JournalSnap(const T& record, const char* msg);
  void ProcessCachedTrade(const std::shared_ptr<const LmOrder>& order);
  void DropCachedTrades(const std::string& order_key, const char* why);
  bool TradeKnown(const std::string& trade_key) const;
  // Removes the records a status load replaces (day_changed: also those of the day before).
  void ClearNodeDb(bool day_changed);
  void InitMemo();
  void LoadTags();
  void OnMemoChanged(const std::shared_ptr<const hwlib::extension::MemoDb>& memo);

  template <typename List, typename... Args>
  static void CallAll(const List& list, const Args&... args) {
    // Index walk: a callback may register further callbacks while the list runs.
    for (size_t i = 0; i < list.size(); ++i) list[i](args...);
  }

  boost::asio::io_context* io_;
  std::shared_ptr<DBAccess> db_access_;
  std::shared_ptr<MdService> md_service_;
  std::shared_ptr<RateService> rate_service_;
  std::shared_ptr<UserGroupRole> users_;
  std::shared_ptr<FrontCoreDb> db_;
  std::shared_ptr<FrontCoreViewManager> view_manager_;
  // What a checkpoint takes: the records written since the last one.
  std::unique_ptr<CheckpointRecords> checkpoint_records_;
  FrontCoreParts parts_;
  std::shared_ptr<hwlib::extension::MemoManager> memo_manager_;
  std::shared_ptr<hwlib::NodeDbView<hwlib::extension::MemoDb>> memo_view_;
  jotlog::Logger logger_;
  // Trades that came before their order, per order key, in arrival order.
  std::map<std::string, std::vector<std::shared_ptr<LmTrade>>> trade_cache_;
  std::set<std::string> cached_trade_keys_;
  HeldTransfers transfers_held_;
  int input_batches_ = 0;  // open BeginInputs
  bool delivering_status_load_ = false;
  // Written on the main thread, read by the data server's thread as well.
  std::atomic<CoreStatus> status_{CoreStatus::NOT_INITED};
  std::atomic<int> trading_day_{0};
  std::vector<SetStatusCallback> set_status_cbs_;
  std::vector<QuoteCallback> quote_cbs_;
  std::set<std::string> pending_quotes_;  // symbols quoted since the last FlushQuotes
  std::vector<OrderCallback> order_cbs_;
  std::vector<ExecOrderCallback> exec_order_cbs_;
  std::vector<TradeCallback> trade_cbs_;
  std::vector<PositionCallback> position_cbs_;
  std::vector<AccountCallback> account_cbs_;
  std::vector<TransferCallback> transfer_cbs_;
  std::vector<AdjustCommissionCallback> adjust_cbs_;
  std::vector<MarginCallback> margin_cbs_;
  std::vector<CommissionCallback> commission_cbs_;
  std::atomic<bool> snap_changed_{false};
  // Looked up by a record's user key as it stands (no key string built per input); a user's
  // set is shared by the records it tags.
  struct TagsHash {
    using is_transparent = void;
    size_t operator()(std::string_view key) const { return std::hash<std::string_view>()(key); }
  };
  std::unordered_map<std::string, hwlib::PackedStringSet, TagsHash, std::equal_to<>> tags_;
  // Why a status load could not read the day's tags or memos; empty while both were read.
  std::string day_load_error_;
};

}  // namespace lm

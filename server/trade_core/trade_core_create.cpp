// The facade of a server run, with the simulated path behind it.
#include <memory>
#include <utility>

#include "trade_core/order_index_table.h"
#include "trade_core/trade_core_impl.h"
#include "trade_core/trade_core_sim.h"

namespace lm {
namespace {

// Adapts a TradeCoreSim to the SimPath interface that TradeCoreImpl is built with, so the facade
// can be handed another simulated path in its place. Each method passes its arguments on unchanged
// and moves the callbacks, so sim_ alone decides when a completion runs.
class TradeCoreSimPath : public SimPath {
 public:
  explicit TradeCoreSimPath(std::unique_ptr<TradeCoreSim> sim) : sim_(std::move(sim)) {}

  void ReqInsertOrder(const hwlib::future::InsertOrder& order, TradeCore::Done completion) override {
    sim_->ReqInsertOrder(order, std::move(completion));
  }
  void ReqCancelOrder(const hwlib::future::CancelOrder& cancel, TradeCore::Done completion) override {
    sim_->ReqCancelOrder(cancel, std::move(completion));
  }
  void ReqPreInsertOrder(const hwlib::future::kdp::PreInsertOrder& pre,
                         std::shared_ptr<const hwlib::md::Instrument> instrument,
                         std::function<void(const hwlib::future::kdp::PreInsertOrder&)> answer) override {
    sim_->ReqPreInsertOrder(pre, std::move(instrument), std::move(answer));
  }
  void TransferMoney(const hwlib::future::TransferMoney& money, FrontSessionBase* session,
                     TradeCore::Done completion) override {
    sim_->TransferMoney(money, session, std::move(completion));
  }
  void ReqQryTransferSerial(const hwlib::future::QueryTransferLog& query, FrontSessionBase* session,
                            std::function<void(TradeCore::TransferLogs&)> result) override {
    sim_->ReqQryTransferSerial(query, session, std::move(result));
  }
  bool RegisterSimAccount(const hwlib::future::kdp::KdpReqLogin& login, const std::string& password_hash,
                          std::string* err) override {
    return sim_->RegisterSimAccount(login, password_hash, err);
  }
  void LoadUserData(const std::string& user_key) override { sim_->LoadUserData(user_key); }

 private:
  // Taken over in the constructor and never replaced; the methods use it without a null check, so
  // the adapter must be built with a non-null simulation.
  std::unique_ptr<TradeCoreSim> sim_;
};

}  // namespace

// Builds the numbering table, the simulated path and the facade in that order, each needing the
// one before. Any step that fails ends the creation with nullptr, and err has been handed to that
// step.
std::shared_ptr<TradeCore> TradeCore::Create(boost::asio::io_context* io, std::shared_ptr<DBAccess> db,
                                             std::shared_ptr<TradeModeConfigManager> modes,
                                             std::shared_ptr<MdService> md, std::shared_ptr<FrontCore> front,
                                             std::shared_ptr<UserGroupRole> users, std::shared_ptr<Backend> backend,
                                             TradeCoreOptions options, jotlog::Logger& logger, std::string* err) {
  // One numbering for every path, restored before the simulated path's own start-up loads.
  auto indexes = OrderIndexTable::Create(*front, db, err);
  if (!indexes) return nullptr;
  // The collaborators go in without std::move because parts still needs them below. The simulation
  // gets the same indexes table as the facade, which keeps a user's numbers in one sequence.
  auto loaded = std::make_unique<TradeCoreSim>(md, front, users, db, modes, logger, options.system_mode, indexes,
                                               options.day_from_journal);
  // Tested before the wrapping, since the adapter offers no Loaded of its own.
  if (!loaded->Loaded(err)) return nullptr;
  auto sim = std::make_shared<TradeCoreSimPath>(std::move(loaded));
  // Last use of the collaborators, hence the moves. The values must follow the member order of
  // TradeCoreParts.
  TradeCoreParts parts{io,          std::move(db),    std::move(modes),  std::move(md),
                       std::move(front), std::move(users), std::move(backend), std::move(indexes)};
  auto core = std::make_shared<TradeCoreImpl>(std::move(parts), std::move(sim), std::move(options), logger);
  if (!core->Loaded(err)) return nullptr;
  return core;
}

}  // namespace lm

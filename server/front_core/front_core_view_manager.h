// Per-user change feeds over the front core's node database. After every commit each
// changed record goes to the listeners registered under the record's user key, in ascending
// listener id, on the core's thread, and to no one else.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <tuple>

#include "front_core/front_core_db.h"

namespace jotlog {
class Logger;
}  // namespace jotlog

namespace lm {

class FrontCoreInterface;

class FrontCoreViewManager {
 public:
  template <typename T>
  using Listener = std::function<void(std::shared_ptr<hwlib::ContentNode<T>>, bool last)>;

  // Opens the eight named, unfiltered views on the database's first reader and subscribes.
  FrontCoreViewManager(std::shared_ptr<FrontCoreInterface> core, std::shared_ptr<FrontCoreDb> db,
                       jotlog::Logger& logger);
  virtual ~FrontCoreViewManager();
  FrontCoreViewManager(const FrontCoreViewManager&) = delete;
  FrontCoreViewManager& operator=(const FrontCoreViewManager&) = delete;

  std::shared_ptr<hwlib::NodeDbView<LmAccount>> GetAccountView() { return std::get<0>(views_); }
  std::shared_ptr<hwlib::NodeDbView<LmPosition>> GetPositionView() { return std::get<1>(views_); }
  std::shared_ptr<hwlib::NodeDbView<LmOrder>> GetOrderView() { return std::get<2>(views_); }
  std::shared_ptr<hwlib::NodeDbView<LmTrade>> GetTradeView() { return std::get<3>(views_); }
  std::shared_ptr<hwlib::NodeDbView<LmExecOrder>> GetExecOrderView() { return std::get<4>(views_); }
  std::shared_ptr<hwlib::NodeDbView<LmNotice>> GetNoticeView() { return std::get<5>(views_); }
  std::shared_ptr<hwlib::NodeDbView<LmBank>> GetBankView() { return std::get<6>(views_); }
  std::shared_ptr<hwlib::NodeDbView<hwlib::future::TransferLog>> GetTransferLogView() { return std::get<7>(views_); }

  // Registers listener under (key, id), replacing one already there. T is one of the
  // database's eight record types.
  template <typename T>
  void SetViewChangeListener(const std::string& key, int64_t id, Listener<T> listener) {
    Registry<T>()[key][id] = std::make_shared<const Listener<T>>(std::move(listener));
  }
  // Removes the listener under (key, id), if any.
  template <typename T>
  void DeleteViewChangeListener(const std::string& key, int64_t id) {
    auto& registry = Registry<T>();
    auto it = registry.find(key);
    if (it != registry.end()) it->second.erase(id);
  }

 private:
  // Listeners are held by shared pointer: a walk keeps the ones it calls alive without
  // copying the functions, whatever a listener adds or removes meanwhile.
  template <typename T>
  using RegistryMap = std::map<std::string, std::map<int64_t, std::shared_ptr<const Listener<T>>>, std::less<>>;

  template <typename T>
  RegistryMap<T>& Registry() {
    return std::get<RegistryMap<T>>(registries_);
  }
  template <typename T>
  void OnViewChange(const std::shared_ptr<hwlib::ContentNode<T>>& node, bool last);
  template <typename T>
  std::shared_ptr<hwlib::NodeDbView<T>> OpenView(const std::string& name);

  std::weak_ptr<FrontCoreInterface> core_;
  std::shared_ptr<FrontCoreDb> db_;
  jotlog::Logger& logger_;
  std::tuple<std::shared_ptr<hwlib::NodeDbView<LmAccount>>, std::shared_ptr<hwlib::NodeDbView<LmPosition>>,
             std::shared_ptr<hwlib::NodeDbView<LmOrder>>, std::shared_ptr<hwlib::NodeDbView<LmTrade>>,
             std::shared_ptr<hwlib::NodeDbView<LmExecOrder>>, std::shared_ptr<hwlib::NodeDbView<LmNotice>>,
             std::shared_ptr<hwlib::NodeDbView<LmBank>>,
             std::shared_ptr<hwlib::NodeDbView<hwlib::future::TransferLog>>>
      views_;
  std::tuple<RegistryMap<LmAccount>, RegistryMap<LmPosition>, RegistryMap<LmOrder>, RegistryMap<LmTrade>,
             RegistryMap<LmExecOrder>, RegistryMap<LmNotice>, RegistryMap<LmBank>,
             RegistryMap<hwlib::future::TransferLog>>
      registries_;
};

}  // namespace lm

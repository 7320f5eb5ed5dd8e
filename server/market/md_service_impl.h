// The market data service over the trading client's node database.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <unordered_map>
#include <string>

#include "jotlog/jotlog.h"
#include "market/md_service.h"
#include "trading_client/jr_api.h"

namespace hwlib {
template <typename T>
class NodeDbView;
}  // namespace hwlib

namespace lm {

class MdServiceImpl : public MdService {
 public:
  using InstrumentNode = std::shared_ptr<hwlib::ContentNode<hwlib::md::Instrument>>;

  // Most generated instruments one service stores; later unknown names get placeholders.
  static constexpr std::size_t kMaxStoredGenerated = 2000;

  MdServiceImpl(jotlog::Logger& logger, std::shared_ptr<hwlib::JrApi> api, bool test_mode);
  ~MdServiceImpl() override;

  std::shared_ptr<const hwlib::md::Instrument> GetInstrument(const std::string& symbol, bool flag) override;
  std::shared_ptr<const hwlib::md::Instrument> FindInstrument(const std::string& symbol) override;
  void SetInstrumentChangeListener(const std::string& key, InstrumentListener listener) override;
  void SetQuoteStatusChangeListener(const std::string& key, QuoteStatusListener listener) override;
  void DeleteInstrumentChangeListener(const std::string& key) override;
  void DeleteQuoteStatusChangeListener(const std::string& key) override;
  std::shared_ptr<hwlib::JrApi> Api() override { return api_; }
  void AddSubscribeSymbol(const std::string& symbol) override;

  // The node of a normalised symbol: the stored one, else a generated record, stored when
  // its product is known (any product in test mode) and the cap allows, otherwise a node
  // of its own that no database holds. Never null.
  InstrumentNode GetInstrumentNode(const std::string& symbol);
  // Generated instruments this service stored.
  std::size_t StoredGeneratedCount() const { return stored_generated_; }

 private:
  enum class Shape { kAny, kSingle, kFuture };

  InstrumentNode Lookup(const std::string& symbol, Shape shape);
  InstrumentNode Generate(const std::string& symbol, Shape shape);
  bool MayStore(const hwlib::md::Instrument& ins) const;
  InstrumentNode Store(const std::shared_ptr<hwlib::md::Instrument>& ins);
  void Subscribe(const InstrumentNode& node);
  void OnSession(const std::shared_ptr<hwlib::ContentNode<hwlib::md::Session>>& node);

  jotlog::Logger logger_;
  bool test_mode_;
  std::shared_ptr<hwlib::JrApi> api_;
  std::shared_ptr<hwlib::TradingNodeDb> db_;
  std::shared_ptr<hwlib::NodeDbView<hwlib::md::Instrument>> instrument_view_;
  std::shared_ptr<hwlib::NodeDbView<hwlib::md::Session>> session_view_;
  std::map<std::string, InstrumentListener> instrument_listeners_;
  std::map<std::string, QuoteStatusListener> quote_status_listeners_;
  std::set<std::shared_ptr<hwlib::md::QuoteSubscriber::QuoteHandle>> quote_handles_;
  std::unordered_map<const void*, InstrumentNode> subscribed_nodes_;
  // Subscribed nodes by the name they were asked for, so that the many look-ups of one order
  // are one hash each. A node whose record was deleted is empty and looked up afresh.
  std::unordered_map<std::string, InstrumentNode> by_name_;
  std::size_t stored_generated_ = 0;
  bool cap_reported_ = false;
};

}  // namespace lm

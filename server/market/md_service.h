// The market data service as its users see it: every instrument by name (generated locally
// when unknown), its quote kept subscribed, and listeners of instrument and quote-status changes.
// Everything runs on the main thread; no call takes a lock.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace hwlib {
class JrApi;
namespace md {
struct Instrument;
}  // namespace md
}  // namespace hwlib

namespace jotlog {
class Logger;
}  // namespace jotlog

namespace lm {

class MdService {
 public:
  using InstrumentListener = std::function<void(std::shared_ptr<const hwlib::md::Instrument>)>;
  using QuoteStatusListener = std::function<void()>;

  virtual ~MdService() = default;

  // The instrument of symbol (any spelling a broker or user writes; normalised first) and keeps
  // its quote subscribed. Never null: an unknown name gets a generated placeholder record.
  // The flag has no effect.
  virtual std::shared_ptr<const hwlib::md::Instrument> GetInstrument(const std::string& symbol,
                                                                     bool flag) = 0;

  // The instrument of symbol when the reference data or an earlier generation holds it, else
  // null. Generates and subscribes nothing: for callers that validate names from outside.
  virtual std::shared_ptr<const hwlib::md::Instrument> FindInstrument(const std::string& symbol) = 0;

  // Stores listener under key (replacing one stored under the same key); it is called on the
  // main thread with every instrument record whose committed content changed.
  virtual void SetInstrumentChangeListener(const std::string& key, InstrumentListener listener) = 0;

  // Stores listener under key; it is called when the market-data session becomes disconnected.
  virtual void SetQuoteStatusChangeListener(const std::string& key, QuoteStatusListener listener) = 0;

  // Remove the listener of key; an unknown key is ignored.
  virtual void DeleteInstrumentChangeListener(const std::string& key) = 0;
  virtual void DeleteQuoteStatusChangeListener(const std::string& key) = 0;

  // The trading client given at creation.
  virtual std::shared_ptr<hwlib::JrApi> Api() = 0;

  // Looks the instrument up (generating it when unknown) and subscribes its quotes.
  virtual void AddSubscribeSymbol(const std::string& symbol) = 0;

  // Builds the service over api's node database; in test mode it asks the trading client for the
  // local instrument table instead of subscribing reference data.
  static std::shared_ptr<MdService> Create(jotlog::Logger& logger, std::shared_ptr<hwlib::JrApi> api,
                                           bool test_mode);
};

}  // namespace lm

// Read-only client of the market-data segment that the parent publishes: instrument
// and product lookups, and made-up instrument records for symbols the parent does not
// publish. One calling thread.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "jotlog/jotlog.h"
#include "process/model_shm.h"

namespace hwlib::md {

class MdServiceShmHelper {
 public:
  // Builds the segment, map and mutex names from the prefix; attaches nothing.
  MdServiceShmHelper(const std::string& prefix, jotlog::Logger& logger);
  ~MdServiceShmHelper();
  MdServiceShmHelper(const MdServiceShmHelper&) = delete;
  MdServiceShmHelper& operator=(const MdServiceShmHelper&) = delete;

  // Attaches the segment, opens both mutexes and finds both maps. False (logged, and
  // the reader answers nothing from then on) when the segment or a mutex is missing;
  // a missing map only makes its lookups empty.
  bool Init();
  // Detaches; every lookup answers nothing afterwards.
  void CleanUp();

  // The record stored under symbol, else a made-up one when allowed.
  std::optional<shm::ShmInstrument> GetShmInstrument(const std::string& symbol,
                                                     bool allow_made_up);
  // The made-up record for symbol (built once and cached); null when symbol has no '.'
  // or names a combination of more than two legs (more than one '&').
  const shm::ShmInstrument* GetFakeShmInstrument(const std::string& symbol);
  // Trade status code of symbol, 0 when unknown.
  uint8_t GetShmTradeStatus(const std::string& symbol);
  // Addresses (inside the segment) of the index and fund underlyings of all options;
  // built once.
  const std::set<const shm::ShmInstrument*>& GetStockIndexInsNodes();
  // Calls visit for every instrument in key order under the shared lock until it
  // returns false; false when not ready.
  bool VisitShmInstrument(const std::function<bool(const shm::ShmInstrument*)>& visit);
  // The product of an instrument id (its letters before the first digit).
  std::optional<shm::ShmProductCopy> GetShmProduct(const std::string& instrument_id);
  // The instrument on the product's exchange, or on the first of the listed exchanges
  // that has it.
  std::optional<shm::ShmInstrument> GetShmInstrumentByInsID(const std::string& instrument_id);

 private:
  struct Segment;
  bool ReadyForInstruments() const;
  bool ReadyForProducts() const;

  jotlog::Logger logger_;
  std::string shm_name_;
  std::string instrument_map_name_;
  std::string product_map_name_;
  std::string instrument_mutex_name_;
  std::string product_mutex_name_;
  std::unique_ptr<Segment> segment_;
  bool broken_ = false;
  std::map<std::string, shm::ShmInstrument> made_up_;
  std::set<const shm::ShmInstrument*> index_cache_;
};

}  // namespace hwlib::md

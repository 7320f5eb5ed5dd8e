// Writer of the market-data segment (the parent's side): creates the segment, both
// maps and both mutexes under a name prefix, publishes instruments and products, and
// removes them all when it goes away.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "process/model_shm.h"

namespace hwlib::md {

class MdShmWriter {
 public:
  // Creates the segment of segment_bytes (removing leftovers of the same names first);
  // null with *error when creation fails.
  static std::unique_ptr<MdShmWriter> Create(const std::string& prefix, size_t segment_bytes,
                                             std::string* error);
  ~MdShmWriter();

  // Stores or replaces the instrument under its symbol (exchange id '.' instrument id),
  // under the exclusive lock. False when the segment is full.
  bool PutInstrument(const shm::ShmInstrument& instrument);
  // Stores or replaces a product under the key product id '.' exchange id.
  bool PutProduct(const std::string& exchange_id, const std::string& product_id,
                  const std::vector<std::string>& values);

 private:
  struct Segment;
  explicit MdShmWriter(const std::string& prefix);
  std::string prefix_;
  std::unique_ptr<Segment> segment_;
};

}  // namespace hwlib::md

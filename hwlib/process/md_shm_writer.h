// Writer of the market-data segment (the parent's side): creates the segment, both
// maps and both mutexes under a name prefix, publishes instruments and products, and
// removes them when it goes away (each name only while it still names what this writer made).
#pragma once

#include <cstdint>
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

  // True while the segment's and both mutexes' names still name what this writer made: false
  // once one was removed (by an operator, by another server's sweep) or replaced, after which a
  // reader that opens them by name fails or meets another's.
  bool Intact() const;

  // Stores or replaces the instrument under its symbol (exchange id '.' instrument id),
  // under the exclusive lock. False when the segment is full.
  bool PutInstrument(const shm::ShmInstrument& instrument);
  // Stores or replaces a product under the key product id '.' exchange id.
  bool PutProduct(const std::string& exchange_id, const std::string& product_id,
                  const std::vector<std::string>& values);

 private:
  struct Segment;
  // A name this writer made and the object (device, inode) it named then.
  struct Identity {
    std::string name;
    uint64_t device = 0;
    uint64_t inode = 0;
  };
  explicit MdShmWriter(const std::string& prefix);
  std::string prefix_;
  std::unique_ptr<Segment> segment_;
  std::vector<Identity> names_;  // the names made, with the objects they named then
};

}  // namespace hwlib::md

// Container types of the market-data segment (Boost.Interprocess); shared by the
// reader and the writer only.
#pragma once

#include <boost/container/map.hpp>
#include <boost/container/set.hpp>
#include <boost/interprocess/allocators/allocator.hpp>
#include <boost/interprocess/managed_shared_memory.hpp>

#include "process/model_shm.h"

namespace hwlib::shm {

namespace bip = boost::interprocess;
using SegmentManager = bip::managed_shared_memory::segment_manager;

using ShmStringAllocator = bip::allocator<ShmString, SegmentManager>;
using ShmStringSet = boost::container::set<ShmString, ShmStringComparer, ShmStringAllocator>;

struct ShmProduct {
  explicit ShmProduct(const ShmStringAllocator& alloc) : values(alloc) {}
  ShmString exchange_id;
  ShmString product_id;
  ShmStringSet values;
};

using InstrumentPair = std::pair<const ShmString, ShmInstrument>;
using InstrumentMap = boost::container::map<ShmString, ShmInstrument, ShmStringComparer,
                                            bip::allocator<InstrumentPair, SegmentManager>>;
using ProductPair = std::pair<const ShmString, ShmProduct>;
using ProductMap = boost::container::map<ShmString, ShmProduct, ShmStringComparer,
                                         bip::allocator<ProductPair, SegmentManager>>;

}  // namespace hwlib::shm

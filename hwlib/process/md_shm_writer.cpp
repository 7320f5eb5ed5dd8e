/*
 * Creates the shared-memory segment with its two maps and two named mutexes, and publishes records
 * into it under exclusive locks. Create clears old names under the prefix, builds everything and
 * then notes the device and inode behind each name. Those identities let Intact tell whether the
 * names still lead to this writer's objects, and let the destructor remove only names that do.
 */
#include "process/md_shm_writer.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/interprocess/sync/named_sharable_mutex.hpp>
#include <boost/interprocess/sync/scoped_lock.hpp>

#include "process/shm_segment.h"

namespace hwlib::md {
namespace bip = boost::interprocess;

struct MdShmWriter::Segment {
  std::unique_ptr<bip::managed_shared_memory> memory;
  std::unique_ptr<bip::named_sharable_mutex> instrument_mutex;
  std::unique_ptr<bip::named_sharable_mutex> product_mutex;
  shm::InstrumentMap* instruments = nullptr;
  shm::ProductMap* products = nullptr;
};

namespace {

// Names that do not exist are no error here, as the results are ignored.
void RemoveAll(const std::string& prefix) {
  bip::shared_memory_object::remove((prefix + shm::kShmSuffix).c_str());
  bip::named_sharable_mutex::remove((prefix + shm::kShmInstrumentMutexSuffix).c_str());
  bip::named_sharable_mutex::remove((prefix + shm::kShmProductMutexSuffix).c_str());
}

// The object the shared-memory name names now; false when there is none.
bool Named(const std::string& name, uint64_t* device, uint64_t* inode) {
  // The named mutexes are shared-memory objects too, so one way of opening serves all three names.
  const int fd = shm_open(("/" + name).c_str(), O_RDONLY | O_CLOEXEC, 0);
  if (fd < 0) return false;
  struct stat st {};
  const bool ok = fstat(fd, &st) == 0;
  close(fd);
  *device = st.st_dev;
  *inode = st.st_ino;
  return ok;
}

}  // namespace

MdShmWriter::MdShmWriter(const std::string& prefix) : prefix_(prefix) {}

MdShmWriter::~MdShmWriter() {
  // Unmapping first is fine, since the identities needed below are kept in names_ and not in the
  // segment.
  segment_.reset();
  // A name made again by a writer after this one (this one's removed meanwhile) is not ours.
  for (const auto& made : names_) {
    uint64_t device = 0, inode = 0;
    if (Named(made.name, &device, &inode) && device == made.device && inode == made.inode) {
      bip::shared_memory_object::remove(made.name.c_str());
    }
  }
}

bool MdShmWriter::Intact() const {
  for (const auto& made : names_) {
    uint64_t device = 0, inode = 0;
    if (!Named(made.name, &device, &inode) || device != made.device || inode != made.inode) return false;
  }
  // A writer that recorded no names is not intact.
  return !names_.empty();
}

std::unique_ptr<MdShmWriter> MdShmWriter::Create(const std::string& prefix,
                                                 size_t segment_bytes, std::string* error) {
  // The create_only calls below throw when a name exists, for example one left by a process that
  // ended without cleaning up. A live writer under the same prefix loses its names here as well.
  RemoveAll(prefix);
  std::unique_ptr<MdShmWriter> writer(new MdShmWriter(prefix));
  for (const char* suffix : {shm::kShmSuffix, shm::kShmInstrumentMutexSuffix, shm::kShmProductMutexSuffix}) {
    writer->names_.push_back(Identity{prefix + suffix});
  }
  try {
    auto s = std::make_unique<Segment>();
    s->memory = std::make_unique<bip::managed_shared_memory>(
        bip::create_only, (prefix + shm::kShmSuffix).c_str(), segment_bytes);
    s->instrument_mutex = std::make_unique<bip::named_sharable_mutex>(
        bip::create_only, (prefix + shm::kShmInstrumentMutexSuffix).c_str());
    s->product_mutex = std::make_unique<bip::named_sharable_mutex>(
        bip::create_only, (prefix + shm::kShmProductMutexSuffix).c_str());
    // The maps take their nodes from the segment itself, so that other processes can follow them;
    // an ordinary allocator would place them in private memory.
    auto* manager = s->memory->get_segment_manager();
    s->instruments = s->memory->construct<shm::InstrumentMap>(
        (prefix + shm::kShmInstrumentSuffix).c_str())(shm::ShmStringComparer(), manager);
    s->products = s->memory->construct<shm::ProductMap>(
        (prefix + shm::kShmProductSuffix).c_str())(shm::ShmStringComparer(), manager);
    writer->segment_ = std::move(s);
  } catch (const std::exception& e) {
    if (error) *error = e.what();
    RemoveAll(prefix);
    // With the list empty, the destructor of the failed writer has nothing to compare or remove.
    writer->names_.clear();
    return nullptr;
  }
  for (auto& made : writer->names_) {
    if (!Named(made.name, &made.device, &made.inode)) {
      if (error) *error = made.name + " vanished as it was made";
      return nullptr;
    }
  }
  return writer;
}

bool MdShmWriter::PutInstrument(const shm::ShmInstrument& instrument) {
  // The exclusive lock keeps readers from copying a half-written record. An existing symbol is
  // overwritten in place, so addresses that readers hold stay valid.
  bip::scoped_lock<bip::named_sharable_mutex> lock(*segment_->instrument_mutex);
  try {
    (*segment_->instruments)[instrument.symbol] = instrument;
  } catch (const bip::bad_alloc&) {
    return false;
  }
  return true;
}

bool MdShmWriter::PutProduct(const std::string& exchange_id, const std::string& product_id,
                             const std::vector<std::string>& values) {
  bip::scoped_lock<bip::named_sharable_mutex> lock(*segment_->product_mutex);
  try {
    auto* manager = segment_->memory->get_segment_manager();
    shm::ShmProduct product{shm::ShmStringAllocator(manager)};
    shm::AssignShmString(&product.exchange_id, exchange_id);
    shm::AssignShmString(&product.product_id, product_id);
    for (const auto& v : values) product.values.insert(shm::MakeShmString(v));
    shm::ShmString key = shm::MakeShmString(product_id + "." + exchange_id);
    // Needed because emplace leaves an existing entry untouched, so a product published again
    // would keep its old values. The key is product before exchange, such as "m.DCE", which lets a
    // reader search by product alone.
    segment_->products->erase(key);
    segment_->products->emplace(key, std::move(product));
  } catch (const bip::bad_alloc&) {
    return false;
  }
  return true;
}

}  // namespace hwlib::md

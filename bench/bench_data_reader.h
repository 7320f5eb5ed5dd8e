// Reader 1 of a front core's node database driven off the measured thread, as the data server
// drives it in the server: a thread of its own takes the reader over (from then on the commits
// no longer catch it up) and calls UpdateData every poll period. The data server ticks every
// 50 ms; a shorter period here keeps the actions the reader has not passed few.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <utility>

#include "front_core/front_core_db.h"

namespace lm::bench {

class DataReaderThread {
 public:
  explicit DataReaderThread(std::shared_ptr<FrontCoreDb> db,
                            std::chrono::microseconds period = std::chrono::milliseconds(1))
      : db_(std::move(db)), reader_(db_->GetReader(1)) {
    thread_ = std::thread([this, period] {
      reader_->UpdateData();  // takes the reader over
      taken_.store(true, std::memory_order_release);
      while (!stop_.load(std::memory_order_acquire)) {
        std::this_thread::sleep_for(period);
        reader_->UpdateData();
      }
    });
    while (!taken_.load(std::memory_order_acquire)) std::this_thread::yield();
  }
  ~DataReaderThread() {
    stop_.store(true, std::memory_order_release);
    thread_.join();
  }
  DataReaderThread(const DataReaderThread&) = delete;
  DataReaderThread& operator=(const DataReaderThread&) = delete;

 private:
  std::shared_ptr<FrontCoreDb> db_;
  std::shared_ptr<FrontCoreDb::Reader> reader_;
  std::atomic<bool> taken_{false};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace lm::bench

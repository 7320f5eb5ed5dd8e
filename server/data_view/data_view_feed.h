// The live data views as the administration API reaches them: a thread of their own, where the
// data-view core lives and is fed, and the core of the current trading day.
//
// The host (the server runtime) builds the core at the first look, from the day so far, feeds
// it after each catch-up of the reader under it and replaces it at a trading-day switch; so a
// caller keeps only weak pointers and locks them for each use, on the feed's thread.
#pragma once

#include <functional>
#include <memory>

namespace lm {

class DataViewCore;

class DataViewFeed {
 public:
  virtual ~DataViewFeed() = default;

  // Queues fn on the feed's thread.
  virtual void Post(std::function<void()> fn) = 0;
  // The data-view core of the current trading day, built at the first call; empty when there is
  // no reader to build it on (the host's database did not open). Feed's thread.
  virtual std::weak_ptr<DataViewCore> GetDataViewCore() = 0;
};

}  // namespace lm

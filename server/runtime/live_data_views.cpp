/*
 * Hands out one lazily built data-view core and lets the data server's callbacks update, replace
 * or clean it up. All of them touch views_ without a lock, so other threads must come in through
 * Post.
 */
#include "runtime/live_data_views.h"

#include "data_view/data_view_core.h"

namespace lm {
namespace {

class LiveDataViews : public DataViewFeed, public ReaderFollower {
 public:
  LiveDataViews(boost::asio::io_context* io, std::shared_ptr<DataServer> server, jotlog::Logger& logger, bool feed)
      : io_(io), server_(std::move(server)), logger_(logger.With("c2", "data_server").Clone()), feed_(feed) {}

  void Post(std::function<void()> fn) override { server_->Post(std::move(fn)); }

  std::weak_ptr<DataViewCore> GetDataViewCore() override {
    if (!views_) {
      // Without a reader nothing is stored: the caller gets an expired pointer, and the next call
      // tries again.
      if (auto reader = server_->GetReader()) views_ = std::make_shared<DataViewCore>(io_, reader, logger_);
    }
    return views_;
  }

  void OnCatchUp() override {
    if (feed_ && views_) views_->UpdateCommit();
  }

  void OnTradingDay() override {
    if (!views_) return;
    // Viewed during the old day: rebuilt for the new one at once.
    views_->CleanUp();
    // Dropping the last strong reference expires the weak pointers handed out earlier, so callers
    // must ask for the core again after a switch.
    views_ = std::make_shared<DataViewCore>(io_, server_->GetReader(), logger_);
  }

  void OnStop() override {
    if (views_) views_->CleanUp();
  }

 private:
  boost::asio::io_context* io_;
  std::shared_ptr<DataServer> server_;
  jotlog::Logger logger_;
  const bool feed_;
  std::shared_ptr<DataViewCore> views_;  // the only owner: others keep weak pointers
};

}  // namespace

std::shared_ptr<DataViewFeed> CreateLiveDataViews(boost::asio::io_context* io, std::shared_ptr<DataServer> server,
                                                  jotlog::Logger& logger, bool feed) {
  auto views = std::make_shared<LiveDataViews>(io, server, logger, feed);
  // The host owns the server through server_; a strong reference back would keep both alive
  // forever.
  server->Follow(views);
  return views;
}

}  // namespace lm

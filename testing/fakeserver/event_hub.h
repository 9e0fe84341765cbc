// The server's push events: every change of a check run, an automation run or
// a changeset, and every new notification, appended to one log that the
// WatchEvents streams read from their own position. Publishing never waits for
// a reader.
#ifndef VN_TESTING_FAKESERVER_EVENT_HUB_H_
#define VN_TESTING_FAKESERVER_EVENT_HUB_H_

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "core/base/context.h"
#include "proto/core/v1/notification.pb.h"

namespace vn::fakeserver {

class EventHub {
 public:
  struct Entry {
    ::vornwell::core::v1::WatchEvent event;
    std::string recipient;  // subject id of a notification's reader
  };
  void Publish(::vornwell::core::v1::WatchEvent e, std::string recipient = "");
  // The entries from *next on, waiting up to timeout for one when there are
  // none yet (or until ctx ends); *next moves past what is returned.
  std::vector<Entry> Read(size_t* next, const Context& ctx,
                          std::chrono::milliseconds timeout);
  size_t Size();
  // Ends every open stream once (as a dropped connection would); streams
  // opened afterwards are not affected.
  void DropStreams();
  uint64_t Generation();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Entry> entries_;
  uint64_t generation_ = 0;
};

}  // namespace vn::fakeserver

#endif  // VN_TESTING_FAKESERVER_EVENT_HUB_H_

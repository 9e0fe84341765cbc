// The doorbell: while a runner waits in standby, the server may hand it a
// websocket address and a token. The listener holds that websocket open in
// the background, pings it, and raises a wake signal whenever the server
// sends "wake", so that standby polls at once instead of waiting for its
// timer. It reconnects by itself with a back-off and tells standby when an
// open connection was lost.
#ifndef VN_CLI_INTERNAL_RUNNERD_DOORBELL_H_
#define VN_CLI_INTERNAL_RUNNERD_DOORBELL_H_

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "core/base/context.h"
#include "core/base/error.h"

namespace vn::runnerd {

// A signal queue of capacity one: repeated raises collapse into one.
class Signal {
 public:
  void Raise();
  // Takes a pending signal; false when none.
  bool TryTake();
  bool Pending();

 private:
  std::mutex mu_;
  bool pending_ = false;
};

class DoorbellListener {
 public:
  using InsecureTest = std::function<bool(const Context&)>;
  using Say = std::function<void(std::string_view)>;

  static std::unique_ptr<DoorbellListener> Listen(
      const Context& ctx, std::string url, std::string token, bool require_tls,
      InsecureTest insecure, Say say,
      std::function<std::string(std::string_view)> getenv);
  ~DoorbellListener();

  void Update(std::string url, std::string token, bool require_tls);
  // Returns at the first outcome, ctx's end or the time-out.
  void WaitReady(const Context& ctx, std::chrono::nanoseconds timeout);
  bool IsConnected();
  Signal& Woken() { return wake_; }
  Signal& Dropped() { return lost_; }
  // Wakes whoever waits on the listener's signals.
  void SetNotify(std::function<void()> fn);
  void Stop();

 private:
  DoorbellListener() = default;
  void Run();
  Status ListenOnce();
  void SetConnected(bool on);
  void MarkReady();

  std::mutex mu_;
  std::condition_variable ready_cv_;
  std::string url_, token_;
  bool require_tls_ = false;
  bool connected_ = false;
  bool ready_ = false;
  InsecureTest insecure_;
  Say say_;
  std::function<std::string(std::string_view)> getenv_;
  std::function<void()> notify_;
  std::string last_fail_;
  std::chrono::steady_clock::time_point started_;
  Signal wake_, lost_;
  Context ctx_;
  CancelFunc cancel_;
  // The open websocket's closer, so that Stop can end a blocked read.
  std::function<void()> close_current_;
  std::jthread thread_;
};

// The address with its scheme made a websocket one (http: ws, https: wss);
// plain ws to a host that is not this machine is refused.
Result<std::string> NormalizeDoorbellURL(
    std::string_view url, bool require_tls, bool insecure,
    const std::function<std::string(std::string_view)>& getenv);
std::string OriginForDoorbell(std::string_view url);
bool InsecureTransportRequested(
    bool insecure, const std::function<std::string(std::string_view)>& getenv);
bool DoorbellDisabled(const std::function<std::string(std::string_view)>& getenv);

}  // namespace vn::runnerd

#endif  // VN_CLI_INTERNAL_RUNNERD_DOORBELL_H_

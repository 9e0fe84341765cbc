// The test server's websocket doorbell: runners in standby hold a websocket
// to it (with the bearer token the standby poll handed out) and the tests
// ring it, which sends "wake" to every connected runner.
#ifndef VN_TESTING_FAKESERVER_RUNNER_DOORBELL_H_
#define VN_TESTING_FAKESERVER_RUNNER_DOORBELL_H_

#include <memory>
#include <string>

#include "core/base/error.h"

namespace vn::fakeserver {

class RunnerDoorbell {
 public:
  static Result<std::unique_ptr<RunnerDoorbell>> Start();
  ~RunnerDoorbell();
  std::string url() const;
  const std::string& token() const { return token_; }
  // Runners connected now.
  int Connected() const;
  // Sends "wake" to every connected runner; how many were rung.
  int Ring();

 private:
  struct Impl;
  RunnerDoorbell() = default;
  std::unique_ptr<Impl> impl_;
  std::string token_;
};

}  // namespace vn::fakeserver

#endif  // VN_TESTING_FAKESERVER_RUNNER_DOORBELL_H_

// A mount daemon for tests: listens on a workspace's control socket in a 0700
// runtime folder, records every request and answers each with a scripted
// reply text.
#ifndef VN_CLI_MOUNTD_FAKE_DAEMON_TEST_UTIL_H_
#define VN_CLI_MOUNTD_FAKE_DAEMON_TEST_UTIL_H_

#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cli/mountd/control.h"
#include "platform/unix_socket.h"

namespace vn::mountd::testing {

class FakeDaemon {
 public:
  // Answers a request (its JSON line) with the text to send back; an empty
  // text closes the connection without an answer, a text of "hang" waits
  // until Stop.
  using Script = std::function<std::string(const ControlRequest&)>;

  FakeDaemon(const std::string& runtime_dir, const std::string& id,
             Script script)
      : path_(ControlPath(runtime_dir, id)), script_(std::move(script)) {
    ::mkdir(runtime_dir.c_str(), 0700);
    ::chmod(runtime_dir.c_str(), 0700);
    // The socket of an earlier daemon of the same workspace may be left.
    ::unlink(path_.c_str());
    auto l = platform::UnixListener::Bind(path_);
    if (!l || !l->Listen()) return;
    listener_ = std::move(*l);
    thread_ = std::jthread([this] { Serve(); });
  }
  ~FakeDaemon() { Stop(); }

  void Stop() {
    {
      std::lock_guard g(mu_);
      stopped_ = true;
      cv_.notify_all();
    }
    listener_.Shutdown();
    if (thread_.joinable()) thread_.join();
  }

  std::vector<std::string> RequestLines() {
    std::lock_guard g(mu_);
    return lines_;
  }
  std::vector<ControlRequest> Requests() {
    std::lock_guard g(mu_);
    return requests_;
  }

 private:
  void Serve() {
    while (true) {
      auto c = listener_.Accept();
      if (!c) return;
      std::string line;
      char ch;
      while (true) {
        auto n = c->Read(&ch, 1);
        if (!n || *n == 0 || ch == '\n') break;
        line.push_back(ch);
      }
      ControlRequest req;
      try {
        if (auto r = ControlRequestFromJSON(nlohmann::json::parse(line)))
          req = *r;
      } catch (const nlohmann::json::exception&) {
      }
      {
        std::lock_guard g(mu_);
        lines_.push_back(line);
        requests_.push_back(req);
      }
      std::string answer = script_(req);
      if (answer == "hang") {
        std::unique_lock g(mu_);
        cv_.wait(g, [&] { return stopped_; });
        return;
      }
      if (!answer.empty()) (void)c->WriteAll(answer);
      (void)c->Close();
    }
  }

  std::string path_;
  Script script_;
  platform::UnixListener listener_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool stopped_ = false;
  std::vector<std::string> lines_;
  std::vector<ControlRequest> requests_;
  std::jthread thread_;
};

}  // namespace vn::mountd::testing

#endif  // VN_CLI_MOUNTD_FAKE_DAEMON_TEST_UTIL_H_

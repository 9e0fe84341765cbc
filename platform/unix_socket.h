// Unix-domain stream sockets: a client connection with a connect time-out and
// a deadline for its reads and writes, the peer's user id (SO_PEERCRED), and a
// listener for the program's own servers and tests.
#ifndef VN_PLATFORM_UNIX_SOCKET_H_
#define VN_PLATFORM_UNIX_SOCKET_H_

#include <sys/types.h>

#include <chrono>
#include <string>
#include <string_view>

#include "core/base/error.h"
#include "platform/fs.h"

namespace vn::platform {

class UnixConn {
 public:
  UnixConn() = default;
  explicit UnixConn(File f) : f_(std::move(f)) {}
  // Every later read and write fails with a time-out once the deadline passes.
  void SetDeadline(std::chrono::steady_clock::time_point d) { deadline_ = d; }
  Status WriteAll(std::string_view data);
  // Up to n bytes; 0 at the end of the stream.
  Result<size_t> Read(char* buf, size_t n);
  // The user id of the process at the other end.
  Result<uid_t> PeerUID() const;
  Status Close() { return f_.Close(); }
  int fd() const { return f_.fd(); }

 private:
  Status Wait(short events);
  File f_;
  std::chrono::steady_clock::time_point deadline_ =
      std::chrono::steady_clock::time_point::max();
};

// The kind of a read or write that passed its deadline.
inline constexpr ErrorKind kErrIOTimeout{"i/o timeout"};

Result<UnixConn> DialUnix(const std::string& path,
                          std::chrono::milliseconds timeout);

class UnixListener {
 public:
  UnixListener() = default;
  // Binds path; Listen starts accepting. Split so that a process can change
  // who it runs as in between.
  static Result<UnixListener> Bind(const std::string& path);
  Status Listen();
  Result<UnixConn> Accept();
  // Wakes a blocked Accept, which then fails.
  void Shutdown();
  int fd() const { return f_.fd(); }

 private:
  File f_;
};

uid_t CurrentUID();

}  // namespace vn::platform

#endif  // VN_PLATFORM_UNIX_SOCKET_H_

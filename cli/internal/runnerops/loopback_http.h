// A small HTTP/1.1 server on the loopback interface for a job's own script:
// one request per connection (answers carry "Connection: close"), each served
// in a thread of its own, bodies of a known length up to a limit. Closing the
// server ends its listener and open connections and joins every thread.
#ifndef VN_CLI_INTERNAL_RUNNEROPS_LOOPBACK_HTTP_H_
#define VN_CLI_INTERNAL_RUNNEROPS_LOOPBACK_HTTP_H_

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/context.h"
#include "core/base/error.h"

namespace vn::runnerops {

using HTTPHeaders = std::vector<std::pair<std::string, std::string>>;

struct LoopbackRequest {
  std::string method;
  std::string path;   // percent-decoded, without the query
  std::string query;  // after "?", as sent
  HTTPHeaders headers;
  std::string body;
  // The body was longer than the server's limit and was not read.
  bool body_too_large = false;

  // The first header of that name (compared without case), or "".
  std::string Header(std::string_view name) const;
};

struct LoopbackResponse {
  int status = 200;
  HTTPHeaders headers;
  std::string body;

  // A plain-text answer: the text and a line feed.
  static LoopbackResponse Text(int status, std::string_view text);
};

// Called for each request with a context that ends when the server closes.
using LoopbackHandler =
    std::function<LoopbackResponse(const Context&, const LoopbackRequest&)>;

class LoopbackHTTPServer {
 public:
  // Listens on 127.0.0.1 with a port the system picks.
  static Result<std::unique_ptr<LoopbackHTTPServer>> Start(
      size_t max_body, LoopbackHandler handler);
  ~LoopbackHTTPServer();
  LoopbackHTTPServer(const LoopbackHTTPServer&) = delete;
  LoopbackHTTPServer& operator=(const LoopbackHTTPServer&) = delete;

  int port() const;
  // "http://127.0.0.1:<port>".
  std::string Address() const;
  // Idempotent.
  void Close();

  struct Impl;

 private:
  explicit LoopbackHTTPServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace vn::runnerops

#endif  // VN_CLI_INTERNAL_RUNNEROPS_LOOPBACK_HTTP_H_

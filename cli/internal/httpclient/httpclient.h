// Web addresses and the program's HTTP client. The client runs on libcurl
// but follows redirects itself, so that a policy function can refuse each one
// before it is requested; every request is bounded by the client's overall
// time limit and by the caller's context. Who uses it chooses the policy:
// whether redirects are followed, the time limit, the method and body, and
// how failures read.
#ifndef VN_CLI_INTERNAL_HTTPCLIENT_HTTPCLIENT_H_
#define VN_CLI_INTERNAL_HTTPCLIENT_HTTPCLIENT_H_

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/context.h"
#include "core/base/error.h"

namespace vn::httpclient {

// A parsed absolute or relative web address, read the way Go's url.Parse
// reads one: "scheme:", then "//authority" when present, then the path.
struct URL {
  std::string scheme;  // lower case; empty for a bare path
  bool has_userinfo = false;
  std::string host;  // "host", "host:port", "[::1]:port"; empty without one
  std::string path;
  std::string raw;  // the text as given

  // The host without port and without the brackets of an IPv6 address.
  std::string Hostname() const;
};

// Fails on control characters, a missing scheme before ":", an unclosed "["
// and a port that is not numeric, each as `parse "<raw>": <reason>`.
Result<URL> ParseURL(std::string_view raw);

// Header fields in the order they came, names as sent.
using Headers = std::vector<std::pair<std::string, std::string>>;

struct Request {
  std::string method = "GET";  // "GET", "HEAD", "POST", or another verb
  std::string url;
  Headers headers;
  std::string body;  // sent with POST and other verbs that carry one
  // When set, the body of a 2xx answer is handed to the sink piece by piece
  // instead of being kept in Response::body; a failure stops the transfer and
  // is the request's error. Other answers keep their body as usual.
  std::function<Status(std::string_view)> sink;
};

struct Response {
  int status = 0;
  std::string status_text;      // "404 Not Found"
  std::string url;              // the address of the final request
  Headers headers;              // of the final response
  std::string body;             // at most the requested number of bytes
  bool body_truncated = false;  // more bytes were on offer than kept

  // The first value of the named header (names compared without case),
  // trimmed; "" when absent.
  std::string Header(std::string_view name) const;
};

// Decides whether a redirect is followed: via lists the requests made so far
// (the first one included), target is the next address. A failure ends the
// request with that failure.
using RedirectPolicy =
    std::function<Status(const std::vector<URL>& via, const URL& target)>;

class Client {
 public:
  enum class Redirects {
    kFollow,  // under check_redirect; unset: up to 10 requests
    kReturn,  // a redirect answer is the response
  };
  // How a failed request reads.
  enum class Wording {
    // As Go's net/http: `Get "<url>": <reason>`, the addresses checked before
    // they are requested, time-outs in Go's words.
    kGo,
    // `<METHOD> "<url>": <libcurl's reason>`; a request the context ended,
    // or a client that cannot load libcurl, fails with that error itself.
    kPlain,
  };
  struct Options {
    // Bounds each request with its redirects and body; zero: no limit.
    std::chrono::milliseconds timeout{0};
    // A transfer slower than low_speed_bytes per second for low_speed_time is
    // cut; zero: no such limit. Bounds stalls of long downloads that have no
    // overall time limit.
    long low_speed_bytes = 0;
    std::chrono::seconds low_speed_time{0};
    Redirects redirects = Redirects::kFollow;
    RedirectPolicy check_redirect;  // with kFollow
    // Certificates trusted on top of the system's, PEM encoded.
    std::string extra_roots_pem;
    Wording wording = Wording::kGo;
  };

  Client() = default;
  explicit Client(Options opts) : opts_(std::move(opts)) {}

  // Sends one request and follows redirects under the policy. Keeps at most
  // max_body bytes of the final body and stops reading after them.
  Result<Response> Do(const Context& ctx, const Request& req,
                      size_t max_body) const;
  // A request without a body.
  Result<Response> Do(const Context& ctx, std::string_view method,
                      std::string_view url, size_t max_body,
                      const Headers& headers = {}) const;

  const Options& options() const { return opts_; }

 private:
  Options opts_;
};

}  // namespace vn::httpclient

#endif  // VN_CLI_INTERNAL_HTTPCLIENT_HTTPCLIENT_H_

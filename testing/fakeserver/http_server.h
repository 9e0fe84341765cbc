// A small HTTP/1.1 server on loopback for the service's web endpoints in tests:
// one request per connection (answers carry "Connection: close"), plaintext or
// TLS.
#ifndef VN_TESTING_FAKESERVER_HTTP_SERVER_H_
#define VN_TESTING_FAKESERVER_HTTP_SERVER_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/error.h"

namespace vn::fakeserver {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string method;  // "GET", "HEAD", "POST", ...
  std::string target;  // path and query as sent
  std::string path;    // target without the query
  std::string query;   // after "?", without it
  HttpHeaders headers;
  std::string body;

  // The first header of that name (compared without case), or "".
  std::string Header(std::string_view name) const;
};

struct HttpResponse {
  int status = 200;
  HttpHeaders headers;
  std::string body;

  static HttpResponse Text(int status, std::string body);
  static HttpResponse Redirect(std::string location);
};

using HttpHandler = std::function<HttpResponse(const HttpRequest&)>;

class HttpServer {
 public:
  struct Options {
    std::string host = "127.0.0.1";
    uint16_t port = 0;
    // PEM certificate chain and key; both empty serves plaintext.
    std::string tls_cert_pem;
    std::string tls_key_pem;
  };

  static Result<std::unique_ptr<HttpServer>> Start(Options opts,
                                                   HttpHandler handler);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  uint16_t port() const;
  bool tls() const;
  // "http://127.0.0.1:<port>" or "https://...".
  std::string BaseUrl() const;
  // Stops accepting, ends open connections and joins every thread. Idempotent.
  void Stop();

  struct Impl;

 private:
  explicit HttpServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace vn::fakeserver

#endif  // VN_TESTING_FAKESERVER_HTTP_SERVER_H_

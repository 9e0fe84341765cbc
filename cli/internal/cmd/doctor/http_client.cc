// The client of the server's web endpoints: the program's HTTP client with
// redirects returned as answers and failures in its plain wording.
#include "cli/internal/cmd/doctor/internal.h"
#include "cli/internal/httpclient/httpclient.h"

namespace vn::cmd::doctor {
namespace {

// Adapts the shared client to the HTTPClient interface of this package. Its options are fixed at
// construction, so the time-out, the extra roots and the redirect rule hold for every request sent
// through one instance.
class CurlClient : public HTTPClient {
 public:
  CurlClient(std::chrono::milliseconds timeout, std::string roots)
      : client_(MakeOptions(timeout, std::move(roots))) {}

  Result<HTTPResponse> Do(const Context& ctx, const HTTPRequest& req,
                          size_t max_body) override {
    httpclient::Request r;
    r.method = req.method;
    r.url = req.url;
    r.headers = req.headers;
    r.body = req.body;
    // Only a missing answer is a failure here. A 404 comes back as an ordinary response, which the
    // fallback to the older endpoint depends on.
    VN_TRY(resp, client_.Do(ctx, r, max_body));
    return HTTPResponse{resp.status, std::move(resp.body), resp.body_truncated};
  }

 private:
  static httpclient::Client::Options MakeOptions(
      std::chrono::milliseconds timeout, std::string roots) {
    httpclient::Client::Options o;
    o.timeout = timeout;
    // A 3xx status reaches the caller as it is, so the validation calls report it as a status
    // other than 200.
    o.redirects = httpclient::Client::Redirects::kReturn;
    o.extra_roots_pem = std::move(roots);
    o.wording = httpclient::Client::Wording::kPlain;
    return o;
  }

  httpclient::Client client_;
};

}  // namespace

std::unique_ptr<HTTPClient> NewHTTPClient(std::chrono::milliseconds timeout,
                                          std::string extra_roots_pem) {
  return std::make_unique<CurlClient>(timeout, std::move(extra_roots_pem));
}

}  // namespace vn::cmd::doctor

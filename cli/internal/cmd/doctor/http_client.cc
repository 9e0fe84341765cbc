// The libcurl client of the server's web endpoints.
#include <algorithm>

#include "cli/internal/cmd/doctor/internal.h"
#include "platform/dynlib.h"
#include "platform/fs.h"

namespace vn::cmd::doctor {
namespace {

struct Transfer {
  const Context* ctx = nullptr;
  size_t max_body = 0;
  std::string body;
  bool truncated = false;
};

size_t OnBody(char* p, size_t size, size_t n, void* data) {
  auto* t = static_cast<Transfer*>(data);
  size_t len = size * n;
  size_t room = t->max_body - t->body.size();
  if (len > room) {
    // Enough has arrived: keep what fits and end the transfer.
    t->body.append(p, room);
    t->truncated = true;
    return CURL_WRITEFUNC_ERROR;
  }
  t->body.append(p, len);
  return len;
}

// Ends the transfer once the call context is done.
int OnProgress(void* data, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<Transfer*>(data)->ctx->Done() ? 1 : 0;
}

class CurlClient : public HTTPClient {
 public:
  CurlClient(std::chrono::milliseconds timeout, std::string roots)
      : timeout_(timeout), roots_(std::move(roots)) {}

  Result<HTTPResponse> Do(const Context& ctx, const HTTPRequest& req,
                          size_t max_body) override {
    VN_TRY(curl_api, platform::Curl());
    const platform::CurlApi& curl = *curl_api;
    // The handle reads the roots in place, so they outlive it.
    std::string roots =
        roots_.empty() ? std::string() : platform::CurlRootsWith(curl, roots_);
    std::unique_ptr<CURL, decltype(curl.easy_cleanup)> h(curl.easy_init(),
                                                         curl.easy_cleanup);
    if (!h) return Fail("curl: cannot start a request");
    CURL* c = h.get();
    Transfer t{&ctx, max_body, {}, false};
    char errbuf[CURL_ERROR_SIZE] = {0};
    curl_slist* headers = nullptr;
    for (const auto& [k, v] : req.headers) {
      headers = curl.slist_append(headers, (k + ": " + v).c_str());
    }
    // No "Expect: 100-continue" round trip for large bodies.
    headers = curl.slist_append(headers, "Expect:");
    std::unique_ptr<curl_slist, decltype(curl.slist_free_all)> hold(
        headers, curl.slist_free_all);

    long timeout_ms = static_cast<long>(timeout_.count());
    if (auto d = ctx.Deadline()) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          *d - Clock::now());
      timeout_ms = std::max<long>(1, std::min<long>(timeout_ms, left.count()));
    }
    curl.easy_setopt(c, CURLOPT_URL, req.url.c_str());
    curl.easy_setopt(c, CURLOPT_CUSTOMREQUEST, req.method.c_str());
    if (req.method == "POST") {
      curl.easy_setopt(c, CURLOPT_POST, 1L);
      curl.easy_setopt(c, CURLOPT_POSTFIELDS, req.body.data());
      curl.easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE,
                       static_cast<curl_off_t>(req.body.size()));
    }
    curl.easy_setopt(c, CURLOPT_HTTPHEADER, headers);
    curl.easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl.easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl.easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl.easy_setopt(c, CURLOPT_TIMEOUT_MS, timeout_ms);
    curl.easy_setopt(c, CURLOPT_WRITEFUNCTION, OnBody);
    curl.easy_setopt(c, CURLOPT_WRITEDATA, &t);
    curl.easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl.easy_setopt(c, CURLOPT_XFERINFOFUNCTION, OnProgress);
    curl.easy_setopt(c, CURLOPT_XFERINFODATA, &t);
    curl.easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
    if (!roots.empty()) {
      curl_blob blob{roots.data(), roots.size(), CURL_BLOB_NOCOPY};
      curl.easy_setopt(c, CURLOPT_CAINFO_BLOB, &blob);
    }
    CURLcode rc = curl.easy_perform(c);
    if (rc != CURLE_OK && !(rc == CURLE_WRITE_ERROR && t.truncated)) {
      if (ctx.Done()) {
        Status s = ctx.Err();
        if (!s) return std::unexpected(s.error());
      }
      std::string reason = errbuf[0] != '\0' ? errbuf : curl.easy_strerror(rc);
      return Fail(req.method + " \"" + req.url + "\": " + reason);
    }
    long status = 0;
    curl.easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    return HTTPResponse{static_cast<int>(status), std::move(t.body),
                        t.truncated};
  }

 private:
  std::chrono::milliseconds timeout_;
  std::string roots_;
};

}  // namespace

std::unique_ptr<HTTPClient> NewHTTPClient(std::chrono::milliseconds timeout,
                                          std::string extra_roots_pem) {
  return std::make_unique<CurlClient>(timeout, std::move(extra_roots_pem));
}

}  // namespace vn::cmd::doctor

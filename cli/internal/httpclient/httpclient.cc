#include "cli/internal/httpclient/httpclient.h"

#include <algorithm>
#include <cctype>
#include <memory>
#include <optional>

#include "core/encoding/ascii.h"
#include "core/encoding/http_status.h"
#include "core/encoding/quote.h"
#include "core/strings/strings.h"
#include "platform/dynlib.h"

namespace vn::httpclient {

namespace {

constexpr int kMaxRedirectRequests = 10;

bool AllDigits(std::string_view s) {
  return std::all_of(s.begin(), s.end(),
                     [](char c) { return c >= '0' && c <= '9'; });
}

// ":digits" or empty.
bool ValidOptionalPort(std::string_view port) {
  if (port.empty()) return true;
  return port[0] == ':' && AllDigits(port.substr(1));
}

// One request's answer as libcurl hands it over.
struct Transfer {
  size_t max_body = 0;
  int status = 0;
  std::string reason;
  Headers headers;
  std::string body;
  bool over = false;  // more body than max_body arrived
  const std::function<Status(std::string_view)>* sink = nullptr;
  std::optional<Error> sink_error;  // the sink's failure, which stopped it
};

// A header field's value without the blanks around it and the line end.

size_t OnBody(char* p, size_t size, size_t n, void* data) {
  auto* t = static_cast<Transfer*>(data);
  size_t len = size * n;
  if (t->sink != nullptr && t->status >= 200 && t->status < 300) {
    if (Status s = (*t->sink)(std::string_view(p, len)); !s) {
      t->sink_error = s.error();
      return 0;
    }
    return len;
  }
  size_t room = t->max_body - t->body.size();
  if (len > room) {
    t->body.append(p, room);
    t->over = true;
    return 0;  // stops the transfer
  }
  t->body.append(p, len);
  return len;
}

// Keeps the status line of the response ("HTTP/1.1 404 Not Found") and its
// header fields; a new status line (after an interim answer) starts afresh.
size_t OnHeader(char* p, size_t size, size_t n, void* data) {
  auto* t = static_cast<Transfer*>(data);
  std::string_view line(p, size * n);
  if (size_t colon = line.find(':');
      !line.starts_with("HTTP/") && colon != std::string_view::npos) {
    t->headers.emplace_back(line.substr(0, colon),
                            strings::TrimASCIISpace(line.substr(colon + 1)));
    return size * n;
  }
  if (line.starts_with("HTTP/")) {
    t->headers.clear();
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) {
      line.remove_suffix(1);
    }
    size_t sp = line.find(' ');
    std::string_view rest =
        sp == std::string_view::npos ? "" : line.substr(sp + 1);
    size_t sp2 = rest.find(' ');
    int code = 0;
    for (char c :
         rest.substr(0, sp2 == std::string_view::npos ? rest.size() : sp2)) {
      if (c < '0' || c > '9') break;
      code = code * 10 + (c - '0');
    }
    t->status = code;
    t->reason =
        sp2 == std::string_view::npos ? "" : std::string(rest.substr(sp2 + 1));
  }
  return size * n;
}

struct EasyDeleter {
  const platform::CurlApi* curl;
  void operator()(CURL* h) const { curl->easy_cleanup(h); }
};
struct MultiDeleter {
  const platform::CurlApi* curl;
  void operator()(CURLM* m) const { curl->multi_cleanup(m); }
};

// The reason a transfer failed, from libcurl's detail text when it has one.
std::string CurlReason(const platform::CurlApi& curl, CURLcode code,
                       const char* errbuf) {
  if (errbuf[0] != '\0') return errbuf;
  return curl.easy_strerror(code);
}

}  // namespace

std::string Response::Header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (encoding::ToLowerASCII(k) == encoding::ToLowerASCII(name)) return v;
  }
  return "";
}

std::string URL::Hostname() const {
  std::string_view h = host;
  size_t colon = h.rfind(':');
  if (colon != std::string_view::npos && ValidOptionalPort(h.substr(colon))) {
    h = h.substr(0, colon);
  }
  if (h.size() >= 2 && h.front() == '[' && h.back() == ']') {
    h = h.substr(1, h.size() - 2);
  }
  return std::string(h);
}

Result<URL> ParseURL(std::string_view raw) {
  auto fail = [&](std::string_view reason) {
    return Fail("parse " + encoding::Quote(raw) + ": " + std::string(reason));
  };
  for (unsigned char c : raw) {
    if (c < 0x20 || c == 0x7f) {
      return fail("net/url: invalid control character in URL");
    }
  }
  URL u;
  u.raw = std::string(raw);
  std::string_view rest = raw.substr(0, raw.find('#'));
  for (size_t i = 0; i < rest.size(); i++) {
    char c = rest[i];
    if (std::isalpha(static_cast<unsigned char>(c))) continue;
    if (std::isdigit(static_cast<unsigned char>(c)) || c == '+' || c == '-' ||
        c == '.') {
      if (i == 0) break;
      continue;
    }
    if (c == ':') {
      if (i == 0) return fail("missing protocol scheme");
      u.scheme = encoding::ToLowerASCII(rest.substr(0, i));
      rest = rest.substr(i + 1);
    }
    break;
  }
  rest = rest.substr(0, rest.find('?'));
  if (!u.scheme.empty() && !rest.starts_with("/")) return u;  // opaque
  if (rest.starts_with("//") &&
      (!u.scheme.empty() || !rest.starts_with("///"))) {
    std::string_view authority = rest.substr(2);
    size_t slash = authority.find('/');
    rest = slash == std::string_view::npos ? "" : authority.substr(slash);
    authority = authority.substr(0, slash);
    size_t at = authority.rfind('@');
    if (at != std::string_view::npos) {
      u.has_userinfo = true;
      authority = authority.substr(at + 1);
    }
    std::string_view port;
    if (authority.starts_with("[")) {
      size_t close = authority.find(']');
      if (close == std::string_view::npos) return fail("missing ']' in host");
      port = authority.substr(close + 1);
    } else if (size_t colon = authority.rfind(':');
               colon != std::string_view::npos) {
      port = authority.substr(colon);
    }
    if (!ValidOptionalPort(port)) {
      return fail("invalid port " + encoding::Quote(port) + " after host");
    }
    u.host = std::string(authority);
  }
  u.path = std::string(rest);
  return u;
}

Result<Response> Client::Do(const Context& ctx, std::string_view method,
                            std::string_view url, size_t max_body,
                            const Headers& headers) const {
  Request req;
  req.method = std::string(method);
  req.url = std::string(url);
  req.headers = headers;
  return Do(ctx, req, max_body);
}

namespace {

using HeaderList =
    std::unique_ptr<curl_slist, decltype(platform::CurlApi::slist_free_all)>;

// How a failed request reads: in Go's words (`Get "<url>": <reason>`) or
// plain (`GET "<url>": <reason>`).
struct FailureText {
  bool go = false;
  std::string method;
  std::string op;  // the method in title case ("Get", "Head")

  Error At(std::string_view u, std::string reason) const {
    if (!go) return Error(method + " \"" + std::string(u) + "\": " + reason);
    return Error(op + " " + encoding::Quote(u) + ": " + reason);
  }
};

// The time one request may take, in milliseconds (0: no limit): the
// client's deadline or the caller's, whichever comes first; ctx_bound tells
// which.
long RequestTimeoutMs(const Context& ctx,
                      std::optional<Clock::time_point> client_deadline,
                      bool& ctx_bound) {
  std::optional<Clock::time_point> deadline = client_deadline;
  ctx_bound = false;
  if (auto d = ctx.Deadline(); d && (!deadline || *d < *deadline)) {
    deadline = d;
    ctx_bound = true;
  }
  if (!deadline) return 0;
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      *deadline - Clock::now());
  return std::max<long>(1, static_cast<long>(left.count()));
}

// Sets up the handle for one request to url: method and body, headers,
// time limits, extra roots, and the transfer that collects the answer.
// The header list returned must outlive the transfer.
HeaderList SetUpHandle(const platform::CurlApi& curl, CURL* h,
                       const Client::Options& opts, const Request& req,
                       const std::string& url, Transfer& t, char* errbuf,
                       long timeout_ms, std::string& roots) {
  const std::string& method = req.method;
  const bool has_body = method != "GET" && method != "HEAD";
  curl.easy_setopt(h, CURLOPT_URL, url.c_str());
  curl.easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl.easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl.easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl.easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  curl.easy_setopt(h, CURLOPT_WRITEFUNCTION, OnBody);
  curl.easy_setopt(h, CURLOPT_WRITEDATA, &t);
  curl.easy_setopt(h, CURLOPT_HEADERFUNCTION, OnHeader);
  curl.easy_setopt(h, CURLOPT_HEADERDATA, &t);
  if (method == "HEAD") {
    curl.easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else if (has_body) {
    curl.easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
    if (method == "POST") curl.easy_setopt(h, CURLOPT_POST, 1L);
    curl.easy_setopt(h, CURLOPT_POSTFIELDS, req.body.data());
    curl.easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(req.body.size()));
  }
  curl_slist* header_list = nullptr;
  for (const auto& [k, v] : req.headers)
    header_list = curl.slist_append(header_list, (k + ": " + v).c_str());
  // No "Expect: 100-continue" round trip for large bodies.
  if (has_body) header_list = curl.slist_append(header_list, "Expect:");
  HeaderList hold_headers(header_list, curl.slist_free_all);
  if (header_list != nullptr)
    curl.easy_setopt(h, CURLOPT_HTTPHEADER, header_list);
  if (timeout_ms > 0) curl.easy_setopt(h, CURLOPT_TIMEOUT_MS, timeout_ms);
  if (opts.low_speed_bytes > 0 && opts.low_speed_time.count() > 0) {
    curl.easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, opts.low_speed_bytes);
    curl.easy_setopt(h, CURLOPT_LOW_SPEED_TIME,
                     static_cast<long>(opts.low_speed_time.count()));
  }
  if (!roots.empty()) {
    curl_blob blob{roots.data(), roots.size(), CURL_BLOB_NOCOPY};
    curl.easy_setopt(h, CURLOPT_CAINFO_BLOB, &blob);
  }
  return hold_headers;
}

// Runs the transfer until it ends or the context does; the transfer's
// result once it finished, nullopt when the context ended it first.
std::optional<CURLcode> Perform(const platform::CurlApi& curl, CURLM* m,
                                CURL* h, const Context& ctx) {
  curl.multi_add_handle(m, h);
  Context::Registration wake = ctx.OnDone([&curl, m] { curl.multi_wakeup(m); });
  int running = 1;
  while (running > 0) {
    curl.multi_perform(m, &running);
    if (running == 0 || ctx.Done()) break;
    curl.multi_poll(m, nullptr, 0, 1000, nullptr);
  }
  wake.Reset();
  int left = 0;
  std::optional<CURLcode> result;
  while (CURLMsg* msg = curl.multi_info_read(m, &left)) {
    if (msg->msg == CURLMSG_DONE) result = msg->data.result;
  }
  curl.multi_remove_handle(m, h);
  return result;
}

// The error of a transfer libcurl failed (a body cut at max_body is no
// failure): the context's own error in plain wording, time-outs in Go's.
Error TransferFailure(const platform::CurlApi& curl, const FailureText& w,
                      const Context& ctx, const std::string& url,
                      CURLcode result, const char* errbuf, bool ctx_bound,
                      bool client_deadline) {
  if (!w.go) {
    if (Status s = ctx.Err(); !s) return s.error();
  } else if (result == CURLE_OPERATION_TIMEDOUT) {
    if (ctx_bound) return w.At(url, vn::Error::Of(kErrDeadlineExceeded).Text());
    if (client_deadline) {
      return w.At(url,
                  "context deadline exceeded (Client.Timeout exceeded while "
                  "awaiting headers)");
    }
  }
  return w.At(url, CurlReason(curl, result, errbuf));
}

// Where a redirect answer leads, once the policy allows it: by default at
// most 10 requests in all.
Result<std::string> RedirectTarget(const Client::Options& opts,
                                   const FailureText& w, std::vector<URL>& via,
                                   URL from, const char* location) {
  via.push_back(std::move(from));
  std::string next(location);
  auto target = ParseURL(next);
  if (!target)
    return Fail(target.error().Wrap(w.op + " " + encoding::Quote(next)));
  Status allowed = Ok();
  if (opts.check_redirect) {
    allowed = opts.check_redirect(via, *target);
  } else if (via.size() >= kMaxRedirectRequests) {
    allowed = Fail("stopped after 10 redirects");
  }
  if (!allowed) {
    return Fail(allowed.error().Wrap(w.op + " " + encoding::Quote(next)));
  }
  return next;
}

Response ResponseOf(Transfer& t, const std::string& url) {
  Response resp;
  resp.status = t.status;
  std::string reason = t.reason.empty()
                           ? std::string(encoding::HTTPStatusText(t.status))
                           : t.reason;
  resp.status_text =
      std::to_string(t.status) + (reason.empty() ? "" : " " + reason);
  resp.url = url;
  resp.headers = std::move(t.headers);
  resp.body = std::move(t.body);
  resp.body_truncated = t.over;
  return resp;
}

}  // namespace

Result<Response> Client::Do(const Context& ctx, const Request& req,
                            size_t max_body) const {
  const bool follow = opts_.redirects == Redirects::kFollow;
  FailureText w{.go = opts_.wording == Wording::kGo, .method = req.method};
  w.op = strings::ToLower(req.method);
  if (!w.op.empty()) w.op[0] = encoding::ToUpperASCII(w.op[0]);
  auto loaded = platform::Curl();
  if (!loaded) {
    if (!w.go) return Fail(loaded.error());
    return Fail(w.At(req.url, loaded.error().Text()));
  }
  const platform::CurlApi& curl = **loaded;
  // The handle reads the roots in place, so they outlive it.
  std::string roots;
  if (!opts_.extra_roots_pem.empty()) {
    roots = platform::CurlRootsWith(curl, opts_.extra_roots_pem);
  }
  std::optional<Clock::time_point> client_deadline;
  if (opts_.timeout.count() > 0) client_deadline = Clock::now() + opts_.timeout;

  std::vector<URL> via;
  std::string current(req.url);
  for (;;) {
    URL parsed;
    if (w.go || follow) {
      VN_TRY(u, ParseURL(current));
      if (w.go && u.scheme != "http" && u.scheme != "https") {
        return Fail(w.At(current, "unsupported protocol scheme " +
                                      encoding::Quote(u.scheme)));
      }
      parsed = std::move(u);
    }
    if (Status s = ctx.Err(); !s) {
      if (!w.go) return std::unexpected(s.error());
      return Fail(w.At(current, s.error().Text()));
    }
    bool ctx_bound = false;  // the caller's deadline comes first
    const long timeout_ms = RequestTimeoutMs(ctx, client_deadline, ctx_bound);

    Transfer t;
    t.max_body = max_body;
    if (req.sink) t.sink = &req.sink;
    char errbuf[CURL_ERROR_SIZE] = {0};
    std::unique_ptr<CURL, EasyDeleter> easy(curl.easy_init(),
                                            EasyDeleter{&curl});
    std::unique_ptr<CURLM, MultiDeleter> multi(curl.multi_init(),
                                               MultiDeleter{&curl});
    if (!easy || !multi) return Fail(w.At(current, "out of memory"));
    CURL* h = easy.get();
    HeaderList headers =
        SetUpHandle(curl, h, opts_, req, current, t, errbuf, timeout_ms, roots);
    std::optional<CURLcode> result = Perform(curl, multi.get(), h, ctx);
    if (!result) {
      Status s = ctx.Err();
      if (!w.go && !s) return std::unexpected(s.error());
      return Fail(w.At(current, s ? "request aborted" : s.error().Text()));
    }
    if (t.sink_error) return Fail(*t.sink_error);
    if (*result != CURLE_OK && !(*result == CURLE_WRITE_ERROR && t.over)) {
      return Fail(TransferFailure(curl, w, ctx, current, *result, errbuf,
                                  ctx_bound, client_deadline.has_value()));
    }

    long code = 0;
    curl.easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code);
    t.status = static_cast<int>(code);
    char* location = nullptr;
    curl.easy_getinfo(h, CURLINFO_REDIRECT_URL, &location);
    bool redirect =
        code == 301 || code == 302 || code == 303 || code == 307 || code == 308;
    if (follow && redirect && location != nullptr && location[0] != '\0') {
      VN_TRY(next, RedirectTarget(opts_, w, via, std::move(parsed), location));
      current = std::move(next);
      continue;
    }
    return ResponseOf(t, current);
  }
}

}  // namespace vn::httpclient

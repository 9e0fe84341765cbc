#include "cli/address.h"

#include <openssl/pem.h>
#include <openssl/x509.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include "cli/clibase/weburl.h"
#include "core/encoding/ascii.h"
#include "core/encoding/utf8.h"
#include "platform/dynlib.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/net.h"

namespace vn::cli {

namespace {

constexpr std::string_view kInsecureContextKey = "vn.cli.insecure";

// Host and port in the usual host-port syntax (square brackets around an
// IPv6 host); nothing when the text has no port or is malformed.
std::optional<std::pair<std::string, std::string>> SplitHostPort(
    std::string_view s) {
  if (s.starts_with("[")) {
    size_t close = s.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    if (close + 1 >= s.size() || s[close + 1] != ':') return std::nullopt;
    std::string_view port = s.substr(close + 2);
    if (port.find_first_of("[]:") != std::string_view::npos) {
      return std::nullopt;
    }
    return std::pair{std::string(s.substr(1, close - 1)), std::string(port)};
  }
  size_t colon = s.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view host = s.substr(0, colon);
  if (host.find_first_of(":[]") != std::string_view::npos) return std::nullopt;
  std::string_view port = s.substr(colon + 1);
  if (port.find_first_of("[]") != std::string_view::npos) return std::nullopt;
  return std::pair{std::string(host), std::string(port)};
}

std::string_view StripBrackets(std::string_view s) {
  while (!s.empty() && (s.front() == '[' || s.front() == ']')) {
    s.remove_prefix(1);
  }
  while (!s.empty() && (s.back() == '[' || s.back() == ']')) {
    s.remove_suffix(1);
  }
  return s;
}

// Appends every parseable certificate block of data to pool.
void AddPEMCertificates(std::string_view data, RootPool& pool) {
  constexpr std::string_view kBegin = "-----BEGIN CERTIFICATE-----";
  constexpr std::string_view kEnd = "-----END CERTIFICATE-----";
  size_t pos = 0;
  while (true) {
    size_t b = data.find(kBegin, pos);
    if (b == std::string_view::npos) return;
    size_t e = data.find(kEnd, b);
    if (e == std::string_view::npos) return;
    std::string block(data.substr(b, e + kEnd.size() - b));
    block += "\n";
    pos = e + kEnd.size();
    BIO* bio = BIO_new_mem_buf(block.data(), static_cast<int>(block.size()));
    if (bio == nullptr) continue;
    X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    if (cert == nullptr) continue;
    X509_free(cert);
    pool.pem += block;
    pool.count++;
  }
}

void AddFile(const std::string& path, RootPool& pool) {
  auto data = platform::ReadFile(path);
  if (!data || data->empty()) return;
  AddPEMCertificates(*data, pool);
}

}  // namespace

std::string ProcessEnv(std::string_view name) { return platform::Getenv(name); }

std::string DefaultServerAddr() {
  for (std::string_view k :
       {"VN_SERVER_ADDR", "VORNWELL_GRPC_ADDR", "VORNWELL_SERVER_ADDR"}) {
    std::string v = ProcessEnv(k);
    if (!v.empty()) return v;
  }
  return std::string(kBuiltinServerAddr);
}

std::string DefaultWebURL() { return clibase::DefaultWebURL(); }

DialTargetPolicy ResolveDialTargetPolicy(std::string_view addr,
                                         bool insecure_requested) {
  std::string_view s = encoding::TrimSpace(addr);
  bool tls_chosen = false;
  bool plain_chosen = false;
  for (std::string_view p : {"grpcs://", "https://"}) {
    if (!tls_chosen && !plain_chosen && s.starts_with(p)) {
      s.remove_prefix(p.size());
      tls_chosen = true;
    }
  }
  for (std::string_view p : {"grpc://", "http://"}) {
    if (!tls_chosen && !plain_chosen && s.starts_with(p)) {
      s.remove_prefix(p.size());
      plain_chosen = true;
    }
  }
  if (s.ends_with("/")) s.remove_suffix(1);

  std::string tls_env =
      encoding::ToLowerASCII(encoding::TrimSpace(ProcessEnv("VN_TLS")));
  if (tls_env == "1" || tls_env == "true") {
    tls_chosen = true;
    plain_chosen = false;
  } else if (tls_env == "0" || tls_env == "false") {
    plain_chosen = true;
    tls_chosen = false;
  }
  if (InsecureTransportRequested(insecure_requested) && !tls_chosen) {
    plain_chosen = true;
  }

  DialTargetPolicy out;
  out.target = std::string(s);
  out.plaintext_chosen = plain_chosen;
  if (tls_chosen) {
    out.use_tls = true;
  } else if (plain_chosen) {
    out.use_tls = false;
  } else if (auto hp = SplitHostPort(out.target); hp && hp->second == "443") {
    out.use_tls = true;
  } else if (out.target.empty()) {
    out.use_tls = false;
  } else {
    out.use_tls = !IsLoopbackHost(ExtractDialHost(out.target));
  }
  return out;
}

std::pair<std::string, bool> ResolveDialTarget(std::string_view addr) {
  DialTargetPolicy p = ResolveDialTargetPolicy(addr, false);
  return {p.target, p.use_tls};
}

std::string ExtractDialHost(std::string_view addr) {
  std::string_view t = encoding::TrimSpace(addr);
  std::string host;
  if (auto hp = SplitHostPort(t)) {
    host = hp->first;
  } else {
    host = std::string(t);
  }
  return std::string(StripBrackets(host));
}

bool IsLoopbackHost(std::string_view host) {
  return platform::IsLoopbackHost(host);
}

bool ServerUsesNonLoopbackTLS(std::string_view addr) {
  if (encoding::TrimSpace(addr).empty()) return false;
  DialTargetPolicy p = ResolveDialTargetPolicy(addr, false);
  return p.use_tls && !IsLoopbackHost(ExtractDialHost(p.target));
}

bool InsecureTransportRequested(bool flag) {
  if (flag) return true;
  std::string v =
      encoding::ToLowerASCII(encoding::TrimSpace(ProcessEnv("VN_INSECURE")));
  return v == "1" || v == "true";
}

Context WithInsecureMarker(const Context& ctx) {
  return ctx.WithValue(std::string(kInsecureContextKey), true);
}

bool InsecureFromContext(const Context& ctx) {
  const bool* v = ctx.ValueAs<bool>(kInsecureContextKey);
  return v != nullptr && *v;
}

std::optional<RootPool> LoadRootCertPoolFromEnv(const EnvFunc& getenv) {
  std::vector<std::string> files;
  std::set<std::string> seen;
  for (std::string_view k :
       {"SSL_CERT_FILE", "GRPC_DEFAULT_SSL_ROOTS_FILE_PATH",
        "CURL_CA_BUNDLE"}) {
    std::string v(encoding::TrimSpace(getenv(k)));
    if (!v.empty() && seen.insert(v).second) files.push_back(v);
  }
  std::string dirs(encoding::TrimSpace(getenv("SSL_CERT_DIR")));
  if (files.empty() && dirs.empty()) return std::nullopt;

  RootPool pool;
  for (const std::string& f : files) AddFile(f, pool);
  size_t start = 0;
  while (!dirs.empty() && start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::string dir(
        encoding::TrimSpace(std::string_view(dirs).substr(start, end - start)));
    start = end + 1;
    if (dir.empty()) continue;
    auto names = platform::ReadDirNames(dir);
    if (!names) continue;
    std::sort(names->begin(), names->end());
    for (const std::string& name : *names) {
      std::string path = platform::Join(dir, name);
      auto info = platform::Stat(path);
      if (!info || info->IsDir()) continue;
      size_t dot = name.rfind('.');
      if (dot == std::string::npos) continue;
      std::string ext =
          encoding::ToLowerASCII(std::string_view(name).substr(dot));
      if (ext == ".pem" || ext == ".crt" || ext == ".cer") AddFile(path, pool);
    }
  }
  if (pool.count == 0) return std::nullopt;
  return pool;
}

void ConfigureDefaultHTTPTransportTLS() {
  static std::once_flag once;
  std::call_once(once, [] {
    // The certificate variables are taken now, at start-up; the files they
    // name are read and parsed only at the first HTTPS request, so a run that
    // makes none never pays for parsing the trust store.
    std::map<std::string, std::string, std::less<>> env;
    for (std::string_view k :
         {"SSL_CERT_FILE", "GRPC_DEFAULT_SSL_ROOTS_FILE_PATH", "CURL_CA_BUNDLE",
          "SSL_CERT_DIR"}) {
      env.emplace(k, ProcessEnv(k));
    }
    platform::SetHTTPSExtraRoots([env = std::move(env)] {
      auto pool = LoadRootCertPoolFromEnv([&env](std::string_view k) {
        auto it = env.find(k);
        return it == env.end() ? std::string() : it->second;
      });
      return pool ? pool->pem : std::string();
    });
  });
}

}  // namespace vn::cli

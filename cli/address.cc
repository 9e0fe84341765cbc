/*
 * Gathers extra trusted certificates from files and folders named by environment variables and
 * installs them as additional HTTPS roots. The variables are captured when the transport is
 * configured, but the loader runs later, inside the installed callback, against that captured
 * copy. Files that can't be read and blocks that don't parse are passed over without an error. The
 * code also sets and reads the insecure marker carried by a call context.
 */
#include "cli/address.h"

#include <openssl/pem.h>
#include <openssl/x509.h>

#include <algorithm>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "core/encoding/ascii.h"
#include "core/encoding/utf8.h"
#include "platform/dynlib.h"
#include "platform/env.h"
#include "platform/fs.h"

namespace vn::cli {

namespace {

// Both marker functions share this key, and the value must stay a bool because it is read back
// with ValueAs<bool>.
constexpr std::string_view kInsecureContextKey = "vn.cli.insecure";

// Appends every parseable certificate block of data to pool.
void AddPEMCertificates(std::string_view data, RootPool& pool) {
  constexpr std::string_view kBegin = "-----BEGIN CERTIFICATE-----";
  constexpr std::string_view kEnd = "-----END CERTIFICATE-----";
  size_t pos = 0;
  while (true) {
    size_t b = data.find(kBegin, pos);
    if (b == std::string_view::npos) return;
    // Searching from the begin marker skips any text between blocks. A block with no end marker
    // ends the scan, keeping what was added before it.
    size_t e = data.find(kEnd, b);
    if (e == std::string_view::npos) return;
    std::string block(data.substr(b, e + kEnd.size() - b));
    block += "\n";
    // Moves on before parsing, so that a malformed block is skipped and the loop still advances.
    pos = e + kEnd.size();
    // The BIO reads block's own memory without copying it, so block must stay unchanged until
    // BIO_free.
    BIO* bio = BIO_new_mem_buf(block.data(), static_cast<int>(block.size()));
    if (bio == nullptr) continue;
    X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    if (cert == nullptr) continue;
    // The parse only proves that the block is a certificate; the pool keeps the PEM text, not the
    // X509 object.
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

Context WithInsecureMarker(const Context& ctx) {
  return ctx.WithValue(std::string(kInsecureContextKey), true);
}

bool InsecureFromContext(const Context& ctx) {
  const bool* v = ctx.ValueAs<bool>(kInsecureContextKey);
  // A context without the marker reads the same as one marked false.
  return v != nullptr && *v;
}

std::optional<RootPool> LoadRootCertPoolFromEnv(const EnvFunc& getenv) {
  std::vector<std::string> files;
  std::set<std::string> seen;
  for (std::string_view k :
       {"SSL_CERT_FILE", "GRPC_DEFAULT_SSL_ROOTS_FILE_PATH",
        "CURL_CA_BUNDLE"}) {
    std::string v(encoding::TrimSpace(getenv(k)));
    // Two variables naming the same path, after trimming, load it once. Paths are compared as
    // text, so different spellings of one file count as different.
    if (!v.empty() && seen.insert(v).second) files.push_back(v);
  }
  std::string dirs(encoding::TrimSpace(getenv("SSL_CERT_DIR")));
  if (files.empty() && dirs.empty()) return std::nullopt;

  RootPool pool;
  for (const std::string& f : files) AddFile(f, pool);
  size_t start = 0;
  // Splits on colons and skips empty parts: "/a::/b" yields "/a", an empty part and "/b". Once the
  // last part is taken, start is one past the size, which ends the loop.
  while (!dirs.empty() && start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::string dir(
        encoding::TrimSpace(std::string_view(dirs).substr(start, end - start)));
    // Must come before the continue statements below, or an empty or unreadable folder would be
    // tried forever.
    start = end + 1;
    if (dir.empty()) continue;
    auto names = platform::ReadDirNames(dir);
    if (!names) continue;
    // Sorting makes the order of the certificates independent of the order in which the folder is
    // listed.
    std::sort(names->begin(), names->end());
    for (const std::string& name : *names) {
      std::string path = platform::Join(dir, name);
      auto info = platform::Stat(path);
      if (!info || info->IsDir()) continue;
      size_t dot = name.rfind('.');
      if (dot == std::string::npos) continue;
      std::string ext =
          encoding::ToLowerASCII(std::string_view(name).substr(dot));
      // The extension was lowercased, so "ca.PEM" is read, while "ca.pem.bak" is not, as only the
      // part from the last dot counts.
      if (ext == ".pem" || ext == ".crt" || ext == ".cer") AddFile(path, pool);
    }
  }
  // Variables that are set but yield no certificate give the same result as unset ones.
  if (pool.count == 0) return std::nullopt;
  return pool;
}

void ConfigureDefaultHTTPTransportTLS(const EnvFunc& getenv) {
  // The certificate variables are taken now, at the start of the run; the
  // files they name are read and parsed only at the first HTTPS request, so a
  // run that makes none never pays for parsing the trust store.
  std::map<std::string, std::string, std::less<>> env;
  for (std::string_view k :
       {"SSL_CERT_FILE", "GRPC_DEFAULT_SSL_ROOTS_FILE_PATH", "CURL_CA_BUNDLE",
        "SSL_CERT_DIR"}) {
    env.emplace(k, getenv(k));
  }
  // The callback owns the map by move because it runs after this function has returned. It gives
  // an empty string when no certificate was added.
  platform::SetHTTPSExtraRoots([env = std::move(env)] {
    auto pool = LoadRootCertPoolFromEnv([&env](std::string_view k) {
      auto it = env.find(k);
      return it == env.end() ? std::string() : it->second;
    });
    return pool ? pool->pem : std::string();
  });
}

}  // namespace vn::cli

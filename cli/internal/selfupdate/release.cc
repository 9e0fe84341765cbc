/*
 * Finds out which release is current, where it may be fetched from and which program file it would
 * replace, and compares program versions. A base address goes from ReleasesBaseURL through
 * ValidateReleaseBaseURL to a parsed URL, which NewReleaseHTTPClient ties into its redirect check
 * and LatestReleaseTag queries. LatestReleaseTag checks neither the base nor the hops itself, so
 * the validation and the client with the policy have to come first. Nothing here keeps state
 * between calls: settings arrive through the EnvReader, and the rest is read from the process, the
 * file system or the program being asked.
 */
#include "cli/internal/selfupdate/release.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <mutex>
#include <nlohmann/json.hpp>

#include "core/encoding/ascii.h"
#include "core/encoding/json.h"
#include "core/encoding/quote.h"
#include "core/encoding/utf8.h"
#include "platform/dynlib.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/net.h"
#include "platform/process.h"

namespace vn::selfupdate {

namespace {

constexpr auto kBinaryVersionTimeout = std::chrono::seconds(30);

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// One or more digits starting at s[i]; advances i past them.
bool Digits(std::string_view s, size_t& i) {
  size_t start = i;
  while (i < s.size() && IsDigit(s[i])) i++;
  return i > start;
}

}  // namespace

bool Disabled(const clibase::EnvReader& getenv) {
  std::string v = encoding::ToLowerASCII(
      encoding::TrimSpace(getenv("VN_DISABLE_SELF_UPDATE")));
  return v == "1" || v == "on" || v == "yes" || v == "true";
}

bool UpdateCheckOff(const clibase::EnvReader& getenv) {
  // The text stays in a named string because the trimmed view may point into it.
  const std::string raw = getenv("VN_NO_UPDATE_CHECK");
  const std::string_view v = encoding::TrimSpace(raw);
  return !v.empty() && v != "0";
}

// A value that is blank or only slashes counts as unset, so " // " shrinks to nothing and the next
// name is tried. Callers append "/latest" and the like, which is why the trailing slashes go.
std::string ReleasesBaseURL(const clibase::EnvReader& getenv) {
  for (std::string_view name : {"VN_RELEASES_BASE_URL", "VN_DOWNLOAD_BASE"}) {
    std::string value = getenv(name);
    std::string_view v = encoding::TrimSpace(value);
    while (!v.empty() && v.back() == '/') v.remove_suffix(1);
    if (!v.empty()) return std::string(v);
  }
  return std::string(kBuiltinReleasesBaseURL);
}

Result<httpclient::URL> ValidateReleaseBaseURL(std::string_view base) {
  VN_TRY(u, httpclient::ParseURL(encoding::TrimSpace(base)));
  if (u.has_userinfo) return Fail("credentials are not allowed in release URL");
  if (u.host.empty() || u.Hostname().empty()) return Fail("missing host");
  if (u.scheme == "http") {
    if (!isLoopbackHost(u.Hostname())) {
      return Fail("https is required for non-loopback release hosts");
    }
    return u;
  }
  if (u.scheme == "https") return u;
  return Fail("unsupported scheme " + encoding::Quote(u.scheme));
}

bool isLoopbackHost(std::string_view host) {
  return platform::IsLoopbackHost(host);
}

Status CheckReleaseRedirect(const httpclient::URL& base,
                            const std::vector<httpclient::URL>& via,
                            const httpclient::URL& target) {
  // via holds the requests already made, so nine entries still allow one more and ten do not.
  if (via.size() >= 10) return Fail("stopped after 10 redirects");
  if (target.host.empty() || target.Hostname().empty()) {
    return Fail("redirect target missing host");
  }
  std::string scheme = encoding::ToLowerASCII(target.scheme);
  if (scheme != "https" && scheme != "http") {
    return Fail("unsupported redirect scheme " + encoding::Quote(scheme));
  }
  // This looks at the previous hop, not the base: a loopback http base may lead to https, and from
  // there even a loopback http target is refused.
  if (!via.empty() && encoding::ToLowerASCII(via.back().scheme) == "https" &&
      scheme != "https") {
    return Fail("refusing HTTPS to HTTP redirect downgrade");
  }
  if (encoding::ToLowerASCII(base.scheme) == "https" && scheme != "https") {
    return Fail("refusing non-HTTPS redirect from HTTPS release base");
  }
  if (scheme == "http" && !isLoopbackHost(target.Hostname())) {
    return Fail("refusing plaintext HTTP redirect to non-loopback host");
  }
  return Ok();
}

httpclient::Client NewReleaseHTTPClient(std::chrono::milliseconds timeout,
                                        const httpclient::URL& base) {
  httpclient::Client::Options opts;
  opts.timeout = timeout;
  // The policy keeps its own copy of base, since the client may outlive the caller's URL.
  opts.check_redirect = [base](const std::vector<httpclient::URL>& via,
                               const httpclient::URL& target) {
    return CheckReleaseRedirect(base, via, target);
  };
  opts.extra_roots_pem = platform::HTTPSExtraRoots();
  return httpclient::Client(std::move(opts));
}

Result<std::string> LatestReleaseTag(const Context& ctx,
                                     const httpclient::Client& client,
                                     const httpclient::URL& base) {
  const std::string b = base.raw;
  // The answer's final address carries the tag, so HEAD is enough and no body is allowed for.
  VN_TRY(resp, client.Do(ctx, "HEAD", b + "/latest", 0));
  if (resp.status >= 400) return Fail(b + "/latest: " + resp.status_text);
  VN_TRY(final_url, httpclient::ParseURL(resp.url));
  std::string_view path = final_url.path;
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  size_t slash = path.rfind('/');
  if (slash != std::string_view::npos) {
    std::string_view dir = path.substr(0, slash + 1);
    std::string_view tag = path.substr(slash + 1);
    // For "/releases/tag/v1.4.0/" the slash is dropped, dir is "/releases/tag/" and tag is
    // "v1.4.0". A bare "/releases/tag/" leaves dir "/releases/" and is turned down.
    if (dir.ends_with("/tag/") && !tag.empty()) {
      if (Status s = ValidateReleaseTag(tag); !s) {
        return Fail(s.error().Wrap(b + "/latest returned invalid release tag " +
                                   encoding::Quote(tag)));
      }
      return std::string(tag);
    }
  }
  return Fail(b + "/latest did not lead to a release (ended at " + resp.url +
              ")");
}

Status ValidateReleaseTag(std::string_view tag) {
  auto matches = [&] {
    size_t i = 0;
    if (tag.empty() || tag[0] != 'v') return false;
    i = 1;
    for (int part = 0; part < 3; part++) {
      if (part > 0) {
        if (i >= tag.size() || tag[i] != '.') return false;
        i++;
      }
      if (!Digits(tag, i)) return false;
    }
    // In "v1.2.3-rc.1" i is 6 here, at the dash, and the suffix is scanned from 7. A lone trailing
    // dash is refused.
    if (i == tag.size()) return true;
    if (tag[i] != '-' || i + 1 == tag.size()) return false;
    for (i++; i < tag.size(); i++) {
      char c = tag[i];
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' &&
          c != '-') {
        return false;
      }
    }
    return true;
  };
  if (matches()) return Ok();
  return Fail("tag " + encoding::Quote(tag) + " must match vMAJOR.MINOR.PATCH");
}

Result<std::string> ReleaseAsset(std::string_view os, std::string_view arch) {
  // The system is judged before the architecture, so freebsd/386 is reported as freebsd alone.
  if (os != "linux" && os != "darwin" && os != "windows") {
    return Fail("no vn release for " + std::string(os));
  }
  if (arch != "amd64" && arch != "arm64") {
    return Fail("no vn release for " + std::string(os) + "/" +
                std::string(arch));
  }
  std::string name = "vn_" + std::string(os) + "_" + std::string(arch);
  return name + (os == "windows" ? ".zip" : ".tar.gz");
}

Result<std::string> ResolveBinaryTarget(std::string_view path) {
  std::string p(encoding::TrimSpace(path));
  if (p.empty()) {
    auto exe = platform::Executable();
    if (!exe) return Fail(exe.error().Wrap("find this vn"));
    p = *exe;
  }
  // Links are resolved so that a later rename replaces the program itself and not the link leading
  // to it.
  auto resolved = platform::Realpath(p);
  if (!resolved) return Fail(resolved.error().Wrap("find " + p));
  return *resolved;
}

std::string BinaryVersion(const Context& ctx, const std::string& path) {
  auto [run_ctx, cancel] = Context::WithTimeout(ctx, kBinaryVersionTimeout);
  platform::Command cmd;
  cmd.argv = {path, "version", "--json"};
  cmd.stderr_mode = platform::Stdio::kNull;
  auto result = platform::RunCommand(run_ctx, cmd);
  cancel();
  if (!result || !result->Success()) return "unknown";
  // Nesting is checked before parsing, so no tree is built from absurdly deep output.
  if (!encoding::CheckJSONDepth(result->stdout_data)) return "unknown";
  try {
    auto j = nlohmann::json::parse(result->stdout_data);
    if (j.is_object() && j.contains("version") && j["version"].is_string()) {
      std::string v = j["version"].get<std::string>();
      // Only a blank value is rejected; the text is returned untrimmed, and SameVersion and
      // ParseVersion trim it themselves.
      if (!encoding::TrimSpace(v).empty()) return v;
    }
  } catch (const nlohmann::json::exception&) {
  }
  return "unknown";
}

std::optional<Version> ParseVersion(std::string_view text) {
  std::string_view s = encoding::TrimSpace(text);
  if (s.starts_with("v")) s.remove_prefix(1);
  std::string_view parts[3];
  for (int i = 0; i < 2; i++) {
    size_t dot = s.find('.');
    if (dot == std::string_view::npos) return std::nullopt;
    parts[i] = s.substr(0, dot);
    s = s.substr(dot + 1);
  }
  parts[2] = s;
  int64_t nums[3];
  for (int i = 0; i < 3; i++) {
    std::string_view p = parts[i].substr(0, parts[i].find_first_of("-+"));
    if (p.empty() || !std::all_of(p.begin(), p.end(), IsDigit)) {
      return std::nullopt;
    }
    auto [end, ec] = std::from_chars(p.data(), p.data() + p.size(), nums[i]);
    // A number too large for int64_t is an error here and is not clamped.
    if (ec != std::errc() || end != p.data() + p.size()) return std::nullopt;
  }
  return Version{nums[0], nums[1], nums[2]};
}

// This compares text, not numbers: "v01.2.3" and "1.2.3" differ, while "dev" equals "dev".
bool SameVersion(std::string_view a, std::string_view b) {
  auto norm = [](std::string_view v) {
    v = encoding::TrimSpace(v);
    if (v.starts_with("v")) v.remove_prefix(1);
    return v;
  };
  std::string_view x = norm(a);
  return !x.empty() && x == norm(b);
}

bool NewerVersion(std::string_view a, std::string_view b) {
  auto va = ParseVersion(a);
  // a is tested first, so two unparsable versions give false.
  if (!va) return false;
  auto vb = ParseVersion(b);
  if (!vb) return true;
  if (va->major != vb->major) return va->major > vb->major;
  if (va->minor != vb->minor) return va->minor > vb->minor;
  return va->patch > vb->patch;
}

}  // namespace vn::selfupdate

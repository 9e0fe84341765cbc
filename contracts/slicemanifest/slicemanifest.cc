#include "contracts/slicemanifest/slicemanifest.h"

#include <fmt/format.h>
#include <re2/re2.h>

#include <algorithm>

#include "contracts/vornwellcfg/text.h"
#include "core/strings/strings.h"
#include "core/yaml/decode.h"

namespace vn::slicemanifest {
namespace {

using encoding::Quote;
using vornwellcfg::ReplaceAll;

constexpr size_t kMaxDescription = 500;

const RE2& NameRE() {
  static const RE2 re("^[a-z0-9](?:[a-z0-9._-]{0,62}[a-z0-9])?$");
  return re;
}
const RE2& SecretRE() {
  static const RE2 re("^[A-Z_][A-Z0-9_]*$");
  return re;
}

struct RawMirror {
  std::string mode, url, branch, username, token_secret, webhook_secret;
  int32_t poll_interval_seconds = 0;
  bool mirror_changesets = false;
  std::string changeset_ref_prefix;
  bool open_pull_requests = false;
  std::string pr_identity;
  bool require_user_identity = false;
  static const yaml::Record<RawMirror>& YamlRecord() {
    static const yaml::Record<RawMirror> r{
        "slicemanifest.rawMirror",
        {yaml::F("mode", &RawMirror::mode), yaml::F("url", &RawMirror::url),
         yaml::F("branch", &RawMirror::branch),
         yaml::F("username", &RawMirror::username),
         yaml::F("token_secret", &RawMirror::token_secret),
         yaml::F("webhook_secret", &RawMirror::webhook_secret),
         yaml::F("poll_interval_seconds", &RawMirror::poll_interval_seconds),
         yaml::F("mirror_changesets", &RawMirror::mirror_changesets),
         yaml::F("changeset_ref_prefix", &RawMirror::changeset_ref_prefix),
         yaml::F("open_pull_requests", &RawMirror::open_pull_requests),
         yaml::F("pr_identity", &RawMirror::pr_identity),
         yaml::F("require_user_identity", &RawMirror::require_user_identity)}};
    return r;
  }
};

struct RawFile {
  int version = 0;
  std::string description;
  std::vector<std::string> paths;
  std::optional<RawMirror> mirror;
  static const yaml::Record<RawFile>& YamlRecord() {
    static const yaml::Record<RawFile> r{
        "slicemanifest.rawFile",
        {yaml::F("version", &RawFile::version),
         yaml::F("description", &RawFile::description),
         yaml::F("paths", &RawFile::paths),
         yaml::F("mirror", &RawFile::mirror)}};
    return r;
  }
};

// Decodes one UTF-8 sequence at s[i]; len 0 for an invalid byte.
uint32_t DecodeRune(std::string_view s, size_t i, size_t& len) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  len = 1;
  if (c < 0x80) return c;
  size_t n = c >= 0xF0 && c < 0xF5   ? 4
             : c >= 0xE0             ? 3
             : c >= 0xC2 && c < 0xE0 ? 2
                                     : 0;
  if (n == 0 || i + n > s.size()) {
    len = 0;
    return c;
  }
  uint32_t cp = n == 2 ? c & 0x1F : n == 3 ? c & 0x0F : c & 0x07;
  for (size_t k = 1; k < n; k++) {
    unsigned char d = static_cast<unsigned char>(s[i + k]);
    if ((d & 0xC0) != 0x80) {
      len = 0;
      return c;
    }
    cp = (cp << 6) | (d & 0x3F);
  }
  if ((n == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ||
      (n == 4 && (cp < 0x10000 || cp > 0x10FFFF))) {
    len = 0;
    return c;
  }
  len = n;
  return cp;
}

Result<std::string> Description(std::string_view raw) {
  std::string d = strings::Trim(ReplaceAll(raw, "\r\n", "\n"));
  size_t count = 0;
  bool valid = true;
  for (size_t i = 0; i < d.size(); count++) {
    size_t len;
    DecodeRune(d, i, len);
    if (len == 0) valid = false;
    i += len == 0 ? 1 : len;
  }
  if (count > kMaxDescription) {
    return Fail(fmt::format("description is {} characters; the limit is {}",
                            count, kMaxDescription));
  }
  if (!valid) return Fail("description is not valid UTF-8");
  for (size_t i = 0; i < d.size();) {
    size_t len;
    uint32_t cp = DecodeRune(d, i, len);
    if (cp != '\n' && cp != '\t' &&
        (cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp <= 0x9F))) {
      return Fail(
          fmt::format("description holds a control character (U+{:04X})", cp));
    }
    i += len;
  }
  return d;
}

Result<std::vector<std::string>> Paths(
    const std::string& account, const std::string& slice,
    const std::vector<std::string>& entries) {
  if (entries.empty()) return Fail("paths must include at least one directory");
  std::vector<std::string> out;
  for (const std::string& e : entries) {
    auto c = paths::CanonicalPrefix(e);
    if (!c)
      return Fail(c.error().Wrap(fmt::format("invalid path {}", Quote(e))));
    const std::string& p = *c;
    if (!account.empty()) {
      std::string root = "/" + account;
      if (p != root && !p.starts_with(root + "/"))
        return Fail(fmt::format("path {} must stay under {}", Quote(p), root));
    }
    if (slice != "home") {
      std::vector<std::string> segs =
          strings::Split(std::string_view(p).substr(1), '/');
      if (segs.size() == 1) {
        return Fail(
            fmt::format("custom slice cannot include account root {}; choose a "
                        "subdirectory under {}",
                        Quote(p), p));
      }
      if (segs[1] == ".vornwell") {
        return Fail(
            fmt::format("custom slice cannot include {}; account-root "
                        ".vornwell configuration is managed through home",
                        Quote(p)));
      }
    }
    out.push_back(p);
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  for (size_t i = 0; i < out.size(); i++) {
    for (size_t j = i + 1; j < out.size(); j++) {
      if (out[j].starts_with(out[i] + "/"))
        return Fail(fmt::format("paths {} and {} overlap", Quote(out[i]),
                                Quote(out[j])));
    }
  }
  if (slice == "home" && !account.empty() &&
      (out.size() != 1 || out[0] != "/" + account)) {
    return Fail(
        fmt::format("the home slice paths must be [{}]", Quote("/" + account)));
  }
  return out;
}

// RFC 3986 in the parts the mirror rule needs: scheme, user information and
// host.
struct URLParts {
  std::string scheme, userinfo, host;
  bool has_userinfo = false;
};

std::optional<URLParts> ParseURL(std::string_view u) {
  size_t colon = u.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  URLParts parts;
  parts.scheme = std::string(u.substr(0, colon));
  for (size_t i = 0; i < parts.scheme.size(); i++) {
    char c = parts.scheme[i];
    bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!alpha && (i == 0 || !((c >= '0' && c <= '9') || c == '+' || c == '-' ||
                               c == '.')))
      return std::nullopt;
  }
  std::string_view rest = u.substr(colon + 1);
  if (!rest.starts_with("//")) return parts;
  rest.remove_prefix(2);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (size_t at = authority.rfind('@'); at != std::string_view::npos) {
    parts.has_userinfo = true;
    parts.userinfo = std::string(authority.substr(0, at));
    authority.remove_prefix(at + 1);
  }
  std::string_view host = authority;
  if (host.starts_with("[")) {
    size_t close = host.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    std::string_view after = host.substr(close + 1);
    if (!after.empty() && !after.starts_with(":")) return std::nullopt;
    host = host.substr(0, close + 1);
  } else if (size_t pc = host.rfind(':'); pc != std::string_view::npos) {
    for (char c : host.substr(pc + 1)) {
      if (c < '0' || c > '9') return std::nullopt;
    }
    host = host.substr(0, pc);
  }
  parts.host = std::string(host);
  return parts;
}

bool BadRef(std::string_view b) {
  return b.starts_with("-") ||
         vornwellcfg::ContainsAny(b,
                                  std::string_view(" \t\r\n\0~^:?*[\\", 12)) ||
         b.find("..") != std::string_view::npos;
}

Result<MirrorConfig> Mirror(const RawMirror& raw, size_t path_count) {
  MirrorConfig m;
  m.url = strings::Trim(raw.url);
  if (m.url.empty()) return Fail("mirror.url is required");
  if (vornwellcfg::ContainsAny(m.url, std::string_view(" \t\r\n\0", 5))) {
    return Fail("mirror.url contains whitespace or control characters");
  }
  auto u = ParseURL(m.url);
  std::string scheme = u ? strings::ToLower(u->scheme) : "";
  if (!u || (scheme != "http" && scheme != "https") || u->host.empty()) {
    return Fail("mirror.url must be an http(s) repository URL");
  }
  if (u->has_userinfo)
    return Fail(
        "mirror.url must not embed credentials; use mirror.token_secret");
  m.mode = strings::TrimLower(raw.mode);
  if (m.mode.empty()) m.mode = "push";
  if (m.mode != "push" && m.mode != "follow") {
    return Fail(fmt::format("mirror.mode must be push or follow, not {}",
                            Quote(raw.mode)));
  }
  bool follow = m.mode == "follow";
  if (follow && path_count != 1)
    return Fail(
        "mirror.mode=follow requires a slice with a single root folder");
  m.branch = strings::Trim(raw.branch);
  if (m.branch.empty()) m.branch = "main";
  if (BadRef(m.branch))
    return Fail(fmt::format("mirror.branch {} is invalid", Quote(raw.branch)));
  m.username = strings::Trim(raw.username);
  if (vornwellcfg::ContainsAny(m.username, std::string_view("\r\n\0:@/", 6))) {
    return Fail(
        fmt::format("mirror.username {} is invalid", Quote(raw.username)));
  }
  m.token_secret = strings::Trim(raw.token_secret);
  if (!m.token_secret.empty() && !RE2::FullMatch(m.token_secret, SecretRE())) {
    return Fail(
        fmt::format("mirror.token_secret {} must match ^[A-Z_][A-Z0-9_]*$",
                    Quote(m.token_secret)));
  }
  m.webhook_secret = strings::Trim(raw.webhook_secret);
  if (!m.webhook_secret.empty()) {
    if (!follow)
      return Fail(
          "mirror.webhook_secret is only supported with mirror.mode=follow");
    if (!RE2::FullMatch(m.webhook_secret, SecretRE())) {
      return Fail(
          fmt::format("mirror.webhook_secret {} must match ^[A-Z_][A-Z0-9_]*$",
                      Quote(m.webhook_secret)));
    }
  }
  m.poll_interval_seconds = raw.poll_interval_seconds;
  if (m.poll_interval_seconds != 0) {
    if (!follow)
      return Fail(
          "mirror.poll_interval_seconds is only supported with "
          "mirror.mode=follow");
    if (m.poll_interval_seconds < 60 || m.poll_interval_seconds > 86400) {
      return Fail(fmt::format(
          "mirror.poll_interval_seconds must be between {} and {}", 60, 86400));
    }
  }
  m.changeset_ref_prefix = strings::Trim(raw.changeset_ref_prefix);
  if (!m.changeset_ref_prefix.empty() && BadRef(m.changeset_ref_prefix)) {
    return Fail(fmt::format("mirror.changeset_ref_prefix {} is invalid",
                            Quote(raw.changeset_ref_prefix)));
  }
  m.pr_identity = strings::TrimLower(raw.pr_identity);
  if (m.pr_identity.empty()) m.pr_identity = "author";
  if (m.pr_identity != "author" && m.pr_identity != "controller" &&
      m.pr_identity != "mirror") {
    return Fail(fmt::format(
        "mirror.pr_identity must be author, controller, or mirror, not {}",
        Quote(raw.pr_identity)));
  }
  if (raw.open_pull_requests && m.token_secret.empty())
    return Fail("mirror.open_pull_requests requires mirror.token_secret");
  if (raw.require_user_identity && m.pr_identity == "mirror") {
    return Fail(
        "mirror.require_user_identity cannot be used with "
        "mirror.pr_identity=mirror");
  }
  m.open_pull_requests = raw.open_pull_requests;
  m.require_user_identity = raw.require_user_identity;
  m.mirror_changesets = raw.mirror_changesets || raw.open_pull_requests;
  return m;
}

std::string Normalize(std::string_view s) {
  std::string t = strings::Trim(s);
  size_t b = t.find_first_not_of('/');
  if (b == std::string::npos) return "";
  size_t e = t.find_last_not_of('/');
  return strings::ToLower(t.substr(b, e - b + 1));
}

}  // namespace

std::optional<ManifestPath> ParseManifestPath(std::string_view path) {
  std::string p = strings::Trim(ReplaceAll(path, "\\", "/"));
  if (!p.starts_with("/")) return std::nullopt;
  std::vector<std::string> parts =
      strings::Split(std::string_view(paths::Clean(p)).substr(1), '/');
  if (parts.size() != 4 || parts[1] != ".vornwell" || parts[2] != "slices")
    return std::nullopt;
  const std::string& name = parts[3];
  if (!name.ends_with(".yaml") || name.size() <= 5) return std::nullopt;
  ManifestPath mp{strings::ToLower(parts[0]),
                  strings::ToLower(name.substr(0, name.size() - 5))};
  if (!RE2::FullMatch(mp.account, NameRE()) ||
      !RE2::FullMatch(mp.slice, NameRE()))
    return std::nullopt;
  return mp;
}

bool IsManifestPath(std::string_view path) {
  std::string p = strings::Trim(ReplaceAll(path, "\\", "/"));
  if (p.empty()) return false;
  std::vector<std::string> parts = strings::Split(paths::Clean(p), '/');
  if (parts.size() < 3) return false;
  const std::string& name = parts.back();
  return parts[parts.size() - 2] == "slices" &&
         parts[parts.size() - 3] == ".vornwell" && name.ends_with(".yaml") &&
         name.size() > 5;
}

Result<File> Parse(std::string_view account, std::string_view slice,
                   std::string_view bytes) {
  RawFile raw;
  if (auto st = yaml::Unmarshal(bytes, raw); !st)
    return Fail(st.error().Wrap("slice manifest"));
  if (raw.version != 1) return Fail("slice manifest: version must be 1");
  File file;
  file.account = Normalize(account);
  file.slice = Normalize(slice);
  VN_TRY(description, Description(raw.description));
  file.description = std::move(description);
  VN_TRY(paths, Paths(file.account, file.slice, raw.paths));
  file.paths = std::move(paths);
  if (raw.mirror) {
    VN_TRY(mirror, Mirror(*raw.mirror, file.paths.size()));
    file.mirror = std::move(mirror);
  }
  return file;
}

}  // namespace vn::slicemanifest

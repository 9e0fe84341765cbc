/*
 * Turns the raw YAML text of builds and service containers into checked records, and validates the
 * fields they have in common with the rest of a check. ParseBuild and ParseServices drive the
 * smaller validators, put the build or service name into the error, and stop at the first failure.
 * Path rules are tested on a copy with backslashes turned into slashes, while messages quote the
 * text as given. Nothing is kept between calls except patterns and YAML field tables built on
 * first use.
 */
#include "contracts/checks/checks.h"

#include <fmt/format.h>
#include <re2/re2.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <set>

#include "contracts/vornwellcfg/text.h"
#include "core/strings/strings.h"

namespace vn::checks {
namespace {

using encoding::Quote;
using vornwellcfg::ContainsAny;
using vornwellcfg::ReplaceAll;

const RE2& ServiceNameRE() {
  // One to 63 characters, the length limit of a DNS label: a first, up to 61 in the middle and a
  // last, so a hyphen can stand at neither end.
  static const RE2 re("^[a-z0-9]([a-z0-9-]{0,61}[a-z0-9])?$");
  return re;
}
const RE2& EnvNameRE() {
  static const RE2 re(R"(\A[A-Za-z_][A-Za-z0-9_]*\z)");
  return re;
}
const RE2& TagRE() {
  static const RE2 re(R"(\A[A-Za-z0-9_][A-Za-z0-9._-]{0,127}\z)");
  return re;
}
const RE2& DigestRE() {
  static const RE2 re(R"(\Asha256:[0-9a-f]{64}\z)");
  return re;
}
const RE2& RegistryHostRE() {
  // An underscore is refused here but allowed inside a ComponentRE match, so bad_host.io fails as
  // a registry and would pass as a repository component.
  static const RE2 re(R"(\A[A-Za-z0-9](?:[A-Za-z0-9.-]*[A-Za-z0-9])?\z)");
  return re;
}
const RE2& ComponentRE() {
  static const RE2 re(R"(\A[A-Za-z0-9](?:[A-Za-z0-9._-]*[A-Za-z0-9])?\z)");
  return re;
}
const RE2& CPUsRE() {
  // Needs digits on both sides of the dot and no sign or exponent; strtod would take .5, 1. and
  // 1e3. Zero still matches and is left to ParseCPUs.
  static const RE2 re(R"(\A[0-9]+(?:\.[0-9]+)?\z)");
  return re;
}

constexpr size_t kMaxImageRef = 512;
// The explicit length keeps the NUL in the view; without it the view would end before the NUL and
// hold two characters.
constexpr std::string_view kCRLFNUL("\r\n\0", 3);

bool HasDotDotSegment(std::string_view s) {
  // Compares whole segments, so a/..b passes and a/../b fails. Backslashes must already be
  // slashes.
  for (const std::string& seg : strings::Split(s, '/')) {
    if (seg == "..") return true;
  }
  return false;
}

Status CheckBuildPath(std::string_view prefix, std::string_view name,
                      std::string_view value, bool allow_leading_slash) {
  // Tests the untrimmed value, so a line break at either end is refused even where trimming would
  // drop it.
  if (ContainsAny(value, kCRLFNUL)) {
    return Fail(fmt::format("{}: {} {} contains control characters", prefix,
                            name, Quote(value)));
  }
  // Slashes are unified before the tests below, otherwise a\..\b would be one segment and slip
  // past the .. test.
  std::string s = ReplaceAll(strings::Trim(value), "\\", "/");
  if (s.empty()) return Fail(fmt::format("{}: {} is empty", prefix, name));
  if (s.starts_with("/") && !allow_leading_slash) {
    return Fail(fmt::format("{}: {} {} must be relative to the build context",
                            prefix, name, Quote(value)));
  }
  if (HasDotDotSegment(s))
    return Fail(fmt::format("{}: {} {} contains .. segment", prefix, name,
                            Quote(value)));
  return Ok();
}

Result<Duration> OptionalDuration(std::string_view prefix,
                                  std::string_view text) {
  // An omitted duration is zero, not an error.
  if (text.empty()) return Duration{0};
  auto d = encoding::ParseDuration(text);
  if (!d)
    return Fail(d.error().Wrap(
        fmt::format("{}: parse duration {}", prefix, Quote(text))));
  return *d;
}

// Takes the part of an image reference before its first slash, either host or host:port.
Status CheckRegistry(std::string_view g) {
  std::string_view host = g;
  size_t colon = g.find(':');
  if (colon != std::string_view::npos) {
    host = g.substr(0, colon);
    std::string_view port = g.substr(colon + 1);
    // Refusing a second colon here means the port text holds none. An authority such as my_reg.io:
    // fails at this point, before its host is looked at.
    if (host.empty() || port.empty() ||
        port.find(':') != std::string_view::npos) {
      return Fail(fmt::format("invalid registry authority {}", Quote(g)));
    }
    int value = 0;
    auto [end, ec] =
        std::from_chars(port.data(), port.data() + port.size(), value);
    // from_chars stops at the first non-digit without an error, so 80x would read as 80; the end
    // test refuses it. A number too big for int sets ec, and 0 or 99999 fails the range test.
    if (ec != std::errc() || end != port.data() + port.size() || value < 1 ||
        value > 65535) {
      return Fail(fmt::format("invalid registry port in {}", Quote(g)));
    }
  }
  if (!RE2::FullMatch(host, RegistryHostRE()))
    return Fail(fmt::format("invalid registry host {}", Quote(host)));
  return Ok();
}

}  // namespace

const yaml::Record<RawBuild>& RawBuild::YamlRecord() {
  static const yaml::Record<RawBuild> r{
      "checks.RawBuild",
      {yaml::F("context", &RawBuild::context),
       yaml::F("dockerfile", &RawBuild::dockerfile),
       yaml::F("inputs", &RawBuild::inputs),
       yaml::F("timeout", &RawBuild::timeout)}};
  return r;
}

const yaml::Record<RawService>& RawService::YamlRecord() {
  static const yaml::Record<RawService> r{
      "checks.RawService",
      {yaml::F("image", &RawService::image), yaml::F("env", &RawService::env),
       yaml::F("ready", &RawService::ready),
       yaml::F("ready_timeout", &RawService::ready_timeout),
       yaml::F("memory", &RawService::memory)}};
  return r;
}

// Checks the paths and the timeout before it converts anything. A successful result with an empty
// optional means that no build was configured.
Result<std::optional<Build>> ParseBuild(std::string_view prefix,
                                        const std::optional<RawBuild>& raw) {
  if (!raw) return std::optional<Build>();
  std::string p = std::string(prefix) + " build";
  // Stands before the path checks so that a blank dockerfile gets this message and not the "is
  // empty" one of CheckBuildPath.
  if (strings::Trim(raw->dockerfile).empty())
    return Fail(p + ": dockerfile is required");
  std::string context = raw->context.empty() ? "." : raw->context;
  VN_CHECK_OK(CheckBuildPath(p, "context", context, true));
  VN_CHECK_OK(CheckBuildPath(p, "dockerfile", raw->dockerfile, false));
  for (const std::string& in : raw->inputs)
    VN_CHECK_OK(CheckBuildPath(p, "input", in, false));
  VN_TRY(timeout, OptionalDuration(p + " timeout", raw->timeout));
  Build b;
  b.context = ReplaceAll(context, "\\", "/");
  // Clean turns d/./F into d/F. The .. test has to run before it, on the uncleaned text, because
  // cleaning can fold a .. segment away.
  b.dockerfile = paths::Clean(ReplaceAll(raw->dockerfile, "\\", "/"));
  for (const std::string& in : raw->inputs)
    b.inputs.push_back(paths::Clean(ReplaceAll(strings::Trim(in), "\\", "/")));
  b.timeout = timeout;
  return std::optional<Build>(std::move(b));
}

Result<std::map<std::string, Service>> ParseServices(
    const std::map<std::string, RawService>& raw) {
  std::map<std::string, Service> out;
  // Walks the names in map order, so with several bad services the one that sorts first is
  // reported.
  for (const auto& [name, svc] : raw) {
    std::string q = Quote(name);
    if (!RE2::FullMatch(name, ServiceNameRE())) {
      return Fail(
          fmt::format("service {}: name must be a host name (lowercase "
                      "letters, digits and -)",
                      q));
    }
    if (svc.image.empty())
      return Fail(fmt::format("service {}: image is required", q));
    if (auto st = ValidateImageRef(svc.image); !st)
      return Fail(st.error().Wrap(fmt::format("service {} image", q)));
    if (auto st = ValidateEnvMap(svc.env); !st)
      return Fail(st.error().Wrap(fmt::format("service {} env", q)));
    // Unlike an env value, ready may hold line breaks.
    if (svc.ready.find('\0') != std::string::npos)
      return Fail(fmt::format("service {} ready must not contain NUL", q));
    // Parsed just to validate it; the record below keeps the text as written.
    if (!svc.memory.empty()) {
      if (auto m = ParseMemoryBytes(svc.memory); !m) {
        return Fail(m.error().Wrap(fmt::format("service {} memory", q)));
      }
    }
    VN_TRY(ready_timeout,
           OptionalDuration(fmt::format("service {} ready_timeout", q),
                            svc.ready_timeout));
    out[name] =
        Service{svc.image, svc.env, svc.ready, ready_timeout, svc.memory};
  }
  return out;
}

Status ValidateCacheList(std::string_view prefix,
                         const std::vector<std::string>& paths) {
  for (const std::string& entry : paths) {
    if (entry.empty())
      return Fail(fmt::format("{} cache contains empty path", prefix));
    std::string q = Quote(entry);
    if (ContainsAny(entry, kCRLFNUL))
      return Fail(
          fmt::format("{} cache {} contains control characters", prefix, q));
    std::string s = ReplaceAll(entry, "\\", "/");
    if (!s.starts_with("/"))
      return Fail(fmt::format("{} cache {} must be an absolute container path",
                              prefix, q));
    if (HasDotDotSegment(s))
      return Fail(fmt::format("{} cache {} contains .. segment", prefix, q));
    // Cleaning first also catches other spellings of the root, such as /./.
    if (paths::Clean(s) == "/")
      return Fail(
          fmt::format("{} cache {} must not be the container root", prefix, q));
  }
  return Ok();
}

// Takes the reference apart from the right: the digest after @, then the tag, then registry and
// components. In localhost:5000/team/app:1.0 the tag is 1.0, the registry localhost:5000, and team
// and app are the components.
Status ValidateImageRef(std::string_view ref) {
  if (ref.empty()) return Fail("image reference is empty");
  if (ref.size() > kMaxImageRef)
    return Fail(
        fmt::format("image reference exceeds {} characters", kMaxImageRef));
  std::string q = Quote(ref);
  if (ContainsAny(ref, std::string_view(" \t\r\n\v\f\0", 7))) {
    return Fail(fmt::format(
        "image reference {} contains whitespace or control characters", q));
  }
  if (ref.starts_with("-"))
    return Fail(fmt::format("image reference {} must not start with '-'", q));
  if (ref.find("..") != std::string_view::npos)
    return Fail(fmt::format("image reference {} must not contain '..'", q));
  std::string_view name = ref;
  if (size_t at = ref.find('@'); at != std::string_view::npos) {
    name = ref.substr(0, at);
    std::string_view digest = ref.substr(at + 1);
    // A second @ ends up in the digest text and fails the pattern.
    if (name.empty() || !RE2::FullMatch(digest, DigestRE())) {
      return Fail(fmt::format("image reference {} has invalid digest", q));
    }
  }
  // A tag colon counts only after the last slash, so the port in localhost:5000/app is not taken
  // for a tag.
  size_t last_slash = name.rfind('/');
  size_t last_start = last_slash == std::string_view::npos ? 0 : last_slash + 1;
  if (size_t colon = name.find(':', last_start);
      colon != std::string_view::npos) {
    std::string_view tag = name.substr(colon + 1);
    // A colon at the start of the last segment leaves no name before the tag, as in :tag.
    if (colon == last_start || !RE2::FullMatch(tag, TagRE())) {
      return Fail(fmt::format("image reference {} has invalid tag", q));
    }
    name = name.substr(0, colon);
  }
  std::vector<std::string> parts = strings::Split(name, '/');
  size_t first = 0;
  // The first of several segments is a registry if it has a dot or colon or is localhost. In
  // library/ubuntu both segments are therefore components.
  if (parts.size() >= 2 && (parts[0].find_first_of(".:") != std::string::npos ||
                            parts[0] == "localhost")) {
    if (auto st = CheckRegistry(parts[0]); !st)
      return Fail(st.error().Wrap(fmt::format("image reference {}", q)));
    first = 1;
  }
  // Empty segments, as in a/, fail because the pattern needs a character. A colon left in a middle
  // segment fails here too, as b:c in a/b:c/d.
  for (size_t i = first; i < parts.size(); i++) {
    if (!RE2::FullMatch(parts[i], ComponentRE())) {
      return Fail(
          fmt::format("image reference {} has invalid repository component {}",
                      q, Quote(parts[i])));
    }
  }
  return Ok();
}

Status ValidateEnvKey(std::string_view name) {
  if (!RE2::FullMatch(name, EnvNameRE()))
    return Fail(fmt::format("invalid env variable name {}", Quote(name)));
  return Ok();
}

Status ValidateEnvMap(const Env& env) {
  for (const auto& [name, value] : env) {  // std::map iterates in byte order
    VN_CHECK_OK(ValidateEnvKey(name));
    if (ContainsAny(value, kCRLFNUL)) {
      return Fail(
          fmt::format("env variable {} value must not contain CR, LF, or NUL",
                      Quote(name)));
    }
  }
  return Ok();
}

Status ValidateSetupCommands(const std::vector<std::string>& commands) {
  for (size_t i = 0; i < commands.size(); i++) {
    // Runs before the blank test, so a command that is just a line break is reported for its
    // control character.
    if (ContainsAny(commands[i], kCRLFNUL))
      return Fail(fmt::format("setup[{}] must not contain CR, LF, or NUL", i));
    if (strings::Trim(commands[i]).empty())
      return Fail(fmt::format("setup[{}] is empty", i));
  }
  return Ok();
}

Result<int64_t> ParseMemoryBytes(std::string_view text) {
  if (text.empty()) return Fail("memory limit is empty");
  auto invalid = [&] {
    return Fail(fmt::format("invalid memory limit {}", Quote(text)));
  };
  if (ContainsAny(text, std::string_view(" \t\r\n\v\f\0", 7)) ||
      text.starts_with("-"))
    return invalid();
  std::string s = strings::ToLower(text);
  struct Suffix {
    std::string_view s;
    int64_t mult;
  };
  // Longer suffixes must come before b: if b were tried first, 2gb would leave 2g, which the digit
  // test refuses.
  static constexpr Suffix kSuffixes[] = {
      {"gb", 1LL << 30}, {"g", 1LL << 30}, {"mb", 1LL << 20}, {"m", 1LL << 20},
      {"kb", 1024},      {"k", 1024},      {"b", 1}};
  int64_t mult = 1;
  // A view into s, which must stay alive and unchanged until parsing is done.
  std::string_view digits = s;
  for (const Suffix& suf : kSuffixes) {
    if (digits.ends_with(suf.s)) {
      digits.remove_suffix(suf.s.size());
      mult = suf.mult;
      break;
    }
  }
  if (digits.empty()) return invalid();
  // Refuses 1.5g, and also 1gib, which has lost its b and left 1gi.
  for (char c : digits) {
    if (c < '0' || c > '9') return invalid();
  }
  int64_t n = 0;
  auto [end, ec] =
      std::from_chars(digits.data(), digits.data() + digits.size(), n);
  if (ec != std::errc() || end != digits.data() + digits.size() || n < 1)
    return invalid();
  // Dividing the maximum keeps the test itself from overflowing. For g the bound is 8589934591, so
  // 8589934592g is refused.
  if (n > std::numeric_limits<int64_t>::max() / mult) return invalid();
  return n * mult;
}

std::string FormatMemoryBytes(int64_t n) {
  // Zero is divisible by each unit and would print as 0g, so zero and negative numbers go straight
  // to bytes. ParseMemoryBytes reads positive results back to the same number, but refuses 0b.
  if (n > 0) {
    if (n % (1LL << 30) == 0) return std::to_string(n / (1LL << 30)) + "g";
    if (n % (1LL << 20) == 0) return std::to_string(n / (1LL << 20)) + "m";
    if (n % 1024 == 0) return std::to_string(n / 1024) + "k";
  }
  return std::to_string(n) + "b";
}

Result<double> ParseCPUs(std::string_view text) {
  if (text.empty()) return Fail("cpus limit is empty");
  // The copy gives strtod the terminating NUL that a string_view need not have.
  std::string s(text);
  if (RE2::FullMatch(s, CPUsRE())) {
    double v = std::strtod(s.c_str(), nullptr);
    // A very long run of digits overflows to infinity and 0.0 matches the pattern; both are
    // refused here.
    if (std::isfinite(v) && v > 0) return v;
  }
  return Fail(fmt::format("invalid cpus limit {}", Quote(text)));
}

}  // namespace vn::checks

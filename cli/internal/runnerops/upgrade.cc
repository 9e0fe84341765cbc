/*
 * Turns flags and environment into an upgrade configuration, then uses it to replace the running
 * program with a newer release. The AutoUpgrader constructor fills in whichever operations the
 * caller left unset, so tests can swap them. A MaybeUpgrade call that is due claims the check
 * interval, tests the local binary, looks up the latest tag, compares versions, consults the saved
 * attempt record and then installs. Time is kept twice: last_checked_, guarded by mu_, paces
 * checks within the process, while the JSON state file paces repeated installs of one tag across
 * restarts.
 */
#include "cli/internal/runnerops/upgrade.h"

#include <fmt/format.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "cli/clibase/error.h"
#include "cli/internal/selfupdate/install.h"
#include "cli/internal/selfupdate/release.h"
#include "core/encoding/duration.h"
#include "core/encoding/quote.h"
#include "core/encoding/time.h"
#include "core/strings/strings.h"
#include "platform/fs.h"

namespace vn::runnerops {

namespace {

using Clock = std::chrono::system_clock;
constexpr auto kMinInterval = std::chrono::minutes(1);
constexpr auto kLookupLimit = std::chrono::seconds(15);
constexpr auto kInstallLimit = std::chrono::minutes(5);

// The count is not tied to the tag: failures on one tag still count when a newer one is tried, and
// a successful install resets it.
struct State {
  std::string last_attempted_tag;
  std::optional<Clock::time_point> last_attempted_at;
  int consecutive_fails = 0;
};

// Without a home directory the path is empty, which makes ReadState return defaults and WriteState
// do nothing, so just the check interval paces retries.
std::string StatePath(const AutoUpgradeConfig& c) {
  std::string home = strings::Trim(c.home_dir);
  if (home.empty()) return "";
  return platform::Join(home, ".vornwell/runner-upgrade.json");
}

// A missing, malformed or mistyped record falls back to defaults, so a damaged file costs the
// backoff and is not reported. Parsing runs with exceptions off; a syntax error gives a discarded
// value, which is not an object.
State ReadState(const std::string& path) {
  State s;
  if (path.empty()) return s;
  auto text = platform::ReadFile(path);
  if (!text) return s;
  nlohmann::json j = nlohmann::json::parse(*text, nullptr, false);
  if (!j.is_object()) return s;
  if (j.contains("last_attempted_tag") && j["last_attempted_tag"].is_string())
    s.last_attempted_tag = j["last_attempted_tag"];
  if (j.contains("last_attempted_at") && j["last_attempted_at"].is_string()) {
    if (auto t =
            encoding::ParseRFC3339(j["last_attempted_at"].get<std::string>());
        t && !t->IsZero())
      s.last_attempted_at = t->ToSystem();
  }
  if (j.contains("consecutive_fails") &&
      j["consecutive_fails"].is_number_integer())
    s.consecutive_fails = j["consecutive_fails"];
  return s;
}

void WriteState(const std::string& path, const State& s) {
  if (path.empty()) return;
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  if (!s.last_attempted_tag.empty())
    j["last_attempted_tag"] = s.last_attempted_tag;
  // An unset time is written as the zero time, which ReadState recognises with IsZero and turns
  // back into unset.
  j["last_attempted_at"] =
      s.last_attempted_at
          ? encoding::FormatRFC3339Nano(
                encoding::Time::FromSystem(*s.last_attempted_at).UTC())
          : std::string("0001-01-01T00:00:00Z");
  if (s.consecutive_fails != 0) j["consecutive_fails"] = s.consecutive_fails;
  platform::AtomicWriteOptions wo;
  wo.mode = 0600;
  wo.dir_mode = 0700;
  (void)platform::WriteFileAtomic(path, j.dump(), wo);
}

// Doubles from 30 minutes after one failure: 2 give 60, 3 give 120, 4 give 240, and 5 would give
// 480 but the cap holds it at 360. Clamping the exponent at 5 keeps the shift from overflowing on
// a large count read from disk. No failures still means 15 minutes, which covers an attempt that
// was recorded but never finished.
std::chrono::minutes Backoff(int fails) {
  if (fails <= 0) return std::chrono::minutes(15);
  auto b = std::chrono::minutes(15) * (1 << std::min(fails, 5));
  return std::min<std::chrono::minutes>(b, std::chrono::hours(6));
}

std::string OrDev(const std::string& v) { return v.empty() ? "dev" : v; }

}  // namespace

// Trims first, then wants a digit after the optional v and a dot further on: " V2.0.0 " is a
// release, while "12" and "nightly" are not.
bool IsDevRunnerVersion(std::string_view version) {
  std::string v = strings::Trim(version);
  std::string low = strings::ToLower(v);
  if (low.empty() || low == "dev" || low.starts_with("dev-")) return true;
  std::string_view rest = v;
  if (rest.starts_with("v")) rest.remove_prefix(1);
  if (rest.starts_with("V")) rest.remove_prefix(1);
  if (!rest.empty() && rest[0] >= '0' && rest[0] <= '9')
    return rest.find('.') == std::string_view::npos;
  return true;
}

std::pair<AutoUpgradeConfig, Status> ResolveAutoUpgradeConfig(
    bool no_auto_upgrade, std::chrono::nanoseconds interval, bool interval_set,
    std::string_view current_version, std::string_view home_dir,
    std::string_view release_public_key, std::ostream* err, bool quiet,
    std::function<std::string(std::string_view)> getenv) {
  AutoUpgradeConfig c;
  c.current_version = strings::Trim(current_version);
  c.home_dir = strings::Trim(home_dir);
  c.release_public_key = strings::Trim(release_public_key);
  c.err = err;
  c.quiet = quiet;
  c.getenv = getenv;
  const clibase::EnvReader env = getenv;
  c.disable = selfupdate::Disabled(env) || no_auto_upgrade;
  bool explicitly_on = false;
  // With the flag given, the variable is not read at all, so a bad value in it cannot cause a
  // refusal.
  if (!no_auto_upgrade) {
    const std::string raw = env("VN_RUNNER_AUTO_UPGRADE");
    const std::string v = strings::TrimLower(raw);
    if (v == "0" || v == "no" || v == "off" || v == "false" || v == "disable" ||
        v == "disabled") {
      c.disable = true;
    } else if (v == "1" || v == "on" || v == "yes" || v == "true" ||
               v == "always") {
      // This does not clear disable, so the self-update switch read above still wins over an
      // explicit yes.
      c.allow_dev = true;
      explicitly_on = true;
    } else if (!v.empty()) {
      return {c, Fail(clibase::UserError(
                     "invalid_args",
                     fmt::format("VN_RUNNER_AUTO_UPGRADE={} is not valid",
                                 encoding::Quote(raw)),
                     "Use 0/false to disable or 1/true to enable."))};
    }
  }
  const std::string hint = "Use a duration such as 30m or 1h.";
  // A given flag wins and the interval variable is then left unread; an explicit 0 is refused here
  // and not taken as the default.
  if (interval_set) {
    if (interval < kMinInterval) {
      return {c, Fail(clibase::UserError(
                     "invalid_args",
                     "--auto-upgrade-interval must be at least 1m0s", hint))};
    }
    c.interval = interval;
  } else if (std::string v =
                 strings::Trim(env("VN_RUNNER_AUTO_UPGRADE_INTERVAL"));
             !v.empty()) {
    auto d = encoding::ParseDuration(v);
    if (!d || *d < kMinInterval) {
      return {c, Fail(clibase::UserError(
                     "invalid_args",
                     fmt::format("VN_RUNNER_AUTO_UPGRADE_INTERVAL={} must be a "
                                 "duration >= 1m0s",
                                 encoding::Quote(v)),
                     hint))};
    }
    c.interval = *d;
  }
  // Installing unattended what a server hands out needs a signature to check
  // as well as the checksum list; without a release key configured, only a
  // user who turned it on explicitly gets automatic upgrades.
  auto key = selfupdate::configuredReleasePublicKey(c.release_public_key, env);
  // A malformed key counts as no key here and raises no error. If the user opted in explicitly,
  // InstallRelease reports it later as invalid_release_key.
  if (!explicitly_on && (!key || !key->has_value())) c.disable = true;
  return {c, Ok()};
}

// getenv is filled in first because the default lookup and install capture a copy of it. They
// capture values and not this, so they do not depend on the object's address.
AutoUpgrader::AutoUpgrader(AutoUpgradeConfig cfg) : cfg_(std::move(cfg)) {
  if (!cfg_.getenv)
    cfg_.getenv = [](std::string_view) { return std::string(); };
  const clibase::EnvReader env = cfg_.getenv;
  if (!cfg_.resolve_binary)
    cfg_.resolve_binary = [] { return selfupdate::ResolveBinaryTarget(""); };
  if (!cfg_.check_writable) {
    cfg_.check_writable = [](const std::string& path) -> Status {
      // Probes the directory and not the file, since the new program is put in place by creating a
      // temporary file beside the target and renaming it.
      std::string probe;
      VN_TRY(f, platform::CreateTemp(platform::Dir(path), ".vn-upgrade-probe-",
                                     "", 0600, &probe));
      (void)f.Close();
      (void)platform::Remove(probe);
      return Ok();
    };
  }
  if (!cfg_.lookup_latest) {
    cfg_.lookup_latest = [env](const Context& ctx) -> Result<std::string> {
      std::string base = selfupdate::ReleasesBaseURL(env);
      VN_TRY(u, selfupdate::ValidateReleaseBaseURL(base));
      httpclient::Client c = selfupdate::NewReleaseHTTPClient(kLookupLimit, u);
      return selfupdate::LatestReleaseTag(ctx, c, u);
    };
  }
  if (!cfg_.install) {
    const std::string key = cfg_.release_public_key;
    cfg_.install = [env, key](const Context& ctx, const std::string& tag,
                              const std::string& path) -> Status {
      std::string base = selfupdate::ReleasesBaseURL(env);
      VN_TRY(u, selfupdate::ValidateReleaseBaseURL(base));
      httpclient::Client c =
          selfupdate::NewReleaseHTTPClient(std::chrono::seconds(120), u);
      return selfupdate::InstallRelease(ctx, c, base, tag, path, key, env);
    };
  }
}

std::chrono::system_clock::time_point AutoUpgrader::Now() const {
  return cfg_.now ? cfg_.now() : Clock::now();
}

// Takes mu_, which is not recursive, so callers must not hold it already; Due and MaybeUpgrade
// call this before they lock.
bool AutoUpgrader::Enabled() const {
  std::lock_guard<std::mutex> lock(mu_);
  if (cfg_.disable || permanently_disabled_) return false;
  return cfg_.allow_dev || !IsDevRunnerVersion(cfg_.current_version);
}

std::chrono::nanoseconds AutoUpgrader::Interval() const {
  return cfg_.interval.count() > 0 ? cfg_.interval : std::chrono::hours(1);
}

bool AutoUpgrader::Due() const {
  if (!Enabled()) return false;
  std::lock_guard<std::mutex> lock(mu_);
  return last_checked_ == Clock::time_point{} ||
         Now() - last_checked_ >= Interval();
}

void AutoUpgrader::Say(const std::string& line) const {
  if (cfg_.quiet || cfg_.err == nullptr) return;
  *cfg_.err << line << "\n";
  cfg_.err->flush();
}

// Only the first call prints, and the lock is released before writing so a slow stream does not
// hold up other callers.
void AutoUpgrader::DisablePermanently(const std::string& reason) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (permanently_disabled_) return;
    permanently_disabled_ = true;
  }
  Say("runner auto-upgrade disabled: " + reason);
}

AutoUpgrader::Outcome AutoUpgrader::MaybeUpgrade(const Context& ctx) {
  if (!Enabled()) return {};
  const Clock::time_point now = Now();
  {
    // The interval is tested and claimed under one lock, so of two threads arriving together just
    // one goes on. Claiming before the work means a failed lookup also waits a full interval.
    std::lock_guard<std::mutex> lock(mu_);
    if (permanently_disabled_) return {};
    if (last_checked_ != Clock::time_point{} &&
        now - last_checked_ < Interval())
      return {};
    last_checked_ = now;
  }
  auto path = cfg_.resolve_binary();
  if (!path) {
    DisablePermanently("could not locate vn binary: " + path.error().Text());
    return {};
  }
  std::string slashed = *path;
  std::replace(slashed.begin(), slashed.end(), '\\', '/');
  if (slashed.find("/Cellar/vornwell/") != std::string::npos) {
    DisablePermanently("vn binary is inside a Homebrew Cellar path (" + *path +
                       ")");
    return {};
  }
  if (Status w = cfg_.check_writable(*path); !w) {
    DisablePermanently(fmt::format("binary path {} is not writable: {}", *path,
                                   w.error().Text()));
    return {};
  }
  auto [lookup_ctx, cancel_lookup] = Context::WithTimeout(ctx, kLookupLimit);
  auto latest = cfg_.lookup_latest(lookup_ctx);
  cancel_lookup();
  // A failed lookup is silent and leaves the failure count alone, since no install was tried.
  if (!latest) return {};
  const std::string tag = strings::Trim(*latest);
  if (tag.empty() || !selfupdate::ValidateReleaseTag(tag)) return {};
  const std::string current = cfg_.current_version;
  if (selfupdate::SameVersion(current, tag)) return {};
  // A development build, which gets here only with allow_dev, skips the ordering test and takes a
  // valid tag that differs from its own version.
  if (!IsDevRunnerVersion(current) && !selfupdate::NewerVersion(tag, current))
    return {};
  const std::string state_path = StatePath(cfg_);
  State st = ReadState(state_path);
  if (st.last_attempted_tag == tag && st.last_attempted_at &&
      now - *st.last_attempted_at < Backoff(st.consecutive_fails))
    return {};
  // Recorded before the install so that a process dying midway still leaves the tag and time
  // behind, and the next start waits. The count stays as it was until the result is known.
  WriteState(state_path, {tag, now, st.consecutive_fails});
  Say(fmt::format("runner auto-upgrade: upgrading vn {} -> {} ({})",
                  OrDev(current), tag, *path));
  auto [install_ctx, cancel_install] = Context::WithTimeout(ctx, kInstallLimit);
  Status installed = cfg_.install(install_ctx, tag, *path);
  cancel_install();
  if (installed) {
    WriteState(state_path, {tag, now, 0});
    Say(fmt::format("runner auto-upgrade: upgraded vn {} -> {}; restarting",
                    OrDev(current), tag));
    return {tag, *path, true};
  }
  WriteState(state_path, {tag, now, st.consecutive_fails + 1});
  Say(fmt::format(
      "runner auto-upgrade failed ({} -> {}): {}; continuing on current "
      "version",
      OrDev(current), tag, installed.error().Text()));
  return {};
}

}  // namespace vn::runnerops

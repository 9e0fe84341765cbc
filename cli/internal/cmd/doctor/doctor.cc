// `vn doctor [account/slice]`: seven checks, one after the other, each with
// its own time limit: the release, the saved configuration, the server, the
// saved sign-in, the workspace, a slice and copy-on-write cloning. Each check
// turns its own failures into its result; warnings never fail the command.
#include "cli/internal/cmd/doctor/doctor.h"

#include <fmt/format.h>

#include <array>
#include <cmath>
#include <ctime>

#include "cli/clibase/args.h"
#include "cli/clibase/command_builder.h"
#include "cli/clibase/error.h"
#include "cli/clibase/output.h"
#include "cli/clibase/text.h"
#include "cli/command/wrap.h"
#include "cli/internal/cmd/doctor/run.h"
#include "cli/internal/selfupdate/release.h"
#include "cli/internal/workspace/base_snapshot.h"
#include "cli/internal/workspace/cow.h"
#include "cli/internal/workspace/store.h"
#include "contracts/model/model.h"
#include "contracts/secretmask/secretmask.h"
#include "core/encoding/duration.h"
#include "core/encoding/json.h"
#include "core/encoding/time.h"
#include "core/strings/strings.h"
#include "platform/clock.h"
#include "platform/fs.h"
#include "platform/net.h"
#include "proto/core/v1/auth.vnrpc.h"
#include "proto/core/v1/repository.vnrpc.h"
#include "rpc/channel.h"
#include "rpc/status.h"

namespace vn::cmd::doctor {

// An error that carries no RPC status maps to kUnknown, so a caller can compare codes without
// first asking where the error came from.
rpc::Code CodeOf(const Error& e) {
  const rpc::StatusDetail* st = rpc::StatusOf(e);
  return st ? st->code : rpc::Code::kUnknown;
}

// Prefers the bare message of the RPC status; an error without one, such as a local failure, gives
// its whole text.
std::string MessageOf(const Error& e) {
  const rpc::StatusDetail* st = rpc::StatusOf(e);
  return st ? st->message : e.Text();
}

// Built by hand from fixed English names, so the text does not follow the process locale. Offset
// and zone abbreviation are both looked up for t itself, not for now, so a time beyond a
// daylight-saving change shows its own zone. At offset 0, Unix second 1700000000 starts "Tue, 14
// Nov 2023 22:13:20".
std::string LocalRFC1123(std::chrono::system_clock::time_point t) {
  static constexpr std::array<std::string_view, 7> kDays = {
      "Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr std::array<std::string_view, 12> kMonths = {
      "Jan", "Feb", "Mar", "Apr", "May", "Jun",
      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  encoding::Time lt = encoding::Time::FromSystem(t, platform::LocalOffset(t));
  encoding::CivilTime c = lt.Civil();
  // Days since 1970-01-01 (a Thursday) at the local offset.
  int64_t local_secs = lt.UnixSeconds() + lt.Offset();
  // Division in C++ cuts toward zero, so times before 1970 are rounded down by hand: -1 second
  // gives -((1 + 86399) / 86400) = -1, the day before the epoch, where plain division would give
  // day 0.
  int64_t days =
      local_secs >= 0 ? local_secs / 86400 : -((-local_secs + 86399) / 86400);
  // Day 0 is a Thursday, index 4 in kDays. Adding 7 keeps the index from going negative: day 19675
  // gives (5 + 7 + 4) % 7 = 2, Tuesday, and day -1 gives (-1 + 7 + 4) % 7 = 3, Wednesday.
  int weekday = static_cast<int>(((days % 7) + 7 + 4) % 7);
  return fmt::format("{}, {:02d} {} {} {:02d}:{:02d}:{:02d} {}", kDays[weekday],
                     c.day, kMonths[c.month - 1], c.year, c.hour, c.minute,
                     c.second, platform::LocalZoneAbbreviation(t));
}

// The short local form, as in 2025-03-07 09:05, without seconds or zone; like LocalRFC1123 it uses
// the offset in force at t.
std::string LocalMinutes(std::chrono::system_clock::time_point t) {
  encoding::CivilTime c =
      encoding::Time::FromSystem(t, platform::LocalOffset(t)).Civil();
  return fmt::format("{}-{:02d}-{:02d} {:02d}:{:02d}", c.year, c.month, c.day,
                     c.hour, c.minute);
}

namespace {

using std::chrono::seconds;

constexpr std::string_view kLong =
    "Check what vn needs to work, and say what to do about anything wrong: "
    "whether a newer vn is released, the saved config, whether the server "
    "answers, whether the saved sign-in is accepted, the workspace, and "
    "whether "
    "you can read a slice (the one named, else the workspace's).";

// A JSON reader's account of where a file stopped parsing quotes the bytes it
// last read, which may be part of a token: keep only the position.
std::string WithoutFileExcerpt(std::string text) {
  // Everything from the marker to the end goes, since the quoted bytes follow it. Text without the
  // marker passes through unchanged.
  if (size_t at = text.find("; last read:"); at != std::string::npos)
    text.resize(at);
  return text;
}

// Twelve characters after the optional prefix; substr stops at the end, so a shorter id comes back
// whole and an empty one stays empty.
std::string ShortCommit(std::string_view id) {
  std::string_view s = strings::StripPrefix(id, "sha256:");
  return std::string(s.substr(0, 12));
}

// ---- The checks ----

void checkVersion(doctor& d) {
  const std::string version = d.app.Version();
  // Tested before UpdateCheckOff, so an installation with self-update disabled reports ok even
  // when the update check is switched off too. Both cases return before any network use.
  if (selfupdate::Disabled(d.app.EnvLookup())) {
    d.Add("version", "ok",
          fmt::format("vn {} (self-update disabled)", version));
    return;
  }
  if (selfupdate::UpdateCheckOff(d.app.EnvLookup())) {
    d.Add("version", "skip",
          fmt::format("vn {}; the latest release was not looked up "
                      "(VN_NO_UPDATE_CHECK is set)",
                      version),
          "vn upgrade --check looks it up.");
    return;
  }
  Limited l(d.ctx);
  // The lambda gives VN_TRY something to return from: a refused base URL and a failed lookup both
  // end up as the error in latest and become one warning, instead of leaving checkVersion without
  // a result.
  Result<std::string> latest = [&]() -> Result<std::string> {
    VN_TRY(base, selfupdate::ValidateReleaseBaseURL(
                     selfupdate::ReleasesBaseURL(d.app.EnvLookup())));
    return selfupdate::LatestReleaseTag(
        l.ctx,
        selfupdate::NewReleaseHTTPClient(
            std::chrono::duration_cast<std::chrono::milliseconds>(kProbeLimit),
            base),
        base);
  }();
  if (!latest) {
    d.Add("version", "warn",
          fmt::format("vn {}; could not look up the latest release: {}",
                      version, latest.error().Text()),
          "Check your network; vn upgrade --check tries again.");
    return;
  }
  if (selfupdate::NewerVersion(*latest, version)) {
    // A running version that ParseVersion cannot read has no place in the release order. It is
    // reported as a source build and stays ok, without the advice to upgrade.
    if (!selfupdate::ParseVersion(version)) {
      d.Add("version", "ok",
            fmt::format("vn {} (a source build); the latest release is {}",
                        version, *latest));
    } else {
      d.Add("version", "warn",
            fmt::format("vn {}; {} is available", version, *latest),
            "Run vn upgrade.");
    }
    return;
  }
  d.Add("version", "ok", fmt::format("vn {} is the latest release", version));
}

// With VN_TOKEN set, the credential every command uses is the variable's
// (with VN_SERVER_ADDR, else the saved server), not the saved sign-in.
bool UseEnvCredential(doctor& d) {
  // When the variable's credential is not in force, or reading it fails, d is left untouched.
  // Otherwise it replaces d.cfg as a whole, so the later checks take both address and token from
  // the environment and never mix them with saved values.
  auto env = d.app.Workspace().ReadEnvUserConfig();
  if (!env || !env->in_force) return false;
  d.cfg = std::move(env->config);
  d.env_credential = true;
  return true;
}

// Has to run before the checks that use the server, because it decides what d.cfg holds. On every
// path but the unreadable file it also sets d.cfg_usable.
void checkConfig(doctor& d) {
  const std::string path = d.app.UserConfigPath();
  workspace::UserConfig cfg;
  Status read = workspace::ReadJSONFile(path, &cfg);
  // A missing file is the normal state before the first sign-in, so it is ok rather than a
  // failure. Without VN_TOKEN, d.cfg stays empty and checkServer falls back to the default
  // address.
  if (!read && platform::IsNotExist(read.error())) {
    d.cfg_usable = true;
    if (UseEnvCredential(d)) {
      d.Add("config", "ok",
            "config: none yet at " + path + "; VN_TOKEN signs in to " +
                d.cfg.server_addr);
      return;
    }
    d.Add("config", "ok",
          "config: none yet at " + path + "; vn uses " +
              d.deps.defaultServerAddr(d.app));
    return;
  }
  // The file exists but cannot be used: the check ends here, with d.cfg still empty and
  // d.cfg_usable not set. checkServer still runs, against the default address.
  if (!read) {
    d.Add("config", "fail",
          "config " + path +
              " cannot be read: " + WithoutFileExcerpt(read.error().Text()),
          "Fix or delete the file, then sign in again with vn auth login.");
    return;
  }
  d.cfg = std::move(cfg);
  d.cfg_usable = true;
  // Comes after the saved configuration was stored, so that the environment's credential overrides
  // it.
  if (UseEnvCredential(d)) {
    d.Add("config", "ok",
          "config " + path + "; VN_TOKEN is the credential in force, for " +
              d.cfg.server_addr);
    return;
  }
  const std::string env = strings::Trim(d.app.Getenv("VN_SERVER_ADDR"));
  // Warns only when both addresses are known and differ as text. An empty saved address means
  // there is no sign-in for the variable to contradict.
  if (!env.empty() && !d.cfg.server_addr.empty() && env != d.cfg.server_addr) {
    d.Add("config", "warn",
          fmt::format("config {}: signed in to {}, but VN_SERVER_ADDR is {}",
                      path, d.cfg.server_addr, env),
          "Commands use the server you signed in to. To use " + env +
              ", sign in to it: vn auth login --server " + env + ".");
    return;
  }
  d.Add("config", "ok", "config " + path);
}

// The switch has no default, so a compiler that checks enum switches can point out a new
// enumerator. kUnknown and values outside the enum reach the return at the end.
std::string HealthName(rpc::ServingStatus s) {
  switch (s) {
    case rpc::ServingStatus::kServing:
      return "SERVING";
    case rpc::ServingStatus::kNotServing:
      return "NOT_SERVING";
    case rpc::ServingStatus::kServiceUnknown:
      return "SERVICE_UNKNOWN";
    case rpc::ServingStatus::kUnknown:
      break;
  }
  return "UNKNOWN";
}

// time.Duration's text of a time rounded to the millisecond.
std::string Elapsed(Clock::duration d) {
  // Rounds to the nearest millisecond, ties to the even one: 12.6 ms becomes 13 ms and 12.5 ms
  // becomes 12 ms.
  auto ms = std::chrono::round<std::chrono::milliseconds>(d);
  return encoding::FormatDuration(ms);
}

// Goes in three steps: a plain TCP connection, the RPC channel, then a health call. Each step has
// its own time limit and wording, so the report shows how far the connection got. The first
// failing step ends the check, and d.conn is set only once the server has answered.
void checkServer(doctor& d) {
  std::string addr = strings::Trim(d.cfg.server_addr);
  if (addr.empty()) addr = d.deps.defaultServerAddr(d.app);
  const std::string hint =
      "Check the address (vn auth login --server <addr>) and your network.";
  {
    const clibase::DialTarget target = d.deps.resolveDialTarget(d.app, addr);
    Result<int> fd = [&]() -> Result<int> {
      // Refused here because the dial below needs a port; the message then names the whole target
      // instead of a failed lookup of an empty port.
      if (target.port.empty())
        return Fail("address " + target.target + ": missing port in address");
      Limited l(d.ctx);
      return platform::DialTcp(target.host, target.port,
                               Clock::now() + kProbeLimit, l.ctx);
    }();
    if (!fd) {
      d.Add("server", "fail",
            fmt::format("server {} cannot be reached: {}", addr,
                        clibase::ConnectFailureText(fd.error())),
            hint);
      return;
    }
    // The socket has done its work by proving the address reachable; DialServer is given the
    // address, not this descriptor, so it must be closed here.
    platform::CloseFd(*fd);
  }
  Result<std::shared_ptr<rpc::Channel>> conn = [&] {
    Limited l(d.ctx);
    return d.app.DialServer(l.ctx, addr);
  }();
  if (!conn) {
    d.Add("server", "fail",
          fmt::format("server {}: {}", addr,
                      clibase::ConnectFailureText(conn.error())),
          hint);
    return;
  }
  // A fresh limit, so time spent connecting is not taken from the health call. The clock also
  // starts after the dial, so the reported time covers the health call alone.
  Limited l(d.ctx);
  const auto start = Clock::now();
  auto health = rpc::CheckHealth(l.ctx, **conn, "");
  const std::string took = Elapsed(Clock::now() - start);
  // The channel is not in d yet, so the guard in runDoctor would not close it; this path has to do
  // so itself.
  if (!health) {
    (*conn)->Close();
    d.Add("server", "fail",
          fmt::format("server {} did not answer: {}", addr,
                      MessageOf(health.error())),
          "Check your network and the address. VN_TLS=1 forces TLS for "
          "addresses not on port 443.");
    return;
  }
  // Kept even when the server answers that it is not serving, since it can still be asked by the
  // later checks. From here on runDoctor's guard closes it.
  d.conn = *conn;
  if (*health == rpc::ServingStatus::kServing) {
    d.Add("server", "ok", fmt::format("server {} answered in {}", addr, took));
    return;
  }
  d.Add("server", "warn",
        fmt::format("server {} answered in {} but is {}", addr, took,
                    HealthName(*health)),
        "Try again shortly.");
}

// Sets d.workspace_slice only where the binding was read and no record is damaged, which includes
// a workspace with unresolved conflicts. The other paths leave it unset.
void checkWorkspace(doctor& d) {
  auto found = workspace::FindRoot(d.app.Cwd());
  std::string root;
  if (found) {
    root = *found;
  } else if (const auto* damaged =
                 found.error().As<workspace::DamagedError>()) {
    // A .vn folder without slice.json is a workspace that lost its binding,
    // not the absence of one.
    root = platform::Dir(damaged->vn_dir);
  } else {
    d.Add("workspace", "skip", "not in a workspace");
    return;
  }
  auto cfg = d.app.ReadWorkspaceConfig();
  if (!cfg) {
    // Null when the error is not a user error; then its plain text and the general hint are used.
    // A user error's own hint wins when it has one.
    auto user = clibase::AsError(cfg.error());
    d.Add("workspace", "fail",
          "workspace " + root +
              " cannot be read: " + (user ? user->message : cfg.error().Text()),
          user && !user->hint.empty()
              ? user->hint
              : "Run vn init <account/slice> in a new directory.");
    return;
  }
  const std::string slice = cfg->account + "/" + cfg->slice;
  std::string summary = fmt::format("workspace {} at {}", slice, root);
  const std::string vn = platform::Join(root, ".vn");
  // Every damaged record is named, each with its own way out.
  if (std::vector<Error> damaged = workspace::DamagedWorkspaceRecords(root);
      !damaged.empty()) {
    // Adds one entry named "workspace" for each damaged record, so a report can hold several of
    // that name, and each one counts: two damaged records add two problems to the total.
    for (const Error& e : damaged) {
      auto user = clibase::AsError(e);
      d.Add("workspace", "fail",
            summary + ": " + (user ? user->message : e.Text()),
            user ? user->hint : "");
    }
    return;
  }
  workspace::ConflictState conflicts;
  // A conflicts.json that is missing or cannot be read counts as no conflicts, as does one with an
  // empty list.
  if (workspace::ReadJSONFile(platform::Join(vn, "conflicts.json"),
                              &conflicts) &&
      !conflicts.conflicts.empty()) {
    d.workspace_slice = slice;
    // Conflicts over edits no changeset holds are taken by a new one.
    d.Add("workspace", "warn", summary + " has unresolved sync conflicts",
          strings::Trim(conflicts.changeset_id).empty()
              ? "Resolve the conflicted files, then run vn create to capture "
                "them in a new changeset."
              : "Resolve the conflicted files, then run vn modify.");
    return;
  }
  workspace::State state;
  // Likewise a state.json that is missing or unreadable counts as an empty one, and the base
  // commit then comes from the workspace configuration.
  if (!workspace::ReadJSONFile(platform::Join(vn, "state.json"), &state))
    state = workspace::State{};
  const std::string base =
      clibase::FirstNonEmpty({state.base_commit_id, cfg->base_commit_id});
  // An extra, not a condition: without a connection or a known base the question is skipped, and a
  // failed GetRef is ignored. In these cases the workspace is still ok, just without the note
  // about a newer commit.
  if (d.conn && !base.empty()) {
    Limited l(d.ctx);
    v1::GetRefRequest req;
    req.set_ref_name(std::string(model::kMainRef));
    auto ref = v1::NewRepositoryServiceClient(d.conn)->GetRef(
        d.deps.authContext(d.app, l.ctx, d.cfg), req);
    if (ref && !(*ref)->commit_id().empty() && (*ref)->commit_id() != base) {
      summary +=
          fmt::format(" (based on {}; the latest is {}, vn sync updates it)",
                      ShortCommit(base), ShortCommit((*ref)->commit_id()));
    }
  }
  d.workspace_slice = slice;
  d.Add("workspace", "ok", summary);
}

// The cache root, or while it is not made yet (a fresh home) the nearest
// folder above it, where it will be made: its volume decides the clones.
std::string ExistingCacheFolder(std::string dir) {
  // Climbs one folder at a time: with only /home/me present, /home/me/.cache/vn gives /home/me.
  // The walk ends at the latest where a folder is its own parent, as "/" is, which keeps the loop
  // from running forever.
  while (!platform::Stat(dir)) {
    std::string up = platform::Dir(dir);
    if (up == dir) break;
    dir = std::move(up);
  }
  return dir;
}

void checkCoW(doctor& d) {
  const std::string cwd = d.app.Cwd();
  auto root = workspace::FindRoot(cwd);
  // Probes from the cache's volume to the workspace's, since a clone has to work between the two.
  // Outside a workspace the working directory stands in for the root.
  const workspace::CowProbe p = workspace::ProbeCoW(
      ExistingCacheFolder(d.deps.objectCacheRoot(d.app)), root ? *root : cwd,
      workspace::CowDisabledValue(d.app.Getenv("VN_DISABLE_COW")));
  if (p.active) {
    d.Add("cow", "ok",
          fmt::format("copy-on-write cloning active ({})", p.method));
  } else if (p.disabled) {
    d.Add("cow", "warn", "copy-on-write cloning disabled (VN_DISABLE_COW=1)",
          "Unset VN_DISABLE_COW to restore copy-on-write workspace clones.");
  } else {
    d.Add("cow", "warn",
          fmt::format("copy-on-write cloning inactive ({}): {}", p.method,
                      p.reason),
          "Keep your client cache and workspaces on one file system that "
          "clones files, such as Btrfs or XFS with reflink (or set "
          "VN_CLIENT_CACHE_DIR to a folder on the workspaces' file "
          "system).");
  }
}

// Each symbol is one column wide; with the space after it, it fills the two columns by which
// runDoctor indents a summary's further lines. "skip" and any other status give "-".
std::string_view Symbol(std::string_view status) {
  if (status == "ok") return "\u2713";
  if (status == "warn") return "!";
  if (status == "fail") return "\u2717";
  return "-";
}

// Unsigned base64 in the URL alphabet, as JSON Web Tokens carry their parts.
std::optional<std::string> DecodeRawURLBase64(std::string_view s) {
  // Returns -1 for every other character, "=" included, so padded text is refused rather than
  // trimmed.
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '-') return 62;
    if (c == '_') return 63;
    return -1;
  };
  // Four characters carry three bytes, so a remainder of two or three gives one or two more; a
  // single leftover character has six bits, too few for a byte.
  if (s.size() % 4 == 1) return std::nullopt;
  std::string out;
  uint32_t acc = 0;
  int bits = 0;
  // Gathers six bits per character and gives out a byte once eight are there. "QQ" is 16 and 16:
  // acc becomes 1040 with 12 bits, 1040 >> 4 is 65, "A", and four zero bits remain. At most 12
  // bits are ever waiting, so the older bits that shift out of acc do not matter.
  for (char c : s) {
    int v = value(c);
    if (v < 0) return std::nullopt;
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xff);
    }
  }
  // The unused low bits of the last character must be zero.
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) return std::nullopt;
  return out;
}

}  // namespace

const clibase::FieldTable<Check>& Check::JSONFields() {
  using F = clibase::FieldTable<Check>;
  static const F table{F::Always("name", &Check::Name),
                       F::Always("status", &Check::Status),
                       F::Always("summary", &Check::Summary),
                       F::OmitEmpty("hint", &Check::Hint)};
  return table;
}

const clibase::FieldTable<Output>& Output::JSONFields() {
  using F = clibase::FieldTable<Output>;
  static const F table{F::Always("ok", &Output::OK),
                       F::Always("checks", &Output::Checks)};
  return table;
}

// Tries the known prefixes first, then the three-part JSON Web Token form. Every step that does
// not fit falls through to plain "token". The signature part is not examined: the answer describes
// the credential and says nothing of whether a server accepts it.
TokenDescription DescribeToken(std::string_view token) {
  if (token.starts_with(kAgentAPIKeyPrefix)) return {"agent API key", {}};
  if (token.starts_with(kCLISessionTokenPrefix))
    return {"CLI session token", {}};
  std::vector<std::string> parts = strings::Split(token, '.');
  if (parts.size() == 3) {
    if (auto payload = DecodeRawURLBase64(parts[1])) {
      auto j = encoding::ParseJSON(*payload);
      // Checks each property before reading it, so a payload that is not an object, or an "exp"
      // that is text or a fraction, cannot make the read fail. The value is in seconds since 1970;
      // zero and negative ones count as no expiry.
      if (j && j->is_object() && j->contains("exp") &&
          (*j)["exp"].is_number_integer()) {
        int64_t exp = (*j)["exp"].get<int64_t>();
        if (exp > 0) {
          return {"session token",
                  std::chrono::system_clock::time_point(seconds(exp))};
        }
      }
    }
  }
  return {"token", {}};
}

// The order of the checks matters because they pass results on in d: checkConfig leaves the
// address and token, checkServer the connection, and checkWorkspace the slice.
Status runDoctor(const Context& ctx, clibase::App& app,
                 const clibase::Options& opts, const Deps& deps,
                 std::string_view slice) {
  doctor d{app, deps, ctx, {}};
  // Closes the connection however the function returns. It is declared after d, so it is destroyed
  // first, while d.conn is still there.
  struct CloseConn {
    doctor& d;
    ~CloseConn() {
      if (d.conn) d.conn->Close();
    }
  } close_conn{d};
  checkVersion(d);
  checkConfig(d);
  checkServer(d);
  checkAuth(d);
  checkWorkspace(d);
  checkSlice(d, slice);
  checkCoW(d);

  // No report shows a credential, whatever a failure's text quoted.
  std::vector<std::string> secrets;
  // Covers the token left in d.cfg and the variable's own, which may be the same. Both are
  // trimmed, since surrounding blanks would keep a quoted token from matching, and empty ones are
  // dropped.
  for (std::string s : {d.cfg.token, app.Getenv("VN_TOKEN")}) {
    s = strings::Trim(s);
    if (!s.empty()) secrets.push_back(std::move(s));
  }
  const auto masker = secretmask::New(secrets);
  Output out;
  int failed = 0;
  int warned = 0;
  // Masks in place before anything is written, so the structured and the text report both get the
  // masked texts.
  for (Check& c : d.checks) {
    c.Summary = secretmask::Mask(masker, c.Summary);
    c.Hint = secretmask::Mask(masker, c.Hint);
    if (c.Status == "fail") failed++;
    if (c.Status == "warn") warned++;
  }
  out.OK = failed == 0;
  out.Checks = std::move(d.checks);

  // Tested before quiet, so structured output is written even when quiet is set; quiet silences
  // the text form only.
  if (opts.JSONOutput()) {
    VN_CHECK_OK(clibase::WriteJSONOutput(app, opts, out));
  } else if (!opts.quiet) {
    std::ostream& w = app.Stdout();
    // Wrapped to the terminal (80 columns through a pipe), each line of a
    // check under its summary's text, its hint further in.
    const size_t width = clibase::TextWidth(w);
    for (const Check& c : out.Checks) {
      w << Symbol(c.Status) << " "
        << command::WrapParagraph(c.Summary, width, 2, 2) << "\n";
      if (!c.Hint.empty())
        w << "    " << command::WrapParagraph(c.Hint, width, 4, 4) << "\n";
    }
    // A warning is something found too, though it fails nothing.
    if (failed == 0 && warned == 0) w << "no problems found\n";
    if (failed == 0 && warned > 0) {
      w << fmt::format("{} {} found, no check failed\n", warned,
                       warned == 1 ? "warning" : "warnings");
    }
  }
  // Decided after the report is out, and under quiet too, so the command's failure does not depend
  // on what was printed. Warnings are not counted here.
  if (failed > 0) {
    return Fail(
        clibase::UserError("doctor_found_problems",
                           fmt::format("vn doctor found {} {}", failed,
                                       failed == 1 ? "problem" : "problems")));
  }
  return Ok();
}

std::unique_ptr<command::Command> NewDoctorCommand(
    std::shared_ptr<clibase::App> app, const clibase::Options& options,
    Deps deps) {
  const clibase::CommandBuilder<Deps> b(std::move(app), options,
                                        std::move(deps));
  auto cmd = b.New(
      "doctor [account/slice]",
      "Check version, config, server, sign-in, workspace and slice access",
      clibase::MaxArgs(1, "vn doctor [account/slice]"));
  cmd->Long = std::string(kLong);
  clibase::WithSchemaOutput<Output>(&cmd->Annotations);
  // Captures the builder by value, because b is a local of this function and Run is called after
  // it has returned.
  cmd->Run = [b](command::Command& c,
                 const std::vector<std::string>& args) -> Status {
    return runDoctor(c.Context(), b.app(), b.options(), b.deps(),
                     args.empty() ? std::string_view() : args[0]);
  };
  return cmd;
}

}  // namespace vn::cmd::doctor

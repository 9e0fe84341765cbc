/*
 * Produces a runner's health report: sign-in, container runtime, disk space and host tools, in
 * that fixed order, each with a status and a sentence of detail. The machine is examined mainly
 * through probes, whose defaults work over a host and which a caller may replace one by one. The
 * checks do not depend on each other, so a bad result in one does not keep the others from
 * running. Afterwards the list is turned into one status, in which only "fail" counts; a missing
 * runtime or tool is merely a warning.
 */
#include "cli/internal/runnerops/doctor.h"

#include <fmt/format.h>

#include "cli/clibase/error.h"
#include "cli/internal/checkexec/check_cache.h"
#include "cli/internal/checkexec/isolation.h"
#include "cli/internal/runnerops/host.h"
#include "core/paths/paths.h"
#include "core/strings/strings.h"
#include "platform/fs.h"
#include "platform/hostinfo.h"
#include "platform/process.h"

namespace vn::runnerops {

const clibase::FieldTable<DoctorCheck>& DoctorCheck::JSONFields() {
  using F = clibase::FieldTable<DoctorCheck>;
  // These strings are the keys of the JSON form, so renaming one changes the output for whoever
  // parses it. The table is static because it is returned by reference.
  static const F table{F::Always("name", &DoctorCheck::name),
                       F::Always("status", &DoctorCheck::status),
                       F::Always("detail", &DoctorCheck::detail)};
  return table;
}

const clibase::FieldTable<DoctorOutput>& DoctorOutput::JSONFields() {
  using F = clibase::FieldTable<DoctorOutput>;
  static const F table{F::Always("checks", &DoctorOutput::checks)};
  return table;
}

// Starts from defaults that each hold their own copy of host, then replaces those for which o has
// something set. A null o gives the plain defaults.
DoctorProbes MergeDoctorProbes(const DoctorProbes* o,
                               const checkexec::Host& host) {
  DoctorProbes p;
  p.detect_runtime = [host](const Context& ctx) {
    return checkexec::DetectRuntime(ctx, host);
  };
  p.missing_cgroup_controllers = [](const checkexec::RuntimeInfo& rt) {
    return checkexec::MissingRootlessCgroupControllers(rt);
  };
  p.cache_root = [host]() { return checkexec::CacheRoot(host); };
  p.free_bytes = DoctorFreeBytes;
  p.look_path = [host](std::string_view name) { return host.LookPath(name); };
  p.command_output =
      [host](const Context& ctx, const std::string& program,
             const std::vector<std::string>& args) -> Result<std::string> {
    platform::Command cmd;
    cmd.argv.push_back(program);
    cmd.argv.insert(cmd.argv.end(), args.begin(), args.end());
    cmd.env = host.Environ();
    // A tool may print its version on either stream, and merging them catches both.
    cmd.merge_stderr = true;
    VN_TRY(res, platform::RunCommand(ctx, cmd));
    // A failing exit status becomes an error, so that an error message is not mistaken for a
    // version.
    VN_CHECK_OK(res.Err());
    return res.stdout_data;
  };
  p.temp_dir = host.TempDir();
  if (o == nullptr) return p;
  // The default cgroup probe goes together with the default detection. Clearing it first still
  // lets a probe given in o take its place below.
  if (o->detect_runtime) {
    p.detect_runtime = o->detect_runtime;
    p.missing_cgroup_controllers = nullptr;
  }
  if (o->missing_cgroup_controllers)
    p.missing_cgroup_controllers = o->missing_cgroup_controllers;
  if (o->cache_root) p.cache_root = o->cache_root;
  if (o->free_bytes) p.free_bytes = o->free_bytes;
  if (o->look_path) p.look_path = o->look_path;
  if (o->command_output) p.command_output = o->command_output;
  if (!o->temp_dir.empty()) p.temp_dir = o->temp_dir;
  return p;
}

namespace {

DoctorCheck SignedIn(std::string_view token, std::string_view subject,
                     const std::optional<Error>& config_error,
                     const TokenDescriber& describe) {
  // The status starts as "fail" and turns "ok" only after the early returns have been passed.
  DoctorCheck c{"signed in", "fail", ""};
  if (config_error) {
    c.detail =
        "cannot read config: " + config_error->Text() + "; run vn auth login";
    return c;
  }
  const std::string t = strings::Trim(token);
  if (t.empty()) {
    c.detail = "not signed in; run vn auth login";
    return c;
  }
  if (describe) {
    auto expiry = describe(t);
    // A token whose expiry cannot be told counts as signed in, as does one with no describer
    // given.
    if (expiry && std::chrono::system_clock::now() > *expiry) {
      c.detail = "saved sign-in has expired; run vn auth login";
      return c;
    }
  }
  c.status = "ok";
  const std::string who = strings::Trim(subject);
  c.detail = who.empty() ? "signed in" : "signed in as " + who;
  return c;
}

// Does not go beyond "warn", since checks that use no image or build can do without a container
// runtime.
DoctorCheck Runtime(const Context& ctx, const DoctorProbes& p) {
  DoctorCheck c{"container runtime", "ok", ""};
  checkexec::RuntimeInfo rt = p.detect_runtime(ctx);
  // A result without an error but with an empty path is just as unusable.
  if (rt.err || rt.path.empty()) {
    c.status = "warn";
    c.detail = (rt.err ? rt.err->Text() : "no usable container runtime") +
               "; checks with image or build will error";
    return c;
  }
  if (rt.rootless) {
    c.detail = rt.name == "podman" ? "podman (rootless; keep-id)"
                                   : rt.name + " (rootless)";
    // Unset when a caller brought its own detection without a cgroup probe; the detail then says
    // nothing about limits.
    if (p.missing_cgroup_controllers) {
      std::vector<std::string> missing = p.missing_cgroup_controllers(rt);
      if (!missing.empty()) {
        c.detail += fmt::format(
            "; cgroup controllers not delegated: {} (limits skipped; delegate "
            "via /etc/systemd/system/user@.service.d/delegate.conf)",
            strings::Join(missing, ", "));
      }
    }
    return c;
  }
  c.detail = fmt::format("{} (rootful; checks run as uid {}:{})", rt.name,
                         platform::RealUserID(), platform::RealGroupID());
  return c;
}

// Gives one decimal, so 1610612736 bytes read "1.5 GiB". A size a few bytes below 1 GiB shows as
// "1.0 GiB", though the disk check compares the exact bytes.
std::string GiB(uint64_t bytes) {
  return fmt::format("{:.1f} GiB", static_cast<double>(bytes) /
                                       static_cast<double>(uint64_t{1} << 30));
}

DoctorCheck Disk(const DoctorProbes& p) {
  // "warn" stands for every outcome in which one of the two sizes could not be read; only two
  // known sizes change it.
  DoctorCheck c{"disk", "warn", ""};
  std::string tmp = p.temp_dir.empty() ? "/tmp" : p.temp_dir;
  Result<uint64_t> temp_free = p.free_bytes(tmp);
  Result<uint64_t> cache_free = Fail("cache root unknown");
  if (auto root = p.cache_root(); !root) {
    cache_free = std::unexpected(root.error());
  } else {
    // The cache folder may not exist yet, so the space is measured at the closest folder above it
    // that does.
    cache_free = p.free_bytes(NearestExistingAncestor(*root));
  }
  auto unknown = [](const Result<uint64_t>& r) {
    return !r && r.error().Is(kErrDiskSpaceUnknown);
  };
  // Unknown space on either side outranks any other error, whose text is then not shown.
  if (unknown(temp_free) || unknown(cache_free)) {
    c.detail = "unknown";
    return c;
  }
  if (temp_free && cache_free) {
    c.detail = fmt::format("temp: {} free; cache: {} free", GiB(*temp_free),
                           GiB(*cache_free));
    uint64_t least = std::min(*temp_free, *cache_free);
    constexpr uint64_t kGiB = uint64_t{1} << 30;
    // The smaller of the two decides: 0.5 GiB fails, 1 GiB up to just under 5 GiB warns, and
    // exactly 5 GiB is ok.
    c.status = least < kGiB ? "fail" : least >= 5 * kGiB ? "ok" : "warn";
    return c;
  }
  // Reached with at least one error. Only the failed sides are named, and a size that was read is
  // left out.
  std::vector<std::string> parts;
  if (!temp_free) parts.push_back("temp: " + temp_free.error().Text());
  if (!cache_free) parts.push_back("cache: " + cache_free.error().Text());
  c.detail = strings::Join(parts, "; ");
  return c;
}

DoctorCheck Toolchains(const Context& ctx, const DoctorProbes& p) {
  struct Tool {
    const char* name;
    const char* arg;
  };
  std::vector<std::string> found, missing;
  for (Tool t : {Tool{"go", "version"}, Tool{"node", "--version"},
                 Tool{"git", "--version"}}) {
    auto path = p.look_path(t.name);
    if (!path) {
      missing.emplace_back(t.name);
      continue;
    }
    // Each tool gets its own three seconds, so one that hangs does not use up the time of the
    // next.
    auto [limited, cancel] = Context::WithTimeout(ctx, std::chrono::seconds(3));
    auto out = p.command_output(limited, *path, {t.arg});
    cancel();
    std::string text = out ? strings::Trim(*out) : "";
    // A tool that is on PATH but fails, times out or prints only blanks is listed as missing too.
    if (text.empty()) {
      missing.emplace_back(t.name);
    } else {
      found.push_back(std::move(text));
    }
  }
  std::string have = strings::Join(found, "; ");
  if (missing.empty()) return {"host toolchains", "ok", have};
  // With go and git found and node absent, the detail is the two version texts, then "missing:
  // node" and the reason it matters.
  std::string detail = have.empty() ? "" : have + "; ";
  detail += "missing: " + strings::Join(missing, ", ") +
            "; checks without image or build run on this host and need them";
  return {"host toolchains", "warn", detail};
}

}  // namespace

// Climbs from the cleaned path until something exists: "/a/b/c" with only "/a" present gives "/a".
// Lstat does not follow links, so a dangling link counts as existing. The climb ends where a path
// is its own parent, as "/" is, and returns that even if it could not be read.
std::string NearestExistingAncestor(std::string_view path) {
  std::string p = paths::Clean(path);
  for (;;) {
    if (platform::Lstat(p)) return p;
    std::string parent = platform::Dir(p);
    if (parent == p) return p;
    p = parent;
  }
}

std::vector<DoctorCheck> RunDoctorChecks(
    const Context& ctx, const DoctorProbes& probes, std::string_view token,
    std::string_view subject_id, const std::optional<Error>& config_error,
    const TokenDescriber& describe) {
  // A braced list is evaluated from left to right, so the checks also run in the order in which
  // they are reported.
  return {SignedIn(token, subject_id, config_error, describe),
          Runtime(ctx, probes), Disk(probes), Toolchains(ctx, probes)};
}

Status DoctorFailure(const std::vector<DoctorCheck>& checks) {
  int failed = 0;
  // The comparison adds 0 or 1. Two "fail" and one "warn" give "2 check(s) failed", and an empty
  // list gives success.
  for (const DoctorCheck& c : checks) failed += c.status == "fail";
  if (failed == 0) return Ok();
  return Fail(clibase::UserError(
      "runner_doctor_failed", fmt::format("{} check(s) failed", failed), ""));
}

}  // namespace vn::runnerops

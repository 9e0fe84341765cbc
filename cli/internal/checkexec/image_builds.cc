// The cached build of check images (setup images and Dockerfile builds) and
// the pruning of old images and of docker's builder cache.
#include <fmt/format.h>

#include <algorithm>

#include "cli/internal/checkexec/build_marks.h"
#include "cli/internal/checkexec/capped_log.h"
#include "cli/internal/checkexec/check_cache.h"
#include "cli/internal/checkexec/images.h"
#include "cli/internal/checkexec/isolation.h"
#include "cli/internal/checkexec/shell.h"
#include "contracts/keylock/keylock.h"
#include "core/encoding/ascii.h"
#include "core/encoding/duration.h"
#include "core/encoding/utf8.h"
#include "core/objectid/objectid.h"
#include "core/strings/strings.h"
#include "platform/fs.h"
#include "platform/process.h"

namespace vn::checkexec {
namespace {

constexpr auto kDefaultBuildLimit = std::chrono::minutes(30);
constexpr auto kPruneTimeout = std::chrono::seconds(60);
// The creation time comes first so that sorting the lines as text orders them by age; the tab
// parts it from the reference.
constexpr std::string_view kListingFormat =
    "{{.CreatedAt}}\t{{.Repository}}:{{.Tag}}";

// podman lists locally built images under "localhost/": the same image as
// the tag it was built with.
std::string_view WithoutLocalhost(std::string_view ref) {
  return ref.starts_with("localhost/") ? ref.substr(10) : ref;
}

std::string ListImages(const Context& ctx, const Host& host,
                       const std::string& program, std::string filter,
                       bool* ok) {
  RuntimeOutput o = RunRuntime(ctx, program,
                               {"image", "ls", "--filter", std::move(filter),
                                "--format", std::string(kListingFormat)},
                               ContainerClientEnv(host), false);
  *ok = o.ok;
  return o.out;
}

}  // namespace

// Walks the lines from newest to oldest, keeps the first keep images and tries to remove the rest,
// returning how many were removed. The protected tag is kept wherever it stands and counts towards
// keep. With keep 2, images A, B, C, D from newest to oldest and D protected, A and B are kept, C
// is removed and D stays, so the result is 1. An empty protected tag protects nothing.
int PruneImageListingProtecting(const Context& ctx, const Host& host,
                                const std::string& program,
                                std::string_view listing, int keep,
                                std::string_view protected_tag) {
  listing = encoding::TrimSpace(listing);
  if (listing.empty()) return 0;
  const std::string_view prot =
      WithoutLocalhost(encoding::TrimSpace(protected_tag));
  auto lines = strings::Split(listing, '\n');
  std::sort(lines.begin(), lines.end(), std::greater<>());
  int retained = 0, removed = 0;
  for (const auto& line : lines) {
    size_t tab = line.find('\t');
    if (tab == std::string::npos) continue;
    std::string ref(
        encoding::TrimSpace(std::string_view(line).substr(tab + 1)));
    // An image without a repository or tag has no name to remove it by; it is passed over and does
    // not use up a place.
    if (ref.empty() || ref.ends_with(":<none>") || ref.starts_with("<none>:"))
      continue;
    if ((!prot.empty() && WithoutLocalhost(ref) == prot) || retained < keep) {
      ++retained;
      continue;
    }
    // The reference comes from the engine's output, so it is checked before it goes back into a
    // command, and -- keeps it from being read as an option. A removal that fails is not counted
    // and the walk goes on.
    if (!checks::ValidateImageRef(ref)) continue;
    if (RunRuntime(ctx, program, {"image", "rm", "--", ref},
                   ContainerClientEnv(host), false)
            .ok) {
      ++removed;
    }
  }
  return removed;
}

// The label filter has no value, so it matches images of any family. A negative keep or a blank
// program path does nothing, while a keep of 0 is a real request that reserves no places.
int PruneAllBuiltImagesProtecting(const Context& ctx, const Host& host,
                                  int keep, std::string_view protected_tag,
                                  const RuntimeInfo& rt) {
  if (encoding::TrimSpace(rt.path).empty() || keep < 0) return 0;
  bool ok = false;
  std::string listing =
      ListImages(ctx, host, rt.path, "label=" + std::string(kFamilyLabel), &ok);
  if (!ok) return 0;
  return PruneImageListingProtecting(ctx, host, rt.path, listing, keep,
                                     protected_tag);
}

// Three passes share one 60-second limit on a context of their own: the two newest images of this
// family are kept, then the six newest over all families, then the builder cache is trimmed. The
// given tag is protected in both image passes, and a family listing that fails skips just its own
// pass.
void PruneBuiltImages(const Host& host, const RuntimeInfo& rt,
                      std::string_view family, std::string_view tag) {
  auto [ctx, cancel] =
      Context::WithTimeout(Context::Background(), kPruneTimeout);
  bool ok = false;
  std::string listing = ListImages(
      ctx, host, rt.path,
      "label=" + std::string(kFamilyLabel) + "=" + std::string(family), &ok);
  if (ok) PruneImageListingProtecting(ctx, host, rt.path, listing, 2, tag);
  PruneAllBuiltImagesProtecting(ctx, host, 6, tag, rt);
  PruneBuilderCache(ctx, host, rt);
  cancel();
}

Result<int64_t> BuilderCacheMaxBytes(const Host& host) {
  const std::string v(
      encoding::TrimSpace(host.Getenv("VORNWELL_CHECK_BUILDER_CACHE_MAX")));
  // The default is 4 x 2^30 = 4294967296 bytes; the shift is done in 64 bits because the value
  // does not fit in a 32-bit int.
  if (v.empty()) return int64_t{4} << 30;
  // Zero stands for no pruning: PruneBuilderCache returns early for values below 1.
  if (encoding::ToLowerASCII(v) == "off" || v == "0") return int64_t{0};
  return checks::ParseMemoryBytes(v);
}

void PruneBuilderCache(const Context& ctx, const Host& host,
                       const RuntimeInfo& rt) {
  if (rt.name != "docker" || encoding::TrimSpace(rt.path).empty()) return;
  auto max = BuilderCacheMaxBytes(host);
  if (!max || *max < 1) return;
  const std::string n = std::to_string(*max);
  const auto env = ContainerClientEnv(host);
  RuntimeOutput o =
      RunRuntime(ctx, rt.path,
                 {"builder", "prune", "-f", "--max-used-space", n}, env, true);
  // A docker that does not know the first option gets the same limit through --keep-storage; other
  // failures are not retried.
  if (!o.ok &&
      encoding::ToLowerASCII(o.out).find("unknown flag") != std::string::npos) {
    (void)RunRuntime(ctx, rt.path,
                     {"builder", "prune", "-f", "--keep-storage", n}, env,
                     true);
  }
}

// Problems before the build starts, such as a bad tag, a lock not obtained or a folder not made,
// are returned as an error; a build that fails or times out comes back as a successful Result with
// failure set, so callers must look at both. The lock on the tag is held until the function
// returns, which covers the inspection, the build and after_build.
Result<BuildOutcome> BuildCachedContainerImage(const Context& ctx,
                                               const Host& host,
                                               const CachedBuild& b) {
  VN_CHECK_OK(checks::ValidateImageRef(b.tag));
  VN_TRY(unlock, host.BuildLocks().LockContext(ctx, b.tag));
  struct Unlock {
    keylock::UnlockFunc f;
    ~Unlock() { f(); }
  } unlock_guard{unlock};

  BuildOutcome out;
  out.tag = b.tag;
  // Looking only after the lock is held lets a caller that waited for another build of the same
  // tag find its image and skip the build.
  if (RunRuntime(ctx, b.rt.path, {"image", "inspect", "--", b.tag},
                 ContainerClientEnv(host), false)
          .ok) {
    out.existed = true;
    return out;
  }
  // The build's folder is named after this process, so that the clean-up
  // of a later run removes what a killed one left; it holds the context and
  // the engine's own temporary folder, which goes with it.
  auto top = platform::MkdirTemp(host.TempDir(),
                                 CheckTempDirPattern(b.folder_pattern));
  if (!top) return Fail(top.error().Wrap(b.folder_message));
  // Runs on every way out from here on, before the lock is released, because locals are destroyed
  // in reverse order.
  struct RemoveDir {
    std::string d;
    ~RemoveDir() { (void)RemoveAllWritable(d); }
  } remove_dir{*top};
  const std::string dir_path = platform::Join(*top, "context");
  const std::string engine_tmp = platform::Join(*top, "tmp");
  for (const std::string& d : {dir_path, engine_tmp}) {
    if (auto made = platform::MkdirAll(d, 0700); !made)
      return Fail(made.error().Wrap(b.folder_message));
  }
  const std::string* dir = &dir_path;
  // With -f - the engine reads the Dockerfile from its standard input, which stdin_data supplies;
  // a context_writer instead fills the folder and returns the path to use.
  std::string dockerfile = "-";
  if (b.context_writer) {
    VN_TRY(arg, b.context_writer(*dir));
    dockerfile = arg;
  }
  const auto limit = b.limit.count() > 0
                         ? b.limit
                         : std::chrono::nanoseconds(kDefaultBuildLimit);
  auto [bctx, cancel] = Context::WithTimeout(ctx, limit);
  std::vector<std::string> argv = {b.rt.path, "build", "--label", b.label,
                                   "-t",      b.tag,   "-f",      dockerfile};
  if (HostNetwork(host)) argv.push_back("--network=host");
  for (auto& a : ContainerBuildTLSArgs(host, b.rt.path)) argv.push_back(a);
  // Every step of the build ends with it (a step's container runs in a
  // session of its own, out of the client's group); the build's mark names
  // the working containers it leaves if it is killed, and its file says once
  // nothing of it runs.
  const BuildMark mark = StartBuildMark(host, b.rt);
  for (auto& a : mark.BuildArgs()) argv.push_back(std::move(a));
  argv.push_back(*dir);

  CappedBuffer log;
  platform::Command c;
  c.argv = std::move(argv);
  c.env = ContainerEnvForBinary(host, b.rt.path);
  std::erase_if(
      *c.env, [](const std::string& kv) { return kv.starts_with("TMPDIR="); });
  c.env->push_back("TMPDIR=" + engine_tmp);
  c.stdin_data = b.stdin_data;
  c.merge_stderr = true;
  c.on_stdout = [&log](std::string_view chunk) { log.Write(chunk); };
  c.max_capture = 1;
  c.kill_group_on_exit = true;
  c.end_with_caller = true;
  // The engine leaves files where it runs: in the build's own folder they go
  // with it.
  c.dir = *dir;
  c.end_mark = mark.running;
  c.end_mark_to = mark.ended;
  const auto start = std::chrono::steady_clock::now();
  auto ran = platform::RunCommand(bctx, c);
  out.ms = std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now() - start)
               .count();
  if (!ran || !ran->killed) {
    // A build that ended by itself removed its working containers.
    DropBuildMark(mark);
  } else if (!ctx.Done()) {
    // Killed at its own time limit: what it left goes now. After a Ctrl-C
    // it is left to the next run's clean-up, so that vn ends at once.
    auto [cctx, ccancel] =
        Context::WithTimeout(Context::Background(), kPruneTimeout);
    // bctx has already ended here, so the clean-up runs on a fresh context with its own 60
    // seconds.
    CleanupKilledBuildContainers(cctx, host, b.rt);
    ccancel();
  }
  // Read before the calls of cancel below, which would themselves make bctx count as done.
  const bool done = bctx.Done();
  const bool deadline = done && bctx.Err().error().Is(kErrDeadlineExceeded);
  std::string summary;
  // Tested before the exit code: a build whose context has passed its deadline is reported as
  // timed out even if it exited with 0.
  if (deadline) {
    summary =
        b.description + " timed out after " + encoding::FormatDuration(limit);
  } else if (ran && ran->exit_code == 0) {
    cancel();
    if (b.after_build) b.after_build();
    return out;
  } else if (done) {
    summary = b.description + " failed: " + bctx.Err().error().Text();
  } else if (ran) {
    summary = fmt::format("{} failed: exit {}", b.description,
                          ran->signal != 0 ? -1 : ran->exit_code);
  } else {
    summary = b.description + " failed: " + ran.error().Text();
  }
  cancel();
  CheckResult failure = Errored(summary, log.String());
  failure.setup_ms = out.ms;
  out.failure = std::move(failure);
  return out;
}

Result<std::string> SetupDockerfile(std::string_view base,
                                    const std::vector<std::string>& setup) {
  // Both inputs are checked first because they go into the Dockerfile text as they stand: busybox
  // with the command make gives FROM busybox and RUN make, a line each.
  if (auto s = checks::ValidateImageRef(base); !s) {
    return Fail(s.error().Wrap("setup base image"));
  }
  if (auto s = checks::ValidateSetupCommands(setup); !s) {
    return Fail(s.error().Wrap("setup commands"));
  }
  std::string text = "FROM " + std::string(base) + "\n";
  for (const auto& c : setup) text += "RUN " + c + "\n";
  return text;
}

// The same base text and the same commands in the same order give the same tag, which is what lets
// a later run find the image. The tag takes 24 characters of the formatted hash after skipping the
// first 7. Changing what is hashed gives setups new tags and so makes them build again.
std::string PreparedImageTag(std::string_view base,
                             const std::vector<std::string>& setup) {
  objectid::Sha256 h;
  h.Update(std::string(base) + "\n" + strings::Join(setup, "\n"));
  return "vornwell-ci/" + objectid::FormatHash(h.Finish()).substr(7, 24);
}

void PruneSetupImages(const Host& host, const std::string& program) {
  auto [ctx, cancel] =
      Context::WithTimeout(Context::Background(), kPruneTimeout);
  bool ok = false;
  std::string listing =
      ListImages(ctx, host, program, "label=" + std::string(kSetupLabel), &ok);
  // Setup images are not split into families, so the eight newest are kept across all setups, with
  // no tag protected.
  if (ok) PruneImageListingProtecting(ctx, host, program, listing, 8, "");
  cancel();
}

Result<BuildOutcome> PrepareContainerImage(
    const Context& ctx, const Host& host, const RuntimeInfo& rt,
    std::string_view base, const std::vector<std::string>& setup,
    std::chrono::nanoseconds limit) {
  VN_TRY(dockerfile, SetupDockerfile(base, setup));
  CachedBuild b;
  b.rt = rt;
  b.tag = PreparedImageTag(base, setup);
  b.label = std::string(kSetupLabel);
  b.limit = limit;
  b.stdin_data = dockerfile;
  b.folder_pattern = "vornwell-ci-context";
  b.folder_message = "create setup build context";
  b.description = "setup";
  // host is captured by reference, which holds because after_build runs inside the call below.
  b.after_build = [&host, program = rt.path] {
    PruneSetupImages(host, program);
  };
  return BuildCachedContainerImage(ctx, host, b);
}

Result<BuildOutcome> EnsureBuiltImage(const Context& ctx, const Host& host,
                                      std::chrono::nanoseconds limit,
                                      const RuntimeInfo& rt,
                                      const BuiltImage& built) {
  CachedBuild b;
  b.rt = rt;
  b.tag = built.tag;
  // The label carries the family as its value, which is what PruneBuiltImages filters on.
  b.label = std::string(kFamilyLabel) + "=" + built.family;
  b.limit = limit;
  b.folder_pattern = "vornwell-ci-build";
  b.folder_message = "create build context";
  b.description = "image build";
  b.context_writer = [&built](const std::string& dir) -> Result<std::string> {
    VN_CHECK_OK(CopyContext(built.root, dir, built.files));
    return platform::Join(dir, built.dockerfile);
  };
  b.after_build = [&host, rt, family = built.family, tag = built.tag] {
    PruneBuiltImages(host, rt, family, tag);
  };
  VN_TRY(out, BuildCachedContainerImage(ctx, host, b));
  if (out.failure) return out;
  if (out.existed) {
    // No build took place, so no build time is reported.
    out.ms = 0;
    out.note = "using image " + built.tag +
               ", built earlier from the same Dockerfile and inputs";
  } else {
    out.note = fmt::format(
        "built image {} in {}; later runs reuse it until the Dockerfile or "
        "its inputs change",
        built.tag, encoding::FormatDuration(std::chrono::milliseconds(out.ms)));
  }
  return out;
}

}  // namespace vn::checkexec

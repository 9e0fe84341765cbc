// Folder defaults, the local CI policy, the folder Dockerfile default and the
// check spec of a bash action.
#include <fmt/format.h>
#include <re2/re2.h>

#include <algorithm>
#include <set>

#include "contracts/automations/automations.h"
#include "core/strings/strings.h"

namespace vn::automations {
namespace {

using encoding::Quote;
using vornwellcfg::JoinPath;

// Turns raw folder defaults into a checked Defaults value, gives bash actions a Dockerfile when
// they name no place to run, and flattens a bash action into a CheckSpec. ParseDefaultsSpec looks
// service names up in an already parsed map, so services must be read before it, and it stops at
// the first bad field. ApplyFolderDockerfileDefault edits the action in place and BashToCheckSpec
// copies the build from it, so the default has to be applied first to show up in the spec.
constexpr auto kSevenDays = std::chrono::hours(24 * 7);

const RE2& EnvNameRE() {
  static const RE2 re("^[A-Za-z_][A-Za-z0-9_]*$");
  return re;
}

void AddOnce(std::vector<std::string>& v, const std::string& x) {
  if (std::find(v.begin(), v.end(), x) == v.end()) v.push_back(x);
}

}  // namespace

// An empty result is legal and means nothing was written, which lets ParseAutomation fall back to
// the folder's policy. Case and outer spaces are ignored, so " Trusted " gives "trusted".
Result<std::string> ParseLocalCIPolicy(std::string_view text) {
  std::string p = strings::TrimLower(text);
  if (p.empty() || p == "off" || p == "review" || p == "trusted") return p;
  return Fail(
      fmt::format("local_ci {} (use review, trusted or off)", Quote(text)));
}

// An absent block succeeds with an empty optional, which callers must tell apart from a failure. A
// block that is present but blank still yields a Defaults object.
Result<std::optional<Defaults>> ParseDefaultsSpec(
    const std::optional<RawDefaults>& raw,
    const std::map<std::string, checks::Service>& services) {
  if (!raw) return std::optional<Defaults>();
  Defaults d;
  d.container_network = raw->network;
  d.required = raw->required;
  std::vector<std::string> entries;
  const auto& targets = raw->runs_on.targets;
  for (const std::string& t : targets) {
    // A single blank target counts as nothing written. A blank among several is kept, so it
    // reaches ParseRunsOnTarget like the others.
    if (!(targets.size() == 1 && strings::Trim(t).empty()))
      entries.push_back(t);
  }
  // The limit counts entries before duplicates are dropped, so 17 copies of one target fail.
  if (entries.size() > 16)
    return Fail(fmt::format("defaults.runs_on has {} targets (at most {})",
                            entries.size(), 16));
  for (const std::string& t : entries) {
    auto target = ParseRunsOnTarget(t);
    if (!target) return Fail("defaults." + target.error().Text());
    // Duplicates are compared in parsed form, so two spellings that parse to the same target are
    // stored once.
    AddOnce(d.runs_on, target->target);
  }
  d.checkout = strings::TrimLower(raw->checkout);
  if (!d.checkout.empty() && d.checkout != "none" && d.checkout != "folder" &&
      d.checkout != "account") {
    return Fail(
        fmt::format("defaults.checkout {} (use none, folder or account)",
                    Quote(d.checkout)));
  }
  d.image = strings::Trim(raw->image);
  if (!d.image.empty() && raw->build)
    return Fail("defaults: image and build are mutually exclusive");
  if (!d.image.empty()) {
    if (auto st = checks::ValidateImageRef(d.image); !st)
      return Fail(st.error().Wrap("defaults.image"));
  }
  // The build is parsed even when none was written; the test below then leaves d.build unset if
  // nothing came back.
  VN_TRY(build, checks::ParseBuild("defaults", raw->build));
  if (build) d.build = std::make_shared<checks::Build>(*build);
  if (!raw->setup.empty()) {
    if (auto st = checks::ValidateSetupCommands(raw->setup); !st)
      return Fail(st.error().Wrap("defaults.setup"));
    d.setup = raw->setup;
  }
  for (const std::string& s : raw->services) {
    std::string name = strings::Trim(s);
    // Each default service must already be declared, so a misspelt name fails here rather than
    // when an automation uses it.
    if (services.find(name) == services.end()) {
      return Fail(
          fmt::format("defaults.services: unknown service {} (declare it under "
                      "top-level services)",
                      Quote(name)));
    }
    AddOnce(d.services, name);
  }
  auto caches = ParseBashCaches(raw->cache);
  if (!caches) return Fail("defaults." + caches.error().Text());
  d.cache = std::move(*caches);
  for (const auto& [k, v] : raw->env) {
    // Keys are matched as written, without trimming, so a key with a space around it is refused.
    if (!RE2::FullMatch(k, EnvNameRE())) {
      return Fail(fmt::format(
          "defaults.env key {} is not a valid environment variable name",
          Quote(k)));
    }
    if (k.starts_with("VORNWELL_") || k.starts_with("INPUT_"))
      return Fail(fmt::format("defaults.env key {} is reserved", Quote(k)));
    // Environment entries are C strings for the operating system, so a value would be cut off at
    // its first NUL.
    if (v.find('\0') != std::string::npos)
      return Fail(fmt::format("defaults.env {} contains NUL", Quote(k)));
    d.env[k] = v;
  }
  d.memory = strings::Trim(raw->memory);
  if (!d.memory.empty()) {
    // The parsed number serves only as a check; the trimmed text is what gets stored.
    if (auto m = checks::ParseMemoryBytes(d.memory); !m)
      return Fail(m.error().Wrap("defaults.memory"));
  }
  d.cpus = strings::Trim(raw->cpus);
  if (!d.cpus.empty()) {
    if (auto c = checks::ParseCPUs(d.cpus); !c)
      return Fail(c.error().Wrap("defaults.cpus"));
  }
  std::string timeout = strings::Trim(raw->timeout);
  if (!timeout.empty()) {
    auto t = ParseDuration(timeout);
    if (!t) return Fail(t.error().Wrap("defaults.timeout"));
    // Both ends are allowed, so 1s and 168h pass. The lower bound also keeps a written timeout
    // above zero, which the timeout readers rely on when they test count() > 0.
    if (*t < std::chrono::seconds(1) || *t > kSevenDays)
      return Fail("defaults.timeout must be between 1s and 7d");
    d.timeout = *t;
  }
  auto policy = ParseLocalCIPolicy(raw->local_ci);
  if (!policy) return Fail("defaults." + policy.error().Text());
  d.local_ci = *policy;
  return std::optional<Defaults>(std::move(d));
}

// Does nothing unless the folder has a Dockerfile and the action is bash. A runner target or an
// image already says where to run, so either one wins over the Dockerfile.
void ApplyFolderDockerfileDefault(Automation* a, bool has_dockerfile) {
  if (a == nullptr || !has_dockerfile || a->action.kind != "bash" ||
      a->action.bash == nullptr)
    return;
  BashAction& b = *a->action.bash;
  if (b.HasRunsOn() || !strings::Trim(b.image).empty()) return;
  // A build that sets other fields but no dockerfile gets only the path filled in; its context and
  // inputs stay as they are.
  if (b.build != nullptr) {
    if (strings::Trim(b.build->dockerfile).empty())
      b.build->dockerfile = ".vornwell/Dockerfile";
    return;
  }
  // BashToCheckSpec turns the "." context into the folder itself.
  b.build = std::make_shared<checks::Build>(
      checks::Build{".", ".vornwell/Dockerfile", {}, Duration{0}});
}

checks::CheckSpec BashToCheckSpec(std::string_view account_in,
                                  std::string_view folder_in,
                                  std::string_view name, std::string_view run,
                                  Duration timeout, const BashAction* action,
                                  const Env* extra_env, bool repo_rooted) {
  // Slashes are stripped at both ends so the account can be used as a path prefix: "//acme/"
  // becomes "acme", and a value of slashes alone becomes empty.
  std::string account = strings::Trim(account_in);
  size_t b = account.find_first_not_of('/');
  account = b == std::string::npos ? "" : account.substr(b);
  while (!account.empty() && account.back() == '/') account.pop_back();

  // The folder gets exactly one leading slash before cleaning, so "acme/web" and "/acme/web" mean
  // the same place and a blank folder is the root.
  std::string f = strings::Trim(folder_in);
  if (f.starts_with("/")) f = f.substr(1);
  f = paths::Clean("/" + f);
  // Paths are relative to the account unless repo_rooted is set. With account "acme", "/acme/web"
  // becomes "/web" and "/acme" becomes "/". The slash in the prefix test keeps "/acmeville" whole.
  if (!repo_rooted && !account.empty()) {
    std::string root = "/" + account;
    if (f == root) {
      f = "/";
    } else if (f.starts_with(root + "/")) {
      f = f.substr(root.size());
    }
  }
  std::string folder = f;
  // A path with a leading slash starts at the account root, any other at the folder. With account
  // "acme", "/lib" becomes "/acme/lib" when repo_rooted is set and stays "/lib" otherwise.
  auto place = [&](const std::string& p) -> std::string {
    if (p.starts_with("/")) {
      return paths::Clean(repo_rooted && !account.empty() ? "/" + account + p
                                                          : p);
    }
    return JoinPath(folder, p);
  };

  checks::CheckSpec spec;
  spec.name = std::string(name);
  spec.run = std::string(run);
  spec.timeout = timeout;
  spec.scope = account;
  spec.working_dir = folder;
  if (action != nullptr) {
    std::string wd = strings::Trim(action->working_dir);
    if (!wd.empty() && wd != ".") spec.working_dir = place(wd);
    spec.image = action->image;
    spec.setup = action->setup;
    spec.network = action->container_network;
    spec.memory = action->memory;
    spec.cpus = action->cpus;
    std::string context_dir;
    if (action->build != nullptr) {
      const std::string& ctx = action->build->context;
      // Only the context is resolved to a full path; the dockerfile is handed on as written.
      context_dir = ctx.empty() || ctx == "." ? folder : place(ctx);
      spec.build =
          checks::ImageBuild{context_dir, action->build->dockerfile,
                             action->build->inputs, action->build->timeout};
    }
    for (const auto& [svc_name, svc] : action->service_specs) {
      spec.services.push_back(checks::ServiceSpec{svc_name, svc.image, svc.env,
                                                  svc.ready, svc.ready_timeout,
                                                  svc.memory});
    }
    for (const BashCacheSpec& c : action->cache) {
      for (const std::string& p : c.paths) {
        std::string t = strings::Trim(p);
        // Paths from all cache entries end up in one list without duplicates, and relative ones
        // are left out.
        if (t.starts_with("/")) AddOnce(spec.cache, paths::Clean(t));
      }
    }
    // The folder comes first, then the build context if it differs, then the includes. Without an
    // action the list is left untouched.
    spec.materialize_paths.push_back(folder);
    if (!context_dir.empty() && context_dir != folder)
      AddOnce(spec.materialize_paths, context_dir);
    for (const std::string& inc : action->include) {
      std::string t = strings::Trim(inc);
      if (!t.empty()) AddOnce(spec.materialize_paths, place(t));
    }
  }
  bool has_env = (action != nullptr && !action->env.empty()) ||
                 (extra_env != nullptr && !extra_env->empty());
  if (has_env) {
    Env env;
    if (action != nullptr) env = action->env;
    if (extra_env != nullptr) {
      // Extra variables are written last, so they override the action's value for the same key.
      for (const auto& [k, v] : *extra_env) env[k] = v;
    }
    spec.env = std::move(env);
  }
  return spec;
}

}  // namespace vn::automations

// Bash actions, runner targets, caches, typed inputs and the manual-run policy.
#include <fmt/format.h>
#include <re2/re2.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <set>

#include "contracts/automations/automations.h"
#include "contracts/model/model.h"
#include "core/strings/strings.h"

namespace vn::automations {
namespace {

using encoding::Quote;
using vornwellcfg::ContainsAny;
using vornwellcfg::ReplaceAll;

// Bytes, not characters; ReadBashCommand divides by 1024 for its message, so 65536 is reported as
// 64 KiB.
constexpr size_t kMaxRun = 65536;
constexpr size_t kMaxRunsOn = 16;
constexpr size_t kMaxCaches = 4;
constexpr size_t kMaxCacheKey = 128;
constexpr size_t kMaxCacheList = 8;
constexpr size_t kMaxInputs = 32;
constexpr size_t kMaxInputValue = 4096;
// The explicit length of 3 matters: built from the bare literal, the view would stop at the NUL
// and hold only CR and LF.
constexpr std::string_view kCRLFNUL("\r\n\0", 3);

// The pattern is compiled on the first call and then shared, as in the accessors below. The hex
// part is lower case only, so ParseRunsOnTarget lowers its text before matching.
const RE2& AgentRE() {
  static const RE2 re("^agent_[0-9a-f]{8,64}$");
  return re;
}
const RE2& LabelRE() {
  static const RE2 re("^[a-z0-9][a-z0-9._-]{0,63}$");
  return re;
}
const RE2& EnvNameRE() {
  static const RE2 re("^[A-Za-z_][A-Za-z0-9_]*$");
  return re;
}
// Captures the text between the parentheses, up to the first ")". ParseBashCaches hands that
// capture to ParseHashFilesPatterns.
const RE2& HashFilesRE() {
  static const RE2 re(R"(\$\{\{\s*hashFiles\(([^)]+)\)\s*\}\})");
  return re;
}
// Hyphens are allowed here though an environment variable name cannot hold one; InputEnvName turns
// them into underscores.
const RE2& InputNameRE() {
  static const RE2 re("^[a-zA-Z_][a-zA-Z0-9_-]*$");
  return re;
}

// Keeps the order of first appearance, which a set would lose. The scan is linear in the length of
// the list.
template <typename T>
void AddOnce(std::vector<T>& v, const T& x) {
  if (std::find(v.begin(), v.end(), x) == v.end()) v.push_back(x);
}

// Looks at whole segments: "a/../b" is refused while "a..b" passes. Callers run it on the text as
// written, before paths::Clean can fold a ".." away.
bool HasDotDotSegment(std::string_view s) {
  for (const std::string& seg : strings::Split(s, '/')) {
    if (seg == "..") return true;
  }
  return false;
}

// Stricter than HasDotDotSegment: ".." is refused anywhere, so "v1..2" fails too. Restore prefixes
// go through the same test, which means a blank prefix is an error and not a match for everything.
bool ValidCacheKey(std::string_view key) {
  return !key.empty() && key.size() <= kMaxCacheKey &&
         !ContainsAny(key, kCRLFNUL) &&
         key.find("..") == std::string_view::npos;
}

bool IsChangesetOnly(const std::vector<std::string>& on) {
  // Without this test an empty list would pass the loop and count as changeset-only, and
  // ReadCheckout could then pick "none" for it.
  if (on.empty()) return false;
  for (const std::string& e : on) {
    if (e != "changeset.created" && e != "changeset.updated" &&
        e != "changeset.approved" && e != "changeset.mirrored" &&
        e != "changeset.abandoned") {
      return false;
    }
  }
  return true;
}

// Go's %v of a float64 without an exponent: the shortest digits that read back.
std::string PlainFloat(double v) {
  // Fixed notation needs room: the largest double has 309 digits before the point, and the
  // smallest ones need well over 300 places after it. Both fit in 512 with a sign.
  char buf[512];
  auto [end, ec] =
      std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  if (ec != std::errc()) return fmt::format("{}", v);
  return std::string(buf, end);
}

}  // namespace

// Tries the forms from most to least specific: "@" group, agent ID, label. The agent test must
// precede the label test, because "agent_0123abcd" also fits the label pattern. "agent_12" has too
// few hex digits for an agent and so comes out as a label. Agent IDs and labels are returned in
// lower case.
Result<RunsOnTarget> ParseRunsOnTarget(std::string_view text) {
  std::string t = strings::Trim(text);
  if (t.empty()) return Fail("runs_on target must not be empty");
  if (t.starts_with("@")) {
    auto g = model::ParseGroupRefStrict(t);
    if (!g)
      return Fail(g.error().Wrap(fmt::format("runs_on group {}", Quote(text))));
    return RunsOnTarget{"group", "@" + g->account + "/" + g->name};
  }
  std::string l = strings::ToLower(t);
  if (RE2::FullMatch(l, AgentRE())) return RunsOnTarget{"agent", l};
  if (RE2::FullMatch(l, LabelRE())) return RunsOnTarget{"label", l};
  return Fail(
      fmt::format("runs_on {} must be an agent ID (agent_<hex>), an agent "
                  "group (@account/group), or a label",
                  Quote(text)));
}

Result<std::vector<std::string>> ParseHashFilesPatterns(std::string_view args) {
  std::vector<std::string> out;
  for (const std::string& part : strings::Split(args, ',')) {
    std::string p = strings::Trim(part);
    // The size test comes first because front() and back() need a non-empty string, and because a
    // lone quote would otherwise count as its own closing quote.
    if (p.size() < 2 || (p.front() != '\'' && p.front() != '"') ||
        p.back() != p.front()) {
      return Fail(fmt::format(
          "hashFiles argument {} must be a quoted path or glob", Quote(part)));
    }
    std::string inner =
        strings::Trim(std::string_view(p).substr(1, p.size() - 2));
    if (inner.empty() || inner.find("..") != std::string::npos ||
        ContainsAny(inner, kCRLFNUL)) {
      return Fail(fmt::format("hashFiles pattern {} is invalid", Quote(inner)));
    }
    out.push_back(inner);
  }
  return out;
}

// Returns the cleaned path, or an error that quotes the path as the user wrote it. Absolute paths
// are allowed here, unlike in CleanBashScriptPath, which is why system folders are tested by name.
Result<std::string> CleanCachePath(std::string_view path) {
  std::string p = strings::Trim(path);
  if (p.empty() || ContainsAny(p, kCRLFNUL))
    return Fail(fmt::format("invalid cache path {}", Quote(path)));
  if (HasDotDotSegment(p))
    return Fail(fmt::format("cache path {} must not contain ..", Quote(path)));
  // The ".." test has to come before this call, and the tests below have to come after it, so that
  // they compare one normal spelling of the path.
  std::string c = paths::Clean(p);
  if (c == "/" || c == "." || c == "..")
    return Fail(fmt::format("cache path {} is too broad", Quote(path)));
  for (std::string_view bad :
       {"/run/secrets", "/etc", "/proc", "/sys", "/dev"}) {
    // The added slash keeps the match on a folder boundary: "/etc/ssl" is refused but "/etcetera"
    // is not.
    if (c == bad || c.starts_with(std::string(bad) + "/")) {
      return Fail(fmt::format("cache path {} is not allowed", Quote(path)));
    }
  }
  return c;
}

Result<std::string> CleanBashScriptPath(std::string_view path) {
  std::string p = strings::Trim(path);
  // A NUL would end the path where the file system reads it ("..\0/x.sh"
  // names ".."), past the checks below.
  if (ContainsAny(p, kCRLFNUL))
    return Fail(
        fmt::format("action.bash.script contains invalid path {}", Quote(p)));
  if (p.starts_with("/"))
    return Fail(
        fmt::format("action.bash.script {} must be a relative path", Quote(p)));
  std::string_view rest = p;
  // Only one leading "./" is taken off here; the rest of the normalising is left to paths::Clean.
  if (rest.starts_with("./")) rest.remove_prefix(2);
  std::string c = paths::Clean(rest);
  // Relies on Clean having folded the inner ".." segments, so that a path leaving the folder shows
  // it at the front. Testing for "../" and not just ".." lets a file named "..x" through.
  if (c == "." || c == ".." || c.starts_with("../")) {
    return Fail(fmt::format("action.bash.script {} must stay inside its folder",
                            Quote(p)));
  }
  return c;
}

// Entries come in two shapes: a bare path, or a map with key, restore_keys and paths. The first
// bad entry ends the whole parse, and messages for maps carry the entry's index, counted from 0.
Result<std::vector<BashCacheSpec>> ParseBashCaches(
    const std::vector<RawCache>& raw) {
  std::vector<BashCacheSpec> out;
  if (raw.size() > kMaxCaches) {
    return Fail(fmt::format("action.bash.cache has {} entries (at most {})",
                            raw.size(), kMaxCaches));
  }
  for (size_t i = 0; i < raw.size(); i++) {
    const RawCache& c = raw[i];
    BashCacheSpec spec;
    // A bare path gets no key and no restore keys. It is checked as a list of one, then stored
    // with backslashes turned into slashes and cleaned.
    if (!c.is_map) {
      VN_CHECK_OK(checks::ValidateCacheList("action.bash", {c.path}));
      spec.paths = {paths::Clean(ReplaceAll(strings::Trim(c.path), "\\", "/"))};
      out.push_back(std::move(spec));
      continue;
    }
    spec.key = strings::Trim(c.map.key);
    if (!ValidCacheKey(spec.key)) {
      return Fail(
          fmt::format("action.bash.cache[{}].key {} is invalid (must be 1..{} "
                      "chars without .. or newlines)",
                      i, Quote(c.map.key), kMaxCacheKey));
    }
    // This view points into spec.key and moves past each match, so spec.key must not change during
    // the loop. The loop only checks the patterns of every hashFiles expression; the key itself is
    // stored with the expressions still in it.
    re2::StringPiece input(spec.key);
    std::string args;
    while (RE2::FindAndConsume(&input, HashFilesRE(), &args)) {
      if (auto p = ParseHashFilesPatterns(args); !p) {
        return Fail(
            p.error().Wrap(fmt::format("action.bash.cache[{}].key", i)));
      }
    }
    // The limit counts entries as written, before AddOnce drops repeats, so nine copies of one
    // prefix are still too many. The same holds for paths below.
    if (c.map.restore_keys.size() > kMaxCacheList) {
      return Fail(fmt::format(
          "action.bash.cache[{}].restore_keys has {} entries (at most {})", i,
          c.map.restore_keys.size(), kMaxCacheList));
    }
    for (const std::string& rk : c.map.restore_keys) {
      std::string k = strings::Trim(rk);
      if (!ValidCacheKey(k)) {
        return Fail(fmt::format(
            "action.bash.cache[{}].restore_keys contains invalid prefix {}", i,
            Quote(rk)));
      }
      AddOnce(spec.restore_keys, k);
    }
    if (c.map.paths.empty())
      return Fail(fmt::format(
          "action.bash.cache[{}].paths must have at least one path", i));
    if (c.map.paths.size() > kMaxCacheList) {
      return Fail(
          fmt::format("action.bash.cache[{}].paths has {} entries (at most {})",
                      i, c.map.paths.size(), kMaxCacheList));
    }
    for (const std::string& p : c.map.paths) {
      auto cleaned = CleanCachePath(p);
      if (!cleaned)
        return Fail(cleaned.error().Wrap(
            fmt::format("action.bash.cache[{}].paths", i)));
      // Compares cleaned paths, so two spellings that clean to the same path are stored once.
      AddOnce(spec.paths, *cleaned);
    }
    out.push_back(std::move(spec));
  }
  return out;
}

// Maps "dry-run" to "INPUT_DRY_RUN". Only ASCII a to z is raised, independent of the locale.
// Different names can give the same result, which ParseInputs has to catch.
std::string InputEnvName(std::string_view name) {
  std::string s = ReplaceAll(strings::Trim(name), "-", "_");
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return "INPUT_" + s;
}

// Turns a YAML default into the text a user could have typed, so that ValidateInputValue can judge
// both the same way. Lists, maps and nulls reach the error at the end; ParseInputs filters out
// nulls before calling.
Result<std::string> StringifyDefault(const yaml::Node& n) {
  if (n.kind == yaml::Kind::kScalar) {
    if (n.tag == yaml::kBoolTag)
      return std::string(n.value == "true" || n.value == "True" ||
                                 n.value == "TRUE"
                             ? "true"
                             : "false");
    // An integer that ParseInt cannot read falls through the later tag tests to the error, and is
    // not passed on as raw text.
    if (n.tag == yaml::kIntTag) {
      auto v = yaml::internal::ParseInt(n);
      if (v) return std::to_string(*v);
    }
    if (n.tag == yaml::kFloatTag) {
      auto v = yaml::internal::ParseFloat(n);
      // Infinity and NaN are not finite, so they fall through to the error as well.
      if (v && std::isfinite(*v)) return PlainFloat(*v);
    }
    if (n.tag == yaml::kStrTag) return n.value;
  }
  return Fail("must be a scalar string, boolean or number");
}

// Returns the value in the form to store, which can differ from the input: numbers are trimmed,
// booleans become "true" or "false", while choices and strings come back unchanged. The size and
// NUL checks apply to every type.
Result<std::string> ValidateInputValue(std::string_view name,
                                       std::string_view value,
                                       const InputSpec& spec) {
  std::string qn = Quote(name), qv = Quote(value);
  if (value.size() > kMaxInputValue)
    return Fail(
        fmt::format("input {} is larger than {} bytes", qn, kMaxInputValue));
  if (value.find('\0') != std::string_view::npos)
    return Fail(fmt::format("input {} contains NUL", qn));
  if (spec.type == "choice") {
    // Options are compared exactly, with no trimming or case folding: " prod" does not match
    // "prod".
    if (std::find(spec.options.begin(), spec.options.end(), value) ==
        spec.options.end()) {
      std::string opts;
      for (size_t i = 0; i < spec.options.size(); i++)
        opts += (i ? ", " : "") + spec.options[i];
      return Fail(
          fmt::format("input {} value {} must be one of {}", qn, qv, opts));
    }
    return std::string(value);
  }
  if (spec.type == "number") {
    std::string t = strings::Trim(value);
    double d;
    auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), d);
    // from_chars stops at the first character it cannot use, so the end must be checked too:
    // "12abc" parses as 12 but leaves "abc" and is refused. A value beyond the range of a double,
    // such as "1e999", is refused through ec. The parsed number is dropped and the trimmed text is
    // kept.
    if (t.empty() || ec != std::errc() || end != t.data() + t.size()) {
      return Fail(fmt::format("input {} value {} must be a number", qn, qv));
    }
    return t;
  }
  if (spec.type == "boolean") {
    std::string t = strings::TrimLower(value);
    if (t == "1" || t == "t" || t == "true") return std::string("true");
    if (t == "0" || t == "f" || t == "false") return std::string("false");
    return Fail(fmt::format("input {} value {} must be true or false", qn, qv));
  }
  if (spec.type == "string" && !spec.pattern.empty()) {
    // The pattern is compiled again on each call, since the spec holds only its text. Quiet keeps
    // RE2 from logging a bad pattern, which is reported as an error instead.
    RE2 re(spec.pattern, RE2::Quiet);
    if (!re.ok()) return Fail(fmt::format("input {} has invalid pattern", qn));
    // A partial match: the pattern "v[0-9]" accepts "rev12". An author who wants the whole value
    // tested must write ^ and $.
    if (!RE2::PartialMatch(value, re)) {
      return Fail(fmt::format("input {} value {} does not match {}", qn, qv,
                              spec.pattern));
    }
  }
  return std::string(value);
}

// Builds each spec in a fixed order: type, options and pattern first, the default last, because
// the default is validated against the spec built so far. One bad input fails the whole map.
Result<std::map<std::string, InputSpec>> ParseInputs(
    const std::map<std::string, RawInput>& raw) {
  std::map<std::string, InputSpec> out;
  if (raw.size() > kMaxInputs)
    return Fail(
        fmt::format("inputs: at most {} inputs are allowed", kMaxInputs));
  // Maps each environment name to the input that took it. "dry-run" and "Dry_Run" are different
  // keys in raw but both give INPUT_DRY_RUN, and one would overwrite the other's variable at run
  // time.
  std::map<std::string, std::string> env_names;
  for (const auto& [name, in] : raw) {
    std::string qn = Quote(name);
    if (!RE2::FullMatch(name, InputNameRE())) {
      return Fail(fmt::format(
          "input {}: names must match ^[a-zA-Z_][a-zA-Z0-9_-]*$", qn));
    }
    std::string env = InputEnvName(name);
    if (auto it = env_names.find(env); it != env_names.end()) {
      return Fail(
          fmt::format("input {} collides with input {} (both map to {})", qn,
                      Quote(it->second), env));
    }
    env_names[env] = name;
    InputSpec spec;
    spec.type = strings::Trim(in.type);
    if (spec.type.empty()) spec.type = "string";
    if (spec.type != "string" && spec.type != "choice" &&
        spec.type != "boolean" && spec.type != "number") {
      return Fail(fmt::format(
          "input {}: unknown type {} (use string, choice, boolean or number)",
          qn, Quote(spec.type)));
    }
    spec.description = strings::Trim(in.description);
    if (spec.description.size() > 500)
      return Fail(fmt::format("input {}: description is longer than {} bytes",
                              qn, 500));
    spec.required = in.required;
    if (spec.type == "choice") {
      if (in.options.empty())
        return Fail(fmt::format("input {}: choice input requires options", qn));
      for (const std::string& o : in.options) {
        if (o.find('\0') != std::string::npos)
          return Fail(fmt::format("input {}: option contains NUL", qn));
        AddOnce(spec.options, o);
      }
    } else if (!in.options.empty()) {
      return Fail(
          fmt::format("input {}: options only apply to choice inputs", qn));
    }
    spec.pattern = strings::Trim(in.pattern);
    if (!spec.pattern.empty()) {
      if (spec.type != "string")
        return Fail(
            fmt::format("input {}: pattern only applies to string inputs", qn));
      // Compiled here only to report a bad pattern while the file is being parsed, along with
      // RE2's own explanation. The compiled form is thrown away.
      RE2 re(spec.pattern, RE2::Quiet);
      if (!re.ok())
        return Fail(fmt::format("input {}: invalid pattern {}: {}", qn,
                                Quote(spec.pattern), re.error()));
    }
    // An explicit null counts as no default at all.
    if (in.default_value && !in.default_value->IsNull()) {
      auto text = StringifyDefault(*in.default_value);
      if (!text)
        return Fail(text.error().Wrap(fmt::format("input {}: default", qn)));
      // The default goes through the same checks as any value: a default of 3 becomes "3" and must
      // then be among the options of a choice input.
      auto value = ValidateInputValue(name, *text, spec);
      if (!value)
        return Fail(value.error().Wrap(fmt::format("input {} default", qn)));
      spec.default_value = *value;
      // Needed next to the text, because an empty string can be a real default and would otherwise
      // look like none.
      spec.has_default = true;
    }
    out[name] = std::move(spec);
  }
  return out;
}

Result<std::optional<ManualPolicy>> ParseManualPolicy(
    const std::optional<RawManual>& raw, const std::vector<std::string>& on) {
  // An absent block gives an empty optional, which is not an error; a block that is present but
  // has no roles gives a policy with an empty role list.
  if (!raw) return std::optional<ManualPolicy>();
  if (std::find(on.begin(), on.end(), "manual") == on.end())
    return Fail("manual policy requires manual in on");
  ManualPolicy p;
  for (const std::string& r : raw->roles) {
    std::string role = strings::TrimLower(r);
    if (role != "admin" && role != "writer")
      return Fail(
          fmt::format("manual.roles {} (use admin or writer)", Quote(role)));
    AddOnce(p.roles, role);
  }
  // The limit below counts the bytes left after trimming, so fewer than 240 characters may fit if
  // some are not ASCII.
  p.confirm = strings::Trim(raw->confirm);
  if (p.confirm.size() > 240)
    return Fail(fmt::format("manual.confirm is longer than {} bytes", 240));
  p.require_human = raw->require_human;
  return std::optional<ManualPolicy>(std::move(p));
}

namespace {

// The command: an inline run text or a script path, exactly one of them.
Status ReadBashCommand(const RawBash& raw, BashAction& b) {
  // The text is stored as written, indentation and final newline included; trimmed copies serve
  // only to decide whether it is blank.
  b.run = raw.run;
  std::string script = strings::Trim(raw.script);
  if (strings::Trim(b.run).empty() && script.empty())
    return Fail("action.bash requires run or script");
  if (!strings::Trim(b.run).empty() && !script.empty())
    return Fail("action.bash accepts either run or script, not both");
  if (b.run.size() > kMaxRun || b.run.find('\0') != std::string::npos) {
    return Fail(fmt::format("action.bash.run exceeds {} KiB or contains NUL",
                            kMaxRun / 1024));
  }
  if (!script.empty()) {
    VN_TRY(s, CleanBashScriptPath(script));
    b.script = s;
  }
  return Ok();
}

// The runner targets; whether the file named any (a lone blank entry names
// none).
Result<bool> ReadRunsOn(const RawBash& raw, BashAction& b) {
  const std::vector<std::string>& targets = raw.runs_on.targets;
  std::vector<std::string> entries;
  for (const std::string& t : targets) {
    // Only a single blank entry is dropped. A blank one among several is kept, so
    // ParseRunsOnTarget rejects it.
    if (!(targets.size() == 1 && strings::Trim(t).empty()))
      entries.push_back(t);
  }
  if (entries.size() > kMaxRunsOn) {
    return Fail(fmt::format("action.bash.runs_on has {} targets (at most {})",
                            entries.size(), kMaxRunsOn));
  }
  for (const std::string& t : entries) {
    auto target = ParseRunsOnTarget(t);
    if (!target) return Fail("action.bash." + target.error().Text());
    // Stores the normalised text without its kind; the kind can still be read from the leading "@"
    // or "agent_". Targets differing only in case, such as "Linux" and "linux", merge into one.
    AddOnce(b.runs_on, target->target);
  }
  // True as soon as the action itself wrote a target. The caller needs this answer later, when
  // b.runs_on may also hold inherited targets.
  return !entries.empty();
}

// The container the command runs in: image or build, setup commands,
// services, memory, CPUs and network.
Status ReadContainer(const RawBash& raw,
                     const std::map<std::string, checks::Service>* services,
                     BashAction& b) {
  b.image = strings::Trim(raw.image);
  if (!b.image.empty() && raw.build)
    return Fail("action.bash: image and build are mutually exclusive");
  if (!b.image.empty()) {
    if (auto st = checks::ValidateImageRef(b.image); !st)
      return Fail(st.error().Wrap("action.bash.image"));
  }
  // Called even when raw.build is absent; the result is then tested for a value before it is
  // stored.
  VN_TRY(build, checks::ParseBuild("action.bash", raw.build));
  if (build) b.build = std::make_shared<checks::Build>(*build);
  if (!raw.setup.empty()) {
    if (auto st = checks::ValidateSetupCommands(raw.setup); !st)
      return Fail(st.error().Wrap("action.bash.setup"));
    b.setup = raw.setup;
  }
  for (const std::string& s : raw.services) {
    std::string name = strings::Trim(s);
    // A null map means no services are declared, so any name fails.
    if (services == nullptr || services->find(name) == services->end()) {
      return Fail(
          fmt::format("action.bash.services: unknown service {} (declare it "
                      "under top-level services)",
                      Quote(name)));
    }
    AddOnce(b.services, name);
  }
  b.memory = strings::Trim(raw.memory);
  if (!b.memory.empty()) {
    // Parsed only to validate; the trimmed text is what gets stored. CPUs are handled the same way
    // below.
    if (auto m = checks::ParseMemoryBytes(b.memory); !m)
      return Fail(m.error().Wrap("action.bash.memory"));
  }
  b.cpus = strings::Trim(raw.cpus);
  if (!b.cpus.empty()) {
    if (auto c = checks::ParseCPUs(b.cpus); !c)
      return Fail(c.error().Wrap("action.bash.cpus"));
  }
  // An unset network and an explicit false look the same from here on, so ApplyContainerDefaults
  // has to consult raw.network.
  b.container_network = raw.network.value_or(false);
  return Ok();
}

// The defaults fill what the action left out of its container.
void ApplyContainerDefaults(const Defaults& defaults, const RawBash& raw,
                            BashAction& b) {
  // Image and build are inherited as a pair, and only if the action has neither. Filling them one
  // by one could put a default image beside the action's own build, a mix ReadContainer refuses.
  if (b.image.empty() && b.build == nullptr) {
    b.image = defaults.image;
    if (defaults.build)
      b.build = std::make_shared<checks::Build>(*defaults.build);
  }
  if (b.setup.empty()) b.setup = defaults.setup;
  if (b.services.empty()) b.services = defaults.services;
  if (b.memory.empty()) b.memory = defaults.memory;
  if (b.cpus.empty()) b.cpus = defaults.cpus;
  // Tests raw.network, not b.container_network, so that an action's explicit false wins over a
  // default of true.
  if (!raw.network && defaults.container_network)
    b.container_network = *defaults.container_network;
}

// An action on runners or in its own container takes none of the hosted
// settings, and needs something to run its container from.
Status CheckOwnPlacement(const BashAction& b, const std::string& runtime,
                         const std::string& size, const Automation& a) {
  if (!runtime.empty())
    return Fail(
        "action.bash.runtime cannot be combined with runs_on or custom "
        "container image/build");
  if (!size.empty())
    return Fail(
        "action.bash.size cannot be combined with runs_on or custom "
        "container image/build");
  if (!strings::Trim(a.egress).empty()) {
    return Fail(
        "egress cannot be combined with action.bash.runs_on or custom "
        "container image/build");
  }
  if (!a.network.empty()) {
    return Fail(
        "network allowlist cannot be combined with action.bash.runs_on or "
        "custom container image/build");
  }
  // This applies on runners too: services with only runs_on set are refused. Since services are
  // settled here, the next test can name just memory, CPUs and network.
  if (!b.services.empty() && b.image.empty() && b.build == nullptr &&
      b.setup.empty()) {
    return Fail(
        "action.bash.services requires action.bash.image or "
        "action.bash.build");
  }
  if (!b.HasRunsOn() && b.image.empty() && b.build == nullptr &&
      b.setup.empty()) {
    return Fail(
        "action.bash memory, cpus, and container network require image, "
        "build, setup, or runs_on");
  }
  return Ok();
}

// A hosted action's runtime and size, defaulted and checked.
Status ReadHostedPlacement(const std::string& runtime, const std::string& size,
                           BashAction& b) {
  // Both strings arrive trimmed and in lower case from ParseBashActionWithDefaults, so exact
  // comparison is enough.
  b.runtime = runtime.empty() ? "base" : runtime;
  if (b.runtime != "base" && b.runtime != "node" && b.runtime != "python" &&
      b.runtime != "go" && b.runtime != "cloud") {
    return Fail(fmt::format(
        "action.bash.runtime {} (use base, node, python, go or cloud)",
        Quote(b.runtime)));
  }
  b.size = size.empty() ? "basic" : size;
  if (b.size != "lite" && b.size != "basic" && b.size != "standard-1" &&
      b.size != "standard-2") {
    return Fail(fmt::format(
        "action.bash.size {} (use lite, basic, standard-1 or standard-2)",
        Quote(b.size)));
  }
  return Ok();
}

// What of the repository the action sees: the checkout kind, the working
// folder inside it and the extra paths included.
Status ReadCheckout(const RawBash& raw, const Defaults* defaults,
                    bool container, const Automation& a, BashAction& b) {
  b.checkout = strings::TrimLower(raw.checkout);
  // The caller passes the defaults here even when the action has opted out of the other container
  // defaults.
  if (b.checkout.empty() && defaults != nullptr)
    b.checkout = defaults->checkout;
  if (b.checkout.empty()) {
    // A container or a required automation gets the folder. Otherwise, triggers that are all
    // changeset events give "none": changeset.created alone yields "none", and adding manual to it
    // yields "folder".
    b.checkout = container || a.required ? "folder"
                 : IsChangesetOnly(a.on) ? "none"
                                         : "folder";
  }
  if (b.checkout != "none" && b.checkout != "folder" &&
      b.checkout != "account") {
    return Fail(
        fmt::format("action.bash.checkout {} (use none, folder or account)",
                    Quote(b.checkout)));
  }
  // Comes after the kind is settled, so it also catches a "none" that was inherited or derived and
  // that the user never wrote.
  if (b.checkout == "none" && !raw.include.empty())
    return Fail("action.bash.include cannot be used with checkout: none");
  std::string wd = strings::Trim(raw.working_dir);
  if (wd.empty()) wd = ".";
  if (wd.starts_with("/") || wd.find('\0') != std::string::npos) {
    return Fail(
        fmt::format("action.bash.working_dir {} must be relative to the folder",
                    Quote(wd)));
  }
  b.working_dir = paths::Clean(wd);
  // Inner ".." segments are acceptable as long as the cleaned path stays inside, whereas the
  // include paths below refuse any ".." segment.
  if (b.working_dir == ".." || b.working_dir.starts_with("../")) {
    return Fail(fmt::format(
        "action.bash.working_dir {} must not escape the folder", Quote(wd)));
  }
  for (const std::string& inc : raw.include) {
    std::string p = strings::Trim(inc);
    if (p.empty() || ContainsAny(p, kCRLFNUL))
      return Fail(fmt::format("action.bash.include contains invalid path {}",
                              Quote(p)));
    if (HasDotDotSegment(p))
      return Fail(
          fmt::format("action.bash.include {} must not contain ..", Quote(p)));
    AddOnce(b.include, paths::Clean(p));
  }
  return Ok();
}

// The environment: the defaults' variables (never over a secret's name),
// then the action's own, checked.
Status ReadEnv(const RawBash& raw, const Defaults* applied_defaults,
               const Automation& a, BashAction& b) {
  auto is_secret = [&a](const std::string& n) {
    return std::find(a.secrets.begin(), a.secrets.end(), n) != a.secrets.end();
  };
  if (applied_defaults != nullptr) {
    for (const auto& [k, v] : applied_defaults->env) {
      // A default that shares a secret's name is skipped silently, since the defaults were not
      // written for this automation; the action's own variable with such a name is an error below.
      if (!is_secret(k)) b.env[k] = v;
    }
  }
  for (const auto& [k, v] : raw.env) {
    if (!RE2::FullMatch(k, EnvNameRE())) {
      return Fail(fmt::format(
          "action.bash.env key {} is not a valid environment variable name",
          Quote(k)));
    }
    // INPUT_ is the prefix InputEnvName gives to typed inputs, so a variable set by hand could
    // shadow one. The test is case-sensitive.
    if (k.starts_with("VORNWELL_") || k.starts_with("INPUT_"))
      return Fail(fmt::format("action.bash.env key {} is reserved", Quote(k)));
    if (is_secret(k))
      return Fail(fmt::format("action.bash.env key {} collides with secret {}",
                              Quote(k), k));
    if (v.find('\0') != std::string::npos)
      return Fail(fmt::format("action.bash.env {} contains NUL", Quote(k)));
    // Runs after the defaults were copied, so the action's own value replaces an inherited one.
    b.env[k] = v;
  }
  return Ok();
}

// A hosted action's egress: offline without network hosts, through the HTTP
// gate with them, or direct when asked (and allowed).
Result<std::string> HostedEgress(const Automation& a) {
  std::string egress = strings::TrimLower(a.egress);
  // With nothing written, the network list decides: no hosts gives "offline", one or more gives
  // "http-gate".
  if (egress.empty()) return a.network.empty() ? "offline" : "http-gate";
  if (egress == "direct") {
    if (!a.network.empty()) {
      return Fail(
          "egress: direct cannot be combined with network host allowlist "
          "(direct egress bypasses the HTTP gate)");
    }
    // Every secret must be in reveal, not just one: with secrets A and B and only A revealed,
    // direct egress fails and names B.
    for (const std::string& s : a.secrets) {
      if (std::find(a.reveal.begin(), a.reveal.end(), s) == a.reveal.end()) {
        return Fail(
            fmt::format("egress: direct requires secret {} to be listed in "
                        "reveal (sealed placeholders only unwrap through "
                        "http-gate)",
                        s));
      }
    }
  } else if (egress == "offline") {
    if (!a.network.empty())
      return Fail("egress: offline cannot be combined with network hosts");
  } else if (egress == "http-gate") {
    if (a.network.empty())
      return Fail("egress: http-gate requires at least one host in network");
  } else {
    return Fail(fmt::format("egress {} (use offline, http-gate or direct)",
                            Quote(egress)));
  }
  return egress;
}

}  // namespace

// Returns the action and its egress mode. The mode is an empty string for runners and own
// containers, as only hosted actions have one. The order of steps matters: the action's own
// settings are read first, defaults fill the gaps, and only then is the placement chosen and
// checked.
Result<std::pair<BashAction, std::string>> ParseBashActionWithDefaults(
    const Defaults* defaults,
    const std::map<std::string, checks::Service>* services, const RawBash& raw,
    const Automation& a) {
  BashAction b;
  VN_CHECK_OK(ReadBashCommand(raw, b));
  VN_TRY(wrote_runs_on, ReadRunsOn(raw, b));
  std::string runtime = strings::TrimLower(raw.runtime);
  std::string size = strings::TrimLower(raw.size);
  // Writing any hosted setting opts the action out of the container defaults. This also means
  // inherited runners or images never meet a hosted setting in CheckOwnPlacement, so an error
  // there concerns what the action wrote itself.
  bool hosted_inputs_blank = runtime.empty() && size.empty() &&
                             strings::Trim(a.egress).empty() &&
                             a.network.empty();
  if (b.runs_on.empty() && defaults != nullptr && !defaults->runs_on.empty() &&
      hosted_inputs_blank) {
    b.runs_on = defaults->runs_on;
  }
  VN_CHECK_OK(ReadContainer(raw, services, b));
  // Uses wrote_runs_on and not b.runs_on, which may just have been filled from the defaults.
  // Inherited runners keep the other defaults; runners the action names itself do not.
  bool defaults_apply =
      defaults != nullptr && !wrote_runs_on && hosted_inputs_blank;
  if (defaults_apply) ApplyContainerDefaults(*defaults, raw, b);
  // Computed after the defaults so that inherited values count. Memory, CPUs or network alone are
  // enough to leave the hosted path, and CheckOwnPlacement then demands something to run them on.
  bool container = b.HasContainer() || !b.memory.empty() || !b.cpus.empty() ||
                   b.container_network;
  if (b.HasRunsOn() || container) {
    VN_CHECK_OK(CheckOwnPlacement(b, runtime, size, a));
  } else {
    VN_CHECK_OK(ReadHostedPlacement(runtime, size, b));
  }
  VN_CHECK_OK(ReadCheckout(raw, defaults, container, a, b));
  // Unlike ReadCheckout, this gets the defaults only if they apply; a null pointer means no
  // inherited variables.
  VN_CHECK_OK(ReadEnv(raw, defaults_apply ? defaults : nullptr, a, b));
  VN_TRY(caches, ParseBashCaches(raw.cache));
  b.cache = std::move(caches);
  if (b.cache.empty() && defaults_apply) b.cache = defaults->cache;
  if (services != nullptr) {
    for (const std::string& s : b.services) {
      // Runs after the defaults so that inherited service names get their specs too. Inherited
      // names were not checked by ReadContainer, so a name may be missing here and is then left
      // without a spec.
      if (auto it = services->find(s); it != services->end())
        b.service_specs[s] = it->second;
    }
  }
  std::string egress;
  if (!b.HasRunsOn() && !container) {
    VN_TRY(hosted, HostedEgress(a));
    egress = std::move(hosted);
  }
  return std::make_pair(std::move(b), egress);
}

}  // namespace vn::automations

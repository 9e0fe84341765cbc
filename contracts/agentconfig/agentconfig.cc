/*
 * Turns the text of a folder's agent.yaml into a checked File. Decoding goes first into Raw types
 * that accept the shorthand forms of the YAML, and Parse then trims, validates and copies each
 * section, stopping at the first error. RelativePaths serves both guides and skills, and
 * NormalizeHarnesses maps harness names and aliases to one spelling. HarnessSkillDirs is a
 * separate lookup from such a name to its skill folders.
 */
#include "contracts/agentconfig/agentconfig.h"

#include <fmt/format.h>
#include <re2/re2.h>

#include <algorithm>
#include <set>

#include "contracts/vornwellcfg/open.h"
#include "contracts/vornwellcfg/text.h"
#include "core/glob/glob.h"
#include "core/strings/strings.h"
#include "core/yaml/decode.h"

namespace vn::agentconfig {
namespace {

using encoding::Quote;
using vornwellcfg::ReplaceAll;

// The accepted spellings after normalisation. Their order here is the order in which "all"
// expands.
constexpr std::string_view kHarnesses[] = {"claude", "codex", "agy", "opencode",
                                           "pi"};

// One to 64 characters, starting with a letter or digit. The expression is compiled once, on first
// use. Parse repeats the pattern in its error text, so change both together.
const RE2& NameRE() {
  static const RE2 re("^[A-Za-z0-9][A-Za-z0-9._-]{0,63}$");
  return re;
}

struct RawVerifyMap {
  std::string name;
  std::string run;
  std::string working_dir;
  static const yaml::Record<RawVerifyMap>& YamlRecord() {
    static const yaml::Record<RawVerifyMap> r{
        "agentconfig.rawVerify",
        {yaml::F("name", &RawVerifyMap::name),
         yaml::F("run", &RawVerifyMap::run),
         yaml::F("working_dir", &RawVerifyMap::working_dir)}};
    return r;
  }
};

// A verify entry: a command text, or a mapping with name, run and working_dir.
struct RawVerify {
  RawVerifyMap v;
  static Status DecodeYaml(yaml::Decoder& d, const yaml::Node& n,
                           RawVerify& out) {
    // Any scalar counts as command text, whatever its YAML type. A null leaves run empty, and
    // Parse then refuses the entry because a command is required.
    if (n.kind == yaml::Kind::kScalar) {
      if (!n.IsNull()) out.v.run = n.value;
      return Ok();
    }
    if (n.kind == yaml::Kind::kMapping)
      return yaml::DecodeResolved(d, n, out.v);
    return Fail(fmt::format(
        "verify entry must be a command string or mapping (line {})", n.line));
  }
};

struct RawMCPMap {
  // Optional, so that a mapping without the key can be told from one that says false; Parse takes
  // the missing key as true.
  std::optional<bool> enabled;
  std::string endpoint;
  std::string slice;
  static const yaml::Record<RawMCPMap>& YamlRecord() {
    static const yaml::Record<RawMCPMap> r{
        "agentconfig.rawMCP",
        {yaml::F("enabled", &RawMCPMap::enabled),
         yaml::F("endpoint", &RawMCPMap::endpoint),
         yaml::F("slice", &RawMCPMap::slice)}};
    return r;
  }
};

// The mcp value: a boolean, an endpoint text, or a mapping; null is no value.
struct RawMCP {
  // Set for each accepted form but null, so that "mcp: false" still yields a config, one that is
  // disabled, while null leaves File::mcp unset.
  bool present = false;
  RawMCPMap m;
  static Status DecodeYaml(yaml::Decoder& d, const yaml::Node& n, RawMCP& out) {
    if (n.IsNull()) return Ok();
    // The tag separates a boolean from a string here, so a quoted "true" is taken as an endpoint
    // and later refused by Parse. A number matches neither tag and fails below.
    if (n.kind == yaml::Kind::kScalar && n.tag == yaml::kBoolTag) {
      out.present = true;
      out.m.enabled =
          n.value == "true" || n.value == "True" || n.value == "TRUE";
      return Ok();
    }
    if (n.kind == yaml::Kind::kScalar && n.tag == yaml::kStrTag) {
      out.present = true;
      out.m.endpoint = n.value;
      return Ok();
    }
    if (n.kind == yaml::Kind::kMapping) {
      out.present = true;
      return yaml::DecodeResolved(d, n, out.m);
    }
    return Fail(fmt::format(
        "mcp must be a boolean, endpoint string, or mapping (line {})",
        n.line));
  }
};

struct RawFile {
  int version = 0;
  std::vector<std::string> guides;
  std::vector<std::string> ignore;
  std::vector<RawVerify> verify;
  std::vector<std::string> skills;
  RawMCP mcp;
  std::vector<std::string> harnesses;
  static const yaml::Record<RawFile>& YamlRecord() {
    static const yaml::Record<RawFile> r{
        "agentconfig.rawFile",
        {yaml::F("version", &RawFile::version),
         yaml::F("guides", &RawFile::guides),
         yaml::F("ignore", &RawFile::ignore),
         yaml::F("verify", &RawFile::verify),
         yaml::F("skills", &RawFile::skills), yaml::F("mcp", &RawFile::mcp),
         yaml::F("harnesses", &RawFile::harnesses)}};
    return r;
  }
};

// Returns the cleaned paths in their first-seen order without duplicates. The error texts quote
// the entry as written, not its cleaned form.
Result<std::vector<std::string>> RelativePaths(
    std::string_view field, const std::vector<std::string>& entries) {
  std::vector<std::string> out;
  for (const std::string& e : entries) {
    // Backslashes become slashes before the checks, so "\docs" is caught as absolute just as
    // "/docs" is.
    std::string s = strings::Trim(ReplaceAll(e, "\\", "/"));
    if (s.empty() || s.find('\0') != std::string::npos || s.starts_with("/")) {
      return Fail(fmt::format(
          "{}: path {} must be a non-empty relative path inside the folder",
          field, Quote(e)));
    }
    std::string c = paths::Clean(s);
    // Tested after cleaning, because dots inside a path can cancel out or climb: "a/../b" becomes
    // "b" and passes, while "a/../../b" becomes "../b" and is refused. The folder itself, ".", is
    // refused too.
    if (c == "." || c == ".." || c.starts_with("../")) {
      return Fail(fmt::format("{}: path {} must stay inside the folder", field,
                              Quote(e)));
    }
    if (std::find(out.begin(), out.end(), c) == out.end()) out.push_back(c);
  }
  return out;
}

}  // namespace

Result<File> Parse(std::string_view folder, std::string_view bytes) {
  const std::string name =
      vornwellcfg::ConfigFileName(folder, ".vornwell/agent.yaml");
  RawFile raw;
  VN_CHECK_OK(vornwellcfg::OpenConfigFile(name, bytes, raw));
  File file;
  file.dir = vornwellcfg::FolderOf(folder);
  VN_TRY(guides, RelativePaths("guides", raw.guides));
  file.guides = std::move(guides);
  for (const std::string& e : raw.ignore) {
    std::string g = strings::Trim(e);
    bool bad = g.empty() || g.find('\0') != std::string::npos ||
               g.starts_with("/") || !glob::ValidPattern(g);
    // Slashes are unified just for this check, and the pattern is stored as written apart from
    // trimming. Whole segments are compared, so "a..b" passes while "x/../y" and "x\..\y" do not.
    for (const std::string& seg : strings::Split(ReplaceAll(g, "\\", "/"), '/'))
      bad = bad || seg == "..";
    if (bad)
      return Fail(
          fmt::format("ignore: invalid path glob {} (use relative globs such "
                      "as **/*.pb.go)",
                      Quote(e)));
    if (std::find(file.ignore.begin(), file.ignore.end(), g) ==
        file.ignore.end())
      file.ignore.push_back(g);
  }
  // Holds trimmed names; unnamed commands are not entered, so there may be several of them. The
  // index in the messages below counts from zero.
  std::set<std::string> names;
  for (size_t i = 0; i < raw.verify.size(); i++) {
    const RawVerifyMap& v = raw.verify[i].v;
    VerifyCommand cmd;
    cmd.name = strings::Trim(v.name);
    if (!cmd.name.empty()) {
      if (!RE2::FullMatch(cmd.name, NameRE())) {
        return Fail(
            fmt::format("verify[{}]: name {} must match "
                        "^[A-Za-z0-9][A-Za-z0-9._-]{{0,63}}$",
                        i, Quote(v.name)));
      }
      if (!names.insert(cmd.name).second) {
        return Fail(fmt::format("verify[{}]: duplicate verify command name {}",
                                i, Quote(cmd.name)));
      }
    }
    cmd.run = strings::Trim(v.run);
    if (cmd.run.empty())
      return Fail(fmt::format("verify[{}]: run command is required", i));
    if (cmd.run.find('\0') != std::string::npos)
      return Fail(fmt::format("verify[{}]: run command contains NUL byte", i));
    std::string wd = strings::Trim(v.working_dir);
    if (!wd.empty()) {
      std::string c = paths::Clean(ReplaceAll(wd, "\\", "/"));
      if (c.starts_with("/") || c == ".." || c.starts_with("../")) {
        return Fail(
            fmt::format("verify[{}]: working_dir {} must be a relative path "
                        "inside the folder",
                        i, Quote(v.working_dir)));
      }
      // A working_dir that cleans to "." means the folder itself and is stored as empty, the same
      // as when it is not given: "sub/.." ends up so too.
      cmd.working_dir = c == "." ? "" : c;
    }
    file.verify.push_back(std::move(cmd));
  }
  VN_TRY(skills, RelativePaths("skills", raw.skills));
  file.skills = std::move(skills);
  if (raw.mcp.present) {
    MCPConfig mcp;
    // An endpoint or a mapping without "enabled" turns MCP on.
    mcp.enabled = raw.mcp.m.enabled.value_or(true);
    mcp.endpoint = strings::Trim(raw.mcp.m.endpoint);
    if (!mcp.endpoint.empty()) {
      std::string low = strings::ToLower(mcp.endpoint);
      if (low != "stdio" && !low.starts_with("https://") &&
          !low.starts_with("http://")) {
        return Fail(fmt::format(
            "mcp.endpoint {} must be \"stdio\" or an http(s):// URL",
            Quote(raw.mcp.m.endpoint)));
      }
    }
    mcp.slice = strings::Trim(raw.mcp.m.slice);
    if (mcp.slice.find('\0') != std::string::npos)
      return Fail("mcp.slice contains NUL byte");
    file.mcp = std::move(mcp);
  }
  if (!raw.harnesses.empty()) {
    auto h = NormalizeHarnesses(raw.harnesses);
    // The prefix tells the reader which section held the unknown name.
    if (!h) return Fail(h.error().Wrap("harnesses"));
    file.harnesses = std::move(*h);
  }
  return file;
}

Result<std::vector<std::string>> NormalizeHarnesses(
    const std::vector<std::string>& names) {
  std::vector<std::string> out;
  // Skips names already present, so aliases and "all" can be mixed with plain names: "pi" then
  // "all" gives pi, claude, codex, agy, opencode.
  auto add = [&out](std::string_view h) {
    if (std::find(out.begin(), out.end(), h) == out.end()) out.emplace_back(h);
  };
  for (const std::string& raw : names) {
    std::string n = strings::TrimLower(raw);
    if (std::find(std::begin(kHarnesses), std::end(kHarnesses), n) !=
        std::end(kHarnesses)) {
      add(n);
    } else if (n == "antigravity") {
      add("agy");
    } else if (n == "all") {
      for (std::string_view h : kHarnesses) add(h);
    } else {
      // One unknown name fails the whole list, and what was collected so far is discarded.
      return Fail(
          fmt::format("unknown harness {} (expected claude, codex, agy, "
                      "opencode, pi, or all)",
                      Quote(raw)));
    }
  }
  return out;
}

// Ignores case and outer spaces but does not expand aliases: "antigravity" and "all" give an empty
// list, as an unknown name does, so pass names that came from NormalizeHarnesses.
std::vector<std::string> HarnessSkillDirs(std::string_view name) {
  std::string n = strings::TrimLower(name);
  if (n == "claude") return {".claude/skills"};
  if (n == "codex") return {".agents/skills", ".codex/skills"};
  if (n == "agy") return {".agent/skills"};
  if (n == "opencode") return {".opencode/skills"};
  if (n == "pi") return {".pi/skills"};
  return {};
}

}  // namespace vn::agentconfig

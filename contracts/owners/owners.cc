#include "contracts/owners/owners.h"

#include <fmt/format.h>

#include <optional>
#include <set>

#include "contracts/vornwellcfg/open.h"
#include "contracts/vornwellcfg/text.h"
#include "core/glob/glob.h"
#include "core/strings/strings.h"
#include "core/yaml/decode.h"

namespace vn::owners {
namespace {

using encoding::Quote;

// A YAML boolean and nothing else: quoted "true", yes or 1 are refused at once.
struct StrictBool {
  bool value = false;
  static Status DecodeYaml(yaml::Decoder&, const yaml::Node& n,
                           StrictBool& out) {
    if (n.IsNull()) return Ok();
    if (n.kind == yaml::Kind::kScalar && n.tag == yaml::kBoolTag) {
      out.value = n.value == "true" || n.value == "True" || n.value == "TRUE";
      return Ok();
    }
    return Fail(fmt::format(
        "yaml: line {}: cannot unmarshal {} into bool (expected true or false)",
        n.line, n.tag));
  }
};

struct RawRule {
  std::vector<std::string> paths;
  std::vector<std::string> owners;
  std::optional<int64_t> require;
  std::optional<int64_t> require_human;
  StrictBool require_human_review_for_agents;
  static const yaml::Record<RawRule>& YamlRecord() {
    static const yaml::Record<RawRule> r{
        "owners.rawRule",
        {yaml::F("paths", &RawRule::paths), yaml::F("owners", &RawRule::owners),
         yaml::F("require", &RawRule::require),
         yaml::F("require_human", &RawRule::require_human),
         yaml::F("require_human_review_for_agents",
                 &RawRule::require_human_review_for_agents)}};
    return r;
  }
};

struct RawFile {
  int version = 0;
  StrictBool require_human_review_for_agents;
  StrictBool protect_agent_harness;
  std::vector<RawRule> owners;
  static const yaml::Record<RawFile>& YamlRecord() {
    static const yaml::Record<RawFile> r{
        "owners.rawFile",
        {yaml::F("version", &RawFile::version),
         yaml::F("require_human_review_for_agents",
                 &RawFile::require_human_review_for_agents),
         yaml::F("protect_agent_harness", &RawFile::protect_agent_harness),
         yaml::F("owners", &RawFile::owners)}};
    return r;
  }
};

}  // namespace

Result<File> Parse(std::string_view folder, std::string_view bytes) {
  File file;
  // Owners files name their folder account-rooted: the root is "/".
  file.dir = paths::Clean("/" + vornwellcfg::FolderOf(folder));
  const std::string name =
      vornwellcfg::ConfigFileName(file.dir, ".vornwell/owners.yaml");
  RawFile raw;
  VN_CHECK_OK(vornwellcfg::OpenConfigFile(name, bytes, raw));
  file.require_human_review_for_agents =
      raw.require_human_review_for_agents.value;
  file.protect_agent_harness = raw.protect_agent_harness.value;
  for (size_t i = 0; i < raw.owners.size(); i++) {
    const RawRule& r = raw.owners[i];
    std::string at = fmt::format("{}: rule {}: ", name, i + 1);
    if (r.paths.empty()) return Fail(at + "paths is required");
    Rule rule;
    for (const std::string& glob : r.paths) {
      std::string g = strings::Trim(glob);
      if (g.empty()) return Fail(at + "paths must not contain empty patterns");
      if (vornwellcfg::ContainsAny(g, std::string_view("\r\n\0", 3))) {
        return Fail(at + fmt::format("pattern {} contains control characters",
                                     Quote(glob)));
      }
      if (g.starts_with("/"))
        return Fail(
            at + fmt::format(
                     "invalid pattern {} (must be relative, without leading /)",
                     Quote(glob)));
      if (g.find("..") != std::string::npos)
        return Fail(at + fmt::format("invalid pattern {} (must not contain ..)",
                                     Quote(glob)));
      if (!glob::ValidPattern(g))
        return Fail(at + fmt::format("invalid pattern {}", Quote(glob)));
      rule.paths.push_back(g);
    }
    if (r.owners.empty()) return Fail(at + "owners is required");
    std::set<std::string> seen;
    for (const std::string& o : r.owners) {
      std::string owner = strings::TrimLower(o);
      if (owner.empty())
        return Fail(at + "owners must not contain empty entries");
      if (seen.insert(owner).second) rule.owners.push_back(owner);
    }
    if (r.require) {
      if (*r.require < 0) return Fail(at + "require must not be negative");
      rule.require = *r.require;
    }
    if (r.require_human) {
      if (*r.require_human < 0)
        return Fail(at + "require_human must not be negative");
      rule.require_human = *r.require_human;
    }
    rule.require_human_review_for_agents =
        r.require_human_review_for_agents.value;
    file.rules.push_back(std::move(rule));
  }
  return file;
}

}  // namespace vn::owners

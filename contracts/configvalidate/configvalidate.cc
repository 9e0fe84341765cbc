/*
 * Checks configuration files and turns each parser's outcome into a protobuf result with issues,
 * entry names and, on request, the parsed form. ValidateFiles sorts the inputs by path, runs
 * ValidateFileInternal on each and totals the issues in one response. The kind comes from the
 * caller or, when unspecified, from the path; failing that, a YAML file may be recognised by its
 * content as a single automation template. Parse failures pass through AddProblem, which derives
 * code and line from the message text, so both depend on how the parsers word their errors.
 */
#include "contracts/configvalidate/configvalidate.h"

#include <fmt/format.h>
#include <re2/re2.h>

#include <algorithm>
#include <charconv>

#include "contracts/automations/automations.h"
#include "contracts/configvalidate/convert.h"
#include "contracts/vornwellcfg/text.h"
#include "core/strings/strings.h"
#include "core/yaml/yaml.h"

namespace vn::configvalidate {
namespace {

using encoding::Quote;
using vornwellcfg::ReplaceAll;

const RE2& UnknownFieldRE() {
  static const RE2 re("field .+ not found in type ");
  return re;
}
// The "yaml:" must start the text or follow white space. "parse: yaml: bad indent" matches, while
// a file name in a message, as in "owners.yaml: bad rule", does not.
const RE2& YamlPrefixRE() {
  static const RE2 re(R"((^|\s)yaml:)");
  return re;
}
const RE2& LineRE() {
  static const RE2 re(R"(\bline (\d+):)");
  return re;
}

// Backslashes become slashes before cleaning, so "a\b.yaml" and "a/b.yaml" are treated alike. An
// empty or blank path stays empty and never reaches Clean.
std::string CleanSlashPath(std::string_view path) {
  std::string p = strings::Trim(ReplaceAll(path, "\\", "/"));
  return p.empty() ? "" : paths::Clean(p);
}

// Expects a cleaned path. Without a slash the whole string is the segment, and after a trailing
// slash the result would be empty.
std::string LastSegment(const std::string& p) {
  size_t s = p.rfind('/');
  return s == std::string::npos ? p : p.substr(s + 1);
}

// Everything except an explicit warning counts as an error, the unspecified value included.
cfgpb::ValidationSeverity ProblemSeverity(cfgpb::ValidationSeverity requested) {
  return requested == cfgpb::VALIDATION_SEVERITY_WARNING
             ? cfgpb::VALIDATION_SEVERITY_WARNING
             : cfgpb::VALIDATION_SEVERITY_ERROR;
}

// Path and kind are copied from the result, so both must be set on it before the first problem is
// added.
void AddProblem(cfgpb::FileValidationResult& r, std::string_view entry,
                const std::string& message,
                cfgpb::ValidationSeverity requested) {
  cfgpb::ValidationIssue* issue = r.add_issues();
  issue->set_path(r.path());
  issue->set_kind(r.kind());
  issue->set_entry(std::string(entry));
  issue->set_code(ClassifyErrorCode(message));
  issue->set_severity(ProblemSeverity(requested));
  issue->set_message(message);
  issue->set_line(ExtractLine(message));
  // Validity only ever goes from true to false here, so a later warning cannot undo an earlier
  // error.
  if (requested != cfgpb::VALIDATION_SEVERITY_WARNING) r.set_valid(false);
}

void CheckActionCaches(cfgpb::FileValidationResult& r, const std::string& label,
                       std::string_view entry,
                       const automations::BashAction* b) {
  // An automation or step without a bash action passes null. Actions that set runs_on are left
  // out, as the warning is about the container runner's user.
  if (b == nullptr || !b->runs_on.empty()) return;
  for (const auto& cache : b->cache) {
    for (const std::string& p : cache.paths) {
      std::string c = CleanSlashPath(p);
      // Compared after cleaning, and with the slash in the prefix: "/root" and "/root/.npm" are
      // reported, "/rootfs/cache" is not.
      if (c != "/root" && !c.starts_with("/root/")) continue;
      cfgpb::ValidationIssue* issue = r.add_issues();
      issue->set_path(r.path());
      issue->set_kind(r.kind());
      issue->set_entry(std::string(entry));
      issue->set_code("unwritable_cache_path");
      // Fixed as a warning whatever severity the caller asked for, and valid is left alone, so a
      // cache path cannot make a file invalid. The message quotes the path as written, not the
      // cleaned form.
      issue->set_severity(cfgpb::VALIDATION_SEVERITY_WARNING);
      issue->set_message(
          fmt::format("{}: cache path {} is under /root, which is not writable "
                      "by the container runner user (HOME=/home/runner); "
                      "use a workspace-relative path such as .cache/... or "
                      "/home/runner/.cache/...",
                      label, Quote(p)));
    }
  }
}

// Covers both places where a bash action can stand: the automation's own action and each of its
// steps. The label names the step, but the issue's entry stays the automation.
void CheckBashCacheWarnings(cfgpb::FileValidationResult& r,
                            std::string_view entry,
                            const automations::Automation& a) {
  CheckActionCaches(r, "automation " + std::string(entry), entry,
                    a.action.bash.get());
  for (const auto& step : a.action.steps) {
    CheckActionCaches(r, fmt::format("automation {}: step {}", entry, step.id),
                      entry, step.action.bash.get());
  }
}

// Call it once per result: entries are appended while the count is overwritten, so a second call
// would leave the two out of step.
void SetEntries(cfgpb::FileValidationResult& r,
                const std::vector<std::string>& entries) {
  for (const auto& e : entries) r.add_entries(e);
  r.set_entry_count(static_cast<int32_t>(entries.size()));
}

cfgpb::FileValidationResult ValidateFileInternal(
    std::string_view path, cfgpb::ConfigKind kind, std::string_view content,
    cfgpb::ValidationSeverity severity, bool include_parsed) {
  // A kind given by the caller is used even when the path suggests another. If neither the path
  // nor the content settles it, the kind stays unspecified and the switch ends in its default
  // branch.
  if (kind == cfgpb::CONFIG_KIND_UNSPECIFIED) {
    auto k = KindFromPath(path);
    if (k) {
      kind = *k;
    } else if (DetectStandaloneTemplate(path, content)) {
      return ValidateTemplateFile(path, content, severity, include_parsed);
    }
  }
  cfgpb::FileValidationResult r;
  r.set_path(std::string(path));
  r.set_kind(kind);
  r.set_valid(true);
  std::string folder = FolderFromConfigPath(path);
  // For errors that concern the whole file, hence the empty entry name. The branches return right
  // after it, so such a result has no entries and no parsed form.
  auto whole = [&](const Error& e) { AddProblem(r, "", e.Text(), severity); };
  switch (kind) {
    case cfgpb::CONFIG_KIND_AUTOMATIONS: {
      // Unlike the other kinds, this one can report problems and entries together: one bad
      // automation adds an issue under its name while those held in the parsed file are still
      // listed and converted.
      auto f = automations::ParsePartial(content);
      if (!f) {
        whole(f.error());
        return r;
      }
      for (const auto& p : f->problems)
        AddProblem(r, p.name, p.message, severity);
      std::vector<std::string> names;
      for (const auto& [name, a] : f->file.automations) names.push_back(name);
      SetEntries(r, names);
      for (const auto& [name, a] : f->file.automations)
        CheckBashCacheWarnings(r, name, a);
      if (include_parsed)
        *r.mutable_automations() = AutomationsToProto(f->file);
      return r;
    }
    case cfgpb::CONFIG_KIND_OWNERS: {
      auto f = owners::Parse(folder, content);
      if (!f) {
        whole(f.error());
        return r;
      }
      // A rule has no name here, so its paths joined with ", " identify it. A rule for "a" and "b"
      // becomes the single entry "a, b".
      std::vector<std::string> entries;
      for (const auto& rule : f->rules)
        entries.push_back(strings::Join(rule.paths, ", "));
      SetEntries(r, entries);
      if (include_parsed) *r.mutable_owners() = OwnersToProto(*f);
      return r;
    }
    case cfgpb::CONFIG_KIND_MERGE: {
      auto f = mergerules::Parse(folder, content);
      if (!f) {
        whole(f.error());
        return r;
      }
      std::vector<std::string> entries;
      // Optional, so it is listed only when the file sets it. It takes a place in the entry count
      // beside the rules.
      if (f->merge_on_submit)
        entries.push_back(
            fmt::format("merge_on_submit={}", *f->merge_on_submit));
      for (const auto& rule : f->rules)
        entries.push_back(strings::Join(rule.paths, ", "));
      SetEntries(r, entries);
      if (include_parsed) *r.mutable_merge() = MergeToProto(*f);
      return r;
    }
    case cfgpb::CONFIG_KIND_HOOKS: {
      auto f = hooks::Parse(folder, content);
      if (!f) {
        whole(f.error());
        return r;
      }
      std::vector<std::string> entries;
      for (const auto& h : f->hooks) entries.push_back(h.name);
      SetEntries(r, entries);
      if (include_parsed) *r.mutable_hooks() = HooksToProto(*f);
      return r;
    }
    case cfgpb::CONFIG_KIND_AGENT: {
      auto f = agentconfig::Parse(folder, content);
      if (!f) {
        whole(f.error());
        return r;
      }
      // Prefixes keep the sections apart in one flat list. A verify step without a name is listed
      // by its command, so run "make test" gives "verify:make test".
      std::vector<std::string> entries;
      for (const auto& g : f->guides) entries.push_back("guide:" + g);
      for (const auto& v : f->verify)
        entries.push_back("verify:" + (v.name.empty() ? v.run : v.name));
      for (const auto& s : f->skills) entries.push_back("skill:" + s);
      for (const auto& h : f->harnesses) entries.push_back("harness:" + h);
      if (f->mcp) entries.push_back("mcp");
      SetEntries(r, entries);
      if (include_parsed) *r.mutable_agent() = AgentToProto(*f);
      return r;
    }
    case cfgpb::CONFIG_KIND_SLICE: {
      std::string account, slice;
      if (auto mp = slicemanifest::ParseManifestPath(CleanSlashPath(path))) {
        account = mp->account;
        slice = mp->slice;
      } else {
        // The path is not a manifest path, which happens when the caller names the kind itself.
        // The account stays empty and the slice comes from the file name: "tmp/Foo.yaml" gives
        // "foo".
        slice = LastSegment(CleanSlashPath(path));
        if (slice.ends_with(".yaml")) slice.resize(slice.size() - 5);
        slice = strings::ToLower(slice);
      }
      auto f = slicemanifest::Parse(account, slice, content);
      if (!f) {
        whole(f.error());
        return r;
      }
      // A copy, so adding the mirror entry does not change the manifest that is converted below.
      std::vector<std::string> entries = f->paths;
      if (f->mirror) entries.push_back("mirror:" + f->mirror->url);
      SetEntries(r, entries);
      if (include_parsed) *r.mutable_slice() = SliceManifestToProto(*f);
      return r;
    }
    // Reached for an unspecified kind and for values without a case. The issue is built by hand
    // because AddProblem would derive its code from the message instead of using
    // "unsupported_config", so valid has to be cleared here as well.
    default: {
      cfgpb::ValidationIssue* issue = r.add_issues();
      issue->set_path(r.path());
      issue->set_kind(kind);
      issue->set_code("unsupported_config");
      issue->set_severity(ProblemSeverity(severity));
      issue->set_message(
          fmt::format("unsupported config file {} (supported under .vornwell/: "
                      "agent.yaml, automations.yaml, hooks.yaml, "
                      "owners.yaml, merge.yaml, slices/<slice>.yaml)",
                      Quote(path)));
      if (severity != cfgpb::VALIDATION_SEVERITY_WARNING) r.set_valid(false);
      return r;
    }
  }
}

}  // namespace

// Gives the folder a config file applies to, with a leading slash: "a/b/.vornwell/owners.yaml"
// gives "/a/b", and ".vornwell/owners.yaml" gives "/". The .vornwell directory is dropped only
// when it is the file's direct parent.
std::string FolderFromConfigPath(std::string_view path) {
  std::string c = CleanSlashPath(path);
  if (c.empty() || c == "." || c == "/") return "/";
  std::string parent = vornwellcfg::ParentPath(c);
  if (LastSegment(parent) == ".vornwell")
    parent = vornwellcfg::ParentPath(parent);
  if (parent.empty() || parent == "." || parent == "/") return "/";
  return parent.starts_with("/") ? parent : "/" + parent;
}

// The views point at string literals, so they stay valid for the life of the program.
std::string_view KindName(cfgpb::ConfigKind kind) {
  switch (kind) {
    case cfgpb::CONFIG_KIND_AUTOMATIONS:
      return "automations";
    case cfgpb::CONFIG_KIND_OWNERS:
      return "owners";
    case cfgpb::CONFIG_KIND_MERGE:
      return "merge";
    case cfgpb::CONFIG_KIND_HOOKS:
      return "hooks";
    case cfgpb::CONFIG_KIND_AGENT:
      return "agent";
    case cfgpb::CONFIG_KIND_SLICE:
      return "slice";
    default:
      return "unknown";
  }
}

std::optional<cfgpb::ConfigKind> KindFromPath(std::string_view path) {
  std::string c = CleanSlashPath(path);
  if (c.empty() || c == "." || c == "/") return std::nullopt;
  // Tested first because manifests lie in a slices directory below .vornwell, so the parent test
  // that follows would turn them away.
  if (slicemanifest::IsManifestPath(c)) return cfgpb::CONFIG_KIND_SLICE;
  std::string parent = vornwellcfg::ParentPath(c);
  if (LastSegment(parent) != ".vornwell") return std::nullopt;
  std::string name = LastSegment(c);
  // Names are matched exactly, so other letter case or a ".yml" ending gives no kind.
  if (name == "automations.yaml") return cfgpb::CONFIG_KIND_AUTOMATIONS;
  if (name == "owners.yaml") return cfgpb::CONFIG_KIND_OWNERS;
  if (name == "merge.yaml") return cfgpb::CONFIG_KIND_MERGE;
  if (name == "hooks.yaml") return cfgpb::CONFIG_KIND_HOOKS;
  if (name == "agent.yaml") return cfgpb::CONFIG_KIND_AGENT;
  return std::nullopt;
}

// The path tests run first, so content is parsed only for a YAML file outside .vornwell. A file
// that does not parse is simply not a template, and no error is reported from here.
bool DetectStandaloneTemplate(std::string_view path, std::string_view content) {
  std::string c = CleanSlashPath(path);
  if (c.empty() || c == "." || c == "/") return false;
  std::string name = LastSegment(c);
  size_t dot = name.rfind('.');
  std::string ext =
      dot == std::string::npos ? "" : strings::ToLower(name.substr(dot));
  if (ext != ".yaml" && ext != ".yml") return false;
  // An unknown file anywhere below .vornwell is thus reported as unsupported instead of being
  // taken for a template.
  for (const std::string& seg : strings::Split(c, '/')) {
    if (seg == ".vornwell") return false;
  }
  auto doc = yaml::Parse(content);
  if (!doc) return false;
  const yaml::Node* root = yaml::Content(doc->get());
  if (root == nullptr || root->kind != yaml::Kind::kMapping) return false;
  bool version = false, action = false;
  // A mapping's children alternate between key and value, so "version" and "action" with their
  // values make four children with the keys at 0 and 2. The bound i + 1 means a key is read only
  // when its value is there.
  for (size_t i = 0; i + 1 < root->children.size(); i += 2) {
    const yaml::Node* k = root->children[i];
    if (k->kind != yaml::Kind::kScalar) return false;
    const std::string& key = k->value;
    if (key == "version") version = true;
    if (key == "action") action = true;
    // These top-level keys belong to whole config files, so one of them rules a template out even
    // when version and action are present.
    if (key == "automations" || key == "checks" || key == "hooks" ||
        key == "owners" || key == "rules")
      return false;
  }
  return version && action;
}

// Templates have no kind of their own: the result is reported as automations, with a single entry
// named after the file.
cfgpb::FileValidationResult ValidateTemplateFile(
    std::string_view path, std::string_view content,
    cfgpb::ValidationSeverity severity, bool include_parsed) {
  cfgpb::FileValidationResult r;
  r.set_path(std::string(path));
  r.set_kind(cfgpb::CONFIG_KIND_AUTOMATIONS);
  r.set_valid(true);
  std::string name = LastSegment(CleanSlashPath(path));
  // Only the last extension goes: "ci/lint.yaml" gives "lint" and "a.b.yaml" gives "a.b". A file
  // called just ".yaml" leaves nothing, and the fallback name below applies.
  if (size_t dot = name.rfind('.'); dot != std::string::npos) name.resize(dot);
  if (name.empty() || name == "." || name == "/") name = "template";
  auto t = automations::ParseTemplate(content);
  if (!t) {
    AddProblem(r, name, t.error().Text(), severity);
    return r;
  }
  SetEntries(r, {name});
  CheckBashCacheWarnings(r, name, *t);
  // Wrapped in a file with one automation so that AutomationsToProto serves both cases.
  if (include_parsed) {
    automations::File f;
    f.automations[name] = *t;
    *r.mutable_automations() = AutomationsToProto(f);
  }
  return r;
}

cfgpb::ValidateConfigResponse ValidateFiles(
    const std::vector<cfgpb::ConfigFileInput>& inputs,
    cfgpb::ValidationSeverity severity, bool include_parsed) {
  // Sorts pointers to avoid copying file contents; they stay valid because inputs is not changed.
  // The stable sort keeps inputs with equal paths in the caller's order, and the results follow
  // the sorted order.
  std::vector<const cfgpb::ConfigFileInput*> sorted;
  for (const auto& in : inputs) sorted.push_back(&in);
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](auto* a, auto* b) { return a->path() < b->path(); });
  cfgpb::ValidateConfigResponse resp;
  resp.set_schema_version("v1");
  int32_t errors = 0, warnings = 0;
  for (const auto* in : sorted) {
    cfgpb::FileValidationResult r = ValidateFileInternal(
        in->path(), in->kind(), in->content(), severity, include_parsed);
    // Each issue is copied into the response's flat list before r is moved into files below,
    // because r may not be read after the move.
    for (const auto& issue : r.issues()) {
      *resp.add_issues() = issue;
      (issue.severity() == cfgpb::VALIDATION_SEVERITY_WARNING ? warnings
                                                              : errors)++;
    }
    *resp.add_files() = std::move(r);
  }
  resp.set_error_count(errors);
  resp.set_warning_count(warnings);
  // Depends on error issues alone, so a response with nothing but warnings is valid.
  resp.set_valid(errors == 0);
  return resp;
}

std::string ClassifyErrorCode(std::string_view message) {
  if (RE2::PartialMatch(message, UnknownFieldRE())) return "unknown_field";
  std::string low = strings::ToLower(message);
  // These tests use the lower-case copy, so "Unmarshal" is found too, while "EOF" is compared in
  // the message as written. Whatever matches none of them is a schema error.
  if (RE2::PartialMatch(low, YamlPrefixRE()) ||
      low.find("unmarshal") != std::string::npos ||
      low.find("yaml alias") != std::string::npos ||
      low.find("yaml node count") != std::string::npos ||
      message.ends_with(": EOF") || strings::Trim(message) == "EOF") {
    return "syntax_error";
  }
  return "schema_error";
}

int ExtractLine(std::string_view message) {
  std::string digits;
  if (!RE2::PartialMatch(message, LineRE(), &digits)) return 0;
  int n = 0;
  auto [end, ec] =
      std::from_chars(digits.data(), digits.data() + digits.size(), n);
  if (ec != std::errc() || end != digits.data() + digits.size() || n <= 0)
    return 0;
  return n;
}

}  // namespace vn::configvalidate

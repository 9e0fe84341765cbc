/*
 * Turns the YAML of a folder's merge file into checked rules, finds the rule that governs a path,
 * and merges three texts by counting lines. Parse decodes into raw structs shaped like the YAML,
 * then hands each rule to ParseRule; the first refusal ends the parse, so a returned File holds
 * checked rules alone. Lookups by path go through File::MatchRule, which cuts off the folder and
 * tries the rules in file order. MatchRule returns a pointer into the File, while
 * LookupRuleWithResolver copies the rule out. MergeUnion shares nothing with the rules and works
 * on plain text.
 */
#include "contracts/mergerules/mergerules.h"

#include <fmt/format.h>

#include <map>
#include <set>

#include "contracts/vornwellcfg/open.h"
#include "contracts/vornwellcfg/text.h"
#include "core/glob/glob.h"
#include "core/strings/strings.h"
#include "core/yaml/decode.h"

namespace vn::mergerules {
namespace {

using encoding::Quote;

// The record name is part of what users read: an unknown key is reported as not found in type
// mergerules.rawRule, and the tests compare that text word for word.
struct RawRule {
  std::vector<std::string> paths;
  std::string merge;
  std::vector<std::string> recheck;
  std::string command;
  std::string check;
  bool recheck_on_base_change = false;
  static const yaml::Record<RawRule>& YamlRecord() {
    static const yaml::Record<RawRule> r{
        "mergerules.rawRule",
        {yaml::F("paths", &RawRule::paths), yaml::F("merge", &RawRule::merge),
         yaml::F("recheck", &RawRule::recheck),
         yaml::F("command", &RawRule::command),
         yaml::F("check", &RawRule::check),
         yaml::F("recheck_on_base_change", &RawRule::recheck_on_base_change)}};
    return r;
  }
};

struct RawFile {
  int version = 0;
  // Optional, so that a file without the key can be told from one that says false; Parse passes
  // the difference on untouched.
  std::optional<bool> merge_on_submit;
  std::vector<RawRule> rules;
  static const yaml::Record<RawFile>& YamlRecord() {
    static const yaml::Record<RawFile> r{
        "mergerules.rawFile",
        {yaml::F("version", &RawFile::version),
         yaml::F("merge_on_submit", &RawFile::merge_on_submit),
         yaml::F("rules", &RawFile::rules)}};
    return r;
  }
};

constexpr std::string_view kPlainStrategies[] = {
    "ast", "line", "fail", "union", "newest", "ours", "recheck"};

// n counts from one and serves only the error messages. The checks run in a fixed order and the
// first failure is returned, so a rule with several mistakes reports one at a time.
Result<Rule> ParseRule(int n, const RawRule& raw) {
  if (raw.paths.empty())
    return Fail(fmt::format("rule {}: paths is required", n));
  for (const std::string& glob : raw.paths) {
    // MatchesRel sees paths after the folder and its slash are cut off, so patterns are relative
    // too and one such as /abs is refused.
    if (!glob::ValidPattern(glob) || glob.starts_with("/")) {
      return Fail(fmt::format(
          "rule {}: invalid pattern {} (relative globs such as **/go.sum)", n,
          Quote(glob)));
    }
  }
  Rule rule;
  rule.paths = raw.paths;
  rule.recheck_on_base_change = raw.recheck_on_base_change;
  std::string merge = strings::Trim(raw.merge);
  rule.command = strings::Trim(raw.command);
  rule.check = strings::Trim(raw.check);
  if (rule.command.find('\0') != std::string::npos)
    return Fail(fmt::format("rule {}: command contains NUL byte", n));
  bool plain = false;
  // The value was trimmed but not lower-cased: " union " is accepted and "Union" is refused.
  for (std::string_view s : kPlainStrategies) plain = plain || merge == s;
  if (plain || merge == "regenerate") {
    rule.strategy = merge;
  } else if (merge.starts_with("regenerate:")) {
    // 11 is the length of "regenerate:". For "regenerate: build" the rest is " build", which trims
    // to the check name build.
    std::string name = strings::Trim(std::string_view(merge).substr(11));
    if (name.empty())
      return Fail(fmt::format(
          "rule {}: merge {} must name a check after regenerate:", n,
          Quote(raw.merge)));
    // Naming the check in both places is accepted as long as the two names agree.
    if (!rule.check.empty() && rule.check != name) {
      return Fail(fmt::format("rule {}: merge {} conflicts with check {}", n,
                              Quote(raw.merge), Quote(rule.check)));
    }
    // The short form is folded into the plain strategy plus a check, so the test below and later
    // readers compare against one word.
    rule.strategy = "regenerate";
    rule.check = name;
  } else {
    return Fail(
        fmt::format("rule {}: merge must be ast, line, fail, union, newest, "
                    "ours, recheck, regenerate, or regenerate:<check>, not {}",
                    n, Quote(raw.merge)));
  }
  // A command or a check has meaning for regenerate alone. That strategy needs at least one of
  // them and may carry both.
  if (rule.strategy != "regenerate") {
    if (!rule.command.empty())
      return Fail(fmt::format(
          "rule {}: command is only supported with merge: regenerate", n));
    if (!rule.check.empty()) {
      return Fail(
          fmt::format("rule {}: check is only supported with merge: regenerate "
                      "(use recheck: [...] for verification checks)",
                      n));
    }
  } else if (rule.command.empty() && rule.check.empty()) {
    return Fail(
        fmt::format("rule {}: merge regenerate requires command, check, or "
                    "merge: regenerate:<check>",
                    n));
  }
  std::set<std::string> seen;
  for (const std::string& entry : raw.recheck) {
    std::string name = strings::Trim(entry);
    if (name.empty())
      return Fail(fmt::format(
          "rule {}: recheck entries must be non-empty check names", n));
    // insert reports false for a name already seen, so the first position of each name is kept.
    // Because names are trimmed first, [lint, " lint ", test] becomes lint, test.
    if (seen.insert(name).second) rule.recheck.push_back(name);
  }
  return rule;
}

}  // namespace

Result<File> Parse(std::string_view folder, std::string_view bytes) {
  const std::string name = vornwellcfg::ConfigFileName(folder, kFileName);
  RawFile raw;
  // Read in known-keys mode under the alias limits: this file also arrives from
  // the server's commits during a sync.
  VN_CHECK_OK(vornwellcfg::OpenConfigFile(name, bytes, raw));
  File file;
  file.dir = std::string(folder);
  file.merge_on_submit = raw.merge_on_submit;
  for (size_t i = 0; i < raw.rules.size(); i++) {
    VN_TRY(rule, ParseRule(static_cast<int>(i + 1), raw.rules[i]));
    file.rules.push_back(std::move(rule));
  }
  return file;
}

bool Rule::MatchesRel(std::string_view rel) const {
  for (const std::string& glob : paths) {
    // The first test asks whether matching worked at all, the second whether it matched; a pattern
    // that fails to evaluate counts as no match.
    auto m = glob::Match(glob, rel);
    if (m && *m) return true;
  }
  return false;
}

// The pointer refers to an element of rules, so it holds only while this File lives and its rules
// are not changed.
const Rule* File::MatchRule(std::string_view path) const {
  std::string_view d = dir;
  if (d.ends_with("/")) d.remove_suffix(1);
  // Exactly one slash ends the prefix whether dir is "/acme" or "/acme/", which keeps
  // "/acmeother/x" out. For dir "/" the prefix is "/" and every rooted path is inside.
  std::string prefix = std::string(d) + "/";
  if (!path.starts_with(prefix)) return nullptr;
  std::string_view rel = path.substr(prefix.size());
  for (const Rule& rule : rules) {
    if (rule.MatchesRel(rel)) return &rule;
  }
  return nullptr;
}

std::optional<Strategy> File::Match(std::string_view path) const {
  const Rule* r = MatchRule(path);
  if (r == nullptr) return std::nullopt;
  return r->strategy;
}

bool File::HasBaseChangeRecheck() const {
  for (const Rule& r : rules) {
    if (r.recheck_on_base_change) return true;
  }
  return false;
}

const Rule* File::MatchBaseChangeRecheck(std::string_view path) const {
  const Rule* r = MatchRule(path);
  // The flag is read from the first matching rule only. A later rule that has the flag is not
  // tried, so HasBaseChangeRecheck can be true while this gives null for a path.
  return r != nullptr && r->recheck_on_base_change ? r : nullptr;
}

Result<std::optional<MatchedRule>> LookupRuleWithResolver(
    const Context& ctx, FileResolver& resolver, const std::string& tree_id,
    std::string_view account, std::string_view path) {
  VN_TRY(found, resolver.Nearest(ctx, tree_id, account, path));
  if (!found.ok || found.value == nullptr) return std::optional<MatchedRule>();
  const Rule* rule = found.value->MatchRule(path);
  if (rule == nullptr) return std::optional<MatchedRule>();
  // Folder and rule are copied, so the result does not depend on how long the resolver keeps its
  // File.
  return std::optional<MatchedRule>(MatchedRule{found.value->dir, *rule});
}

Result<std::optional<MatchedRule>> LookupRule(std::string_view path,
                                              const ReadFunc& read) {
  // The resolver lives for this call alone, which is why its reader may capture read by reference.
  FileResolver resolver(
      std::string(kFileName),
      [&read](const Context&, const std::string&,
              const std::string& config_path) { return read(config_path); },
      [](const std::string& folder,
         const std::string& bytes) -> Result<FileResolver::Parsed> {
        VN_TRY(file, Parse(folder, bytes));
        return std::make_shared<const File>(std::move(file));
      });
  return LookupRuleWithResolver(Context::Background(), resolver, "", "", path);
}

std::vector<std::string> SplitLines(std::string_view text) {
  // Line ends are converted before the final ones are removed; the other way round, "a\r\n\r\n"
  // would keep a stray CR at its end.
  std::string s = vornwellcfg::ReplaceAll(text, "\r\n", "\n");
  while (!s.empty() && s.back() == '\n') s.pop_back();
  if (s.empty()) return {};
  return strings::Split(s, '\n');
}

// Repeated lines are kept as often as the sides have them: a blank line or a
// closing brace that appears many times is content, not a duplicate to fold
// away. Counts per line decide: a line the local side deleted from the base
// (base count above local count) is dropped from the remote side that many
// times, and a line the local side added (local count above base count) is
// appended as often as the remote side has not added it too.
std::string MergeUnion(std::string_view base, std::string_view local,
                       std::string_view remote) {
  std::vector<std::string> b = SplitLines(base), l = SplitLines(local),
                           r = SplitLines(remote);
  std::map<std::string, int> nb, nl, nr;
  for (const auto& s : b) nb[s]++;
  for (const auto& s : l) nl[s]++;
  for (const auto& s : r) nr[s]++;
  // Looks up with find because operator[] would insert missing lines and cannot be used on a const
  // map.
  auto count = [](const std::map<std::string, int>& m, const std::string& s) {
    auto it = m.find(s);
    return it == m.end() ? 0 : it->second;
  };
  std::vector<std::string> out;
  std::map<std::string, int> to_drop;
  for (const auto& [line, n] : nb) {
    // With "}" twice in the base and once locally, deleted is 1: the loop below skips the first
    // "}" of the remote side and keeps the second.
    int deleted = n - count(nl, line);
    if (deleted > 0) to_drop[line] = deleted;
  }
  for (const std::string& line : r) {
    auto it = to_drop.find(line);
    if (it != to_drop.end() && it->second > 0) {
      it->second--;
      continue;
    }
    out.push_back(line);
  }
  std::map<std::string, int> to_add;
  for (const auto& [line, n] : nl) {
    int local_added = n - count(nb, line);
    // Remote deletions are held at zero so they don't count as additions owed. With x twice in the
    // base, three times locally and once remotely, local_added is 1 and remote_added 0, not -1, so
    // one x is appended and the result has two.
    int remote_added = std::max(0, count(nr, line) - count(nb, line));
    if (local_added - remote_added > 0)
      to_add[line] = local_added - remote_added;
  }
  // Walking the local lines again, not the map, gives the additions in local order. They go after
  // all remote lines, not back to their local place: base a b, local a b c and remote a b d give a
  // b d c.
  for (const std::string& line : l) {
    auto it = to_add.find(line);
    if (it != to_add.end() && it->second > 0) {
      it->second--;
      out.push_back(line);
    }
  }
  if (out.empty()) return "";
  std::string merged;
  for (const std::string& line : out) {
    merged += line;
    merged += '\n';
  }
  return merged;
}

}  // namespace vn::mergerules

// .vornwell/merge.yaml: how conflicts on a folder's paths are merged. Parsing
// and checking of the file, the lookup of the rule for a path (the nearest file
// above it, then its first matching rule), base-change rechecks and the union
// merge.
#ifndef VN_CONTRACTS_MERGERULES_MERGERULES_H_
#define VN_CONTRACTS_MERGERULES_MERGERULES_H_

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "contracts/vornwellcfg/resolver.h"
#include "core/base/context.h"
#include "core/base/error.h"

namespace vn::mergerules {

// "ast", "line", "fail", "union", "newest", "ours", "recheck" or "regenerate".
using Strategy = std::string;

inline constexpr std::string_view kFileName = ".vornwell/merge.yaml";

struct Rule {
  std::vector<std::string>
      paths;  // globs as written, relative to the file's folder
  Strategy strategy;
  std::vector<std::string> recheck;  // trimmed, without repeats
  std::string command;
  std::string check;  // for "regenerate:<check>", that check
  bool recheck_on_base_change = false;

  // Whether any glob matches a path relative to the rule's folder.
  bool MatchesRel(std::string_view rel) const;
};

struct File {
  std::string dir;  // the folder holding .vornwell, as given to Parse
  std::optional<bool> merge_on_submit;
  std::vector<Rule> rules;

  // The first rule with a glob matching path, which must be in the form of dir
  // (account-rooted, leading "/"); nothing is cleaned here.
  const Rule* MatchRule(std::string_view path) const;
  std::optional<Strategy> Match(std::string_view path) const;
  bool HasBaseChangeRecheck() const;
  // The rule MatchRule finds, only when it has recheck_on_base_change.
  const Rule* MatchBaseChangeRecheck(std::string_view path) const;
};

struct MatchedRule {
  std::string dir;
  Rule rule;
};

Result<File> Parse(std::string_view folder, std::string_view bytes);

using FileResolver = vornwellcfg::Resolver<File>;

// The rule for path from the nearest merge.yaml above it; nullopt when none
// applies. A nearer file without a matching rule ends the lookup.
Result<std::optional<MatchedRule>> LookupRuleWithResolver(
    const Context& ctx, FileResolver& resolver, const std::string& tree_id,
    std::string_view account, std::string_view path);

// A lookup with a fresh resolver: read gets each candidate config path and
// returns its bytes, or found false.
using ReadFunc = std::function<Result<vornwellcfg::ConfigFile>(
    const std::string& config_path)>;
Result<std::optional<MatchedRule>> LookupRule(std::string_view path,
                                              const ReadFunc& read);

// Lines: CR LF read as LF, final LFs dropped; no lines for empty text.
std::vector<std::string> SplitLines(std::string_view text);

// The union of three versions: the remote lines in their order, less the
// copies the local side deleted from the base, then the copies of lines the
// local side added beyond those the remote side added too. Lines are counted,
// so a line repeated on purpose keeps its repeats; LF ends.
std::string MergeUnion(std::string_view base, std::string_view local,
                       std::string_view remote);

}  // namespace vn::mergerules

#endif  // VN_CONTRACTS_MERGERULES_MERGERULES_H_

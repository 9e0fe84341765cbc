// What the tests of the brace-language recognisers share: the keys a file
// declares (members qualified by their containers, as the validator counts
// them) and a table of three-way merges through the structural dispatch.
#ifndef VN_CONTRACTS_MERGE_KINDS_BRACE_BRACE_LANGS_TESTING_H_
#define VN_CONTRACTS_MERGE_KINDS_BRACE_BRACE_LANGS_TESTING_H_

#include <gtest/gtest.h>

#include <any>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "contracts/merge/kinds/brace/brace_parse.h"
#include "contracts/merge/kinds/brace/brace_rules.h"
#include "contracts/merge/kinds/brace/brace_syntax.h"
#include "contracts/merge/merge.h"

namespace vn::merge::brace::testing_keys {

inline void Walk(const std::vector<systemsDecl>& decls, const Profile& p,
                 const std::string& prefix, int depth,
                 std::vector<std::string>& out) {
  for (const systemsDecl& d : decls) {
    std::string name = prefix.empty() ? d.key : prefix + "::" + d.key;
    out.push_back(name);
    const auto* m = std::any_cast<ContainerMeta>(&d.meta);
    if (m == nullptr || depth > 8) continue;
    std::optional<ParsedBody> b = ParseContainerBody(*m, p);
    if (!b) {
      out.push_back(name + "::<body fails>");
      continue;
    }
    Walk(b->members, p, name, depth + 1, out);
  }
}

// Every key of a file, members as "container::member", or "<fails>".
inline std::vector<std::string> Keys(std::string_view ext,
                                     std::string_view src) {
  std::optional<Profile> p = ProfileForExt(ext);
  ParsedFile f;
  if (!p || ParseFile(src, *p, f) != ParseStatus::kOk) return {"<fails>"};
  std::vector<std::string> out;
  Walk(f.decls, *p, "", 0, out);
  return out;
}

struct MergeCase {
  std::string name;
  std::string base, ours, theirs;
  std::optional<std::string> want;  // nullopt: refused
};

// Each case through the dispatch (merger and validation) under path.
inline void RunMerges(std::string_view path,
                      const std::vector<MergeCase>& cases) {
  for (const MergeCase& c : cases) {
    std::optional<std::string> got =
        TryAutoMerge(path, c.base, c.ours, c.theirs);
    EXPECT_EQ(got, c.want) << c.name;
  }
}

}  // namespace vn::merge::brace::testing_keys

#endif  // VN_CONTRACTS_MERGE_KINDS_BRACE_BRACE_LANGS_TESTING_H_

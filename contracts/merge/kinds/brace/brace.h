// The brace-language merge engine: one merger for Kotlin, Swift, Dart, Scala,
// PHP, Solidity, Gleam, QML, SystemVerilog and devicetree sources, driven by
// a profile per file extension (the character-level rules) and a declaration
// recogniser per language (the keys of top-level declarations and members).
// This header holds the merge's entry points and what the driver and the
// validation share; the engine's types stand by concern in brace_syntax.h
// (profiles, tokens, the lexer and the token utilities), brace_rules.h (the
// recognisers) and brace_parse.h (imports, the file split, container bodies).
//
// The engine's phases stand one per file:
//   brace_profiles.cc  the profile table and the recogniser table
//   brace_lex.cc       the lexer
//   brace_tokens.cc    the token utilities every parser shares
//   brace_imports.cc   import statements
//   brace_split.cc     file split, header, container bodies
//   brace_import_merge.cc  the import set merge
//   brace_decls.cc     declaration lists, container merge
//   brace_validate.cc  validation
//   brace.cc           merge driver, the dispatch row
//   brace_<lang>.cc    one recogniser per language
#ifndef VN_CONTRACTS_MERGE_KINDS_BRACE_BRACE_H_
#define VN_CONTRACTS_MERGE_KINDS_BRACE_BRACE_H_

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "contracts/merge/common/keyed_decls.h"
#include "contracts/merge/common/source.h"
#include "contracts/merge/kind_table.h"
#include "contracts/merge/kinds/brace/brace_parse.h"
#include "contracts/merge/kinds/brace/brace_syntax.h"

namespace vn::merge::brace {

// The merged import section of three parsed versions, or nullopt when the
// sides' imports cannot be merged as a set. Where the section is written
// again from the merged set (both sides changed it), rebuilt holds that set.
std::optional<std::string> MergeImports(
    const ParsedFile& base, const ParsedFile& ours, const ParsedFile& theirs,
    std::optional<std::vector<ImportSpec>>* rebuilt = nullptr);
// Whether two lists hold the same imports, each key once.
bool SameImportSets(const std::vector<ImportSpec>& a,
                    const std::vector<ImportSpec>& b);
// The merge and the validation of one file, by extension.
std::optional<std::string> MergeFile(std::string_view ext,
                                     std::string_view base,
                                     std::string_view ours,
                                     std::string_view theirs);
// The reason a merged text is unsound, or nullopt when it is accepted.
std::optional<std::string> ValidateMergedFile(std::string_view ext,
                                              std::string_view base,
                                              std::string_view ours,
                                              std::string_view theirs,
                                              std::string_view merged);

// Shared by the merge driver and the validation.
namespace driver_impl {

// Containers nest at most this deep before the merge and the count stop
// descending; the lexer's bracket limit bounds it already.
constexpr int kMaxContainerDepth = 64;

// How often each declaration key occurs in a parsed file.
using Counts = std::unordered_map<std::string, int>;
Counts CountsOf(const ParsedFile& f);
// The smallest name the merged text declares more than once and more often
// than base, or nullopt.
std::optional<std::string> NewDuplicate(const Counts& base,
                                        const Counts& merged);
// The merge of base's declaration list with two sides' (nullopt when they
// conflict); containers changed on both sides are merged member by member,
// depth containers deep already.
std::optional<std::vector<systemsDecl>> MergeDeclLists(
    const Profile& p, const std::vector<systemsDecl>& b,
    const std::vector<systemsDecl>& o, const std::vector<systemsDecl>& t,
    int depth);
// The members of a container declaration, for MovedAgainstEditDeep.
MembersFunc ContainerMembers(const Profile& p);
// The blank lines base and the sides set before each of their declarations
// (or of one container's members), read once from the lists and where each
// stands.
struct VersionGaps {
  VersionGaps(const std::vector<systemsDecl>& bd,
              const std::vector<systemsDecl>& od,
              const std::vector<systemsDecl>& td,
              const std::vector<MemberPlace>& bp,
              const std::vector<MemberPlace>& op,
              const std::vector<MemberPlace>& tp);
  NeighbourGaps<int> b, o, t;
};
// The blank lines to write before merged[i]: those base or a side set
// between it and the declaration before it (a side's change wins), else
// those it had in the version it comes from; nullopt where the two sides
// set them apart differently or no version has it.
std::optional<int> GapBefore(const std::vector<systemsDecl>& merged, size_t i,
                             const VersionGaps& v);
// The blank lines between each of a file's top-level declarations and the
// one before it.
std::vector<MemberPlace> TopLevelPlaces(const ParsedFile& f);
// Whether merged is the text this thread's MergeFile last returned for base
// and ext (judged as the validation would when it was made).
bool JustMerged(std::string_view ext, std::string_view base,
                std::string_view merged);

}  // namespace driver_impl
}  // namespace vn::merge::brace

#endif  // VN_CONTRACTS_MERGE_KINDS_BRACE_BRACE_H_

// The structural merge of one file: its kind is told from its name and
// extension, the three versions (base, ours, theirs) go to that kind's
// merger, and a merged result is accepted only when it passes the
// validation of that kind. Pure: no files, no state, callable from many
// threads.
#ifndef VN_CONTRACTS_MERGE_MERGE_H_
#define VN_CONTRACTS_MERGE_MERGE_H_

#include <optional>
#include <string>
#include <string_view>

#include "contracts/merge/kind_table.h"

namespace vn::merge {

// The kind of a path: exact names, lower-case names, then the last
// extension; nullopt for a file no merger takes.
std::optional<FileKind> ClassifyMergePath(std::string_view path);
// Whether a file is JSON with comments, by its normalised path and its
// lower-case base name.
bool isJSONCPath(std::string_view normalized_path, std::string_view lower_base);
// The mergers and validators of every kind.
const KindTable& BuiltinKinds();

// Why no structural merge takes these sides of a file of a known kind ("over
// 4 MiB", "nested deeper than 256 levels"); nullopt when nothing stands in
// its way.
std::optional<std::string> StructuralBound(std::string_view path,
                                           std::string_view base,
                                           std::string_view ours,
                                           std::string_view theirs);

// The side that is the merge already, when one is: both sides alike, one
// left as base, or one that holds every change of the other (the other
// stands on a shortest line edit from base to it). TryAutoMerge
// answers it byte for byte, not as the file's kind would write it again: a
// kind's layout would rewrite lines that no side touched.
std::optional<std::string_view> SideThatIsTheMerge(std::string_view base,
                                                   std::string_view ours,
                                                   std::string_view theirs);

// The merged content, or nullopt when no merger takes the file, the sides
// are past the bound (StructuralBound), the merger
// refuses, the result fails validation or conservation, or the merger
// answered an empty file for inputs that are not all empty. Where a side is
// the merge already (SideThatIsTheMerge) that side is answered byte for
// byte, and no merger runs; it passes the same validation and rules.
std::optional<std::string> TryAutoMerge(std::string_view path,
                                        std::string_view base,
                                        std::string_view ours,
                                        std::string_view theirs);
// The dispatch alone: what the chosen merger answers, unvalidated.
std::optional<std::string> tryAutoMergeRaw(std::string_view path,
                                           std::string_view base,
                                           std::string_view ours,
                                           std::string_view theirs);
// Whether a merged result keeps the file sound against its base; sides past
// the bound are not read, and any result is valid for them.
Verdict ValidateMerged(std::string_view path, std::string_view base,
                       std::string_view ours, std::string_view theirs,
                       std::string_view merged);
// Whether a merged result keeps the conservation rule of every clean merge
// (common/conserve.h), the lines the file's kind renders compared in their
// rendered form. TryAutoMerge takes no result that breaks it; a file of no
// known kind is compared line by line as it stands.
Verdict ValidateConserved(std::string_view path, std::string_view base,
                          std::string_view ours, std::string_view theirs,
                          std::string_view merged);
// Whether a merged result keeps the rules TryAutoMerge holds every clean
// result to: the conservation rule, the placement rule (common/placement.h)
// that each side's additions stand between the lines that bracketed them in
// that side, and the rule (common/gaps.h) that the blank lines between lines
// no side moved apart are base's or the changing side's.
Verdict ValidateRules(std::string_view path, std::string_view base,
                      std::string_view ours, std::string_view theirs,
                      std::string_view merged);

// The same with another table (tests put fakes in it).
std::optional<std::string> StructuralBoundWith(const KindTable& table,
                                               std::string_view path,
                                               std::string_view base,
                                               std::string_view ours,
                                               std::string_view theirs);
std::optional<std::string> TryAutoMergeWith(const KindTable& table,
                                            std::string_view path,
                                            std::string_view base,
                                            std::string_view ours,
                                            std::string_view theirs);
std::optional<std::string> TryAutoMergeRawWith(const KindTable& table,
                                               std::string_view path,
                                               std::string_view base,
                                               std::string_view ours,
                                               std::string_view theirs);
Verdict ValidateMergedWith(const KindTable& table, std::string_view path,
                           std::string_view base, std::string_view ours,
                           std::string_view theirs, std::string_view merged);
Verdict ValidateConservedWith(const KindTable& table, std::string_view path,
                              std::string_view base, std::string_view ours,
                              std::string_view theirs, std::string_view merged);
Verdict ValidateRulesWith(const KindTable& table, std::string_view path,
                          std::string_view base, std::string_view ours,
                          std::string_view theirs, std::string_view merged);

}  // namespace vn::merge

#endif  // VN_CONTRACTS_MERGE_MERGE_H_

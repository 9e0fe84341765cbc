// The keyed declaration merge shared by the source-language mergers: three
// ordered lists of keyed declarations or members (base, ours, theirs) merge
// into one, with the base order as the backbone and each side's additions
// kept beside the declaration they followed.
#ifndef VN_CONTRACTS_MERGE_COMMON_KEYED_DECLS_H_
#define VN_CONTRACTS_MERGE_COMMON_KEYED_DECLS_H_

#include <any>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vn::merge {

// One declaration or member of one side, as a language parser built it.
struct systemsDecl {
  std::string key;                   // unique within one side's list
  std::vector<std::string> symbols;  // names it defines; empty ones ignored
  std::string src;                   // its text, attached comments included
  std::string normSrc;  // two records are the same when these are equal
  int start = 0;        // offsets of src in its side's text, carried through
  int end = 0;
  std::any meta;  // a container's own record, for the callback
};

// Merges a base declaration that both sides changed differently; nullopt
// refuses.
using bothChangedFunc = std::function<std::optional<systemsDecl>(
    const systemsDecl& base, const systemsDecl& ours,
    const systemsDecl& theirs)>;

// The text with CRLF pairs folded to LF and white space (the Unicode kind
// included) trimmed from both ends.
std::string normalizeSystemsSrc(std::string_view src);

// The merged list, or nullopt when the lists cannot be merged by structure
// (a repeated or empty key, a side that reorders base declarations, both
// sides adding one key differently, a deletion against a change, a change
// on both sides the callback does not resolve, a key or symbol emitted
// twice).
std::optional<std::vector<systemsDecl>> mergeSystemsDecls(
    const std::vector<systemsDecl>& base, const std::vector<systemsDecl>& ours,
    const std::vector<systemsDecl>& theirs,
    const bothChangedFunc& both_changed = nullptr);

// Whether a base declaration that neither side keeps turns up moved into
// another declaration or renamed on a side in a way that merging the lists
// would write twice or against the other side's deletion.
bool declMovedApart(const std::vector<systemsDecl>& base,
                    const std::vector<systemsDecl>& ours,
                    const std::vector<systemsDecl>& theirs);

}  // namespace vn::merge

#endif  // VN_CONTRACTS_MERGE_COMMON_KEYED_DECLS_H_

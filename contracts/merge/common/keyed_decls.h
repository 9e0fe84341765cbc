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
#include <unordered_set>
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

// A region merged as text, three ways by its normal form: ours where theirs
// left base's or both read alike, theirs where ours left base's; nullopt
// where both changed it apart. For a region a structural merge cannot write
// again as it stands.
std::optional<std::string> ChooseByNormalForm(std::string_view base,
                                              std::string_view ours,
                                              std::string_view theirs);

// The merged list, or nullopt when the lists cannot be merged by structure
// (a repeated or empty key, a side that reorders base declarations, both
// sides adding one key differently, a deletion against a change, a change
// on both sides the callback does not resolve, a key or symbol emitted
// twice).
std::optional<std::vector<systemsDecl>> mergeSystemsDecls(
    const std::vector<systemsDecl>& base, const std::vector<systemsDecl>& ours,
    const std::vector<systemsDecl>& theirs,
    const bothChangedFunc& both_changed = nullptr);

// Gives a base declaration back the comment lines that open its text when
// a side inserted declarations between them (internal::
// ReattachOpeningComments).
void declReattachComments(const std::vector<systemsDecl>& base,
                          std::vector<systemsDecl>& side);
// Whether a base declaration that neither side keeps turns up moved into
// another declaration or renamed on a side in a way that merging the lists
// would write twice or against the other side's deletion.
bool declMovedApart(const std::vector<systemsDecl>& base,
                    const std::vector<systemsDecl>& ours,
                    const std::vector<systemsDecl>& theirs);
// The same over records gathered from several lists of each side (a
// directive block and the declarations after it).
bool declMovedApart(const std::vector<const systemsDecl*>& base,
                    const std::vector<const systemsDecl*>& ours,
                    const std::vector<const systemsDecl*>& theirs);

// Whether one side reordered, moved or deleted a base declaration that the
// other side changed. A line merge of the texts cannot be trusted then: an
// edit at the end of a function that the other side moved below its
// neighbour lands in the neighbour. A declaration counts as moved when it
// falls outside a longest run of the side's declarations that keeps base
// order (so both of two swapped ones move). The callers take the
// declaration merge instead, which refuses such a pair. False when a list
// repeats a key.
bool MovedAgainstEdit(const std::vector<systemsDecl>& base,
                      const std::vector<systemsDecl>& ours,
                      const std::vector<systemsDecl>& theirs);
// The members of a declaration that holds some (a class, a module, an impl
// block); false when it holds none or they do not read.
using MembersFunc = std::function<bool(const systemsDecl& container,
                                       std::vector<systemsDecl>& members)>;
// MovedAgainstEdit over the lists and, where both sides changed one
// declaration, over its members, as deep as members reads them (a line
// merge of the whole text meets the edits inside it too).
bool MovedAgainstEditDeep(const std::vector<systemsDecl>& base,
                          const std::vector<systemsDecl>& ours,
                          const std::vector<systemsDecl>& theirs,
                          const MembersFunc& members);

// Whether a merged text's declarations carry the keys that merging the
// three lists by key gives: base's keys that both sides kept and the keys
// either side added. A line merge that took one side's rename onto the
// other declaration of two that read alike (overloads) fails it. key_of
// gives a record's key, or nothing for one the check should pass over.
template <class T, class KeyOf>
bool KeysAsMerged(const std::vector<T>& base, const std::vector<T>& ours,
                  const std::vector<T>& theirs, const std::vector<T>& merged,
                  const KeyOf& key_of) {
  auto keys = [&](const std::vector<T>& list) {
    std::unordered_set<std::string_view> out;
    for (const T& d : list) {
      std::string_view k = key_of(d);
      if (!k.empty()) out.insert(k);
    }
    return out;
  };
  const std::unordered_set<std::string_view> b = keys(base), o = keys(ours),
                                             t = keys(theirs), m = keys(merged);
  auto expected = [&](std::string_view k) {
    return b.contains(k) ? o.contains(k) && t.contains(k)
                         : o.contains(k) || t.contains(k);
  };
  for (std::string_view k : m) {
    if (!expected(k)) return false;
  }
  for (const auto* side : {&b, &o, &t}) {
    for (std::string_view k : *side) {
      if (expected(k) && !m.contains(k)) return false;
    }
  }
  return true;
}
bool KeysAsMerged(const std::vector<systemsDecl>& base,
                  const std::vector<systemsDecl>& ours,
                  const std::vector<systemsDecl>& theirs,
                  const std::vector<systemsDecl>& merged);

// What may become of the lines attached above a base declaration (a doc
// comment, a spec, an annotation) when a side inserts new declarations
// between them, so that the first new one now carries them.
enum class AttachedLines {
  kReturn,  // they belong to the base declaration: a comment, a spec that
            // names it
  kRefuse,  // they may now mean the new one (an annotation): no structure
};
using AttachedPolicy = std::function<AttachedLines(std::string_view lines,
                                                   const systemsDecl& owner)>;
// The side's list with such lines given back to the base declaration they
// stood above, so that two sides that both insert under them do not both
// carry them; nullopt when the policy refuses. A base declaration the side
// also changed takes them back above what the side wrote.
std::optional<std::vector<systemsDecl>> ReturnAttachedLines(
    const std::vector<systemsDecl>& base, const std::vector<systemsDecl>& side,
    const AttachedPolicy& policy);

// The policy of a language whose declarations carry only comment lines
// above them: those go back, anything else refuses.
AttachedPolicy CommentsReturn(std::function<bool(std::string_view)> isComment);

// mergeSystemsDecls over the sides' lists with their attached lines given
// back first (ReturnAttachedLines); refused when declMovedApart.
std::optional<std::vector<systemsDecl>> mergeDeclsWithAttached(
    const std::vector<systemsDecl>& base, const std::vector<systemsDecl>& ours,
    const std::vector<systemsDecl>& theirs, const AttachedPolicy& policy,
    const bothChangedFunc& both_changed = nullptr);

}  // namespace vn::merge

#endif  // VN_CONTRACTS_MERGE_COMMON_KEYED_DECLS_H_

// The types the dispatch and every file kind share: the kinds, a
// validation's verdict, what one merge reads of its sides, the merger,
// validator and renderer of a kind and the table of their rows.
#ifndef VN_CONTRACTS_MERGE_KIND_TABLE_H_
#define VN_CONTRACTS_MERGE_KIND_TABLE_H_

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "contracts/merge/common/conserve.h"
#include "contracts/merge/common/placement.h"
#include "contracts/merge/common/uncounted.h"

namespace vn::merge {

// The file kinds that have a merger and a validator.
enum class FileKind : unsigned char {
  kGoMod,
  kGoSum,
  kStarlark,
  kMake,
  kCMake,
  kPipRequirements,
  kBash,
  kRLang,
  kJSONC,
  kCpp,
  kCSharp,
  kJava,
  kGo,
  kPython,
  kProto,
  kTSJS,
  kRust,
  kHCL,
  kJSON,
  kYAML,
  kTOML,
  kINI,
  kProperties,
  kXML,
  kHTML,
  kMarkdown,
  kElixir,
  kErlang,
  kFortran,
  kHaskell,
  kLua,
  kMatlab,
  kNix,
  kOCaml,
  kRuby,
  kScheme,
  kBraceLang,
  kCount,
};

// The outcome of a validation: ok, or a one-line reason that begins with
// the kind's prefix ("go: ", "json: ").
struct Verdict {
  bool ok = true;
  std::string reason;

  static Verdict Valid() { return {}; }
  static Verdict Invalid(std::string reason) {
    return {false, std::move(reason)};
  }
};

// What one merge has read of its sides, so that its merger, its validator
// and its renderer read each side once. A kind keeps a value of a type of
// its own under a side, named by the very view the merge was given (its
// base, ours or theirs: the same bytes at the same place); any other text is
// neither kept nor found, so that nothing read of one text serves another.
// It lives as long as the merge.
class MergeScratch {
 public:
  MergeScratch(std::string_view base, std::string_view ours,
               std::string_view theirs)
      : sides_{base, ours, theirs} {}

  // The value kept under side, or null.
  template <class T>
  std::shared_ptr<const T> Find(std::string_view side) const {
    const std::optional<size_t> at = SideOf(side);
    if (!at) return nullptr;
    for (const Entry& e : entries_) {
      if (e.type == &kTypeTag<T> && e.side == *at) {
        return std::static_pointer_cast<const T>(e.value);
      }
    }
    return nullptr;
  }
  // Keeps value under side when side is one of the merge's sides.
  template <class T>
  void Keep(std::string_view side, std::shared_ptr<const T> value) {
    if (const std::optional<size_t> at = SideOf(side)) {
      entries_.push_back({&kTypeTag<T>, *at, std::move(value)});
    }
  }

 private:
  template <class T>
  static constexpr char kTypeTag = 0;  // its address names T

  std::optional<size_t> SideOf(std::string_view text) const {
    for (size_t i = 0; i < sides_.size(); ++i) {
      if (text.data() == sides_[i].data() && text.size() == sides_[i].size()) {
        return i;
      }
    }
    return std::nullopt;
  }

  struct Entry {
    const void* type;
    size_t side;
    std::shared_ptr<const void> value;
  };
  std::array<std::string_view, 3> sides_;
  std::vector<Entry> entries_;
};

// What a merger or validator of the table is given.
struct MergeInput {
  std::string_view path;       // as the caller passed it
  std::string_view extension;  // lower case, dot included
  std::string_view base;
  std::string_view ours;
  std::string_view theirs;
  // What the merge has read of its sides; null when a validation runs on
  // its own (ValidateMerged, ValidateConserved).
  MergeScratch* scratch = nullptr;
};

// The verdict on a merged text whose names the kind's reader cannot count
// because what ("the base", "a side", "the merged text") does not parse: a
// construct the reader does not know hides every name of the file, so only a
// side's own text, which the merge did not make, passes.
inline Verdict UncountedVerdict(std::string_view kind, const MergeInput& in,
                                std::string_view merged,
                                std::string_view what) {
  if (merged == in.ours || merged == in.theirs) return Verdict::Valid();
  return Verdict::Invalid(UncountedReason(kind, what));
}

// What read(text) answers for one of the merge's sides (in.base, in.ours or
// in.theirs as given): from the merge's scratch when its merger, validator
// or renderer read it already, else read and kept there. Without a scratch,
// or for any other text, it is read. Every reader of one T reads alike: T
// names what is read (a kind's own type), not only how it is held.
template <class T, class F>
std::shared_ptr<const T> ReadOnce(const MergeInput& in, std::string_view text,
                                  F read) {
  if (in.scratch != nullptr) {
    if (std::shared_ptr<const T> kept = in.scratch->Find<T>(text)) {
      return kept;
    }
  }
  auto value = std::make_shared<const T>(read(text));
  if (in.scratch != nullptr) in.scratch->Keep<T>(text, value);
  return value;
}

// A merged text that its merger read back and found to pass the very check
// its kind's validation makes of a merged text, kept under in.base (only
// when that is the merge's base as given: the scratch finds no other view).
// The validation, given the same bytes, knows its answer without reading
// them again; given any other bytes, it reads them.
struct CheckedMerge {
  std::string text;
};
inline void KeepChecked(const MergeInput& in, std::string_view merged) {
  if (in.scratch != nullptr) {
    in.scratch->Keep(in.base,
                     std::make_shared<const CheckedMerge>(std::string(merged)));
  }
}
inline bool CheckedAlready(const MergeInput& in, std::string_view merged) {
  if (in.scratch == nullptr) return false;
  const auto kept = in.scratch->Find<CheckedMerge>(in.base);
  return kept != nullptr && kept->text == merged;
}

// The two functions every file kind defines (in
// contracts/merge/kinds/<family>/<kind>.cc). A merger answers the merged bytes
// or nullopt (a refusal: the caller keeps its conflict); it never writes
// conflict markers. A validator judges a merged result against the inputs it
// needs.
using MergeFunc = std::optional<std::string> (*)(const MergeInput& in);
using ValidateFunc = Verdict (*)(const MergeInput& in, std::string_view merged);
// Every clean result must also keep what neither side changed, and copy
// nothing more often than the sides give it (common/conserve.h). A kind
// whose merger writes some of the file in a form of its own by design,
// instead of copying it from a side, names it: with the Renders flags for
// what is layout (line ends, blank lines, all spacing, an order it sets), and
// for what needs the kind's own reading (an import block it sorts, a
// canonical layout, values it serialises again) with a renderer, which gives
// a version (an input or the merged result) with that text written in the
// kind's form and all else byte for byte (nullopt: nothing to render). The
// rule is then checked on the four versions so rendered.
using RenderFunc = std::optional<std::string> (*)(const MergeInput& in,
                                                  std::string_view version);

// The bound of the structural merge: sides larger than this, or nested
// deeper than their kind's depth cap (brackets, and elements in XML), go to
// the line merge alone, so that no input keeps a merge busy for long.
inline constexpr size_t kMaxStructuralBytes = size_t{4} << 20;
inline constexpr unsigned kDefaultMaxNesting = 256;

struct KindHandlers {
  MergeFunc merge = nullptr;
  ValidateFunc validate = nullptr;
  unsigned renders = kRendersNothing;  // Renders flags
  RenderFunc render = nullptr;
  unsigned max_nesting = kDefaultMaxNesting;
  // The lines the kind places by a rule of its own (common/placement.h).
  PlacedByRule placed_by_rule = nullptr;
  // The lines whose items (the words within the line) it writes in an order
  // of its own (common/placement.h).
  PlacedByRule items_by_rule = nullptr;
  // The lines it reads as comments (common/placement.h): one a side writes
  // right beside lines the other side deletes refuses the merge.
  CommentLine comment_line = nullptr;
};
using KindTable =
    std::array<KindHandlers, static_cast<size_t>(FileKind::kCount)>;

}  // namespace vn::merge

#endif  // VN_CONTRACTS_MERGE_KIND_TABLE_H_

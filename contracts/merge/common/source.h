// What the brace-language source mergers (C and C++, Java, C#) share around
// their parsers: line endings folded on the way in and restored on the way
// out, the three-way line merge of text they do not restructure, the
// three-way choice of one text, and the re-indentation of a member block.
#ifndef VN_CONTRACTS_MERGE_COMMON_SOURCE_H_
#define VN_CONTRACTS_MERGE_COMMON_SOURCE_H_

#include <algorithm>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vn::merge {

// The three inputs with CRLF pairs folded to LF. A text without carriage
// returns is viewed, not copied.
class FoldedSources {
 public:
  // nullopt for a NUL byte, a carriage return not followed by a line feed,
  // or a text that mixes LF and CRLF line ends. With strip_bom a leading
  // byte order mark is taken off each text too (for parsers that do not
  // read one), and Restore puts one back when the sides settle three ways
  // on having it.
  static std::optional<FoldedSources> Fold(std::string_view base,
                                           std::string_view ours,
                                           std::string_view theirs,
                                           bool strip_bom = false);
  std::string_view base() const { return At(0); }
  std::string_view ours() const { return At(1); }
  std::string_view theirs() const { return At(2); }
  // The merged text with the line ends the result takes: CRLF when the
  // sides' line ends settle three ways on CRLF (ours when both sides agree,
  // else the side that changed them), LF otherwise.
  std::string Restore(std::string merged) const;

  FoldedSources(FoldedSources&&) = default;
  FoldedSources& operator=(FoldedSources&&) = default;
  FoldedSources(const FoldedSources&) = delete;
  FoldedSources& operator=(const FoldedSources&) = delete;

 private:
  FoldedSources() = default;
  // A folded text is read from owned_ itself, never through a view of it:
  // moving the object moves a short string's bytes to a new place.
  std::string_view At(int i) const {
    return folded_[i] ? std::string_view(owned_[i]) : view_[i];
  }
  std::string owned_[3];
  std::string_view view_[3];
  bool folded_[3] = {false, false, false};
  bool crlf_ = false;
  bool bom_ = false;
};

// The UTF-8 byte order mark, and a text without one at its start.
inline constexpr std::string_view kUTF8BOM = "\xEF\xBB\xBF";
inline std::string_view WithoutBOM(std::string_view s) {
  return s.starts_with(kUTF8BOM) ? s.substr(kUTF8BOM.size()) : s;
}

// The line merge of three texts (the content store's Merge3WithHunks), or
// nullopt when it leaves a conflict.
std::optional<std::string> LineMerge3(std::string_view base,
                                      std::string_view ours,
                                      std::string_view theirs);

// The three-way choice of one value: ours when both sides agree, else the
// side that changed it; nullopt when both changed it differently.
template <class T>
std::optional<T> ChooseThreeWay(const T& base, const T& ours, const T& theirs) {
  if (ours == theirs) return ours;
  if (base == ours) return theirs;
  if (base == theirs) return ours;
  return std::nullopt;
}

// The deepest nesting of braces in a token list (tokens with a text field;
// only a punctuator's text is exactly "{" or "}"). The declaration merges
// recurse into nested blocks, so a side nested deeper than a real source
// ever is keeps to the line merge.
inline constexpr int kMaxBraceDepth = 256;
template <class Tokens>
int MaxBraceDepth(const Tokens& toks) {
  int depth = 0;
  int most = 0;
  for (const auto& t : toks) {
    if (t.text == "{") {
      most = std::max(most, ++depth);
    } else if (t.text == "}") {
      --depth;
    }
  }
  return most;
}

// A member's text moved to indent: CRLF pairs become LF, line feeds at both
// ends are dropped, blank lines come out empty, the first line is written
// after indent without its leading blanks, and each later line loses the
// reference indentation (the smallest one among the later non-blank lines)
// or, when it does not begin with it, all its leading blanks.
std::string reindentBlock(std::string_view block, std::string_view indent);

// The white space that leads to the text at pos of side on lines of its
// own: the blank lines and the indentation after the last line break before
// it; when other text stands before it on its line, that line's
// indentation.
std::string_view LeadingLayout(std::string_view side, size_t pos);
// The text [start, end) of side, trimmed, after its leading layout: a
// member written after a line feed keeps its blank lines and indentation.
std::string LaidOut(std::string_view side, size_t start, size_t end);
// The layout a laid-out text begins with.
std::string_view LayoutOf(std::string_view laid_out);
// A piece of side (a view of it) and what follows it up to and including
// pos: a header with the white space and the brace after it, as written.
std::string_view ThroughOffset(std::string_view side, std::string_view piece,
                               size_t pos);

// s without blanks, tabs, carriage returns and line feeds at its end.
std::string_view TrimTrailingLineSpace(std::string_view s);

// Whether s holds only ASCII bytes and no NUL, told eight bytes at a time:
// such a text is valid UTF-8 and needs no rune by rune check.
bool ASCIIWithoutNUL(std::string_view s);
// s without Unicode white space at both ends.
std::string_view TrimSourceSpace(std::string_view s);

// The blank lines between neighbours as base and the two sides set them
// (nullopt where a version does not have them as neighbours), or the text
// that separates them: a side's change wins; nullopt where both sides
// changed them apart or no version has them.
template <class T>
std::optional<T> ChooseGap(const std::optional<T>& b, const std::optional<T>& o,
                           const std::optional<T>& t) {
  if (b) {
    const bool oc = o && *o != *b, tc = t && *t != *b;
    if (oc && tc && *o != *t) return std::nullopt;
    return oc ? o : tc ? t : b;
  }
  if (o && t && *o != *t) return std::nullopt;
  return o ? o : t;
}

// One version's gaps before each of its declarations (or a container's
// members), by key, with the key of the one before it ("" for the first):
// what the merge writes between them, a count of blank lines or the white
// space itself.
template <class V>
class NeighbourGaps {
 public:
  void Add(std::string_view key, std::string_view prev, V gap,
           std::string_view src) {
    at_.emplace(key, Entry{prev, gap, src});
  }
  // The gap before key where it follows prev here.
  std::optional<V> Between(std::string_view prev, std::string_view key) const {
    auto it = at_.find(key);
    if (it == at_.end() || it->second.prev != prev) return std::nullopt;
    return it->second.gap;
  }
  // The gap before key here, where this version has it (with text src,
  // when exact).
  std::optional<V> Before(std::string_view key, std::string_view src,
                          bool exact) const {
    auto it = at_.find(key);
    if (it == at_.end() || (exact && it->second.src != src)) {
      return std::nullopt;
    }
    return it->second.gap;
  }
  // What a merge of versions b, o and t writes before key (text src) after
  // prev: the gap base or a side set between the two (a side's change
  // wins), else the one it had in the version it comes from (as merged
  // first; ours, theirs, then base); nullopt where both sides set it apart,
  // and found false where no version has it.
  static std::optional<V> Choose(const NeighbourGaps& b, const NeighbourGaps& o,
                                 const NeighbourGaps& t, std::string_view prev,
                                 std::string_view key, std::string_view src,
                                 bool& found) {
    found = true;
    const std::optional<V> bs = b.Between(prev, key), os = o.Between(prev, key),
                           ts = t.Between(prev, key);
    if (bs || os || ts) return ChooseGap(bs, os, ts);
    for (bool exact : {true, false}) {
      for (const NeighbourGaps* v : {&o, &t, &b}) {
        if (std::optional<V> g = v->Before(key, src, exact)) return g;
      }
    }
    found = false;
    return std::nullopt;
  }

 private:
  struct Entry {
    std::string_view prev;
    V gap;
    std::string_view src;
  };
  std::unordered_map<std::string_view, Entry> at_;
};

// A piece of one version's text as SeparatorsOf reads it: the key that
// names it across versions (a view that outlives the gaps read from it), its
// text, and where it stands (-1: nowhere).
struct PlacedText {
  std::string_view key;
  std::string_view src;
  long start = -1;
};

// The white space one version sets between each of its top-level
// declarations and the one before it: from the end of the one's text to the
// start of the other's, only where it is white space with a line end and
// each text stands at its offset. D has key, src (its text as it stands at
// start in the version) and start.
template <class D>
NeighbourGaps<std::string_view> SeparatorsOf(std::string_view file,
                                             const std::vector<D>& decls) {
  auto stands = [file](const D& x) {
    return x.start >= 0 &&
           static_cast<size_t>(x.start) + x.src.size() <= file.size() &&
           file.compare(static_cast<size_t>(x.start), x.src.size(), x.src) == 0;
  };
  NeighbourGaps<std::string_view> out;
  for (size_t i = 1; i < decls.size(); ++i) {
    const D& p = decls[i - 1];
    const D& d = decls[i];
    if (!stands(p) || !stands(d)) continue;
    const size_t from = static_cast<size_t>(p.start) +
                        TrimTrailingLineSpace(std::string_view(p.src)).size();
    const size_t to = static_cast<size_t>(d.start);
    if (from > to) continue;
    const std::string_view sep = file.substr(from, to - from);
    if (sep.find('\n') == std::string_view::npos ||
        sep.find_first_not_of(" \t\r\n") != std::string_view::npos) {
      continue;
    }
    out.Add(d.key, p.key, sep, d.src);
  }
  return out;
}

// The white space one version sets between each two of the parts a file is
// written from (a header, its imports, the declarations ...) that hold
// text: from the end of the one's last text through the indentation of the
// other's first, where it holds a line end. Parts are views into the
// version's text, in order; one that is blank or not in the text has none.
struct PartGaps {
  static constexpr size_t kMaxParts = 6;
  std::optional<std::string_view> between[kMaxParts][kMaxParts];
};
PartGaps GapsBetween(std::string_view src,
                     std::span<const std::string_view> parts);
inline PartGaps GapsBetween(std::string_view src,
                            std::initializer_list<std::string_view> parts) {
  return GapsBetween(src, std::span(parts.begin(), parts.size()));
}
// What a merge writes between its parts i and j: the text base or a side
// set between them (a side's change wins), one blank line where no version
// has both; nullopt where both sides changed it apart. gaps null: one blank
// line.
std::optional<std::string_view> GapToWrite(const PartGaps* const gaps[3],
                                           size_t i, size_t j);

// The merged file from a header and its sections, with the white space
// between any two that are not blank that base or a side set between them
// (gaps: the versions' own, the header part 0), one empty line where no
// version has both or gaps is null: the header without its trailing line
// space, each section without the space around it, the last ending with a
// line feed. nullopt where both sides changed a gap apart.
std::optional<std::string> JoinSections(
    std::string_view header, std::initializer_list<std::string_view> sections,
    const PartGaps* const gaps[3] = nullptr);

// The blank lines in a separator of white space: its line ends but one.
inline int BlankLinesIn(std::string_view sep) {
  const auto ends = std::count(sep.begin(), sep.end(), '\n');
  return ends > 0 ? static_cast<int>(ends) - 1 : 0;
}

// The blank lines a container body sets after its opening brace (before its
// first member) or before its closing brace (after its last); nullopt where
// it has no members or other text than white space stands there. D has src
// (its text as it stands at start in the body) and start.
template <class D>
std::optional<int> EdgeBlankLines(std::string_view body,
                                  const std::vector<D>& members, bool lead) {
  if (members.empty()) return std::nullopt;
  const D& m = lead ? members.front() : members.back();
  if (m.start < 0 || static_cast<size_t>(m.start) > body.size()) {
    return std::nullopt;
  }
  const size_t start = static_cast<size_t>(m.start);
  const size_t from =
      lead ? 0 : start + TrimTrailingLineSpace(std::string_view(m.src)).size();
  const size_t to = lead ? start : body.size();
  if (from > to || to > body.size()) return std::nullopt;
  const std::string_view edge = body.substr(from, to - from);
  if (edge.find_first_not_of(" \t\r\n") != std::string_view::npos) {
    return std::nullopt;
  }
  return BlankLinesIn(edge);
}

// The blank lines three versions of a container body (base, ours, theirs)
// set around its members, for a merge that writes the members again: after
// the opening brace, between two neighbours and before the closing brace,
// each taken three ways (a side's change wins). D has key, src (its text as
// it stands at start in the body) and start.
class BodyBlankLines {
 public:
  template <class D>
  BodyBlankLines(const std::string_view (&bodies)[3],
                 const std::vector<D>* const (&members)[3]) {
    std::optional<int> edge[2][3];
    for (int v = 0; v < 3; ++v) {
      gaps_[v] = SeparatorsOf(bodies[v], *members[v]);
      edge[0][v] = EdgeBlankLines(bodies[v], *members[v], true);
      edge[1][v] = EdgeBlankLines(bodies[v], *members[v], false);
    }
    lead_ = ChooseEdge(edge[0]);
    trail_ = ChooseEdge(edge[1]);
  }
  // After the opening brace and before the closing one; nullopt where both
  // sides set them apart.
  std::optional<int> lead() const { return lead_; }
  std::optional<int> trail() const { return trail_; }
  // Before the member key (text src) that follows prev in the merge, as
  // NeighbourGaps::Choose tells it: nullopt where both sides set them
  // apart, found false where no version has the member.
  std::optional<int> Before(std::string_view prev, std::string_view key,
                            std::string_view src, bool& found) const {
    const std::optional<std::string_view> gap =
        NeighbourGaps<std::string_view>::Choose(gaps_[0], gaps_[1], gaps_[2],
                                                prev, key, src, found);
    if (!gap) return std::nullopt;
    return BlankLinesIn(*gap);
  }

 private:
  // None where no version says.
  static std::optional<int> ChooseEdge(const std::optional<int> (&v)[3]) {
    if (!v[0] && !v[1] && !v[2]) return 0;
    return ChooseGap(v[0], v[1], v[2]);
  }
  NeighbourGaps<std::string_view> gaps_[3];
  std::optional<int> lead_, trail_;
};

}  // namespace vn::merge

#endif  // VN_CONTRACTS_MERGE_COMMON_SOURCE_H_

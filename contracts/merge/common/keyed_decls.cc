/*
 * Merges three versions of a declaration list and judges whether a merge of the same declarations
 * as plain text would go wrong. The keyed algorithms are templates, reached here through small
 * traits types, so most entry points for declarations pass straight through to them. Comparison
 * rests on the normal form stored in each record, so code that rewrites a record's text must
 * refresh that form too. For a full merge, control gives attached lines back on each side, tests
 * for declarations moved or renamed apart, then merges by key; a nullopt from a step ends it. A
 * separate path compares each side's order with base's and can descend into members where both
 * sides changed a container.
 */
#include "contracts/merge/common/keyed_decls.h"

#include <algorithm>
#include <unordered_map>

#include "contracts/merge/common/keyed_merge.h"
#include "core/diffutil/diff.h"
#include "core/encoding/utf8.h"

namespace vn::merge {
namespace {

// Lets the keyed templates read a systemsDecl. Key and Norm return references into the record, so
// no string is copied per comparison.
struct DeclTraits {
  static const std::string& Key(const systemsDecl& d) { return d.key; }
  static const std::string& Norm(const systemsDecl& d) { return d.normSrc; }
  template <class F>
  static void Symbols(const systemsDecl& d, F f) {
    for (const std::string& s : d.symbols) f(s);
  }
};

}  // namespace

// Spacing inside the text still counts as a difference; what is folded is CRLF and what is trimmed
// is the outer white space. A carriage return with no line feed after it stays: "a\r\nb\rc"
// becomes "a\nb\rc".
std::string normalizeSystemsSrc(std::string_view src) {
  if (src.find('\r') == std::string_view::npos) {
    return std::string(encoding::TrimSpace(src));
  }
  std::string folded;
  folded.reserve(src.size());
  for (size_t i = 0; i < src.size(); ++i) {
    // The bound check comes before the look at the next byte, so a carriage return that ends the
    // text is copied and left to the trim.
    if (src[i] == '\r' && i + 1 < src.size() && src[i + 1] == '\n') continue;
    folded.push_back(src[i]);
  }
  return std::string(encoding::TrimSpace(folded));
}

// The normal forms serve the comparison alone; the text returned is a side's own, line endings and
// outer white space intact. When both sides read alike, ours wins, even if theirs differs in line
// endings.
std::optional<std::string> ChooseByNormalForm(std::string_view base,
                                              std::string_view ours,
                                              std::string_view theirs) {
  const std::string nb = normalizeSystemsSrc(base);
  const std::string no = normalizeSystemsSrc(ours);
  const std::string nt = normalizeSystemsSrc(theirs);
  if (no == nt || nb == nt) return std::string(ours);
  if (nb == no) return std::string(theirs);
  return std::nullopt;
}

// Each record in the result is copied whole from base, from a side or from the callback, so start
// and end in neighbouring records may be offsets into different texts. Without a callback, two
// differing changes to one declaration refuse the merge.
std::optional<std::vector<systemsDecl>> mergeSystemsDecls(
    const std::vector<systemsDecl>& base, const std::vector<systemsDecl>& ours,
    const std::vector<systemsDecl>& theirs,
    const bothChangedFunc& both_changed) {
  return internal::MergeKeyed<systemsDecl, DeclTraits>(base, ours, theirs,
                                                       both_changed);
}

// The base declaration's record in side is replaced by a copy of base's, offsets included, while
// the inserted record has just its text and normal form rewritten.
void declReattachComments(const std::vector<systemsDecl>& base,
                          std::vector<systemsDecl>& side) {
  internal::ReattachOpeningComments(
      base, side,
      [](const systemsDecl& d) -> std::string_view { return d.key; },
      [](const systemsDecl& d) -> std::string_view { return d.src; },
      [](systemsDecl& d, std::string text) {
        // The normal form is taken before the move on the next line empties text of its value.
        d.normSrc = normalizeSystemsSrc(text);
        d.src = std::move(text);
      });
}

// Looks just at base keys missing from both sides, so it returns false at once when every base key
// survives on at least one of them.
bool declMovedApart(const std::vector<systemsDecl>& base,
                    const std::vector<systemsDecl>& ours,
                    const std::vector<systemsDecl>& theirs) {
  return internal::MovedApart<systemsDecl, DeclTraits>(base, ours, theirs);
}

namespace {

// MovedApart asks for no symbols, so two accessors are enough. They dereference without a test:
// the lists must hold no null pointer, and the records must outlive the call.
struct DeclPtrTraits {
  static const std::string& Key(const systemsDecl* d) { return d->key; }
  static const std::string& Norm(const systemsDecl* d) { return d->normSrc; }
};

}  // namespace

bool declMovedApart(const std::vector<const systemsDecl*>& base,
                    const std::vector<const systemsDecl*>& ours,
                    const std::vector<const systemsDecl*>& theirs) {
  return internal::MovedApart<const systemsDecl*, DeclPtrTraits>(base, ours,
                                                                 theirs);
}

namespace internal {

// The views point into text, which must outlive them. Both ends of a line are trimmed, so
// indentation and a trailing carriage return do not matter: "  a\r\n\n\tb" gives "a" and "b".
std::vector<std::string_view> StrippedLines(std::string_view text) {
  std::vector<std::string_view> out;
  for (size_t pos = 0; pos < text.size();) {
    size_t nl = text.find('\n', pos);
    // A last line without a line feed ends at the text's end; pos then lands past it and the loop
    // stops.
    if (nl == std::string_view::npos) nl = text.size();
    std::string_view line = encoding::TrimSpace(text.substr(pos, nl - pos));
    if (!line.empty()) out.push_back(line);
    pos = nl + 1;
  }
  return out;
}

bool HoldsLines(const std::vector<std::string_view>& whole,
                const std::vector<std::string_view>& part) {
  // std::search finds an empty range at the very start, so without the first test a record with no
  // lines would count as held by others.
  return !part.empty() && std::search(whole.begin(), whole.end(), part.begin(),
                                      part.end()) != whole.end();
}

// Compares from the end: the side's trimmed text must be a proper suffix of base's. Base "// d\nfn
// f()" against side "fn f()" gives "// d". The result is a view into base_text.
std::string_view OpeningCommentsLost(std::string_view base_text,
                                     std::string_view side_text) {
  std::string_view b = encoding::TrimSpace(base_text);
  std::string_view s = encoding::TrimSpace(side_text);
  if (s.empty() || b.size() <= s.size() || !b.ends_with(s)) return {};
  std::string_view doc = b.substr(0, b.size() - s.size());
  // The suffix must start after white space, or side "foo" would match the tail of base "xfoo".
  // The size test above keeps doc non-empty, so back() is valid.
  if (doc.back() != '\n' && doc.back() != ' ' && doc.back() != '\t') {
    return {};
  }
  return encoding::TrimSpace(doc);
}

std::optional<std::string> WithoutOpening(std::string_view src,
                                          std::string_view doc,
                                          std::string_view layout) {
  std::string_view t = encoding::TrimSpace(src);
  // A text that is doc and nothing more is turned down here, which also leaves after non-empty for
  // front().
  if (!t.starts_with(doc) || t.size() == doc.size()) return std::nullopt;
  std::string_view after = t.substr(doc.size());
  // doc has to stop at a line's end, so "// a" does not match a text that opens with "// ab".
  if (after.front() != '\n' && after.front() != '\r') return std::nullopt;
  std::string out(layout);
  out.append(encoding::TrimSpace(after));
  return out;
}

}  // namespace internal

namespace {

// The lengths of the longest increasing runs of v that end at each index.
std::vector<int> RunsEndingAt(const std::vector<long>& v) {
  // tails stays in strictly ascending order, which the binary search needs. For {2, 0, 1} it goes
  // {2}, {0}, {0, 1} and the lengths are 1, 1, 2.
  std::vector<long> tails;  // the least last value of a run of each length
  std::vector<int> out(v.size());
  for (size_t i = 0; i < v.size(); ++i) {
    // lower_bound lands on an equal value and replaces it, so runs are strictly increasing.
    auto it = std::lower_bound(tails.begin(), tails.end(), v[i]);
    out[i] = static_cast<int>(it - tails.begin()) + 1;
    if (it == tails.end()) {
      tails.push_back(v[i]);
    } else {
      *it = v[i];
    }
  }
  return out;
}

// The indices of v (distinct values) that every longest increasing
// subsequence of v holds: those on some longest one whose place in it no
// other index can take.
std::vector<size_t> InEveryLongestRun(const std::vector<long>& v) {
  // Negating the reversed list turns runs that start at an index into runs that end there, so one
  // routine serves both. For {1, 0, 2}, ending is 1, 1, 2 and starting is 2, 2, 1; the longest is
  // 2, indices 0 and 1 compete for first place, and index 2 alone is returned.
  std::vector<int> ending = RunsEndingAt(v);
  std::vector<long> reversed(v.rbegin(), v.rend());
  for (long& x : reversed) x = -x;
  std::vector<int> starting = RunsEndingAt(reversed);
  std::reverse(starting.begin(), starting.end());
  int longest = 0;
  for (int e : ending) longest = std::max(longest, e);
  // Places count from 1, so slot 0 goes unused; an empty v still gets a valid one-slot table.
  std::vector<int> on_place(longest + 1, 0);
  for (size_t i = 0; i < v.size(); ++i) {
    // The index is counted in both lengths, hence the minus one.
    if (ending[i] + starting[i] - 1 == longest) ++on_place[ending[i]];
  }
  std::vector<size_t> out;
  for (size_t i = 0; i < v.size(); ++i) {
    if (ending[i] + starting[i] - 1 == longest && on_place[ending[i]] == 1) {
      out.push_back(i);
    }
  }
  return out;
}

// Per base declaration: whether the side deleted it or set it between other
// neighbours, and whether the side changed its text. Empty for a side that
// repeats a key.
struct SideMoves {
  // Both vectors are indexed by position in base, not in the side.
  std::vector<bool> moved;
  std::vector<bool> changed;
};

std::optional<SideMoves> MovesOf(
    const std::unordered_map<std::string_view, size_t>& index,
    const std::vector<systemsDecl>& base,
    const std::vector<systemsDecl>& side) {
  const size_t n = base.size();
  // Everything starts as moved, so a declaration the side deleted keeps that mark; its changed
  // flag stays false.
  SideMoves out{std::vector<bool>(n, true), std::vector<bool>(n, false)};
  std::vector<long> order;  // base positions in the side's order
  std::vector<bool> kept(n, false);
  for (const systemsDecl& d : side) {
    auto it = index.find(d.key);
    // A key new to base has no base position to compare and is left out of the order.
    if (it == index.end()) continue;
    if (kept[it->second]) return std::nullopt;
    kept[it->second] = true;
    order.push_back(static_cast<long>(it->second));
    out.changed[it->second] = d.normSrc != base[it->second].normSrc;
  }
  // What stays in place is what every longest run in base order keeps; a
  // declaration outside one of them moved (both of two swapped ones).
  for (size_t j : InEveryLongestRun(order)) out.moved[order[j]] = false;
  return out;
}

// Lets a line ending in CRLF compare equal to the same line ending in LF.
std::string_view NoLineEnd(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
    line.remove_suffix(1);
  }
  return line;
}

bool BeginsAtWord(std::string_view src) {
  return !src.empty() && src[0] != ' ' && src[0] != '\t';
}

}  // namespace

// With base A, B, ours B, A and theirs editing A, ours gives the order {1, 0}: neither index is in
// every longest run, so both count as moved, and the edit to A makes this true. The index holds
// views of base's keys, so base must not change meanwhile.
bool MovedAgainstEdit(const std::vector<systemsDecl>& base,
                      const std::vector<systemsDecl>& ours,
                      const std::vector<systemsDecl>& theirs) {
  std::unordered_map<std::string_view, size_t> index;
  for (size_t i = 0; i < base.size(); ++i) {
    if (!index.emplace(base[i].key, i).second) return false;
  }
  std::optional<SideMoves> o = MovesOf(index, base, ours);
  std::optional<SideMoves> t = MovesOf(index, base, theirs);
  if (!o || !t) return false;
  for (size_t i = 0; i < base.size(); ++i) {
    if ((o->moved[i] && t->changed[i]) || (t->moved[i] && o->changed[i])) {
      return true;
    }
  }
  return false;
}

bool KeysAsMerged(const std::vector<systemsDecl>& base,
                  const std::vector<systemsDecl>& ours,
                  const std::vector<systemsDecl>& theirs,
                  const std::vector<systemsDecl>& merged) {
  return KeysAsMerged(
      base, ours, theirs, merged,
      [](const systemsDecl& d) -> std::string_view { return d.key; });
}

namespace {

// Containers nest at most this deep before the check stops descending.
constexpr int kMaxMemberDepth = 64;

// Tests this level before its members, so a conflict here ends the search early. An empty members
// function limits the check to the lists given.
bool MovedAgainstEditAt(const std::vector<systemsDecl>& base,
                        const std::vector<systemsDecl>& ours,
                        const std::vector<systemsDecl>& theirs,
                        const MembersFunc& members, int depth) {
  if (MovedAgainstEdit(base, ours, theirs)) return true;
  if (!members || depth >= kMaxMemberDepth) return false;
  std::unordered_map<std::string_view, const systemsDecl*> in_ours, in_theirs;
  // emplace keeps the first record when a side repeats a key; such lists do reach this point,
  // since MovedAgainstEdit answers false for them.
  for (const systemsDecl& d : ours) in_ours.emplace(d.key, &d);
  for (const systemsDecl& d : theirs) in_theirs.emplace(d.key, &d);
  for (const systemsDecl& b : base) {
    auto o = in_ours.find(b.key);
    auto t = in_theirs.find(b.key);
    if (o == in_ours.end() || t == in_theirs.end() ||
        o->second->normSrc == b.normSrc || t->second->normSrc == b.normSrc) {
      continue;  // the line merge meets one side's edits there at most
    }
    std::vector<systemsDecl> mb, mo, mt;
    // All three versions must read as containers before their members are compared; otherwise this
    // declaration is passed over and the loop goes on.
    if (members(b, mb) && members(*o->second, mo) && members(*t->second, mt) &&
        MovedAgainstEditAt(mb, mo, mt, members, depth + 1)) {
      return true;
    }
  }
  return false;
}

}  // namespace

bool MovedAgainstEditDeep(const std::vector<systemsDecl>& base,
                          const std::vector<systemsDecl>& ours,
                          const std::vector<systemsDecl>& theirs,
                          const MembersFunc& members) {
  return MovedAgainstEditAt(base, ours, theirs, members, 0);
}

// Works on a copy of side. With base "// d\nfn f\n" and a side holding "// d\nfn g\n" then "fn
// f\n", one line matches, g becomes "fn g\n" and f gets base's full text back. Just the first
// record of a run of new ones is examined, since it is the one directly below the old lines.
std::optional<std::vector<systemsDecl>> ReturnAttachedLines(
    const std::vector<systemsDecl>& base, const std::vector<systemsDecl>& side,
    const AttachedPolicy& policy) {
  std::unordered_map<std::string_view, const systemsDecl*> by_key;
  for (const systemsDecl& d : base) by_key.emplace(d.key, &d);
  std::vector<systemsDecl> out = side;
  size_t run = 0;  // where the run of new declarations before j begins
  for (size_t j = 0; j < out.size(); ++j) {
    auto it = by_key.find(out[j].key);
    if (it == by_key.end()) continue;
    // run moves past this base declaration before any of the early exits, so the next run starts
    // in the right place whichever one is taken.
    const size_t first_new = run;
    run = j + 1;
    if (first_new == j) continue;
    const systemsDecl& owner = *it->second;
    systemsDecl& carrier = out[first_new];
    std::vector<std::string_view> had = diffutil::SplitLines(owner.src);
    std::vector<std::string_view> now = diffutil::SplitLines(carrier.src);
    // The lines the new declaration begins with that the base one began
    // with, never the whole of either.
    size_t m = 0;
    // The bounds hold back the last line of each text, so neither declaration can be consumed
    // entirely.
    while (m + 1 < had.size() && m + 1 < now.size() &&
           NoLineEnd(had[m]) == NoLineEnd(now[m])) {
      ++m;
    }
    if (m == 0) continue;
    std::string_view own = out[j].src;
    if (own.substr(0, NoLineEnd(had[0]).size()) == NoLineEnd(had[0])) {
      continue;  // the base declaration still begins with them
    }
    // taken measures the owner's bytes and cut, below, the carrier's: a matched line may end in LF
    // in one and CRLF in the other. Both sums count on SplitLines leaving the line ends in its
    // pieces.
    size_t taken = 0;
    for (size_t k = 0; k < m; ++k) taken += had[k].size();
    std::string_view lines = std::string_view(owner.src).substr(0, taken);
    if (policy(lines, owner) == AttachedLines::kRefuse) return std::nullopt;
    size_t cut = 0;
    for (size_t k = 0; k < m; ++k) cut += now[k].size();
    std::string rest = carrier.src.substr(cut);
    size_t word = rest.find_first_not_of(" \t\r\n");
    // Nothing but white space would be left of the new declaration, so both records stay as they
    // are.
    if (word == std::string::npos) continue;
    // A text that begins at its first word, not at its line's start (the
    // brace languages' members), does so again.
    size_t line = rest.rfind('\n', word);
    rest.erase(0, BeginsAtWord(carrier.src)
                      ? word
                      : (line == std::string::npos ? 0 : line + 1));
    // The views in now point into the text replaced here and must not be read after this.
    carrier.src = std::move(rest);
    carrier.normSrc = normalizeSystemsSrc(carrier.src);
    // The names the lines gave it (a spec's) go with them.
    std::erase_if(carrier.symbols, [&](const std::string& sym) {
      // The record's own key is kept even if the owner also defines that name.
      return sym != carrier.key &&
             std::find(owner.symbols.begin(), owner.symbols.end(), sym) !=
                 owner.symbols.end();
    });
    std::string_view owner_rest = std::string_view(owner.src).substr(taken);
    // The side changed nothing but the placement of the lines, so base's exact text and normal
    // form return and the merge sees the declaration as unchanged.
    if (out[j].normSrc == normalizeSystemsSrc(owner_rest)) {
      out[j].src = owner.src;
      out[j].normSrc = owner.normSrc;
      continue;
    }
    std::string src(lines);
    if (BeginsAtWord(out[j].src)) {
      // A text that begins at its first word lacks its indentation, which now falls in the middle
      // of the joined text. It is taken from base: lines "/// d\n", base rest "  void f();" and
      // side "void f(int);" join as "/// d\n  void f(int);".
      src.append(owner_rest.substr(0, owner_rest.find_first_not_of(" \t")));
    }
    out[j].src = src + out[j].src;
    out[j].normSrc = normalizeSystemsSrc(out[j].src);
  }
  return out;
}

// Blank lines pass. The predicate gets each other line without its line end but with its
// indentation, so it must cope with leading white space. It must also hold a callable, as an empty
// std::function throws when called.
AttachedPolicy CommentsReturn(std::function<bool(std::string_view)> isComment) {
  return [isComment = std::move(isComment)](std::string_view lines,
                                            const systemsDecl&) {
    for (std::string_view line : diffutil::SplitLines(lines)) {
      if (!encoding::TrimSpace(line).empty() && !isComment(NoLineEnd(line))) {
        return AttachedLines::kRefuse;
      }
    }
    return AttachedLines::kReturn;
  };
}

// The order matters: the move test and the merge both compare normal forms, so they must see the
// lists after the lines went back. Otherwise a declaration that lost its comment to an insertion
// would look changed.
std::optional<std::vector<systemsDecl>> mergeDeclsWithAttached(
    const std::vector<systemsDecl>& base, const std::vector<systemsDecl>& ours,
    const std::vector<systemsDecl>& theirs, const AttachedPolicy& policy,
    const bothChangedFunc& both_changed) {
  std::optional<std::vector<systemsDecl>> o =
      ReturnAttachedLines(base, ours, policy);
  if (!o) return std::nullopt;
  std::optional<std::vector<systemsDecl>> t =
      ReturnAttachedLines(base, theirs, policy);
  if (!t) return std::nullopt;
  // A declaration both sides moved into containers of their own, or that
  // one side renamed and the other deleted, would be written twice or come
  // back.
  if (declMovedApart(base, *o, *t)) return std::nullopt;
  return mergeSystemsDecls(base, *o, *t, both_changed);
}

}  // namespace vn::merge

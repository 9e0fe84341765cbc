// What the XML and HTML mergers share: the walk that merges the children of
// one element by identity key, the layout of an element as read (where it
// stood, the blank lines before it, its tags as written), and the writing
// of an element's text taken whole from one side at a new place without
// touching the bytes that are content.
#ifndef VN_CONTRACTS_MERGE_KINDS_DATA_MARKUP_MARKUP_H_
#define VN_CONTRACTS_MERGE_KINDS_DATA_MARKUP_MARKUP_H_

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "contracts/merge/common/build.h"
#include "contracts/merge/common/keyed_order.h"
#include "contracts/merge/common/source.h"

namespace vn::merge::markup {

// One side's text with the stretches whose bytes are content: character
// data of elements that hold text, CDATA sections, comments, attribute
// values and the content of elements whose white space counts. A line that
// starts inside one of them is never re-indented.
class SourceText {
 public:
  explicit SourceText(std::string_view text = {});
  std::string_view text() const { return text_; }
  // Marks [begin, end) as content.
  void Protect(size_t begin, size_t end) {
    if (begin >= end) return;
    // The reader marks most stretches in order as it reads; the others
    // (known at an element's end) wait apart to be sorted.
    if (spans_.empty() || spans_.back().first <= begin) {
      spans_.emplace_back(begin, end);
    } else {
      late_.emplace_back(begin, end);
    }
  }
  // Sorts and joins the marked stretches; call once the reading is done.
  void Seal();
  // Whether a line that starts at offset at starts inside content (a line
  // right after a stretch that ends in a line feed counts as inside it).
  bool Protected(size_t at) const;
  // The blanks before a piece of the text on its line, when nothing else
  // precedes it there.
  std::optional<std::string_view> IndentBefore(std::string_view piece) const;
  // The blanks that open the line a piece of the text starts on.
  std::string_view LineIndentOf(std::string_view piece) const;
  // Whether a piece of the text holds a line feed.
  bool SpansLines(std::string_view piece) const;

 private:
  // Where the line that holds offset at begins.
  size_t LineStart(size_t at) const;

  std::string_view text_;
  std::vector<size_t> line_starts_;               // ascending, 0 first
  std::vector<std::pair<size_t, size_t>> spans_;  // starts ascending
  std::vector<std::pair<size_t, size_t>> late_;
};

// Where an element stood in its side's text. Views point into src's text.
struct Layout {
  const SourceText* src = nullptr;
  std::string_view start_tag;              // as written
  std::string_view end_tag;                // as written; empty: none
  std::string_view inner;                  // between the tags, as written
  std::optional<std::string_view> indent;  // when first on its line
  std::string_view line_indent;  // the blanks that open its first line
  // Its indentation beyond that of its parent's line (PlaceSharingALine).
  std::optional<std::string_view> rel;
  std::string_view gap;      // blank lines before it and its comments
  std::string_view comments_raw;  // its comments as written, to its tag
  std::string_view end_gap;  // blank lines before its end tag
  // The white space between it (its comments, when it has any) and what
  // precedes it in its parent (the parent's start tag or a sibling), when
  // nothing else stands between.
  std::optional<std::string_view> lead;
  // The white space between its last child and its end tag, when nothing
  // else stands between.
  std::optional<std::string_view> tail;
};

// Writes an element's comments at indent, each on a line of its own; as
// written (the empty lines between and below them kept) where raw, the
// text from its first comment to its start tag, holds just these comments
// and the element starts a line below them. Returns the indentation to
// write the element at: indent, or the one it had below them as written.
inline std::string WriteComments(const std::vector<std::string>& comments,
                                 std::string_view raw, std::string_view indent,
                                 std::string& out) {
  if (comments.empty()) return std::string(indent);
  constexpr std::string_view kSpace = " \t\r\n";
  size_t at = 0;
  bool same = true;
  for (const std::string& c : comments) {
    at = std::min(raw.find_first_not_of(kSpace, at), raw.size());
    if (raw.compare(at, c.size(), c) != 0) {
      same = false;
      break;
    }
    at += c.size();
  }
  const std::string_view rest = same ? raw.substr(at) : std::string_view();
  if (same && rest.find('\n') != std::string_view::npos &&
      rest.find_first_not_of(kSpace) == std::string_view::npos) {
    const size_t nl = raw.rfind('\n') + 1;
    out.append(indent).append(raw.substr(0, nl));
    return std::string(raw.substr(nl));
  }
  for (const std::string& c : comments) out.append(indent).append(c) += '\n';
  return std::string(indent);
}

// Writes the merged prolog (the items before the root element): as a
// version wrote it where the versions settle on that text (raw), else each
// item on a line of its own and lead before the root.
inline void WriteProlog(const std::vector<std::string>& items,
                        std::optional<std::string_view> raw,
                        std::string_view lead, std::string& out) {
  if (raw) {
    out.append(*raw);
    return;
  }
  for (size_t i = 0; i < items.size(); ++i) {
    out += items[i];
    out += i + 1 < items.size() ? std::string_view("\n") : lead;
  }
}

// s when it is white space only (or empty), else nullopt.
inline std::optional<std::string_view> OnlySpace(std::string_view s) {
  if (s.find_first_not_of(" \t\r\n") != std::string_view::npos) {
    return std::nullopt;
  }
  return s;
}

// Sets where an element whose start tag (a view of src's text) was just
// read stands, with the blank lines before it (and its comments) in gap.
void PlaceStartTag(Layout& l, const SourceText& src, std::string_view start_tag,
                   std::string_view gap);

// The blank lines inside white space s (those between its first and last
// line feeds), each with its line feed; empty when s is not blank.
std::string_view BlankLinesOf(std::string_view s);
// The indentation of a child's line beyond that of its parent's line, when
// the child's begins with the parent's.
std::optional<std::string_view> RelativeIndent(std::string_view child,
                                               std::string_view parent);
// A child that shares a line with what precedes it is written on a line of
// its own, a unit deeper than its parent; one whose text (raw, a view of
// its src's text when it has one) runs over several lines keeps the column
// of that line instead, so that its later lines need not move.
inline void PlaceSharingALine(Layout& child, std::string_view raw,
                              std::string_view parent_line_indent) {
  if (!child.indent &&
      (child.src != nullptr ? child.src->SpansLines(raw)
                            : raw.find('\n') != std::string_view::npos)) {
    child.rel = RelativeIndent(child.line_indent, parent_line_indent);
  }
}

// Writes piece (a view of src's text: an element or a tag as read) at
// indent: its first line after indent; its later lines as they stand when
// indent is the piece's own indentation or that is unknown, else moved by
// the difference. false when a line to move starts inside content or does
// not begin with the piece's indentation: the element cannot change depth.
bool Reindent(std::string_view piece, const SourceText& src,
              std::string_view indent, std::string& out);

// The callbacks of the child walk.
template <class E>
struct ChildOps {
  using Ptr = std::shared_ptr<const E>;
  std::function<std::string(const E&)> key;  // empty: no key, which refuses
  std::function<bool(const E&, const E&)> equal;
  std::function<Ptr(const Ptr&, const Ptr&, const Ptr&)> merge;
  // Whether two elements have one element name (a new child of a base
  // child's name in its place is that child with its identity changed).
  std::function<bool(const E&, const E&)> same_name;
};

// Merges three elements' children, matched by key: each child all three
// hold merged by merge, in the order of the side that reordered them, and
// each side's new children between the same neighbours as in that side,
// theirs' before ours' where both add between the same two
// (MergeKeyOrder). Refuses a repeated key, a deletion against a change,
// different additions of one key, an order it cannot place, a base child
// that neither side keeps while both add children (its key changed on both
// sides: keeping both new children would duplicate it), and a base child
// that neither side keeps where a side put a new child of its name in its
// place (one side deleted it, the other changed its identity: the deletion
// must not be lost).
// A side's new children inserted between a base child and the comments
// above it took those comments when the side was read; they document the
// base child and go back to it (buildCommentsTakenOver), with the blank
// lines before them, so that the children are matched as the base has
// them, and the result writes them once, above the side's insertions as
// they stood (KeepInsertionsBelowComments).
template <class E>
void MoveOpeningComments(E& from, E& to) {
  to.comments = std::move(from.comments);
  from.comments.clear();
  std::swap(from.layout.gap, to.layout.gap);
  std::swap(from.layout.comments_raw, to.layout.comments_raw);
  std::swap(from.layout.lead, to.layout.lead);
}

// A side's children with the comments given back; given_back receives the
// base indices of the children that took them.
template <class E>
std::vector<std::shared_ptr<const E>> WithCommentsBack(
    const std::vector<std::shared_ptr<const E>>& base,
    std::vector<std::shared_ptr<const E>> side, const ChildOps<E>& ops,
    const std::unordered_map<std::string, size_t>& base_at,
    std::unordered_set<size_t>& given_back) {
  auto key = [&](const std::shared_ptr<const E>& e) { return ops.key(*e); };
  auto doc = [](const std::shared_ptr<const E>& e) -> const auto& {
    return e->comments;
  };
  for (auto [i, j] : buildCommentsTakenOver(base, side, key, doc)) {
    auto inserted = std::make_shared<E>(*side[i]);
    auto documented = std::make_shared<E>(*side[j]);
    MoveOpeningComments(*inserted, *documented);
    side[i] = std::move(inserted);
    side[j] = std::move(documented);
    given_back.insert(base_at.at(ops.key(*side[j])));
  }
  return side;
}

template <class E>
std::optional<std::vector<std::shared_ptr<const E>>> MergeChildren(
    const std::vector<std::shared_ptr<const E>>& b,
    const std::vector<std::shared_ptr<const E>>& ours,
    const std::vector<std::shared_ptr<const E>>& theirs,
    const ChildOps<E>& ops) {
  using Ptr = std::shared_ptr<const E>;
  using Index = std::unordered_map<std::string, size_t>;
  auto index = [&](const auto& list, Index& out) {
    for (size_t i = 0; i < list.size(); ++i) {
      std::string k = ops.key(*list[i]);
      if (k.empty() || !out.emplace(std::move(k), i).second) return false;
    }
    return true;
  };
  Index bi, oi, ti;
  if (!index(b, bi)) return std::nullopt;
  std::unordered_set<size_t> back_o, back_t;
  const std::vector<Ptr> o = WithCommentsBack(b, ours, ops, bi, back_o);
  const std::vector<Ptr> t = WithCommentsBack(b, theirs, ops, bi, back_t);
  if (!index(o, oi) || !index(t, ti)) return std::nullopt;
  auto adds = [&](const Index& side) {
    for (const auto& [k, i] : side) {
      if (!bi.contains(k)) return true;
    }
    return false;
  };
  // Whether side puts a new child named as base child at in its place:
  // after the base children before it that the side keeps, and before the
  // ones after it.
  auto renamed_in_place = [&](const auto& side, const Index& si, size_t at) {
    size_t lo = 0;  // the side's children past the last kept one before at
    for (size_t j = at; j-- > 0;) {
      auto it = si.find(ops.key(*b[j]));
      if (it != si.end()) {
        lo = it->second + 1;
        break;
      }
    }
    for (size_t i = lo; i < side.size(); ++i) {
      if (bi.contains(ops.key(*side[i]))) break;
      if (ops.same_name(*side[i], *b[at])) return true;
    }
    return false;
  };
  for (const auto& [k, i] : bi) {
    const auto oc = oi.find(k);
    const auto tc = ti.find(k);
    if (oc == oi.end() && tc == ti.end()) {
      if ((adds(oi) && adds(ti)) || renamed_in_place(o, oi, i) ||
          renamed_in_place(t, ti, i)) {
        return std::nullopt;
      }
    } else if (oc == oi.end() && !ops.equal(*t[tc->second], *b[i])) {
      return std::nullopt;  // ours deleted what theirs changed
    } else if (tc == ti.end() && !ops.equal(*o[oc->second], *b[i])) {
      return std::nullopt;  // theirs deleted what ours changed
    }
  }
  auto keys = [&](const std::vector<Ptr>& list) {
    std::vector<std::string> out;
    out.reserve(list.size());
    for (const Ptr& e : list) out.push_back(ops.key(*e));
    return out;
  };
  const std::vector<std::string> kb = keys(b), ko = keys(o), kt = keys(t);
  auto views = [](const std::vector<std::string>& list) {
    return std::vector<std::string_view>(list.begin(), list.end());
  };
  const auto order = MergeKeyOrder(views(kb), views(ko), views(kt));
  if (!order) return std::nullopt;
  std::vector<std::pair<Ptr, KeyedSlot>> merged;
  merged.reserve(order->size());
  for (const KeyedSlot& slot : *order) {
    const Ptr* oc = slot.ours == KeyedSlot::kAbsent ? nullptr : &o[slot.ours];
    const Ptr* tc =
        slot.theirs == KeyedSlot::kAbsent ? nullptr : &t[slot.theirs];
    if (slot.base != KeyedSlot::kAbsent) {
      auto m = ops.merge(b[slot.base], *oc, *tc);
      if (!m) return std::nullopt;
      merged.emplace_back(std::move(m), slot);
    } else if (oc != nullptr && tc != nullptr) {
      if (!ops.equal(**oc, **tc)) return std::nullopt;
      merged.emplace_back(*oc, slot);
    } else {
      merged.emplace_back(oc != nullptr ? *oc : *tc, slot);
    }
  }
  return KeepInsertionsBelowComments(std::move(merged), back_o, back_t,
                                     [](Ptr& from, Ptr& to) {
                                       auto f = std::make_shared<E>(*from);
                                       auto t = std::make_shared<E>(*to);
                                       MoveOpeningComments(*f, *t);
                                       from = std::move(f);
                                       to = std::move(t);
                                     });
}

// The layout a rebuilt element takes from its three sides: the base's
// place, the blank lines before it and before its end tag as the sides
// settle them three ways (the base's when both changed them).
Layout MergedLayout(const Layout& b, const Layout& o, const Layout& t);

// The white space one version of an element sets before each of its
// children and before its end tag, by the children's keys: what a merge
// writes between two children is what base or a side set between them.
class ChildLeads {
 public:
  static constexpr std::string_view kEnd = "\x01end";
  template <class E, class KeyFn>
  ChildLeads(const E& parent, const KeyFn& key) {
    const auto& c = parent.children;
    keys_.reserve(c.size());
    for (const auto& x : c) keys_.push_back(key(*x));
    for (size_t i = 0; i < c.size(); ++i) {
      if (c[i]->layout.lead) {
        const std::string_view prev =
            i == 0 ? std::string_view() : std::string_view(keys_[i - 1]);
        gaps_.Add(keys_[i], prev, *c[i]->layout.lead, "");
      }
    }
    if (!c.empty() && parent.layout.tail && parent.trailing.empty()) {
      gaps_.Add(kEnd, keys_.back(), *parent.layout.tail, "");
    }
  }
  ChildLeads(const ChildLeads&) = delete;
  ChildLeads& operator=(const ChildLeads&) = delete;
  // What a merge of versions b, o and t writes before key after prev (see
  // NeighbourGaps::Choose).
  static std::optional<std::string_view> Choose(const ChildLeads* v[3],
                                                std::string_view prev,
                                                std::string_view key,
                                                bool& found) {
    return NeighbourGaps<std::string_view>::Choose(
        v[0]->gaps_, v[1]->gaps_, v[2]->gaps_, prev, key, "", found);
  }

 private:
  std::vector<std::string> keys_;  // the views of gaps_ point into them
  NeighbourGaps<std::string_view> gaps_;
};

// Writes the children of a rebuilt element whose start tag is written
// (sides: its three versions, key: a child's key): each after the white
// space base or a side set between it and the one before it, as the child
// that shares a line with its neighbour does; a child no version places so
// on its own line, after its blank lines, at indent and its own indentation
// beyond its parent's (unit when that is unknown). Then the white space the
// versions set before the end tag, or the trailing comments, the blank
// lines before the end tag and indent. false when a child cannot be written
// at its place or the sides set the white space before one apart.
template <class E, class RenderFn, class KeyFn>
bool RenderChildren(const std::vector<std::shared_ptr<const E>>& children,
                    const std::vector<std::string>& trailing,
                    const Layout& layout, const std::string& indent,
                    const std::string& unit, std::string& out,
                    const RenderFn& render,
                    const std::shared_ptr<const E> (&sides)[3],
                    const KeyFn& key) {
  std::optional<ChildLeads> own[3];
  const ChildLeads* leads[3] = {nullptr, nullptr, nullptr};
  if (sides[0] && sides[1] && sides[2]) {
    for (int v = 0; v < 3; ++v) leads[v] = &own[v].emplace(*sides[v], key);
  }
  std::string prev;
  for (const auto& c : children) {
    std::string k = key(*c);
    bool found = false;
    std::optional<std::string_view> lead;
    if (leads[0] != nullptr) {
      lead = ChildLeads::Choose(leads, prev, k, found);
      if (found && !lead) return false;
    }
    prev = std::move(k);
    if (lead) {
      // The white space up to the child's line, then the child at the
      // indentation that opens it (or after the blanks on a shared line).
      const size_t nl = lead->rfind('\n');
      const size_t cut = nl == std::string_view::npos ? 0 : nl + 1;
      out.append(lead->substr(0, cut));
      if (!render(*c, std::string(lead->substr(cut)), out)) return false;
      continue;
    }
    out += "\n";
    out += c->layout.gap;
    std::string at = indent;
    if (c->layout.rel) {
      at += *c->layout.rel;
    } else {
      at += unit;
    }
    if (!render(*c, at, out)) return false;
  }
  if (leads[0] != nullptr && trailing.empty() && !children.empty()) {
    bool found = false;
    const std::optional<std::string_view> tail =
        ChildLeads::Choose(leads, prev, ChildLeads::kEnd, found);
    if (found && !tail) return false;
    if (tail) {
      out.append(*tail);
      return true;
    }
  }
  out += "\n";
  for (const std::string& c : trailing) out += indent + unit + c + "\n";
  out += layout.end_gap;
  out += indent;
  return true;
}

}  // namespace vn::merge::markup

#endif  // VN_CONTRACTS_MERGE_KINDS_DATA_MARKUP_MARKUP_H_

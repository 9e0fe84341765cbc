// YAML files: block mappings merge key by key; sequences and scalars are
// taken whole from the side that changed them. What the merge takes from one
// side is copied from that side's text with its comments, quoting and layout;
// a mapping that both sides changed is written entry by entry, each entry
// with the comment lines directly above it. A comment counts as part of the
// entry it stands in, so a comment changed by one side is never dropped: it
// travels with its entry, or the merge refuses. Anchors, aliases and merge
// keys are refused.
#include "contracts/merge/kinds/data_markup/yaml.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "contracts/merge/common/build.h"
#include "contracts/merge/common/keyed_order.h"
#include "contracts/merge/kinds/kinds.h"

namespace vn::merge {
namespace {

using yamlmerge::Doc;
using yamlmerge::KeyIdentity;
using yamlmerge::Node;
using yamlmerge::NodeEqual;

size_t LineStart(std::string_view t, size_t p) {
  size_t nl = p == 0 ? std::string_view::npos : t.rfind('\n', p - 1);
  return nl == std::string_view::npos ? 0 : nl + 1;
}

size_t LineEnd(std::string_view t, size_t p) {
  size_t nl = t.find('\n', p);
  return nl == std::string_view::npos ? t.size() : nl + 1;
}

bool BlanksOnly(std::string_view s) {
  return s.find_first_not_of(" \t") == std::string_view::npos;
}

// One entry of a block mapping in its side's text: from the comment lines
// directly above its key to where the next entry's begin (for the last, the
// end of the line its content ends on).
struct Entry {
  std::string_view id;
  const Node* key = nullptr;
  const Node* val = nullptr;
  size_t start = 0;
  size_t end = 0;
  size_t content_floor = 0;  // just past the line its content ends on
  std::vector<std::string_view> comments;
  std::vector<std::string_view> head;  // the comment lines above its key
  // Comment lines given back from an entry inserted between them and this
  // one (see WithCommentsBack), written before its text.
  std::string_view lead;
};

class Side {
 public:
  explicit Side(const Doc& d) : d_(d), t_(d.text) {}

  std::string_view Text(size_t a, size_t b) const {
    return t_.substr(a, b - a);
  }
  const Doc& doc() const { return d_; }

  // Whether the line at ls is a comment line.
  bool CommentLine(size_t ls) const {
    size_t le = LineEnd(t_, ls);
    std::string_view line = Text(ls, le);
    size_t first = line.find_first_not_of(" \t");
    if (first == std::string_view::npos || line[first] != '#') return false;
    return IsComment(ls + first);
  }
  bool IsComment(size_t p) const {
    auto it = std::lower_bound(d_.comments.begin(), d_.comments.end(),
                               std::make_pair(p, size_t{0}));
    return it != d_.comments.end() && it->first == p;
  }
  std::vector<std::string_view> CommentsIn(size_t a, size_t b) const {
    std::vector<std::string_view> out;
    auto it = std::lower_bound(d_.comments.begin(), d_.comments.end(),
                               std::make_pair(a, size_t{0}));
    for (; it != d_.comments.end() && it->first < b; ++it) {
      out.push_back(Text(it->first, it->second));
    }
    return out;
  }
  // Just past the line on which text ending at p ends.
  size_t Floor(size_t p) const {
    size_t ls = LineStart(t_, p);
    return BlanksOnly(Text(ls, p)) ? ls : LineEnd(t_, p);
  }

  // The entries of a block mapping whose first entry may begin at floor;
  // false when a key does not begin its line.
  bool Entries(const Node* m, size_t floor, std::vector<Entry>& out) const {
    for (size_t i = 0; i + 1 < m->children.size(); i += 2) {
      Entry e;
      e.key = m->children[i];
      e.val = m->children[i + 1];
      e.id = KeyIdentity(e.key);
      size_t ls = LineStart(t_, e.key->start);
      if (!BlanksOnly(Text(ls, e.key->start)) || ls < floor) return false;
      size_t start = ls;
      while (start > floor) {
        size_t prev = LineStart(t_, start - 1);
        if (prev < floor || !CommentLine(prev)) break;
        start = prev;
      }
      e.start = start;
      e.content_floor = Floor(std::max(e.key->content_end, e.val->content_end));
      // Blank lines that close a block scalar are the gap after the entry,
      // as after any other.
      const size_t key_line_end = LineEnd(t_, e.key->start);
      while (e.content_floor > key_line_end) {
        const size_t ls = LineStart(t_, e.content_floor - 1);
        if (ls < key_line_end || !BlanksOnly(Text(ls, e.content_floor - 1))) {
          break;
        }
        e.content_floor = ls;
      }
      floor = e.content_floor;
      if (!out.empty()) out.back().end = e.start;
      out.push_back(std::move(e));
    }
    if (out.empty()) return false;
    out.back().end = out.back().content_floor;
    for (Entry& e : out) {
      e.comments = CommentsIn(e.start, e.end);
      e.head = CommentsIn(e.start, LineStart(t_, e.key->start));
    }
    return true;
  }

 private:
  const Doc& d_;
  std::string_view t_;
};

bool EntryEqual(const Entry& a, const Entry& b) {
  return NodeEqual(a.val, b.val) && a.comments == b.comments;
}

// The entries of one side by key.
class EntryIndex {
 public:
  explicit EntryIndex(const std::vector<Entry>& list) {
    for (const Entry& e : list) by_id_.emplace(e.id, &e);
  }
  const Entry* Find(std::string_view id) const {
    auto it = by_id_.find(id);
    return it == by_id_.end() ? nullptr : it->second;
  }

 private:
  std::unordered_map<std::string_view, const Entry*> by_id_;
};

std::optional<std::string_view> Choose(std::string_view b, std::string_view o,
                                       std::string_view t) {
  if (o == t) return o;
  if (b == o) return t;
  if (b == t) return o;
  return std::nullopt;
}

// What the merged text must read back as: a node of one side, or a mapping
// of merged entries.
struct Expect {
  const Node* whole = nullptr;
  std::vector<std::pair<const Node*, std::unique_ptr<Expect>>> entries;
};

bool Matches(const Node* n, const Expect& e) {
  if (e.whole != nullptr) return NodeEqual(n, e.whole);
  if (n->kind != Node::kMapping || n->flow ||
      n->children.size() != 2 * e.entries.size()) {
    return false;
  }
  for (size_t i = 0; i < e.entries.size(); ++i) {
    if (KeyIdentity(n->children[2 * i]) != KeyIdentity(e.entries[i].first) ||
        !Matches(n->children[2 * i + 1], *e.entries[i].second)) {
      return false;
    }
  }
  return true;
}

bool BlockMapping(const Node* n) {
  return n->kind == Node::kMapping && !n->flow && !n->children.empty();
}

struct Sides {
  const Side& b;
  const Side& o;
  const Side& t;
};

// The entries of one side under keys base lacks, by the hash of their
// values (NodeHash), each hash's in the side's order.
class AddedByValue {
 public:
  AddedByValue(const std::vector<Entry>& side, const EntryIndex& base) {
    for (const Entry& e : side) {
      if (base.Find(e.id) == nullptr) {
        by_hash_.push_back({yamlmerge::NodeHash(e.val), &e});
      }
    }
    std::stable_sort(
        by_hash_.begin(), by_hash_.end(),
        [](const auto& a, const auto& b) { return a.first < b.first; });
  }
  // The first of them whose value is n (of hash h).
  const Entry* Find(const Node* n, uint64_t h) const {
    auto it =
        std::lower_bound(by_hash_.begin(), by_hash_.end(), h,
                         [](const auto& a, uint64_t b) { return a.first < b; });
    for (; it != by_hash_.end() && it->first == h; ++it) {
      if (NodeEqual(it->second->val, n)) return it->second;
    }
    return nullptr;
  }

 private:
  std::vector<std::pair<uint64_t, const Entry*>> by_hash_;
};

// Whether a base entry that neither side keeps under its key comes back
// with its value under another key: under different keys on the two sides
// (renamed two ways, which would write it twice), or, for a mapping or a
// sequence, on one side only (renamed against the other side's deletion).
bool RenamedApart(const std::vector<Entry>& b, const std::vector<Entry>& o,
                  const std::vector<Entry>& t, const EntryIndex& bi,
                  const EntryIndex& oi, const EntryIndex& ti) {
  std::optional<AddedByValue> oa, ta;  // made when a key is gone from both
  for (const Entry& be : b) {
    if (oi.Find(be.id) != nullptr || ti.Find(be.id) != nullptr) continue;
    if (!oa) {
      oa.emplace(o, bi);
      ta.emplace(t, bi);
    }
    const uint64_t h = yamlmerge::NodeHash(be.val);
    const Entry* on = oa->Find(be.val, h);
    const Entry* tn = ta->Find(be.val, h);
    if (on != nullptr && tn != nullptr && on->id != tn->id) return true;
    if ((on == nullptr) != (tn == nullptr) && be.val->kind != Node::kScalar) {
      return true;
    }
  }
  return false;
}

// A side's new entries inserted between a base entry and the comment lines
// above its key took those lines when the side was read; they document the
// base entry and go back to it (buildCommentsTakenOver); the side's
// insertions stand below them still (given_back names the entries).
void WithCommentsBack(const Side& side, const std::vector<Entry>& base,
                      std::vector<Entry>& entries,
                      std::unordered_set<std::string_view>& given_back) {
  auto pairs = buildCommentsTakenOver(
      base, entries, [](const Entry& e) { return std::string(e.id); },
      [](const Entry& e) -> const auto& { return e.head; });
  for (auto [i, j] : pairs) {
    Entry& inserted = entries[i];
    Entry& documented = entries[j];
    given_back.insert(documented.id);
    size_t key_line = LineStart(side.doc().text, inserted.key->start);
    documented.lead = side.Text(inserted.start, key_line);
    documented.head = std::move(inserted.head);
    documented.comments.insert(documented.comments.begin(),
                               documented.head.begin(), documented.head.end());
    inserted.head.clear();
    inserted.start = key_line;
    inserted.comments = side.CommentsIn(inserted.start, inserted.end);
  }
}

// Writes the merged entries of three block mappings; false refuses.
bool MergeEntries(const Sides& s, const Node* bm, const Node* om,
                  const Node* tm, const size_t floors[3], std::string& out,
                  Expect& expect);

void Emit(const Side& side, const Entry& e, std::string& out, Expect& expect) {
  out += e.lead;
  out += side.Text(e.start, e.end);
  if (!out.empty() && out.back() != '\n') out += '\n';
  auto x = std::make_unique<Expect>();
  x->whole = e.val;
  expect.entries.push_back({e.key, std::move(x)});
}

// An entry all three sides hold, taken whole from one side (e of side):
// the blank lines after its content are the ones base or a side set there
// (a side's change wins), as a side that adds an entry below it may move
// them; false where both sides changed them apart.
bool EmitKept(const Sides& s, const Entry& be, const Entry& oe, const Entry& te,
              const Side& side, const Entry& e, std::string& out,
              Expect& expect) {
  auto after = [](const Side& v, const Entry& x) {
    return v.Text(x.content_floor, x.end);
  };
  const auto blanks = Choose(after(s.b, be), after(s.o, oe), after(s.t, te));
  if (!blanks) return false;
  Entry kept = e;
  kept.end = e.content_floor;
  Emit(side, kept, out, expect);
  out += *blanks;
  return true;
}

// The entry of one key that all three sides hold.
bool MergeEntry(const Sides& s, const Entry& be, const Entry& oe,
                const Entry& te, std::string& out, Expect& expect) {
  if (EntryEqual(oe, te) || EntryEqual(be, te)) {
    return EmitKept(s, be, oe, te, s.o, oe, out, expect);
  }
  if (EntryEqual(be, oe)) {
    return EmitKept(s, be, oe, te, s.t, te, out, expect);
  }
  if (!BlockMapping(be.val) || !BlockMapping(oe.val) || !BlockMapping(te.val)) {
    return false;
  }
  // Both changed a mapping: its key line and what follows its last entry are
  // chosen whole, its entries merged.
  std::vector<Entry> bc, oc, tc;
  size_t bf = s.b.Floor(be.key->end), of = s.o.Floor(oe.key->end),
         tf = s.t.Floor(te.key->end);
  if (!s.b.Entries(be.val, bf, bc) || !s.o.Entries(oe.val, of, oc) ||
      !s.t.Entries(te.val, tf, tc)) {
    return false;
  }
  std::string bh =
      std::string(be.lead) + std::string(s.b.Text(be.start, bc.front().start));
  std::string oh =
      std::string(oe.lead) + std::string(s.o.Text(oe.start, oc.front().start));
  std::string th =
      std::string(te.lead) + std::string(s.t.Text(te.start, tc.front().start));
  auto head = Choose(bh, oh, th);
  auto tail =
      Choose(s.b.Text(bc.back().end, be.end), s.o.Text(oc.back().end, oe.end),
             s.t.Text(tc.back().end, te.end));
  if (!head || !tail) return false;
  out += *head;
  auto x = std::make_unique<Expect>();
  const size_t floors[3] = {bf, of, tf};
  if (!MergeEntries(s, be.val, oe.val, te.val, floors, out, *x)) return false;
  out += *tail;
  expect.entries.push_back({be.key, std::move(x)});
  return true;
}

bool MergeEntries(const Sides& s, const Node* bm, const Node* om,
                  const Node* tm, const size_t floors[3], std::string& out,
                  Expect& expect) {
  std::vector<Entry> b, o, t;
  if (!s.b.Entries(bm, floors[0], b) || !s.o.Entries(om, floors[1], o) ||
      !s.t.Entries(tm, floors[2], t)) {
    return false;
  }
  std::unordered_set<std::string_view> back_o, back_t;
  WithCommentsBack(s.o, b, o, back_o);
  WithCommentsBack(s.t, b, t, back_t);
  EntryIndex bi(b), oi(o), ti(t);
  if (RenamedApart(b, o, t, bi, oi, ti)) return false;
  // An entry one side dropped is gone while the other left it as it was.
  for (const Entry& be : b) {
    const Entry* oe = oi.Find(be.id);
    const Entry* te = ti.Find(be.id);
    if ((oe == nullptr && te != nullptr && !EntryEqual(*te, be)) ||
        (te == nullptr && oe != nullptr && !EntryEqual(*oe, be))) {
      return false;
    }
  }
  auto ids = [](const std::vector<Entry>& list) {
    std::vector<std::string_view> out;
    out.reserve(list.size());
    for (const Entry& e : list) out.push_back(e.id);
    return out;
  };
  const auto order = MergeKeyOrder(ids(b), ids(o), ids(t));
  if (!order) return false;
  // The blank lines a side alone set after an entry part it from what that
  // side wrote below it; where an addition of the other side comes first
  // below the entry, it would stand after them, the blank lines before it,
  // so the merge refuses.
  auto blanks = [](const Side& v, const Entry& x) {
    return v.Text(x.content_floor, x.end);
  };
  for (size_t i = 0; i < order->size(); ++i) {
    const KeyedSlot& slot = (*order)[i];
    if (slot.base == KeyedSlot::kAbsent || slot.ours == KeyedSlot::kAbsent ||
        slot.theirs == KeyedSlot::kAbsent) {
      continue;
    }
    const std::string_view base_blanks = blanks(s.b, b[slot.base]);
    const bool by_ours = blanks(s.o, o[slot.ours]) != base_blanks;
    const bool by_theirs = blanks(s.t, t[slot.theirs]) != base_blanks;
    if (by_ours == by_theirs) continue;
    for (size_t j = i + 1;
         j < order->size() && (*order)[j].base == KeyedSlot::kAbsent; ++j) {
      const KeyedSlot& added = (*order)[j];
      if ((by_ours ? added.ours : added.theirs) != KeyedSlot::kAbsent) break;
      return false;
    }
  }
  // The additions before the next entry both sides keep, each with its side
  // (ours for one both sides added alike).
  struct Added {
    const Side* side;
    const Entry* e;
  };
  std::vector<Added> gap;
  auto emit_gap = [&](bool below_of_ours, bool below_of_theirs, bool below) {
    for (const Added& a : gap) {
      const bool of_ours = a.side == &s.o;
      if ((of_ours ? below_of_ours : below_of_theirs) == below) {
        Emit(*a.side, *a.e, out, expect);
      }
    }
  };
  for (const KeyedSlot& slot : *order) {
    const Entry* oe = slot.ours == KeyedSlot::kAbsent ? nullptr : &o[slot.ours];
    const Entry* te =
        slot.theirs == KeyedSlot::kAbsent ? nullptr : &t[slot.theirs];
    if (slot.base == KeyedSlot::kAbsent) {
      if (oe != nullptr && te != nullptr && !EntryEqual(*oe, *te)) {
        return false;  // added differently
      }
      gap.push_back(oe != nullptr ? Added{&s.o, oe} : Added{&s.t, te});
      continue;
    }
    const Entry& be = b[slot.base];
    // A side that inserted below the comments above this entry gave them
    // back to it: its insertions stand below them, the other side's above.
    const bool below_o = back_o.contains(be.id);
    const bool below_t = back_t.contains(be.id);
    if (!below_o && !below_t) {
      emit_gap(false, false, false);
      if (!MergeEntry(s, be, *oe, *te, out, expect)) return false;
    } else {
      std::string text;
      Expect kept;
      if (!MergeEntry(s, be, *oe, *te, text, kept)) return false;
      size_t head = 0;  // the comment and blank lines that open it
      while (head < text.size()) {
        const size_t next = LineEnd(text, head);
        const std::string_view line =
            std::string_view(text).substr(head, next - head);
        const size_t first = line.find_first_not_of(" \t\n");
        if (first != std::string_view::npos && line[first] != '#') break;
        head = next;
      }
      emit_gap(below_o, below_t, false);
      out.append(text, 0, head);
      emit_gap(below_o, below_t, true);
      out.append(text, head);
      for (auto& entry : kept.entries)
        expect.entries.push_back(std::move(entry));
    }
    gap.clear();
  }
  emit_gap(false, false, false);
  return !expect.entries.empty();
}

bool DocEqual(const Doc& a, const Doc& b) {
  if (!NodeEqual(a.root, b.root)) return false;
  Side sa(a), sb(b);
  return sa.CommentsIn(0, a.text.size()) == sb.CommentsIn(0, b.text.size());
}

// Whether base passes the check of every document (ValidateYAMLDocs), as
// the validation asks.
struct YAMLBaseClean {
  bool clean = false;
};

// The merge of the three texts; in, when given, is the merge whose scratch
// learns what the reading of base tells its validation.
std::optional<std::string> MergeDocs(std::string_view base,
                                     std::string_view ours,
                                     std::string_view theirs,
                                     const MergeInput* in) {
  Doc b, o, t;
  if (!yamlmerge::ReadDoc(base, b)) return std::nullopt;
  // One document read whole, as it stands (no line end folded), with no
  // anchor, alias, merge key, key that is no scalar or repeated key: the
  // check of its documents finds nothing either. Anything else says
  // nothing of it, and the validation reads base itself.
  if (in != nullptr && in->scratch != nullptr && !b.unsafe &&
      b.text.size() == base.size()) {
    in->scratch->Keep(base, std::make_shared<const YAMLBaseClean>(true));
  }
  if (!yamlmerge::ReadDoc(ours, o) || !yamlmerge::ReadDoc(theirs, t) ||
      b.unsafe || o.unsafe || t.unsafe) {
    return std::nullopt;
  }
  if (DocEqual(o, t) || DocEqual(b, t)) return o.text;
  if (DocEqual(b, o)) return t.text;
  if (!BlockMapping(b.root) || !BlockMapping(o.root) || !BlockMapping(t.root)) {
    return std::nullopt;
  }
  Side sb(b), so(o), st(t);
  Sides s{sb, so, st};
  std::vector<Entry> be, oe, te;
  if (!sb.Entries(b.root, 0, be) || !so.Entries(o.root, 0, oe) ||
      !st.Entries(t.root, 0, te)) {
    return std::nullopt;
  }
  // What stands before the first entry (the document's head comments and
  // markers) and after the last (its foot comments) is chosen whole.
  auto prefix =
      Choose(sb.Text(0, be.front().start), so.Text(0, oe.front().start),
             st.Text(0, te.front().start));
  auto suffix = Choose(sb.Text(be.back().end, b.text.size()),
                       so.Text(oe.back().end, o.text.size()),
                       st.Text(te.back().end, t.text.size()));
  if (!prefix || !suffix) return std::nullopt;
  std::string out(*prefix);
  Expect expect;
  const size_t floors[3] = {0, 0, 0};
  if (!MergeEntries(s, b.root, o.root, t.root, floors, out, expect)) {
    return std::nullopt;
  }
  if (!suffix->empty() && !out.empty() && out.back() != '\n') out += '\n';
  out += *suffix;
  Doc check;
  if (!yamlmerge::ReadDoc(out, check) || check.unsafe ||
      !Matches(check.root, expect) ||
      (check.legacy_collision && !b.legacy_collision)) {
    return std::nullopt;
  }
  // Read whole as it stands (no line end folded), with no anchor, alias,
  // merge key, key that is no scalar or repeated key: the check of its
  // documents finds nothing in these bytes either.
  if (in != nullptr && check.text.size() == out.size()) KeepChecked(*in, out);
  return out;
}

}  // namespace

std::optional<std::string> MergeYAMLText(std::string_view base,
                                         std::string_view ours,
                                         std::string_view theirs) {
  return MergeDocs(base, ours, theirs, nullptr);
}

namespace {

std::optional<std::string> mergeYAML(const MergeInput& in) {
  return buildKeepingLineEnds(
      in.base, in.ours, in.theirs,
      [&](std::string_view b, std::string_view o, std::string_view t) {
        return MergeDocs(b, o, t, &in);
      });
}

Verdict validateYAMLMerged(const MergeInput& in, std::string_view merged) {
  // Base as the merger read it, when its reading settles the question.
  const bool base_clean =
      ReadOnce<YAMLBaseClean>(in, in.base, [](std::string_view text) {
        return YAMLBaseClean{!ValidateYAMLDocs(text).has_value()};
      })->clean;
  if (!base_clean || CheckedAlready(in, merged)) return Verdict::Valid();
  if (auto r = ValidateYAMLDocs(merged)) return Verdict::Invalid(*r);
  return Verdict::Valid();
}

}  // namespace

const KindRow kYAMLRow = {FileKind::kYAML,
                          mergeYAML,
                          validateYAMLMerged,
                          kRendersLayout | kKeepsIndentation,
                          nullptr,
                          kDefaultMaxNesting,
                          nullptr,
                          nullptr,
                          HashCommentLine};

}  // namespace vn::merge

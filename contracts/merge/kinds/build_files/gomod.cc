// The go.mod merger: the comment blocks and the module, go and toolchain
// lines chosen three ways, the entries of every list directive merged by key
// and written sorted, the rendering read again; and the validator that looks
// for entries the merge repeated. The reader stands in gomod_read.cc.
#include "contracts/merge/kinds/build_files/gomod.h"

#include <algorithm>
#include <array>
#include <deque>
#include <functional>
#include <memory>
#include <set>
#include <span>
#include <unordered_map>
#include <unordered_set>

#include "contracts/merge/common/build.h"
#include "contracts/merge/common/source.h"
#include "contracts/merge/kinds/kinds.h"
#include "core/encoding/quote.h"
#include "core/golang/literal.h"
#include "core/strings/strings.h"

namespace vn::merge {
namespace gomod {

namespace {

// Appends the directive's text, without a final line feed.
void RenderList(std::string& out, std::string_view keyword, bool block,
                size_t n,
                const std::function<void(size_t, const Doc*&, std::string&,
                                         std::string&)>& item) {
  // item fills in these three for entry i. It has to set doc each time, since doc is read right
  // after without a null check, while text and comment arrive empty and may be appended to.
  const Doc* doc = nullptr;
  std::string text;
  std::string comment;
  // One entry with block unset goes on the keyword's own line, as in "tool a"; with block set, or
  // with two entries or more, the parenthesised form is written. Callers make sure that n is above
  // 0, as 0 would give an empty block.
  if (n == 1 && !block) {
    item(0, doc, text, comment);
    for (std::string_view d : *doc) out.append(d).append(1, '\n');
    out.append(keyword).append(1, ' ').append(text);
    if (!comment.empty()) out.append(1, ' ').append(comment);
    return;
  }
  out.append(keyword).append(" (\n");
  for (size_t i = 0; i < n; ++i) {
    text.clear();
    comment.clear();
    item(i, doc, text, comment);
    for (std::string_view d : *doc) {
      out.append(1, '\t').append(d).append(1, '\n');
    }
    out.append(1, '\t').append(text);
    if (!comment.empty()) out.append(1, ' ').append(comment);
    out.append(1, '\n');
  }
  out.append(1, ')');
}

bool Flag(const KeywordFlags& m, std::string_view k) { return m[k]; }

// Puts the indirect mark and the rest of the comment back into one. With indirect set, an empty
// rest gives "// indirect" and "// pinned" gives "// indirect; pinned". The mark comes first
// because the go command looks for it at the start of the comment.
std::string RequireComment(const Require& r) {
  if (!r.indirect) return std::string(r.extraComment);
  if (r.extraComment.empty()) return "// indirect";
  std::string_view e = r.extraComment;
  if (e.starts_with("//")) e.remove_prefix(2);
  return "// indirect; " + std::string(strings::TrimASCIISpace(e));
}

}  // namespace

// Writes the sections in one fixed order and skips those that are empty. Entries come out as the
// vectors hold them, since nothing is sorted here, so for a merge the order is the one MergeList
// made. The text has no final line feed unless trailingNewline is set.
std::string Render(const Parsed& p) {
  std::string out;
  // Only an estimate to save reallocation: 10 requirements and 2 replaces reserve 256 + 64 * 12 =
  // 1024 bytes.
  out.reserve(256 + 64 * (p.requires_.size() + p.replaces.size()));
  // Each section starts after a blank line, the first at the top.
  auto section = [&out]() -> std::string& {
    // The first line feed ends the last line of the section before, the second makes the empty
    // line, so a section must not end in a line feed of its own. Calling section() already writes,
    // so callers test first that they have something to put in it.
    if (!out.empty()) out.append("\n\n");
    return out;
  };
  auto join = [&](const Doc& d) {
    std::string& o = section();
    for (size_t i = 0; i < d.size(); ++i) {
      if (i > 0) o.append(1, '\n');
      o.append(d[i]);
    }
  };
  auto single = [&](std::string_view kw, const std::optional<Single>& s) {
    if (!s) return;
    std::string& o = section();
    for (std::string_view d : s->doc) o.append(d).append(1, '\n');
    o.append(kw).append(1, ' ');
    AppendToken(o, s->value);
    if (!s->comment.empty()) o.append(1, ' ').append(s->comment);
  };
  if (!p.leadingComments.empty()) join(p.leadingComments);
  single("module", p.moduleDir);
  single("go", p.goDir);
  single("toolchain", p.toolchainDir);
  if (!p.godebugs.empty()) {
    RenderList(section(), "godebug", p.hadBlock["godebug"], p.godebugs.size(),
               [&](size_t i, const Doc*& d, std::string& t, std::string& c) {
                 const Godebug& g = p.godebugs[i];
                 d = &g.doc;
                 std::string kv(g.key);
                 kv.append(1, '=').append(g.value);
                 AppendToken(t, kv);
                 c = g.comment;
               });
  }
  std::vector<const Require*> direct;
  std::vector<const Require*> indirect;
  for (const Require& r : p.requires_) {
    (r.indirect ? indirect : direct).push_back(&r);
  }
  auto requires_ = [&](const std::vector<const Require*>& list, bool block) {
    if (list.empty()) return;
    RenderList(section(), "require", block, list.size(),
               [&](size_t i, const Doc*& d, std::string& t, std::string& c) {
                 d = &list[i]->doc;
                 AppendToken(t, list[i]->path);
                 t.append(1, ' ').append(list[i]->version);
                 c = RequireComment(*list[i]);
               });
  };
  // The indirect requirements stand in a block of their own after the
  // direct ones; a single one written on its line stays on its line.
  requires_(direct, p.hadBlock["require"]);
  // Both groups go by the one require flag: with it set, one direct and one indirect requirement
  // give two blocks of one entry each, and without it two single lines.
  requires_(indirect, p.hadBlock["require"]);
  if (!p.excludes.empty()) {
    RenderList(section(), "exclude", p.hadBlock["exclude"], p.excludes.size(),
               [&](size_t i, const Doc*& d, std::string& t, std::string& c) {
                 const Exclude& e = p.excludes[i];
                 d = &e.doc;
                 AppendToken(t, e.path);
                 t.append(1, ' ').append(e.version);
                 c = e.comment;
               });
  }
  if (!p.replaces.empty()) {
    RenderList(section(), "replace", p.hadBlock["replace"], p.replaces.size(),
               [&](size_t i, const Doc*& d, std::string& t, std::string& c) {
                 const Replace& r = p.replaces[i];
                 d = &r.doc;
                 AppendToken(t, r.oldPath);
                 // An empty version is left out along with its space, on either side of the arrow:
                 // a at every version replaced by a directory reads a => ../a.
                 if (!r.oldVersion.empty())
                   t.append(1, ' ').append(r.oldVersion);
                 t.append(" => ");
                 AppendToken(t, r.newPath);
                 if (!r.newVersion.empty())
                   t.append(1, ' ').append(r.newVersion);
                 c = r.comment;
               });
  }
  if (!p.retracts.empty()) {
    RenderList(
        section(), "retract", p.hadBlock["retract"], p.retracts.size(),
        [&](size_t i, const Doc*& d, std::string& t, std::string& c) {
          const Retract& r = p.retracts[i];
          d = &r.doc;
          // An empty high marks a single version, written bare; low v1.0.0 and high v1.0.5 give
          // [v1.0.0, v1.0.5].
          if (r.high.empty()) {
            t = r.low;
          } else {
            t.append(1, '[').append(r.low).append(", ").append(r.high).append(
                1, ']');
          }
          c = r.comment;
        });
  }
  if (!p.tools.empty()) {
    RenderList(section(), "tool", p.hadBlock["tool"], p.tools.size(),
               [&](size_t i, const Doc*& d, std::string& t, std::string& c) {
                 d = &p.tools[i].doc;
                 t = FormatToken(p.tools[i].path);
                 c = p.tools[i].comment;
               });
  }
  if (!p.trailingComments.empty()) join(p.trailingComments);
  if (p.trailingNewline) out += '\n';
  return out;
}

namespace {

// Ours when both agree, else the non-empty one when the other is empty.
std::optional<std::string_view> BothAddedComment(std::string_view o,
                                                 std::string_view t) {
  // An empty view in the result means that neither side has a comment; nullopt means that both
  // have one and they differ, which refuses the merge.
  if (o == t) return o;
  if (o.empty()) return t;
  if (t.empty()) return o;
  return std::nullopt;
}
// Taken as the base's comment lines when both sides added an entry, so a side without any counts
// as unchanged and the other side's lines are chosen.
const Doc kNoDoc;

using Key = std::pair<std::string_view, std::string_view>;

// The entries of one list directive merged by key and sorted by it:
// mergeAll for an entry on every side, mergeBoth for one that both sides
// added; a deletion stands only against an entry the other side left as the
// base had it.
template <class T>
std::optional<std::vector<T>> MergeList(
    const std::vector<T>& b, const std::vector<T>& o, const std::vector<T>& t,
    Key (*key)(const T&),
    const std::function<std::optional<T>(const T&, const T&, const T&)>&
        mergeAll,
    const std::function<std::optional<T>(const T&, const T&)>& mergeBoth) {
  // An empty vector is a list with no entries to write; nullopt refuses the merge. Keys have to be
  // unique within each list, which holds because Merge reads its three versions with repeats
  // refused.
  if (b.empty() && o.empty() && t.empty()) return std::vector<T>{};
  // A side's new entries inserted between a base entry and the comment lines
  // above it took those lines when the side was read; they go back to the
  // base entry, so that insertions of both sides there write them once.
  auto keyText = [key](const T& x) {
    Key k = key(x);
    std::string s(k.first);
    if (!k.second.empty()) s.append(1, '@').append(k.second);
    return s;
  };
  auto docOf = [](const T& x) -> const Doc& { return x.doc; };
  auto withDocsBack = [&](const std::vector<T>& side) {
    std::optional<std::vector<T>> copy;
    for (auto [i, j] : buildCommentsTakenOver(b, side, keyText, docOf)) {
      // i is the entry that took the lines and j the one that gets them back, both in the side's
      // own list. The copy is made at the first such pair, so a side with nothing to give back is
      // not copied and yields nullopt.
      if (!copy) copy = side;
      (*copy)[j].doc = std::move((*copy)[i].doc);
      (*copy)[i].doc.clear();
    }
    return copy;
  };
  const std::optional<std::vector<T>> o_back = withDocsBack(o),
                                      t_back = withDocsBack(t);
  // The merge starts over on the corrected copies. They may go away on return, since the result
  // holds its entries by value.
  if (o_back || t_back) {
    // Read again, the copies give nothing more back.
    return MergeList(b, o_back ? *o_back : o, t_back ? *t_back : t, key,
                     mergeAll, mergeBoth);
  }
  // Each side's entries in key order (usually as written already), then
  // walked together key by key; keys are unique within a side.
  using Ref = std::pair<Key, const T*>;
  auto byKey = [](const Ref& x, const Ref& y) { return x.first < y.first; };
  auto ordered = [&](const std::vector<T>& v) {
    std::vector<Ref> r;
    r.reserve(v.size());
    for (const T& x : v) r.emplace_back(key(x), &x);
    if (!std::is_sorted(r.begin(), r.end(), byKey)) {
      std::sort(r.begin(), r.end(), byKey);
    }
    return r;
  };
  const std::vector<Ref> sides[3] = {ordered(b), ordered(o), ordered(t)};
  size_t at[3] = {0, 0, 0};
  std::vector<T> out;
  out.reserve(std::max({b.size(), o.size(), t.size()}));
  // Each pass takes the smallest key at the three front positions and moves on the sides that have
  // it, so at least one moves and the loop ends. With base a, c, ours a, b, c and theirs a, the
  // passes are a on all sides, b added by ours and kept, and c dropped because theirs deleted it
  // and ours left it alone.
  for (;;) {
    const Key* next = nullptr;
    for (int i = 0; i < 3; ++i) {
      if (at[i] < sides[i].size() &&
          (next == nullptr || sides[i][at[i]].first < *next)) {
        next = &sides[i][at[i]].first;
      }
    }
    if (next == nullptr) break;
    const Key k = *next;
    const T* side[3] = {nullptr, nullptr, nullptr};
    for (int i = 0; i < 3; ++i) {
      if (at[i] < sides[i].size() && sides[i][at[i]].first == k) {
        side[i] = sides[i][at[i]++].second;
      }
    }
    const T* B = side[0];
    const T* O = side[1];
    const T* Th = side[2];
    if (B && O && Th) {
      // The whole-entry choice first; field by field only when both sides
      // changed the entry.
      if (*O == *Th || *B == *Th) {
        out.push_back(*O);
      } else if (*B == *O) {
        out.push_back(*Th);
      } else {
        std::optional<T> m = mergeAll(*B, *O, *Th);
        if (!m) return std::nullopt;
        out.push_back(std::move(*m));
      }
    } else if (B && Th) {
      if (!(*Th == *B)) return std::nullopt;
    } else if (B && O) {
      if (!(*O == *B)) return std::nullopt;
    } else if (B) {
      // deleted on both sides
    } else if (O && Th) {
      std::optional<T> m = mergeBoth(*O, *Th);
      if (!m) return std::nullopt;
      out.push_back(std::move(*m));
    } else {
      out.push_back(O ? *O : *Th);
    }
  }
  return out;
}

// doc and comment merged three ways (kind has them both).
template <class T>
bool DocAndComment(const T& b, const T& o, const T& t, T& m) {
  // m is written only when both choices succeed; its other fields are left to the caller, which
  // starts from a copy of ours.
  std::optional<Doc> d = ChooseThreeWay(b.doc, o.doc, t.doc);
  std::optional<std::string_view> c =
      ChooseThreeWay(b.comment, o.comment, t.comment);
  if (!d || !c) return false;
  m.doc = std::move(*d);
  m.comment = std::move(*c);
  return true;
}
template <class T>
bool DocAndCommentAdded(const T& o, const T& t, T& m) {
  std::optional<Doc> d = ChooseThreeWay(kNoDoc, o.doc, t.doc);
  std::optional<std::string_view> c = BothAddedComment(o.comment, t.comment);
  if (!d || !c) return false;
  m.doc = std::move(*d);
  m.comment = std::move(*c);
  return true;
}

template <class T>
std::optional<std::vector<T>> MergeSimple(const std::vector<T>& b,
                                          const std::vector<T>& o,
                                          const std::vector<T>& t,
                                          Key (*key)(const T&)) {
  // Fits entries whose key holds all of their content but the comments, as for exclude, retract
  // and tool. Two entries with the same key then differ at most in doc and comment, so starting
  // from ours loses nothing of theirs.
  return MergeList<T>(
      b, o, t, key,
      [](const T& B, const T& O, const T& Th) -> std::optional<T> {
        T m = O;
        if (!DocAndComment(B, O, Th, m)) return std::nullopt;
        return m;
      },
      [](const T& O, const T& Th) -> std::optional<T> {
        T m = O;
        if (!DocAndCommentAdded(O, Th, m)) return std::nullopt;
        return m;
      });
}

// A flag on one version is enough for Merge to refuse, even if that version is not the one that
// changed the list.
bool Floating(const Parsed& b, const Parsed& o, const Parsed& t,
              const std::string& kw) {
  return Flag(b.hasFloating, kw) || Flag(o.hasFloating, kw) ||
         Flag(t.hasFloating, kw);
}

std::optional<std::optional<Single>> MergeSingle(
    const std::optional<Single>& b, const std::optional<Single>& o,
    const std::optional<Single>& t) {
  using R = std::optional<std::optional<Single>>;
  // The outer optional is empty for a refusal, the inner one when the merged file has no such
  // line. The three comparisons settle additions and deletions too: with no toolchain line in base
  // and theirs, b == t takes the one ours added.
  if (o == t) return R(o);
  if (b == o) return R(t);
  if (b == t) return R(o);
  // All three differ here, so a missing one means a line deleted on one side and changed on the
  // other, or two different lines added. Neither can be settled field by field.
  if (!b || !o || !t) return std::nullopt;
  // Fields are chosen apart: go 1.20 raised to 1.21 by ours and given a comment by theirs keeps
  // both edits.
  auto v = ChooseThreeWay(b->value, o->value, t->value);
  auto d = ChooseThreeWay(b->doc, o->doc, t->doc);
  auto c = ChooseThreeWay(b->comment, o->comment, t->comment);
  if (!v || !d || !c) return std::nullopt;
  return R(Single{std::move(*v), std::move(*d), std::move(*c)});
}

}  // namespace

// Reads the three versions, merges them part by part into m, renders m and reads the result once
// more. A refusal leaves rendered untouched; on success it gets base, ours and theirs in the same
// layout as the merged text.
std::optional<std::string> Merge(std::string_view base, std::string_view ours,
                                 std::string_view theirs,
                                 std::array<std::string, 3>* rendered) {
  std::optional<Parsed> b = Parse(base, false);
  if (!b || b->hasFloatingTop) return std::nullopt;
  std::optional<Parsed> o = Parse(ours, false);
  if (!o || o->hasFloatingTop) return std::nullopt;
  std::optional<Parsed> t = Parse(theirs, false);
  if (!t || t->hasFloatingTop) return std::nullopt;
  for (const char* kw : kListKeywords) {
    if (Floating(*b, *o, *t, kw)) return std::nullopt;
  }
  Parsed m;
  auto lead = ChooseThreeWay(b->leadingComments, o->leadingComments,
                             t->leadingComments);
  auto trail = ChooseThreeWay(b->trailingComments, o->trailingComments,
                              t->trailingComments);
  if (!lead || !trail) return std::nullopt;
  m.leadingComments = std::move(*lead);
  m.trailingComments = std::move(*trail);
  auto mod = MergeSingle(b->moduleDir, o->moduleDir, t->moduleDir);
  auto go = MergeSingle(b->goDir, o->goDir, t->goDir);
  auto tc = MergeSingle(b->toolchainDir, o->toolchainDir, t->toolchainDir);
  // The merged file may lack a go or a toolchain line but not the module line, hence the extra
  // test on the inner optional.
  if (!mod || !go || !tc || !*mod) return std::nullopt;
  m.moduleDir = std::move(*mod);
  m.goDir = std::move(*go);
  m.toolchainDir = std::move(*tc);

  // Keyed by path alone, so a new version is a change of one entry and not a deletion and an
  // addition. Ours raising the version while theirs edits the comment therefore gives one line
  // with both.
  auto reqs = MergeList<Require>(
      b->requires_, o->requires_, t->requires_,
      [](const Require& r) { return Key(r.path, ""); },
      [](const Require& B, const Require& O,
         const Require& T) -> std::optional<Require> {
        Require m = O;
        auto v = ChooseThreeWay(B.version, O.version, T.version);
        auto e = ChooseThreeWay(B.extraComment, O.extraComment, T.extraComment);
        auto d = ChooseThreeWay(B.doc, O.doc, T.doc);
        if (!v || !e || !d) return std::nullopt;
        m.version = std::move(*v);
        // A flag has two values, so when the sides differ exactly one of them differs from the
        // base, and that one wins: base true, ours false, theirs true gives false. This choice
        // cannot conflict.
        m.indirect = O.indirect == T.indirect   ? O.indirect
                     : O.indirect != B.indirect ? O.indirect
                                                : T.indirect;
        m.extraComment = std::move(*e);
        m.doc = std::move(*d);
        return m;
      },
      [](const Require& O, const Require& T) -> std::optional<Require> {
        // Two different versions added for one path refuse the merge; neither is picked as the
        // newer.
        if (O.version != T.version) return std::nullopt;
        Require m = O;
        // Without a base to compare with, direct wins: one side that lists the module as direct is
        // enough.
        m.indirect = O.indirect && T.indirect;
        auto e = BothAddedComment(O.extraComment, T.extraComment);
        auto d = ChooseThreeWay(kNoDoc, O.doc, T.doc);
        if (!e || !d) return std::nullopt;
        m.extraComment = std::move(*e);
        m.doc = std::move(*d);
        return m;
      });
  // Here the version belongs to the key, as one module can have several excluded versions.
  auto excl = MergeSimple<Exclude>(
      b->excludes, o->excludes, t->excludes,
      [](const Exclude& e) { return Key(e.path, e.version); });
  auto repl = MergeList<Replace>(
      b->replaces, o->replaces, t->replaces,
      [](const Replace& r) { return Key(r.oldPath, r.oldVersion); },
      [](const Replace& B, const Replace& O,
         const Replace& T) -> std::optional<Replace> {
        Replace m = O;
        // Path and version are chosen as a pair. From base x v1, ours y v1 and theirs x v2,
        // separate choices would make y v2, a target neither side wrote; as pairs all three differ
        // and the merge refuses.
        auto target = ChooseThreeWay(Key(B.newPath, B.newVersion),
                                     Key(O.newPath, O.newVersion),
                                     Key(T.newPath, T.newVersion));
        if (!target || !DocAndComment(B, O, T, m)) return std::nullopt;
        m.newPath = target->first;
        m.newVersion = target->second;
        return m;
      },
      [](const Replace& O, const Replace& T) -> std::optional<Replace> {
        if (O.newPath != T.newPath || O.newVersion != T.newVersion) {
          return std::nullopt;
        }
        Replace m = O;
        if (!DocAndCommentAdded(O, T, m)) return std::nullopt;
        return m;
      });
  // Both ends are in the key, so a changed range is an old entry deleted and a new one added.
  auto retr =
      MergeSimple<Retract>(b->retracts, o->retracts, t->retracts,
                           [](const Retract& r) { return Key(r.low, r.high); });
  auto tools = MergeSimple<Tool>(b->tools, o->tools, t->tools,
                                 [](const Tool& x) { return Key(x.path, ""); });
  auto dbg = MergeList<Godebug>(
      b->godebugs, o->godebugs, t->godebugs,
      [](const Godebug& g) { return Key(g.key, ""); },
      [](const Godebug& B, const Godebug& O,
         const Godebug& T) -> std::optional<Godebug> {
        Godebug m = O;
        auto v = ChooseThreeWay(B.value, O.value, T.value);
        if (!v || !DocAndComment(B, O, T, m)) return std::nullopt;
        m.value = std::move(*v);
        return m;
      },
      [](const Godebug& O, const Godebug& T) -> std::optional<Godebug> {
        if (O.value != T.value) return std::nullopt;
        Godebug m = O;
        if (!DocAndCommentAdded(O, T, m)) return std::nullopt;
        return m;
      });
  if (!reqs || !excl || !repl || !retr || !tools || !dbg) return std::nullopt;
  m.requires_ = std::move(*reqs);
  m.excludes = std::move(*excl);
  m.replaces = std::move(*repl);
  m.retracts = std::move(*retr);
  m.tools = std::move(*tools);
  m.godebugs = std::move(*dbg);
  // A list written as a block in one version becomes a block in the result, which matters when a
  // single entry is left.
  for (const char* kw : kListKeywords) {
    m.hadBlock[kw] =
        Flag(b->hadBlock, kw) || Flag(o->hadBlock, kw) || Flag(t->hadBlock, kw);
  }
  m.trailingNewline =
      b->trailingNewline || o->trailingNewline || t->trailingNewline;
  std::string out = Render(m);
  // The rendered text has to read, again with repeats refused. The shortcut through lastMerged in
  // validateGoModMerged rests on this.
  if (!Parse(out, false)) return std::nullopt;
  // The merge above copied entries and moved only its own results, so b, o and t are still whole
  // and can be rendered.
  if (rendered != nullptr) *rendered = {Render(*b), Render(*o), Render(*t)};
  return out;
}

std::map<std::string, int> DirectiveCounts(const Parsed& p) {
  std::map<std::string, int> c;
  auto count = [&c](std::string_view kind, std::string_view a,
                    std::string_view b) {
    std::string k(kind);
    k.append(a);
    if (!b.empty()) k.append(1, '@').append(b);
    ++c[std::move(k)];
  };
  for (const Require& r : p.requires_) count("require:", r.path, "");
  for (const Replace& r : p.replaces)
    count("replace:", r.oldPath, r.oldVersion);
  for (const Exclude& e : p.excludes) count("exclude:", e.path, e.version);
  for (const Tool& t : p.tools) count("tool:", t.path, "");
  for (const Godebug& g : p.godebugs) count("godebug:", g.key, "");
  return c;
}

}  // namespace gomod

namespace {

// The last text this thread's merger returned. The merger has read it again
// with repeated entries refused, so the validator, which can only object to
// a text that does not read or that repeats an entry, accepts it whatever the
// base: it need not read it again.
thread_local std::string lastMerged;

// A version in the merger's layout (renderGoMod), or nothing when it does
// not read.
struct GoModRendered {
  std::optional<std::string> text;
};

GoModRendered RenderGoModText(std::string_view version) {
  // Repeats are allowed here, unlike in Merge, so that a version with a repeated entry can still
  // be rendered.
  std::optional<gomod::Parsed> p = gomod::Parse(version, true);
  if (!p) return {};
  return {gomod::Render(*p)};
}

std::optional<std::string> mergeGoMod(const MergeInput& in) {
  std::optional<FoldedSources> f =
      FoldedSources::Fold(in.base, in.ours, in.theirs, true);
  if (!f) return std::nullopt;
  std::array<std::string, 3> rendered;
  // Rendering the three versions is extra work, so it is asked for only when there is a scratch to
  // keep them in.
  std::optional<std::string> merged =
      gomod::Merge(f->base(), f->ours(), f->theirs(),
                   in.scratch != nullptr ? &rendered : nullptr);
  if (!merged) return std::nullopt;
  if (in.scratch != nullptr) {
    // A side the merger read as it stands (nothing folded away) renders as
    // the merger's reading of it does: reading it with repeats allowed
    // gives the same entries once reading it without them has passed.
    const std::string_view sides[3] = {in.base, in.ours, in.theirs};
    const size_t folded[3] = {f->base().size(), f->ours().size(),
                              f->theirs().size()};
    for (size_t i = 0; i < 3; ++i) {
      // Different lengths mean that something was folded away, and a rendering without it would
      // not be that of the whole side.
      if (folded[i] != sides[i].size()) continue;
      in.scratch->Keep(sides[i], std::make_shared<const GoModRendered>(
                                     GoModRendered{std::move(rendered[i])}));
    }
  }
  std::string out = f->Restore(std::move(*merged));
  // The restored text is remembered, not the folded one, since the restored text is what the
  // caller gets. A refusal above leaves the earlier text in place.
  lastMerged = out;
  return out;
}

Verdict validateGoModMerged(const MergeInput& in, std::string_view merged) {
  // lastMerged starts out empty, so without the first test an empty text would pass before any
  // merge had run. The match is by content and per thread; on another thread the full check below
  // runs.
  if (!merged.empty() && merged == lastMerged) return Verdict::Valid();
  // Repeats are allowed in both readings, as they are what is counted. A base that does not read
  // gives no counts to compare with, so UncountedVerdict answers instead.
  std::optional<gomod::Parsed> b = gomod::Parse(in.base, true);
  if (!b) return UncountedVerdict("go.mod", in, merged, "the base");
  std::optional<gomod::Parsed> m = gomod::Parse(merged, true);
  if (!m) {
    return Verdict::Invalid(
        "go.mod: merged output has syntax error or duplicate singleton "
        "directive");
  }
  std::map<std::string, int> bc = gomod::DirectiveCounts(*b);
  for (const auto& [key, n] : gomod::DirectiveCounts(*m)) {
    auto it = bc.find(key);
    // Only more repeats than the base had are refused: 2 against 1 is, 2 against 2 is not. The
    // test n > 1 lets through 1 against 0, which is a plain addition.
    if (n > 1 && n > (it == bc.end() ? 0 : it->second)) {
      return Verdict::Invalid("go.mod: duplicate directive " +
                              encoding::Quote(key));
    }
  }
  return Verdict::Valid();
}

// The merger writes go.mod in its canonical layout (blocks, order,
// spacing): every version is compared as that layout writes it.
std::optional<std::string> renderGoMod(const MergeInput& in,
                                       std::string_view version) {
  return ReadOnce<GoModRendered>(in, version, RenderGoModText)->text;
}

}  // namespace

// Its blocks are written sorted, as the go command keeps them.
const KindRow kGoModRow = {FileKind::kGoMod, mergeGoMod,  validateGoModMerged,
                           kRendersLayout,   renderGoMod, kDefaultMaxNesting,
                           EveryLineByRule,  nullptr,     SlashCommentLine};

}  // namespace vn::merge

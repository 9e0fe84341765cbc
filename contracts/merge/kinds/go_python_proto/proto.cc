// The Protocol Buffers schema merger: the three versions are parsed into
// item trees, the file-level pieces chosen three ways, the imports merged
// by path, the top-level items by key (recursing into messages, enums,
// services and oneofs both sides changed), the result checked, rendered
// and parsed again. When a side's own text holds everything the merge
// keeps, the result is that text with the merged items written into it,
// so the parts the merge did not touch keep their layout. And the
// validator of merged schema files.
#include "contracts/merge/kinds/go_python_proto/proto.h"

#include <map>
#include <unordered_map>
#include <unordered_set>

#include "contracts/merge/common/build.h"
#include "contracts/merge/common/keyed_merge.h"
#include "contracts/merge/kinds/kinds.h"

namespace vn::merge {
namespace proto {

// Either pointer may be null, for instance when a version has no such piece: two nulls are equal,
// and one null differs from an item. Equality goes by normRaw, so two items whose raw texts differ
// can still be the same.
bool SameItem(const ItemPtr& a, const ItemPtr& b) {
  if (!a || !b) return !a && !b;
  return a->normRaw == b->normRaw;
}

bool SameImport(const Import& a, const Import& b) {
  return a.modifier == b.modifier && a.path == b.path &&
         a.headComments == b.headComments && a.inlineComment == b.inlineComment;
}

namespace {

// Order counts: the same items in another order make a different list.
bool SameList(const std::vector<ItemPtr>& a, const std::vector<ItemPtr>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i]->key != b[i]->key || a[i]->normRaw != b[i]->normRaw) return false;
  }
  return true;
}

// Three-way choice for a single value; nullopt is a conflict. With base 1, ours 1 and theirs 2 the
// result is 2; with 1, 2 and 3 there is none. Agreement of the sides is tested first, so the same
// change made twice is no conflict.
template <class T>
std::optional<T> Choose(const T& b, const T& o, const T& t) {
  if (o == t) return o;
  if (b == o) return t;
  if (b == t) return o;
  return std::nullopt;
}

// The result has two kinds of empty. An optional holding a null pointer is a decision that the
// piece is absent; nullopt is a conflict. Test the optional before the pointer.
std::optional<ItemPtr> ChooseItem(const ItemPtr& b, const ItemPtr& o,
                                  const ItemPtr& t) {
  if (SameItem(o, t)) return o;
  if (SameItem(b, o)) return t;
  if (SameItem(b, t)) return o;
  return std::nullopt;
}

// Merges imports by path, whatever their order in the three versions, and returns them sorted by
// path. Nullopt means that the sides disagree over a modifier or a comment, or that one deleted
// what the other changed.
std::optional<std::vector<Import>> MergeImports(const std::vector<Import>& b,
                                                const std::vector<Import>& o,
                                                const std::vector<Import>& t) {
  // The pointers refer into the argument vectors, which outlive the maps. For a path listed twice,
  // emplace keeps the first import.
  std::map<std::string, const Import*> bi, oi, ti;
  for (const Import& i : b) bi.emplace(i.path, &i);
  for (const Import& i : o) oi.emplace(i.path, &i);
  for (const Import& i : t) ti.emplace(i.path, &i);
  std::map<std::string, int> paths;
  for (auto* m : {&bi, &oi, &ti}) {
    for (auto& [p, _] : *m) paths[p] = 0;
  }
  std::vector<Import> out;
  for (const auto& [path, _] : paths) {
    const Import* bs = bi.contains(path) ? bi[path] : nullptr;
    const Import* os = oi.contains(path) ? oi[path] : nullptr;
    const Import* ts = ti.contains(path) ? ti[path] : nullptr;
    if (bs && os && ts) {
      auto mod = Choose(bs->modifier, os->modifier, ts->modifier);
      auto head = mergeStringSlice3(bs->headComments, os->headComments,
                                    ts->headComments);
      auto inl =
          Choose(bs->inlineComment, os->inlineComment, ts->inlineComment);
      if (!mod || !head || !inl) return std::nullopt;
      out.push_back({*mod, path, *head, *inl});
    } else if (bs && (os || ts)) {
      // One side deleted the import. The deletion stands if the other side left it as the base has
      // it, comments included; nothing is pushed, which drops it.
      if (!SameImport(*(os ? os : ts), *bs)) return std::nullopt;
    } else if (bs) {
      continue;
    } else if (os && ts) {
      // Both sides added the path, so there is no base to settle a difference: the modifiers must
      // agree. Comments are merged against an empty base, so an inline comment that one side alone
      // wrote is kept, and two different ones refuse.
      if (os->modifier != ts->modifier) return std::nullopt;
      auto head = mergeStringSlice3({}, os->headComments, ts->headComments);
      auto inl = Choose(std::string(), os->inlineComment, ts->inlineComment);
      if (!head || !inl) return std::nullopt;
      out.push_back({os->modifier, path, *head, *inl});
    } else {
      out.push_back(os ? *os : *ts);
    }
  }
  return out;
}

// Declared ahead because the two functions call each other: MergeDeclSlice merges an item that
// both sides hold through MergeItem, which merges its children through MergeDeclSlice.
std::optional<ItemPtr> MergeItem(const ItemPtr& b, const ItemPtr& o,
                                 const ItemPtr& t);

// Gives a base item back the comment lines that open its text when a side
// inserted items between them.
void ReattachItemComments(const std::vector<ItemPtr>& base,
                          std::vector<ItemPtr>& side) {
  internal::ReattachOpeningComments(
      base, side, [](const ItemPtr& i) -> std::string_view { return i->key; },
      [](const ItemPtr& i) -> std::string_view { return i->raw; },
      [](ItemPtr& i, std::string text) {
        // Items are shared by pointer with the parsed version, so the change is made on a copy.
        // normRaw is set along with raw because the comparisons in the merge go by it.
        auto copy = std::make_shared<Item>(*i);
        copy->raw = std::move(text);
        copy->normRaw = copy->raw;
        copy->headComments.clear();
        i = std::move(copy);
      });
}

// Merges two edited lists against the base by key. The base items serve as anchors: each side's
// new items are filed into the gap after the base item they follow, then gaps and base items are
// written out in base order. Nullopt is a conflict.
std::optional<std::vector<ItemPtr>> MergeDeclSlice(
    const std::vector<ItemPtr>& base, const std::vector<ItemPtr>& ours_read,
    const std::vector<ItemPtr>& theirs_read) {
  // A list is taken whole when the sides agree or one side kept the base. This is also how a
  // reordering by one side gets through, since the anchored merge below refuses it.
  if (SameList(ours_read, theirs_read)) return ours_read;
  if (SameList(base, ours_read)) return theirs_read;
  if (SameList(base, theirs_read)) return ours_read;
  std::vector<ItemPtr> ours = ours_read, theirs = theirs_read;
  ReattachItemComments(base, ours);
  ReattachItemComments(base, theirs);
  const size_t n = base.size();
  std::unordered_map<std::string, size_t> bpos;
  for (size_t i = 0; i < n; ++i) bpos.emplace(base[i]->key, i);
  // gaps has n + 1 entries: gaps[i] stands before base item i, and gaps[n] after the last one.
  // added holds the items whose key the base lacks, byKey all of them.
  struct Side {
    std::unordered_map<std::string, ItemPtr> byKey;
    std::vector<std::vector<ItemPtr>> gaps;
    std::unordered_map<std::string, ItemPtr> added;
  };
  auto place = [&](const std::vector<ItemPtr>& list, Side& s) {
    // The anchor is the position of the last base item seen, and -1 puts leading items into gap 0.
    // With base A, B and side A, X, B, X goes into gap 1.
    s.gaps.assign(n + 1, {});
    long anchor = -1;
    for (const ItemPtr& it : list) {
      s.byKey.emplace(it->key, it);
      auto p = bpos.find(it->key);
      if (p != bpos.end()) {
        // The side moved base items past each other. With base A, B and side B, A, the anchor is 1
        // when A is found at 0, so the merge refuses instead of picking an order.
        if (static_cast<long>(p->second) < anchor) return false;
        anchor = static_cast<long>(p->second);
      } else {
        s.gaps[anchor + 1].push_back(it);
        s.added.emplace(it->key, it);
      }
    }
    return true;
  };
  Side o, t;
  if (!place(ours, o) || !place(theirs, t)) return std::nullopt;
  // A key that both sides added must have the same text on both, even when they put it in
  // different places.
  for (const auto& [k, it] : o.added) {
    auto ta = t.added.find(k);
    if (ta != t.added.end() && ta->second->normRaw != it->normRaw) {
      return std::nullopt;
    }
  }
  std::vector<ItemPtr> out;
  std::unordered_set<std::string> emitted;
  // Within a gap theirs comes before ours. The loop runs one step past the last base item to write
  // the closing gap, and the break below ends it there.
  for (size_t g = 0; g <= n; ++g) {
    for (const ItemPtr& it : t.gaps[g]) {
      if (!emitted.insert(it->key).second) return std::nullopt;
      out.push_back(it);
    }
    for (const ItemPtr& it : o.gaps[g]) {
      // An item both sides added is written once, at the place theirs gave it.
      if (t.added.contains(it->key)) continue;
      if (!emitted.insert(it->key).second) return std::nullopt;
      out.push_back(it);
    }
    if (g == n) break;
    const ItemPtr& bi = base[g];
    auto oi = o.byKey.find(bi->key);
    auto ti = t.byKey.find(bi->key);
    bool oh = oi != o.byKey.end(), th = ti != t.byKey.end();
    if (!oh && !th) continue;
    if (!oh || !th) {
      // Deleted on one side: the deletion stands if the other side left the item as it was, and
      // conflicts with a change.
      if ((oh ? oi : ti)->second->normRaw == bi->normRaw) continue;
      return std::nullopt;
    }
    auto m = MergeItem(bi, oi->second, ti->second);
    if (!m || !emitted.insert((*m)->key).second) return std::nullopt;
    out.push_back(*m);
  }
  return out;
}

// Returns false when a number is shared by several names in the merged enum and a side added or
// renumbered one of them. If ours adds B = 1 and theirs adds C = 1, both names are in changed and
// share 1, so the merge refuses. Names that already shared a number in the base pass as long as
// neither side touched them.
bool EnumCollisionsHold(const std::vector<ItemPtr>& b,
                        const std::vector<ItemPtr>& o,
                        const std::vector<ItemPtr>& t,
                        const std::vector<ItemPtr>& merged) {
  std::unordered_map<std::string, int64_t> base;
  for (const ItemPtr& c : b) {
    if (c->kind == kEnumValue) base.emplace(c->name, c->tag);
  }
  std::unordered_set<std::string> changed;
  for (const auto* side : {&o, &t}) {
    for (const ItemPtr& c : *side) {
      if (c->kind != kEnumValue) continue;
      auto it = base.find(c->name);
      if (it == base.end() || it->second != c->tag) changed.insert(c->name);
    }
  }
  std::map<int64_t, std::vector<std::string>> byNumber;
  for (const ItemPtr& c : merged) {
    if (c->kind == kEnumValue) byNumber[c->tag].push_back(c->name);
  }
  for (const auto& [num, names] : byNumber) {
    if (names.size() < 2) continue;
    for (const std::string& n : names) {
      if (changed.contains(n)) return false;
    }
  }
  return true;
}

// An item that one side alone changed is taken as it is. The rest runs when both changed it
// differently, and then the four kinds with children can be merged from their parts; a field
// changed two ways is a conflict.
std::optional<ItemPtr> MergeItem(const ItemPtr& b, const ItemPtr& o,
                                 const ItemPtr& t) {
  if (auto c = ChooseItem(b, o, t)) return c;
  if (b->kind != o->kind || b->kind != t->kind) return std::nullopt;
  if (b->kind != kMessage && b->kind != kEnum && b->kind != kService &&
      b->kind != kOneof) {
    return std::nullopt;
  }
  if (b->hasFloating || o->hasFloating || t->hasFloating) return std::nullopt;
  auto head =
      mergeStringSlice3(b->headComments, o->headComments, t->headComments);
  auto open =
      Choose(b->openInlineComment, o->openInlineComment, t->openInlineComment);
  auto inl = Choose(b->inlineComment, o->inlineComment, t->inlineComment);
  auto trail = mergeStringSlice3(b->trailingComments, o->trailingComments,
                                 t->trailingComments);
  if (!head || !open || !inl || !trail) return std::nullopt;
  auto children = MergeDeclSlice(b->children, o->children, t->children);
  if (!children) return std::nullopt;
  if (b->kind == kEnum &&
      !EnumCollisionsHold(b->children, o->children, t->children, *children)) {
    return std::nullopt;
  }
  // A new item assembled from the merged parts. It has no source text of its own, raw and normRaw
  // are not filled in, and rebuilt marks it as such.
  Item m;
  m.kind = b->kind;
  m.key = b->key;
  m.name = b->name;
  m.headerPrefix = b->headerPrefix;
  m.childIndent = b->childIndent;
  m.headComments = std::move(*head);
  m.trailingComments = std::move(*trail);
  m.openInlineComment = *open;
  m.inlineComment = *inl;
  m.children = std::move(*children);
  m.rebuilt = true;
  // Two sides that are each valid can still clash once combined, so the merged item is checked
  // again before it is accepted.
  if (m.kind == kMessage && !ValidateMessage(m)) return std::nullopt;
  if (m.kind == kEnum && !ValidateEnum(m)) return std::nullopt;
  if (m.kind == kService) {
    std::unordered_set<std::string> keys, rpcs;
    for (const ItemPtr& c : m.children) {
      if (!keys.insert(c->key).second) return std::nullopt;
      if (c->kind == kRPC && !rpcs.insert(c->name).second) return std::nullopt;
    }
  }
  return std::make_shared<const Item>(std::move(m));
}

// Tokens and comments in order: two texts that agree here differ only in
// white space outside comments and strings.
bool SameTokens(std::string_view a, std::string_view b) {
  auto ta = Lex(a);
  auto tb = Lex(b);
  // A text that cannot be split into tokens equals nothing, not even itself.
  if (!ta || !tb || ta->size() != tb->size()) return false;
  for (size_t i = 0; i < ta->size(); ++i) {
    const Token& x = (*ta)[i];
    const Token& y = (*tb)[i];
    if (x.kind != y.kind || x.raw != y.raw ||
        x.leadingComments.size() != y.leadingComments.size()) {
      return false;
    }
    for (size_t k = 0; k < x.leadingComments.size(); ++k) {
      if (x.leadingComments[k].text != y.leadingComments[k].text) return false;
    }
  }
  return true;
}

// Whether a text parses and keeps the naming and numbering rules: the
// validator judges nothing against a base that does not.
struct Passes {
  bool value = false;
};

// Parses the three texts, merges each part of the file, and renders the result. Any part without
// an answer ends the merge with nullopt, and so does a version that does not parse.
std::optional<std::string> MergeTexts(std::string_view base,
                                      std::string_view ours,
                                      std::string_view theirs,
                                      MergeScratch* scratch) {
  auto b = Parse(base);
  // Kept before the early return below, so a base that fails to parse is remembered too and the
  // validator need not parse it again.
  if (scratch != nullptr) {
    scratch->Keep(base, std::make_shared<const Passes>(Passes{b.has_value()}));
  }
  if (!b) return std::nullopt;
  auto o = Parse(ours);
  if (!o) return std::nullopt;
  auto t = Parse(theirs);
  if (!t) return std::nullopt;
  File m;
  auto lead = mergeStringSlice3(b->leadingComments, o->leadingComments,
                                t->leadingComments);
  auto trail = mergeStringSlice3(b->trailingComments, o->trailingComments,
                                 t->trailingComments);
  auto syn = ChooseItem(b->syntaxItem, o->syntaxItem, t->syntaxItem);
  auto pkg = ChooseItem(b->packageItem, o->packageItem, t->packageItem);
  if (!lead || !trail || !syn || !pkg) return std::nullopt;
  auto imports = MergeImports(b->imports, o->imports, t->imports);
  if (!imports) return std::nullopt;
  if (b->hasFloatingTop || o->hasFloatingTop || t->hasFloatingTop) {
    return std::nullopt;
  }
  auto decls = MergeDeclSlice(b->decls, o->decls, t->decls);
  if (!decls) return std::nullopt;
  m.leadingComments = std::move(*lead);
  m.trailingComments = std::move(*trail);
  m.syntaxItem = *syn;
  m.packageItem = *pkg;
  m.imports = std::move(*imports);
  m.decls = std::move(*decls);
  // One version ending in a newline is enough for the result to end in one.
  m.trailingNewline =
      b->trailingNewline || o->trailingNewline || t->trailingNewline;
  if (!ValidateFile(m)) return std::nullopt;
  std::string text = RenderFile(m);
  // The rendered text must parse before it can serve as the measure for the splices below.
  if (!Parse(text)) return std::nullopt;
  // Ours is tried before theirs. A splice is accepted if it has the tokens and comments of the
  // rendered text and parses; otherwise the rendering itself is returned, so splicing can affect
  // layout but not content.
  for (const File* side : {&*o, &*t}) {
    auto spliced = SpliceFile(m, *side);
    if (spliced && SameTokens(*spliced, text) && Parse(*spliced)) {
      return spliced;
    }
  }
  return text;
}

}  // namespace

}  // namespace proto

namespace {

// The parser folds CR LF to LF; the result takes the line ends and byte
// order mark the sides settle on.
std::optional<std::string> mergeProto(const MergeInput& in) {
  return buildKeepingLineEnds(
      in.base, in.ours, in.theirs,
      [&in](std::string_view b, std::string_view o, std::string_view t) {
        return proto::MergeTexts(b, o, t, in.scratch);
      });
}

// The base is judged first, then the merged text's syntax, then its rules, so the verdict names
// the earliest obstacle.
Verdict validateProtoMerged(const MergeInput& in, std::string_view merged) {
  // Base as the merger read it, when it read base as it stands.
  const std::shared_ptr<const proto::Passes> base_passes =
      ReadOnce<proto::Passes>(in, in.base, [](std::string_view v) {
        return proto::Passes{proto::Parse(v).has_value()};
      });
  if (!base_passes->value) {
    return UncountedVerdict("protobuf", in, merged, "the base");
  }
  // ParseRaw lets a text that reads well but breaks a rule reach ValidateFileReason and get its
  // own reason, instead of being reported as a syntax error.
  auto m = proto::ParseRaw(merged);
  if (!m) return Verdict::Invalid("protobuf: merged output has syntax error");
  std::string reason = proto::ValidateFileReason(*m);
  if (!reason.empty()) return Verdict::Invalid(reason);
  // Catches a violation for which ValidateFileReason gave no words.
  if (!proto::ValidateFile(*m)) {
    return Verdict::Invalid(
        "protobuf: merged output violates protobuf semantic invariants");
  }
  return Verdict::Valid();
}

}  // namespace

// Filled by position, so the entries must keep the order of KindRow's members, null ones included.
const KindRow kProtoRow = {FileKind::kProto,
                           mergeProto,
                           validateProtoMerged,
                           kRendersBlankLines,
                           nullptr,
                           kDefaultMaxNesting,
                           nullptr,
                           nullptr,
                           SlashCommentLine};

}  // namespace vn::merge

// The Starlark merger: comment blocks and the docstring chosen three ways,
// load statements merged by module and symbol and written anew, the other
// top-level statements merged as keyed items (a rule target that both sides
// changed keyword by keyword, a list of strings element by element), the
// result written in a fixed layout and read again; and its validator.
#include "contracts/merge/kinds/build_files/starlark.h"

#include <algorithm>
#include <any>
#include <map>
#include <memory>
#include <unordered_map>
#include <unordered_set>

#include "contracts/merge/common/build.h"
#include "contracts/merge/common/keyed_order.h"
#include "contracts/merge/common/source.h"
#include "contracts/merge/kinds/kinds.h"

namespace vn::merge {
namespace starlark {
namespace {

// Takes three folded sides to one merged text or to a refusal. mergeStarlark folds the input and
// calls MergeFolded, which parses the sides, merges comments, docstring, loads and items in turn,
// renders them and parses the rendering again; a std::nullopt from one of these steps ends the
// whole merge. Loads go through an index by module, and a target changed on both sides is merged
// by keyword and from there by string list. The merger leaves its result in a per-thread string
// that the validator compares with first; other texts are checked by counting their names against
// base.
bool SameLoads(const std::vector<LoadCall>& a, const std::vector<LoadCall>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // The text as written is compared, so load("a", "b") and load('a', 'b') count as different
    // although they bind the same name.
    if (a[i].raw != b[i].raw || a[i].doc != b[i].doc) return false;
  }
  return true;
}

// One side's load statements of a single module, folded together. The map answers lookups by local
// name, and order keeps the sequence in which the names were written, which the map loses.
struct ModEntry {
  char quote = '"';
  std::vector<std::string> doc;
  std::unordered_map<std::string, LoadSym> syms;
  std::vector<std::string> order;
};
// One side's loads; modules lists the keys of byModule in order of first appearance.
struct LoadIndex {
  std::vector<std::string> modules;
  std::unordered_map<std::string, ModEntry> byModule;
};

// Fails where folding the statements of a module together would lose something or where a local
// name is bound twice. The quote of a module's first load stands for its later ones too.
std::optional<LoadIndex> IndexLoads(const std::vector<LoadCall>& loads) {
  LoadIndex ix;
  std::unordered_set<std::string> bound;
  for (const LoadCall& lc : loads) {
    auto [it, fresh] = ix.byModule.try_emplace(lc.module);
    if (fresh) {
      it->second.quote = lc.quote;
      it->second.doc = lc.doc;
      ix.modules.push_back(lc.module);
    } else if (!lc.doc.empty()) {
      // An entry has room for one comment block, the one above the module's first load. A comment
      // above a second load of that module would be dropped, so the merge is refused instead.
      return std::nullopt;
    }
    for (const LoadSym& s : lc.symbols) {
      // The set spans the modules of the side: load("a", "x") followed by load("b", "x") fails
      // here.
      if (!bound.insert(s.localName).second) return std::nullopt;
      it->second.syms.emplace(s.localName, s);
      it->second.order.push_back(s.localName);
    }
  }
  return ix;
}

// The pointer returned leads into the index and lives as long as it does; null means that the side
// does not load the module.
const ModEntry* Find(const LoadIndex& ix, const std::string& m) {
  auto it = ix.byModule.find(m);
  return it == ix.byModule.end() ? nullptr : &it->second;
}
// Takes the null that Find gives for a missing module, so a caller can chain the two without a
// test between them.
const LoadSym* FindSym(const ModEntry* e, const std::string& name) {
  if (e == nullptr) return nullptr;
  auto it = e->syms.find(name);
  return it == e->syms.end() ? nullptr : &it->second;
}

// The three-way pick of one value present on every side.
template <class T>
std::optional<T> Pick(const T& b, const T& o, const T& t) {
  return ChooseThreeWay(b, o, t);
}

// A symbol, or a keyword argument, by its presence on the three sides.
template <class T>
std::optional<std::optional<T>> ResolvePresence(const T* b, const T* o,
                                                const T* t) {
  using R = std::optional<std::optional<T>>;
  // An empty outer optional is a conflict, an empty inner one means the value is gone from the
  // result, and R(std::in_place) builds the latter. At least one pointer must be set, since the
  // last line reads *t when o is null.
  if (b && o && t) {
    std::optional<T> p = Pick(*b, *o, *t);
    if (!p) return std::nullopt;
    return R(std::in_place, std::move(*p));
  }
  // Theirs removed it. The removal holds if ours left the value as in base; a value that ours
  // changed meanwhile is a conflict. The next line is the mirror case.
  if (b && o) return *o == *b ? R(std::in_place) : std::nullopt;
  if (b && t) return *t == *b ? R(std::in_place) : std::nullopt;
  if (b) return R(std::in_place);
  // Both sides added it without base having it, which agrees only if the two values are equal.
  if (o && t) {
    if (!(*o == *t)) return std::nullopt;
    return R(std::in_place, *o);
  }
  return R(std::in_place, o ? *o : *t);
}

bool Sorted(const std::vector<std::string>& v) {
  return std::is_sorted(v.begin(), v.end());
}

// The comment block of a module that a side does not load. Being a named constant, it lets the
// conditional expressions in MergeLoads yield references instead of copies.
const std::vector<std::string> kNoLines;

// The pointer form of any_cast gives null for an empty payload or one of another type, so the type
// here has to match the one ParseStarlark stores, const included. The result is borrowed from the
// item.
const RuleCall* CallOf(const buildOrderedItem& item) {
  const auto* p = std::any_cast<std::shared_ptr<const RuleCall>>(&item.payload);
  return p == nullptr ? nullptr : p->get();
}

// hasBlank is left out on purpose of the comparison's result: two items that differ just in the
// blank line before them count as the same.
bool SameItem(const buildOrderedItem& a, const buildOrderedItem& b) {
  return a.raw == b.raw && a.comments == b.comments;
}

}  // namespace

// Writes symbols in the order given, so sorting is up to the caller.
std::string FormatLoadCall(std::string_view module,
                           const std::vector<LoadSym>& syms, char quote) {
  std::vector<std::string> parts;
  parts.push_back(QuoteString(module, quote));
  for (const LoadSym& s : syms) {
    parts.push_back(s.isAlias
                        ? s.localName + " = " + QuoteString(s.remoteName, quote)
                        : QuoteString(s.localName, quote));
  }
  std::string one = "load(";
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) one += ", ";
    one += parts[i];
  }
  one += ")";
  // The length is in bytes and the count leaves out the module. A call with five short symbols is
  // broken over lines although it would fit, and so is one with two symbols that comes to 89
  // bytes.
  if (one.size() <= 88 && syms.size() <= 4) return one;
  std::string out = "load(\n";
  for (const std::string& p : parts) out += "    " + p + ",\n";
  out += ")";
  return out;
}

std::optional<std::vector<LoadCall>> MergeLoads(
    const std::vector<LoadCall>& base, const std::vector<LoadCall>& ours,
    const std::vector<LoadCall>& theirs) {
  // These three tests come before indexing so that an unchanged or equally changed set of loads
  // keeps its bytes, also where IndexLoads would refuse it. Past them the loads are written anew.
  if (SameLoads(ours, theirs)) return ours;
  if (SameLoads(base, ours)) return theirs;
  if (SameLoads(base, theirs)) return ours;
  std::optional<LoadIndex> b = IndexLoads(base);
  std::optional<LoadIndex> o = IndexLoads(ours);
  std::optional<LoadIndex> t = IndexLoads(theirs);
  if (!b || !o || !t) return std::nullopt;
  // Theirs gives the module order and the modules found only in ours follow. A module left in base
  // alone is in neither list and drops out.
  std::vector<std::string> order = t->modules;
  for (const std::string& m : o->modules) {
    if (!t->byModule.contains(m)) order.push_back(m);
  }
  // A base with fewer than two modules is sorted trivially and shows no habit, hence the size
  // test. With base a, c, ours a, b, c and theirs a, c, d the list is a, c, d, b before the sort
  // and a, b, c, d after it.
  if (b->modules.size() >= 2 && Sorted(b->modules) && Sorted(o->modules) &&
      Sorted(t->modules)) {
    std::sort(order.begin(), order.end());
  }
  std::vector<LoadCall> out;
  std::unordered_set<std::string> bound;
  for (const std::string& m : order) {
    const ModEntry* be = Find(*b, m);
    const ModEntry* oe = Find(*o, m);
    const ModEntry* te = Find(*t, m);
    // The modules in order come from theirs or ours, so oe is set whenever te is null.
    char quote = te ? te->quote : oe->quote;
    std::optional<std::vector<std::string>> doc =
        mergeStringSlice3(be ? be->doc : kNoLines, oe ? oe->doc : kNoLines,
                          te ? te->doc : kNoLines);
    if (!doc) return std::nullopt;
    // names becomes the union of both sides' symbols. Its order does not reach the result, because
    // kept is sorted below and holds no local name twice.
    std::vector<std::string> names =
        te ? te->order : std::vector<std::string>{};
    if (oe) {
      std::unordered_set<std::string> have(names.begin(), names.end());
      for (const std::string& n : oe->order) {
        if (!have.contains(n)) names.push_back(n);
      }
    }
    std::vector<LoadSym> kept;
    for (const std::string& n : names) {
      std::optional<std::optional<LoadSym>> r =
          ResolvePresence(FindSym(be, n), FindSym(oe, n), FindSym(te, n));
      if (!r) return std::nullopt;
      if (!*r) continue;
      // Catches a clash across modules: ours adds x from module a while theirs adds x from module
      // b. A symbol that one side moved from a to b passes, as it resolves to removed under a.
      if (!bound.insert((*r)->localName).second) return std::nullopt;
      kept.push_back(std::move(**r));
    }
    // A module whose symbols are all gone leaves no load behind, and its comment block goes with
    // it.
    if (kept.empty()) continue;
    // Plain symbols go before aliases, and within both groups the local name decides, compared
    // bytewise.
    std::stable_sort(kept.begin(), kept.end(),
                     [](const LoadSym& x, const LoadSym& y) {
                       if (x.isAlias != y.isAlias) return !x.isAlias;
                       return x.localName < y.localName;
                     });
    LoadCall lc;
    lc.module = m;
    lc.quote = quote;
    // The text has to be formatted before the next line moves kept away.
    lc.raw = FormatLoadCall(m, kept, quote);
    lc.symbols = std::move(kept);
    lc.doc = std::move(*doc);
    out.push_back(std::move(lc));
  }
  return out;
}

// Fails unless the value is one bracketed list that can be written again from its values, without
// comments or repeated elements. A blank value fails too.
std::optional<StringList> ParseStringList(std::string_view value) {
  size_t a = value.find_first_not_of(" \t\n\r\f\v");
  size_t z = value.find_last_not_of(" \t\n\r\f\v");
  if (a == std::string_view::npos) return std::nullopt;
  std::string_view t = value.substr(a, z - a + 1);
  if (t.size() < 2 || t.front() != '[' || t.back() != ']') return std::nullopt;
  std::string_view inner = t.substr(1, t.size() - 2);
  StringList out;
  out.multiline = inner.find('\n') != std::string_view::npos;
  // An empty list has no element to take quote or indent from, so those keep their defaults.
  // multiline stays as found, and a "[" and "]" on separate lines still ask for the multi-line
  // form.
  if (inner.find_first_not_of(" \t\n\r\f\v") == std::string_view::npos) {
    out.closingIndent.clear();
    return out;
  }
  Args args = SplitTopArgs(inner);
  // The bracket test above sees just the first and last byte. For ["a"] + ["b"] the inner text is
  // "a"] + ["b", whose first "]" closes nothing, and the split reports failure here.
  if (!args.ok) return std::nullopt;
  out.trailingComma = args.trailingComma;
  if (out.multiline) {
    size_t pos = 0;
    for (;;) {
      size_t nl = inner.find('\n', pos);
      std::string_view l = inner.substr(pos, nl == std::string_view::npos
                                                 ? std::string_view::npos
                                                 : nl - pos);
      if (l.find_first_not_of(" \t\n\r\f\v") != std::string_view::npos) {
        // The first line with text sets the indent: a list whose first element stands on its own
        // line after four blanks gives four blanks.
        out.indent = std::string(l.substr(0, l.find_first_not_of(" \t")));
        break;
      }
      if (nl == std::string_view::npos) break;
      pos = nl + 1;
    }
    // The text after the last line feed is what stands before the closing bracket. If an element
    // stands there as well, it is no indent and the default stays.
    std::string_view lastLine = inner.substr(inner.rfind('\n') + 1);
    if (lastLine.find_first_not_of(" \t\n\r\f\v") == std::string_view::npos) {
      out.closingIndent = std::string(lastLine);
    }
  }
  std::unordered_set<std::string> seen;
  for (size_t i = 0; i < args.args.size(); ++i) {
    const RawArg& r = args.args[i];
    // items holds values alone, so a comment on an element could not be written back.
    if (!r.doc.empty() || !r.inlineComment.empty()) return std::nullopt;
    std::optional<Unquoted> u = UnquoteString(r.raw);
    if (!u) return std::nullopt;
    if (i == 0) out.quote = u->quote;
    // The element's value serves as its key in MergeKeyOrder, which makes a second equal element
    // ambiguous; ["a", "a"] is refused.
    if (!seen.insert(u->value).second) return std::nullopt;
    out.items.push_back(std::move(u->value));
  }
  return out;
}

std::optional<std::string> MergeStringList(std::string_view base,
                                           std::string_view ours,
                                           std::string_view theirs) {
  std::optional<StringList> b = ParseStringList(base);
  std::optional<StringList> o = ParseStringList(ours);
  std::optional<StringList> t = ParseStringList(theirs);
  if (!b || !o || !t) return std::nullopt;
  // Order carries meaning in these lists (link options, arguments): each
  // side's additions stay between the neighbours they had there, and an
  // item kept on both sides stays where a side that reordered it put it.
  auto keys = [](const StringList& l) {
    // The views point into the strings of b, o and t, which must stay unmoved until the order has
    // been computed.
    return std::vector<std::string_view>(l.items.begin(), l.items.end());
  };
  const std::vector<std::string_view> kb = keys(*b), ko = keys(*o),
                                      kt = keys(*t);
  std::optional<std::vector<KeyedSlot>> order = MergeKeyOrder(kb, ko, kt);
  if (!order) return std::nullopt;
  std::vector<std::string> items;
  for (const KeyedSlot& s : *order) {
    if (s.base != KeyedSlot::kAbsent) {
      items.push_back(b->items[s.base]);
    } else {
      items.push_back(s.theirs != KeyedSlot::kAbsent ? t->items[s.theirs]
                                                     : o->items[s.ours]);
    }
  }
  // Additions of both sides at one place may come out unsorted: base a, d with ours adding c and
  // theirs adding b can give a, c, b, d. Where the three lists were kept sorted, the result is
  // sorted as well.
  if (Sorted(b->items) && Sorted(o->items) && Sorted(t->items)) {
    std::sort(items.begin(), items.end());
  }
  char quote = !b->items.empty()   ? b->quote
               : !t->items.empty() ? t->quote
                                   : b->quote;
  if (items.empty()) return std::string("[]");
  std::string out = "[";
  // One multi-line side is enough for the multi-line form. Its indents come from theirs if that is
  // multi-line, then ours, then base, and there the last element gets a comma too.
  if (b->multiline || o->multiline || t->multiline) {
    const StringList& lay = t->multiline ? *t : o->multiline ? *o : *b;
    out += '\n';
    for (const std::string& s : items) {
      out += lay.indent + QuoteString(s, quote) + ",\n";
    }
    out += lay.closingIndent + "]";
    return out;
  }
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ", ";
    out += QuoteString(items[i], quote);
  }
  out += "]";
  return out;
}

std::optional<buildOrderedItem> MergeRuleTarget(
    const buildOrderedItem& base, const buildOrderedItem& ours,
    const buildOrderedItem& theirs) {
  const RuleCall* b = CallOf(base);
  const RuleCall* o = CallOf(ours);
  const RuleCall* t = CallOf(theirs);
  // canMergeArgs is false if the call holds something that kwargs does not, such as a positional
  // argument. The call is rebuilt from kwargs below, so that argument would vanish.
  if (!b || !o || !t || !b->canMergeArgs || !o->canMergeArgs ||
      !t->canMergeArgs) {
    return std::nullopt;
  }
  std::optional<std::string> rule = Pick(b->ruleName, o->ruleName, t->ruleName);
  std::optional<std::vector<std::string>> comments =
      mergeStringSlice3(base.comments, ours.comments, theirs.comments);
  // What follows the closing parenthesis (a comment) is kept, chosen
  // three ways like any other part of the call.
  std::optional<std::string> after = Pick(b->after, o->after, t->after);
  if (!rule || !comments || !after) return std::nullopt;
  auto byName = [](const RuleCall& rc, const std::string& n) -> const Kwarg* {
    for (const Kwarg& k : rc.kwargs) {
      if (k.name == n) return &k;
    }
    return nullptr;
  };
  // A keyword one side removed is gone only where the other left it as base
  // had it.
  for (const Kwarg& bk : b->kwargs) {
    // The loop runs before the order is merged because a keyword that a side removed can no longer
    // be compared there. Equality of Kwarg covers its comments: a changed comment on one side
    // blocks the removal on the other.
    const Kwarg* ok = byName(*o, bk.name);
    const Kwarg* tk = byName(*t, bk.name);
    if ((ok == nullptr && tk != nullptr && !(*tk == bk)) ||
        (tk == nullptr && ok != nullptr && !(*ok == bk))) {
      return std::nullopt;
    }
  }
  // The keywords stand in the order the sides wrote them, each side's new
  // ones between the neighbours they had there.
  auto names = [](const RuleCall& rc) {
    // The views borrow from the RuleCalls, which the items' payloads keep alive.
    std::vector<std::string_view> out;
    for (const Kwarg& k : rc.kwargs) out.push_back(k.name);
    return out;
  };
  const std::vector<std::string_view> nb = names(*b), no = names(*o),
                                      nt = names(*t);
  std::optional<std::vector<KeyedSlot>> order = MergeKeyOrder(nb, no, nt);
  if (!order) return std::nullopt;
  std::vector<Kwarg> merged;
  for (const KeyedSlot& s : *order) {
    const Kwarg* bk =
        s.base == KeyedSlot::kAbsent ? nullptr : &b->kwargs[s.base];
    const Kwarg* ok =
        s.ours == KeyedSlot::kAbsent ? nullptr : &o->kwargs[s.ours];
    const Kwarg* tk =
        s.theirs == KeyedSlot::kAbsent ? nullptr : &t->kwargs[s.theirs];
    // Without a base both sides may have added the keyword, and then they must agree down to the
    // comments. Otherwise the side that has it supplies it.
    if (bk == nullptr) {
      if (ok != nullptr && tk != nullptr && !(*ok == *tk)) return std::nullopt;
      merged.push_back(tk != nullptr ? *tk : *ok);
      continue;
    }
    // ok and tk are read without a test, so a slot with a base index must carry an index for both
    // sides. Keywords that a side removed must therefore have no slot in order.
    if (std::optional<Kwarg> p = Pick(*bk, *ok, *tk)) {
      merged.push_back(std::move(*p));
      continue;
    }
    // Both sides changed the keyword, so its parts are merged one by one. With srcs at ["a"] in
    // base, ["a", "b"] in ours and ["a", "c"] in theirs, the value goes to MergeStringList; a
    // value it cannot read refuses the whole target.
    std::optional<std::vector<std::string>> doc =
        mergeStringSlice3(bk->doc, ok->doc, tk->doc);
    std::optional<std::string> inl =
        Pick(bk->inlineComment, ok->inlineComment, tk->inlineComment);
    if (!doc || !inl) return std::nullopt;
    std::optional<std::string> val =
        MergeStringList(bk->rawVal, ok->rawVal, tk->rawVal);
    if (!val) return std::nullopt;
    merged.push_back(
        {tk->name, std::move(*val), std::move(*doc), std::move(*inl)});
  }
  std::string indent = t->indent.empty() ? "    " : t->indent;
  // The call is written with one keyword to a line, even if the sides had it on a single line.
  std::string raw = *rule + "(\n";
  for (const Kwarg& k : merged) {
    for (const std::string& d : k.doc) raw += indent + d + "\n";
    // The comma goes before the inline comment, which is where SplitTopArgs looks for one when the
    // text is read again.
    raw += indent + k.name + " = " + k.rawVal + ",";
    if (!k.inlineComment.empty()) raw += "  " + k.inlineComment;
    raw += "\n";
  }
  raw += ")" + *after;
  // The result gets no payload. MergeFolded writes it from raw, comments, kind and hasBlank.
  buildOrderedItem out;
  out.key = base.key;
  out.kind = base.kind;
  out.raw = std::move(raw);
  out.comments = std::move(*comments);
  out.hasBlank = base.hasBlank || ours.hasBlank || theirs.hasBlank;
  return out;
}

// The smallest name counted more than once in merged and more often than in
// base.
std::optional<std::string> Repeated(const std::map<std::string, int>& base,
                                    const std::map<std::string, int>& merged) {
  for (const auto& [name, n] : merged) {
    // A count that base already had is tolerated: 2 in base and 2 in merged passes, 3 in merged is
    // reported, and a new name is reported from 2 on.
    if (n <= 1) continue;
    auto it = base.find(name);
    if (n > (it == base.end() ? 0 : it->second)) return name;
  }
  return std::nullopt;
}

// Refuses on the first part that cannot be merged, so a text comes back only when comments,
// docstring, loads and items have all been settled and the rendering has been read again.
std::optional<std::string> MergeFolded(std::string_view base,
                                       std::string_view ours,
                                       std::string_view theirs) {
  // A side with a floating comment block or a load after a statement
  // refuses the merge as soon as it is read.
  auto read = [](std::string_view side) -> std::optional<Parsed> {
    std::optional<Parsed> p = ParseStarlark(side, false);
    // Parsed records these two as flags without a place. Rendering would lose a floating comment
    // and would lift a late load above the statements before it.
    if (!p || p->hasFloatingTop || p->hasScatteredLoad) return std::nullopt;
    return p;
  };
  std::optional<Parsed> b = read(base);
  if (!b) return std::nullopt;
  std::optional<Parsed> o = read(ours);
  if (!o) return std::nullopt;
  std::optional<Parsed> t = read(theirs);
  if (!t) return std::nullopt;
  auto leading = mergeStringSlice3(b->leadingComments, o->leadingComments,
                                   t->leadingComments);
  auto trailing = mergeStringSlice3(b->trailingComments, o->trailingComments,
                                    t->trailingComments);
  auto doc = Pick(b->docstring, o->docstring, t->docstring);
  if (!leading || !trailing || !doc) return std::nullopt;
  auto loads = MergeLoads(b->loads, o->loads, t->loads);
  if (!loads) return std::nullopt;
  // The equality tests come first so that an item changed on one side keeps its text byte for
  // byte. Just a target changed differently on both sides is rebuilt; other kinds refuse.
  itemMergeFunc mergeItem =
      [](const buildOrderedItem& bi, const buildOrderedItem& oi,
         const buildOrderedItem& ti) -> std::optional<buildOrderedItem> {
    if (SameItem(oi, ti)) return oi;
    if (SameItem(bi, oi)) return ti;
    if (SameItem(bi, ti)) return oi;
    if (bi.kind == "target" && oi.kind == "target" && ti.kind == "target") {
      return MergeRuleTarget(bi, oi, ti);
    }
    return std::nullopt;
  };
  // This has to precede the item merge, because SameItem compares comments. The accessors return
  // references, through which the sides' comments and blank-line flags can be altered.
  for (Parsed* side : {&*o, &*t}) {
    buildReattachComments(
        b->items, side->items, [](const buildOrderedItem& i) { return i.key; },
        [](auto& i) -> auto& { return i.comments; },
        [](auto& i) -> auto& { return i.hasBlank; });
  }
  auto items =
      buildMergeOrderedItems(b->items, o->items, t->items, mergeItem, SameItem);
  if (!items) return std::nullopt;

  std::string out;
  auto line = [&out](std::string_view l) {
    out += l;
    out += '\n';
  };
  for (const std::string& l : *leading) line(l);
  if (!doc->empty()) {
    // Without the blank line the comments would be read as belonging to the docstring statement,
    // and ParseStarlark accepts a docstring only if no comment stands directly above it.
    if (!leading->empty()) line("");
    line(*doc);
  }
  if (!loads->empty()) {
    // The blank line keeps leading comments from turning into the comment block of the first load
    // on the next reading.
    if (!out.empty()) line("");
    for (const LoadCall& lc : *loads) {
      for (const std::string& l : lc.doc) line(l);
      line(lc.raw);
    }
  }
  for (size_t i = 0; i < items->size(); ++i) {
    const buildOrderedItem& it = (*items)[i];
    // The first item, targets and defs are set off by a blank line whatever the sides had; other
    // items follow hasBlank. Nothing goes before the very first line of the text.
    if (!out.empty() &&
        (i == 0 || it.hasBlank || it.kind == "target" || it.kind == "def")) {
      line("");
    }
    for (const std::string& l : it.comments) line(l);
    line(it.raw);
  }
  if (!trailing->empty()) {
    if (!out.empty()) line("");
    for (const std::string& l : *trailing) line(l);
  }
  // The final line feed goes only if the three sides agree in lacking it. ParseStarlark reports
  // one for a side without statements, so such a side keeps it.
  if (!b->trailingNewline && !o->trailingNewline && !t->trailingNewline &&
      !out.empty()) {
    out.pop_back();
  }
  // Items of two keys can bind one global (a def and an assignment), loads
  // of two files one symbol.
  std::optional<Parsed> check = ParseStarlark(out, false);
  if (!check || Repeated(b->nameCounts, check->nameCounts)) {
    return std::nullopt;
  }
  return out;
}

}  // namespace starlark

namespace {

// The last text this thread's merger returned. The merger has read it again
// with repeated names refused and its names counted against base's, so the
// validator, which can only object to a text that does not read or that
// binds a name more often than base, accepts it: it need not read it a third
// time.
thread_local std::string lastMerged;

std::optional<std::string> mergeStarlark(const MergeInput& in) {
  std::optional<FoldedSources> f =
      FoldedSources::Fold(in.base, in.ours, in.theirs, true);
  if (!f) return std::nullopt;
  std::optional<std::string> merged =
      starlark::MergeFolded(f->base(), f->ours(), f->theirs());
  if (!merged) return std::nullopt;
  std::string out = f->Restore(std::move(*merged));
  // Set from the restored text, since that is the form the validator is handed. A refused merge
  // leaves the former text in place.
  lastMerged = out;
  return out;
}

Verdict validateStarlarkMerged(const MergeInput& in, std::string_view merged) {
  // lastMerged starts out empty on a new thread, so an empty text would match although nothing had
  // been merged; it takes the full check.
  if (!merged.empty() && merged == lastMerged) return Verdict::Valid();
  std::optional<NormalizedText> nb = buildNormalizeText(in.base);
  auto unread = [&](std::string_view what) {
    return UncountedVerdict("starlark", in, merged, what);
  };
  if (!nb || !starlark::CheckSyntax(nb->text)) return unread("the base");
  std::optional<NormalizedText> nm = buildNormalizeText(merged);
  if (!nm || !starlark::CheckSyntax(nm->text)) {
    return Verdict::Invalid(
        "starlark: merged output has syntax or unbalanced delimiter error");
  }
  // Repeated keys are let through here, as they have to be counted rather than refused.
  std::optional<starlark::Parsed> pb = starlark::ParseStarlark(nb->text, true);
  if (!pb) return unread("the base");
  std::optional<starlark::Parsed> pm = starlark::ParseStarlark(nm->text, true);
  if (!pm) {
    // The failure is laid to the merge if both sides parse under the same rules. If one does not,
    // the cause may lie in the input and the verdict is left to UncountedVerdict.
    if (starlark::ParseStarlark(in.ours, true) &&
        starlark::ParseStarlark(in.theirs, true)) {
      return Verdict::Invalid(
          "starlark: merged output failed structural parse");
    }
    return unread("a side");
  }
  // The narrower counts are tested first for the clearer message: a repeated target t would also
  // show up in nameCounts as "target:t.name", and a repeated def f as "global:f".
  if (auto n = starlark::Repeated(pb->targetCounts, pm->targetCounts)) {
    return Verdict::Invalid("starlark: duplicate target name " +
                            starlark::QuoteString(*n, '"'));
  }
  if (auto n = starlark::Repeated(pb->defCounts, pm->defCounts)) {
    return Verdict::Invalid("starlark: duplicate def " +
                            starlark::QuoteString(*n, '"'));
  }
  if (auto n = starlark::Repeated(pb->nameCounts, pm->nameCounts)) {
    return Verdict::Invalid("starlark: name bound twice " +
                            starlark::QuoteString(*n, '"'));
  }
  return Verdict::Valid();
}

// A load statement's symbols are written sorted, whatever order the sides
// gave them (the order of names bound means nothing).
bool LoadStatementLine(std::string_view line) {
  // On a blank line the search gives npos, which substr would throw on; std::min turns it into the
  // line's length and so into an empty rest.
  return line.substr(std::min(line.find_first_not_of(" \t"), line.size()))
      .starts_with("load(");
}

}  // namespace

// The merger and the validator have internal linkage and are reached through this row. The depth
// given here is the limit the reader itself enforces.
const KindRow kStarlarkRow = {FileKind::kStarlark,
                              mergeStarlark,
                              validateStarlarkMerged,
                              kRendersLayout,
                              nullptr,
                              static_cast<unsigned>(starlark::kMaxDepth),
                              nullptr,
                              LoadStatementLine,
                              HashCommentLine};

}  // namespace vn::merge

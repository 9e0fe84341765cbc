// TOML files: tables and arrays of tables merge as keyed units in the base's
// order, the keys of a table both sides changed merge one by one, and inline
// tables merge by key. A unit or section taken from one side keeps its text;
// a merged table is written from its parts. The result is read again.
#include "contracts/merge/kinds/data_markup/toml.h"

#include <algorithm>
#include <deque>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "contracts/merge/common/build.h"
#include "contracts/merge/common/keyed_merge.h"
#include "contracts/merge/common/keyed_order.h"
#include "contracts/merge/common/source.h"
#include "contracts/merge/kinds/kinds.h"

namespace vn::merge {
namespace {

using toml::Entry;
using toml::Section;
using toml::Unit;
using toml::Value;

std::string ValueNorm(const Value& v);

std::string EntryNorm(const Entry& e) {
  std::string n = e.canon_key + '\1' + e.inline_comment + '\1';
  for (const std::string& c : e.head_comments) n += c + '\n';
  return n + '\1' + ValueNorm(e.val);
}

std::string ValueNorm(const Value& v) {
  std::string n = std::to_string(v.kind) + ':';
  if (v.kind == Value::kString) return n + v.str_val + '\0' + v.raw;
  if (v.kind != Value::kTable) return n + v.raw;
  std::vector<std::string> parts;
  for (const auto& e : v.entries) {
    parts.push_back(e->canon_key + '=' + ValueNorm(e->val));
  }
  std::sort(parts.begin(), parts.end());
  for (const std::string& p : parts) n += p + '\2';
  return n;
}

std::string SectionNorm(const Section& s) {
  std::string n = std::to_string(s.kind) + s.canon_path + '\1';
  if (s.floating) return "F" + n + s.raw_block;
  n += s.header_inline_comment + '\1';
  for (const std::string& c : s.header_comments) n += c + '\n';
  for (const auto& e : s.entries) n += '\1' + EntryNorm(*e);
  return "N" + n;
}

std::string UnitNorm(const Unit& u) {
  std::string n = u.key + (u.is_aot ? "\1a" : "\1t");
  for (const auto& s : u.sections) n += '\2' + SectionNorm(*s);
  return n;
}

// One item of a keyed merge: a unit or an entry, with its key and its
// normal form (equal normal forms: equal items).
struct Item {
  std::string key, norm;
  std::shared_ptr<const Unit> unit;
  std::shared_ptr<const Entry> entry;
};

struct ItemTraits {
  static const std::string& Key(const Item& i) { return i.key; }
  static const std::string& Norm(const Item& i) { return i.norm; }
  template <class F>
  static void Symbols(const Item&, F) {}
};

using Items = std::vector<Item>;
using BothChanged =
    std::function<std::optional<Item>(const Item&, const Item&, const Item&)>;

Item EntryItem(std::shared_ptr<const Entry> e) {
  return {e->canon_key, EntryNorm(*e), nullptr, std::move(e)};
}

Item UnitItem(std::shared_ptr<const Unit> u) {
  return {"u:" + u->key, UnitNorm(*u), std::move(u), nullptr};
}

std::optional<Item> MergeEntry(const Item& b, const Item& o, const Item& t);

using EntryP = std::shared_ptr<const Entry>;

void MoveHeadComments(EntryP& from, EntryP& to) {
  auto f = std::make_shared<Entry>(*from);
  auto t = std::make_shared<Entry>(*to);
  t->head_comments = std::move(f->head_comments);
  f->head_comments.clear();
  from = std::move(f);
  to = std::move(t);
}

// A side's new entries inserted between a base entry and the comments
// above it give the comments back to it (buildCommentsTakenOver), so that
// it matches the base; given_back receives the base entries' indices.
std::vector<EntryP> WithCommentsBack(
    const std::vector<EntryP>& base, std::vector<EntryP> side,
    const std::unordered_map<std::string_view, size_t>& base_at,
    std::unordered_set<size_t>& given_back) {
  auto key = [](const EntryP& e) { return e->canon_key; };
  auto doc = [](const EntryP& e) -> const auto& { return e->head_comments; };
  for (auto [i, j] : buildCommentsTakenOver(base, side, key, doc)) {
    MoveHeadComments(side[i], side[j]);
    given_back.insert(base_at.at(side[j]->canon_key));
  }
  return side;
}

// The entries of one table merged by key (MergeKeyOrder), an entry both
// sides changed merged in turn, the comments a side's insertions stood
// under kept above them (KeepInsertionsBelowComments).
std::optional<std::vector<EntryP>> MergeEntries(
    const std::vector<EntryP>& b, const std::vector<EntryP>& ours,
    const std::vector<EntryP>& theirs) {
  std::unordered_map<std::string_view, size_t> base_at;
  for (size_t i = 0; i < b.size(); ++i) {
    if (!base_at.emplace(b[i]->canon_key, i).second) return std::nullopt;
  }
  std::unordered_set<size_t> back_o, back_t;
  const std::vector<EntryP> o = WithCommentsBack(b, ours, base_at, back_o);
  const std::vector<EntryP> t = WithCommentsBack(b, theirs, base_at, back_t);
  auto keys = [](const std::vector<EntryP>& list) {
    std::vector<std::string_view> out;
    out.reserve(list.size());
    for (const EntryP& e : list) out.push_back(e->canon_key);
    return out;
  };
  const auto order = MergeKeyOrder(keys(b), keys(o), keys(t));
  if (!order) return std::nullopt;
  // An entry one side dropped is gone while the other left it as it was.
  std::unordered_map<std::string_view, const EntryP*> in_o, in_t;
  for (const EntryP& e : o) in_o.emplace(e->canon_key, &e);
  for (const EntryP& e : t) in_t.emplace(e->canon_key, &e);
  for (const EntryP& be : b) {
    auto oe = in_o.find(be->canon_key);
    auto te = in_t.find(be->canon_key);
    const std::string norm = EntryNorm(*be);
    if ((oe == in_o.end() && te != in_t.end() &&
         EntryNorm(**te->second) != norm) ||
        (te == in_t.end() && oe != in_o.end() &&
         EntryNorm(**oe->second) != norm)) {
      return std::nullopt;
    }
  }
  std::vector<std::pair<EntryP, KeyedSlot>> merged;
  merged.reserve(order->size());
  for (const KeyedSlot& slot : *order) {
    const EntryP* oe =
        slot.ours == KeyedSlot::kAbsent ? nullptr : &o[slot.ours];
    const EntryP* te =
        slot.theirs == KeyedSlot::kAbsent ? nullptr : &t[slot.theirs];
    if (slot.base == KeyedSlot::kAbsent) {
      if (oe != nullptr && te != nullptr &&
          EntryNorm(**oe) != EntryNorm(**te)) {
        return std::nullopt;  // added differently
      }
      merged.emplace_back(oe != nullptr ? *oe : *te, slot);
      continue;
    }
    const EntryP& be = b[slot.base];
    const std::string bn = EntryNorm(*be), on = EntryNorm(**oe),
                      tn = EntryNorm(**te);
    if (on == tn || bn == tn) {
      merged.emplace_back(*oe, slot);
    } else if (bn == on) {
      merged.emplace_back(*te, slot);
    } else {
      auto m = MergeEntry(EntryItem(be), EntryItem(*oe), EntryItem(*te));
      if (!m) return std::nullopt;
      merged.emplace_back(m->entry, slot);
    }
  }
  return KeepInsertionsBelowComments(std::move(merged), back_o, back_t,
                                     MoveHeadComments);
}

template <class T>
std::optional<T> Choose(const T& b, const T& o, const T& t) {
  if (o == t) return o;
  if (b == o) return t;
  if (b == t) return o;
  return std::nullopt;
}

std::optional<Value> MergeValue(const Value& b, const Value& o,
                                const Value& t) {
  std::string bn = ValueNorm(b), on = ValueNorm(o), tn = ValueNorm(t);
  if (on == tn || bn == tn) return o;
  if (bn == on) return t;
  if (b.kind != Value::kTable || o.kind != Value::kTable ||
      t.kind != Value::kTable) {
    return std::nullopt;
  }
  auto entries = MergeEntries(b.entries, o.entries, t.entries);
  if (!entries) return std::nullopt;
  Value v;
  v.kind = Value::kTable;
  v.entries = *entries;
  if (v.entries.empty()) {
    v.raw = "{}";
  } else {
    v.raw = "{ ";
    for (size_t i = 0; i < v.entries.size(); ++i) {
      if (i > 0) v.raw += ", ";
      v.raw += v.entries[i]->raw_key + " = " + v.entries[i]->val.raw;
    }
    v.raw += " }";
  }
  return v;
}

std::optional<Item> MergeEntry(const Item& b, const Item& o, const Item& t) {
  const Entry& be = *b.entry;
  const Entry& oe = *o.entry;
  const Entry& te = *t.entry;
  auto val = MergeValue(be.val, oe.val, te.val);
  auto head =
      mergeStringSlice3(be.head_comments, oe.head_comments, te.head_comments);
  auto inline_comment =
      Choose(be.inline_comment, oe.inline_comment, te.inline_comment);
  if (!val || !head || !inline_comment) return std::nullopt;
  auto e = std::make_shared<Entry>(be);
  e->val = std::move(*val);
  e->head_comments = std::move(*head);
  e->inline_comment = std::move(*inline_comment);
  return EntryItem(std::move(e));
}

// The empty lines above each merged entry of a table: those base or a side
// set between it and the entry before it (a side's change wins), else those
// it had in its own version; false where both sides set them apart.
bool SetBlankLines(const Section& b, const Section& o, const Section& t,
                   std::vector<EntryP>& merged) {
  auto gaps = [](const Section& s) {
    NeighbourGaps<int> out;
    std::string_view prev;
    for (const EntryP& e : s.entries) {
      out.Add(e->canon_key, prev, e->blank_before, "");
      prev = e->canon_key;
    }
    return out;
  };
  const NeighbourGaps<int> gb = gaps(b), go = gaps(o), gt = gaps(t);
  std::string_view prev;
  for (EntryP& e : merged) {
    bool found = false;
    const std::optional<int> blank =
        NeighbourGaps<int>::Choose(gb, go, gt, prev, e->canon_key, "", found);
    if (found && !blank) return false;
    const int want = found ? *blank : 0;
    if (want != e->blank_before) {
      auto copy = std::make_shared<Entry>(*e);
      copy->blank_before = want;
      e = std::move(copy);
    }
    prev = e->canon_key;
  }
  return true;
}

std::optional<Item> MergeUnit(const Item& b, const Item& o, const Item& t) {
  const Unit& bu = *b.unit;
  const Unit& ou = *o.unit;
  const Unit& tu = *t.unit;
  if (bu.is_aot || ou.is_aot || tu.is_aot || bu.sections.size() != 1 ||
      ou.sections.size() != 1 || tu.sections.size() != 1) {
    return std::nullopt;
  }
  const Section& bs = *bu.sections[0];
  const Section& os = *ou.sections[0];
  const Section& ts = *tu.sections[0];
  if (bs.floating || os.floating || ts.floating) return std::nullopt;
  auto head = mergeStringSlice3(bs.header_comments, os.header_comments,
                                ts.header_comments);
  auto inline_comment =
      Choose(bs.header_inline_comment, os.header_inline_comment,
             ts.header_inline_comment);
  auto entries = MergeEntries(bs.entries, os.entries, ts.entries);
  if (!head || !inline_comment || !entries) return std::nullopt;
  if (!SetBlankLines(bs, os, ts, *entries)) return std::nullopt;
  auto s = std::make_shared<Section>();
  s->kind = bs.kind;
  s->path = bs.path;
  s->raw_header = bs.raw_header;
  s->canon_path = bs.canon_path;
  s->header_comments = std::move(*head);
  s->header_inline_comment = std::move(*inline_comment);
  s->entries = std::move(*entries);
  auto u = std::make_shared<Unit>();
  u->key = bu.key;
  u->sections.push_back(std::move(s));
  return UnitItem(std::move(u));
}

std::string Join(const std::vector<std::string>& lines) {
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += '\n';
    out += lines[i];
  }
  return out;
}

std::string RenderSection(const Section& s) {
  if (!s.raw_block.empty()) return s.raw_block;
  std::vector<std::string> lines = s.header_comments;
  if (s.kind != Section::kRoot) {
    lines.push_back(s.raw_header + (s.header_inline_comment.empty()
                                        ? ""
                                        : " " + s.header_inline_comment));
  }
  for (const auto& e : s.entries) {
    // The root table's first entry opens its block: the empty lines above
    // it are the gap before the block.
    if (s.kind != Section::kRoot || &e != &s.entries.front()) {
      lines.insert(lines.end(), static_cast<size_t>(e->blank_before), "");
    }
    lines.insert(lines.end(), e->head_comments.begin(), e->head_comments.end());
    lines.push_back(e->raw_key + " = " + e->val.raw +
                    (e->inline_comment.empty() ? "" : " " + e->inline_comment));
  }
  return Join(lines);
}

// A base entry that neither side keeps in its table, found (key and value)
// in a table the base does not have, was moved there. Moved by both sides
// into different tables (a table header inserted above it, which takes the
// keys below), or by one side against the other's deletion, any clean
// result writes it twice or loses a side's change.
bool MovedApart(const toml::File& b, const toml::File& o, const toml::File& t) {
  auto each = [](const toml::File& f, const auto& visit) {
    for (const auto& u : f.units) {
      if (u->is_aot) continue;
      for (const auto& s : u->sections) {
        for (const auto& e : s->entries) visit(*s, *e);
      }
    }
  };
  auto place = [](const Section& s, const Entry& e) {
    return s.canon_path + '\n' + e.canon_key;
  };
  auto text = [](const Entry& e) {
    return e.canon_key + '=' + ValueNorm(e.val);
  };
  std::unordered_set<std::string> base_tables;
  for (const auto& u : b.units) {
    for (const auto& s : u->sections) base_tables.insert(s->canon_path);
  }
  struct Side {
    std::unordered_set<std::string> places;
    std::unordered_map<std::string, std::set<std::string>> new_tables_of;
  };
  auto read = [&](const toml::File& f) {
    Side out;
    each(f, [&](const Section& s, const Entry& e) {
      out.places.insert(place(s, e));
      if (!base_tables.contains(s.canon_path)) {
        out.new_tables_of[text(e)].insert(s.canon_path);
      }
    });
    return out;
  };
  const Side so = read(o), st = read(t);
  bool apart = false;
  each(b, [&](const Section& s, const Entry& e) {
    const std::string p = place(s, e);
    if (apart || so.places.contains(p) || st.places.contains(p)) return;
    auto mo = so.new_tables_of.find(text(e));
    auto mt = st.new_tables_of.find(text(e));
    const bool by_o = mo != so.new_tables_of.end();
    const bool by_t = mt != st.new_tables_of.end();
    apart = (by_o || by_t) && !(by_o && by_t && mo->second == mt->second);
  });
  return apart;
}

// What names a section across versions: its kind and path, and for the
// sections of an array of tables which one it is.
std::string SectionKey(const Section& s,
                       std::unordered_map<std::string, int>& seen) {
  std::string key = std::to_string(s.kind) + s.canon_path;
  return key + '#' + std::to_string(seen[key]++);
}

// The blocks a version is written from, in its order, each where it stands
// in the version's text: its leading comments, each section, its trailing
// comments.
std::vector<PlacedText> BlocksOf(const toml::File& f, std::string_view text,
                                 std::deque<std::string>& keys) {
  std::vector<PlacedText> out;
  std::unordered_map<std::string, int> seen;
  auto at = [&](std::string_view src, size_t from) {
    const size_t i = text.find(src, from);
    return i == std::string_view::npos ? -1L : static_cast<long>(i);
  };
  if (!f.leading.empty()) {
    const std::string lead = Join(f.leading);
    const long i = at(lead, 0);
    if (i >= 0) out.push_back({"\1lead", text.substr(i, lead.size()), i});
  }
  for (const auto& u : f.units) {
    for (const auto& s : u->sections) {
      // The reader's offset is where the section's first line starts,
      // counted without a byte order mark: its text stands at or after it.
      const size_t from = static_cast<size_t>(std::max(0L, s->start_off));
      keys.push_back(SectionKey(*s, seen));
      out.push_back({keys.back(), s->raw_block, at(s->raw_block, from)});
    }
  }
  if (!f.trailing.empty()) {
    const std::string trail = Join(f.trailing);
    const size_t i = text.rfind(trail);
    if (i != std::string_view::npos) {
      out.push_back(
          {"\1trail", text.substr(i, trail.size()), static_cast<long>(i)});
    }
  }
  return out;
}

// Whether base reads as TOML, as the validation asks.
struct TOMLBaseReads {
  bool ok = false;
};

std::optional<std::string> MergeTOMLFolded(const MergeInput& in) {
  auto b = toml::Read(in.base), o = toml::Read(in.ours),
       t = toml::Read(in.theirs);
  if (in.scratch != nullptr) {
    in.scratch->Keep(in.base,
                     std::make_shared<const TOMLBaseReads>(b.has_value()));
  }
  if (!b || !o || !t) return std::nullopt;
  for (const toml::File* f : {&*b, &*o, &*t}) {
    if (f->interleaved || f->floating_top) return std::nullopt;
  }
  if (MovedApart(*b, *o, *t)) return std::nullopt;
  auto leading = mergeStringSlice3(b->leading, o->leading, t->leading);
  auto trailing = mergeStringSlice3(b->trailing, o->trailing, t->trailing);
  if (!leading || !trailing) return std::nullopt;
  auto items = [](const toml::File& f) {
    Items out;
    for (const auto& u : f.units) out.push_back(UnitItem(u));
    return out;
  };
  auto units = internal::MergeKeyed<Item, ItemTraits>(
      items(*b), items(*o), items(*t), BothChanged(MergeUnit));
  if (!units) return std::nullopt;
  struct Written {
    std::string key, text;
  };
  std::vector<Written> blocks;
  if (!leading->empty()) blocks.push_back({"\1lead", Join(*leading)});
  std::unordered_map<std::string, int> seen;
  for (size_t i = 0; i < units->size(); ++i) {
    const Unit& u = *(*units)[i].unit;
    // Keys of the root table cannot follow a header.
    if (u.key.empty() && i > 0) return std::nullopt;
    for (const auto& s : u.sections) {
      std::string key = SectionKey(*s, seen);
      std::string block = RenderSection(*s);
      if (!block.empty()) blocks.push_back({std::move(key), std::move(block)});
    }
  }
  if (!trailing->empty()) blocks.push_back({"\1trail", Join(*trailing)});
  // Between two blocks goes the white space base or a side set between
  // them (a side's change wins, two changes refuse), else what stood before
  // the block in its own version, else one empty line.
  // The gaps are read where the reader read: with line ends folded.
  std::string folded[3];
  const std::string_view fb = buildFromCRLF(in.base, folded[0]),
                         fo = buildFromCRLF(in.ours, folded[1]),
                         ft = buildFromCRLF(in.theirs, folded[2]);
  std::deque<std::string> keys;
  const std::vector<PlacedText> bb = BlocksOf(*b, fb, keys),
                                ob = BlocksOf(*o, fo, keys),
                                tb = BlocksOf(*t, ft, keys);
  const NeighbourGaps<std::string_view> gb = SeparatorsOf(fb, bb),
                                        go = SeparatorsOf(fo, ob),
                                        gt = SeparatorsOf(ft, tb);
  std::string out;
  for (size_t i = 0; i < blocks.size(); ++i) {
    if (i > 0) {
      bool found = false;
      const std::optional<std::string_view> gap =
          NeighbourGaps<std::string_view>::Choose(gb, go, gt, blocks[i - 1].key,
                                                  blocks[i].key, blocks[i].text,
                                                  found);
      if (found && !gap) return std::nullopt;
      out += found ? *gap : "\n\n";
    }
    out += blocks[i].text;
  }
  if (b->trailing_newline || o->trailing_newline || t->trailing_newline) {
    out += '\n';
  }
  if (!toml::Read(out)) return std::nullopt;
  KeepChecked(in, out);
  return out;
}

// The merge written with the line ends the three texts settle on.
std::optional<std::string> mergeTOML(const MergeInput& in) {
  return buildKeepingLineEnds(
      in.base, in.ours, in.theirs,
      [&](std::string_view b, std::string_view o, std::string_view t) {
        return MergeTOMLFolded({in.path, in.extension, b, o, t, in.scratch});
      });
}

Verdict validateTOMLMerged(const MergeInput& in, std::string_view merged) {
  // Base as the merger read it, when it read it as it stands.
  const bool base_reads =
      ReadOnce<TOMLBaseReads>(in, in.base, [](std::string_view text) {
        return TOMLBaseReads{toml::Read(text).has_value()};
      })->ok;
  if (base_reads && !CheckedAlready(in, merged) && !toml::Read(merged)) {
    return Verdict::Invalid(
        "toml: merged output has syntax error or duplicate key/table");
  }
  return Verdict::Valid();
}

}  // namespace

const KindRow kTOMLRow = {FileKind::kTOML, mergeTOML, validateTOMLMerged,
                          kRendersLayout,  nullptr,   kDefaultMaxNesting,
                          nullptr,         nullptr,   HashCommentLine};

}  // namespace vn::merge

// Terraform and HCL files (.tf, .tfvars, .hcl): top-level attributes and
// blocks match by key and are compared as whole texts, comments included;
// only the labelless locals block is merged inside, attribute by attribute.
#include "contracts/merge/kinds/data_markup/hcl.h"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "contracts/merge/common/build.h"
#include "contracts/merge/common/keyed_merge.h"
#include "contracts/merge/common/literals.h"
#include "contracts/merge/common/source.h"
#include "contracts/merge/kinds/kinds.h"
#include "core/encoding/quote.h"

namespace vn::merge {
namespace {

using hcl::Item;
using ItemP = std::shared_ptr<const Item>;

struct ItemTraits {
  static const std::string& Key(const ItemP& i) { return i->key; }
  static const std::string& Norm(const ItemP& i) { return i->norm_raw; }
  template <class F>
  static void Symbols(const ItemP&, F) {}
};

bool SameList(const std::vector<ItemP>& a, const std::vector<ItemP>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i]->key != b[i]->key || a[i]->norm_raw != b[i]->norm_raw)
      return false;
  }
  return true;
}

std::optional<ItemP> MergeItem(const ItemP& b, const ItemP& o, const ItemP& t);

// Gives a base item back the comment lines that open its text when a side
// inserted items between them.
void ReattachItemComments(const std::vector<ItemP>& base,
                          std::vector<ItemP>& side) {
  internal::ReattachOpeningComments(
      base, side, [](const ItemP& i) -> std::string_view { return i->key; },
      [](const ItemP& i) -> std::string_view { return i->raw; },
      [](ItemP& i, std::string text) {
        auto copy = std::make_shared<Item>(*i);
        copy->raw = std::move(text);
        copy->norm_raw = copy->raw;
        copy->head_comments.clear();
        i = std::move(copy);
      });
}

std::optional<std::vector<ItemP>> MergeItems(const std::vector<ItemP>& b,
                                             const std::vector<ItemP>& o,
                                             const std::vector<ItemP>& t) {
  if (SameList(o, t) || SameList(b, t)) return o;
  if (SameList(b, o)) return t;
  std::vector<ItemP> ours = o, theirs = t;
  ReattachItemComments(b, ours);
  ReattachItemComments(b, theirs);
  return internal::MergeKeyed<ItemP, ItemTraits>(b, ours, theirs, MergeItem);
}

template <class T>
std::optional<T> Choose(const T& b, const T& o, const T& t) {
  if (o == t) return o;
  if (b == o) return t;
  if (b == t) return o;
  return std::nullopt;
}

// A locals block both sides changed is recomposed from its parts.
std::optional<ItemP> MergeItem(const ItemP& b, const ItemP& o, const ItemP& t) {
  if (!b->is_locals || !o->is_locals || !t->is_locals || b->floating ||
      o->floating || t->floating) {
    return std::nullopt;
  }
  auto head =
      mergeStringSlice3(b->head_comments, o->head_comments, t->head_comments);
  auto open = Choose(b->open_inline_comment, o->open_inline_comment,
                     t->open_inline_comment);
  auto close = Choose(b->inline_comment, o->inline_comment, t->inline_comment);
  auto trailing = mergeStringSlice3(b->trailing_comments, o->trailing_comments,
                                    t->trailing_comments);
  auto children = MergeItems(b->children, o->children, t->children);
  if (!head || !open || !close || !trailing || !children) return std::nullopt;
  auto item = std::make_shared<Item>();
  item->kind = Item::kBlock;
  item->key = b->key;
  item->block_type = b->block_type;
  item->header_prefix = b->header_prefix;
  item->child_indent = b->child_indent;
  item->head_comments = std::move(*head);
  item->open_inline_comment = std::move(*open);
  item->inline_comment = std::move(*close);
  item->trailing_comments = std::move(*trailing);
  item->children = std::move(*children);
  item->is_locals = true;
  item->rebuilt = true;
  // A recomposed block equals no other text.
  item->norm_raw = "\1rebuilt";
  return ItemP(std::move(item));
}

std::string Join(const std::vector<std::string>& lines) {
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += '\n';
    out += lines[i];
  }
  return out;
}

// The white space each version sets between neighbouring items: at the
// top level, and between the attributes of a locals block, by the block's
// key.
struct Gaps {
  using Of = NeighbourGaps<std::string_view>;
  Of top;
  std::unordered_map<std::string_view, Of> in_block;
};

// Reads the gaps of one version: each item (and the leading and trailing
// comments) found in its text in turn, from where the one before ended.
Gaps GapsOf(const hcl::File& f, std::string_view text) {
  size_t cursor = 0;
  auto place = [&](std::string_view key, std::string_view src) {
    const size_t i = text.find(src, cursor);
    if (i == std::string_view::npos) return PlacedText{key, src};
    cursor = i + src.size();
    return PlacedText{key, text.substr(i, src.size()), static_cast<long>(i)};
  };
  Gaps out;
  std::vector<PlacedText> top;
  const std::string lead = Join(f.leading), trail = Join(f.trailing);
  if (!lead.empty()) top.push_back(place("\1lead", lead));
  for (const ItemP& it : f.items) {
    const size_t from = cursor;
    top.push_back(place(it->key, it->raw));
    if (!it->is_locals || top.back().start < 0) continue;
    cursor = from;
    std::vector<PlacedText> children;
    for (const ItemP& c : it->children)
      children.push_back(place(c->key, c->raw));
    out.in_block[it->key] = SeparatorsOf(text, children);
    cursor = static_cast<size_t>(top.back().start) + top.back().src.size();
  }
  if (!trail.empty()) top.push_back(place("\1trail", trail));
  out.top = SeparatorsOf(text, top);
  return out;
}

// The gaps of base, ours and theirs, and the choice between two neighbours:
// the white space base or a side set between them (a side's change wins),
// else what stood before the second in its own version, else fallback;
// nullopt where both sides set it apart.
struct GapChoice {
  const Gaps* v[3];
  std::optional<std::string_view> Between(std::string_view scope,
                                          std::string_view prev,
                                          std::string_view key,
                                          std::string_view src,
                                          std::string_view fallback) const {
    const Gaps::Of* of[3];
    static const Gaps::Of kNone;
    for (int i = 0; i < 3; ++i) {
      if (scope.empty()) {
        of[i] = &v[i]->top;
        continue;
      }
      auto it = v[i]->in_block.find(scope);
      of[i] = it == v[i]->in_block.end() ? &kNone : &it->second;
    }
    bool found = false;
    std::optional<std::string_view> gap =
        Gaps::Of::Choose(*of[0], *of[1], *of[2], prev, key, src, found);
    if (!found) return fallback;
    return gap;
  }
};

// An item's text at indent; a locals block both sides changed is written
// from its parts, its attributes the gaps the versions set apart; nullopt
// where both sides set one apart.
std::optional<std::string> RenderItem(const Item& item,
                                      const std::string& indent,
                                      const GapChoice& gaps) {
  if (!item.rebuilt) {
    if (indent.empty()) return item.raw;
    if (indent == item.indent) return indent + item.raw;
    return indentMultilineBlock(item.raw, indent);
  }
  std::vector<std::string> lines;
  for (const std::string& c : item.head_comments) {
    lines.push_back(indentMultilineBlock(c, indent));
  }
  lines.push_back(
      indent + item.header_prefix +
      (item.open_inline_comment.empty() ? "" : " " + item.open_inline_comment));
  std::string child =
      indent + (item.child_indent.empty() ? "  " : item.child_indent);
  for (size_t i = 0; i < item.children.size(); ++i) {
    const Item& c = *item.children[i];
    auto text = RenderItem(c, child, gaps);
    if (!text) return std::nullopt;
    if (i > 0) {
      // The blank lines of the gap; the attribute brings its indentation.
      auto gap =
          gaps.Between(item.key, item.children[i - 1]->key, c.key, c.raw, "\n");
      if (!gap) return std::nullopt;
      const size_t nl = gap->rfind('\n');
      if (nl != std::string_view::npos && nl > 0) {
        lines.back() += std::string(gap->substr(0, nl));
      }
    }
    lines.push_back(std::move(*text));
  }
  for (const std::string& c : item.trailing_comments) {
    lines.push_back(indentMultilineBlock(c, child));
  }
  lines.push_back(
      indent + "}" +
      (item.inline_comment.empty() ? "" : " " + item.inline_comment));
  return Join(lines);
}

std::optional<std::string> RenderHCL(const std::vector<std::string>& leading,
                                     const std::vector<std::string>& trailing,
                                     const std::vector<ItemP>& items,
                                     bool newline, const GapChoice& gaps) {
  std::string out;
  std::string_view prev;
  auto add = [&](std::string_view key, std::string_view src,
                 std::string_view fallback) {
    if (!out.empty()) {
      auto gap = gaps.Between("", prev, key, src, fallback);
      if (!gap) return false;
      out += *gap;
    }
    out += src;
    prev = key;
    return true;
  };
  const std::string lead = Join(leading), trail = Join(trailing);
  if (!leading.empty() && !add("\1lead", lead, "")) return std::nullopt;
  for (size_t i = 0; i < items.size(); ++i) {
    const Item& it = *items[i];
    bool blank = i == 0 || it.kind == Item::kBlock ||
                 items[i - 1]->kind == Item::kBlock ||
                 !it.head_comments.empty();
    auto text = RenderItem(it, "", gaps);
    if (!text || !add(it.key, *text, blank ? "\n\n" : "\n")) {
      return std::nullopt;
    }
  }
  if (!trailing.empty() && !add("\1trail", trail, "\n\n")) {
    return std::nullopt;
  }
  if (newline) out += '\n';
  return out;
}

std::optional<std::string> MergeHCLFolded(const MergeInput& in) {
  auto b = hcl::Read(in.base), o = hcl::Read(in.ours), t = hcl::Read(in.theirs);
  if (!b || !o || !t || b->floating || o->floating || t->floating) {
    return std::nullopt;
  }
  auto leading = mergeStringSlice3(b->leading, o->leading, t->leading);
  auto trailing = mergeStringSlice3(b->trailing, o->trailing, t->trailing);
  auto items = MergeItems(b->items, o->items, t->items);
  if (!leading || !trailing || !items) return std::nullopt;
  // The gaps are read where the reader read: with line ends folded.
  std::string folded[3];
  const Gaps gb = GapsOf(*b, buildFromCRLF(in.base, folded[0])),
             go = GapsOf(*o, buildFromCRLF(in.ours, folded[1])),
             gt = GapsOf(*t, buildFromCRLF(in.theirs, folded[2]));
  auto out = RenderHCL(
      *leading, *trailing, *items,
      b->trailing_newline || o->trailing_newline || t->trailing_newline,
      GapChoice{{&gb, &go, &gt}});
  if (!out || !hcl::Read(*out)) return std::nullopt;
  return out;
}

// The merge written with the line ends the three texts settle on.
std::optional<std::string> mergeHCL(const MergeInput& in) {
  return buildKeepingLineEnds(
      in.base, in.ours, in.theirs,
      [&](std::string_view b, std::string_view o, std::string_view t) {
        return MergeHCLFolded({in.path, in.extension, b, o, t});
      });
}

// A merged text whose names the reader cannot count (its base or the
// merged text holds a shape it does not know, which hides every name of the
// file) is not vouched for, unless it is one of the sides as it stands.
Verdict validateHCLMerged(const MergeInput& in, std::string_view merged) {
  auto unread = [&](std::string_view what) {
    return UncountedVerdict("hcl", in, merged, what);
  };
  if (!hcl::LexesBalanced(in.base)) return unread("the base");
  if (!hcl::LexesBalanced(merged)) {
    return Verdict::Invalid(
        "hcl: merged output has syntax or unbalanced delimiter error");
  }
  if (hcl::Read(in.base) && !hcl::Read(merged) && hcl::Read(in.ours) &&
      hcl::Read(in.theirs)) {
    return Verdict::Invalid(
        "hcl: merged output has syntax error or duplicate block/attribute");
  }
  const std::optional<std::map<std::string, int>> was =
      hcl::CountNames(in.base);
  if (!was) return unread("the base");
  const std::optional<std::map<std::string, int>> now = hcl::CountNames(merged);
  if (!now) return unread("the merged text");
  for (const auto& [name, n] : *now) {
    auto it = was->find(name);
    if (n > 1 && n > (it == was->end() ? 0 : it->second)) {
      return Verdict::Invalid("hcl: duplicate argument " +
                              encoding::Quote(name));
    }
  }
  return Verdict::Valid();
}

}  // namespace

const KindRow kHCLRow = {FileKind::kHCL, mergeHCL, validateHCLMerged,
                         kRendersLayout, nullptr,  kDefaultMaxNesting,
                         nullptr,        nullptr,  HashOrSlashCommentLine};

}  // namespace vn::merge

// Terraform and HCL files (.tf, .tfvars, .hcl): top-level attributes and
// blocks match by key and are compared as whole texts, comments included;
// only the labelless locals block is merged inside, attribute by attribute.
#include "contracts/merge/kinds/data_markup/hcl.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "contracts/merge/common/build.h"
#include "contracts/merge/common/keyed_merge.h"
#include "contracts/merge/common/literals.h"
#include "contracts/merge/kinds/kinds.h"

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

std::string RenderItem(const Item& item, const std::string& indent) {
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
  for (const ItemP& c : item.children) lines.push_back(RenderItem(*c, child));
  for (const std::string& c : item.trailing_comments) {
    lines.push_back(indentMultilineBlock(c, child));
  }
  lines.push_back(
      indent + "}" +
      (item.inline_comment.empty() ? "" : " " + item.inline_comment));
  return Join(lines);
}

std::string RenderHCL(const std::vector<std::string>& leading,
                      const std::vector<std::string>& trailing,
                      const std::vector<ItemP>& items, bool newline) {
  std::string out;
  if (!leading.empty()) out += Join(leading);
  for (size_t i = 0; i < items.size(); ++i) {
    const Item& it = *items[i];
    if (i == 0) {
      if (!leading.empty()) out += "\n\n";
    } else {
      bool blank = it.kind == Item::kBlock ||
                   items[i - 1]->kind == Item::kBlock ||
                   !it.head_comments.empty();
      out += blank ? "\n\n" : "\n";
    }
    out += RenderItem(it, "");
  }
  if (!trailing.empty()) {
    if (!out.empty()) out += "\n\n";
    out += Join(trailing);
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
  std::string out = RenderHCL(
      *leading, *trailing, *items,
      b->trailing_newline || o->trailing_newline || t->trailing_newline);
  if (!hcl::Read(out)) return std::nullopt;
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

Verdict validateHCLMerged(const MergeInput& in, std::string_view merged) {
  if (!hcl::LexesBalanced(in.base)) return Verdict::Valid();
  if (!hcl::LexesBalanced(merged)) {
    return Verdict::Invalid(
        "hcl: merged output has syntax or unbalanced delimiter error");
  }
  if (hcl::Read(in.base) && !hcl::Read(merged) && hcl::Read(in.ours) &&
      hcl::Read(in.theirs)) {
    return Verdict::Invalid(
        "hcl: merged output has syntax error or duplicate block/attribute");
  }
  return Verdict::Valid();
}

}  // namespace

const KindRow kHCLRow = {FileKind::kHCL, mergeHCL, validateHCLMerged,
                         kRendersLayout};

}  // namespace vn::merge

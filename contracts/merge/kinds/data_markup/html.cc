// HTML files (.html, .htm), read by html_read.cc with all text as written:
// elements merge as XML's do, with the children of head keyed by their
// role. A merge that makes an element id occur more often than in the base
// refuses.
#include "contracts/merge/kinds/data_markup/html.h"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "contracts/merge/common/build.h"
#include "contracts/merge/kinds/data_markup/markup.h"
#include "contracts/merge/kinds/kinds.h"
#include "core/encoding/ascii.h"

namespace vn::merge {
// Its own namespace: the unity build puts several kinds in one unit.
namespace html_kind {
namespace {

bool HEqual(const HtmlElem& a, const HtmlElem& b) {
  // The same source text reads as the same element.
  if (!a.raw.empty() && a.raw == b.raw) return a.comments == b.comments;
  if (a.lower != b.lower || a.is_void != b.is_void ||
      a.has_text != b.has_text || a.text != b.text ||
      a.has_mixed != b.has_mixed || a.comments != b.comments ||
      a.trailing != b.trailing || a.attrs != b.attrs ||
      a.children.size() != b.children.size()) {
    return false;
  }
  if (a.has_mixed && a.all_text != b.all_text) return false;
  for (size_t i = 0; i < a.children.size(); ++i) {
    if (!HEqual(*a.children[i], *b.children[i])) return false;
  }
  return true;
}

const HtmlAttr* Attr(const HtmlElem& e, std::string_view lower) {
  for (const HtmlAttr& a : e.attrs) {
    if (a.lower == lower && a.has_val) return &a;
  }
  return nullptr;
}

std::string NonEmpty(const HtmlElem& e, std::string_view lower) {
  const HtmlAttr* a = Attr(e, lower);
  return a == nullptr ? "" : a->value;
}

std::string_view TrimAll(std::string_view s) {
  size_t a = s.find_first_not_of(" \t\n");
  if (a == std::string_view::npos) return {};
  return s.substr(a, s.find_last_not_of(" \t\n") - a + 1);
}

// The key of a child (empty: none) under a parent named parent.
std::string ChildKey(const std::string& parent, const HtmlElem& c) {
  std::string id = NonEmpty(c, "id");
  if (parent == "head") {
    const std::string& t = c.lower;
    if (t == "base" || t == "title") return "head:" + t;
    if (t == "link") {
      if (!id.empty()) return "link:id:" + id;
      if (const HtmlAttr* rel = Attr(c, "rel")) {
        std::string r = encoding::ToLowerASCII(TrimAll(rel->value));
        if (r == "icon" || r == "manifest" || r == "canonical" ||
            r == "shortcut icon") {
          return "link:rel:" + r;
        }
        std::string href = NonEmpty(c, "href");
        if (!href.empty()) return "link:" + r + ":" + href;
      }
      return "";
    }
    if (t == "meta") {
      if (!id.empty()) return "meta:id:" + id;
      if (Attr(c, "charset") != nullptr) return "meta:charset";
      for (std::string_view a : {"name", "property", "http-equiv"}) {
        std::string v = NonEmpty(c, a);
        if (!v.empty())
          return "meta:" + std::string(a) + ":" + encoding::ToLowerASCII(v);
      }
      return "";
    }
    if (t == "style") return id.empty() ? "head:style" : "style:id:" + id;
    if (t == "script") {
      if (!id.empty()) return "script:id:" + id;
      std::string src = NonEmpty(c, "src");
      if (!src.empty()) return "script:src:" + src;
      return "script:inline:" + std::string(TrimAll(c.text));
    }
  }
  return id.empty() ? "tag:" + c.lower : "id:" + id;
}

template <class T>
std::optional<T> Choose(const T& b, const T& o, const T& t) {
  if (o == t) return o;
  if (b == o) return t;
  if (b == t) return o;
  return std::nullopt;
}

std::optional<std::vector<HtmlAttr>> MergeAttrs(
    const std::vector<HtmlAttr>& b, const std::vector<HtmlAttr>& o,
    const std::vector<HtmlAttr>& t) {
  auto find = [](const std::vector<HtmlAttr>& l,
                 const std::string& n) -> const HtmlAttr* {
    for (const HtmlAttr& a : l) {
      if (a.lower == n) return &a;
    }
    return nullptr;
  };
  std::vector<HtmlAttr> out;
  for (const HtmlAttr& ta : t) {
    const HtmlAttr* ba = find(b, ta.lower);
    const HtmlAttr* oa = find(o, ta.lower);
    if (ba != nullptr && oa != nullptr) {
      if (*oa == ta || *ba == ta) {
        out.push_back(*oa);
      } else if (*ba == *oa) {
        out.push_back(ta);
      } else {
        return std::nullopt;
      }
    } else if (ba != nullptr) {
      if (!(ta == *ba)) return std::nullopt;
    } else if (oa != nullptr) {
      if (!(ta == *oa)) return std::nullopt;
      out.push_back(*oa);
    } else {
      out.push_back(ta);
    }
  }
  for (const HtmlAttr& oa : o) {
    if (find(t, oa.lower) != nullptr) continue;
    const HtmlAttr* ba = find(b, oa.lower);
    if (ba == nullptr) {
      out.push_back(oa);
    } else if (!(oa == *ba)) {
      return std::nullopt;
    }
  }
  return out;
}

HElemP MergeHtml(const HElemP& bp, const HElemP& op, const HElemP& tp) {
  const HtmlElem &b = *bp, &o = *op, &t = *tp;
  if (HEqual(o, t) || HEqual(b, t)) return op;
  if (HEqual(b, o)) return tp;
  if (b.lower != o.lower || b.lower != t.lower) return nullptr;
  auto comments = mergeStringSlice3(b.comments, o.comments, t.comments);
  auto trailing = mergeStringSlice3(b.trailing, o.trailing, t.trailing);
  auto attrs = MergeAttrs(b.attrs, o.attrs, t.attrs);
  if (!comments || !trailing || !attrs) return nullptr;
  auto e = std::make_shared<HtmlElem>();
  e->tag = b.tag;
  e->lower = b.lower;
  e->attrs = std::move(*attrs);
  e->comments = std::move(*comments);
  e->trailing = std::move(*trailing);
  e->indent_unit = b.indent_unit;
  e->layout = markup::MergedLayout(b.layout, o.layout, t.layout);
  e->sides[0] = bp;
  e->sides[1] = op;
  e->sides[2] = tp;
  if (b.is_void) {
    e->is_void = true;
    e->self_closing = b.self_closing || o.self_closing || t.self_closing;
    return e;
  }
  if (b.has_mixed || o.has_mixed || t.has_mixed) return nullptr;
  if (!b.children.empty() || !o.children.empty() || !t.children.empty()) {
    if (b.has_text || o.has_text || t.has_text) return nullptr;
    std::string parent = b.lower;
    auto children = markup::MergeChildren<HtmlElem>(
        b.children, o.children, t.children,
        {.key = [&](const HtmlElem& c) { return ChildKey(parent, c); },
         .equal = [](const HtmlElem& x,
                     const HtmlElem& y) { return HEqual(x, y); },
         .merge = MergeHtml,
         .same_name = [](const HtmlElem& x,
                         const HtmlElem& y) { return x.lower == y.lower; }});
    if (!children) return nullptr;
    e->children = std::move(*children);
    return e;
  }
  auto text = Choose(b.text, o.text, t.text);
  if (!text) return nullptr;
  e->text = std::move(*text);
  e->has_text = !BlankText(e->text);
  return e;
}

// The side whose start tag or content as written a rebuilt element can
// take: one with the merged attributes, written in the same form with every
// value quoted, or with the merged text and trailing comments.
const HtmlElem* SideWithTag(const HtmlElem& e) {
  for (const auto& s : e.sides) {
    if (s->attrs.size() != e.attrs.size() ||
        s->self_closing != e.self_closing) {
      continue;
    }
    bool same = true;
    for (size_t i = 0; same && i < s->attrs.size(); ++i) {
      const HtmlAttr& a = s->attrs[i];
      same = a == e.attrs[i] && a.name == e.attrs[i].name &&
             (!a.has_val || a.quote != 0);
    }
    if (same) return s.get();
  }
  return nullptr;
}
const HtmlElem* SideWithContent(const HtmlElem& e) {
  for (const auto& s : e.sides) {
    if (!s->is_void && !s->self_closing && s->children.empty() &&
        s->text == e.text && s->trailing == e.trailing) {
      return s.get();
    }
  }
  return nullptr;
}

// Writes an element at indent: a kept one from its text as read, a rebuilt
// one from its parts (with a side's start tag and content as written where
// they fit). false when a kept element cannot move to its place.
bool RenderHtml(const HtmlElem& e, const std::string& at,
                const std::string& unit, std::string& out) {
  const std::string indent =
      markup::WriteComments(e.comments, e.layout.comments_raw, at, out);
  if (!e.raw.empty())
    return markup::Reindent(e.raw, *e.layout.src, indent, out);
  const HtmlElem* tag = SideWithTag(e);
  if (tag != nullptr) {
    if (!markup::Reindent(tag->layout.start_tag, *tag->layout.src, indent,
                          out)) {
      return false;
    }
  } else {
    out += indent + "<" + e.tag;
    for (const HtmlAttr& a : e.attrs) {
      out += " " + a.name;
      if (a.has_val) {
        char q = a.quote == 0 ? '"' : a.quote;
        out += "=" + std::string(1, q) + a.value + std::string(1, q);
      }
    }
  }
  if (e.is_void) {
    if (tag == nullptr) out += e.self_closing ? " />" : ">";
    return true;
  }
  if (tag == nullptr) out += ">";
  const HtmlElem* content = SideWithContent(e);
  if (e.children.empty() && content != nullptr) {
    out += content->layout.inner;  // text and comments as written
  } else if (e.children.empty() && !e.trailing.empty() && !e.text.empty()) {
    out += e.text;  // a leaf's text stays before its trailing comments
    for (const std::string& c : e.trailing) out += c;
  } else if (!e.children.empty() || !e.trailing.empty()) {
    if (!markup::RenderChildren(
            e.children, e.trailing, e.layout, indent, unit, out,
            [&](const HtmlElem& c, const std::string& at, std::string& o) {
              return RenderHtml(c, at, unit, o);
            },
            e.sides, [&](const HtmlElem& c) { return ChildKey(e.lower, c); })) {
      return false;
    }
  } else {
    out += e.text;
  }
  // The end tag as the versions wrote it ("</HTML\n>" stays so).
  if (e.layout.end_tag.empty()) {
    out += "</" + e.tag + ">";
  } else {
    out += e.layout.end_tag;
  }
  return true;
}

std::optional<std::string> MergeHTMLFolded(const MergeInput& in) {
  auto b = ReadHTML(in.base), o = ReadHTML(in.ours), t = ReadHTML(in.theirs);
  if (in.scratch != nullptr) {
    in.scratch->Keep(in.base,
                     std::make_shared<const HtmlBase>(HtmlBaseOf(b.get())));
  }
  if (!b || !o || !t || b->roots.size() != 1 || o->roots.size() != 1 ||
      t->roots.size() != 1) {
    return std::nullopt;
  }
  auto prolog = mergeStringSlice3(b->prolog, o->prolog, t->prolog);
  auto epilog = mergeStringSlice3(b->epilog, o->epilog, t->epilog);
  if (!prolog || !epilog) return std::nullopt;
  HElemP root = MergeHtml(b->roots[0], o->roots[0], t->roots[0]);
  if (!root) return std::nullopt;
  // The white space between the prolog and the root (a document type right
  // before <html>): the end of each version's text before the root.
  auto lead = [](const HtmlDoc& d) -> std::optional<std::string_view> {
    if (d.prolog.empty()) return std::nullopt;
    const std::string_view r = d.prolog_raw;
    return r.substr(r.find_last_not_of(" \t\r\n") + 1);
  };
  std::optional<std::string_view> root_lead = std::string_view("\n");
  if (lead(*b) || lead(*o) || lead(*t)) {
    root_lead = ChooseGap(lead(*b), lead(*o), lead(*t));
    if (!root_lead) return std::nullopt;
  }
  std::string out;
  markup::WriteProlog(
      *prolog, ChooseThreeWay(b->prolog_raw, o->prolog_raw, t->prolog_raw),
      *root_lead, out);
  const std::string& unit = b->roots[0]->indent_unit;
  if (!RenderHtml(*root, "", unit.empty() ? "  " : unit, out)) {
    return std::nullopt;
  }
  out += "\n";
  for (const std::string& p : *epilog) out += p + "\n";
  if (!b->trailing_newline && !o->trailing_newline && !t->trailing_newline) {
    out.pop_back();
  }
  auto check = ReadHTML(out, false);
  if (!check || NewDuplicateId(b->ids, *check)) return std::nullopt;
  // Kept under the base whose reading the scratch holds for the validation:
  // these bytes were checked against its ids.
  KeepChecked(in, out);
  return out;
}

// The merge written with the line ends the three texts settle on.
std::optional<std::string> mergeHTML(const MergeInput& in) {
  return buildKeepingLineEnds(
      in.base, in.ours, in.theirs,
      [&](std::string_view b, std::string_view o, std::string_view t) {
        return MergeHTMLFolded({in.path, in.extension, b, o, t, in.scratch});
      });
}

}  // namespace
}  // namespace html_kind

const KindRow kHTMLRow = {FileKind::kHTML,
                          html_kind::mergeHTML,
                          html_kind::validateHTMLMerged,
                          kRendersPunctuation,
                          nullptr,
                          kDefaultMaxNesting,
                          nullptr,
                          nullptr,
                          MarkupCommentLine};

}  // namespace vn::merge

// XML files (.xml, .xhtml): elements merge by identity (build coordinates,
// item specifications, identifying attributes, else the name). An element
// one side left unchanged is taken whole from the other with its text as
// read; only elements both sides changed are rebuilt. The text beside the
// children of a mixed-content element counts in its equality, so a side's
// change of it is never replaced by the other side's copy.
#include "contracts/merge/kinds/data_markup/xml.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "contracts/merge/common/build.h"
#include "contracts/merge/kinds/data_markup/markup.h"
#include "contracts/merge/kinds/kinds.h"
#include "core/encoding/utf8.h"

namespace vn::merge {
namespace {

using xml::Attr;
using xml::Blank;
using xml::ElemP;
using xml::kMaxXMLDepth;
using xml::ReadXML;
using xml::Trim;
using xml::WellFormed;
using xml::XmlDoc;
using xml::XmlElem;

bool ElemEqual(const XmlElem& a, const XmlElem& b) {
  // The same source text reads as the same element: most unchanged subtrees
  // are told equal without a walk.
  if (!a.raw.empty() && a.raw == b.raw) return a.comments == b.comments;
  if (a.qname != b.qname || a.has_text != b.has_text || a.text != b.text ||
      a.has_mixed != b.has_mixed || a.comments != b.comments ||
      a.trailing != b.trailing || a.attrs != b.attrs ||
      a.children.size() != b.children.size()) {
    return false;
  }
  if (a.has_mixed && a.all_text != b.all_text) return false;
  for (size_t i = 0; i < a.children.size(); ++i) {
    if (!ElemEqual(*a.children[i], *b.children[i])) return false;
  }
  return true;
}

std::string ChildText(const XmlElem& e, std::string_view name) {
  for (const auto& c : e.children) {
    if (c->qname == name && c->children.empty()) {
      return std::string(Trim(c->text));
    }
  }
  return "";
}

std::string ChildKey(const XmlElem& e) {
  const std::string& q = e.qname;
  if (q == "plugin" || q == "dependency" || q == "exclusion" ||
      q == "extension") {
    std::string g = ChildText(e, "groupId"), a = ChildText(e, "artifactId");
    if (!g.empty() && !a.empty()) {
      std::string k = "maven:" + q + ":" + g + ":" + a;
      std::string c = ChildText(e, "classifier"), t = ChildText(e, "type");
      if (!c.empty()) k += ":" + c;
      if (!t.empty()) k += ":" + t;
      return k;
    }
  }
  for (std::string_view item :
       {"None", "Folder", "Compile", "Content", "Reference", "EmbeddedResource",
        "PackageReference", "ProjectReference"}) {
    if (q != item) continue;
    for (std::string_view a : {"Include", "Update", "Remove"}) {
      const std::string* v = Attr(e, a);
      if (v != nullptr && !v->empty()) {
        return "msbuild:" + q + ":" + std::string(a) + "=" + *v;
      }
    }
  }
  for (std::string_view a :
       {"id", "xml:id", "android:id", "name", "android:name", "key"}) {
    const std::string* v = Attr(e, a);
    if (v != nullptr && !v->empty()) {
      return "attr:" + q + ":" + std::string(a) + "=" + *v;
    }
  }
  return "tag:" + q;
}

const std::string& KeyOf(const XmlElem& e) {
  if (!e.key) e.key = ChildKey(e);
  return *e.key;
}

template <class T>
std::optional<T> Choose(const T& b, const T& o, const T& t) {
  if (o == t) return o;
  if (b == o) return t;
  if (b == t) return o;
  return std::nullopt;
}

using Attrs = std::vector<std::pair<std::string, std::string>>;

std::optional<Attrs> MergeAttrs(const Attrs& b, const Attrs& o,
                                const Attrs& t) {
  auto find = [](const Attrs& list,
                 const std::string& n) -> const std::string* {
    for (const auto& [k, v] : list) {
      if (k == n) return &v;
    }
    return nullptr;
  };
  Attrs out;
  for (const auto& [name, tv] : t) {
    const std::string* bv = find(b, name);
    const std::string* ov = find(o, name);
    if (bv != nullptr && ov != nullptr) {
      auto v = Choose(*bv, *ov, tv);
      if (!v) return std::nullopt;
      out.emplace_back(name, *v);
    } else if (bv != nullptr) {
      if (tv != *bv) return std::nullopt;
    } else if (ov != nullptr) {
      if (tv != *ov) return std::nullopt;
      out.emplace_back(name, *ov);
    } else {
      out.emplace_back(name, tv);
    }
  }
  for (const auto& [name, ov] : o) {
    if (find(t, name) != nullptr) continue;
    const std::string* bv = find(b, name);
    if (bv == nullptr) {
      out.emplace_back(name, ov);
    } else if (ov != *bv) {
      return std::nullopt;
    }
  }
  return out;
}

ElemP MergeElem(const ElemP& bp, const ElemP& op, const ElemP& tp, int depth) {
  const XmlElem &b = *bp, &o = *op, &t = *tp;
  if (ElemEqual(o, t) || ElemEqual(b, t)) return op;
  if (ElemEqual(b, o)) return tp;
  if (b.qname != o.qname || b.qname != t.qname || depth > kMaxXMLDepth) {
    return nullptr;
  }
  auto comments = mergeStringSlice3(b.comments, o.comments, t.comments);
  auto trailing = mergeStringSlice3(b.trailing, o.trailing, t.trailing);
  auto attrs = MergeAttrs(b.attrs, o.attrs, t.attrs);
  if (!comments || !trailing || !attrs) return nullptr;
  if (b.has_mixed || o.has_mixed || t.has_mixed) return nullptr;
  auto e = std::make_shared<XmlElem>();
  e->qname = b.qname;
  e->attrs = std::move(*attrs);
  e->comments = std::move(*comments);
  e->trailing = std::move(*trailing);
  e->indent_unit = b.indent_unit.empty() ? "  " : b.indent_unit;
  e->layout = markup::MergedLayout(b.layout, o.layout, t.layout);
  e->sides[0] = bp;
  e->sides[1] = op;
  e->sides[2] = tp;
  if (b.children.empty() && o.children.empty() && t.children.empty()) {
    auto text = Choose(b.text, o.text, t.text);
    if (!text) return nullptr;
    e->text = std::move(*text);
    e->has_text = !Blank(e->text);
    e->self_closing = e->text.empty() && e->trailing.empty() &&
                      (b.self_closing || o.self_closing || t.self_closing);
    return e;
  }
  if (b.has_text || o.has_text || t.has_text) return nullptr;
  auto children = markup::MergeChildren<XmlElem>(
      b.children, o.children, t.children,
      {.key = KeyOf,
       .equal = [](const XmlElem& x,
                   const XmlElem& y) { return ElemEqual(x, y); },
       .merge =
           [&](const ElemP& cb, const ElemP& co, const ElemP& ct) {
             return MergeElem(cb, co, ct, depth + 1);
           },
       .same_name = [](const XmlElem& x,
                       const XmlElem& y) { return x.qname == y.qname; }});
  if (!children) return nullptr;
  e->children = std::move(*children);
  e->self_closing =
      e->children.empty() && e->trailing.empty() && b.self_closing;
  return e;
}

void EscapeXML(std::string_view s, std::string& out) {
  for (size_t i = 0; i < s.size();) {
    auto r = encoding::DecodeRune(s.substr(i));
    std::string_view ch = s.substr(i, r.size);
    i += r.size;
    switch (r.rune) {
      case '"':
        out += "&#34;";
        break;
      case '\'':
        out += "&#39;";
        break;
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '\t':
        out += "&#x9;";
        break;
      case '\n':
        out += "&#xA;";
        break;
      case '\r':
        out += "&#xD;";
        break;
      default: {
        bool ok = (r.rune >= 0x20 && r.rune <= 0xD7FF) ||
                  (r.rune >= 0xE000 && r.rune <= 0xFFFD) || r.rune >= 0x10000;
        if (r.rune == encoding::kRuneError && r.size == 1) ok = false;
        out += ok ? std::string(ch) : "\uFFFD";
      }
    }
  }
}

// The side whose tag or content as written a rebuilt element can take:
// one with the merged attributes (and the same form of tag), or with the
// merged text and trailing comments.
const XmlElem* SideWithTag(const XmlElem& e,
                           std::initializer_list<const XmlElem*> sides) {
  for (const XmlElem* s : sides) {
    if (!s->layout.start_tag.empty() && s->attrs == e.attrs &&
        s->self_closing == e.self_closing) {
      return s;
    }
  }
  return nullptr;
}
const XmlElem* SideWithContent(const XmlElem& e,
                               std::initializer_list<const XmlElem*> sides) {
  for (const XmlElem* s : sides) {
    if (!s->raw.empty() && !s->self_closing && s->children.empty() &&
        s->text == e.text && s->trailing == e.trailing) {
      return s;
    }
  }
  return nullptr;
}

// Writes an element at indent: a kept one from its text as read, a rebuilt
// one from its parts (with a side's start tag and content as written where
// they fit). false when a kept element cannot move to its place.
bool Render(const XmlElem& e, const std::string& at, const std::string& unit,
            std::string& out) {
  const std::string indent =
      markup::WriteComments(e.comments, e.layout.comments_raw, at, out);
  if (!e.raw.empty())
    return markup::Reindent(e.raw, *e.layout.src, indent, out);
  const XmlElem* tag =
      SideWithTag(e, {e.sides[0].get(), e.sides[1].get(), e.sides[2].get()});
  if (tag != nullptr) {
    if (!markup::Reindent(tag->layout.start_tag, *tag->layout.src, indent,
                          out)) {
      return false;
    }
  } else {
    out += indent + "<" + e.qname;
    for (const auto& [n, v] : e.attrs) {
      out += " " + n + "=\"";
      EscapeXML(v, out);
      out += "\"";
    }
  }
  if (e.self_closing && e.children.empty() && e.text.empty() &&
      e.trailing.empty()) {
    if (tag == nullptr) out += "/>";
    return true;
  }
  if (tag == nullptr) out += ">";
  const XmlElem* content = SideWithContent(
      e, {e.sides[0].get(), e.sides[1].get(), e.sides[2].get()});
  if (e.children.empty() && content != nullptr) {
    out += content->layout.inner;  // text, CDATA and comments as written
  } else if (e.children.empty() && !e.trailing.empty() && !e.text.empty()) {
    // A leaf with text and comments after it: both stay, on one line, so
    // that no white space is added to the text.
    EscapeXML(e.text, out);
    for (const std::string& c : e.trailing) out += c;
  } else if (!e.children.empty() || !e.trailing.empty()) {
    if (!markup::RenderChildren(
            e.children, e.trailing, e.layout, indent, unit, out,
            [&](const XmlElem& c, const std::string& at, std::string& o) {
              return Render(c, at, unit, o);
            },
            e.sides, KeyOf)) {
      return false;
    }
  } else {
    EscapeXML(e.text, out);
  }
  // The end tag as the versions wrote it ("</a >" stays so).
  if (e.layout.end_tag.empty()) {
    out += "</" + e.qname + ">";
  } else {
    out += e.layout.end_tag;
  }
  return true;
}

// That base is well-formed, as the validator asks. The merger's reading
// proves it: it reads with the same reader, after refusing what it would
// not read alike (invalid UTF-8, a blank text, a byte-order mark, a
// carriage return without a line feed, a NUL) and folding CR LF to LF; the
// reader treats a carriage return as white space wherever it lets a line
// feed stand and refuses it nowhere else, so the text as given is
// well-formed too. (A side the merger refuses may still be well-formed:
// only a successful read is kept.)
struct XMLBaseWellFormed {
  bool yes = false;
};

std::optional<std::string> MergeXMLFolded(const MergeInput& in) {
  auto b = ReadXML(in.base);
  // Kept only when in.base is the merge's base as given (no byte-order
  // mark taken off): the scratch finds no other view.
  if (b && in.scratch != nullptr) {
    in.scratch->Keep(in.base, std::make_shared<const XMLBaseWellFormed>(true));
  }
  auto o = ReadXML(in.ours), t = ReadXML(in.theirs);
  if (!b || !o || !t) return std::nullopt;
  auto prolog = mergeStringSlice3(b->prolog, o->prolog, t->prolog);
  auto epilog = mergeStringSlice3(b->epilog, o->epilog, t->epilog);
  if (!prolog || !epilog) return std::nullopt;
  ElemP root = MergeElem(b->root, o->root, t->root, 0);
  if (!root) return std::nullopt;
  std::string out;
  markup::WriteProlog(
      *prolog, ChooseThreeWay(b->prolog_raw, o->prolog_raw, t->prolog_raw),
      "\n", out);
  if (!Render(*root, "",
              b->root->indent_unit.empty() ? "  " : b->root->indent_unit,
              out)) {
    return std::nullopt;
  }
  out += "\n";
  for (const std::string& p : *epilog) out += p + "\n";
  if (!b->trailing_newline && !o->trailing_newline && !t->trailing_newline) {
    out.pop_back();
  }
  if (!WellFormed(out)) return std::nullopt;
  KeepChecked(in, out);
  return out;
}

// The merge written with the line ends the three texts settle on.
std::optional<std::string> mergeXML(const MergeInput& in) {
  return buildKeepingLineEnds(
      in.base, in.ours, in.theirs,
      [&](std::string_view b, std::string_view o, std::string_view t) {
        return MergeXMLFolded({in.path, in.extension, b, o, t, in.scratch});
      });
}

Verdict validateXMLMerged(const MergeInput& in, std::string_view merged) {
  // Base as the merger read it, when it read it as it stands.
  const bool base_well_formed =
      ReadOnce<XMLBaseWellFormed>(in, in.base, [](std::string_view text) {
        return XMLBaseWellFormed{WellFormed(text)};
      })->yes;
  if (!base_well_formed || CheckedAlready(in, merged) || WellFormed(merged)) {
    return Verdict::Valid();
  }
  return Verdict::Invalid("xml: merged output is not well-formed XML");
}

}  // namespace

const KindRow kXMLRow = {FileKind::kXML, mergeXML, validateXMLMerged,
                         kRendersLayout, nullptr,  kDefaultMaxNesting,
                         nullptr,        nullptr,  MarkupCommentLine};

}  // namespace vn::merge

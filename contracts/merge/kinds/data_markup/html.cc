// HTML files (.html, .htm): a reader of well-balanced HTML (void elements,
// raw-text script and style, comments, the document type) that keeps all
// text as written; elements merge as XML's do, with the children of head
// keyed by their role. A merge that makes an element id occur more often
// than in the base refuses.
#include "contracts/merge/kinds/data_markup/html.h"

#include <array>
#include <cctype>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "contracts/merge/common/build.h"
#include "contracts/merge/kinds/data_markup/markup.h"
#include "contracts/merge/kinds/kinds.h"
#include "core/encoding/ascii.h"
#include "core/encoding/quote.h"

namespace vn::merge {
// Its own namespace: the unity build puts several kinds in one unit.
namespace html_kind {
namespace {

constexpr int kMaxHTMLDepth = 500;

std::string Lower(std::string_view s) { return encoding::ToLowerASCII(s); }

// Whether s begins with lower (in lower case) in any letter case.
bool StartsWithLower(std::string_view s, std::string_view lower) {
  if (s.size() < lower.size()) return false;
  for (size_t i = 0; i < lower.size(); ++i) {
    if (encoding::ToLowerASCII(s[i]) != lower[i]) return false;
  }
  return true;
}

bool IsVoid(std::string_view lower) {
  for (std::string_view v :
       {"area", "base", "br", "col", "embed", "hr", "img", "input", "link",
        "meta", "param", "source", "track", "wbr"}) {
    if (lower == v) return true;
  }
  return false;
}

bool BlankText(std::string_view s) {
  return s.find_first_not_of(" \t\n") == std::string_view::npos;
}

bool TagChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
         (c >= '0' && c <= '9') || c == '_' || c == '-' || c == ':';
}

// The bytes that end an attribute's name.
constexpr std::array<bool, 256> kAttrNameEnd = [] {
  std::array<bool, 256> t{};
  for (char c : std::string_view(" \t\n\"'/<=>")) {
    t[static_cast<unsigned char>(c)] = true;
  }
  return t;
}();

// Reads a document: its elements as a tree with their text and layout, or,
// with tree false, only what tells whether it reads and its ids (every
// step that can refuse is taken alike; the roots stand without children).
class HtmlReader {
 public:
  HtmlReader(std::string_view t, HtmlDoc* doc, bool tree)
      : t_(t), doc_(doc), tree_(tree) {
    if (tree_) doc_->src = markup::SourceText(t);
  }

  bool Run() {
    while (p_ < t_.size()) {
      size_t lt = t_.find('<', p_);
      if (lt != p_) {
        if (!Text(t_.substr(
                p_, (lt == std::string_view::npos ? t_.size() : lt) - p_))) {
          return false;
        }
        if (lt == std::string_view::npos) break;
        p_ = lt;
      }
      if (!Markup()) return false;
    }
    if (tree_) doc_->src.Seal();
    return stack_.empty() && !doc_->roots.empty();
  }

 private:
  bool Text(std::string_view s) {
    last_text_ = s;
    if (stack_.empty()) return BlankText(s);
    if (!tree_) return true;
    HtmlElem& e = *stack_.back();
    e.all_text += s;
    size_t at = static_cast<size_t>(s.data() - t_.data());
    // Blank text is content only in an element that holds text; that is
    // known at its end tag.
    if (BlankText(s)) {
      blanks_.back().emplace_back(at, at + s.size());
    } else {
      doc_->src.Protect(at, at + s.size());
    }
    if (!BlankText(s)) {
      e.has_text = true;
      e.text += s;
    } else if (!e.has_text && e.children.empty()) {
      e.text += s;
    } else {
      size_t nl = s.rfind('\n');
      if (nl != std::string_view::npos && nl + 1 < s.size() &&
          e.indent_unit.empty()) {
        e.indent_unit = std::string(s.substr(nl + 1));
      }
    }
    return true;
  }

  void SkipBlanks() {
    while (p_ < t_.size() &&
           (t_[p_] == ' ' || t_[p_] == '\t' || t_[p_] == '\n')) {
      ++p_;
    }
  }

  bool Markup() {
    std::string_view before = last_text_;
    last_text_ = {};
    size_t start = p_;
    if (t_.substr(p_, 4) == "<!--") {
      size_t end = t_.find("-->", p_ + 4);
      if (end == std::string_view::npos) return false;
      p_ = end + 3;
      if (!tree_) return true;
      doc_->src.Protect(start, p_);
      std::string c(t_.substr(start, p_ - start));
      if (!stack_.empty()) {
        if (pending_.empty()) {
          pending_gap_ = markup::BlankLinesOf(before);
          pending_from_ = start;
          pending_lead_ = markup::OnlySpace(before);
        }
        pending_.push_back(std::move(c));
      } else {
        (doc_->roots.empty() ? doc_->prolog : doc_->epilog)
            .push_back(std::move(c));
      }
      return true;
    }
    if (StartsWithLower(t_.substr(p_), "<!doctype")) {
      size_t end = t_.find('>', p_);
      if (end == std::string_view::npos || !stack_.empty() ||
          !doc_->roots.empty()) {
        return false;
      }
      p_ = end + 1;
      doc_->prolog.emplace_back(t_.substr(start, p_ - start));
      return true;
    }
    if (t_.substr(p_, 2) == "</") return EndTag(before);
    if (p_ + 1 < t_.size() &&
        std::isalpha(static_cast<unsigned char>(t_[p_ + 1]))) {
      return StartTag(before);
    }
    return false;
  }

  std::string Name() {
    size_t s = p_;
    while (p_ < t_.size() && TagChar(t_[p_])) ++p_;
    return std::string(t_.substr(s, p_ - s));
  }

  bool EndTag(std::string_view before) {
    size_t at = p_;
    p_ += 2;
    SkipBlanks();
    std::string name = Name();
    SkipBlanks();
    if (name.empty() || p_ >= t_.size() || t_[p_] != '>' || stack_.empty() ||
        stack_.back()->lower != Lower(name)) {
      return false;
    }
    ++p_;
    Close(at, before);
    return true;
  }

  // Closes the innermost element; its end tag starts at end_tag, after the
  // white space before.
  void Close(size_t end_tag, std::string_view before) {
    std::shared_ptr<HtmlElem> e = stack_.back();
    stack_.pop_back();
    auto [start, content] = starts_.back();
    starts_.pop_back();
    if (e->has_text) {
      for (auto [a, z] : blanks_.back()) doc_->src.Protect(a, z);
    }
    blanks_.pop_back();
    if (!tree_) {
      Attach(e);
      return;
    }
    const std::string_view lower = e->lower;
    if (lower == "pre" || lower == "textarea") {
      doc_->src.Protect(content, end_tag);
    }
    e->layout.inner = t_.substr(content, end_tag - content);
    e->layout.end_tag = t_.substr(end_tag, p_ - end_tag);
    e->layout.end_gap = markup::BlankLinesOf(before);
    if (!e->children.empty() && pending_.empty()) {
      e->layout.tail = markup::OnlySpace(before);
    }
    std::string_view raw = t_.substr(start, p_ - start);
    e->trailing = std::move(pending_);
    pending_.clear();
    if (!e->children.empty() && e->has_text) e->has_mixed = true;
    if (!e->children.empty() || !e->has_text) e->text.clear();
    e->raw = raw;
    Attach(e);
  }

  void Attach(const std::shared_ptr<HtmlElem>& e) {
    if (stack_.empty()) {
      doc_->roots.push_back(e);
    } else if (tree_) {
      markup::PlaceSharingALine(e->layout, e->raw,
                                stack_.back()->layout.line_indent);
      stack_.back()->children.push_back(e);
    }
  }

  bool StartTag(std::string_view before) {
    if (static_cast<int>(stack_.size()) >= kMaxHTMLDepth) return false;
    size_t start = p_++;
    auto e = std::make_shared<HtmlElem>();
    e->tag = Name();
    e->lower = Lower(e->tag);
    std::unordered_set<std::string> names;  // lower case
    for (;;) {
      SkipBlanks();
      if (p_ >= t_.size()) return false;
      if (t_[p_] == '>') {
        ++p_;
        break;
      }
      if (t_[p_] == '/') {
        if (p_ + 1 < t_.size() && t_[p_ + 1] == '>') {
          p_ += 2;
          e->self_closing = true;
          break;
        }
        return false;
      }
      HtmlAttr a;
      size_t s = p_;
      while (p_ < t_.size() &&
             !kAttrNameEnd[static_cast<unsigned char>(t_[p_])]) {
        ++p_;
      }
      if (p_ == s) return false;
      a.name = std::string(t_.substr(s, p_ - s));
      a.lower = Lower(a.name);
      if (!names.insert(a.lower).second) return false;
      SkipBlanks();
      if (p_ < t_.size() && t_[p_] == '=') {
        ++p_;
        SkipBlanks();
        if (p_ >= t_.size()) return false;
        a.has_val = true;
        if (t_[p_] == '"' || t_[p_] == '\'') {
          a.quote = t_[p_];
          size_t close = t_.find(a.quote, p_ + 1);
          if (close == std::string_view::npos) return false;
          a.value = std::string(t_.substr(p_ + 1, close - p_ - 1));
          if (tree_) doc_->src.Protect(p_ + 1, close);
          p_ = close + 1;
        } else {
          size_t v = p_;
          while (p_ < t_.size() && t_[p_] != ' ' && t_[p_] != '\t' &&
                 t_[p_] != '\n' && t_[p_] != '>') {
            ++p_;
          }
          a.value = std::string(t_.substr(v, p_ - v));
        }
      }
      if (std::string_view(a.lower) == "id" && a.has_val && !a.value.empty())
        ++doc_->ids[a.value];
      e->attrs.push_back(std::move(a));
    }
    e->is_void = IsVoid(e->lower);
    if (tree_) {
      markup::Layout& l = e->layout;
      markup::PlaceStartTag(
          l, doc_->src, t_.substr(start, p_ - start),
          pending_.empty() ? markup::BlankLinesOf(before) : pending_gap_);
      if (!stack_.empty()) {
        l.lead = pending_.empty() ? markup::OnlySpace(before) : pending_lead_;
      } else if (doc_->roots.empty()) {
        doc_->prolog_raw = t_.substr(0, start);
      }
      if (!pending_.empty()) {
        l.comments_raw = t_.substr(pending_from_, start - pending_from_);
      }
      e->comments = std::move(pending_);
      pending_.clear();
      if (!stack_.empty()) {
        HtmlElem& parent = *stack_.back();
        if (parent.has_text) parent.has_mixed = true;
        size_t nl = before.rfind('\n');
        if (nl != std::string_view::npos && parent.indent_unit.empty() &&
            nl + 1 < before.size() && BlankText(before.substr(nl + 1))) {
          parent.indent_unit = std::string(before.substr(nl + 1));
        }
        if (l.indent) {
          l.rel = markup::RelativeIndent(*l.indent, parent.layout.line_indent);
        }
      }
    }
    if (e->is_void || e->self_closing) {
      e->raw = t_.substr(start, p_ - start);
      Attach(e);
      return true;
    }
    if (std::string_view(e->lower) == "script" ||
        std::string_view(e->lower) == "style") {
      // The content runs to the first "</" and the name, in any case,
      // followed by blanks and ">".
      for (size_t q = p_;;) {
        size_t at = t_.find("</", q);
        if (at == std::string_view::npos) return false;
        size_t c = at + 2;
        if (StartsWithLower(t_.substr(c), e->lower)) {
          c += e->lower.size();
          while (c < t_.size() &&
                 (t_[c] == ' ' || t_[c] == '\t' || t_[c] == '\n')) {
            ++c;
          }
          if (c < t_.size() && t_[c] == '>') {
            if (tree_) {
              doc_->src.Protect(p_, at);
              e->layout.inner = t_.substr(p_, at - p_);
              e->text = std::string(t_.substr(p_, at - p_));
              e->all_text = e->text;
              e->has_text = !BlankText(e->text);
            }
            p_ = c + 1;
            e->raw = t_.substr(start, p_ - start);
            Attach(e);
            return true;
          }
        }
        q = at + 2;
      }
    }
    starts_.push_back({start, p_});
    stack_.push_back(e);
    blanks_.emplace_back();
    return true;
  }

  std::string_view t_;
  HtmlDoc* doc_;
  const bool tree_;
  size_t p_ = 0;
  std::vector<std::shared_ptr<HtmlElem>> stack_;
  // Per open element: where its start tag and its content start, and the
  // blank text read in it.
  std::vector<std::pair<size_t, size_t>> starts_;
  std::vector<std::vector<std::pair<size_t, size_t>>> blanks_;
  std::vector<std::string> pending_;
  std::string_view pending_gap_;  // blank lines before the first pending one
  size_t pending_from_ = 0;       // where the first pending one starts
  std::optional<std::string_view> pending_lead_;  // the white space before it
  std::string_view last_text_;
};

}  // namespace

std::unique_ptr<HtmlDoc> ReadHTML(std::string_view data, bool tree) {
  PreparedText prepared;
  if (!buildPrepareText(data, prepared) || BlankText(prepared.text)) {
    return nullptr;
  }
  auto doc = std::make_unique<HtmlDoc>();
  doc->text.assign(prepared.text);
  doc->trailing_newline = prepared.endsWithNewline;
  if (!HtmlReader(doc->text, doc.get(), tree).Run()) return nullptr;
  return doc;
}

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
        std::string r = Lower(TrimAll(rel->value));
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
        if (!v.empty()) return "meta:" + std::string(a) + ":" + Lower(v);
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

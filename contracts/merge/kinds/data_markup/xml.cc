// XML files (.xml, .xhtml): elements merge by identity (build coordinates,
// item specifications, identifying attributes, else the name). An element
// one side left unchanged is taken whole from the other with its text as
// read; only elements both sides changed are rebuilt. The text beside the
// children of a mixed-content element counts in its equality, so a side's
// change of it is never replaced by the other side's copy.
#include <cctype>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "contracts/merge/common/build.h"
#include "contracts/merge/common/hex.h"
#include "contracts/merge/kinds/data_markup/markup.h"
#include "contracts/merge/kinds/kinds.h"
#include "core/encoding/utf8.h"

namespace vn::merge {
namespace {

constexpr int kMaxXMLDepth = 500;

struct XmlElem {
  std::string qname;
  std::vector<std::pair<std::string, std::string>> attrs;
  bool self_closing = false;
  std::string text;
  bool has_text = false;
  bool has_mixed = false;
  std::string all_text;  // every piece of its own character data, in order
  std::vector<std::shared_ptr<const XmlElem>> children;
  std::vector<std::string> comments, trailing;
  std::string_view raw;  // empty in a rebuilt element
  std::string indent_unit = "  ";
  markup::Layout layout;
  // A rebuilt element's three sides (base, ours, theirs), whose tags and
  // content as written it may take; null in an element as read.
  std::shared_ptr<const XmlElem> sides[3];
  // Its identity among its siblings (ChildKey), made on first use: it
  // depends only on its name, attributes and children, set when read.
  mutable std::optional<std::string> key;
};
using ElemP = std::shared_ptr<const XmlElem>;

struct XmlDoc {
  std::string text;
  markup::SourceText src;
  std::vector<std::string> prolog, epilog;
  ElemP root;
  bool trailing_newline = false;
};

bool NameChar(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
         (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '.' ||
         c == ':' || c >= 0x80;
}

bool Blank(std::string_view s) {
  return s.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

std::string_view Trim(std::string_view s) {
  size_t a = s.find_first_not_of(" \t\r\n");
  if (a == std::string_view::npos) return {};
  size_t b = s.find_last_not_of(" \t\r\n");
  return s.substr(a, b - a + 1);
}

const std::string* Attr(const XmlElem& e, std::string_view name) {
  for (const auto& [n, v] : e.attrs) {
    if (n == name) return &v;
  }
  return nullptr;
}

// The strict reader: the five predefined entities and character references
// only, quoted attributes, matching end tags, one root, an XML declaration
// of version 1.0 in UTF-8 at the very start.
class XmlReader {
 public:
  XmlReader(std::string_view t, XmlDoc* doc) : t_(t), doc_(doc) {
    doc_->src = markup::SourceText(t);
  }

  bool Run() {
    for (unsigned char c : t_) {
      if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') return false;
    }
    while (p_ < t_.size()) {
      if (t_[p_] == '<') {
        if (!Markup()) return false;
      } else if (!Text()) {
        return false;
      }
    }
    doc_->src.Seal();
    return root_done_ && stack_.empty();
  }

 private:
  bool Decode(std::string_view s, std::string& out) {
    for (size_t i = 0; i < s.size(); ++i) {
      if (s[i] != '&') {
        size_t amp = s.find('&', i);
        if (amp == std::string_view::npos) amp = s.size();
        out.append(s, i, amp - i);
        i = amp - 1;
        continue;
      }
      size_t semi = s.find(';', i);
      if (semi == std::string_view::npos) return false;
      std::string_view ent = s.substr(i + 1, semi - i - 1);
      i = semi;
      if (ent == "lt")
        out += '<';
      else if (ent == "gt")
        out += '>';
      else if (ent == "amp")
        out += '&';
      else if (ent == "apos")
        out += '\'';
      else if (ent == "quot")
        out += '"';
      else if (ent.size() > 1 && ent[0] == '#') {
        bool hex = ent[1] == 'x';
        std::string_view digits = ent.substr(hex ? 2 : 1);
        if (digits.empty()) return false;
        char32_t v = 0;
        for (char c : digits) {
          int d = hex                                           ? HexValue(c)
                  : std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                                                                : -1;
          if (d < 0 || v > 0x10FFFF) return false;
          v = v * (hex ? 16 : 10) + static_cast<char32_t>(d);
        }
        if (!encoding::ValidRune(v) ||
            (v < 0x20 && v != 9 && v != 10 && v != 13)) {
          return false;
        }
        encoding::AppendRune(out, v);
      } else {
        return false;
      }
    }
    return true;
  }

  void AddText(std::string_view piece) {
    XmlElem& e = *stack_.back();
    e.all_text += piece;
    if (!Blank(piece)) {
      e.has_text = true;
      e.text += piece;
    } else if (!e.has_text && e.children.empty()) {
      e.text += piece;
    }
  }

  bool Text() {
    size_t end = t_.find('<', p_);
    if (end == std::string_view::npos) end = t_.size();
    std::string_view raw = t_.substr(p_, end - p_);
    size_t start = p_;
    p_ = end;
    if (raw.find("]]>") != std::string_view::npos) return false;
    last_text_ = raw;
    if (stack_.empty()) return Blank(raw);
    // Blank data is content only in an element that holds text; that is
    // known at its end tag.
    if (Blank(raw)) {
      blanks_.back().emplace_back(start, end);
    } else {
      doc_->src.Protect(start, end);
    }
    if (raw.find('&') == std::string_view::npos) {
      AddText(raw);
      return true;
    }
    std::string decoded;
    if (!Decode(raw, decoded)) return false;
    AddText(decoded);
    return true;
  }

  bool Markup() {
    std::string_view before = last_text_;
    last_text_ = {};
    size_t start = p_;
    // t_[p_] is '<': the byte after it tells the markup.
    const char next = p_ + 1 < t_.size() ? t_[p_ + 1] : '\0';
    if (next == '!' && t_.substr(p_, 4) == "<!--") {
      size_t end = t_.find("-->", p_ + 4);
      if (end == std::string_view::npos) return false;
      std::string_view body = t_.substr(p_ + 4, end - p_ - 4);
      if (body.find("--") != std::string_view::npos || body.ends_with('-')) {
        return false;
      }
      p_ = end + 3;
      doc_->src.Protect(start, p_);
      std::string c(t_.substr(start, p_ - start));
      if (!stack_.empty()) {
        if (pending_.empty()) pending_gap_ = markup::BlankLinesOf(before);
        pending_.push_back(std::move(c));
      } else {
        (root_done_ ? doc_->epilog : doc_->prolog).push_back(std::move(c));
      }
      return true;
    }
    if (next == '!' && t_.substr(p_, 9) == "<![CDATA[") {
      size_t end = t_.find("]]>", p_ + 9);
      if (end == std::string_view::npos || stack_.empty()) return false;
      AddText(t_.substr(p_ + 9, end - p_ - 9));
      p_ = end + 3;
      doc_->src.Protect(start, p_);
      return true;
    }
    if (next == '!') return Declaration();
    if (next == '?') return Instruction();
    if (next == '/') return EndTag(before);
    return StartTag(before);
  }

  bool Declaration() {
    if (!stack_.empty() || root_done_) return false;
    size_t start = p_;
    int depth = 0;
    char quote = 0;
    for (p_ += 2; p_ < t_.size(); ++p_) {
      char c = t_[p_];
      if (quote != 0) {
        if (c == quote) quote = 0;
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '[') {
        ++depth;
      } else if (c == ']') {
        --depth;
      } else if (c == '>' && depth == 0) {
        ++p_;
        doc_->prolog.emplace_back(Trim(t_.substr(start, p_ - start)));
        return true;
      }
    }
    return false;
  }

  bool Instruction() {
    if (!stack_.empty()) return false;
    size_t end = t_.find("?>", p_ + 2);
    if (end == std::string_view::npos) return false;
    std::string_view body = t_.substr(p_ + 2, end - p_ - 2);
    size_t n = 0;
    while (n < body.size() && NameChar(body[n])) ++n;
    std::string target(body.substr(0, n));
    if (target.empty()) return false;
    std::string lower;
    for (char c : target) lower += static_cast<char>(std::tolower(c));
    if (lower == "xml") {
      if (p_ != 0 || target != "xml") return false;
      if (!Declared(body.substr(n))) return false;
    }
    std::string_view src = t_.substr(p_, end + 2 - p_);
    p_ = end + 2;
    (root_done_ ? doc_->epilog : doc_->prolog).emplace_back(Trim(src));
    return true;
  }

  // The pseudo-attributes of the XML declaration: version 1.0, an encoding
  // of UTF-8 if any.
  static bool Declared(std::string_view s) {
    auto value = [&](std::string_view name) -> std::optional<std::string> {
      size_t at = s.find(name);
      if (at == std::string_view::npos) return std::nullopt;
      size_t q = s.find_first_of("\"'", at);
      if (q == std::string_view::npos) return std::string();
      size_t e = s.find(s[q], q + 1);
      if (e == std::string_view::npos) return std::string();
      return std::string(s.substr(q + 1, e - q - 1));
    };
    auto version = value("version");
    if (!version || *version != "1.0") return false;
    auto enc = value("encoding");
    if (enc) {
      std::string lower;
      for (char c : *enc) lower += static_cast<char>(std::tolower(c));
      if (lower != "utf-8") return false;
    }
    return true;
  }

  std::string Name() {
    size_t s = p_;
    while (p_ < t_.size() && NameChar(t_[p_])) ++p_;
    return std::string(t_.substr(s, p_ - s));
  }
  void SkipBlanks() {
    while (p_ < t_.size() && (t_[p_] == ' ' || t_[p_] == '\t' ||
                              t_[p_] == '\n' || t_[p_] == '\r')) {
      ++p_;
    }
  }

  bool StartTag(std::string_view before) {
    if (root_done_ && stack_.empty()) return false;  // a second root
    if (static_cast<int>(stack_.size()) >= kMaxXMLDepth) return false;
    size_t start = p_++;
    auto e = std::make_shared<XmlElem>();
    e->qname = Name();
    if (e->qname.empty()) return false;
    for (;;) {
      size_t at = p_;
      SkipBlanks();
      if (p_ >= t_.size()) return false;
      if (t_[p_] == '>') {
        ++p_;
        break;
      }
      if (t_[p_] == '/' && p_ + 1 < t_.size() && t_[p_ + 1] == '>') {
        p_ += 2;
        e->self_closing = true;
        break;
      }
      if (p_ == at) return false;  // attributes are separated by blanks
      std::string name = Name();
      if (name.empty()) return false;
      SkipBlanks();
      if (p_ >= t_.size() || t_[p_] != '=') return false;
      ++p_;
      SkipBlanks();
      if (p_ >= t_.size() || (t_[p_] != '"' && t_[p_] != '\'')) return false;
      size_t close = t_.find(t_[p_], p_ + 1);
      if (close == std::string_view::npos) return false;
      std::string_view raw = t_.substr(p_ + 1, close - p_ - 1);
      if (raw.find('<') != std::string_view::npos) return false;
      doc_->src.Protect(p_ + 1, close);
      std::string value;
      if (!Decode(raw, value)) return false;
      for (const auto& [n, v] : e->attrs) {
        if (n == name) return false;
      }
      e->attrs.emplace_back(std::move(name), std::move(value));
      p_ = close + 1;
    }
    markup::Layout& l = e->layout;
    markup::PlaceStartTag(
        l, doc_->src, t_.substr(start, p_ - start),
        pending_.empty() ? markup::BlankLinesOf(before) : pending_gap_);
    e->comments = std::move(pending_);
    pending_.clear();
    if (!stack_.empty()) {
      XmlElem& parent = *stack_.back();
      if (parent.has_text) parent.has_mixed = true;
      size_t nl = before.rfind('\n');
      if (nl != std::string_view::npos && nl + 1 < before.size()) {
        parent.indent_unit = std::string(before.substr(nl + 1));
      }
      if (l.indent) {
        l.rel = markup::RelativeIndent(*l.indent, parent.layout.line_indent);
      }
    }
    starts_.push_back({start, p_});
    stack_.push_back(e);
    blanks_.emplace_back();
    if (e->self_closing) return Close(p_, {});
    return true;
  }

  bool EndTag(std::string_view before) {
    size_t at = p_;
    p_ += 2;
    std::string name = Name();
    SkipBlanks();
    if (p_ >= t_.size() || t_[p_] != '>' || stack_.empty() ||
        stack_.back()->qname != name) {
      return false;
    }
    ++p_;
    return Close(at, before);
  }

  // Closes the innermost element; its end tag starts at end_tag, after the
  // white space before.
  bool Close(size_t end_tag, std::string_view before) {
    std::shared_ptr<XmlElem> e = stack_.back();
    stack_.pop_back();
    auto [start, content] = starts_.back();
    starts_.pop_back();
    if (e->has_text) {
      for (auto [a, z] : blanks_.back()) doc_->src.Protect(a, z);
    }
    blanks_.pop_back();
    const std::string* space = Attr(*e, "xml:space");
    if (space != nullptr && *space == "preserve") {
      doc_->src.Protect(content, end_tag);
    }
    e->layout.inner = t_.substr(content, end_tag - content);
    e->layout.end_gap = markup::BlankLinesOf(before);
    e->trailing = std::move(pending_);
    pending_.clear();
    if (!e->children.empty() && e->has_text) e->has_mixed = true;
    if (!e->children.empty() || !e->has_text) e->text.clear();
    e->raw = t_.substr(start, p_ - start);
    if (stack_.empty()) {
      doc_->root = e;
      root_done_ = true;
    } else {
      markup::PlaceSharingALine(e->layout, e->raw,
                                stack_.back()->layout.line_indent);
      stack_.back()->children.push_back(e);
    }
    return true;
  }

  std::string_view t_;
  XmlDoc* doc_;
  size_t p_ = 0;
  std::vector<std::shared_ptr<XmlElem>> stack_;
  // Per open element: where its start tag and its content start, and the
  // blank data read in it.
  std::vector<std::pair<size_t, size_t>> starts_;
  std::vector<std::vector<std::pair<size_t, size_t>>> blanks_;
  std::vector<std::string> pending_;
  std::string_view pending_gap_;  // blank lines before the first pending one
  std::string_view last_text_;
  bool root_done_ = false;
};

bool WellFormed(std::string_view data) {
  if (!encoding::ValidUTF8(data) || Blank(data)) return false;
  XmlDoc scratch;
  return XmlReader(data, &scratch).Run();
}

// Reads one side. Line ends are folded first: the reader treats a carriage
// return as white space, so the well-formedness of the folded text is that
// of the bytes as given, less the byte-order mark, refused here.
std::unique_ptr<XmlDoc> ReadXML(std::string_view data) {
  PreparedText prepared;  // valid UTF-8 and no NUL, line ends folded
  if (Blank(data) || data.starts_with("\xEF\xBB\xBF") ||
      !buildPrepareText(data, prepared)) {
    return nullptr;
  }
  auto doc = std::make_unique<XmlDoc>();
  doc->text.assign(prepared.text);
  doc->trailing_newline = prepared.endsWithNewline;
  if (!XmlReader(doc->text, doc.get()).Run()) return nullptr;
  return doc;
}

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
bool Render(const XmlElem& e, const std::string& indent,
            const std::string& unit, std::string& out) {
  for (const std::string& c : e.comments) out += indent + c + "\n";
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
            })) {
      return false;
    }
  } else {
    EscapeXML(e.text, out);
  }
  out += "</" + e.qname + ">";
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
  for (const std::string& p : *prolog) out += p + "\n";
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
                         kRendersLayout};

}  // namespace vn::merge

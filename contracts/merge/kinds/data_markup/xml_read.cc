// The strict XML reader of the XML merger (xml.h).
#include <cctype>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "contracts/merge/common/build.h"
#include "contracts/merge/common/hex.h"
#include "contracts/merge/kinds/data_markup/xml.h"
#include "core/encoding/utf8.h"

namespace vn::merge::xml {

// An empty view counts as blank too. Only the four white space characters of XML count, so a
// no-break space is data.
bool Blank(std::string_view s) {
  return s.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

// The result is a view into the storage of s and lasts only as long as that does.
std::string_view Trim(std::string_view s) {
  size_t a = s.find_first_not_of(" \t\r\n");
  if (a == std::string_view::npos) return {};
  size_t b = s.find_last_not_of(" \t\r\n");
  return s.substr(a, b - a + 1);
}

// The pointer leads into e.attrs and holds while they are unchanged. The value is the decoded one,
// and StartTag refuses a repeated name, so the first match is the only one in an element as read.
const std::string* Attr(const XmlElem& e, std::string_view name) {
  for (const auto& [n, v] : e.attrs) {
    if (n == name) return &v;
  }
  return nullptr;
}

namespace {

// Works on bytes: each byte of a multi-byte UTF-8 character is 0x80 or more, so names need no
// decoding. The parameter is unsigned because a plain char may be negative there.
bool NameChar(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
         (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '.' ||
         c == ':' || c >= 0x80;
}

// The strict reader: the five predefined entities and character references
// only, quoted attributes, matching end tags, one root, an XML declaration
// of version 1.0 in UTF-8 at the very start.
class XmlReader {
 public:
  // The views put into doc point into t, so t must outlive them; ReadXML passes the text the
  // document itself owns.
  XmlReader(std::string_view t, XmlDoc* doc) : t_(t), doc_(doc) {
    doc_->src = markup::SourceText(t);
  }

  bool Run() {
    // Done before any parsing, so the other methods never meet a NUL or another refused control
    // byte.
    for (unsigned char c : t_) {
      if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') return false;
    }
    // Text runs to the next '<' and every accepted markup moves p_ past itself, so each round
    // makes progress.
    while (p_ < t_.size()) {
      if (t_[p_] == '<') {
        if (!Markup()) return false;
      } else if (!Text()) {
        return false;
      }
    }
    // Comes after the last Protect call: Close still protects ranges when the root ends.
    doc_->src.Seal();
    // An unclosed root leaves stack_ filled; a text of comments alone never sets root_done_.
    return root_done_ && stack_.empty();
  }

 private:
  // Appends to out, which may hold a part of the result when this returns false.
  bool Decode(std::string_view s, std::string& out) {
    for (size_t i = 0; i < s.size(); ++i) {
      if (s[i] != '&') {
        size_t amp = s.find('&', i);
        if (amp == std::string_view::npos) amp = s.size();
        out.append(s, i, amp - i);
        // The loop's ++i then lands on the ampersand: in "a&lt;b", amp is 1, "a" is appended, i
        // becomes 0 and the next round starts at 1.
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
        // Only a small x marks hexadecimal: "&#X41;" is taken as decimal and fails at the X.
        bool hex = ent[1] == 'x';
        std::string_view digits = ent.substr(hex ? 2 : 1);
        if (digits.empty()) return false;
        char32_t v = 0;
        for (char c : digits) {
          int d = hex                                           ? HexValue(c)
                  : std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                                                                : -1;
          // Tested before the multiplication, so v stays within 0x10FFFF * 16 + 15 and a long run
          // of digits cannot wrap around. "&#x41;" goes 4, then 4 * 16 + 1 = 65, an 'A'.
          if (d < 0 || v > 0x10FFFF) return false;
          v = v * (hex ? 16 : 10) + static_cast<char32_t>(d);
        }
        // A reference cannot bring in a control character that Run refuses as a plain byte.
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

  // A blank piece joins text only before the first other piece and the first child; all_text takes
  // it regardless. So " <!-- c -->x" gives " x" in both, while "x<!-- c --> " gives "x" in text
  // and "x " in all_text.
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
    // Kept undecoded for the markup that follows, which measures its indent and blank lines from
    // it.
    last_text_ = raw;
    // Outside the root only plain white space may stand; a reference such as "&#32;" is refused
    // there because the raw bytes are judged.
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
    // Taken and cleared at once, so that in "<a> <b/><c/>" the space counts for b and not again
    // for c.
    std::string_view before = last_text_;
    last_text_ = {};
    size_t start = p_;
    // t_[p_] is '<': the byte after it tells the markup.
    const char next = p_ + 1 < t_.size() ? t_[p_ + 1] : '\0';
    if (next == '!' && t_.substr(p_, 4) == "<!--") {
      // The search starts after the opening four bytes, so "<!-->" is not a whole comment.
      size_t end = t_.find("-->", p_ + 4);
      if (end == std::string_view::npos) return false;
      std::string_view body = t_.substr(p_ + 4, end - p_ - 4);
      // XML allows no "--" inside a comment, nor a body ending in '-', as in "<!-- a --->".
      if (body.find("--") != std::string_view::npos || body.ends_with('-')) {
        return false;
      }
      p_ = end + 3;
      doc_->src.Protect(start, p_);
      std::string c(t_.substr(start, p_ - start));
      if (!stack_.empty()) {
        // Only the first comment of a run records the gap, the start and the lead; the run is
        // placed as one block above the next element.
        if (pending_.empty()) {
          pending_gap_ = markup::BlankLinesOf(before);
          pending_from_ = start;
          pending_lead_ = markup::OnlySpace(before);
        }
        pending_.push_back(std::move(c));
      } else {
        (root_done_ ? doc_->epilog : doc_->prolog).push_back(std::move(c));
      }
      return true;
    }
    if (next == '!' && t_.substr(p_, 9) == "<![CDATA[") {
      size_t end = t_.find("]]>", p_ + 9);
      if (end == std::string_view::npos || stack_.empty()) return false;
      // Passed on undecoded: '&' and '<' are plain characters in CDATA.
      AddText(t_.substr(p_ + 9, end - p_ - 9));
      p_ = end + 3;
      doc_->src.Protect(start, p_);
      return true;
    }
    // Comments and CDATA are ruled out by now, so what is left of "<!" can only stand before the
    // root.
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
    // The end is the first '>' outside quotes and brackets. In <!DOCTYPE a [<!ENTITY b "c>d">]>
    // the first is quoted and the second is at depth 1, so the third ends it. Entities declared
    // there stay unknown to Decode, and a reference to b refuses the text.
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
    // The target is reserved in any case of letters and allowed only as "xml" at offset 0, so even
    // a line end before it refuses the text. "xml-stylesheet" is another target, as '-' is a name
    // character.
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
    // Null means the name is absent, which is fine for the encoding; an empty string means its
    // value cannot be read, which fails either comparison below.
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

  // Returns an empty string when no name starts at p_; callers must treat that as an error.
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
    // Counted before the push: 500 elements may be open and the next start tag, self-closing or
    // not, is refused. This also bounds the nesting when a tree of elements is destroyed.
    if (static_cast<int>(stack_.size()) >= kMaxXMLDepth) return false;
    size_t start = p_++;
    if (stack_.empty()) doc_->prolog_raw = t_.substr(0, start);
    auto e = std::make_shared<XmlElem>();
    e->qname = Name();
    if (e->qname.empty()) return false;
    // They must not view the local name, whose string is moved into attrs.
    std::unordered_set<std::string_view> names;  // views into the text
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
      const size_t name_at = p_;
      std::string name = Name();
      if (name.empty()) return false;
      if (!names.insert(t_.substr(name_at, name.size())).second) return false;
      SkipBlanks();
      if (p_ >= t_.size() || t_[p_] != '=') return false;
      ++p_;
      SkipBlanks();
      if (p_ >= t_.size() || (t_[p_] != '"' && t_[p_] != '\'')) return false;
      // The value ends at the quote that opened it, so the other kind may stand inside.
      size_t close = t_.find(t_[p_], p_ + 1);
      if (close == std::string_view::npos) return false;
      std::string_view raw = t_.substr(p_ + 1, close - p_ - 1);
      if (raw.find('<') != std::string_view::npos) return false;
      doc_->src.Protect(p_ + 1, close);
      std::string value;
      if (!Decode(raw, value)) return false;
      e->attrs.emplace_back(std::move(name), std::move(value));
      p_ = close + 1;
    }
    markup::Layout& l = e->layout;
    // Comes before l.indent is read below. The gap is the one above the pending comments, if any,
    // not the one between them and the tag.
    markup::PlaceStartTag(
        l, doc_->src, t_.substr(start, p_ - start),
        pending_.empty() ? markup::BlankLinesOf(before) : pending_gap_);
    if (!stack_.empty()) {
      l.lead = pending_.empty() ? markup::OnlySpace(before) : pending_lead_;
    }
    if (!pending_.empty()) {
      l.comments_raw = t_.substr(pending_from_, start - pending_from_);
    }
    e->comments = std::move(pending_);
    // A moved-from vector has no promised content, and later tags test pending_ for emptiness.
    pending_.clear();
    if (!stack_.empty()) {
      XmlElem& parent = *stack_.back();
      // Catches text before a child; Close catches text after the last one.
      if (parent.has_text) parent.has_mixed = true;
      // What follows the last line end is the child's indent: "\n    " gives four spaces. The last
      // child that has one decides.
      size_t nl = before.rfind('\n');
      if (nl != std::string_view::npos && nl + 1 < before.size()) {
        parent.indent_unit = std::string(before.substr(nl + 1));
      }
      if (l.indent) {
        l.rel = markup::RelativeIndent(*l.indent, parent.layout.line_indent);
      }
    }
    // starts_, stack_ and blanks_ grow together here and shrink together in Close, so their backs
    // describe the same element.
    starts_.push_back({start, p_});
    stack_.push_back(e);
    blanks_.emplace_back();
    // With end_tag at p_ the content is empty, and no white space stands before an end.
    if (e->self_closing) return Close(p_, {});
    return true;
  }

  bool EndTag(std::string_view before) {
    size_t at = p_;
    p_ += 2;
    std::string name = Name();
    SkipBlanks();
    // Only the innermost open element may be closed, so "<a><b></a>" fails here.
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
    // Whether the element holds text is settled only now, since text may follow the blanks.
    if (e->has_text) {
      for (auto [a, z] : blanks_.back()) doc_->src.Protect(a, z);
    }
    blanks_.pop_back();
    const std::string* space = Attr(*e, "xml:space");
    if (space != nullptr && *space == "preserve") {
      // The whole content is covered, nested elements included.
      doc_->src.Protect(content, end_tag);
    }
    e->layout.inner = t_.substr(content, end_tag - content);
    if (!e->self_closing) e->layout.end_tag = t_.substr(end_tag, p_ - end_tag);
    e->layout.end_gap = markup::BlankLinesOf(before);
    if (!e->children.empty() && pending_.empty()) {
      e->layout.tail = markup::OnlySpace(before);
    }
    // Comments with no element after them belong to the element being closed.
    e->trailing = std::move(pending_);
    pending_.clear();
    if (!e->children.empty() && e->has_text) e->has_mixed = true;
    // Only a leaf with text keeps it here; mixed content remains in all_text and layout.inner.
    if (!e->children.empty() || !e->has_text) e->text.clear();
    e->raw = t_.substr(start, p_ - start);
    if (stack_.empty()) {
      doc_->root = e;
      root_done_ = true;
    } else {
      // Needs e->raw, set above, and the parent, which is the back of the stack since the pop.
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
  // Comments read but not yet given to a following element or to the parent's trailing ones.
  std::vector<std::string> pending_;
  std::string_view pending_gap_;  // blank lines before the first pending one
  size_t pending_from_ = 0;       // where the first pending one starts
  std::optional<std::string_view> pending_lead_;  // the white space before it
  std::string_view last_text_;
  bool root_done_ = false;
};

}  // namespace

bool WellFormed(std::string_view data) {
  // A byte-order mark needs no test here: Text refuses it as data outside the root.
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
  // The copy comes before the parsing because the document's views point into it. It stays on the
  // heap, as moving a document with a short text could leave them dangling.
  doc->text.assign(prepared.text);
  doc->trailing_newline = prepared.endsWithNewline;
  if (!XmlReader(doc->text, doc.get()).Run()) return nullptr;
  return doc;
}

}  // namespace vn::merge::xml

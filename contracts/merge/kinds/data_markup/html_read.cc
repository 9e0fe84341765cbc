// The HTML reader: a document of well-balanced HTML (void elements,
// raw-text script and style, comments, the document type) read as a tree of
// elements that keeps all text as written, with the ids of its elements.
#include <array>
#include <cctype>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "contracts/merge/common/build.h"
#include "contracts/merge/kinds/data_markup/html.h"
#include "contracts/merge/kinds/data_markup/markup.h"
#include "core/encoding/ascii.h"

namespace vn::merge::html_kind {
namespace {

// Turns a text into an HtmlDoc in one pass from left to right, or into nothing at the first
// construct it does not take. ReadHTML copies the prepared text into the document; HtmlReader
// walks that copy and gives plain runs to Text and the rest to Markup. Open elements wait on a
// stack until their end tag, and Attach hands finished ones to their parent or the roots. Comments
// inside an element wait in pending_ for the next start or end tag. Elements hold views into the
// document's text, so the document must outlive them.
constexpr int kMaxHTMLDepth = 500;

std::string Lower(std::string_view s) { return encoding::ToLowerASCII(s); }

// Whether s begins with lower (in lower case) in any letter case.
bool StartsWithLower(std::string_view s, std::string_view lower) {
  // Keeps s[i] in range when the text ends early, as in "<!doc".
  if (s.size() < lower.size()) return false;
  for (size_t i = 0; i < lower.size(); ++i) {
    if (encoding::ToLowerASCII(s[i]) != lower[i]) return false;
  }
  return true;
}

// Expects a lower-case name. A void element is attached when its start tag ends and never goes on
// the stack, so "</br>" matches no open element and refuses the text.
bool IsVoid(std::string_view lower) {
  for (std::string_view v :
       {"area", "base", "br", "col", "embed", "hr", "img", "input", "link",
        "meta", "param", "source", "track", "wbr"}) {
    if (lower == v) return true;
  }
  return false;
}

bool TagChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
         (c >= '0' && c <= '9') || c == '_' || c == '-' || c == ':';
}

// The bytes that end an attribute's name.
constexpr std::array<bool, 256> kAttrNameEnd = [] {
  // Listing the enders rather than the allowed bytes lets names such as "@click" and bytes beyond
  // ASCII through.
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

  // Works even without a '<' ahead: the rest of the text is then one last run. An element still
  // open at the end, as in "<p>a", or a text without any element refuses.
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
    // Comes after the whole walk, since tags up to the last one still add protected ranges.
    if (tree_) doc_->src.Seal();
    return stack_.empty() && !doc_->roots.empty();
  }

 private:
  // s must be a view into t_, because its offset is computed from the two data pointers. Outside
  // the elements only blank text is accepted.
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
      // Leading blanks are kept for now, since text may follow: " a" read in two runs around a
      // comment keeps its blank. Close clears them if no text came.
      e.text += s;
    } else {
      // Blanks after a child or after text show the indentation: "\n    " gives four spaces. The
      // first one found stays.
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
    // Taken and cleared at once, so that in " <b></b><i>" the blank counts for <b> and not for
    // <i>.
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
        // Between two tags there may be several comments; the gap, start and lead are those of the
        // first, because the whole group moves with the element that follows.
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
      // A document type is accepted only before the root element.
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
    // The end tag must name the innermost open element, in any letter case. No end tag is implied,
    // so "<ul><li>a</ul>" refuses.
    if (name.empty() || p_ >= t_.size() || t_[p_] != '>' || stack_.empty() ||
        stack_.back()->lower != Lower(name)) {
      return false;
    }
    // Close cuts the end tag and the raw text at p_, so p_ must already be past the ">".
    ++p_;
    Close(at, before);
    return true;
  }

  // Closes the innermost element; its end tag starts at end_tag, after the
  // white space before.
  void Close(size_t end_tag, std::string_view before) {
    // stack_, starts_ and blanks_ grow and shrink together. Popping first also makes the parent
    // the top of the stack, which Attach relies on.
    std::shared_ptr<HtmlElem> e = stack_.back();
    stack_.pop_back();
    auto [start, content] = starts_.back();
    starts_.pop_back();
    // Only now is it known that the element holds text, which makes its blank runs content too.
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
    // Must run before pending_ is moved out below: with trailing comments, the white space before
    // the end tag is not the one after the last child.
    if (!e->children.empty() && pending_.empty()) {
      e->layout.tail = markup::OnlySpace(before);
    }
    std::string_view raw = t_.substr(start, p_ - start);
    e->trailing = std::move(pending_);
    pending_.clear();
    if (!e->children.empty() && e->has_text) e->has_mixed = true;
    // Blank content reads as none, so "<p> </p>" and "<p></p>" have equal text. Mixed content is
    // compared through all_text instead.
    if (!e->children.empty() || !e->has_text) e->text.clear();
    e->raw = raw;
    Attach(e);
  }

  // Without a tree a finished child is dropped here, while roots are still recorded because Run
  // asks for one.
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
    // Also bounds the recursion of the functions that later walk the tree. With 500 elements open,
    // even a void child refuses.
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
      // Names are compared in lower case, so "<a ID=x id=y>" refuses; the merge looks attributes
      // up by name and needs them unique.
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
          // An unquoted value ends only at a blank or ">", so "<br class=x/>" has the value "x/"
          // and is not self-closing.
          size_t v = p_;
          while (p_ < t_.size() && t_[p_] != ' ' && t_[p_] != '\t' &&
                 t_[p_] != '\n' && t_[p_] != '>') {
            ++p_;
          }
          a.value = std::string(t_.substr(v, p_ - v));
        }
      }
      // Counted with or without a tree, since the check of merged text needs only the ids. An
      // empty id counts as none, as it does for the child keys.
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
        // Runs from the first waiting comment up to the "<" of this tag, including what stands
        // between them.
        l.comments_raw = t_.substr(pending_from_, start - pending_from_);
      }
      e->comments = std::move(pending_);
      pending_.clear();
      if (!stack_.empty()) {
        HtmlElem& parent = *stack_.back();
        if (parent.has_text) parent.has_mixed = true;
        // Text keeps the blanks before a first child as possible content, so the indentation is
        // taken here: "<html>\n  <head>" gives two spaces.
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
    // Complete without an end tag: raw is the start tag alone, and nothing goes on the stack.
    if (e->is_void || e->self_closing) {
      e->raw = t_.substr(start, p_ - start);
      Attach(e);
      return true;
    }
    // Such content is never read as markup, so "a<b" in a script does not refuse. The element is
    // finished here without Close.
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
          // A longer name does not end the content: after "</script" in "</scripts>" comes "s",
          // and the search goes on.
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
    // The content starts right after the ">" of the start tag, where p_ now stands.
    starts_.push_back({start, p_});
    stack_.push_back(e);
    blanks_.emplace_back();
    return true;
  }

  // Points into doc_->text, as do the raw and layout views cut from it.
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

bool BlankText(std::string_view s) {
  return s.find_first_not_of(" \t\n") == std::string_view::npos;
}

std::unique_ptr<HtmlDoc> ReadHTML(std::string_view data, bool tree) {
  PreparedText prepared;
  if (!buildPrepareText(data, prepared) || BlankText(prepared.text)) {
    return nullptr;
  }
  auto doc = std::make_unique<HtmlDoc>();
  // The copy must be in place before the reader starts and stay unchanged afterwards, because the
  // views point into it.
  doc->text.assign(prepared.text);
  doc->trailing_newline = prepared.endsWithNewline;
  if (!HtmlReader(doc->text, doc.get(), tree).Run()) return nullptr;
  return doc;
}

}  // namespace vn::merge::html_kind

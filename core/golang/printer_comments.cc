// Comments in the printer's output: where each comment group goes between
// the items, the white space before and after it, the text of /*-style
// comments re-indented, doc comments in their standard layout, and the
// build constraint lines gathered at the top of the file.
#include <algorithm>

#include "core/encoding/utf8.h"
#include "core/golang/build_constraint.h"
#include "core/golang/columns.h"
#include "core/golang/doc_comment.h"
#include "core/golang/printer_internal.h"

namespace vn::golang::printer_internal {
namespace {

std::string_view TrimRightSpace(std::string_view s) {
  while (!s.empty()) {
    encoding::DecodedRune r = encoding::DecodeLastRune(s);
    if (!encoding::IsSpace(r.rune) || r.rune == encoding::kRuneError) break;
    s.remove_suffix(static_cast<size_t>(r.size));
  }
  return s;
}

bool IsBlankText(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) {
    return static_cast<unsigned char>(c) <= ' ';
  });
}

// The longest common prefix of a and b made of white space and stars.
std::string_view CommonStarPrefix(std::string_view a, std::string_view b) {
  size_t i = 0;
  while (i < a.size() && i < b.size() && a[i] == b[i] &&
         (static_cast<unsigned char>(a[i]) <= ' ' || a[i] == '*')) {
    ++i;
  }
  return a.substr(0, i);
}

// Removes the indentation that all lines of a /*-style comment share after
// the first, keeping text aligned with the opening and closing markers,
// and a column of stars down the left side aligned.
void StripCommonPrefix(std::vector<std::string>& lines) {
  if (lines.size() <= 1) return;
  std::string prefix;
  bool prefix_set = false;
  if (lines.size() > 2) {
    for (size_t i = 1; i + 1 < lines.size(); ++i) {
      if (IsBlankText(lines[i])) {
        lines[i].clear();
      } else {
        if (!prefix_set) {
          prefix = lines[i];
          prefix_set = true;
        }
        prefix = std::string(CommonStarPrefix(prefix, lines[i]));
      }
    }
  }
  if (!prefix_set) {
    const std::string& last = lines.back();
    prefix = std::string(CommonStarPrefix(last, last));
  }
  bool line_of_stars = false;
  if (size_t star = prefix.find('*'); star != std::string::npos) {
    prefix.resize(star);
    if (!prefix.empty() && prefix.back() == ' ') prefix.pop_back();
    line_of_stars = true;
  } else {
    const std::string& first = lines[0];
    if (IsBlankText(std::string_view(first).substr(2))) {
      // Nothing after the opening marker: drop up to three blanks or a tab
      // from the prefix, so text keeps its indentation relative to it.
      size_t i = prefix.size();
      for (int n = 0; n < 3 && i > 0 && prefix[i - 1] == ' '; ++n) --i;
      if (i == prefix.size() && i > 0 && prefix[i - 1] == '\t') --i;
      prefix.resize(i);
    } else {
      // Text on the first line: the white space after the opening marker
      // stands for the marker's own width.
      std::string suffix(first.size(), '\0');
      size_t n = 2;
      while (n < first.size() && static_cast<unsigned char>(first[n]) <= ' ') {
        suffix[n] = first[n];
        ++n;
      }
      if (n > 2 && suffix[2] == '\t') {
        suffix = suffix.substr(2, n - 2);
      } else {
        suffix[0] = ' ';
        suffix[1] = ' ';
        suffix.resize(n);
      }
      if (prefix.size() >= suffix.size() &&
          prefix.compare(prefix.size() - suffix.size(), suffix.size(),
                         suffix) == 0) {
        prefix.resize(prefix.size() - suffix.size());
      }
    }
  }
  std::string& last = lines.back();
  size_t close = last.find("*/");
  std::string_view before = std::string_view(last).substr(
      0, close == std::string::npos ? last.size() : close);
  if (IsBlankText(before)) {
    last = prefix + (line_of_stars ? " */" : "*/");
  } else {
    prefix = std::string(CommonStarPrefix(prefix, last));
  }
  for (size_t i = 1; i < lines.size(); ++i) {
    if (!lines[i].empty()) lines[i].erase(0, prefix.size());
  }
}

bool IsNL(char c) { return c == '\n' || c == '\f'; }

// The output line that starts at start, its line break included.
std::string_view LineAt(std::string_view out, size_t start) {
  size_t pos = start;
  while (pos < out.size() && !IsNL(out[pos])) ++pos;
  if (pos < out.size()) ++pos;
  return out.substr(start, pos - start);
}

// The comment text at start, which is where a comment's output begins.
std::string_view CommentTextAt(std::string_view out, size_t start) {
  if (start < out.size() && out[start] == kEscape) ++start;
  size_t pos = start;
  while (pos < out.size() && out[pos] != kEscape && !IsNL(out[pos])) ++pos;
  return out.substr(start, pos - start);
}

// y appended to x, without doubling a blank line where they meet.
void AppendLines(std::string& x, std::string_view y) {
  if (!y.empty() && IsNL(y[0]) &&
      (x.empty() ||
       (x.size() >= 2 && IsNL(x[x.size() - 1]) && IsNL(x[x.size() - 2])))) {
    y.remove_prefix(1);
  }
  x.append(y);
}

}  // namespace

void Printer::NextComment() {
  while (cindex_ < comments_.size()) {
    const CommentGroup* c = comments_[cindex_++];
    if (!c->list.empty()) {
      comment_ = c;
      comment_offset_ = PosFor(c->list.front()->slash).offset;
      comment_newline_ = CommentsHaveNewline(c);
      return;
    }
  }
  comment_offset_ = kInfinity;
}

bool Printer::CommentsHaveNewline(const CommentGroup* g) {
  int line = LineFor(g->list.front()->slash);
  for (size_t i = 0; i < g->list.size(); ++i) {
    const Comment* c = g->list[i];
    if (i > 0 && LineFor(c->slash) != line) return true;
    std::string_view t = c->text;
    if (t.size() >= 2 && (t[1] == '/' || t.find('\n') != std::string::npos)) {
      return true;
    }
  }
  return false;
}

bool Printer::CommentBefore(PrintPos next) const {
  return comment_offset_ < next.offset && (!implied_semi_ || !comment_newline_);
}

int Printer::CommentSizeBefore(PrintPos next) {
  size_t cindex = cindex_;
  const CommentGroup* comment = comment_;
  int offset = comment_offset_;
  bool newline = comment_newline_;
  int size = 0;
  while (CommentBefore(next)) {
    for (const Comment* c : comment_->list) {
      size += static_cast<int>(c->text.size());
    }
    NextComment();
  }
  cindex_ = cindex;
  comment_ = comment;
  comment_offset_ = offset;
  comment_newline_ = newline;
  return size;
}

Printer::Flushed Printer::IntersperseComments(PrintPos next, Token tok) {
  const Comment* last = nullptr;
  while (CommentBefore(next)) {
    const CommentGroup* group = comment_;
    const List<Comment*>& list = group->list;
    // An unindented comment right above the next item is a top-level doc
    // comment, which is written in the standard layout (not the comments
    // of cgo's import "C", which are its C code).
    bool doc = last_tok_ != Token::kImport &&
               PosFor(list.front()->slash).column == 1 &&
               PosFor(NodeEnd(list.back()) + 1) == next;
    std::optional<std::vector<std::string>> reformatted;
    if (doc) {
      std::vector<std::string_view> texts;
      for (const Comment* c : list) texts.push_back(c->text);
      reformatted = FormatDocComment(texts);
      if (reformatted && reformatted->empty()) {
        // The doc comment was empty: it goes, the white space before it
        // stays, and the position moves on past it.
        WriteCommentPrefix(PosFor(list.front()->slash), next, last, tok);
        pos_ = next;
        last_ = next;
        NextComment();
        return WriteCommentSuffix(false);
      }
    }
    if (reformatted) {
      std::vector<Comment> made(reformatted->size());
      for (size_t i = 0; i < made.size(); ++i) {
        made[i].slash = list.front()->slash;
        made[i].text = (*reformatted)[i];
      }
      for (const Comment& c : made) {
        WriteCommentPrefix(PosFor(c.slash), next, last, tok);
        WriteComment(&c);
        last = &c;
      }
    } else {
      for (const Comment* c : list) {
        WriteCommentPrefix(PosFor(c->slash), next, last, tok);
        WriteComment(c);
        last = c;
      }
    }
    if (doc) {
      // Go on from where the comment as written ended.
      last = list.back();
      pos_ = PosFor(NodeEnd(list.back()));
      last_ = pos_;
    }
    NextComment();
  }
  if (last == nullptr) return {};
  // After a /*-style comment on the line of the next item, a blank
  // separates them, or a line break where one is pending outside composite
  // literals; none before a comma or a closing token right after its
  // opening one.
  bool needs_linebreak = false;
  if ((mode_ & kNoExtraBlank) == 0 && last->text[1] == '*' &&
      LineFor(last->slash) == next.line && tok != Token::kComma &&
      (tok != Token::kRparen || prev_open_ == Token::kLparen) &&
      (tok != Token::kRbrack || prev_open_ == Token::kLbrack)) {
    if (ContainsLinebreak() && (mode_ & kNoExtraLinebreak) == 0 &&
        level_ == 0) {
      needs_linebreak = true;
    } else {
      WriteByte(' ', 1);
    }
  }
  // A line comment, the end of the file and a closing brace need a line
  // break after the comment.
  if (last->text[1] == '/' || tok == Token::kEOF ||
      (tok == Token::kRbrace && (mode_ & kNoExtraLinebreak) == 0)) {
    needs_linebreak = true;
  }
  return WriteCommentSuffix(needs_linebreak);
}

void Printer::WriteCommentPrefix(PrintPos pos, PrintPos next,
                                 const Comment* prev, Token tok) {
  if (output_.empty()) return;  // nothing before the comment
  if (pos.IsValid() && pos.file != last_.file) {
    WriteByte('\f', kMaxNewlines);
    return;
  }
  if (pos.line == last_.line && (prev == nullptr || prev->text[1] != '/')) {
    // On the line of the last item: at least one separator.
    bool has_sep = false;
    if (prev == nullptr) {
      size_t j = 0;
      for (size_t i = 0; i < wsbuf_.size(); ++i) {
        WhiteSpace ch = wsbuf_[i];
        if (ch == kBlank) {
          wsbuf_[i] = kIgnore;  // no blanks before a comment
          continue;
        }
        if (ch == kVtab) {
          has_sep = true;  // tabs align commented fields
          continue;
        }
        if (ch == kIndent) continue;
        j = i;
        break;
      }
      WriteWhitespace(j);
    }
    if (!has_sep) {
      // A /*-style comment with more on its line is followed by a blank.
      WriteByte(pos.line == next.line ? ' ' : '\t', 1);
    }
    return;
  }
  // On a line of its own: at least one line break.
  bool dropped_linebreak = false;
  size_t j = 0;
  for (size_t i = 0; i < wsbuf_.size(); ++i) {
    WhiteSpace ch = wsbuf_[i];
    if (ch == kBlank || ch == kVtab) {
      wsbuf_[i] = kIgnore;  // no horizontal space before a line break
      continue;
    }
    if (ch == kIndent) continue;
    if (ch == kUnindent) {
      // An unindent followed by another belongs to the construct just
      // ended; so does one when the comment is aligned with the next item
      // and that item is no closing brace (a comment above a case label
      // belongs to that case).
      if (i + 1 < wsbuf_.size() && wsbuf_[i + 1] == kUnindent) continue;
      if (tok != Token::kRbrace && pos.column == next.column) continue;
    }
    if (ch == kNewline || ch == kFormfeed) {
      wsbuf_[i] = kIgnore;
      dropped_linebreak = prev == nullptr;
    }
    j = i;
    break;
  }
  WriteWhitespace(j);
  int n = 0;
  if (pos.IsValid() && last_.IsValid()) n = std::max(pos.line - last_.line, 0);
  // At the top level a blank line dropped above is kept before a doc
  // comment.
  if (indent_ == 0 && dropped_linebreak) ++n;
  if (n == 0 && prev != nullptr && prev->text[1] == '/') n = 1;
  if (n > 0) WriteByte('\f', std::min(n, kMaxNewlines));
}

void Printer::WriteComment(const Comment* comment) {
  std::string_view text = comment->text;
  PrintPos pos = PosFor(comment->slash);
  int saved_indent = indent_;
  // A line directive must stay in the first column.
  if (text.starts_with("//line ") && (!pos.IsValid() || pos.column == 1)) {
    indent_ = 0;
  }
  if (text[1] == '/') {
    if (IsGoBuildLine(text)) {
      go_build_.push_back(output_.size());
    } else if (IsPlusBuildLine(text)) {
      plus_build_.push_back(output_.size());
    }
    WriteString(pos, TrimRightSpace(text), true);
    indent_ = saved_indent;
    return;
  }
  // A /*-style comment is written line by line; the line breaks between
  // them indent each line.
  std::vector<std::string> lines;
  for (size_t start = 0;;) {
    size_t nl = text.find('\n', start);
    lines.emplace_back(text.substr(start, nl == std::string_view::npos
                                              ? std::string_view::npos
                                              : nl - start));
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  // A comment from the first column that will be indented: indent its
  // other lines alike, so that formatting it again changes nothing.
  if (pos.IsValid() && pos.column == 1 && indent_ > 0) {
    for (size_t i = 1; i < lines.size(); ++i) lines[i] = "   " + lines[i];
  }
  StripCommonPrefix(lines);
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) {
      WriteByte('\f', 1);
      pos = pos_;
    }
    if (!lines[i].empty()) WriteString(pos, TrimRightSpace(lines[i]), true);
  }
  indent_ = saved_indent;
}

Printer::Flushed Printer::WriteCommentSuffix(bool needs_linebreak) {
  Flushed f;
  for (WhiteSpace& ch : wsbuf_) {
    switch (ch) {
      case kBlank:
      case kVtab:
        ch = kIgnore;  // no trailing white space
        break;
      case kNewline:
      case kFormfeed:
        // One line break stays where one is needed.
        if (needs_linebreak) {
          needs_linebreak = false;
          f.wrote_newline = true;
        } else {
          if (ch == kFormfeed) f.dropped_ff = true;
          ch = kIgnore;
        }
        break;
      default:
        break;
    }
  }
  WriteWhitespace(wsbuf_.size());
  if (needs_linebreak) {
    WriteByte('\n', 1);
    f.wrote_newline = true;
  }
  return f;
}

void Printer::SetComment(const CommentGroup* g) {
  if (g == nullptr || !use_node_comments_) return;
  if (cindex_ < comments_.size()) {
    // Comments still pending: write those before g, drop the rest.
    Flush(PosFor(g->list.front()->slash), Token::kIllegal);
    comments_.resize(1);
  }
  if (comments_.empty()) comments_.resize(1);
  comments_[0] = g;
  cindex_ = 0;
  // A comment already in the cache (a line comment followed at once by a
  // lead comment) stays.
  if (comment_offset_ == kInfinity) NextComment();
}

void Printer::FixBuildLines() {
  if (go_build_.empty() && plus_build_.empty()) return;
  std::string_view out = output_;
  // The place for the block: after the last blank line before the first
  // line that is not a // comment.
  size_t insert = 0;
  for (size_t pos = 0;;) {
    bool blank = true;
    while (pos < out.size() && (out[pos] == ' ' || out[pos] == '\t')) ++pos;
    if (pos + 3 < out.size() && out[pos] == kEscape && out[pos + 1] == '/' &&
        out[pos + 2] == '/') {
      blank = false;
      while (pos < out.size() && !IsNL(out[pos])) ++pos;
    }
    if (pos >= out.size() || !IsNL(out[pos])) break;
    ++pos;
    if (blank) insert = pos;
  }
  if (!go_build_.empty() && go_build_.front() < insert) {
    insert = go_build_.front();
  } else if (!plus_build_.empty() && plus_build_.front() < insert) {
    insert = plus_build_.front();
  }

  std::optional<BuildExpr> x;
  if (go_build_.empty()) {
    for (size_t pos : plus_build_) {
      std::optional<BuildExpr> y = ParseBuildLine(CommentTextAt(out, pos));
      if (!y) {
        x.reset();
        break;
      }
      x = x ? BuildExpr::And(std::move(*x), std::move(*y)) : std::move(*y);
    }
  } else if (go_build_.size() == 1) {
    x = ParseBuildLine(CommentTextAt(out, go_build_.front()));
  }

  std::string block;
  if (!x) {
    // No expression to trust: the lines move together as they are.
    for (size_t pos : go_build_) block.append(LineAt(out, pos));
    for (size_t pos : plus_build_) block.append(LineAt(out, pos));
  } else {
    block += kEscape;
    block += "//go:build " + x->String();
    block += kEscape;
    block += '\n';
    if (!plus_build_.empty()) {
      for (const std::string& line : PlusBuildLines(*x)) {
        block += kEscape;
        block += line;
        block += kEscape;
        block += '\n';
      }
    }
  }
  block += '\n';

  std::vector<size_t> to_delete = go_build_;
  to_delete.insert(to_delete.end(), plus_build_.begin(), plus_build_.end());
  std::sort(to_delete.begin(), to_delete.end());
  std::string after;
  size_t start = insert;
  for (size_t end : to_delete) {
    if (end < start) continue;
    AppendLines(after, out.substr(start, end - start));
    start = end + LineAt(out, end).size();
  }
  AppendLines(after, out.substr(start));
  if (after.size() >= 2 && IsNL(after[after.size() - 1]) &&
      IsNL(after[after.size() - 2])) {
    after.pop_back();
  }
  std::string result(out.substr(0, insert));
  result += block;
  result += after;
  output_ = std::move(result);
}

}  // namespace vn::golang::printer_internal

/*
 * Turns a syntax node into Go text in two stages: the print calls append items to output_, then
 * Finish settles the build lines and aligns the columns. White space is not written when it is
 * asked for; it waits in wsbuf_ until the next item reaches Emit, whose Flush can place source
 * comments among it. Two positions run side by side, pos_ following the source and out_ the text
 * written, so PrintPosition has to come before the item it places. Nodes are measured by printing
 * them with a raw sub-printer that shares the size cache.
 */
#include "core/golang/printer.h"

#include <algorithm>

#include "core/golang/columns.h"
#include "core/golang/printer_internal.h"

namespace vn::golang {
namespace printer_internal {
namespace {

// Tells whether prev followed directly by next would scan differently: 1 and . as a float, / and *
// as the start of a comment, < and - as an arrow.
bool MayCombine(Token prev, char next) {
  switch (prev) {
    case Token::kInt:
      return next == '.';
    case Token::kAdd:
      return next == '+';
    case Token::kSub:
      return next == '-';
    case Token::kQuo:
      return next == '*';
    case Token::kLss:
      return next == '-' || next == '<';
    case Token::kAnd:
      return next == '&' || next == '^';
    default:
      return false;
  }
}

// Number literals in their canonical spelling: lower-case base prefixes and
// exponent letters, no leading zeros in integer imaginary literals.
std::string NormalizedNumber(Token kind, std::string_view v) {
  std::string x(v);
  if ((kind != Token::kInt && kind != Token::kFloat && kind != Token::kImag) ||
      x.size() < 2) {
    return x;
  }
  auto lower_last = [&](char up, char low) {
    size_t i = x.rfind(up);
    if (i != std::string::npos) x[i] = low;
  };
  std::string_view prefix(x.data(), 2);
  if (prefix == "0X") {
    x[1] = 'x';
    // Only the exponent letter is lowered, since E is a digit in hexadecimal: 0X1EP3 becomes
    // 0x1Ep3.
    lower_last('P', 'p');
  } else if (prefix == "0x") {
    lower_last('P', 'p');
  } else if (prefix == "0O") {
    x[1] = 'o';
  } else if (prefix == "0B") {
    x[1] = 'b';
  } else if (prefix != "0o" && prefix != "0b") {
    size_t e = x.rfind('E');
    if (e != std::string::npos) {
      x[e] = 'e';
    } else if (x.back() == 'i' && x.find_first_of(".e") == std::string::npos) {
      // Leading zeros and underscores go, so 0012i becomes 12i; 00i shrinks to a bare i, which
      // would be an identifier, and gets one zero back.
      size_t nz = x.find_first_not_of("0_");
      x = x.substr(nz == std::string::npos ? x.size() : nz);
      if (x == "i") x = "0i";
    }
  }
  return x;
}

}  // namespace

LineTable::LineTable(const SourceFile& file)
    : starts_(&file.LineStarts()), size_(file.Size()) {}

int LineTable::LineOf(int offset) const {
  auto it = std::upper_bound(starts_->begin(), starts_->end(), offset);
  return static_cast<int>(it - starts_->begin());
}

// Joins line with the one after it by erasing the start of line + 1, so the last line is refused.
// The file's own table is left alone: the first merge copies it into own_.
void LineTable::MergeLine(int line) {
  if (line < 1 || line >= LineCount()) return;
  if (starts_ != &own_) {
    own_ = *starts_;
    starts_ = &own_;
  }
  own_.erase(own_.begin() + line);
}

Printer::Printer(const SourceFile& file, const LineTable& lines,
                 const PrinterConfig& config, NodeSizes* sizes)
    : file_(file), lines_(lines), config_(config), sizes_(sizes) {
  output_.reserve(static_cast<size_t>(file.Size()) + 64);
}

PrintPos Printer::PosFor(Pos p) const {
  if (p == kNoPos) return {};
  int offset = file_.Offset(p);
  if (offset < 0 || offset > lines_.Size()) return {};
  int line = lines_.LineOf(offset);
  return {offset, line, offset - lines_.LineStart(line) + 1, true};
}

int Printer::LineFor(Pos p) {
  if (p != cached_pos_) {
    cached_pos_ = p;
    cached_line_ = PosFor(p).line;
  }
  return cached_line_;
}

// White space sets last_tok_ to kIllegal, which leaves prev_open_ as it is. An opening parenthesis
// is thus still known when only white space or a comment separates it from its closing one.
void Printer::NotePrevOpen() {
  switch (last_tok_) {
    case Token::kIllegal:
      break;
    case Token::kLparen:
    case Token::kLbrack:
      prev_open_ = last_tok_;
      break;
    default:
      prev_open_ = Token::kIllegal;
  }
}

void Printer::PrintMode(int mode) {
  NotePrevOpen();
  // Modes are toggled, so passing the same bits a second time restores the earlier state.
  mode_ ^= mode;
}

void Printer::PrintWS(WhiteSpace ws) {
  NotePrevOpen();
  if (ws == kIgnore) return;
  // White space runs are short; a long one is written out early.
  if (wsbuf_.size() == 16) WriteWhitespace(wsbuf_.size());
  wsbuf_.push_back(ws);
  // A line break changes whether the text so far implies a semicolon; the
  // comments that may come before the next item depend on it.
  if (ws == kNewline || ws == kFormfeed) implied_semi_ = false;
  // With white space queued, the next token cannot run into the previous one, and MayCombine
  // answers false for kIllegal.
  last_tok_ = Token::kIllegal;
}

void Printer::PrintPosition(Pos p) {
  NotePrevOpen();
  if (p != kNoPos) pos_ = PosFor(p);
}

void Printer::PrintToken(Token t) {
  NotePrevOpen();
  std::string_view s = TokenString(t);
  if (MayCombine(last_tok_, s[0])) {
    // The two tokens would read as another one without a blank.
    wsbuf_.resize(1);
    wsbuf_[0] = kBlank;
  }
  bool implied = false;
  // These are the tokens after which Go's scanner inserts a semicolon at a line end. Identifiers
  // and literals pass true for the same reason.
  switch (t) {
    case Token::kBreak:
    case Token::kContinue:
    case Token::kFallthrough:
    case Token::kReturn:
    case Token::kInc:
    case Token::kDec:
    case Token::kRparen:
    case Token::kRbrack:
    case Token::kRbrace:
      implied = true;
      break;
    default:
      break;
  }
  // Set before Emit, which hands last_tok_ to Flush as the token about to be written.
  last_tok_ = t;
  Emit(s, false, implied);
}

void Printer::PrintIdent(const Ident* x) {
  NotePrevOpen();
  last_tok_ = Token::kIdent;
  Emit(x->name, false, true);
}

void Printer::PrintLit(const BasicLit* x) {
  NotePrevOpen();
  last_tok_ = x->tok;
  if (config_.normalize_numbers) {
    std::string v = NormalizedNumber(x->tok, x->value);
    Emit(v, true, true);
  } else {
    Emit(x->value, true, true);
  }
}

void Printer::PrintText(std::string_view s) {
  NotePrevOpen();
  last_tok_ = Token::kString;
  Emit(s, true, true);
}

void Printer::Emit(std::string_view data, bool is_lit, bool implied) {
  PrintPos next = pos_;  // where the item stands in the source
  Flushed f = Flush(next, last_tok_);
  // Line breaks of the source before the item are kept when they cannot
  // end a statement early.
  if (!implied_semi_) {
    // Without comments pos_ has not fallen behind next and n is not positive. A comment moves pos_
    // back to its own place, and the lines between it and the item are then made up here, less one
    // at the maximum if Flush already wrote a break.
    int n = std::min(next.line - pos_.line, kMaxNewlines);
    if (f.wrote_newline && n == kMaxNewlines) n = kMaxNewlines - 1;
    if (n > 0) {
      WriteByte(f.dropped_ff ? '\f' : '\n', n);
      implied = false;
    }
  }
  // One-shot request for the item's output line, answered only now because the flushed white space
  // may have moved it.
  if (line_ptr_ != nullptr) {
    *line_ptr_ = out_.line;
    line_ptr_ = nullptr;
  }
  WriteString(next, data, is_lit);
  implied_semi_ = implied;
}

void Printer::WriteIndent() {
  int n = config_.indent + indent_;
  output_.append(static_cast<size_t>(std::max(n, 0)), '\t');
  pos_.offset += n;
  pos_.column += n;
  out_.column += n;
}

void Printer::WriteByte(char ch, int n) {
  if (end_alignment_) {
    // A line break inside a literal broke the columns of its line: no more
    // alignment there, and the line ends its section.
    if (ch == '\t' || ch == '\v') {
      ch = ' ';
    } else if (ch == '\n' || ch == '\f') {
      ch = '\f';
      end_alignment_ = false;
    }
  }
  // Indentation is written with the first byte of a line, not with the break before it, so an
  // indent or unindent queued after the break still applies.
  if (out_.column == 1) WriteIndent();
  output_.append(static_cast<size_t>(n), ch);
  pos_.offset += n;
  if (ch == '\n' || ch == '\f') {
    pos_.line += n;
    out_.line += n;
    pos_.column = 1;
    out_.column = 1;
    return;
  }
  pos_.column += n;
  out_.column += n;
}

void Printer::WriteString(PrintPos pos, std::string_view s, bool is_lit) {
  if (out_.column == 1) WriteIndent();
  // A valid source position replaces the running estimate; out_ just keeps counting what is
  // written.
  if (pos.IsValid()) pos_ = pos;
  if (is_lit) output_.push_back(kEscape);
  output_.append(s);
  int nlines = 0;
  size_t last_nl = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\n' || s[i] == '\f') {
      ++nlines;
      last_nl = i;
      end_alignment_ = true;
    }
  }
  pos_.offset += static_cast<int>(s.size());
  if (nlines > 0) {
    pos_.line += nlines;
    out_.line += nlines;
    // For "a\nbcd" the size is 5 and the break is at 1, giving column 4, the one after the three
    // characters.
    int c = static_cast<int>(s.size() - last_nl);
    pos_.column = c;
    out_.column = c;
  } else {
    pos_.column += static_cast<int>(s.size());
    out_.column += static_cast<int>(s.size());
  }
  if (is_lit) output_.push_back(kEscape);
  last_ = pos_;
}

// Writes the first n queued entries and keeps the rest, which lets a comment go between them.
// indent_ changes here, not when the entry is queued.
void Printer::WriteWhitespace(size_t n) {
  for (size_t i = 0; i < n; ++i) {
    WhiteSpace ch = wsbuf_[i];
    switch (ch) {
      case kIgnore:
        break;
      case kIndent:
        ++indent_;
        break;
      case kUnindent:
        indent_ = std::max(indent_ - 1, 0);
        break;
      case kNewline:
      case kFormfeed:
        // A line break right before an unindent that corrects a label's
        // position is swapped with it and becomes a form feed, so that a
        // long label cannot widen the columns of the lines above it.
        if (i + 1 < n && wsbuf_[i + 1] == kUnindent) {
          wsbuf_[i] = kUnindent;
          wsbuf_[i + 1] = kFormfeed;
          // Stepping back makes the loop handle the unindent now at i. At i = 0 the unsigned index
          // wraps and the increment returns it to 0. A newline before two unindents thus ends up
          // after both.
          --i;
          continue;
        }
        WriteByte(static_cast<char>(ch), 1);
        break;
      default:
        WriteByte(static_cast<char>(ch), 1);
        break;
    }
  }
  wsbuf_.erase(wsbuf_.begin(), wsbuf_.begin() + static_cast<long>(n));
}

bool Printer::ContainsLinebreak() const {
  return std::any_of(wsbuf_.begin(), wsbuf_.end(), [](WhiteSpace ws) {
    return ws == kNewline || ws == kFormfeed;
  });
}

// Queues as many breaks as the source has up to line, capped at kMaxNewlines but at least min,
// with ws ahead of them. A new section's form feed replaces one newline yet counts as two in the
// result: n = 2 returns 3. Zero means nothing was queued, not even ws.
int Printer::Linebreak(int line, int min, WhiteSpace ws, bool new_section) {
  int n = std::min(line - pos_.line, kMaxNewlines);
  n = std::max(n, min);
  int nbreaks = 0;
  if (n > 0) {
    PrintWS(ws);
    if (new_section) {
      PrintWS(kFormfeed);
      --n;
      nbreaks = 2;
    }
    nbreaks += n;
    for (; n > 0; --n) PrintWS(kNewline);
  }
  return nbreaks;
}

Printer::Flushed Printer::Flush(PrintPos next, Token tok) {
  if (CommentBefore(next)) return IntersperseComments(next, tok);
  WriteWhitespace(wsbuf_.size());
  return {};
}

// Gives the length of n on one line, or max_size + 1 if it is longer or needs a line break. With a
// limit of 30, a text of 12 bytes gives 12 and one of 31 gives 31.
int Printer::NodeSize(const Node* n, int max_size) {
  if (auto it = sizes_->find(n); it != sizes_->end()) return it->second;
  int size = max_size + 1;  // until shown otherwise, n does not fit
  (*sizes_)[n] = size;
  // Measured without alignment, so that the answer does not depend on the
  // layout around n.
  PrinterConfig raw;
  raw.raw = true;
  Printer sub(file_, lines_, raw, sizes_);
  // Nesting goes on counting from here instead of starting again inside the measurement.
  sub.depth_ = depth_;
  sub.PrintNode(n);
  std::string text = sub.Finish();
  if (text.size() <= static_cast<size_t>(max_size) &&
      text.find('\n') == std::string::npos) {
    size = static_cast<int>(text.size());
    (*sizes_)[n] = size;
  }
  return size;
}

int Printer::NumLines(const Node* n) {
  Pos from = NodePos(n);
  Pos to = NodeEnd(n);
  // A node without positions counts as endlessly long rather than as short.
  if (from == kNoPos || to == kNoPos) return kInfinity;
  return LineFor(to) - LineFor(from) + 1;
}

// The distance is in output columns, but whether start is still on the current line is judged by
// source lines.
int Printer::DistanceFrom(Pos start, int start_col) {
  if (start != kNoPos && pos_.IsValid() && PosFor(start).line == pos_.line) {
    return out_.column - start_col;
  }
  return kInfinity;
}

void Printer::PrintFile(const File* f,
                        const std::vector<CommentGroup*>& comments) {
  comments_.assign(comments.begin(), comments.end());
  // With a comment list given, SetComment does nothing, so comments attached to nodes are not
  // printed twice.
  use_node_comments_ = comments_.empty();
  NextComment();
  FileBody(f);
}

void Printer::PrintNode(const Node* n) {
  if (n->kind == NodeKind::kFile) {
    // A file is printed with the comments of its comment list.
    auto* f = static_cast<const File*>(n);
    PrintFile(
        f, std::vector<CommentGroup*>(f->comments.begin(), f->comments.end()));
    return;
  }
  use_node_comments_ = true;
  NextComment();
  // The range tests rely on the order of NodeKind: expressions, statements, specs, then
  // declarations. A new kind has to be declared within its group.
  if (n->kind <= NodeKind::kChanType) {
    Expr(static_cast<const golang::Expr*>(n));
  } else if (n->kind <= NodeKind::kRangeStmt) {
    // A label unindents; the statement starts one level in.
    if (n->kind == NodeKind::kLabeledStmt) indent_ = 1;
    Stmt(static_cast<const golang::Stmt*>(n), false);
  } else if (n->kind <= NodeKind::kTypeSpec) {
    Spec(static_cast<const golang::Spec*>(n), 1, false);
  } else if (n->kind <= NodeKind::kFuncDecl) {
    Decl(static_cast<const golang::Decl*>(n));
  } else {
    throw TooDeep{};  // not a node that prints on its own
  }
}

std::string Printer::Finish() {
  implied_semi_ = false;  // the end of the text acts as a line break
  // A position past everything makes the remaining comments come out, along with the white space
  // still queued.
  Flush({kInfinity, kInfinity, 0, false}, Token::kEOF);
  // go_build_ and plus_build_ hold offsets into output_, so this has to run before trimming or
  // alignment shifts the text.
  FixBuildLines();
  if (config_.raw) return TrimOutput(output_);
  ColumnConfig cc;
  cc.min_width = config_.tab_width;
  cc.tab_width = config_.tab_width;
  cc.padding = 1;
  cc.pad_char = config_.use_spaces ? ' ' : '\t';
  cc.discard_empty = true;
  if (config_.tab_indent) {
    cc.min_width = 0;
    cc.tab_indent = true;
  }
  return TrimOutput(AlignColumns(output_, cc));
}

}  // namespace printer_internal

std::optional<std::string> PrintNode(const SourceFile& file, const Node* node,
                                     const PrinterConfig& config) {
  if (node == nullptr) return std::nullopt;
  printer_internal::LineTable lines(file);
  // Declared before p, which keeps a pointer to it. Entries are keyed by node address, so the
  // cache serves this one call.
  printer_internal::NodeSizes sizes;
  printer_internal::Printer p(file, lines, config, &sizes);
  // TooDeep can come from a nested sub-printer as well; the partly written text is dropped with p.
  try {
    p.PrintNode(node);
    return p.Finish();
  } catch (const printer_internal::TooDeep&) {
    return std::nullopt;
  }
}

std::string FormatGoNode(const SourceFile& file, const Node* node) {
  PrinterConfig config;
  config.use_spaces = true;
  config.tab_width = 4;
  return PrintNode(file, node, config).value_or("");
}

}  // namespace vn::golang

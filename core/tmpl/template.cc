#include "core/tmpl/template.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "core/encoding/gofmt.h"
#include "core/encoding/json.h"
#include "core/encoding/quote.h"
#include "core/encoding/utf8.h"

namespace vn::tmpl {
namespace internal {

// ---------------------------------------------------------------------------
// Lexing

enum class Tok {
  kText,
  kLeftDelim,
  kRightDelim,
  kSpace,
  kField,
  kVariable,
  kIdentifier,
  kKeyword,
  kDot,
  kNil,
  kBool,
  kNumber,
  kChar,
  kString,
  kRawString,
  kLeftParen,
  kRightParen,
  kPipe,
  kDeclare,
  kAssign,
  kComma,
  kEOF,
  kError,
};

struct Token {
  Tok type;
  std::string val;  // as written; for kText the text after trimming
  size_t pos;       // byte offset in the template
  int line;
};

bool IsSpaceByte(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}
bool IsAlnum(char32_t r) {
  return r == '_' || (r >= '0' && r <= '9') || (r >= 'a' && r <= 'z') ||
         (r >= 'A' && r <= 'Z') ||
         (r >= 0x80 && r != encoding::kRuneError && !encoding::IsSpace(r) &&
          encoding::IsPrint(r));
}

bool IsKeyword(std::string_view w) {
  return w == "if" || w == "else" || w == "end" || w == "range" ||
         w == "with" || w == "break" || w == "continue" || w == "define" ||
         w == "template" || w == "block";
}

class Lexer {
 public:
  explicit Lexer(std::string_view in) : in_(in) {}

  std::vector<Token> Run() {
    while (true) {
      if (!LexText()) break;
      if (!LexAction()) break;
    }
    return std::move(toks_);
  }

 private:
  // Tokens come in position order, so the count goes on from the last one
  // asked for instead of from the start (which made lexing quadratic).
  int LineAt(size_t pos) {
    if (pos < line_pos_) {
      line_pos_ = 0;
      line_ = 1;
    }
    line_ += static_cast<int>(
        std::count(in_.begin() + line_pos_, in_.begin() + pos, '\n'));
    line_pos_ = pos;
    return line_;
  }

  void Emit(Tok t, size_t start, size_t end) {
    toks_.push_back(
        {t, std::string(in_.substr(start, end - start)), start, LineAt(start)});
  }
  bool Error(std::string msg, size_t at) {
    toks_.push_back({Tok::kError, std::move(msg), at, LineAt(at)});
    return false;
  }

  // Text up to the next "{{"; false at the end of input.
  bool LexText() {
    size_t start = pos_;
    size_t open = in_.find("{{", pos_);
    size_t end = open == std::string_view::npos ? in_.size() : open;
    size_t text_end = end;
    if (open != std::string_view::npos && open + 3 < in_.size() &&
        in_[open + 2] == '-' && IsSpaceByte(in_[open + 3])) {
      while (text_end > start && IsSpaceByte(in_[text_end - 1])) --text_end;
    }
    if (trim_next_) {
      while (start < text_end && IsSpaceByte(in_[start])) ++start;
      trim_next_ = false;
    }
    if (text_end > start) Emit(Tok::kText, start, text_end);
    if (open == std::string_view::npos) {
      toks_.push_back({Tok::kEOF, "", in_.size(), LineAt(in_.size())});
      return false;
    }
    pos_ = open;
    return true;
  }

  // At a right delimiter (with or without trim marker): its length, else 0.
  size_t AtRightDelim(size_t p, bool* trim) const {
    if (in_.substr(p).starts_with("}}")) {
      *trim = false;
      return 2;
    }
    if (p < in_.size() && IsSpaceByte(in_[p]) &&
        in_.substr(p + 1).starts_with("-}}")) {
      *trim = true;
      return 4;
    }
    return 0;
  }

  bool LexAction() {
    size_t delim = pos_;
    pos_ += 2;
    if (pos_ + 1 < in_.size() && in_[pos_] == '-' && IsSpaceByte(in_[pos_ + 1]))
      pos_ += 2;
    // A comment fills the whole action: "/*" right after the delimiter (and
    // trim marker), "*/" right before the closing one.
    if (in_.substr(pos_).starts_with("/*")) {
      size_t close = in_.find("*/", pos_ + 2);
      if (close == std::string_view::npos)
        return Error("unclosed comment", delim);
      size_t after = close + 2;
      bool trim = false;
      size_t n = AtRightDelim(after, &trim);
      if (n == 0) return Error("comment ends before closing delimiter", delim);
      pos_ = after + n;
      trim_next_ = trim;
      return true;
    }
    Emit(Tok::kLeftDelim, delim, delim + 2);
    int parens = 0;
    while (true) {
      bool trim = false;
      size_t n = AtRightDelim(pos_, &trim);
      if (n != 0) {
        if (parens > 0) return Error("unclosed left paren", pos_);
        Emit(Tok::kRightDelim, pos_, pos_ + n);
        pos_ += n;
        trim_next_ = trim;
        return true;
      }
      if (pos_ >= in_.size()) return Error("unclosed action", delim);
      char ch = in_[pos_];
      size_t start = pos_;
      if (IsSpaceByte(ch)) {
        while (pos_ < in_.size() && IsSpaceByte(in_[pos_])) {
          bool t;
          if (AtRightDelim(pos_, &t) == 4) break;
          ++pos_;
        }
        if (pos_ > start) Emit(Tok::kSpace, start, pos_);
        continue;
      }
      switch (ch) {
        case '=':
          Emit(Tok::kAssign, start, ++pos_);
          continue;
        case ':':
          if (pos_ + 1 >= in_.size() || in_[pos_ + 1] != '=')
            return Error("expected :=", pos_);
          pos_ += 2;
          Emit(Tok::kDeclare, start, pos_);
          continue;
        case '|':
          Emit(Tok::kPipe, start, ++pos_);
          continue;
        case ',':
          Emit(Tok::kComma, start, ++pos_);
          continue;
        case '(':
          ++parens;
          Emit(Tok::kLeftParen, start, ++pos_);
          continue;
        case ')':
          if (--parens < 0)
            return Error("unexpected right paren " + RuneText(U')'), pos_);
          Emit(Tok::kRightParen, start, ++pos_);
          continue;
        case '"':
        case '`':
        case '\'': {
          if (!LexQuote(ch)) return false;
          continue;
        }
        case '$': {
          ++pos_;
          LexWord();
          if (!AtTerminator()) return BadCharacter();
          Emit(Tok::kVariable, start, pos_);
          continue;
        }
        case '.': {
          if (pos_ + 1 < in_.size() && in_[pos_ + 1] >= '0' &&
              in_[pos_ + 1] <= '9')
            break;
          ++pos_;
          if (LexWord() == 0) {
            Emit(Tok::kDot, start, pos_);
          } else {
            if (!AtTerminator()) return BadCharacter();
            Emit(Tok::kField, start, pos_);
          }
          continue;
        }
        default:
          break;
      }
      if (ch == '+' || ch == '-' || ch == '.' || (ch >= '0' && ch <= '9')) {
        if (!LexNumber()) return false;
        continue;
      }
      encoding::DecodedRune r = encoding::DecodeRune(in_.substr(pos_));
      if (IsAlnum(r.rune)) {
        LexWord();
        std::string_view w = in_.substr(start, pos_ - start);
        if (!AtTerminator()) return BadCharacter();
        Tok t = Tok::kIdentifier;
        if (IsKeyword(w)) t = Tok::kKeyword;
        if (w == "true" || w == "false") t = Tok::kBool;
        if (w == "nil") t = Tok::kNil;
        Emit(t, start, pos_);
        continue;
      }
      return Error("unrecognized character in action: " + RuneText(r.rune),
                   pos_);
    }
  }

  // %#U of a character: U+0078 'x'.
  static std::string RuneText(char32_t r) {
    return encoding::FormatU(r) + " " + encoding::QuoteRune(r);
  }

  bool BadCharacter() {
    return Error("bad character " +
                     RuneText(encoding::DecodeRune(in_.substr(pos_)).rune),
                 pos_);
  }

  // Whether a word may end here.
  bool AtTerminator() const {
    if (pos_ >= in_.size()) return true;
    char c = in_[pos_];
    bool t;
    return IsSpaceByte(c) || c == '.' || c == ',' || c == '|' || c == ':' ||
           c == ')' || c == '(' || AtRightDelim(pos_, &t) != 0;
  }

  size_t LexWord() {
    size_t start = pos_;
    while (pos_ < in_.size()) {
      encoding::DecodedRune r = encoding::DecodeRune(in_.substr(pos_));
      if (!IsAlnum(r.rune)) break;
      pos_ += r.size;
    }
    return pos_ - start;
  }

  bool LexQuote(char q) {
    size_t start = pos_++;
    while (true) {
      if (pos_ >= in_.size()) {
        return Error(q == '`'   ? "unterminated raw quoted string"
                     : q == '"' ? "unterminated quoted string"
                                : "unterminated character constant",
                     start);
      }
      char c = in_[pos_];
      if (c == '\\' && q != '`') {
        pos_ += 2;
        continue;
      }
      if (c == '\n' && q != '`') {
        return Error(q == '"' ? "unterminated quoted string"
                              : "unterminated character constant",
                     start);
      }
      ++pos_;
      if (c == q) break;
    }
    Emit(q == '`'   ? Tok::kRawString
         : q == '"' ? Tok::kString
                    : Tok::kChar,
         start, pos_);
    return true;
  }

  bool LexNumber() {
    size_t start = pos_;
    auto accept = [&](std::string_view set) {
      if (pos_ < in_.size() && set.find(in_[pos_]) != std::string_view::npos) {
        ++pos_;
        return true;
      }
      return false;
    };
    auto run = [&](std::string_view set) {
      while (accept(set)) {
      }
    };
    accept("+-");
    std::string_view digits = "0123456789_";
    if (accept("0")) {
      if (accept("xX")) {
        digits = "0123456789abcdefABCDEF_";
      } else if (accept("oO")) {
        digits = "01234567_";
      } else if (accept("bB")) {
        digits = "01_";
      }
    }
    run(digits);
    if (accept(".")) run(digits);
    if (digits.size() == 11 && accept("eE")) {
      accept("+-");
      run("0123456789_");
    }
    if (digits.size() == 23 && accept("pP")) {
      accept("+-");
      run("0123456789_");
    }
    if (pos_ < in_.size()) {
      encoding::DecodedRune r = encoding::DecodeRune(in_.substr(pos_));
      if (IsAlnum(r.rune)) {
        pos_ += r.size;
        return Error("bad number syntax: " +
                         encoding::Quote(in_.substr(start, pos_ - start)),
                     start);
      }
    }
    Emit(Tok::kNumber, start, pos_);
    return true;
  }

  std::string_view in_;
  size_t pos_ = 0;
  size_t line_pos_ = 0;  // LineAt's last position and its line
  int line_ = 1;
  bool trim_next_ = false;
  std::vector<Token> toks_;
};

// ---------------------------------------------------------------------------
// Syntax tree

struct PipeNode;

struct Operand {
  enum Kind {
    kField,
    kVariable,
    kDot,
    kNil,
    kBool,
    kNumber,
    kString,
    kFunc,
    kPipe
  } kind;
  size_t pos = 0;
  size_t end = 0;
  std::string name;                 // variable or function name
  std::vector<std::string> fields;  // field chain after the operand
  Json literal;                     // bool, number (int or float), string
  std::shared_ptr<PipeNode> pipe;   // parenthesized pipeline
};

struct Command {
  size_t pos = 0;
  size_t end = 0;
  std::vector<Operand> args;
};

struct PipeNode {
  size_t pos = 0;
  bool is_assign = false;
  std::vector<std::string> decl;
  std::vector<Command> cmds;
};

struct Node;
using List = std::vector<Node>;

struct Node {
  enum Kind { kText, kAction, kIf, kRange, kWith, kBreak, kContinue } kind;
  size_t pos = 0;
  std::string text;
  std::shared_ptr<PipeNode> pipe;
  std::shared_ptr<List> list;
  std::shared_ptr<List> else_list;
};

struct Tree {
  std::string name;
  std::string text;
  List root;
  FuncMap funcs;
  Options options;
};

bool IsBuiltin(std::string_view name) {
  static constexpr std::string_view kNames[] = {
      "and", "or", "not", "len", "index", "print", "printf", "println",
      "eq",  "ne", "lt",  "le",  "gt",    "ge",    "json"};
  return std::find(std::begin(kNames), std::end(kNames), name) !=
         std::end(kNames);
}

// ---------------------------------------------------------------------------
// Parsing

struct ParseFailure {
  std::string msg;
  int line;
};

std::string Describe(const Token& t) {
  switch (t.type) {
    case Tok::kEOF:
      return "EOF";
    case Tok::kKeyword:
      return "<" + t.val + ">";
    default:
      if (t.val.size() > 10)
        return encoding::Quote(t.val.substr(0, 10)) + "...";
      return encoding::Quote(t.val);
  }
}

// Unquotes a Go string, raw string or character literal.
std::optional<std::string> Unquote(std::string_view s) {
  if (s.size() < 2) return std::nullopt;
  char q = s[0];
  std::string_view body = s.substr(1, s.size() - 2);
  if (q == '`') {
    std::string out;
    for (char c : body) {
      if (c != '\r') out.push_back(c);
    }
    return out;
  }
  std::string out;
  for (size_t i = 0; i < body.size();) {
    char c = body[i];
    if (c != '\\') {
      out.push_back(c);
      ++i;
      continue;
    }
    if (++i >= body.size()) return std::nullopt;
    char e = body[i++];
    auto hex = [&](int n) -> std::optional<uint32_t> {
      if (i + n > body.size()) return std::nullopt;
      uint32_t v = 0;
      for (int k = 0; k < n; ++k) {
        char h = body[i + k];
        int d = (h >= '0' && h <= '9')   ? h - '0'
                : (h >= 'a' && h <= 'f') ? h - 'a' + 10
                : (h >= 'A' && h <= 'F') ? h - 'A' + 10
                                         : -1;
        if (d < 0) return std::nullopt;
        v = v * 16 + d;
      }
      i += n;
      return v;
    };
    switch (e) {
      case 'a':
        out.push_back('\a');
        break;
      case 'b':
        out.push_back('\b');
        break;
      case 'f':
        out.push_back('\f');
        break;
      case 'n':
        out.push_back('\n');
        break;
      case 'r':
        out.push_back('\r');
        break;
      case 't':
        out.push_back('\t');
        break;
      case 'v':
        out.push_back('\v');
        break;
      case '\\':
        out.push_back('\\');
        break;
      case '\'':
        if (q != '\'') return std::nullopt;
        out.push_back('\'');
        break;
      case '"':
        if (q != '"') return std::nullopt;
        out.push_back('"');
        break;
      case 'x': {
        auto v = hex(2);
        if (!v) return std::nullopt;
        out.push_back(static_cast<char>(*v));
        break;
      }
      case 'u':
      case 'U': {
        auto v = hex(e == 'u' ? 4 : 8);
        if (!v || !encoding::ValidRune(*v)) return std::nullopt;
        encoding::AppendRune(out, *v);
        break;
      }
      default: {
        if (e < '0' || e > '7' || i + 2 > body.size()) return std::nullopt;
        uint32_t v = e - '0';
        for (int k = 0; k < 2; ++k) {
          char o = body[i++];
          if (o < '0' || o > '7') return std::nullopt;
          v = v * 8 + (o - '0');
        }
        if (v > 255) return std::nullopt;
        out.push_back(static_cast<char>(v));
      }
    }
  }
  return out;
}

class Parser {
 public:
  Parser(std::vector<Token> toks, const FuncMap& funcs)
      : toks_(std::move(toks)), funcs_(funcs) {}

  List ParseAll() {
    vars_ = {"$"};
    List list;
    while (Peek().type != Tok::kEOF) {
      Node n;
      std::string stop = TextOrAction(&n);
      if (stop == "end" || stop == "else")
        Fail("unexpected {{" + stop + "}}", last_line_);
      list.push_back(std::move(n));
    }
    return list;
  }

  [[noreturn]] void Fail(std::string msg, int line) {
    throw ParseFailure{std::move(msg), line};
  }

 private:
  const Token& Peek() {
    Check(toks_[pos_]);
    return toks_[pos_];
  }
  const Token& Next() {
    const Token& t = Peek();
    last_line_ = t.line;
    if (pos_ + 1 < toks_.size()) ++pos_;
    return t;
  }
  void Check(const Token& t) {
    if (t.type == Tok::kError) Fail(t.val, t.line);
  }
  const Token& PeekNonSpace() {
    while (toks_[pos_].type == Tok::kSpace) ++pos_;
    return Peek();
  }
  const Token& NextNonSpace() {
    PeekNonSpace();
    return Next();
  }
  [[noreturn]] void Unexpected(const Token& t, std::string_view context) {
    if (t.type == Tok::kError) Fail(t.val, t.line);
    Fail("unexpected " + Describe(t) + " in " + std::string(context), t.line);
  }

  // Parses one text or action into *n; returns "end" or "else" for those
  // actions (the "else" keeps its position on the "if"/"with" that may follow).
  std::string TextOrAction(Node* n) {
    const Token& t = NextNonSpace();
    if (t.type == Tok::kText) {
      n->kind = Node::kText;
      n->pos = t.pos;
      n->text = t.val;
      return "";
    }
    if (t.type == Tok::kLeftDelim) return Action(n);
    Unexpected(t, "input");
  }

  std::string Action(Node* n) {
    const Token& t = NextNonSpace();
    if (t.type == Tok::kKeyword) {
      if (t.val == "end") {
        ExpectRightDelim("end");
        return "end";
      }
      if (t.val == "else") return "else";
      if (t.val == "if") return Control(n, Node::kIf, "if", t.pos);
      if (t.val == "with") return Control(n, Node::kWith, "with", t.pos);
      if (t.val == "range") return Control(n, Node::kRange, "range", t.pos);
      if (t.val == "break" || t.val == "continue") {
        if (range_depth_ == 0)
          Fail("{{" + t.val + "}} outside {{range}}", t.line);
        ExpectRightDelim(t.val);
        n->kind = t.val == "break" ? Node::kBreak : Node::kContinue;
        n->pos = t.pos;
        return "";
      }
      Fail("{{" + t.val + "}} is not supported", t.line);
    }
    --pos_;
    n->kind = Node::kAction;
    n->pos = t.pos;
    n->pipe = Pipeline("command", Tok::kRightDelim);
    return "";
  }

  void ExpectRightDelim(std::string_view context) {
    const Token& t = NextNonSpace();
    if (t.type != Tok::kRightDelim) Unexpected(t, context);
  }

  // if, with and range: pipeline, list, optional else list, end.
  std::string Control(Node* n, Node::Kind kind, std::string_view context,
                      size_t pos) {
    Deeper deeper(this);
    size_t mark = vars_.size();
    n->kind = kind;
    n->pos = pos;
    n->pipe = Pipeline(context, Tok::kRightDelim);
    if (kind == Node::kRange) ++range_depth_;
    n->list = std::make_shared<List>();
    std::string stop = ItemList(n->list.get());
    if (kind == Node::kRange) --range_depth_;
    if (stop == "else") {
      n->else_list = std::make_shared<List>();
      const Token& next = PeekNonSpace();
      // "else if" and "else with" stand for an else list holding one nested if
      // or with that shares the closing end.
      if (kind != Node::kRange && next.type == Tok::kKeyword &&
          (next.val == "if" || next.val == "with") &&
          (next.val == "if") == (kind == Node::kIf)) {
        const Token& kw = Next();
        Node inner;
        Control(&inner, kind, kw.val, kw.pos);
        n->else_list->push_back(std::move(inner));
        vars_.resize(mark);
        return "";
      }
      ExpectRightDelim("else");
      stop = ItemList(n->else_list.get());
      if (stop == "else") Fail("expected end; found {{else}}", last_line_);
    }
    vars_.resize(mark);
    return "";
  }

  std::string ItemList(List* list) {
    while (PeekNonSpace().type != Tok::kEOF) {
      Node n;
      std::string stop = TextOrAction(&n);
      if (!stop.empty()) return stop;
      list->push_back(std::move(n));
    }
    Fail("unexpected EOF", Peek().line);
  }

  std::shared_ptr<PipeNode> Pipeline(std::string_view context, Tok end) {
    auto pipe = std::make_shared<PipeNode>();
    pipe->pos = PeekNonSpace().pos;
    // Declarations.
    while (PeekNonSpace().type == Tok::kVariable) {
      size_t save = pos_;
      const Token& v = Next();
      const Token& next = PeekNonSpace();
      if (next.type == Tok::kDeclare || next.type == Tok::kAssign) {
        pipe->is_assign = next.type == Tok::kAssign;
        Next();
        if (pipe->is_assign && !Known(v.val))
          Fail("undefined variable " + encoding::Quote(v.val), v.line);
        pipe->decl.push_back(v.val);
        if (!pipe->is_assign) vars_.push_back(v.val);
        break;
      }
      if (next.type == Tok::kComma) {
        Next();
        pipe->decl.push_back(v.val);
        vars_.push_back(v.val);
        if (context == "range" && pipe->decl.size() < 2) {
          Tok after = PeekNonSpace().type;
          if (after == Tok::kVariable || after == Tok::kRightDelim ||
              after == Tok::kRightParen) {
            continue;
          }
          Fail("range can only initialize variables", v.line);
        }
        Fail("too many declarations in " + std::string(context), v.line);
      }
      pos_ = save;
      break;
    }
    while (true) {
      const Token& t = NextNonSpace();
      if (t.type == end) {
        if (pipe->cmds.empty())
          Fail("missing value for " + std::string(context), t.line);
        for (size_t i = 1; i < pipe->cmds.size(); ++i) {
          Operand::Kind k = pipe->cmds[i].args[0].kind;
          if (k == Operand::kBool || k == Operand::kDot || k == Operand::kNil ||
              k == Operand::kNumber || k == Operand::kString) {
            Fail("non executable command in pipeline stage " +
                     std::to_string(i + 1),
                 t.line);
          }
        }
        return pipe;
      }
      switch (t.type) {
        case Tok::kBool:
        case Tok::kChar:
        case Tok::kDot:
        case Tok::kField:
        case Tok::kIdentifier:
        case Tok::kNumber:
        case Tok::kNil:
        case Tok::kRawString:
        case Tok::kString:
        case Tok::kVariable:
        case Tok::kLeftParen:
          --pos_;
          pipe->cmds.push_back(ParseCommand());
          break;
        default:
          Unexpected(t, context);
      }
    }
  }

  Command ParseCommand() {
    Command cmd;
    cmd.pos = PeekNonSpace().pos;
    while (true) {
      PeekNonSpace();
      std::optional<Operand> op = ParseOperand();
      if (op) cmd.args.push_back(std::move(*op));
      const Token& t = Next();
      if (t.type == Tok::kSpace) continue;
      if (t.type == Tok::kRightDelim || t.type == Tok::kRightParen) {
        --pos_;
      } else if (t.type != Tok::kPipe) {
        Unexpected(t, "operand");
      }
      break;
    }
    if (cmd.args.empty()) Fail("empty command", last_line_);
    cmd.end = cmd.args.back().end;
    return cmd;
  }

  bool Known(std::string_view name) const {
    return std::find(vars_.begin(), vars_.end(), name) != vars_.end();
  }

  std::optional<Operand> ParseOperand() {
    std::optional<Operand> op = Term();
    if (!op) return op;
    if (Peek().type == Tok::kField) {
      if (op->kind == Operand::kBool || op->kind == Operand::kString ||
          op->kind == Operand::kNumber || op->kind == Operand::kNil ||
          op->kind == Operand::kDot) {
        Fail("unexpected . after term " + encoding::Quote(toks_[pos_ - 1].val),
             Peek().line);
      }
      while (Peek().type == Tok::kField) {
        const Token& f = Next();
        op->fields.push_back(f.val.substr(1));
        op->end = f.pos + f.val.size();
      }
    }
    return op;
  }

  std::optional<Operand> Term() {
    const Token& t = NextNonSpace();
    Operand op;
    op.pos = t.pos;
    op.end = t.pos + t.val.size();
    switch (t.type) {
      case Tok::kIdentifier:
        if (!IsBuiltin(t.val) && !funcs_.contains(t.val)) {
          Fail("function " + encoding::Quote(t.val) + " not defined", t.line);
        }
        op.kind = Operand::kFunc;
        op.name = t.val;
        return op;
      case Tok::kDot:
        op.kind = Operand::kDot;
        return op;
      case Tok::kNil:
        op.kind = Operand::kNil;
        return op;
      case Tok::kVariable: {
        if (!Known(t.val))
          Fail("undefined variable " + encoding::Quote(t.val), t.line);
        op.kind = Operand::kVariable;
        op.name = t.val;
        return op;
      }
      case Tok::kField:
        op.kind = Operand::kField;
        op.fields.push_back(t.val.substr(1));
        return op;
      case Tok::kBool:
        op.kind = Operand::kBool;
        op.literal = t.val == "true";
        return op;
      case Tok::kChar: {
        auto s = Unquote(t.val);
        encoding::DecodedRune r = encoding::DecodeRune(s ? *s : "");
        if (!s || s->empty() || static_cast<size_t>(r.size) != s->size()) {
          Fail("malformed character constant: " + t.val, t.line);
        }
        op.kind = Operand::kNumber;
        op.literal = static_cast<int64_t>(r.rune);
        return op;
      }
      case Tok::kNumber:
        op.kind = Operand::kNumber;
        op.literal = ParseNumber(t);
        return op;
      case Tok::kString:
      case Tok::kRawString: {
        auto s = Unquote(t.val);
        if (!s) Fail("invalid syntax", t.line);
        op.kind = Operand::kString;
        op.literal = *s;
        return op;
      }
      case Tok::kLeftParen: {
        Deeper deeper(this);
        op.kind = Operand::kPipe;
        op.pipe = Pipeline("parenthesized pipeline", Tok::kRightParen);
        op.end = toks_[pos_ - 1].pos + 1;
        return op;
      }
      default:
        --pos_;
        return std::nullopt;
    }
  }

  Json ParseNumber(const Token& t) {
    std::string text;
    for (char c : t.val) {
      if (c != '_') text.push_back(c);
    }
    std::string_view s = text;
    bool neg = false;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
      neg = s[0] == '-';
      s.remove_prefix(1);
    }
    int base = 10;
    if (s.size() > 1 && s[0] == '0') {
      char b = s[1];
      if (b == 'x' || b == 'X') base = 16;
      if (b == 'o' || b == 'O') base = 8;
      if (b == 'b' || b == 'B') base = 2;
      if (base != 10) s.remove_prefix(2);
    }
    bool is_float =
        base == 10
            ? s.find_first_of(".eE") != std::string_view::npos
            : (base == 16 && s.find_first_of(".pP") != std::string_view::npos);
    if (!is_float) {
      uint64_t u = 0;
      // Go reads a leading 0 as octal.
      if (base == 10 && s.size() > 1 && s[0] == '0') base = 8;
      auto r = std::from_chars(s.data(), s.data() + s.size(), u, base);
      if (r.ec == std::errc() && r.ptr == s.data() + s.size()) {
        if (!neg && u <= static_cast<uint64_t>(INT64_MAX))
          return static_cast<int64_t>(u);
        if (neg && u <= static_cast<uint64_t>(INT64_MAX) + 1) {
          return static_cast<int64_t>(~u + 1);
        }
      }
      if (r.ec != std::errc::result_out_of_range || base != 10) {
        Fail("illegal number syntax: " + encoding::Quote(t.val), t.line);
      }
    }
    double d = 0;
    auto r = std::from_chars(
        s.data(), s.data() + s.size(), d,
        base == 16 ? std::chars_format::hex : std::chars_format::general);
    if (r.ec != std::errc() || r.ptr != s.data() + s.size()) {
      Fail("illegal number syntax: " + encoding::Quote(t.val), t.line);
    }
    return neg ? -d : d;
  }

  std::vector<Token> toks_;
  size_t pos_ = 0;
  // Nested control actions and parenthesized pipelines; the parse and the
  // execution recurse once per level.
  class Deeper {
   public:
    explicit Deeper(Parser* p) : p_(p) {
      if (++p_->depth_ > kMaxNesting)
        p_->Fail("max expression depth exceeded", p_->last_line_);
    }
    ~Deeper() { --p_->depth_; }

   private:
    Parser* p_;
  };

  int last_line_ = 1;
  int range_depth_ = 0;
  int depth_ = 0;
  std::vector<std::string> vars_;
  const FuncMap& funcs_;
};

// ---------------------------------------------------------------------------
// Execution

// A value during execution. Invalid (p == nullptr) is Go's missing value: what
// a map gives for a key it lacks. Values point into the data or into holder.
struct Value {
  std::shared_ptr<const Json> holder;
  const Json* p = nullptr;
  bool boxed =
      false;  // read out of a map or array, so its static type is interface {}

  static Value Own(Json j) {
    Value v;
    v.holder = std::make_shared<const Json>(std::move(j));
    v.p = v.holder.get();
    return v;
  }
  static Value Ref(const Json& j, const Value& parent) {
    Value v;
    v.holder = parent.holder;
    v.p = &j;
    v.boxed = true;
    return v;
  }
  bool valid() const { return p != nullptr; }
  // What a function receives for it: a missing value becomes nil.
  Json Arg() const { return p ? *p : Json(nullptr); }
};

struct ExecFailure {
  Error err;
};
struct BreakSignal {};
struct ContinueSignal {};

bool Truth(const Value& v) {
  if (!v.valid()) return false;
  const Json& j = *v.p;
  switch (j.type()) {
    case Json::value_t::null:
      return false;
    case Json::value_t::boolean:
      return j.get<bool>();
    case Json::value_t::number_integer:
      return j.get<int64_t>() != 0;
    case Json::value_t::number_unsigned:
      return j.get<uint64_t>() != 0;
    case Json::value_t::number_float:
      return j.get<double>() != 0;
    case Json::value_t::string:
      return !j.get_ref<const std::string&>().empty();
    case Json::value_t::array:
    case Json::value_t::object:
      return !j.empty();
    case Json::value_t::binary:
      return !j.get_binary().empty();
    default:
      return false;
  }
}

enum class BasicKind { kInvalid, kBool, kInt, kUint, kFloat, kString };

BasicKind KindOf(const Json& j) {
  switch (j.type()) {
    case Json::value_t::boolean:
      return BasicKind::kBool;
    case Json::value_t::number_integer:
      return BasicKind::kInt;
    case Json::value_t::number_unsigned:
      return BasicKind::kUint;
    case Json::value_t::number_float:
      return BasicKind::kFloat;
    case Json::value_t::string:
      return BasicKind::kString;
    default:
      return BasicKind::kInvalid;
  }
}

Result<bool> Equal(const Json& a, const Json& b) {
  BasicKind ka = KindOf(a), kb = KindOf(b);
  if (ka != kb) {
    if (ka == BasicKind::kInt && kb == BasicKind::kUint) {
      return a.get<int64_t>() >= 0 &&
             static_cast<uint64_t>(a.get<int64_t>()) == b.get<uint64_t>();
    }
    if (ka == BasicKind::kUint && kb == BasicKind::kInt) {
      return b.get<int64_t>() >= 0 &&
             static_cast<uint64_t>(b.get<int64_t>()) == a.get<uint64_t>();
    }
    if (!a.is_null() && !b.is_null())
      return Fail("incompatible types for comparison");
    return false;
  }
  switch (ka) {
    case BasicKind::kBool:
      return a.get<bool>() == b.get<bool>();
    case BasicKind::kInt:
      return a.get<int64_t>() == b.get<int64_t>();
    case BasicKind::kUint:
      return a.get<uint64_t>() == b.get<uint64_t>();
    case BasicKind::kFloat:
      return a.get<double>() == b.get<double>();
    case BasicKind::kString:
      return a.get_ref<const std::string&>() == b.get_ref<const std::string&>();
    case BasicKind::kInvalid:
      break;
  }
  if (a.is_null() || b.is_null()) return a.is_null() == b.is_null();
  return Fail("non-comparable type " + encoding::FormatValue(b) + ": " +
              encoding::GoTypeName(b));
}

Result<bool> Less(const Json& a, const Json& b) {
  BasicKind ka = KindOf(a), kb = KindOf(b);
  if (ka == BasicKind::kInvalid || ka == BasicKind::kBool ||
      kb == BasicKind::kInvalid || kb == BasicKind::kBool) {
    return Fail("invalid type for comparison");
  }
  if (ka != kb) {
    if (ka == BasicKind::kInt && kb == BasicKind::kUint) {
      return a.get<int64_t>() < 0 ||
             static_cast<uint64_t>(a.get<int64_t>()) < b.get<uint64_t>();
    }
    if (ka == BasicKind::kUint && kb == BasicKind::kInt) {
      return b.get<int64_t>() >= 0 &&
             a.get<uint64_t>() < static_cast<uint64_t>(b.get<int64_t>());
    }
    return Fail("incompatible types for comparison");
  }
  switch (ka) {
    case BasicKind::kInt:
      return a.get<int64_t>() < b.get<int64_t>();
    case BasicKind::kUint:
      return a.get<uint64_t>() < b.get<uint64_t>();
    case BasicKind::kFloat:
      return a.get<double>() < b.get<double>();
    default:
      return a.get_ref<const std::string&>() < b.get_ref<const std::string&>();
  }
}

Result<Json> Index(const Json& item, std::span<const Json> indexes) {
  const Json* cur = &item;
  Json holder;
  for (const Json& ix : indexes) {
    if (cur->is_null()) return Fail("index of untyped nil");
    if (cur->is_array() || cur->is_string()) {
      if (!ix.is_number_integer()) {
        return Fail("cannot index slice/array with type " +
                    encoding::GoTypeName(ix));
      }
      int64_t i = ix.is_number_unsigned()
                      ? static_cast<int64_t>(ix.get<uint64_t>())
                      : ix.get<int64_t>();
      size_t n = cur->is_array() ? cur->size()
                                 : cur->get_ref<const std::string&>().size();
      if (i < 0 || static_cast<uint64_t>(i) >= n) {
        return Fail("index out of range: " + std::to_string(i));
      }
      if (cur->is_string()) {
        holder = static_cast<int64_t>(
            static_cast<unsigned char>(cur->get_ref<const std::string&>()[i]));
        cur = &holder;
      } else {
        cur = &(*cur)[static_cast<size_t>(i)];
      }
    } else if (cur->is_object()) {
      if (!ix.is_string()) {
        if (ix.is_null()) return Fail("value is nil; should be of type string");
        return Fail("value has type " + encoding::GoTypeName(ix) +
                    "; should be string");
      }
      auto it = cur->find(ix.get_ref<const std::string&>());
      if (it == cur->end()) return Json(nullptr);
      cur = &*it;
    } else {
      return Fail("can't index item of type " + encoding::GoTypeName(*cur));
    }
  }
  return *cur;
}

class Exec {
 public:
  Exec(const Tree& tree, std::string& out) : tree_(tree), out_(out) {}

  void Run(const Json& data) {
    Value root;
    root.p = &data;
    vars_.push_back({"$", root});
    Walk(root, tree_.root);
  }

 private:
  struct Var {
    std::string name;
    Value value;
  };

  [[noreturn]] void Errorf(size_t pos, size_t end, std::string msg) {
    std::string_view text = tree_.text;
    size_t line_start = text.rfind('\n', pos == 0 ? 0 : pos - 1);
    line_start =
        (line_start == std::string_view::npos || pos == 0) ? 0 : line_start + 1;
    int line = 1 + static_cast<int>(
                       std::count(text.begin(), text.begin() + pos, '\n'));
    std::string location = tree_.name + ":" + std::to_string(line) + ":" +
                           std::to_string(pos - line_start);
    std::string context(text.substr(pos, end - pos));
    throw ExecFailure{Error(&kErrExec, "template: " + location +
                                           ": executing " +
                                           encoding::Quote(tree_.name) +
                                           " at <" + context + ">: " + msg)};
  }

  void Walk(const Value& dot, const List& list) {
    for (const Node& n : list) Walk(dot, n);
  }

  void Walk(const Value& dot, const Node& n) {
    switch (n.kind) {
      case Node::kText:
        out_ += n.text;
        return;
      case Node::kAction: {
        Value v = EvalPipeline(dot, *n.pipe);
        if (n.pipe->decl.empty()) Print(v);
        return;
      }
      case Node::kIf:
      case Node::kWith: {
        size_t mark = vars_.size();
        Value v = EvalPipeline(dot, *n.pipe);
        if (Truth(v)) {
          Walk(n.kind == Node::kWith ? v : dot, *n.list);
        } else if (n.else_list) {
          Walk(dot, *n.else_list);
        }
        vars_.resize(mark);
        return;
      }
      case Node::kRange:
        WalkRange(dot, n);
        return;
      case Node::kBreak:
        throw BreakSignal{};
      case Node::kContinue:
        throw ContinueSignal{};
    }
  }

  void WalkRange(const Value& dot, const Node& n) {
    size_t outer = vars_.size();
    Value v = EvalPipeline(dot, *n.pipe);
    size_t mark = vars_.size();
    const PipeNode& pipe = *n.pipe;
    bool ran = false;
    auto one = [&](const Value& index, const Value& elem) {
      ran = true;
      if (!pipe.decl.empty()) {
        if (pipe.is_assign) {
          SetVar(pipe.decl[0], pipe.decl.size() > 1 ? index : elem);
        } else {
          vars_[mark - 1].value = elem;
        }
      }
      if (pipe.decl.size() > 1) {
        if (pipe.is_assign) {
          SetVar(pipe.decl[1], elem);
        } else {
          vars_[mark - 2].value = index;
        }
      }
      try {
        Walk(elem, *n.list);
      } catch (const ContinueSignal&) {
      }
      vars_.resize(mark);
    };
    try {
      if (v.valid()) {
        const Json& j = *v.p;
        if (j.is_array()) {
          for (size_t i = 0; i < j.size(); ++i) {
            one(Value::Own(static_cast<int64_t>(i)), Value::Ref(j[i], v));
          }
        } else if (j.is_object()) {
          std::vector<Json::const_iterator> items;
          for (auto it = j.begin(); it != j.end(); ++it) items.push_back(it);
          std::sort(
              items.begin(), items.end(),
              [](const auto& a, const auto& b) { return a.key() < b.key(); });
          for (const auto& it : items)
            one(Value::Own(it.key()), Value::Ref(it.value(), v));
        } else if (j.is_number_integer()) {
          int64_t count = j.is_number_unsigned()
                              ? static_cast<int64_t>(j.get<uint64_t>())
                              : j.get<int64_t>();
          if (pipe.decl.size() > 1) {
            Errorf(n.pos, n.pos + 5,
                   "can't use " + encoding::FormatValue(j) +
                       " to iterate over more than one variable");
          }
          for (int64_t i = 0; i < count; ++i) {
            Value iv = Value::Own(i);
            one(iv, iv);
          }
        } else if (!j.is_null()) {
          Errorf(n.pos, n.pos + 5,
                 "range can't iterate over " + encoding::FormatValue(j));
        }
      }
    } catch (const BreakSignal&) {
      vars_.resize(mark);
    }
    if (!ran && n.else_list) Walk(dot, *n.else_list);
    vars_.resize(outer);
  }

  void SetVar(const std::string& name, const Value& v) {
    for (size_t i = vars_.size(); i-- > 0;) {
      if (vars_[i].name == name) {
        vars_[i].value = v;
        return;
      }
    }
  }

  const Value& VarValue(const std::string& name) {
    for (size_t i = vars_.size(); i-- > 0;) {
      if (vars_[i].name == name) return vars_[i].value;
    }
    static const Value kMissing;
    return kMissing;
  }

  void Print(const Value& v) {
    if (!v.valid()) {
      out_ += "<no value>";
      return;
    }
    out_ += encoding::FormatValue(*v.p);
  }

  Value EvalPipeline(const Value& dot, const PipeNode& pipe) {
    std::optional<Value> value;
    for (const Command& cmd : pipe.cmds) value = EvalCommand(dot, cmd, value);
    Value v = value.value_or(Value{});
    for (const std::string& name : pipe.decl) {
      if (pipe.is_assign) {
        SetVar(name, v);
      } else {
        vars_.push_back({name, v});
      }
    }
    return v;
  }

  // final is the value piped in from the previous command, if any.
  Value EvalCommand(const Value& dot, const Command& cmd,
                    const std::optional<Value>& final) {
    const Operand& first = cmd.args[0];
    switch (first.kind) {
      case Operand::kFunc:
        if (first.fields.empty()) return EvalFunction(dot, cmd, final);
        return EvalOperand(dot, first, &cmd, final);
      case Operand::kField:
      case Operand::kVariable:
      case Operand::kPipe:
        return EvalOperand(dot, first, &cmd, final);
      default:
        break;
    }
    if (cmd.args.size() > 1 || final) {
      Errorf(first.pos, first.end,
             "can't give argument to non-function " +
                 tree_.text.substr(first.pos, first.end - first.pos));
    }
    if (first.kind == Operand::kNil)
      Errorf(first.pos, first.end, "nil is not a command");
    return EvalOperand(dot, first, nullptr, std::nullopt);
  }

  // An operand's value; with cmd set, the rest of the command's arguments (and
  // the piped value) are arguments to the operand, which only functions accept.
  Value EvalOperand(const Value& dot, const Operand& op, const Command* cmd,
                    const std::optional<Value>& final) {
    bool has_args = cmd != nullptr && (cmd->args.size() > 1 || final);
    Value base;
    std::vector<std::string> chain = op.fields;
    switch (op.kind) {
      case Operand::kField:
        base = dot;
        break;
      case Operand::kVariable:
        base = VarValue(op.name);
        if (chain.empty() && has_args) {
          Errorf(op.pos, op.end,
                 "can't give argument to non-function " + op.name);
        }
        break;
      case Operand::kPipe: {
        base = EvalPipeline(dot, *op.pipe);
        if (chain.empty() && has_args) {
          Errorf(op.pos, op.end,
                 "can't give argument to non-function " +
                     tree_.text.substr(op.pos, op.end - op.pos));
        }
        break;
      }
      case Operand::kFunc: {
        Command c;
        c.pos = op.pos;
        c.end = op.end;
        c.args.push_back(op);
        c.args.back().fields.clear();
        base = EvalFunction(dot, c, std::nullopt);
        break;
      }
      case Operand::kDot:
        return dot;
      case Operand::kNil:
        return Value::Own(nullptr);
      default:
        return Value::Own(op.literal);
    }
    for (size_t i = 0; i < chain.size(); ++i) {
      bool last = i + 1 == chain.size();
      base = EvalField(base, chain[i], op, last && has_args);
    }
    return base;
  }

  Value EvalField(const Value& receiver, const std::string& name,
                  const Operand& op, bool has_args) {
    if (!receiver.valid()) {
      if (tree_.options.missing_key_error) {
        Errorf(op.pos, op.end,
               "nil data; no entry for key " + encoding::Quote(name));
      }
      return Value{};
    }
    const Json& j = *receiver.p;
    if (j.is_object()) {
      if (has_args)
        Errorf(op.pos, op.end, name + " is not a method but has arguments");
      auto it = j.find(name);
      if (it == j.end()) {
        if (tree_.options.missing_key_error) {
          Errorf(op.pos, op.end,
                 "map has no entry for key " + encoding::Quote(name));
        }
        return Value{};
      }
      return Value::Ref(*it, receiver);
    }
    std::string type =
        receiver.boxed ? "interface {}" : encoding::GoTypeName(j);
    if (j.is_null())
      Errorf(op.pos, op.end, "nil pointer evaluating " + type + "." + name);
    Errorf(op.pos, op.end, "can't evaluate field " + name + " in type " + type);
  }

  Json EvalArg(const Value& dot, const Operand& op) {
    if (op.kind == Operand::kFunc && op.fields.empty()) {
      Command c;
      c.pos = op.pos;
      c.end = op.end;
      c.args.push_back(op);
      return EvalFunction(dot, c, std::nullopt).Arg();
    }
    return EvalOperand(dot, op, nullptr, std::nullopt).Arg();
  }

  Value EvalFunction(const Value& dot, const Command& cmd,
                     const std::optional<Value>& final) {
    const std::string& name = cmd.args[0].name;
    size_t nargs = cmd.args.size() - 1 + (final ? 1 : 0);
    auto fail_call = [&](const Error& e) {
      Errorf(cmd.pos, cmd.end, "error calling " + name + ": " + e.Text());
    };
    auto want = [&](size_t n, bool at_least) {
      if (at_least ? nargs >= n : nargs == n) return;
      Errorf(cmd.args[0].pos, cmd.args[0].end,
             "wrong number of args for " + name + ": want " +
                 (at_least ? "at least " : "") + std::to_string(n) + " got " +
                 std::to_string(nargs));
    };
    // and and or stop at the first argument that decides them.
    if ((name == "and" || name == "or") && !tree_.funcs.contains(name)) {
      want(1, true);
      Value v;
      for (size_t i = 1; i < cmd.args.size(); ++i) {
        v = Value::Own(EvalArg(dot, cmd.args[i]));
        if (Truth(v) == (name == "or")) return v;
      }
      if (final) v = Value::Own(final->Arg());
      return v;
    }
    std::vector<Json> args;
    args.reserve(nargs);
    for (size_t i = 1; i < cmd.args.size(); ++i)
      args.push_back(EvalArg(dot, cmd.args[i]));
    if (final) args.push_back(final->Arg());

    if (auto it = tree_.funcs.find(name); it != tree_.funcs.end()) {
      Result<Json> r = it->second(args);
      if (!r) fail_call(r.error());
      return Value::Own(std::move(*r));
    }
    if (name == "not") {
      want(1, false);
      Value v;
      v.p = &args[0];
      return Value::Own(!Truth(v));
    }
    if (name == "len") {
      want(1, false);
      const Json& a = args[0];
      if (a.is_string())
        return Value::Own(
            static_cast<int64_t>(a.get_ref<const std::string&>().size()));
      if (a.is_array() || a.is_object())
        return Value::Own(static_cast<int64_t>(a.size()));
      fail_call(a.is_null() ? Error("len of nil pointer")
                            : Error("len of type " + encoding::GoTypeName(a)));
    }
    if (name == "index") {
      want(1, true);
      Result<Json> r = Index(args[0], std::span<const Json>(args).subspan(1));
      if (!r) fail_call(r.error());
      return Value::Own(std::move(*r));
    }
    if (name == "print") return Value::Own(encoding::Sprint(args));
    if (name == "println") return Value::Own(encoding::Sprintln(args));
    if (name == "printf") {
      want(1, true);
      if (!args[0].is_string()) {
        Errorf(cmd.pos, cmd.end,
               "wrong type for value; expected string; got " +
                   encoding::GoTypeName(args[0]));
      }
      return Value::Own(
          encoding::Sprintf(args[0].get_ref<const std::string&>(),
                            std::span<const Json>(args).subspan(1)));
    }
    if (name == "json") {
      want(1, false);
      encoding::JsonOptions opts;
      opts.indent.clear();
      opts.final_newline = false;
      opts.sort_keys = true;
      return Value::Own(encoding::EncodeJSON(args[0], opts));
    }
    if (name == "eq") {
      want(1, true);
      if (args.size() < 2) fail_call(Error("missing argument for comparison"));
      for (size_t i = 1; i < args.size(); ++i) {
        Result<bool> r = Equal(args[0], args[i]);
        if (!r) fail_call(r.error());
        if (*r) return Value::Own(true);
      }
      return Value::Own(false);
    }
    if (name == "ne") {
      want(2, false);
      Result<bool> r = Equal(args[0], args[1]);
      if (!r) fail_call(r.error());
      return Value::Own(!*r);
    }
    // lt, le, gt, ge
    want(2, false);
    Result<bool> r;
    if (name == "lt" || name == "ge") {
      r = Less(args[0], args[1]);
      if (r && name == "ge") r = !*r;
    } else {
      r = Less(args[1], args[0]);
      if (r && name == "le") r = !*r;
    }
    if (!r) fail_call(r.error());
    return Value::Own(*r);
  }

  const Tree& tree_;
  std::string& out_;
  std::vector<Var> vars_;
};

}  // namespace internal

Result<Template> Template::Parse(std::string_view name, std::string_view text,
                                 FuncMap funcs, Options options) {
  auto tree = std::make_shared<internal::Tree>();
  tree->name = std::string(name);
  tree->text = std::string(text);
  tree->funcs = std::move(funcs);
  tree->options = options;
  try {
    internal::Parser parser(internal::Lexer(tree->text).Run(), tree->funcs);
    tree->root = parser.ParseAll();
  } catch (const internal::ParseFailure& f) {
    return vn::Fail(kErrParse, "template: " + tree->name + ":" +
                                   std::to_string(f.line) + ": " + f.msg);
  }
  Template t;
  t.tree_ = std::move(tree);
  return t;
}

Status Template::Execute(const Json& data, std::string& out) const {
  try {
    internal::Exec(*tree_, out).Run(data);
  } catch (const internal::ExecFailure& f) {
    return std::unexpected(f.err);
  }
  return Ok();
}

const std::string& Template::name() const { return tree_->name; }

}  // namespace vn::tmpl

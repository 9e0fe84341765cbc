// Parsing: tokens into the syntax tree, with Go's error words.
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
#include "core/tmpl/internal.h"

namespace vn::tmpl::internal {

bool IsBuiltin(std::string_view name) {
  static constexpr std::string_view kNames[] = {
      "and", "or", "not", "len", "index", "print", "printf", "println",
      "eq",  "ne", "lt",  "le",  "gt",    "ge",    "json"};
  return std::find(std::begin(kNames), std::end(kNames), name) !=
         std::end(kNames);
}

namespace {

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

}  // namespace

List Parse(std::vector<Token> toks, const FuncMap& funcs) {
  return Parser(std::move(toks), funcs).ParseAll();
}

}  // namespace vn::tmpl::internal

#include "core/golang/printer.h"

#include "core/golang/printer_internal.h"

namespace vn::golang {
namespace printer_internal {
namespace {

constexpr int kHighestPrec = 7;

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

int DiffPrec(const Expr* x, int prec) {
  auto* b = As<BinaryExpr>(x);
  return b == nullptr || prec != Precedence(b->op) ? 1 : 0;
}

int ReduceDepth(int depth) { return std::max(1, depth - 1); }

// What a chain of binary operators holds: operators of precedence 4 and
// 5, and whether a pair of operators would read as another token without
// blanks ("*/", "&&", "&^": 5; "++", "--": 4).
struct ChainFacts {
  bool has4 = false;
  bool has5 = false;
  int max_problem = 0;
};

ChainFacts WalkChain(const BinaryExpr* e);

// The facts of one operator and of its right operand.
void AddOwnFacts(const BinaryExpr* e, ChainFacts& f) {
  int prec = Precedence(e->op);
  if (prec == 4) f.has4 = true;
  if (prec == 5) f.has5 = true;
  if (auto* r = As<BinaryExpr>(e->y)) {
    if (Precedence(r->op) > prec) {
      ChainFacts rf = WalkChain(r);
      f.has4 = f.has4 || rf.has4;
      f.has5 = f.has5 || rf.has5;
      f.max_problem = std::max(f.max_problem, rf.max_problem);
    }
  } else if (As<StarExpr>(e->y) != nullptr) {
    if (e->op == Token::kQuo) f.max_problem = 5;  // "/*"
  } else if (auto* u = As<UnaryExpr>(e->y)) {
    std::string pair =
        std::string(TokenString(e->op)) + std::string(TokenString(u->op));
    if (pair == "/*" || pair == "&&" || pair == "&^") {
      f.max_problem = 5;
    } else if (pair == "++" || pair == "--") {
      f.max_problem = std::max(f.max_problem, 4);
    }
  }
}

// The facts of e and of the operators down its left side that bind at
// least as tightly. Right operands only nest deeper by binding tighter, so
// the recursion into them is at most five levels deep; the left side, as
// long as the chain, is walked in a loop.
ChainFacts WalkChain(const BinaryExpr* e) {
  ChainFacts f;
  for (;;) {
    AddOwnFacts(e, f);
    auto* l = As<BinaryExpr>(e->x);
    if (l == nullptr || Precedence(l->op) < Precedence(e->op)) return f;
    e = l;
  }
}

// The precedence from which operators of the chain are written with
// blanks around them.
int CutoffOf(const ChainFacts& f, int depth) {
  if (f.max_problem > 0) return f.max_problem + 1;
  if (f.has4 && f.has5) return depth == 1 ? 5 : 4;
  return depth == 1 ? 6 : 4;
}

bool IsBinary(const Expr* x) { return As<BinaryExpr>(x) != nullptr; }

}  // namespace

void Printer::Write(std::string_view s) {
  if (s.empty()) return;
  if (pending_newlines_ > 0) {
    out_.append(static_cast<size_t>(pending_newlines_), '\n');
    pending_newlines_ = 0;
    pending_blank_ = false;
    at_line_start_ = true;
  }
  if (at_line_start_) {
    int levels = config_.indent + indent_;
    for (int i = 0; i < levels; ++i) {
      if (config_.use_spaces) {
        out_.append(static_cast<size_t>(config_.tab_width), ' ');
      } else {
        out_.push_back('\t');
      }
    }
    at_line_start_ = false;
    pending_blank_ = false;
  }
  if (pending_blank_) {
    out_.push_back(' ');
    pending_blank_ = false;
  }
  out_.append(s);
}

void Printer::WriteToken(Token t, std::string_view s) {
  if (!s.empty() && pending_newlines_ == 0 && !pending_blank_ &&
      MayCombine(last_tok_, s[0])) {
    pending_blank_ = true;
  }
  Write(s);
  last_tok_ = t;
}

void Printer::Newlines(int n) {
  pending_newlines_ = std::max(pending_newlines_, std::min(n, 2));
  pending_blank_ = false;
}

void Printer::Comments(const CommentGroup* g, bool line) {
  if (g == nullptr) return;
  for (size_t i = 0; i < g->list.size(); ++i) {
    const Comment* c = g->list[i];
    if (line) Blank();
    Write(c->text);
    last_tok_ = Token::kComment;
    if (line) continue;
    // A comment that follows another on the same source line (after a blank
    // or a lone carriage return) stays on that line: moved to the start of a
    // line, a "//line" comment would become a line directive.
    if (i + 1 < g->list.size() &&
        Line(g->list[i + 1]->slash) == Line(NodeEnd(c))) {
      Blank();
    } else {
      Newlines(1);
    }
  }
}

int Printer::NodeSize(const golang::Node* n, int max) {
  PrinterConfig cfg;
  Printer p(file_, cfg);
  p.depth_ = depth_;
  p.Node(n);
  std::string s = p.Take();
  if (s.size() > static_cast<size_t>(max) ||
      s.find('\n') != std::string::npos) {
    return max + 1;
  }
  return static_cast<int>(s.size());
}

void Printer::Expr1(const golang::Expr* x, int prec1, int depth) {
  DepthGuard guard(this);
  switch (x->kind) {
    case NodeKind::kBadExpr:
      Write("BadExpr");
      last_tok_ = Token::kIdent;
      return;
    case NodeKind::kIdent:
      WriteToken(Token::kIdent, static_cast<const Ident*>(x)->name);
      return;
    case NodeKind::kBasicLit: {
      auto* b = static_cast<const BasicLit*>(x);
      WriteToken(b->tok, b->value);
      return;
    }
    case NodeKind::kBinaryExpr: {
      auto* b = static_cast<const golang::BinaryExpr*>(x);
      BinaryExpr(b, prec1, std::max(depth, 1));
      return;
    }
    case NodeKind::kKeyValueExpr: {
      auto* kv = static_cast<const KeyValueExpr*>(x);
      Expr(kv->key);
      Tok(Token::kColon);
      Blank();
      Expr(kv->value);
      return;
    }
    case NodeKind::kStarExpr: {
      auto* s = static_cast<const StarExpr*>(x);
      if (kUnaryPrec < prec1) {
        Tok(Token::kLparen);
        Tok(Token::kMul);
        Expr(s->x);
        Tok(Token::kRparen);
      } else {
        Tok(Token::kMul);
        Expr(s->x);
      }
      return;
    }
    case NodeKind::kUnaryExpr: {
      auto* u = static_cast<const UnaryExpr*>(x);
      if (kUnaryPrec < prec1) {
        Tok(Token::kLparen);
        Expr(u);
        Tok(Token::kRparen);
      } else {
        Tok(u->op);
        if (u->op == Token::kRange) Blank();
        Expr1(u->x, kUnaryPrec, depth);
      }
      return;
    }
    case NodeKind::kFuncLit: {
      auto* f = static_cast<const FuncLit*>(x);
      size_t start = out_.size();
      Expr(f->type);
      FuncBody(out_.size() - start, f->body);
      return;
    }
    case NodeKind::kParenExpr: {
      auto* p = static_cast<const ParenExpr*>(x);
      if (As<ParenExpr>(p->x) != nullptr) {
        Expr0(p->x, depth);  // no second pair of parentheses
      } else {
        Tok(Token::kLparen);
        Expr0(p->x, ReduceDepth(depth));
        Tok(Token::kRparen);
      }
      return;
    }
    case NodeKind::kSelectorExpr: {
      auto* s = static_cast<const SelectorExpr*>(x);
      Expr1(s->x, kHighestPrec, depth);
      Tok(Token::kPeriod);
      if (Line(NodePos(s->sel)) > Line(NodeEnd(s->x)) &&
          Line(NodeEnd(s->x)) > 0) {
        Newlines(1);
        ++indent_;
        Expr(s->sel);
        --indent_;
      } else {
        Expr(s->sel);
      }
      return;
    }
    case NodeKind::kTypeAssertExpr: {
      auto* t = static_cast<const TypeAssertExpr*>(x);
      Expr1(t->x, kHighestPrec, depth);
      Tok(Token::kPeriod);
      Tok(Token::kLparen);
      if (t->type != nullptr) {
        Expr(t->type);
      } else {
        Tok(Token::kType);
      }
      Tok(Token::kRparen);
      return;
    }
    case NodeKind::kIndexExpr: {
      auto* ix = static_cast<const IndexExpr*>(x);
      Expr1(ix->x, kHighestPrec, 1);
      Tok(Token::kLbrack);
      Expr0(ix->index, depth + 1);
      Tok(Token::kRbrack);
      return;
    }
    case NodeKind::kIndexListExpr: {
      auto* ix = static_cast<const IndexListExpr*>(x);
      Expr1(ix->x, kHighestPrec, 1);
      Tok(Token::kLbrack);
      ExprList(ix->lbrack, ix->indices, depth + 1, ix->rbrack, false);
      Tok(Token::kRbrack);
      return;
    }
    case NodeKind::kSliceExpr: {
      auto* s = static_cast<const SliceExpr*>(x);
      Expr1(s->x, kHighestPrec, 1);
      Tok(Token::kLbrack);
      const golang::Expr* indices[3] = {s->low, s->high, s->max};
      int n = s->slice3 ? 3 : 2;
      bool blanks = false;
      if (depth <= 1) {
        int count = 0;
        bool binaries = false;
        for (int i = 0; i < n; ++i) {
          if (indices[i] != nullptr) {
            ++count;
            binaries = binaries || IsBinary(indices[i]);
          }
        }
        blanks = count > 1 && binaries;
      }
      for (int i = 0; i < n; ++i) {
        if (i > 0) {
          if (indices[i - 1] != nullptr && blanks) Blank();
          Tok(Token::kColon);
          if (indices[i] != nullptr && blanks) Blank();
        }
        if (indices[i] != nullptr) Expr0(indices[i], depth + 1);
      }
      Tok(Token::kRbrack);
      return;
    }
    case NodeKind::kCallExpr: {
      auto* c = static_cast<const CallExpr*>(x);
      if (c->args.size() > 1) ++depth;
      if (As<FuncType>(c->fun) != nullptr) {
        // A conversion to a function type needs parentheses.
        Tok(Token::kLparen);
        Expr1(c->fun, kHighestPrec, depth);
        Tok(Token::kRparen);
      } else {
        Expr1(c->fun, kHighestPrec, depth);
      }
      Tok(Token::kLparen);
      if (c->ellipsis != kNoPos) {
        ExprList(c->lparen, c->args, depth, c->ellipsis, false);
        Tok(Token::kEllipsis);
        if (c->rparen != kNoPos && Line(c->ellipsis) < Line(c->rparen)) {
          Tok(Token::kComma);
          Newlines(1);
        }
      } else {
        ExprList(c->lparen, c->args, depth, c->rparen, true);
      }
      Tok(Token::kRparen);
      return;
    }
    case NodeKind::kCompositeLit: {
      auto* c = static_cast<const CompositeLit*>(x);
      if (c->type != nullptr) Expr1(c->type, kHighestPrec, depth);
      Tok(Token::kLbrace);
      ExprList(c->lbrace, c->elts, 1, c->rbrace, true);
      Tok(Token::kRbrace);
      return;
    }
    case NodeKind::kEllipsis: {
      auto* e = static_cast<const Ellipsis*>(x);
      Tok(Token::kEllipsis);
      if (e->elt != nullptr) Expr(e->elt);
      return;
    }
    case NodeKind::kArrayType: {
      auto* a = static_cast<const ArrayType*>(x);
      Tok(Token::kLbrack);
      if (a->len != nullptr) Expr(a->len);
      Tok(Token::kRbrack);
      Expr(a->elt);
      return;
    }
    case NodeKind::kStructType: {
      auto* s = static_cast<const StructType*>(x);
      Tok(Token::kStruct);
      FieldListBody(s->fields, true);
      return;
    }
    case NodeKind::kFuncType: {
      Tok(Token::kFunc);
      Signature(static_cast<const FuncType*>(x));
      return;
    }
    case NodeKind::kInterfaceType: {
      auto* it = static_cast<const InterfaceType*>(x);
      Tok(Token::kInterface);
      FieldListBody(it->methods, false);
      return;
    }
    case NodeKind::kMapType: {
      auto* m = static_cast<const MapType*>(x);
      Tok(Token::kMap);
      Tok(Token::kLbrack);
      Expr(m->key);
      Tok(Token::kRbrack);
      Expr(m->value);
      return;
    }
    case NodeKind::kChanType: {
      auto* c = static_cast<const ChanType*>(x);
      if (c->dir == (kSend | kRecv)) {
        Tok(Token::kChan);
      } else if (c->dir == kRecv) {
        Tok(Token::kArrow);
        Tok(Token::kChan);
      } else {
        Tok(Token::kChan);
        Tok(Token::kArrow);
      }
      Blank();
      Expr(c->value);
      return;
    }
    default:
      throw TooDeep{};  // not an expression
  }
}

void Printer::BinaryExpr(const golang::BinaryExpr* x, int prec1, int depth) {
  int prec = Precedence(x->op);
  if (prec < prec1) {
    // Only a tree built by hand gets here: the parser keeps parentheses.
    Tok(Token::kLparen);
    Expr0(x, ReduceDepth(depth));
    Tok(Token::kRparen);
    return;
  }
  // The operators of one precedence down the left side share the depth;
  // they are printed in a loop so that a long chain does not nest calls.
  std::vector<const golang::BinaryExpr*> spine{x};
  for (;;) {
    auto* l = As<golang::BinaryExpr>(spine.back()->x);
    if (l == nullptr || Precedence(l->op) != prec) break;
    spine.push_back(l);
  }
  std::vector<int> cutoffs(spine.size());
  ChainFacts facts = WalkChain(spine.back());
  cutoffs.back() = CutoffOf(facts, depth);
  for (size_t i = spine.size() - 1; i-- > 0;) {
    AddOwnFacts(spine[i], facts);
    cutoffs[i] = CutoffOf(facts, depth);
  }
  const golang::Expr* leftmost = spine.back()->x;
  Expr1(leftmost, prec, depth + DiffPrec(leftmost, prec));
  for (size_t i = spine.size(); i-- > 0;) {
    const golang::BinaryExpr* e = spine[i];
    bool blank = prec < cutoffs[i];
    if (blank) Blank();
    int xline = Line(NodeEnd(e->x));
    int yline = Line(NodePos(e->y));
    Tok(e->op);
    bool indented = false;
    if (xline != yline && xline > 0 && yline > 0) {
      Newlines(yline - xline);
      ++indent_;
      indented = true;
      blank = false;
    }
    if (blank) Blank();
    Expr1(e->y, prec + 1, depth + 1);
    if (indented) --indent_;
  }
}

void Printer::ExprList(Pos open, const List<golang::Expr*>& list, int depth,
                       Pos close, bool comma_term) {
  if (list.empty()) return;
  int prev_line = Line(open);
  bool indented = false;
  for (size_t i = 0; i < list.size(); ++i) {
    const golang::Expr* x = list[i];
    int line = Line(NodePos(x));
    if (i > 0) Tok(Token::kComma);
    if (prev_line > 0 && line > prev_line) {
      Newlines(line - prev_line);
      if (!indented) {
        ++indent_;
        indented = true;
      }
    } else if (i > 0) {
      Blank();
    }
    Expr0(x, depth);
    prev_line = Line(NodeEnd(x));
  }
  if (comma_term && close != kNoPos && prev_line > 0 &&
      Line(close) > prev_line) {
    Tok(Token::kComma);
    Newlines(1);
  }
  if (indented) --indent_;
}

}  // namespace printer_internal

std::optional<std::string> PrintNode(const SourceFile& file, const Node* node,
                                     const PrinterConfig& config) {
  if (node == nullptr) return std::nullopt;
  printer_internal::Printer p(file, config);
  try {
    p.Node(node);
  } catch (const printer_internal::TooDeep&) {
    return std::nullopt;
  }
  return p.Take();
}

std::string FormatGoNode(const SourceFile& file, const Node* node) {
  PrinterConfig config;
  config.use_spaces = true;
  config.tab_width = 4;
  return PrintNode(file, node, config).value_or("");
}

}  // namespace vn::golang

// Expressions and expression lists: operator spacing by precedence, line
// breaks kept where the source has them, and key columns in lists of
// key-value pairs.
#include <cmath>

#include "core/golang/printer_internal.h"

namespace vn::golang::printer_internal {
namespace {

constexpr int kHighestPrec = 7;

// What decides the blanks around the operators of a binary expression:
// whether it mixes operators of precedence 4 and 5, and the highest
// precedence at which two operators would read as another token without
// a blank between them ("/*", "&&", "&^": 5; "++", "--": 4).
struct BinaryFacts {
  bool has4 = false;
  bool has5 = false;
  int max_problem = 0;

  void Merge(const BinaryFacts& o) {
    has4 = has4 || o.has4;
    has5 = has5 || o.has5;
    max_problem = std::max(max_problem, o.max_problem);
  }
};

BinaryFacts WalkBinary(const golang::BinaryExpr* e);

// The facts of e's own operator and of its right operand, which is walked
// when it binds tighter (at most five levels, by precedence).
BinaryFacts OwnFacts(const golang::BinaryExpr* e) {
  BinaryFacts f;
  int prec = Precedence(e->op);
  if (prec == 4) f.has4 = true;
  if (prec == 5) f.has5 = true;
  if (auto* r = As<golang::BinaryExpr>(e->y)) {
    if (Precedence(r->op) > prec) f.Merge(WalkBinary(r));
  } else if (As<StarExpr>(e->y) != nullptr) {
    if (e->op == Token::kQuo) f.max_problem = 5;
  } else if (auto* u = As<UnaryExpr>(e->y)) {
    Token a = e->op, b = u->op;
    if ((a == Token::kQuo && b == Token::kMul) ||
        (a == Token::kAnd && (b == Token::kAnd || b == Token::kXor))) {
      f.max_problem = 5;
    } else if ((a == Token::kAdd && b == Token::kAdd) ||
               (a == Token::kSub && b == Token::kSub)) {
      f.max_problem = std::max(f.max_problem, 4);
    }
  }
  return f;
}

// The facts of e and of the operators down its left side that bind at
// least as tightly, walked in a loop so that long chains cost no stack.
BinaryFacts WalkBinary(const golang::BinaryExpr* e) {
  BinaryFacts f;
  for (;;) {
    f.Merge(OwnFacts(e));
    auto* l = As<golang::BinaryExpr>(e->x);
    if (l == nullptr || Precedence(l->op) < Precedence(e->op)) return f;
    e = l;
  }
}

// The precedence from which operators are written with blanks around
// them: depth 1 is the normal layout, deeper levels are compact.
int CutoffOf(const BinaryFacts& f, int depth) {
  if (f.max_problem > 0) return f.max_problem + 1;
  if (f.has4 && f.has5) return depth == 1 ? 5 : 4;
  return depth == 1 ? 6 : 4;
}

int DiffPrec(const golang::Expr* x, int prec) {
  auto* b = As<golang::BinaryExpr>(x);
  return b == nullptr || prec != Precedence(b->op) ? 1 : 0;
}

int ReduceDepth(int depth) { return std::max(depth - 1, 1); }

bool IsBinary(const golang::Expr* x) {
  return As<golang::BinaryExpr>(x) != nullptr;
}

bool IsTypeName(const golang::Expr* x) {
  for (;;) {
    if (As<Ident>(x) != nullptr) return true;
    auto* s = As<golang::SelectorExpr>(x);
    if (s == nullptr) return false;
    x = s->x;
  }
}

}  // namespace

const golang::Expr* StripParens(const golang::Expr* x) {
  for (;;) {
    auto* px = As<ParenExpr>(x);
    if (px == nullptr) return x;
    // Parentheses stay around a composite literal whose type is a name
    // (unless other parentheses protect it).
    bool strip = true;
    Inspect(px->x, [&](const Node* n) {
      if (!strip) return false;
      if (n->kind == NodeKind::kParenExpr) return false;
      if (auto* c = As<CompositeLit>(n)) {
        if (IsTypeName(c->type)) strip = false;
        return false;
      }
      return true;
    });
    if (!strip) return x;
    x = px->x;
  }
}

const golang::Expr* StripParensAlways(const golang::Expr* x) {
  while (auto* p = As<ParenExpr>(x)) x = p->x;
  return x;
}

void Printer::IdentList(const List<Ident*>& list, bool indent) {
  std::vector<golang::Expr*> xs(list.begin(), list.end());
  ExprList(kNoPos,
           List<golang::Expr*>(xs.data(), static_cast<uint32_t>(xs.size())), 1,
           indent ? 0 : kNoIndent, kNoPos, false);
}

void Printer::ExprList(Pos pos0, const List<golang::Expr*>& list, int depth,
                       int mode, Pos next0, bool incomplete) {
  (void)incomplete;  // parsed trees are never filtered
  if (list.empty()) return;
  PrintPos prev = PosFor(pos0);
  PrintPos next = PosFor(next0);
  int line = LineFor(NodePos(list.front()));
  int end_line = LineFor(NodeEnd(list.back()));
  if (prev.IsValid() && prev.line == line && line == end_line) {
    // The whole list on one line.
    for (size_t i = 0; i < list.size(); ++i) {
      if (i > 0) {
        // The comma takes the position of the element after it, so that
        // comments before that element come after the comma.
        PrintPosition(NodePos(list[i]));
        PrintToken(Token::kComma);
        PrintWS(kBlank);
      }
      Expr0(list[i], depth);
    }
    return;
  }
  // The list spans lines: the source's line breaks guide the layout.
  WhiteSpace ws = (mode & kNoIndent) == 0 ? kIndent : kIgnore;
  // The first line break is a form feed: this section does not depend on
  // what came before.
  int prev_break = -1;  // the last element followed by a line break
  if (prev.IsValid() && prev.line < line && Linebreak(line, 0, ws, true) > 0) {
    ws = kIgnore;
    prev_break = 0;
  }
  // Whether consecutive lines align: by the size of each element (of its
  // key, for key-value pairs) against the geometric mean of the sizes
  // before it.
  int size = 0;
  double lnsum = 0;
  int count = 0;
  int prev_line = prev.line;
  for (size_t i = 0; i < list.size(); ++i) {
    const golang::Expr* x = list[i];
    line = LineFor(NodePos(x));
    bool use_ff = true;
    int prev_size = size;
    constexpr int kListInfinity = 1000000;
    size = NodeSize(x, kListInfinity);
    auto* pair = As<KeyValueExpr>(x);
    if (size <= kListInfinity && prev.IsValid() && next.IsValid()) {
      if (pair != nullptr) size = NodeSize(pair->key, kListInfinity);
    } else {
      size = 0;
    }
    if (prev_size > 0 && size > 0) {
      constexpr int kSmallSize = 40;
      if (count == 0 || (prev_size <= kSmallSize && size <= kSmallSize)) {
        use_ff = false;
      } else {
        constexpr double kRatio = 2.5;
        double geomean = std::exp(lnsum / count);
        double ratio = size / geomean;
        use_ff = kRatio * ratio <= 1 || kRatio <= ratio;
      }
    }
    bool needs_linebreak = 0 < prev_line && prev_line < line;
    if (i > 0) {
      if (!needs_linebreak) PrintPosition(NodePos(x));
      PrintToken(Token::kComma);
      bool needs_blank = true;
      if (needs_linebreak) {
        // Newlines keep comments aligned; a form feed breaks the alignment
        // when the sizes differ too much or several elements shared a line.
        int nbreaks = Linebreak(line, 0, ws,
                                use_ff || prev_break + 1 < static_cast<int>(i));
        if (nbreaks > 0) {
          ws = kIgnore;
          prev_break = static_cast<int>(i);
          needs_blank = false;
        }
        // A new section starts the mean afresh.
        if (nbreaks > 1) {
          lnsum = 0;
          count = 0;
        }
      }
      if (needs_blank) PrintWS(kBlank);
    }
    if (list.size() > 1 && pair != nullptr && size > 0 && needs_linebreak) {
      // A key-value pair on a line of its own that fits on it: the key
      // ends a column, so that the values of consecutive pairs align.
      Expr(pair->key);
      PrintPosition(pair->colon);
      PrintToken(Token::kColon);
      PrintWS(kVtab);
      Expr(pair->value);
    } else {
      Expr0(x, depth);
    }
    if (size > 0) {
      lnsum += std::log(static_cast<double>(size));
      ++count;
    }
    prev_line = LineFor(NodeEnd(x));
  }
  if ((mode & kCommaTerm) != 0 && next.IsValid() && pos_.line < next.line) {
    // The closing token on a later line: a trailing comma and a line break.
    PrintToken(Token::kComma);
    if (ws == kIgnore && (mode & kNoIndent) == 0) PrintWS(kUnindent);
    PrintWS(kFormfeed);
    return;
  }
  if (ws == kIgnore && (mode & kNoIndent) == 0) PrintWS(kUnindent);
}

bool Printer::PossibleSelectorExpr(const golang::Expr* x, int prec1,
                                   int depth) {
  if (auto* s = As<golang::SelectorExpr>(x)) {
    return SelectorExpr(s, depth, true);
  }
  Expr1(x, prec1, depth);
  return false;
}

bool Printer::SelectorExpr(const golang::SelectorExpr* x, int depth,
                           bool is_method) {
  Expr1(x->x, kHighestPrec, depth);
  PrintToken(Token::kPeriod);
  int line = LineFor(NodePos(x->sel));
  if (pos_.IsValid() && pos_.line < line) {
    // The selector on the next line, indented; for a method call the
    // indentation lasts to the end of the call.
    PrintWS(kIndent);
    PrintWS(kNewline);
    PrintPosition(NodePos(x->sel));
    PrintIdent(x->sel);
    if (!is_method) PrintWS(kUnindent);
    return true;
  }
  PrintPosition(NodePos(x->sel));
  PrintIdent(x->sel);
  return false;
}

void Printer::BinaryExpr(const golang::BinaryExpr* x, int prec1, int depth) {
  int prec = Precedence(x->op);
  if (prec < prec1) {
    // Only a tree built by hand gets here: the parser keeps parentheses.
    PrintToken(Token::kLparen);
    Expr0(x, ReduceDepth(depth));
    PrintToken(Token::kRparen);
    return;
  }
  // The operators down the left side are printed in a loop, each with the
  // precedence, depth and blanks the recursive layout gives it.
  struct Level {
    const golang::BinaryExpr* e;
    int prec;
    int depth;
    int cutoff;
  };
  std::vector<Level> spine{{x, prec, depth, 0}};
  for (;;) {
    const Level& top = spine.back();
    auto* l = As<golang::BinaryExpr>(top.e->x);
    if (l == nullptr || Precedence(l->op) < top.prec) break;
    spine.push_back(
        {l, Precedence(l->op), top.depth + DiffPrec(l, top.prec), 0});
  }
  BinaryFacts facts;
  for (size_t k = spine.size(); k-- > 0;) {
    facts.Merge(OwnFacts(spine[k].e));
    spine[k].cutoff = CutoffOf(facts, spine[k].depth);
  }
  const Level& bottom = spine.back();
  const golang::Expr* leftmost = bottom.e->x;
  Expr1(leftmost, bottom.prec, bottom.depth + DiffPrec(leftmost, bottom.prec));
  for (size_t k = spine.size(); k-- > 0;) {
    const Level& lv = spine[k];
    bool print_blank = lv.prec < lv.cutoff;
    WhiteSpace ws = kIndent;
    if (print_blank) PrintWS(kBlank);
    int xline = pos_.line;  // the operator may go on the next line
    int yline = LineFor(NodePos(lv.e->y));
    PrintPosition(lv.e->op_pos);
    PrintToken(lv.e->op);
    if (xline != yline && xline > 0 && yline > 0) {
      // At least one line break, and a blank line of the source kept.
      if (Linebreak(yline, 1, ws, true) > 0) {
        ws = kIgnore;
        print_blank = false;
      }
    }
    if (print_blank) PrintWS(kBlank);
    Expr1(lv.e->y, lv.prec + 1, lv.depth + 1);
    if (ws == kIgnore) PrintWS(kUnindent);
  }
}

void Printer::PrintKeyValue(const KeyValueExpr* x) {
  Expr(x->key);
  PrintPosition(x->colon);
  PrintToken(Token::kColon);
  PrintWS(kBlank);
  Expr(x->value);
}

void Printer::PrintUnary(const golang::Expr* expr, int prec1, int depth) {
  const bool wrapped = kUnaryPrec < prec1;
  if (auto* star = As<StarExpr>(expr)) {
    if (wrapped) PrintToken(Token::kLparen);
    PrintToken(Token::kMul);
    Expr(star->x);
    if (wrapped) PrintToken(Token::kRparen);
    return;
  }
  auto* x = static_cast<const UnaryExpr*>(expr);
  if (wrapped) {
    PrintToken(Token::kLparen);
    Expr(x);
    PrintToken(Token::kRparen);
    return;
  }
  PrintToken(x->op);
  if (x->op == Token::kRange) PrintWS(kBlank);
  Expr1(x->x, kUnaryPrec, depth);
}

void Printer::PrintFuncLit(const FuncLit* x) {
  PrintPosition(NodePos(x->type));
  PrintToken(Token::kFunc);
  // The header's width counts from the "func" keyword.
  int start_col = out_.column - 4;
  Signature(x->type);
  FuncBody(DistanceFrom(NodePos(x->type), start_col), kBlank, x->body);
}

void Printer::PrintParen(const ParenExpr* x, int depth) {
  if (As<ParenExpr>(x->x) != nullptr) {
    // No second pair of parentheses.
    Expr0(x->x, depth);
    return;
  }
  PrintToken(Token::kLparen);
  Expr0(x->x, ReduceDepth(depth));  // parentheses undo one level
  PrintPosition(x->rparen);
  PrintToken(Token::kRparen);
}

void Printer::PrintTypeAssert(const TypeAssertExpr* x, int depth) {
  Expr1(x->x, kHighestPrec, depth);
  PrintToken(Token::kPeriod);
  PrintPosition(x->lparen);
  PrintToken(Token::kLparen);
  if (x->type != nullptr) {
    Expr(x->type);
  } else {
    PrintToken(Token::kType);
  }
  PrintPosition(x->rparen);
  PrintToken(Token::kRparen);
}

void Printer::PrintIndex(const golang::Expr* expr, int depth) {
  if (auto* x = As<IndexExpr>(expr)) {
    Expr1(x->x, kHighestPrec, 1);
    PrintPosition(x->lbrack);
    PrintToken(Token::kLbrack);
    Expr0(x->index, depth + 1);
    PrintPosition(x->rbrack);
    PrintToken(Token::kRbrack);
    return;
  }
  auto* x = static_cast<const IndexListExpr*>(expr);
  Expr1(x->x, kHighestPrec, 1);
  PrintPosition(x->lbrack);
  PrintToken(Token::kLbrack);
  ExprList(x->lbrack, x->indices, depth + 1, kCommaTerm, x->rbrack, false);
  PrintPosition(x->rbrack);
  PrintToken(Token::kRbrack);
}

void Printer::PrintSlice(const SliceExpr* x, int depth) {
  Expr1(x->x, kHighestPrec, 1);
  PrintPosition(x->lbrack);
  PrintToken(Token::kLbrack);
  const golang::Expr* indices[3] = {x->low, x->high, x->max};
  size_t n = x->max != nullptr ? 3 : 2;
  // Blanks around the colons when several indices include a binary
  // expression (in the normal layout only).
  bool blanks = false;
  if (depth <= 1) {
    int count = 0;
    bool binaries = false;
    for (size_t i = 0; i < n; ++i) {
      if (indices[i] != nullptr) {
        ++count;
        binaries = binaries || IsBinary(indices[i]);
      }
    }
    blanks = count > 1 && binaries;
  }
  for (size_t i = 0; i < n; ++i) {
    if (i > 0) {
      if (indices[i - 1] != nullptr && blanks) PrintWS(kBlank);
      PrintToken(Token::kColon);
      if (indices[i] != nullptr && blanks) PrintWS(kBlank);
    }
    if (indices[i] != nullptr) Expr0(indices[i], depth + 1);
  }
  PrintPosition(x->rbrack);
  PrintToken(Token::kRbrack);
}

void Printer::PrintCall(const CallExpr* x, int depth) {
  if (x->args.size() > 1) ++depth;
  bool indented;
  if (As<FuncType>(x->fun) != nullptr) {
    // A conversion to a function type needs parentheses.
    PrintToken(Token::kLparen);
    indented = PossibleSelectorExpr(x->fun, kHighestPrec, depth);
    PrintToken(Token::kRparen);
  } else {
    indented = PossibleSelectorExpr(x->fun, kHighestPrec, depth);
  }
  PrintPosition(x->lparen);
  PrintToken(Token::kLparen);
  if (x->ellipsis != kNoPos) {
    ExprList(x->lparen, x->args, depth, 0, x->ellipsis, false);
    PrintPosition(x->ellipsis);
    PrintToken(Token::kEllipsis);
    if (x->rparen != kNoPos && LineFor(x->ellipsis) < LineFor(x->rparen)) {
      PrintToken(Token::kComma);
      PrintWS(kFormfeed);
    }
  } else {
    ExprList(x->lparen, x->args, depth, kCommaTerm, x->rparen, false);
  }
  PrintPosition(x->rparen);
  PrintToken(Token::kRparen);
  if (indented) PrintWS(kUnindent);
}

void Printer::PrintCompositeLit(const CompositeLit* x, int depth) {
  if (x->type != nullptr) Expr1(x->type, kHighestPrec, depth);
  ++level_;
  PrintPosition(x->lbrace);
  PrintToken(Token::kLbrace);
  ExprList(x->lbrace, x->elts, 1, kCommaTerm, x->rbrace, x->incomplete);
  // No line break after a /*-style comment before the closing brace
  // (without a trailing comma it could break the code), and no blank
  // unless the literal is empty.
  int mode = kNoExtraLinebreak;
  if (!x->elts.empty()) mode |= kNoExtraBlank;
  // The indentation lets lone comments before the brace indent.
  PrintWS(kIndent);
  PrintWS(kUnindent);
  PrintMode(mode);
  PrintPosition(x->rbrace);
  PrintToken(Token::kRbrace);
  PrintMode(mode);
  --level_;
}

void Printer::PrintTypeLiteral(const golang::Expr* expr) {
  switch (expr->kind) {
    case NodeKind::kArrayType: {
      auto* x = static_cast<const ArrayType*>(expr);
      PrintToken(Token::kLbrack);
      if (x->len != nullptr) Expr(x->len);
      PrintToken(Token::kRbrack);
      Expr(x->elt);
      return;
    }
    case NodeKind::kStructType: {
      auto* x = static_cast<const StructType*>(expr);
      PrintToken(Token::kStruct);
      FieldListBody(x->fields, true, x->incomplete);
      return;
    }
    case NodeKind::kFuncType:
      PrintToken(Token::kFunc);
      Signature(static_cast<const FuncType*>(expr));
      return;
    case NodeKind::kInterfaceType: {
      auto* x = static_cast<const InterfaceType*>(expr);
      PrintToken(Token::kInterface);
      FieldListBody(x->methods, false, x->incomplete);
      return;
    }
    case NodeKind::kMapType: {
      auto* x = static_cast<const MapType*>(expr);
      PrintToken(Token::kMap);
      PrintToken(Token::kLbrack);
      Expr(x->key);
      PrintToken(Token::kRbrack);
      Expr(x->value);
      return;
    }
    case NodeKind::kChanType:
      PrintChanType(static_cast<const ChanType*>(expr));
      return;
    default:
      throw TooDeep{};  // not a type literal
  }
}

void Printer::PrintChanType(const ChanType* x) {
  if (x->dir == (kSend | kRecv)) {
    PrintToken(Token::kChan);
  } else if (x->dir == kRecv) {
    PrintToken(Token::kArrow);
    PrintToken(Token::kChan);
  } else {
    PrintToken(Token::kChan);
    PrintPosition(x->arrow);
    PrintToken(Token::kArrow);
  }
  PrintWS(kBlank);
  Expr(x->value);
}

void Printer::Expr1(const golang::Expr* expr, int prec1, int depth) {
  DepthGuard guard(this);
  PrintPosition(NodePos(expr));
  switch (expr->kind) {
    case NodeKind::kBadExpr:
      PrintText("BadExpr");
      return;
    case NodeKind::kIdent:
      PrintIdent(static_cast<const Ident*>(expr));
      return;
    case NodeKind::kBasicLit:
      PrintLit(static_cast<const BasicLit*>(expr));
      return;
    case NodeKind::kBinaryExpr:
      BinaryExpr(static_cast<const golang::BinaryExpr*>(expr), prec1,
                 std::max(depth, 1));
      return;
    case NodeKind::kKeyValueExpr:
      PrintKeyValue(static_cast<const KeyValueExpr*>(expr));
      return;
    case NodeKind::kStarExpr:
    case NodeKind::kUnaryExpr:
      PrintUnary(expr, prec1, depth);
      return;
    case NodeKind::kFuncLit:
      PrintFuncLit(static_cast<const FuncLit*>(expr));
      return;
    case NodeKind::kParenExpr:
      PrintParen(static_cast<const ParenExpr*>(expr), depth);
      return;
    case NodeKind::kSelectorExpr:
      SelectorExpr(static_cast<const golang::SelectorExpr*>(expr), depth,
                   false);
      return;
    case NodeKind::kTypeAssertExpr:
      PrintTypeAssert(static_cast<const TypeAssertExpr*>(expr), depth);
      return;
    case NodeKind::kIndexExpr:
    case NodeKind::kIndexListExpr:
      PrintIndex(expr, depth);
      return;
    case NodeKind::kSliceExpr:
      PrintSlice(static_cast<const SliceExpr*>(expr), depth);
      return;
    case NodeKind::kCallExpr:
      PrintCall(static_cast<const CallExpr*>(expr), depth);
      return;
    case NodeKind::kCompositeLit:
      PrintCompositeLit(static_cast<const CompositeLit*>(expr), depth);
      return;
    case NodeKind::kEllipsis: {
      auto* x = static_cast<const Ellipsis*>(expr);
      PrintToken(Token::kEllipsis);
      if (x->elt != nullptr) Expr(x->elt);
      return;
    }
    default:
      PrintTypeLiteral(expr);  // throws on anything but an expression
  }
}

}  // namespace vn::golang::printer_internal

// Expressions: operands, suffixes, unary and binary operators, composite
// literals.
#include <array>
#include <vector>

#include "core/golang/parser_internal.h"

namespace vn::golang::parser_internal {

// Falls back to TryIdentOrType because a type can begin an expression, as in []int{1} or a
// conversion. When nothing fits, the tokens up to the next statement start are skipped and covered
// by a BadExpr, so the result is not null.
Expr* Parser::ParseOperand() {
  switch (tok_) {
    case Token::kIdent:
      return ParseIdent();
    case Token::kInt:
    case Token::kFloat:
    case Token::kImag:
    case Token::kChar:
    case Token::kString: {
      BasicLit* b = New<BasicLit>();
      b->value_pos = pos_;
      b->tok = tok_;
      b->value = lit_;
      Next();
      return b;
    }
    case Token::kLparen: {
      ParenExpr* p = New<ParenExpr>();
      p->lparen = pos_;
      Next();
      // Brackets of each kind raise the level, so a "{" inside them can open a composite literal
      // even in a control clause, where the level is negative: from -1 it becomes 0 here.
      ++expr_lev_;
      p->x = ParseRhsOrType();  // types may be parenthesized
      --expr_lev_;
      p->rparen = Expect(Token::kRparen);
      return p;
    }
    case Token::kFunc:
      return ParseFuncTypeOrLit();
    default:
      break;
  }
  if (Expr* typ = TryIdentOrType()) return typ;
  Pos pos = pos_;
  ErrorExpected(pos, "operand");
  Advance(kStmtStart);
  return NewBadExpr(pos, pos_);
}

Expr* Parser::ParseSelector(Expr* x) {
  SelectorExpr* s = New<SelectorExpr>();
  s->x = x;
  s->sel = ParseIdent();
  return s;
}

Expr* Parser::ParseTypeAssertion(Expr* x) {
  TypeAssertExpr* t = New<TypeAssertExpr>();
  t->x = x;
  t->lparen = Expect(Token::kLparen);
  if (tok_ == Token::kType) {
    // The type is left unset, which is how the tree marks this form.
    Next();  // x.(type): only valid in a type switch
  } else {
    t->type = ParseType();
  }
  t->rparen = Expect(Token::kRparen);
  return t;
}

// The token after the first element decides the form: ":" makes a slice, "," an instantiation with
// several types, anything else a plain index. The first element may therefore be a type, while
// those after a colon must be values.
Expr* Parser::ParseIndexOrSliceOrInstance(Expr* x) {
  Pos lbrack = Expect(Token::kLbrack);
  if (tok_ == Token::kRbrack) {
    // An empty index is accepted with a complaint.
    ErrorExpected(pos_, "operand");
    Pos rbrack = pos_;
    Next();
    IndexExpr* ix = New<IndexExpr>();
    ix->x = x;
    ix->lbrack = lbrack;
    // An empty-width BadExpr keeps the index non-null.
    ix->index = NewBadExpr(rbrack, rbrack);
    ix->rbrack = rbrack;
    return ix;
  }
  ++expr_lev_;
  std::array<Expr*, 3> index{};
  std::array<Pos, 2> colons{};
  std::vector<Expr*> args;
  if (tok_ != Token::kColon) index[0] = ParseRhsOrType();
  int ncolons = 0;
  if (tok_ == Token::kColon) {
    while (tok_ == Token::kColon && ncolons < 2) {
      // The count goes up before the operand is read, so it indexes the operand after the colon:
      // x[:5] leaves index[0] null and puts 5 in index[1]. A third colon ends the loop and is
      // reported by Expect below.
      colons[ncolons++] = pos_;
      Next();
      if (tok_ != Token::kColon && tok_ != Token::kRbrack &&
          tok_ != Token::kEOF) {
        index[ncolons] = ParseRhs();
      }
    }
  } else if (tok_ == Token::kComma) {
    args.push_back(index[0]);
    while (tok_ == Token::kComma) {
      Next();
      if (tok_ != Token::kRbrack && tok_ != Token::kEOF) {
        args.push_back(ParseType());
      }
    }
  }
  --expr_lev_;
  Pos rbrack = Expect(Token::kRbrack);
  if (ncolons > 0) {
    SliceExpr* s = New<SliceExpr>();
    s->x = x;
    s->lbrack = lbrack;
    s->rbrack = rbrack;
    // Bounds may be missing in x[:] or x[a:], but with two colons only the first may: x[a::c] gets
    // a BadExpr spanning the gap between the colons.
    if (ncolons == 2) {
      s->slice3 = true;
      if (index[1] == nullptr) {
        Error(colons[0], "2nd index required in 3-index slice");
        index[1] = NewBadExpr(colons[0] + 1, colons[1]);
      }
      if (index[2] == nullptr) {
        Error(colons[1], "3rd index required in 3-index slice");
        index[2] = NewBadExpr(colons[1] + 1, rbrack);
      }
    }
    s->low = index[0];
    s->high = index[1];
    s->max = index[2];
    return s;
  }
  if (args.empty()) {
    IndexExpr* ix = New<IndexExpr>();
    ix->x = x;
    ix->lbrack = lbrack;
    ix->index = index[0];
    ix->rbrack = rbrack;
    return ix;
  }
  return PackIndexExpr(x, lbrack, args, rbrack);
}

CallExpr* Parser::ParseCallOrConversion(Expr* fun) {
  CallExpr* c = New<CallExpr>();
  c->fun = fun;
  c->lparen = Expect(Token::kLparen);
  ++expr_lev_;
  std::vector<Expr*> list;
  // Nothing may follow "..." but an optional comma: in f(a..., b) the loop ends before b, and
  // ExpectClosing reports it.
  while (tok_ != Token::kRparen && tok_ != Token::kEOF &&
         c->ellipsis == kNoPos) {
    list.push_back(ParseRhsOrType());  // make(T, n) takes a type
    if (tok_ == Token::kEllipsis) {
      c->ellipsis = pos_;
      Next();
    }
    if (!AtComma("argument list", Token::kRparen)) break;
    Next();
  }
  --expr_lev_;
  c->rparen = ExpectClosing(Token::kRparen, "argument list");
  c->args = Copy(list);
  return c;
}

// A bare "{" is an element whose type is elided, as the inner braces of [][]int{{1, 2}}; its
// literal has a null type.
Expr* Parser::ParseValue() {
  if (tok_ == Token::kLbrace) return ParseLiteralValue(nullptr);
  return CheckExpr(ParseExpr());
}

// The key is read as a value first, since only the ":" after it tells a key from a plain element.
Expr* Parser::ParseElement() {
  Expr* x = ParseValue();
  if (tok_ == Token::kColon) {
    KeyValueExpr* kv = New<KeyValueExpr>();
    kv->key = x;
    kv->colon = pos_;
    Next();
    kv->value = ParseValue();
    return kv;
  }
  return x;
}

Expr* Parser::ParseLiteralValue(Expr* type) {
  Nest nest(this);
  CompositeLit* c = New<CompositeLit>();
  c->type = type;
  c->lbrace = Expect(Token::kLbrace);
  std::vector<Expr*> elts;
  ++expr_lev_;
  while (tok_ != Token::kRbrace && tok_ != Token::kEOF) {
    elts.push_back(ParseElement());
    if (!AtComma("composite literal", Token::kRbrace)) break;
    Next();
  }
  --expr_lev_;
  c->rbrace = ExpectClosing(Token::kRbrace, "composite literal");
  c->elts = Copy(elts);
  return c;
}

// Looks through parentheses to judge x but returns x with them. StarExpr passes because *p may be
// a dereference as well as a pointer type. A conversion such as []int(y) passes too, being a
// CallExpr by the time it is checked.
Expr* Parser::CheckExpr(Expr* x) {
  switch (Unparen(x)->kind) {
    case NodeKind::kBadExpr:
    case NodeKind::kIdent:
    case NodeKind::kBasicLit:
    case NodeKind::kFuncLit:
    case NodeKind::kCompositeLit:
    case NodeKind::kSelectorExpr:
    case NodeKind::kIndexExpr:
    case NodeKind::kIndexListExpr:
    case NodeKind::kSliceExpr:
    case NodeKind::kTypeAssertExpr:
    case NodeKind::kCallExpr:
    case NodeKind::kStarExpr:
    case NodeKind::kUnaryExpr:
    case NodeKind::kBinaryExpr:
      return x;
    default:
      // A type where a value belongs. (The operands of binary operators are
      // left alone: "P *C" opens a type parameter list.)
      ErrorExpected(NodePos(x), "expression");
      return NewBadExpr(NodePos(x), SafePos(NodeEnd(x)));
  }
}

// Lets types through except [...]T, whose length only a literal can supply. ParsePrimaryExpr does
// not call this before "{", so [...]int{1} is accepted.
Expr* Parser::CheckExprOrType(Expr* x) {
  if (auto* a = As<ArrayType>(Unparen(x))) {
    if (auto* len = As<Ellipsis>(a->len)) {
      Error(len->ellipsis, "expected array length, found '...'");
      return NewBadExpr(NodePos(x), SafePos(NodeEnd(x)));
    }
  }
  return x;
}

// Each suffix wraps what was read so far, so a.b[i](c) becomes a call of an index of a selector. A
// caller that has already read the operand passes it as x, as ParseTypeSpec does with a name.
Expr* Parser::ParsePrimaryExpr(Expr* x) {
  if (x == nullptr) x = ParseOperand();
  for (;;) {
    switch (tok_) {
      case Token::kPeriod:
        Next();
        if (tok_ == Token::kIdent) {
          x = ParseSelector(CheckExprOrType(x));
        } else if (tok_ == Token::kLparen) {
          x = ParseTypeAssertion(CheckExpr(x));
        } else {
          Pos pos = pos_;
          ErrorExpected(pos, "selector or type assertion");
          // A "}" is left in place, as it most likely closes the enclosing block.
          if (tok_ != Token::kRbrace) Next();  // make progress
          SelectorExpr* s = New<SelectorExpr>();
          s->x = x;
          s->sel = NewIdent(pos, "_");
          x = s;
        }
        break;
      case Token::kLbrack:
        x = ParseIndexOrSliceOrInstance(CheckExpr(x));
        break;
      case Token::kLparen:
        x = ParseCallOrConversion(CheckExprOrType(x));
        break;
      case Token::kLbrace: {
        // A composite literal, or the block of a control clause.
        Expr* t = Unparen(x);
        // In "if x == T {" the name T may precede a block, so a negative level ends the expression
        // there. Array, struct and map types are no values by themselves, so their "{" opens a
        // literal at any level. Other kinds, such as calls, cannot be a literal's type.
        switch (t->kind) {
          case NodeKind::kBadExpr:
          case NodeKind::kIdent:
          case NodeKind::kSelectorExpr:
          case NodeKind::kIndexExpr:
          case NodeKind::kIndexListExpr:
            if (expr_lev_ < 0) return x;
            break;
          case NodeKind::kArrayType:
          case NodeKind::kStructType:
          case NodeKind::kMapType:
            break;
          default:
            return x;
        }
        if (t != x) {
          Error(NodePos(t), "cannot parenthesize type in composite literal");
        }
        x = ParseLiteralValue(x);
        break;
      }
      default:
        return x;
    }
  }
}

// Prefix operators recurse, so the innermost applies first, and suffixes bind tighter because the
// operand comes from ParsePrimaryExpr: -a.b negates a.b.
Expr* Parser::ParseUnaryExpr() {
  Nest nest(this);
  switch (tok_) {
    case Token::kAdd:
    case Token::kSub:
    case Token::kNot:
    case Token::kXor:
    case Token::kAnd:
    case Token::kTilde: {
      UnaryExpr* u = New<UnaryExpr>();
      u->op_pos = pos_;
      u->op = tok_;
      Next();
      u->x = CheckExpr(ParseUnaryExpr());
      return u;
    }
    case Token::kArrow: {
      // A channel type or a receive.
      Pos arrow = pos_;
      Next();
      Expr* x = ParseUnaryExpr();
      if (ChanType* typ = As<ChanType>(x)) {
        // <-chan T: the arrow belongs to the channel type; re-associate it
        // down the chain of "chan<-" types.
        uint8_t dir = kSend;
        // Each step gives the current type the pending arrow and carries its own arrow to the next
        // type inside. So <-chan<- chan int, first read as an arrow before chan<- (chan int),
        // becomes <-chan (<-chan int).
        while (typ != nullptr && dir == kSend) {
          if (typ->dir == kRecv) ErrorExpected(typ->arrow, "'chan'");
          Pos prev_arrow = typ->arrow;
          typ->begin = arrow;
          typ->arrow = arrow;
          arrow = prev_arrow;
          dir = typ->dir;
          typ->dir = kRecv;
          typ = As<ChanType>(typ->value);
        }
        // The last arrow moved inward found no channel type to take it, as in <-chan<- int.
        if (dir == kSend) ErrorExpected(arrow, "channel type");
        return x;
      }
      UnaryExpr* u = New<UnaryExpr>();
      u->op_pos = arrow;
      u->op = Token::kArrow;
      u->x = CheckExpr(x);
      return u;
    }
    case Token::kMul: {
      StarExpr* s = New<StarExpr>();
      s->star = pos_;
      Next();
      // The operand may be a type, as in *[]int, so CheckExpr would be too strict.
      s->x = CheckExprOrType(ParseUnaryExpr());
      return s;
    }
    default:
      return ParsePrimaryExpr(nullptr);
  }
}

// Precedence climbing: takes operators binding at least as tightly as prec1 and leaves looser ones
// to the caller.
Expr* Parser::ParseBinaryExpr(Expr* x, int prec1) {
  if (x == nullptr) x = ParseUnaryExpr();
  for (;;) {
    Token op = tok_;
    // "=" in an expression is most likely a mistyped "==".
    if (in_rhs_ && op == Token::kAssign) op = Token::kEql;
    int oprec = Precedence(op);
    if (oprec < prec1) return x;
    BinaryExpr* b = New<BinaryExpr>();
    // When "=" was read as "==", the token still differs from op, so Expect reports the mistake
    // and steps over it.
    b->op_pos = Expect(op);
    b->op = op;
    // One level higher makes equal operators group to the left: in a - b - c the right operand
    // stops at the second "-", giving (a - b) - c, while in a + b * c it takes b * c.
    Expr* y = ParseBinaryExpr(nullptr, oprec + 1);
    b->x = x;
    b->y = y;
    x = b;
  }
}

Expr* Parser::ParseRhs() {
  bool old = in_rhs_;
  in_rhs_ = true;
  Expr* x = CheckExpr(ParseExpr());
  in_rhs_ = old;
  return x;
}

// Differs from ParseRhs only in letting types through, for places such as call arguments and
// parentheses where either may stand.
Expr* Parser::ParseRhsOrType() {
  bool old = in_rhs_;
  in_rhs_ = true;
  Expr* x = CheckExprOrType(ParseExpr());
  in_rhs_ = old;
  return x;
}

}  // namespace vn::golang::parser_internal

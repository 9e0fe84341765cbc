// Blocks and statements.
#include <fmt/format.h>

#include <vector>

#include "core/golang/parser_internal.h"

namespace vn::golang::parser_internal {

// Leaves the token that ended the list for the caller, which serves blocks as well as switch and
// select clauses. "}" has to be among the stops: ParseStmt returns an empty statement there
// without taking the token, so the loop would not end. A stray "case" in a plain block also ends
// the list, and ParseBody then finds it where "}" belongs.
std::vector<Stmt*> Parser::ParseStmtList() {
  std::vector<Stmt*> list;
  while (tok_ != Token::kCase && tok_ != Token::kDefault &&
         tok_ != Token::kRbrace && tok_ != Token::kEOF) {
    list.push_back(ParseStmt());
  }
  return list;
}

// Does not take the semicolon after "}". The callers decide on that, since an if body may be
// followed by else and a function literal by the rest of its expression.
BlockStmt* Parser::ParseBody() {
  BlockStmt* b = New<BlockStmt>();
  b->lbrace = Expect(Token::kLbrace);
  b->list = Copy(ParseStmtList());
  b->rbrace = Expect2(Token::kRbrace);
  return b;
}

BlockStmt* Parser::ParseBlockStmt() { return ParseBody(); }

Expr* Parser::ParseFuncTypeOrLit() {
  FuncType* typ = ParseFuncType();
  if (tok_ != Token::kLbrace) return typ;
  // Inside a control clause the level is -1, and the body is not part of that clause. Adding one
  // brings it to 0, so the statements in the body are parsed as they are elsewhere.
  ++expr_lev_;
  BlockStmt* body = ParseBody();
  --expr_lev_;
  FuncLit* f = New<FuncLit>();
  f->type = typ;
  f->body = body;
  return f;
}

// Reads an expression list first and lets the token after it decide the kind of statement. The
// closing semicolon is left to the caller, except after a label, whose inner statement takes its
// own. is_range may be null; otherwise it is cleared first, so it is valid on each return path.
Stmt* Parser::ParseSimpleStmt(SimpleMode mode, bool* is_range) {
  if (is_range != nullptr) *is_range = false;
  std::vector<Expr*> x = ParseList(false);
  switch (tok_) {
    case Token::kDefine:
    case Token::kAssign:
    case Token::kAddAssign:
    case Token::kSubAssign:
    case Token::kMulAssign:
    case Token::kQuoAssign:
    case Token::kRemAssign:
    case Token::kAndAssign:
    case Token::kOrAssign:
    case Token::kXorAssign:
    case Token::kShlAssign:
    case Token::kShrAssign:
    case Token::kAndNotAssign: {
      AssignStmt* as = New<AssignStmt>();
      as->tok_pos = pos_;
      as->tok = tok_;
      Next();
      std::vector<Expr*> y;
      // "k, v := range m" becomes an assignment with k and v on the left and one unary range node
      // on the right, which ParseForStmt takes apart again. After an operator such as += the word
      // range is not accepted and goes to ParseList like any other token.
      if (mode == SimpleMode::kRangeOk && tok_ == Token::kRange &&
          (as->tok == Token::kDefine || as->tok == Token::kAssign)) {
        UnaryExpr* r = New<UnaryExpr>();
        r->op_pos = pos_;
        r->op = Token::kRange;
        Next();
        r->x = ParseRhs();
        y.push_back(r);
        if (is_range != nullptr) *is_range = true;
      } else {
        y = ParseList(true);
      }
      as->lhs = Copy(x);
      as->rhs = Copy(y);
      // Checked once the node is complete, so "a.b := 1" is reported and still yields an
      // assignment.
      if (as->tok == Token::kDefine) CheckAssignStmt(as);
      return as;
    }
    default:
      break;
  }
  // From here on just one expression fits. "a, b++" is reported at a, and the statement is then
  // built from a alone.
  if (x.size() > 1) ErrorExpected(NodePos(x[0]), "1 expression");
  switch (tok_) {
    case Token::kColon: {
      Pos colon = pos_;
      Next();
      // The colon is already consumed, so parsing goes on after it even when the label is refused.
      // A label has to be a bare identifier: "a.b:" is an error in each mode.
      if (Ident* label = As<Ident>(x[0]);
          label != nullptr && mode == SimpleMode::kLabelOk) {
        LabeledStmt* ls = New<LabeledStmt>();
        ls->label = label;
        ls->colon = colon;
        // Goes back through ParseStmt, so "a: b: f()" nests one labeled statement in another and
        // each label counts as a nesting level.
        ls->stmt = ParseStmt();
        return ls;
      }
      Error(colon, "illegal label declaration");
      BadStmt* b = New<BadStmt>();
      b->from = NodePos(x[0]);
      // The range runs from the start of the expression to just past the colon.
      b->to = colon + 1;
      return b;
    }
    case Token::kArrow: {
      SendStmt* s = New<SendStmt>();
      s->chan = x[0];
      s->arrow = pos_;
      Next();
      s->value = ParseRhs();
      return s;
    }
    case Token::kInc:
    case Token::kDec: {
      IncDecStmt* s = New<IncDecStmt>();
      s->x = x[0];
      s->tok_pos = pos_;
      s->tok = tok_;
      Next();
      return s;
    }
    default: {
      ExprStmt* s = New<ExprStmt>();
      s->x = x[0];
      return s;
    }
  }
}

// Reports each left side that is not an identifier and changes nothing. "a, b.c, d[0] := ..."
// gives two errors, for b.c and d[0].
void Parser::CheckAssignStmt(const AssignStmt* as) {
  for (const Expr* x : as->lhs) {
    if (As<Ident>(x) == nullptr) {
      ErrorExpected(NodePos(x), "identifier on left side of :=");
    }
  }
}

// Returns null when the operand is not a call, after reporting it at the end of the expression,
// where the "(" is missing: "go f" is marked after f. A BadExpr gets no second message.
CallExpr* Parser::ParseCallExpr(std::string_view call_type) {
  Expr* x = ParseRhsOrType();
  if (CallExpr* call = As<CallExpr>(x)) return call;
  if (As<BadExpr>(x) == nullptr) {
    Error(SafePos(NodeEnd(x)),
          fmt::format("function must be invoked in {} statement", call_type));
  }
  return nullptr;
}

Stmt* Parser::ParseGoStmt() {
  Pos pos = Expect(Token::kGo);
  CallExpr* call = ParseCallExpr("go");
  // Taken before the null check, so the semicolon is dealt with on both paths.
  ExpectSemi();
  if (call == nullptr) {
    BadStmt* b = New<BadStmt>();
    b->from = pos;
    // Two is the length of "go", so the bad statement covers just the keyword.
    b->to = pos + 2;
    return b;
  }
  GoStmt* s = New<GoStmt>();
  s->go = pos;
  s->call = call;
  return s;
}

Stmt* Parser::ParseDeferStmt() {
  Pos pos = Expect(Token::kDefer);
  CallExpr* call = ParseCallExpr("defer");
  ExpectSemi();
  if (call == nullptr) {
    BadStmt* b = New<BadStmt>();
    b->from = pos;
    // Five is the length of "defer".
    b->to = pos + 5;
    return b;
  }
  DeferStmt* s = New<DeferStmt>();
  s->defer = pos;
  s->call = call;
  return s;
}

Stmt* Parser::ParseReturnStmt() {
  ReturnStmt* s = New<ReturnStmt>();
  s->return_pos = Expect(Token::kReturn);
  // A bare return is recognized by what follows it. "}" counts as well, because in "{ return }" no
  // semicolon stands between them.
  if (tok_ != Token::kSemicolon && tok_ != Token::kRbrace) {
    s->results = Copy(ParseList(true));
  }
  ExpectSemi();
  return s;
}

Stmt* Parser::ParseBranchStmt(Token tok) {
  BranchStmt* s = New<BranchStmt>();
  s->tok_pos = Expect(tok);
  s->tok = tok;
  // fallthrough takes no label, so an identifier after it is left for ExpectSemi to meet.
  if (tok != Token::kFallthrough && tok_ == Token::kIdent) {
    s->label = ParseIdent();
  }
  ExpectSemi();
  return s;
}

// Turns a header statement into the expression it should hold. Null stays null, which is how "for
// ;; {" ends up without a condition. For "if x = 1 {" the message says "expected boolean
// expression, found assignment", and a BadExpr stands in for the statement.
Expr* Parser::MakeExpr(Stmt* s, std::string_view want) {
  if (s == nullptr) return nullptr;
  if (ExprStmt* es = As<ExprStmt>(s)) return CheckExpr(es->x);
  std::string_view found =
      As<AssignStmt>(s) != nullptr ? "assignment" : "simple statement";
  Error(NodePos(s),
        fmt::format("expected {}, found {} (missing parentheses around "
                    "composite literal?)",
                    want, found));
  return NewBadExpr(NodePos(s), SafePos(NodeEnd(s)));
}

// "if x := f(); x > 0 {" gives x := f() as init and x > 0 as cond. In "if ok {" the first
// statement is read as init and moved to cond once "{" shows that no second part follows. *cond is
// not null on return, whatever the input.
void Parser::ParseIfHeader(Stmt** init, Expr** cond) {
  *init = nullptr;
  *cond = nullptr;
  // Returns before expr_lev_ is changed, so there is nothing to restore on this path.
  if (tok_ == Token::kLbrace) {
    Error(pos_, "missing condition in if statement");
    *cond = NewBadExpr(pos_, pos_);
    return;
  }
  int prev_lev = expr_lev_;
  // Marks the control clause. In "if x == T {" the brace has to open the body, not a composite
  // literal of type T.
  expr_lev_ = -1;
  if (tok_ != Token::kSemicolon) {
    // A var declaration is accepted with a complaint.
    if (tok_ == Token::kVar) {
      Next();
      Error(pos_, "var declaration not allowed in if initializer");
    }
    *init = ParseSimpleStmt(SimpleMode::kBasic, nullptr);
  }
  Stmt* cond_stmt = nullptr;
  Pos semi_pos = kNoPos;
  std::string_view semi_lit;
  if (tok_ != Token::kLbrace) {
    if (tok_ == Token::kSemicolon) {
      // Next overwrites pos_ and lit_, and the messages below need both.
      semi_pos = pos_;
      semi_lit = lit_;
      Next();
    } else {
      Expect(Token::kSemicolon);
    }
    if (tok_ != Token::kLbrace) {
      cond_stmt = ParseSimpleStmt(SimpleMode::kBasic, nullptr);
    }
  } else {
    cond_stmt = *init;
    *init = nullptr;
  }
  if (cond_stmt != nullptr) {
    *cond = MakeExpr(cond_stmt, "boolean expression");
  } else if (semi_pos != kNoPos) {
    // An inserted semicolon has a newline as its text. With "{" on the line after "if x", x lands
    // in init and the condition seems missing, so the message names the newline. A written "if x;
    // {" gets the other one.
    if (semi_lit == "\n") {
      Error(semi_pos, "unexpected newline, expecting { after if clause");
    } else {
      Error(semi_pos, "missing condition in if statement");
    }
  }
  if (*cond == nullptr) *cond = NewBadExpr(pos_, pos_);
  expr_lev_ = prev_lev;
}

IfStmt* Parser::ParseIfStmt() {
  // An else-if chain calls this method directly and bypasses the counter in ParseStmt, so each
  // link counts its own level.
  Nest nest(this);
  IfStmt* s = New<IfStmt>();
  s->if_pos = Expect(Token::kIf);
  ParseIfHeader(&s->init, &s->cond);
  s->body = ParseBlockStmt();
  if (tok_ == Token::kElse) {
    Next();
    if (tok_ == Token::kIf) {
      // No ExpectSemi here: the last if in the chain takes the semicolon that ends the whole
      // statement.
      s->else_stmt = ParseIfStmt();
    } else if (tok_ == Token::kLbrace) {
      s->else_stmt = ParseBlockStmt();
      ExpectSemi();
    } else {
      ErrorExpected(pos_, "if statement or block");
      BadStmt* b = New<BadStmt>();
      b->from = pos_;
      b->to = pos_;
      s->else_stmt = b;
    }
  } else {
    ExpectSemi();
  }
  return s;
}

// The list has at least one entry, since ParseType gives a BadExpr rather than null. "case nil"
// passes too, because nil is read as a type name.
std::vector<Expr*> Parser::ParseTypeList() {
  std::vector<Expr*> list{ParseType()};
  while (tok_ == Token::kComma) {
    Next();
    list.push_back(ParseType());
  }
  return list;
}

// The caller must know the kind of switch before the first clause, since it decides whether the
// list is read as types or as expressions. The body stops at the next case, default or "}", which
// stays for the caller's loop.
CaseClause* Parser::ParseCaseClause(bool type_switch) {
  CaseClause* c = New<CaseClause>();
  c->case_pos = pos_;
  if (tok_ == Token::kCase) {
    Next();
    c->list = Copy(type_switch ? ParseTypeList() : ParseList(true));
  } else {
    Expect(Token::kDefault);
  }
  c->colon = Expect(Token::kColon);
  c->body = Copy(ParseStmtList());
  return c;
}

// Accepts "x.(type)" and "v := x.(type)". For "v = x.(type)" it reports an error and still says
// true, so that the cases are read as types. Because of that error it should be called once per
// statement.
bool Parser::IsTypeSwitchGuard(Stmt* s) {
  if (s == nullptr) return false;
  if (ExprStmt* es = As<ExprStmt>(s)) return IsTypeSwitchAssert(es->x);
  if (AssignStmt* as = As<AssignStmt>(s)) {
    if (as->lhs.size() == 1 && as->rhs.size() == 1 &&
        IsTypeSwitchAssert(as->rhs[0])) {
      if (as->tok == Token::kAssign) {
        // v = x.(type) is accepted with a complaint.
        Error(as->tok_pos, "expected ':=', found '='");
        return true;
      }
      return as->tok == Token::kDefine;
    }
  }
  return false;
}

Stmt* Parser::ParseSwitchStmt() {
  Pos pos = Expect(Token::kSwitch);
  Stmt* s1 = nullptr;
  Stmt* s2 = nullptr;
  if (tok_ != Token::kLbrace) {
    int prev_lev = expr_lev_;
    expr_lev_ = -1;
    if (tok_ != Token::kSemicolon) {
      s2 = ParseSimpleStmt(SimpleMode::kBasic, nullptr);
    }
    // The first statement is taken as the tag until a semicolon shows it was the init part.
    // "switch x := f(); x {" ends with x := f() in s1 and x in s2; "switch x := f(); {" ends with
    // a null s2.
    if (tok_ == Token::kSemicolon) {
      Next();
      s1 = s2;
      s2 = nullptr;
      if (tok_ != Token::kLbrace) {
        s2 = ParseSimpleStmt(SimpleMode::kBasic, nullptr);
      }
    }
    expr_lev_ = prev_lev;
  }
  bool type_switch = IsTypeSwitchGuard(s2);
  BlockStmt* body = New<BlockStmt>();
  body->lbrace = Expect(Token::kLbrace);
  std::vector<Stmt*> list;
  // Only clauses may stand directly in the body, so it is not read with ParseBody. A statement
  // before the first case ends the loop and meets the Expect for "}".
  while (tok_ == Token::kCase || tok_ == Token::kDefault) {
    list.push_back(ParseCaseClause(type_switch));
  }
  body->rbrace = Expect(Token::kRbrace);
  body->list = Copy(list);
  ExpectSemi();
  if (type_switch) {
    TypeSwitchStmt* ts = New<TypeSwitchStmt>();
    ts->switch_pos = pos;
    ts->init = s1;
    ts->assign = s2;
    ts->body = body;
    return ts;
  }
  SwitchStmt* sw = New<SwitchStmt>();
  sw->switch_pos = pos;
  sw->init = s1;
  // A null s2 gives a null tag, while "switch x := f() {" arrives here as an assignment and is
  // reported.
  sw->tag = MakeExpr(s2, "switch expression");
  sw->body = body;
  return sw;
}

// Works like ParseSimpleStmt cut down to what a select case needs: "ch <- v", "v, ok := <-ch" or
// "<-ch". Whether the expression really is a receive is not checked here.
CommClause* Parser::ParseCommClause() {
  CommClause* c = New<CommClause>();
  c->case_pos = pos_;
  if (tok_ == Token::kCase) {
    Next();
    std::vector<Expr*> lhs = ParseList(false);
    if (tok_ == Token::kArrow) {
      if (lhs.size() > 1) ErrorExpected(NodePos(lhs[0]), "1 expression");
      SendStmt* s = New<SendStmt>();
      s->chan = lhs[0];
      s->arrow = pos_;
      Next();
      s->value = ParseRhs();
      c->comm = s;
    } else if (tok_ == Token::kAssign || tok_ == Token::kDefine) {
      if (lhs.size() > 2) {
        ErrorExpected(NodePos(lhs[0]), "1 or 2 expressions");
        // Keeps the first two, so "a, b, c := <-ch" goes on as a, b after the error.
        lhs.resize(2);
      }
      AssignStmt* as = New<AssignStmt>();
      as->tok_pos = pos_;
      as->tok = tok_;
      Next();
      as->lhs = Copy(lhs);
      as->rhs = Copy(std::vector<Expr*>{ParseRhs()});
      if (as->tok == Token::kDefine) CheckAssignStmt(as);
      c->comm = as;
    } else {
      if (lhs.size() > 1) ErrorExpected(NodePos(lhs[0]), "1 expression");
      ExprStmt* es = New<ExprStmt>();
      es->x = lhs[0];
      c->comm = es;
    }
  } else {
    Expect(Token::kDefault);
  }
  c->colon = Expect(Token::kColon);
  c->body = Copy(ParseStmtList());
  return c;
}

Stmt* Parser::ParseSelectStmt() {
  SelectStmt* s = New<SelectStmt>();
  s->select = Expect(Token::kSelect);
  BlockStmt* body = New<BlockStmt>();
  body->lbrace = Expect(Token::kLbrace);
  std::vector<Stmt*> list;
  while (tok_ == Token::kCase || tok_ == Token::kDefault) {
    list.push_back(ParseCommClause());
  }
  body->rbrace = Expect(Token::kRbrace);
  body->list = Copy(list);
  ExpectSemi();
  s->body = body;
  return s;
}

// For "for i := 0; i < n; i++ {" the three parts end in s1, s2 and s3. "for ok {" leaves ok in s2
// as the condition, and "for {" leaves all three null.
Stmt* Parser::ParseForStmt() {
  Pos pos = Expect(Token::kFor);
  Stmt* s1 = nullptr;
  Stmt* s2 = nullptr;
  Stmt* s3 = nullptr;
  bool is_range = false;
  if (tok_ != Token::kLbrace) {
    int prev_lev = expr_lev_;
    expr_lev_ = -1;
    if (tok_ != Token::kSemicolon) {
      if (tok_ == Token::kRange) {
        // for range x
        UnaryExpr* r = New<UnaryExpr>();
        r->op_pos = pos_;
        r->op = Token::kRange;
        Next();
        r->x = ParseRhs();
        AssignStmt* as = New<AssignStmt>();
        // "for range x" has no assignment operator, so kIllegal stands in for it, and the empty
        // left side later leads to a RangeStmt without key or value.
        as->tok = Token::kIllegal;
        as->rhs = Copy(std::vector<Expr*>{r});
        s2 = as;
        is_range = true;
      } else {
        s2 = ParseSimpleStmt(SimpleMode::kRangeOk, &is_range);
      }
    }
    if (!is_range && tok_ == Token::kSemicolon) {
      Next();
      s1 = s2;
      s2 = nullptr;
      // In "for ;; {" the second semicolon follows at once, so s2 stays null, and ExpectSemi then
      // takes that semicolon.
      if (tok_ != Token::kSemicolon) {
        s2 = ParseSimpleStmt(SimpleMode::kBasic, nullptr);
      }
      ExpectSemi();
      if (tok_ != Token::kLbrace) {
        s3 = ParseSimpleStmt(SimpleMode::kBasic, nullptr);
      }
    }
    // Restored before the body, which is no longer part of the control clause.
    expr_lev_ = prev_lev;
  }
  BlockStmt* body = ParseBlockStmt();
  ExpectSemi();
  if (is_range) {
    // The cast holds because is_range is set only where s2 is an assignment with a single unary
    // range node on its right.
    AssignStmt* as = static_cast<AssignStmt*>(s2);
    RangeStmt* r = New<RangeStmt>();
    r->for_pos = pos;
    switch (as->lhs.size()) {
      case 0:
        break;
      case 1:
        r->key = as->lhs[0];
        break;
      case 2:
        r->key = as->lhs[0];
        r->value = as->lhs[1];
        break;
      default: {
        ErrorExpected(NodePos(as->lhs.back()), "at most 2 expressions");
        BadStmt* b = New<BadStmt>();
        b->from = pos;
        // The body has been read by now, so the bad statement spans the whole loop.
        b->to = SafePos(NodeEnd(body));
        return b;
      }
    }
    auto* rx = static_cast<UnaryExpr*>(as->rhs[0]);
    r->tok_pos = as->tok_pos;
    r->tok = as->tok;
    // The temporary unary node is dropped here; its position and operand move into the RangeStmt.
    r->range = rx->op_pos;
    r->x = rx->x;
    r->body = body;
    return r;
  }
  ForStmt* f = New<ForStmt>();
  f->for_pos = pos;
  f->init = s1;
  f->cond = MakeExpr(s2, "boolean or range expression");
  f->post = s3;
  f->body = body;
  return f;
}

// Chooses by the first token and returns a node from each branch, a BadStmt if nothing fits.
// Nested blocks, clauses and labels all recurse through here, so the counter below limits their
// depth.
Stmt* Parser::ParseStmt() {
  Nest nest(this);
  switch (tok_) {
    case Token::kConst:
    case Token::kType:
    case Token::kVar: {
      DeclStmt* s = New<DeclStmt>();
      s->decl = ParseDecl(kStmtStart);
      return s;
    }
    case Token::kIdent:
    case Token::kInt:
    case Token::kFloat:
    case Token::kImag:
    case Token::kChar:
    case Token::kString:
    case Token::kFunc:
    case Token::kLparen:
    case Token::kLbrack:
    case Token::kStruct:
    case Token::kMap:
    case Token::kChan:
    case Token::kInterface:
    case Token::kAdd:
    case Token::kSub:
    case Token::kMul:
    case Token::kAnd:
    case Token::kXor:
    case Token::kArrow:
    case Token::kNot: {
      Stmt* s = ParseSimpleStmt(SimpleMode::kLabelOk, nullptr);
      // A labeled statement ends with its own statement.
      if (As<LabeledStmt>(s) == nullptr) ExpectSemi();
      return s;
    }
    case Token::kGo:
      return ParseGoStmt();
    case Token::kDefer:
      return ParseDeferStmt();
    case Token::kReturn:
      return ParseReturnStmt();
    case Token::kBreak:
    case Token::kContinue:
    case Token::kGoto:
    case Token::kFallthrough:
      return ParseBranchStmt(tok_);
    case Token::kLbrace: {
      BlockStmt* b = ParseBlockStmt();
      ExpectSemi();
      return b;
    }
    case Token::kIf:
      return ParseIfStmt();
    case Token::kSwitch:
      return ParseSwitchStmt();
    case Token::kSelect:
      return ParseSelectStmt();
    case Token::kFor:
      return ParseForStmt();
    case Token::kSemicolon: {
      EmptyStmt* s = New<EmptyStmt>();
      s->semicolon = pos_;
      s->implicit = lit_ == "\n";
      Next();
      return s;
    }
    // The brace is not consumed, since the enclosing block needs it. A label right before the end
    // of a block, "L: }", leads here.
    case Token::kRbrace: {
      // A semicolon may be left out before a closing "}".
      EmptyStmt* s = New<EmptyStmt>();
      s->semicolon = pos_;
      s->implicit = true;
      return s;
    }
    default: {
      Pos pos = pos_;
      ErrorExpected(pos, "statement");
      // pos was saved before the skip, so the BadStmt covers everything that was passed over.
      Advance(kStmtStart);
      BadStmt* b = New<BadStmt>();
      b->from = pos;
      b->to = pos_;
      return b;
    }
  }
}

}  // namespace vn::golang::parser_internal

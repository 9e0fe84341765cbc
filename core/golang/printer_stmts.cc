// Statements, blocks and function bodies (on one line when short and
// written on one line).
#include "core/golang/printer_internal.h"

namespace vn::golang::printer_internal {

// Writes the multi-line form, with the closing brace on a line of its own even for an empty list;
// PrintSwitchOrSelect and FuncBody write their one-line forms themselves. Switch and select bodies
// pass nindent 0, so that the case keywords line up with the statement, and other bodies pass 1.
void Printer::Block(const BlockStmt* b, int nindent) {
  PrintPosition(b->lbrace);
  PrintToken(Token::kLbrace);
  StmtList(b->list, nindent, true);
  Linebreak(LineFor(b->rbrace), 1, kIgnore, true);
  PrintPosition(b->rbrace);
  PrintToken(Token::kRbrace);
}

// nindent works as a flag: a value above 0 adds one indent, taken back at the end. next_is_rbrace
// travels on through Stmt, PrintIf and PrintClause to PrintLabeled, which uses it to decide
// whether an empty labeled statement needs a semicolon.
void Printer::StmtList(const List<golang::Stmt*>& list, int nindent,
                       bool next_is_rbrace) {
  if (nindent > 0) PrintWS(kIndent);
  int line = 0;
  size_t i = 0;
  for (const golang::Stmt* s : list) {
    // Skipped before i moves on, so the first statement that is written still has i == 0 and gets
    // its section break.
    if (s->kind == NodeKind::kEmptyStmt) continue;
    // Case clauses (nindent 0) each start a section.
    if (!output_.empty()) {
      // At the first statement line is still 0, but i == 0 settles the test before LinesFrom reads
      // it. For later ones, LinesFrom(line) > 0 means that the statement before, its labels aside,
      // ran over more than one line.
      Linebreak(LineFor(NodePos(s)), 1, kIgnore,
                i == 0 || nindent == 0 || LinesFrom(line) > 0);
    }
    RecordLine(&line);
    Stmt(s, next_is_rbrace && i == list.size() - 1);
    // A label stands on a line of its own: count from the statement.
    for (const golang::Stmt* t = s;;) {
      auto* lt = As<LabeledStmt>(t);
      if (lt == nullptr) break;
      // For "a: b: x++" this runs twice and moves line down by 2, so two label lines do not make a
      // one-line statement look like a long one.
      ++line;
      t = lt->stmt;
    }
    ++i;
  }
  if (nindent > 0) PrintWS(kUnindent);
}

// Leaves one blank before the opening brace, so callers go straight on to Block. Without init and
// post no semicolon is written, which gives "for {" and "if x {".
void Printer::ControlClause(bool is_for, const golang::Stmt* init,
                            const golang::Expr* expr,
                            const golang::Stmt* post) {
  PrintWS(kBlank);
  bool needs_blank = false;
  if (init == nullptr && post == nullptr) {
    if (expr != nullptr) {
      Expr(StripParens(expr));
      needs_blank = true;
    }
  } else {
    // Every semicolon is written.
    if (init != nullptr) Stmt(init, false);
    PrintToken(Token::kSemicolon);
    PrintWS(kBlank);
    if (expr != nullptr) {
      Expr(StripParens(expr));
      needs_blank = true;
    }
    if (is_for) {
      PrintToken(Token::kSemicolon);
      PrintWS(kBlank);
      // The blank after the second semicolon already separates it from the brace. With init and a
      // condition but no post, the blank owed after the condition would otherwise be added as a
      // second one.
      needs_blank = false;
      if (post != nullptr) {
        Stmt(post, false);
        needs_blank = true;
      }
    }
  }
  if (needs_blank) PrintWS(kBlank);
}

// Shared by switch and select clauses. The clause itself was listed with nindent 0, so the indent
// added here is the only one between the case keyword and its statements.
void Printer::ClauseBody(Pos colon, const List<golang::Stmt*>& body,
                         bool next_is_rbrace) {
  PrintPosition(colon);
  PrintToken(Token::kColon);
  StmtList(body, 1, next_is_rbrace);
}

bool Printer::IndentList(const List<golang::Expr*>& list) {
  // Indented as a whole when more than one element spans lines, or one
  // starts on a later line than the one before it ends.
  if (list.size() < 2) return false;
  int b = LineFor(NodePos(list.front()));
  int e = LineFor(NodeEnd(list.back()));
  // Gives up when the first line is not positive or the whole list stands on one line.
  if (!(0 < b && b < e)) return false;
  int n = 0;
  int line = b;
  for (const golang::Expr* x : list) {
    int xb = LineFor(NodePos(x));
    int xe = LineFor(NodeEnd(x));
    if (line < xb) return true;
    if (xb < xe) ++n;
    line = xe;
  }
  return n > 1;
}

// Nested statements come back through here, so DepthGuard sees each level. The position is set
// before the switch because the keyword helpers set none for their first token. The helpers cast
// without checking the kind again, so a kind must be routed to the helper that expects it.
void Printer::Stmt(const golang::Stmt* stmt, bool next_is_rbrace) {
  DepthGuard guard(this);
  PrintPosition(NodePos(stmt));
  switch (stmt->kind) {
    case NodeKind::kBadStmt:
      PrintText("BadStmt");
      return;
    case NodeKind::kDeclStmt:
      Decl(static_cast<const DeclStmt*>(stmt)->decl);
      return;
    case NodeKind::kEmptyStmt:
      return;
    case NodeKind::kBlockStmt:
      Block(static_cast<const BlockStmt*>(stmt), 1);
      return;
    case NodeKind::kLabeledStmt:
      PrintLabeled(static_cast<const LabeledStmt*>(stmt), next_is_rbrace);
      return;
    case NodeKind::kExprStmt:
    case NodeKind::kSendStmt:
    case NodeKind::kIncDecStmt:
    case NodeKind::kAssignStmt:
      PrintSimpleStmt(stmt);
      return;
    case NodeKind::kGoStmt:
    case NodeKind::kDeferStmt:
    case NodeKind::kReturnStmt:
    case NodeKind::kBranchStmt:
      PrintKeywordStmt(stmt);
      return;
    case NodeKind::kIfStmt:
      PrintIf(static_cast<const IfStmt*>(stmt), next_is_rbrace);
      return;
    case NodeKind::kSwitchStmt:
    case NodeKind::kTypeSwitchStmt:
    case NodeKind::kSelectStmt:
      PrintSwitchOrSelect(stmt);
      return;
    case NodeKind::kCaseClause:
    case NodeKind::kCommClause:
      PrintClause(stmt, next_is_rbrace);
      return;
    case NodeKind::kForStmt:
    case NodeKind::kRangeStmt:
      PrintLoop(stmt);
      return;
    default:
      throw TooDeep{};  // not a statement
  }
}

void Printer::PrintLabeled(const LabeledStmt* s, bool next_is_rbrace) {
  // The unindent that corrects the label's column goes before the line
  // break when no comment stands between them.
  PrintWS(kUnindent);
  Expr(s->label);
  PrintPosition(s->colon);
  PrintToken(Token::kColon);
  PrintWS(kIndent);
  if (auto* e = As<EmptyStmt>(s->stmt)) {
    // Go allows a label directly before a closing brace, so there the empty statement is left out
    // and the Stmt call at the end writes no token. Elsewhere the label needs a statement, and ";"
    // is written on the next line.
    if (!next_is_rbrace) {
      PrintWS(kNewline);
      PrintPosition(NodePos(e));
      PrintToken(Token::kSemicolon);
      return;
    }
  } else {
    Linebreak(LineFor(NodePos(s->stmt)), 1, kIgnore, true);
  }
  Stmt(s->stmt, next_is_rbrace);
}

void Printer::PrintSimpleStmt(const golang::Stmt* stmt) {
  switch (stmt->kind) {
    case NodeKind::kExprStmt:
      Expr0(static_cast<const ExprStmt*>(stmt)->x, 1);
      return;
    case NodeKind::kSendStmt: {
      auto* s = static_cast<const SendStmt*>(stmt);
      Expr0(s->chan, 1);
      PrintWS(kBlank);
      PrintPosition(s->arrow);
      PrintToken(Token::kArrow);
      PrintWS(kBlank);
      Expr0(s->value, 1);
      return;
    }
    case NodeKind::kIncDecStmt: {
      auto* s = static_cast<const IncDecStmt*>(stmt);
      Expr0(s->x, 2);
      PrintPosition(s->tok_pos);
      PrintToken(s->tok);
      return;
    }
    default: {
      auto* s = static_cast<const AssignStmt*>(stmt);
      // "a, b = c, d" has several expressions on both sides and gets depth 2; "a, b = f()" and "x
      // = y" get 1. Both sides use the same depth.
      int depth = s->lhs.size() > 1 && s->rhs.size() > 1 ? 2 : 1;
      ExprList(NodePos(s), s->lhs, depth, 0, s->tok_pos, false);
      PrintWS(kBlank);
      PrintPosition(s->tok_pos);
      PrintToken(s->tok);
      PrintWS(kBlank);
      ExprList(s->tok_pos, s->rhs, depth, 0, kNoPos, false);
      return;
    }
  }
}

void Printer::PrintKeywordStmt(const golang::Stmt* stmt) {
  switch (stmt->kind) {
    case NodeKind::kGoStmt:
      PrintToken(Token::kGo);
      PrintWS(kBlank);
      Expr(static_cast<const GoStmt*>(stmt)->call);
      return;
    case NodeKind::kDeferStmt:
      PrintToken(Token::kDefer);
      PrintWS(kBlank);
      Expr(static_cast<const DeferStmt*>(stmt)->call);
      return;
    case NodeKind::kReturnStmt: {
      auto* s = static_cast<const ReturnStmt*>(stmt);
      PrintToken(Token::kReturn);
      // A bare return stops here, so that no blank trails the keyword.
      if (s->results.empty()) return;
      PrintWS(kBlank);
      if (IndentList(s->results)) {
        // The indent is put around the whole list, so ExprList is passed kNoIndent; the other
        // branch passes 0 and adds no indent here.
        PrintWS(kIndent);
        // No position: a line break never goes before the results.
        ExprList(kNoPos, s->results, 1, kNoIndent, kNoPos, false);
        PrintWS(kUnindent);
      } else {
        ExprList(kNoPos, s->results, 1, 0, kNoPos, false);
      }
      return;
    }
    default: {
      auto* s = static_cast<const BranchStmt*>(stmt);
      PrintToken(s->tok);
      if (s->label != nullptr) {
        PrintWS(kBlank);
        Expr(s->label);
      }
      return;
    }
  }
}

void Printer::PrintIf(const IfStmt* s, bool next_is_rbrace) {
  PrintToken(Token::kIf);
  ControlClause(false, s->init, s->cond, nullptr);
  Block(s->body, 1);
  if (s->else_stmt == nullptr) return;
  // "else" must stay on the line of the closing brace: Go ends a statement at a line break after
  // "}", which would cut the if in two.
  PrintWS(kBlank);
  PrintToken(Token::kElse);
  PrintWS(kBlank);
  if (s->else_stmt->kind == NodeKind::kBlockStmt ||
      s->else_stmt->kind == NodeKind::kIfStmt) {
    // An "else if" chain is recursion from PrintIf to Stmt and back, so each further link is one
    // level deeper for DepthGuard.
    Stmt(s->else_stmt, next_is_rbrace);
    return;
  }
  // Only a tree built by hand: written so that it parses.
  PrintToken(Token::kLbrace);
  // The indent comes before the break so that it applies to the new line; the unindent below comes
  // before its break for the same reason.
  PrintWS(kIndent);
  PrintWS(kFormfeed);
  Stmt(s->else_stmt, true);
  PrintWS(kUnindent);
  PrintWS(kFormfeed);
  PrintToken(Token::kRbrace);
}

void Printer::PrintSwitchOrSelect(const golang::Stmt* stmt) {
  if (auto* s = As<SwitchStmt>(stmt)) {
    PrintToken(Token::kSwitch);
    ControlClause(false, s->init, s->tag, nullptr);
    Block(s->body, 0);
    return;
  }
  // ControlClause takes an expression, but the guard of a type switch is a statement such as "y :=
  // x.(type)", so the header is written here. The blank after the init's semicolon is the one
  // written before the guard in either case.
  if (auto* s = As<TypeSwitchStmt>(stmt)) {
    PrintToken(Token::kSwitch);
    if (s->init != nullptr) {
      PrintWS(kBlank);
      Stmt(s->init, false);
      PrintToken(Token::kSemicolon);
    }
    PrintWS(kBlank);
    Stmt(s->assign, false);
    PrintWS(kBlank);
    Block(s->body, 0);
    return;
  }
  auto* s = static_cast<const SelectStmt*>(stmt);
  PrintToken(Token::kSelect);
  PrintWS(kBlank);
  const BlockStmt* body = s->body;
  // A comment before the closing brace needs the multi-line form, so an empty list alone is not
  // enough.
  if (body->list.empty() && !CommentBefore(PosFor(body->rbrace))) {
    // An empty select without comments on one line.
    PrintPosition(body->lbrace);
    PrintToken(Token::kLbrace);
    PrintPosition(body->rbrace);
    PrintToken(Token::kRbrace);
  } else {
    Block(body, 0);
  }
}

void Printer::PrintClause(const golang::Stmt* stmt, bool next_is_rbrace) {
  if (auto* s = As<CaseClause>(stmt)) {
    // An empty list is what marks the default clause; in a select clause a null comm does the
    // same.
    if (!s->list.empty()) {
      PrintToken(Token::kCase);
      PrintWS(kBlank);
      ExprList(NodePos(s), s->list, 1, 0, s->colon, false);
    } else {
      PrintToken(Token::kDefault);
    }
    ClauseBody(s->colon, s->body, next_is_rbrace);
    return;
  }
  auto* s = static_cast<const CommClause*>(stmt);
  if (s->comm != nullptr) {
    PrintToken(Token::kCase);
    PrintWS(kBlank);
    Stmt(s->comm, false);
  } else {
    PrintToken(Token::kDefault);
  }
  ClauseBody(s->colon, s->body, next_is_rbrace);
}

void Printer::PrintLoop(const golang::Stmt* stmt) {
  if (auto* s = As<ForStmt>(stmt)) {
    PrintToken(Token::kFor);
    ControlClause(true, s->init, s->cond, s->post);
    Block(s->body, 1);
    return;
  }
  auto* s = static_cast<const RangeStmt*>(stmt);
  PrintToken(Token::kFor);
  PrintWS(kBlank);
  // Without a key neither the value nor the assignment token is written, and the result is "for
  // range x {".
  if (s->key != nullptr) {
    Expr(s->key);
    if (s->value != nullptr) {
      // The comma takes the value's position, for comments before it.
      PrintPosition(NodePos(s->value));
      PrintToken(Token::kComma);
      PrintWS(kBlank);
      Expr(s->value);
    }
    PrintWS(kBlank);
    PrintPosition(s->tok_pos);
    PrintToken(s->tok);
    PrintWS(kBlank);
  }
  PrintToken(Token::kRange);
  PrintWS(kBlank);
  Expr(StripParens(s->x));
  PrintWS(kBlank);
  Block(s->body, 1);
}

// Estimates the width of the body on one line. max_size + 1 stands for "does not fit": it is over
// the limit even with a header of size 0.
int Printer::BodySize(const BlockStmt* b, int max_size) {
  Pos pos1 = NodePos(b);
  Pos pos2 = b->rbrace;
  // Braces without positions skip this test, so a body that carries none can still go on one line.
  if (pos1 != kNoPos && pos2 != kNoPos && LineFor(pos1) != LineFor(pos2)) {
    return max_size + 1;  // the braces on different lines
  }
  if (b->list.size() > 5) return max_size + 1;
  int size = CommentSizeBefore(PosFor(pos2));
  for (size_t i = 0; i < b->list.size(); ++i) {
    // Stops measuring once the limit is passed, since the exact excess does not matter to
    // FuncBody.
    if (size > max_size) break;
    if (i > 0) size += 2;  // "; "
    size += NodeSize(b->list[i], max_size);
  }
  return size;
}

// level_ is set to 0 for the body and put back on both ways out; a new return after that point
// must restore it too. A function without a body writes nothing.
void Printer::FuncBody(int header_size, WhiteSpace sep, const BlockStmt* b) {
  if (b == nullptr) return;
  int saved_level = level_;
  level_ = 0;
  constexpr int kMaxSize = 100;
  // Five statements of size 10 make 50 plus four separators of 2, so 58. A header of 42 gives
  // exactly 100 and stays on one line; 43 goes to Block.
  if (header_size + BodySize(b, kMaxSize) <= kMaxSize) {
    PrintWS(sep);
    PrintPosition(b->lbrace);
    PrintToken(Token::kLbrace);
    if (!b->list.empty()) {
      PrintWS(kBlank);
      for (size_t i = 0; i < b->list.size(); ++i) {
        if (i > 0) {
          PrintToken(Token::kSemicolon);
          PrintWS(kBlank);
        }
        Stmt(b->list[i], i == b->list.size() - 1);
      }
      PrintWS(kBlank);
    }
    PrintMode(kNoExtraLinebreak);
    PrintPosition(b->rbrace);
    PrintToken(Token::kRbrace);
    PrintMode(kNoExtraLinebreak);
    level_ = saved_level;
    return;
  }
  if (sep != kIgnore) PrintWS(kBlank);  // always a blank
  Block(b, 1);
  level_ = saved_level;
}

}  // namespace vn::golang::printer_internal

// Statements, import/value/type clauses and declarations.
#include "core/golang/printer_internal.h"

namespace vn::golang::printer_internal {

// Measures a body for one-line printing: the sizes of its statements plus 2 for each separator
// between them. Statements of 20 and 25 give 20 + 2 + 25 = 47. A result above max means the body
// does not fit; the loop stops once that is certain, so such a value is not the full width.
int Printer::BodySize(const BlockStmt* b, int max) {
  // Braces on different source lines or more than five statements rule out one line. max + 1
  // exceeds the limit even if the caller adds a header of width 0.
  if (Line(b->lbrace) != Line(b->rbrace) || b->list.size() > 5) {
    return max + 1;
  }
  int size = 0;
  for (size_t i = 0; i < b->list.size() && size <= max; ++i) {
    if (i > 0) size += 2;  // "; "
    size += NodeSize(b->list[i], max);
  }
  return size;
}

void Printer::FuncBody(size_t header, const BlockStmt* b) {
  constexpr int kMaxSize = 100;
  Blank();
  // The limit covers header and body together, without the braces and the blanks inside them: a
  // header of 60 with a body of 40 still fits, one of 61 does not.
  if (static_cast<int>(header) + BodySize(b, kMaxSize) <= kMaxSize) {
    Tok(Token::kLbrace);
    // An empty body skips both inner blanks and comes out as {}.
    if (!b->list.empty()) {
      Blank();
      for (size_t i = 0; i < b->list.size(); ++i) {
        if (i > 0) {
          Tok(Token::kSemicolon);
          Blank();
        }
        Stmt(b->list[i]);
      }
      Blank();
    }
    Tok(Token::kRbrace);
    return;
  }
  Block(b);
}

void Printer::Block(const BlockStmt* b) {
  Tok(Token::kLbrace);
  StmtList(b->list);
  // StmtList has put the indent back by now, so the closing brace lines up with the code that
  // holds the block. An empty list gets this line break too.
  Newlines(1);
  Tok(Token::kRbrace);
}

// Asks for a line break before each statement it prints and none after the last; the caller breaks
// the line before whatever closes the list.
void Printer::StmtList(const List<golang::Stmt*>& list) {
  ++indent_;
  int prev_end = 0;
  for (const golang::Stmt* s : list) {
    // Skipped before prev_end changes, so a stray semicolon neither takes a line nor affects the
    // spacing around it.
    if (As<EmptyStmt>(s) != nullptr) continue;
    int line = Line(NodePos(s));
    Newlines(prev_end > 0 && line > prev_end + 1 ? 2 : 1);
    Stmt(s);
    prev_end = Line(NodeEnd(s));
  }
  --indent_;
}

// Writes one statement and leaves the line break after it to the caller. The guard is held for the
// whole call, so nested statements add up their depth through the recursion.
void Printer::Stmt(const golang::Stmt* s) {
  DepthGuard guard(this);
  switch (s->kind) {
    case NodeKind::kBadStmt:
      Write("BadStmt");
      return;
    case NodeKind::kDeclStmt:
      Decl(static_cast<const DeclStmt*>(s)->decl);
      return;
    case NodeKind::kEmptyStmt:
      return;
    case NodeKind::kLabeledStmt: {
      auto* l = static_cast<const LabeledStmt*>(s);
      // A label stands one level left of the statements around it. The indent must be back up
      // before the labelled statement is printed, or that statement and its blocks would shift
      // left too.
      --indent_;
      Expr(l->label);
      Tok(Token::kColon);
      ++indent_;
      // A label right before a closing brace carries an empty statement, so there is nothing to
      // put on a line of its own.
      if (As<EmptyStmt>(l->stmt) == nullptr) {
        Newlines(1);
        Stmt(l->stmt);
      }
      return;
    }
    case NodeKind::kExprStmt:
      Expr0(static_cast<const ExprStmt*>(s)->x, 1);
      return;
    case NodeKind::kSendStmt: {
      auto* x = static_cast<const SendStmt*>(s);
      Expr0(x->chan, 1);
      Blank();
      Tok(Token::kArrow);
      Blank();
      Expr0(x->value, 1);
      return;
    }
    case NodeKind::kIncDecStmt: {
      auto* x = static_cast<const IncDecStmt*>(s);
      Expr0(x->x, 2);
      Tok(x->tok);
      return;
    }
    case NodeKind::kAssignStmt: {
      auto* x = static_cast<const AssignStmt*>(s);
      // Depth 2 is used only when both sides hold several expressions: a, b = c, d gets 2, while
      // a, b = f() and a = b + c get 1. Both lists are printed with the same depth.
      int depth = x->lhs.size() > 1 && x->rhs.size() > 1 ? 2 : 1;
      ExprList(NodePos(x), x->lhs, depth, x->tok_pos, false);
      Blank();
      Tok(x->tok);
      Blank();
      ExprList(x->tok_pos, x->rhs, depth, kNoPos, false);
      return;
    }
    case NodeKind::kGoStmt:
      Tok(Token::kGo);
      Blank();
      Expr(static_cast<const GoStmt*>(s)->call);
      return;
    case NodeKind::kDeferStmt:
      Tok(Token::kDefer);
      Blank();
      Expr(static_cast<const DeferStmt*>(s)->call);
      return;
    case NodeKind::kReturnStmt: {
      auto* x = static_cast<const ReturnStmt*>(s);
      Tok(Token::kReturn);
      if (!x->results.empty()) {
        Blank();
        ExprList(x->return_pos, x->results, 1, kNoPos, false);
      }
      return;
    }
    case NodeKind::kBranchStmt: {
      auto* x = static_cast<const BranchStmt*>(s);
      Tok(x->tok);
      if (x->label != nullptr) {
        Blank();
        Expr(x->label);
      }
      return;
    }
    case NodeKind::kBlockStmt:
      Block(static_cast<const BlockStmt*>(s));
      return;
    case NodeKind::kIfStmt: {
      auto* x = static_cast<const IfStmt*>(s);
      Tok(Token::kIf);
      Blank();
      if (x->init != nullptr) {
        SimpleStmt(x->init);
        Tok(Token::kSemicolon);
        Blank();
      }
      // Go needs no parentheses around a condition: if (x) { becomes if x {.
      Expr(StripParens(x->cond));
      Blank();
      Block(x->body);
      if (x->else_stmt != nullptr) {
        Blank();
        Tok(Token::kElse);
        Blank();
        // An else-if goes back through Stmt, so each link of the chain holds one more DepthGuard
        // and a long chain counts as deep nesting.
        Stmt(x->else_stmt);
      }
      return;
    }
    case NodeKind::kCaseClause: {
      auto* x = static_cast<const CaseClause*>(s);
      // An empty expression list is what marks the default clause.
      if (!x->list.empty()) {
        Tok(Token::kCase);
        Blank();
        ExprList(x->case_pos, x->list, 1, x->colon, false);
      } else {
        Tok(Token::kDefault);
      }
      Tok(Token::kColon);
      // StmtList indents the body alone; the case line stays level with the switch.
      StmtList(x->body);
      return;
    }
    case NodeKind::kSwitchStmt:
    case NodeKind::kTypeSwitchStmt: {
      const golang::Stmt* init;
      const BlockStmt* body;
      Tok(Token::kSwitch);
      if (auto* x = As<SwitchStmt>(s)) {
        init = x->init;
        body = x->body;
        // The blank before the opening brace is written further down for both kinds of switch, so
        // here blanks are added only where a part follows. The results are switch {, switch x {,
        // switch f(); { and switch f(); x {.
        if (init != nullptr || x->tag != nullptr) Blank();
        if (init != nullptr) {
          SimpleStmt(init);
          Tok(Token::kSemicolon);
          if (x->tag != nullptr) Blank();
        }
        if (x->tag != nullptr) Expr(StripParens(x->tag));
      } else {
        auto* t = static_cast<const TypeSwitchStmt*>(s);
        init = t->init;
        body = t->body;
        Blank();
        if (init != nullptr) {
          SimpleStmt(init);
          Tok(Token::kSemicolon);
          Blank();
        }
        SimpleStmt(t->assign);
      }
      Blank();
      Tok(Token::kLbrace);
      // Clauses go straight to Stmt rather than through StmtList, so they are not indented, and
      // blank lines between them in the source are dropped.
      for (const golang::Stmt* c : body->list) {
        Newlines(1);
        Stmt(c);
      }
      Newlines(1);
      Tok(Token::kRbrace);
      return;
    }
    case NodeKind::kCommClause: {
      auto* x = static_cast<const CommClause*>(s);
      if (x->comm != nullptr) {
        Tok(Token::kCase);
        Blank();
        SimpleStmt(x->comm);
      } else {
        Tok(Token::kDefault);
      }
      Tok(Token::kColon);
      StmtList(x->body);
      return;
    }
    case NodeKind::kSelectStmt: {
      auto* x = static_cast<const SelectStmt*>(s);
      Tok(Token::kSelect);
      Blank();
      Tok(Token::kLbrace);
      for (const golang::Stmt* c : x->body->list) {
        Newlines(1);
        Stmt(c);
      }
      Newlines(1);
      Tok(Token::kRbrace);
      return;
    }
    case NodeKind::kForStmt: {
      auto* x = static_cast<const ForStmt*>(s);
      Tok(Token::kFor);
      Blank();
      // Without init and post no semicolons are written: for { and for x {. If either is there,
      // both semicolons are, as in for i := 0; ; {, and a null part leaves its place empty.
      if (x->init == nullptr && x->post == nullptr) {
        if (x->cond != nullptr) {
          Expr(StripParens(x->cond));
          Blank();
        }
      } else {
        if (x->init != nullptr) SimpleStmt(x->init);
        Tok(Token::kSemicolon);
        Blank();
        if (x->cond != nullptr) {
          Expr(StripParens(x->cond));
        }
        Tok(Token::kSemicolon);
        Blank();
        if (x->post != nullptr) {
          SimpleStmt(x->post);
          Blank();
        }
      }
      Block(x->body);
      return;
    }
    case NodeKind::kRangeStmt: {
      auto* x = static_cast<const RangeStmt*>(s);
      Tok(Token::kFor);
      Blank();
      // The value and the assignment token are looked at only when there is a key; without one the
      // result is for range x {.
      if (x->key != nullptr) {
        Expr(x->key);
        if (x->value != nullptr) {
          Tok(Token::kComma);
          Blank();
          Expr(x->value);
        }
        Blank();
        Tok(x->tok);
        Blank();
      }
      Tok(Token::kRange);
      Blank();
      Expr(StripParens(x->x));
      Blank();
      Block(x->body);
      return;
    }
    default:
      // The exception also stands for a node kind that is not a statement, so a handler cannot
      // tell the two cases apart by its type.
      throw TooDeep{};
  }
}

void Printer::Spec(const golang::Spec* s, bool in_group) {
  switch (s->kind) {
    case NodeKind::kImportSpec: {
      auto* x = static_cast<const ImportSpec*>(s);
      Comments(x->doc, false);
      if (x->name != nullptr) {
        Expr(x->name);
        Blank();
      }
      Expr(x->path);
      Comments(x->comment, true);
      return;
    }
    case NodeKind::kValueSpec: {
      auto* x = static_cast<const ValueSpec*>(s);
      Comments(x->doc, false);
      for (size_t i = 0; i < x->names.size(); ++i) {
        if (i > 0) {
          Tok(Token::kComma);
          Blank();
        }
        Expr(x->names[i]);
      }
      if (x->type != nullptr) {
        Blank();
        Expr(x->type);
      }
      // A spec may consist of names alone: in a const group Go then repeats the previous
      // expression.
      if (!x->values.empty()) {
        Blank();
        Tok(Token::kAssign);
        Blank();
        ExprList(kNoPos, x->values, 1, kNoPos, false);
      }
      Comments(x->comment, true);
      return;
    }
    case NodeKind::kTypeSpec: {
      auto* x = static_cast<const TypeSpec*>(s);
      Comments(x->doc, false);
      Expr(x->name);
      if (x->type_params != nullptr) {
        Parameters(x->type_params, ParamMode::kTypeParams);
      }
      Blank();
      // A set assign position marks an alias: type A = B, against type A B for a new type.
      if (x->assign != kNoPos) {
        Tok(Token::kAssign);
        Blank();
      }
      Expr(x->type);
      Comments(x->comment, true);
      return;
    }
    default:
      (void)in_group;
      throw TooDeep{};
  }
}

void Printer::Decl(const golang::Decl* d) {
  DepthGuard guard(this);
  switch (d->kind) {
    case NodeKind::kBadDecl:
      Write("BadDecl");
      return;
    case NodeKind::kGenDecl: {
      auto* g = static_cast<const GenDecl*>(d);
      Comments(g->doc, false);
      Tok(g->tok);
      Blank();
      // Parentheses are written if the source had them or if the number of specs is not one. The
      // else branch can therefore rely on specs[0].
      if (g->lparen != kNoPos || g->specs.size() != 1) {
        Tok(Token::kLparen);
        if (!g->specs.empty()) {
          ++indent_;
          int prev_end = 0;
          for (const golang::Spec* s : g->specs) {
            int line = Line(NodePos(s));
            Newlines(prev_end > 0 && line > prev_end + 1 ? 2 : 1);
            Spec(s, true);
            prev_end = Line(NodeEnd(s));
          }
          --indent_;
          Newlines(1);
        }
        Tok(Token::kRparen);
      } else {
        Spec(g->specs[0], false);
      }
      return;
    }
    case NodeKind::kFuncDecl:
      FuncDecl(static_cast<const golang::FuncDecl*>(d));
      return;
    default:
      throw TooDeep{};
  }
}

void Printer::FuncDecl(const golang::FuncDecl* d) {
  Comments(d->doc, false);
  // Taken after the doc comment, so the length of that comment does not count against the one-line
  // limit in FuncBody.
  size_t start = out_.size();
  Tok(Token::kFunc);
  Blank();
  if (d->recv != nullptr) {
    Parameters(d->recv, ParamMode::kFunc);
    Blank();
  }
  Expr(d->name);
  Signature(d->type);
  // Go allows a function without a body, implemented elsewhere; it ends at its signature.
  if (d->body != nullptr) FuncBody(out_.size() - start, d->body);
}

void Printer::Node(const golang::Node* n) {
  switch (n->kind) {
    case NodeKind::kImportSpec:
    case NodeKind::kValueSpec:
    case NodeKind::kTypeSpec:
      Spec(static_cast<const golang::Spec*>(n), false);
      return;
    case NodeKind::kBadDecl:
    case NodeKind::kGenDecl:
    case NodeKind::kFuncDecl:
      Decl(static_cast<const golang::Decl*>(n));
      return;
    case NodeKind::kField: {
      auto* f = static_cast<const Field*>(n);
      for (size_t i = 0; i < f->names.size(); ++i) {
        if (i > 0) {
          Tok(Token::kComma);
          Blank();
        }
        Expr(f->names[i]);
      }
      if (!f->names.empty()) Blank();
      Expr(f->type);
      return;
    }
    case NodeKind::kFieldList:
      Parameters(static_cast<const FieldList*>(n), ParamMode::kFunc);
      return;
    case NodeKind::kComment:
      Write(static_cast<const Comment*>(n)->text);
      return;
    case NodeKind::kCommentGroup:
      Comments(static_cast<const CommentGroup*>(n), false);
      return;
    case NodeKind::kFile: {
      auto* f = static_cast<const File*>(n);
      Tok(Token::kPackage);
      Blank();
      Expr(f->name);
      for (const golang::Decl* d : f->decls) {
        // Two newlines leave one blank line before each declaration, whatever the spacing in the
        // source.
        Newlines(2);
        Decl(d);
      }
      // The final newline goes directly into the output, and breaks still pending are dropped
      // instead of being written after it.
      out_.push_back('\n');
      pending_newlines_ = 0;
      return;
    }
    default:
      // Relies on the order of NodeKind: statement kinds must stay between kBadStmt and
      // kRangeStmt. A kind outside that range with no case above is cast to an expression.
      if (n->kind >= NodeKind::kBadStmt && n->kind <= NodeKind::kRangeStmt) {
        Stmt(static_cast<const golang::Stmt*>(n));
      } else {
        Expr(static_cast<const golang::Expr*>(n));
      }
  }
}

}  // namespace vn::golang::printer_internal

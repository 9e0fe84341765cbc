#include "core/golang/printer.h"

#include <algorithm>

namespace vn::golang {
namespace {

constexpr int kHighestPrec = 7;

// Raised when the tree is deeper than the printer follows.
struct TooDeep {};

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

const Expr* StripParens(const Expr* x) {
  while (auto* p = As<ParenExpr>(x)) x = p->x;
  return x;
}

int DiffPrec(const Expr* x, int prec) {
  auto* b = As<BinaryExpr>(x);
  return b == nullptr || prec != Precedence(b->op) ? 1 : 0;
}

int ReduceDepth(int depth) { return std::max(1, depth - 1); }

// Which precedence levels a chain of binary operators holds, and whether a
// pair of operators would read as another token without blanks ("*/",
// "&&", "&^", "++", "--").
void WalkBinary(const BinaryExpr* e, bool& has4, bool& has5,
                int& max_problem) {
  int prec = Precedence(e->op);
  if (prec == 4) has4 = true;
  if (prec == 5) has5 = true;
  if (auto* l = As<BinaryExpr>(e->x)) {
    if (Precedence(l->op) >= prec) WalkBinary(l, has4, has5, max_problem);
  }
  if (auto* r = As<BinaryExpr>(e->y)) {
    if (Precedence(r->op) > prec) WalkBinary(r, has4, has5, max_problem);
  } else if (As<StarExpr>(e->y) != nullptr) {
    if (e->op == Token::kQuo) max_problem = 5;  // "/*"
  } else if (auto* u = As<UnaryExpr>(e->y)) {
    std::string pair = std::string(TokenString(e->op)) +
                       std::string(TokenString(u->op));
    if (pair == "/*" || pair == "&&" || pair == "&^") {
      max_problem = 5;
    } else if (pair == "++" || pair == "--") {
      max_problem = std::max(max_problem, 4);
    }
  }
}

// The precedence from which operators of the chain are written with
// blanks around them.
int Cutoff(const BinaryExpr* e, int depth) {
  bool has4 = false;
  bool has5 = false;
  int max_problem = 0;
  WalkBinary(e, has4, has5, max_problem);
  if (max_problem > 0) return max_problem + 1;
  if (has4 && has5) return depth == 1 ? 5 : 4;
  return depth == 1 ? 6 : 4;
}

bool IsBinary(const Expr* x) { return As<BinaryExpr>(x) != nullptr; }

class Printer {
 public:
  Printer(const SourceFile& file, const PrinterConfig& config)
      : file_(file), config_(config) {}

  std::string Take() { return std::move(out_); }
  void Node(const golang::Node* n);

 private:
  int Line(Pos p) const { return file_.PhysicalLine(p); }

  // Output.
  void Write(std::string_view s);
  void Tok(Token t) { WriteToken(t, TokenString(t)); }
  void WriteToken(Token t, std::string_view s);
  void Blank() { pending_blank_ = true; }
  void Newlines(int n);
  void Comments(const CommentGroup* g, bool line);

  struct DepthGuard {
    explicit DepthGuard(Printer* p) : p(p) {
      if (++p->depth_ > kMaxWalkDepth) throw TooDeep{};
    }
    ~DepthGuard() { --p->depth_; }
    Printer* p;
  };

  // Expressions.
  void Expr(const golang::Expr* x) { Expr1(x, kLowestPrec, 1); }
  void Expr0(const golang::Expr* x, int depth) {
    Expr1(x, kLowestPrec, depth);
  }
  void Expr1(const golang::Expr* x, int prec1, int depth);
  void BinaryExpr(const golang::BinaryExpr* x, int prec1, int cutoff,
                  int depth);
  void ExprList(Pos open, const List<golang::Expr*>& list, int depth,
                Pos close, bool comma_term);
  void Parameters(const FieldList* fields, bool brackets);
  void Signature(const FuncType* sig);
  void FieldListBody(const FieldList* fields, bool is_struct);
  bool OneLineFieldList(const FieldList* fields);
  int NodeSize(const golang::Node* n, int max);

  // Statements and declarations.
  void Block(const BlockStmt* b);
  void StmtList(const List<Stmt*>& list);
  void Stmt(const golang::Stmt* s);
  void SimpleStmt(const golang::Stmt* s) { Stmt(s); }
  void Spec(const golang::Spec* s, bool in_group);
  void Decl(const golang::Decl* d);
  void FuncDecl(const golang::FuncDecl* d);

  const SourceFile& file_;
  const PrinterConfig& config_;
  std::string out_;
  Token last_tok_ = Token::kIllegal;
  bool pending_blank_ = false;
  int pending_newlines_ = 0;
  bool at_line_start_ = true;
  int indent_ = 0;
  int depth_ = 0;
};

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
  for (const Comment* c : g->list) {
    if (line) {
      Blank();
    }
    Write(c->text);
    last_tok_ = Token::kComment;
    if (!line || c->text.starts_with("//")) {
      if (!line) Newlines(1);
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
      BinaryExpr(b, prec1, Cutoff(b, std::max(depth, 1)), std::max(depth, 1));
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
      Expr(f->type);
      Blank();
      Block(f->body);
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

void Printer::BinaryExpr(const golang::BinaryExpr* x, int prec1, int cutoff,
                         int depth) {
  int prec = Precedence(x->op);
  if (prec < prec1) {
    // Only a tree built by hand gets here: the parser keeps parentheses.
    Tok(Token::kLparen);
    Expr0(x, ReduceDepth(depth));
    Tok(Token::kRparen);
    return;
  }
  bool blank = prec < cutoff;
  Expr1(x->x, prec, depth + DiffPrec(x->x, prec));
  if (blank) Blank();
  int xline = Line(NodeEnd(x->x));
  int yline = Line(NodePos(x->y));
  Tok(x->op);
  bool indented = false;
  if (xline != yline && xline > 0 && yline > 0) {
    Newlines(yline - xline);
    ++indent_;
    indented = true;
    blank = false;
  }
  if (blank) Blank();
  Expr1(x->y, prec + 1, depth + 1);
  if (indented) --indent_;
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

void Printer::Parameters(const FieldList* fields, bool brackets) {
  Tok(brackets ? Token::kLbrack : Token::kLparen);
  if (!fields->list.empty()) {
    int prev_line = Line(fields->opening);
    bool indented = false;
    for (size_t i = 0; i < fields->list.size(); ++i) {
      const Field* par = fields->list[i];
      int beg = Line(NodePos(par));
      bool need_break = prev_line > 0 && prev_line < beg;
      if (i > 0) Tok(Token::kComma);
      if (need_break) {
        Newlines(beg - prev_line);
        if (!indented) {
          ++indent_;
          indented = true;
        }
      } else if (i > 0) {
        Blank();
      }
      for (size_t j = 0; j < par->names.size(); ++j) {
        if (j > 0) {
          Tok(Token::kComma);
          Blank();
        }
        Expr(par->names[j]);
      }
      if (!par->names.empty()) Blank();
      Expr(StripParens(par->type));
      prev_line = Line(NodeEnd(par->type));
    }
    int closing = Line(fields->closing);
    if (prev_line > 0 && prev_line < closing) {
      Tok(Token::kComma);
      Newlines(closing - prev_line);
    } else if (brackets && fields->NumFields() == 1) {
      // [P *T,]: without the comma P*T would read as an expression.
      const golang::Expr* t = fields->list[0]->type;
      bool combines = false;
      if (auto* s = As<StarExpr>(t)) {
        combines = As<ParenExpr>(s->x) == nullptr;
      } else if (auto* b = As<golang::BinaryExpr>(t)) {
        if (auto* bs = As<StarExpr>(b->x)) {
          combines = As<ParenExpr>(bs->x) == nullptr;
        }
        combines = combines || As<golang::BinaryExpr>(b->x) != nullptr;
      }
      if (combines) Tok(Token::kComma);
    }
    if (indented) --indent_;
  }
  Tok(brackets ? Token::kRbrack : Token::kRparen);
}

void Printer::Signature(const FuncType* sig) {
  if (sig->type_params != nullptr) Parameters(sig->type_params, true);
  if (sig->params != nullptr) {
    Parameters(sig->params, false);
  } else {
    Tok(Token::kLparen);
    Tok(Token::kRparen);
  }
  const FieldList* res = sig->results;
  if (res != nullptr && res->NumFields() > 0) {
    Blank();
    if (res->NumFields() == 1 && res->list[0]->names.empty()) {
      Expr(StripParens(res->list[0]->type));
      return;
    }
    Parameters(res, false);
  }
}

bool Printer::OneLineFieldList(const FieldList* fields) {
  if (fields->list.size() != 1) return false;
  const Field* f = fields->list[0];
  if (f->tag != nullptr || f->comment != nullptr) return false;
  constexpr int kMaxSize = 30;
  int names = 0;
  for (size_t i = 0; i < f->names.size(); ++i) {
    if (i > 0) names += 2;
    names += static_cast<int>(f->names[i]->name.size());
    if (names > kMaxSize) return false;
  }
  if (names > 0) names = 1;
  return names + NodeSize(f->type, kMaxSize) <= kMaxSize;
}

void Printer::FieldListBody(const FieldList* fields, bool is_struct) {
  bool one_line_src = fields->opening != kNoPos && fields->closing != kNoPos &&
                      Line(fields->opening) == Line(fields->closing);
  if (one_line_src) {
    if (fields->list.empty()) {
      Tok(Token::kLbrace);
      Tok(Token::kRbrace);
      return;
    }
    if (OneLineFieldList(fields)) {
      const Field* f = fields->list[0];
      Tok(Token::kLbrace);
      Blank();
      if (is_struct) {
        for (size_t i = 0; i < f->names.size(); ++i) {
          if (i > 0) {
            Tok(Token::kComma);
            Blank();
          }
          Expr(f->names[i]);
        }
        if (!f->names.empty()) Blank();
        Expr(f->type);
      } else if (!f->names.empty()) {
        Expr(f->names[0]);
        Signature(static_cast<const FuncType*>(f->type));
      } else {
        Expr(f->type);
      }
      Blank();
      Tok(Token::kRbrace);
      return;
    }
  }
  Blank();
  Tok(Token::kLbrace);
  ++indent_;
  int prev_end = 0;
  for (size_t i = 0; i < fields->list.size(); ++i) {
    const Field* f = fields->list[i];
    int line = Line(NodePos(f));
    Newlines(i > 0 && prev_end > 0 && line > prev_end + 1 ? 2 : 1);
    Comments(f->doc, false);
    if (is_struct) {
      for (size_t j = 0; j < f->names.size(); ++j) {
        if (j > 0) {
          Tok(Token::kComma);
          Blank();
        }
        Expr(f->names[j]);
      }
      if (!f->names.empty()) Blank();
      Expr(f->type);
      if (f->tag != nullptr) {
        Blank();
        Expr(f->tag);
      }
    } else if (!f->names.empty()) {
      Expr(f->names[0]);
      Signature(static_cast<const FuncType*>(f->type));
    } else {
      Expr(f->type);
    }
    Comments(f->comment, true);
    prev_end = Line(NodeEnd(f));
  }
  --indent_;
  Newlines(1);
  Tok(Token::kRbrace);
}

void Printer::Block(const BlockStmt* b) {
  Tok(Token::kLbrace);
  StmtList(b->list);
  Newlines(1);
  Tok(Token::kRbrace);
}

void Printer::StmtList(const List<golang::Stmt*>& list) {
  ++indent_;
  int prev_end = 0;
  for (const golang::Stmt* s : list) {
    if (As<EmptyStmt>(s) != nullptr) continue;
    int line = Line(NodePos(s));
    Newlines(prev_end > 0 && line > prev_end + 1 ? 2 : 1);
    Stmt(s);
    prev_end = Line(NodeEnd(s));
  }
  --indent_;
}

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
      --indent_;
      Expr(l->label);
      Tok(Token::kColon);
      ++indent_;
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
      Expr(StripParens(x->cond));
      Blank();
      Block(x->body);
      if (x->else_stmt != nullptr) {
        Blank();
        Tok(Token::kElse);
        Blank();
        Stmt(x->else_stmt);
      }
      return;
    }
    case NodeKind::kCaseClause: {
      auto* x = static_cast<const CaseClause*>(s);
      if (!x->list.empty()) {
        Tok(Token::kCase);
        Blank();
        ExprList(x->case_pos, x->list, 1, x->colon, false);
      } else {
        Tok(Token::kDefault);
      }
      Tok(Token::kColon);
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
      if (x->type_params != nullptr) Parameters(x->type_params, true);
      Blank();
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
  Tok(Token::kFunc);
  Blank();
  if (d->recv != nullptr) {
    Parameters(d->recv, false);
    Blank();
  }
  Expr(d->name);
  Signature(d->type);
  if (d->body != nullptr) {
    Blank();
    Block(d->body);
  }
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
      Parameters(static_cast<const FieldList*>(n), false);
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
        Newlines(2);
        Decl(d);
      }
      out_.push_back('\n');
      pending_newlines_ = 0;
      return;
    }
    default:
      if (n->kind >= NodeKind::kBadStmt && n->kind <= NodeKind::kRangeStmt) {
        Stmt(static_cast<const golang::Stmt*>(n));
      } else {
        Expr(static_cast<const golang::Expr*>(n));
      }
  }
}

}  // namespace

std::optional<std::string> PrintNode(const SourceFile& file, const Node* node,
                                     const PrinterConfig& config) {
  if (node == nullptr) return std::nullopt;
  Printer p(file, config);
  try {
    p.Node(node);
  } catch (const TooDeep&) {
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

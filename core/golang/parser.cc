#include "core/golang/parser.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "core/encoding/utf8.h"
#include "core/golang/literal.h"
#include "core/golang/scanner.h"

namespace vn::golang {

std::string SyntaxError::String() const {
  if (pos.filename.empty() && !pos.IsValid()) return msg;
  return pos.String() + ": " + msg;
}

std::string ErrorListText(const std::vector<SyntaxError>& errors) {
  if (errors.empty()) return "";
  std::string s = errors.front().String();
  if (errors.size() > 1) {
    s += fmt::format(" (and {} more errors)", errors.size() - 1);
  }
  return s;
}

namespace {

// Thrown inside the parser to stop at once (too many errors, too deep); it
// never leaves ParseFile.
struct Bailout {};


using TokenSet = std::array<bool, static_cast<size_t>(Token::kCount)>;

constexpr TokenSet MakeSet(std::initializer_list<Token> tokens) {
  TokenSet s{};
  for (Token t : tokens) s[static_cast<size_t>(t)] = true;
  return s;
}

constexpr TokenSet kStmtStart = MakeSet(
    {Token::kBreak, Token::kConst, Token::kContinue, Token::kDefer,
     Token::kFallthrough, Token::kFor, Token::kGo, Token::kGoto, Token::kIf,
     Token::kReturn, Token::kSelect, Token::kSwitch, Token::kType,
     Token::kVar});
constexpr TokenSet kDeclStart =
    MakeSet({Token::kConst, Token::kType, Token::kVar, Token::kFunc});
constexpr TokenSet kExprEnd =
    MakeSet({Token::kComma, Token::kColon, Token::kSemicolon, Token::kRparen,
             Token::kRbrack, Token::kRbrace});

enum class SimpleMode { kBasic, kLabelOk, kRangeOk };

Expr* Unparen(Expr* x) {
  while (auto* p = As<ParenExpr>(x)) x = p->x;
  return x;
}

bool IsTypeSwitchAssert(const Expr* x) {
  auto* a = As<TypeAssertExpr>(x);
  return a != nullptr && a->type == nullptr;
}

// Whether x is a type element that cannot be an ordinary expression: a
// type literal, ~T, or an operand list with such an element.
bool IsTypeElem(const Expr* x) {
  switch (x->kind) {
    case NodeKind::kArrayType:
    case NodeKind::kStructType:
    case NodeKind::kFuncType:
    case NodeKind::kInterfaceType:
    case NodeKind::kMapType:
    case NodeKind::kChanType:
      return true;
    case NodeKind::kBinaryExpr: {
      auto* b = static_cast<const BinaryExpr*>(x);
      return IsTypeElem(b->x) || IsTypeElem(b->y);
    }
    case NodeKind::kUnaryExpr:
      return static_cast<const UnaryExpr*>(x)->op == Token::kTilde;
    case NodeKind::kParenExpr:
      return IsTypeElem(static_cast<const ParenExpr*>(x)->x);
    default:
      return false;
  }
}

// Whether an import path literal names a path: not empty, and only
// graphic characters other than blanks and !"#$%&'()*,:;<=>?[\]^{|}`.
bool IsValidImport(std::string_view lit) {
  std::optional<std::string> s = Unquote(lit);
  if (!s.has_value() || s->empty()) return false;
  static constexpr std::string_view kIllegal = "!\"#$%&'()*,:;<=>?[\\]^{|}`";
  std::string_view v = *s;
  while (!v.empty()) {
    encoding::DecodedRune d = encoding::DecodeRune(v);
    if (d.rune == encoding::kRuneError) return false;
    if (d.rune < 0x80 && kIllegal.find(static_cast<char>(d.rune)) !=
                             std::string_view::npos) {
      return false;
    }
    if (encoding::IsSpace(d.rune) || !encoding::IsPrint(d.rune)) return false;
    v.remove_prefix(d.size);
  }
  return true;
}

class Parser {
 public:
  Parser(SourceFile* file, Arena& arena, std::deque<std::string>* strings,
         const ParseOptions& options, std::vector<SyntaxError>* errors)
      : file_(file),
        arena_(arena),
        options_(options),
        errors_(errors),
        scanner_(
            file,
            [this](int offset, std::string msg) {
              errors_->push_back(
                  {file_->PositionOf(file_->PosAt(offset)), std::move(msg)});
            },
            options.comments, strings) {}

  File* ParseSourceFile();

 private:
  template <class T>
  T* New() {
    return arena_.New<T>();
  }
  template <class T>
  List<T> Copy(const std::vector<T>& v) {
    return CopyToArena(arena_, v);
  }

  // Tokens and comments.
  void Next0() {
    TokenItem t = scanner_.Scan();
    pos_ = t.pos;
    tok_ = t.tok;
    lit_ = t.lit;
  }
  void Next();
  Comment* ConsumeComment(int& endline);
  CommentGroup* ConsumeCommentGroup(int n, int& endline);

  // Errors.
  void Error(Pos pos, std::string msg);
  void ErrorExpected(Pos pos, std::string_view what);
  Pos Expect(Token tok);
  Pos Expect2(Token tok);
  Pos ExpectClosing(Token tok, std::string_view context);
  void ExpectSemi();
  bool AtComma(std::string_view context, Token follow);
  void Advance(const TokenSet& to);
  Pos SafePos(Pos pos) const {
    Pos end = file_->PosAt(file_->Size());
    return pos > end ? end : pos;
  }

  struct Nest {
    explicit Nest(Parser* p) : p(p) { p->IncNest(); }
    ~Nest() { --p->nest_; }
    Parser* p;
  };
  void IncNest() {
    if (++nest_ > kMaxNestingDepth) {
      Error(pos_, "exceeded max nesting depth");
      throw Bailout{};
    }
  }

  // Identifiers and lists.
  Ident* NewIdent(Pos pos, std::string_view name) {
    Ident* id = New<Ident>();
    id->name_pos = pos;
    id->name = name;
    return id;
  }
  BadExpr* NewBadExpr(Pos from, Pos to) {
    BadExpr* b = New<BadExpr>();
    b->from = from;
    b->to = to;
    return b;
  }
  Ident* ParseIdent();
  std::vector<Ident*> ParseIdentList();
  std::vector<Expr*> ParseExprList();
  std::vector<Expr*> ParseList(bool in_rhs);

  // Types.
  Expr* ParseType();
  Expr* ParseQualifiedIdent(Ident* ident);
  Expr* ParseTypeName(Ident* ident);
  Expr* ParseArrayType(Pos lbrack, Expr* len);
  Expr* ParseArrayFieldOrTypeInstance(Ident* x, bool& is_array);
  Field* ParseFieldDecl();
  StructType* ParseStructType();
  StarExpr* ParsePointerType();
  Ellipsis* ParseDotsType();
  struct Param {
    Ident* name = nullptr;
    Expr* type = nullptr;
  };
  Param ParseParamDecl(Ident* name, bool type_sets_ok);
  std::vector<Field*> ParseParameterList(Ident* name0, Expr* typ0,
                                         Token closing);
  void ParseParameters(bool accept_tparams, FieldList** tparams,
                       FieldList** params);
  FieldList* ParseResult();
  FuncType* ParseFuncType();
  Field* ParseMethodSpec();
  Expr* EmbeddedElem(Expr* x);
  Expr* EmbeddedTerm();
  InterfaceType* ParseInterfaceType();
  MapType* ParseMapType();
  ChanType* ParseChanType();
  Expr* ParseTypeInstance(Expr* typ);
  Expr* TryIdentOrType();
  Expr* PackIndexExpr(Expr* x, Pos lbrack, const std::vector<Expr*>& exprs,
                      Pos rbrack);

  // Blocks and statements.
  std::vector<Stmt*> ParseStmtList();
  BlockStmt* ParseBody();
  BlockStmt* ParseBlockStmt();

  // Expressions.
  Expr* ParseFuncTypeOrLit();
  Expr* ParseOperand();
  Expr* ParseSelector(Expr* x);
  Expr* ParseTypeAssertion(Expr* x);
  Expr* ParseIndexOrSliceOrInstance(Expr* x);
  CallExpr* ParseCallOrConversion(Expr* fun);
  Expr* ParseValue();
  Expr* ParseElement();
  Expr* ParseLiteralValue(Expr* type);
  Expr* CheckExprOrType(Expr* x);
  Expr* ParsePrimaryExpr(Expr* x);
  Expr* ParseUnaryExpr();
  Expr* ParseBinaryExpr(Expr* x, int prec1);
  Expr* ParseExpr() { return ParseBinaryExpr(nullptr, kLowestPrec + 1); }
  Expr* ParseRhs();
  Expr* ParseRhsOrType();

  // Statements.
  Stmt* ParseSimpleStmt(SimpleMode mode, bool* is_range);
  void CheckAssignStmt(const AssignStmt* as);
  CallExpr* ParseCallExpr(std::string_view call_type);
  Stmt* ParseGoStmt();
  Stmt* ParseDeferStmt();
  Stmt* ParseReturnStmt();
  Stmt* ParseBranchStmt(Token tok);
  Expr* MakeExpr(Stmt* s, std::string_view want);
  void ParseIfHeader(Stmt** init, Expr** cond);
  IfStmt* ParseIfStmt();
  std::vector<Expr*> ParseTypeList();
  CaseClause* ParseCaseClause(bool type_switch);
  bool IsTypeSwitchGuard(Stmt* s);
  Stmt* ParseSwitchStmt();
  CommClause* ParseCommClause();
  Stmt* ParseSelectStmt();
  Stmt* ParseForStmt();
  Stmt* ParseStmt();

  // Declarations.
  Spec* ParseImportSpec(CommentGroup* doc);
  Spec* ParseValueSpec(CommentGroup* doc, Token keyword, bool first);
  Spec* ParseTypeSpec(CommentGroup* doc);
  GenDecl* ParseGenDecl(Token keyword);
  FuncDecl* ParseFuncDecl();
  Decl* ParseDecl(const TokenSet& sync);

  SourceFile* file_;
  Arena& arena_;
  const ParseOptions& options_;
  std::vector<SyntaxError>* errors_;
  Scanner scanner_;

  Pos pos_ = kNoPos;
  Token tok_ = Token::kIllegal;
  std::string_view lit_;

  std::vector<CommentGroup*> comments_;
  CommentGroup* lead_comment_ = nullptr;
  CommentGroup* line_comment_ = nullptr;

  Pos sync_pos_ = kNoPos;
  int sync_count_ = 0;
  int expr_lev_ = 0;  // below 0 in a control clause
  bool in_rhs_ = false;
  int nest_ = 0;
  int parser_errors_ = 0;
  std::vector<ImportSpec*> imports_;
};

void Parser::Next() {
  lead_comment_ = nullptr;
  line_comment_ = nullptr;
  Pos prev = pos_;
  Next0();
  if (tok_ != Token::kComment) return;
  CommentGroup* comment = nullptr;
  int endline = 0;
  if (file_->PhysicalLine(pos_) == file_->PhysicalLine(prev)) {
    // On the line of the previous token: not a lead comment, but perhaps
    // that token's line comment.
    comment = ConsumeCommentGroup(0, endline);
    if (file_->PhysicalLine(pos_) != endline || tok_ == Token::kEOF) {
      line_comment_ = comment;
    }
  }
  endline = -1;
  while (tok_ == Token::kComment) comment = ConsumeCommentGroup(1, endline);
  if (endline + 1 == file_->PhysicalLine(pos_)) lead_comment_ = comment;
}

Comment* Parser::ConsumeComment(int& endline) {
  endline = file_->PhysicalLine(pos_);
  if (lit_.size() > 1 && lit_[1] == '*') {
    endline += static_cast<int>(std::count(lit_.begin(), lit_.end(), '\n'));
  }
  Comment* c = New<Comment>();
  c->slash = pos_;
  c->text = lit_;
  Next0();
  return c;
}

CommentGroup* Parser::ConsumeCommentGroup(int n, int& endline) {
  std::vector<Comment*> list;
  endline = file_->PhysicalLine(pos_);
  while (tok_ == Token::kComment &&
         file_->PhysicalLine(pos_) <= endline + n) {
    list.push_back(ConsumeComment(endline));
  }
  CommentGroup* g = New<CommentGroup>();
  g->list = Copy(list);
  comments_.push_back(g);
  return g;
}

void Parser::Error(Pos pos, std::string msg) {
  Position epos = file_->PositionOf(pos);
  if (!options_.all_errors) {
    if (parser_errors_ > 0 && !errors_->empty() &&
        errors_->back().pos.line == epos.line) {
      return;  // most likely a follow-on error
    }
    if (parser_errors_ > 10) throw Bailout{};
  }
  ++parser_errors_;
  errors_->push_back({std::move(epos), std::move(msg)});
}

void Parser::ErrorExpected(Pos pos, std::string_view what) {
  std::string msg = "expected " + std::string(what);
  if (pos == pos_) {
    if (tok_ == Token::kSemicolon && lit_ == "\n") {
      msg += ", found newline";
    } else if (IsLiteral(tok_)) {
      msg += ", found " + std::string(lit_);
    } else {
      msg += ", found '" + std::string(TokenString(tok_)) + "'";
    }
  }
  Error(pos, std::move(msg));
}

Pos Parser::Expect(Token tok) {
  Pos pos = pos_;
  if (tok_ != tok) {
    ErrorExpected(pos, "'" + std::string(TokenString(tok)) + "'");
  }
  Next();  // make progress
  return pos;
}

Pos Parser::Expect2(Token tok) {
  Pos pos = pos_;
  if (tok_ == tok) {
    Next();
  } else {
    ErrorExpected(pos, "'" + std::string(TokenString(tok)) + "'");
  }
  return pos;
}

Pos Parser::ExpectClosing(Token tok, std::string_view context) {
  if (tok_ != tok && tok_ == Token::kSemicolon && lit_ == "\n") {
    Error(pos_, "missing ',' before newline in " + std::string(context));
    Next();
  }
  return Expect(tok);
}

void Parser::ExpectSemi() {
  // A semicolon may be left out before a closing ")" or "}".
  if (tok_ == Token::kRparen || tok_ == Token::kRbrace) return;
  switch (tok_) {
    case Token::kComma:
      // A "," in place of a ";" is accepted with a complaint.
      ErrorExpected(pos_, "';'");
      [[fallthrough]];
    case Token::kSemicolon:
      Next();
      break;
    default:
      ErrorExpected(pos_, "';'");
      Advance(kStmtStart);
  }
}

bool Parser::AtComma(std::string_view context, Token follow) {
  if (tok_ == Token::kComma) return true;
  if (tok_ != follow) {
    std::string msg = "missing ','";
    if (tok_ == Token::kSemicolon && lit_ == "\n") msg += " before newline";
    Error(pos_, msg + " in " + std::string(context));
    return true;  // as if the comma were there
  }
  return false;
}

void Parser::Advance(const TokenSet& to) {
  for (; tok_ != Token::kEOF; Next()) {
    if (!to[static_cast<size_t>(tok_)]) continue;
    // Stop only after progress since the last stop, or at most ten times at
    // one place, so that two callers that both stop cannot loop forever.
    if (pos_ == sync_pos_ && sync_count_ < 10) {
      ++sync_count_;
      return;
    }
    if (pos_ > sync_pos_) {
      sync_pos_ = pos_;
      sync_count_ = 0;
      return;
    }
  }
}

Ident* Parser::ParseIdent() {
  Pos pos = pos_;
  std::string_view name = "_";
  if (tok_ == Token::kIdent) {
    name = lit_;
    Next();
  } else {
    Expect(Token::kIdent);
  }
  return NewIdent(pos, name);
}

std::vector<Ident*> Parser::ParseIdentList() {
  std::vector<Ident*> list{ParseIdent()};
  while (tok_ == Token::kComma) {
    Next();
    list.push_back(ParseIdent());
  }
  return list;
}

std::vector<Expr*> Parser::ParseExprList() {
  std::vector<Expr*> list{ParseExpr()};
  while (tok_ == Token::kComma) {
    Next();
    list.push_back(ParseExpr());
  }
  return list;
}

std::vector<Expr*> Parser::ParseList(bool in_rhs) {
  bool old = in_rhs_;
  in_rhs_ = in_rhs;
  std::vector<Expr*> list = ParseExprList();
  in_rhs_ = old;
  return list;
}

Expr* Parser::ParseType() {
  Expr* typ = TryIdentOrType();
  if (typ == nullptr) {
    Pos pos = pos_;
    ErrorExpected(pos, "type");
    Advance(kExprEnd);
    return NewBadExpr(pos, pos_);
  }
  return typ;
}

Expr* Parser::ParseQualifiedIdent(Ident* ident) {
  Expr* typ = ParseTypeName(ident);
  if (tok_ == Token::kLbrack) typ = ParseTypeInstance(typ);
  return typ;
}

Expr* Parser::ParseTypeName(Ident* ident) {
  if (ident == nullptr) ident = ParseIdent();
  if (tok_ == Token::kPeriod) {
    Next();
    SelectorExpr* sel = New<SelectorExpr>();
    sel->x = ident;
    sel->sel = ParseIdent();
    return sel;
  }
  return ident;
}

Expr* Parser::ParseArrayType(Pos lbrack, Expr* len) {
  if (len == nullptr) {
    ++expr_lev_;
    if (tok_ == Token::kEllipsis) {
      Ellipsis* e = New<Ellipsis>();
      e->ellipsis = pos_;
      len = e;
      Next();
    } else if (tok_ != Token::kRbrack) {
      len = ParseRhs();
    }
    --expr_lev_;
  }
  if (tok_ == Token::kComma) {
    // Trailing commas belong to type parameter lists, not to array lengths.
    Error(pos_, "unexpected comma; expecting ]");
    Next();
  }
  Expect(Token::kRbrack);
  ArrayType* a = New<ArrayType>();
  a->lbrack = lbrack;
  a->len = len;
  a->elt = ParseType();
  return a;
}

Expr* Parser::ParseArrayFieldOrTypeInstance(Ident* x, bool& is_array) {
  is_array = false;
  Pos lbrack = Expect(Token::kLbrack);
  Pos trailing_comma = kNoPos;
  std::vector<Expr*> args;
  if (tok_ != Token::kRbrack) {
    ++expr_lev_;
    args.push_back(ParseRhs());
    while (tok_ == Token::kComma) {
      Pos comma = pos_;
      Next();
      if (tok_ == Token::kRbrack) {
        trailing_comma = comma;
        break;
      }
      args.push_back(ParseRhs());
    }
    --expr_lev_;
  }
  Pos rbrack = Expect(Token::kRbrack);
  if (args.empty()) {
    // x []E
    ArrayType* a = New<ArrayType>();
    a->lbrack = lbrack;
    a->elt = ParseType();
    is_array = true;
    return a;
  }
  if (args.size() == 1) {
    if (Expr* elt = TryIdentOrType()) {
      // x [P]E
      if (trailing_comma != kNoPos) {
        Error(trailing_comma, "unexpected comma; expecting ]");
      }
      ArrayType* a = New<ArrayType>();
      a->lbrack = lbrack;
      a->len = args[0];
      a->elt = elt;
      is_array = true;
      return a;
    }
  }
  // x[P], x[P1, P2], ...
  return PackIndexExpr(x, lbrack, args, rbrack);
}

Field* Parser::ParseFieldDecl() {
  CommentGroup* doc = lead_comment_;
  std::vector<Ident*> names;
  Expr* typ = nullptr;
  if (tok_ == Token::kIdent) {
    Ident* name = ParseIdent();
    if (tok_ == Token::kPeriod || tok_ == Token::kString ||
        tok_ == Token::kSemicolon || tok_ == Token::kRbrace) {
      // An embedded type.
      typ = name;
      if (tok_ == Token::kPeriod) typ = ParseQualifiedIdent(name);
    } else {
      names.push_back(name);
      while (tok_ == Token::kComma) {
        Next();
        names.push_back(ParseIdent());
      }
      // One name and "[": an embedded instance T[P] or a field of type
      // []E or [N]E.
      if (names.size() == 1 && tok_ == Token::kLbrack) {
        bool is_array = false;
        typ = ParseArrayFieldOrTypeInstance(name, is_array);
        if (!is_array) names.clear();
      } else {
        typ = ParseType();
      }
    }
  } else if (tok_ == Token::kMul) {
    Pos star = pos_;
    Next();
    Expr* base;
    if (tok_ == Token::kLparen) {
      Error(pos_, "cannot parenthesize embedded type");
      Next();
      base = ParseQualifiedIdent(nullptr);
      if (tok_ == Token::kRparen) Next();
    } else {
      base = ParseQualifiedIdent(nullptr);
    }
    StarExpr* s = New<StarExpr>();
    s->star = star;
    s->x = base;
    typ = s;
  } else if (tok_ == Token::kLparen) {
    Error(pos_, "cannot parenthesize embedded type");
    Next();
    if (tok_ == Token::kMul) {
      Pos star = pos_;
      Next();
      StarExpr* s = New<StarExpr>();
      s->star = star;
      s->x = ParseQualifiedIdent(nullptr);
      typ = s;
    } else {
      typ = ParseQualifiedIdent(nullptr);
    }
    if (tok_ == Token::kRparen) Next();
  } else {
    Pos pos = pos_;
    ErrorExpected(pos, "field name or embedded type");
    Advance(kExprEnd);
    typ = NewBadExpr(pos, pos_);
  }
  BasicLit* tag = nullptr;
  if (tok_ == Token::kString) {
    tag = New<BasicLit>();
    tag->value_pos = pos_;
    tag->tok = tok_;
    tag->value = lit_;
    Next();
  }
  ExpectSemi();  // before reading the line comment
  Field* f = New<Field>();
  f->doc = doc;
  f->names = Copy(names);
  f->type = typ;
  f->tag = tag;
  f->comment = line_comment_;
  return f;
}

StructType* Parser::ParseStructType() {
  Pos pos = Expect(Token::kStruct);
  Pos lbrace = Expect(Token::kLbrace);
  std::vector<Field*> list;
  while (tok_ == Token::kIdent || tok_ == Token::kMul ||
         tok_ == Token::kLparen) {
    list.push_back(ParseFieldDecl());
  }
  Pos rbrace = Expect(Token::kRbrace);
  StructType* s = New<StructType>();
  s->struct_pos = pos;
  FieldList* fl = New<FieldList>();
  fl->opening = lbrace;
  fl->list = Copy(list);
  fl->closing = rbrace;
  s->fields = fl;
  return s;
}

StarExpr* Parser::ParsePointerType() {
  Pos star = Expect(Token::kMul);
  StarExpr* s = New<StarExpr>();
  s->star = star;
  s->x = ParseType();
  return s;
}

Ellipsis* Parser::ParseDotsType() {
  Pos pos = Expect(Token::kEllipsis);
  Ellipsis* e = New<Ellipsis>();
  e->ellipsis = pos;
  e->elt = ParseType();
  return e;
}

Parser::Param Parser::ParseParamDecl(Ident* name, bool type_sets_ok) {
  Param f;
  Token ptok = tok_;
  if (name != nullptr) {
    ptok = Token::kIdent;  // the name was read already
  } else if (type_sets_ok && tok_ == Token::kTilde) {
    f.type = EmbeddedElem(nullptr);
    return f;
  }
  switch (ptok) {
    case Token::kIdent:
      f.name = name != nullptr ? name : ParseIdent();
      switch (tok_) {
        case Token::kIdent:
        case Token::kMul:
        case Token::kArrow:
        case Token::kFunc:
        case Token::kChan:
        case Token::kMap:
        case Token::kStruct:
        case Token::kInterface:
        case Token::kLparen:
          f.type = ParseType();  // name type
          break;
        case Token::kLbrack: {
          // name "[" type1, ..., typeN "]" or name "[" n "]" type
          bool is_array = false;
          f.type = ParseArrayFieldOrTypeInstance(f.name, is_array);
          if (!is_array) f.name = nullptr;
          break;
        }
        case Token::kEllipsis:
          f.type = ParseDotsType();
          return f;  // no "|" after ...T
        case Token::kPeriod:
          f.type = ParseQualifiedIdent(f.name);
          f.name = nullptr;
          break;
        case Token::kTilde:
          if (type_sets_ok) {
            f.type = EmbeddedElem(nullptr);
            return f;
          }
          break;
        case Token::kOr:
          if (type_sets_ok) {
            f.type = EmbeddedElem(f.name);
            f.name = nullptr;
            return f;
          }
          break;
        default:
          break;
      }
      break;
    case Token::kMul:
    case Token::kArrow:
    case Token::kFunc:
    case Token::kLbrack:
    case Token::kChan:
    case Token::kMap:
    case Token::kStruct:
    case Token::kInterface:
    case Token::kLparen:
      f.type = ParseType();
      break;
    case Token::kEllipsis:
      f.type = ParseDotsType();
      return f;
    default:
      ErrorExpected(pos_, "')'");
      Advance(kExprEnd);
  }
  if (type_sets_ok && tok_ == Token::kOr && f.type != nullptr) {
    f.type = EmbeddedElem(f.type);
  }
  return f;
}

std::vector<Field*> Parser::ParseParameterList(Ident* name0, Expr* typ0,
                                               Token closing) {
  bool tparams = closing == Token::kRbrack;
  bool type_sets_ok = tparams;
  Pos pos = name0 != nullptr ? name0->name_pos : pos_;
  std::vector<Param> list;
  size_t named = 0;  // parameters with an explicit name and type
  while (name0 != nullptr || (tok_ != closing && tok_ != Token::kEOF)) {
    Param par;
    if (typ0 != nullptr) {
      if (type_sets_ok) typ0 = EmbeddedElem(typ0);
      par = {name0, typ0};
    } else {
      par = ParseParamDecl(name0, type_sets_ok);
    }
    name0 = nullptr;
    typ0 = nullptr;
    if (par.name != nullptr || par.type != nullptr) {
      list.push_back(par);
      if (par.name != nullptr && par.type != nullptr) ++named;
    }
    if (!AtComma("parameter list", closing)) break;
    Next();
  }
  std::vector<Field*> params;
  if (list.empty()) return params;

  if (named == 0) {
    // Without any "name type" pair every name is a type.
    for (Param& par : list) {
      if (par.name != nullptr) {
        par.type = par.name;
        par.name = nullptr;
      }
    }
    if (tparams) Error(pos, "all type parameters must be named");
  } else if (named != list.size()) {
    // Some are named, so all must be: a name without a type takes the type
    // of the next parameter that has one.
    bool ok = true;
    Expr* typ = nullptr;
    Pos missing = pos;
    for (size_t i = list.size(); i-- > 0;) {
      Param& par = list[i];
      if (par.type != nullptr) {
        typ = par.type;
        if (par.name == nullptr) {
          ok = false;
          missing = NodePos(par.type);
          par.name = NewIdent(NodePos(typ), "_");
        }
      } else if (typ != nullptr) {
        par.type = typ;
      } else {
        ok = false;
        missing = par.name->name_pos;
        par.type = NewBadExpr(par.name->name_pos, pos_);
      }
    }
    if (!ok) {
      if (tparams) {
        Error(missing, "type parameters must be named");
      } else {
        Error(pos, "mixed named and unnamed parameters");
      }
    }
  }

  if (named == 0) {
    for (const Param& par : list) {
      Field* f = New<Field>();
      f->type = par.type;
      params.push_back(f);
    }
    return params;
  }
  std::vector<Ident*> names;
  Expr* typ = nullptr;
  auto add = [&] {
    Field* f = New<Field>();
    f->names = Copy(names);
    f->type = typ;
    params.push_back(f);
    names.clear();
  };
  for (const Param& par : list) {
    if (par.type != typ) {
      if (!names.empty()) add();
      typ = par.type;
    }
    names.push_back(par.name);
  }
  if (!names.empty()) add();
  return params;
}

void Parser::ParseParameters(bool accept_tparams, FieldList** tparams,
                             FieldList** params) {
  if (tparams != nullptr) *tparams = nullptr;
  if (accept_tparams && tok_ == Token::kLbrack) {
    Pos opening = pos_;
    Next();
    std::vector<Field*> list =
        ParseParameterList(nullptr, nullptr, Token::kRbrack);
    Pos rbrack = Expect(Token::kRbrack);
    FieldList* tp = New<FieldList>();
    tp->opening = opening;
    tp->list = Copy(list);
    tp->closing = rbrack;
    if (tp->NumFields() == 0) {
      Error(rbrack, "empty type parameter list");
    } else {
      *tparams = tp;
    }
  }
  Pos opening = Expect(Token::kLparen);
  std::vector<Field*> fields;
  if (tok_ != Token::kRparen) {
    fields = ParseParameterList(nullptr, nullptr, Token::kRparen);
  }
  Pos rparen = Expect(Token::kRparen);
  FieldList* fl = New<FieldList>();
  fl->opening = opening;
  fl->list = Copy(fields);
  fl->closing = rparen;
  *params = fl;
}

FieldList* Parser::ParseResult() {
  if (tok_ == Token::kLparen) {
    FieldList* results = nullptr;
    ParseParameters(false, nullptr, &results);
    return results;
  }
  if (Expr* typ = TryIdentOrType()) {
    Field* f = New<Field>();
    f->type = typ;
    FieldList* fl = New<FieldList>();
    fl->list = Copy(std::vector<Field*>{f});
    return fl;
  }
  return nullptr;
}

FuncType* Parser::ParseFuncType() {
  Pos pos = Expect(Token::kFunc);
  FuncType* ft = New<FuncType>();
  ft->func = pos;
  FieldList* tparams = nullptr;
  ParseParameters(true, &tparams, &ft->params);
  if (tparams != nullptr) {
    Error(tparams->opening, "function type must have no type parameters");
  }
  ft->results = ParseResult();
  return ft;
}

Field* Parser::ParseMethodSpec() {
  CommentGroup* doc = lead_comment_;
  std::vector<Ident*> idents;
  Expr* typ = nullptr;
  Expr* x = ParseTypeName(nullptr);
  if (Ident* ident = As<Ident>(x)) {
    if (tok_ == Token::kLbrack) {
      // A generic method (refused) or an embedded instance.
      Pos lbrack = pos_;
      Next();
      ++expr_lev_;
      Expr* e = ParseExpr();
      --expr_lev_;
      Ident* name0 = As<Ident>(e);
      if (name0 != nullptr && tok_ != Token::kComma &&
          tok_ != Token::kRbrack) {
        // m[T any](...): parsed for a better message.
        std::vector<Field*> list =
            ParseParameterList(name0, nullptr, Token::kRbrack);
        Pos rbrack = Expect(Token::kRbrack);
        Error(lbrack, "interface method must have no type parameters");
        FuncType* ft = New<FuncType>();
        FieldList* tp = New<FieldList>();
        tp->opening = lbrack;
        tp->list = Copy(list);
        tp->closing = rbrack;
        ft->type_params = tp;
        ParseParameters(false, nullptr, &ft->params);
        ft->results = ParseResult();
        idents.push_back(ident);
        typ = ft;
      } else {
        std::vector<Expr*> list{e};
        if (AtComma("type argument list", Token::kRbrack)) {
          ++expr_lev_;
          Next();
          while (tok_ != Token::kRbrack && tok_ != Token::kEOF) {
            list.push_back(ParseType());
            if (!AtComma("type argument list", Token::kRbrack)) break;
            Next();
          }
          --expr_lev_;
        }
        Pos rbrack = ExpectClosing(Token::kRbrack, "type argument list");
        typ = PackIndexExpr(ident, lbrack, list, rbrack);
      }
    } else if (tok_ == Token::kLparen) {
      FuncType* ft = New<FuncType>();
      ParseParameters(false, nullptr, &ft->params);
      ft->results = ParseResult();
      idents.push_back(ident);
      typ = ft;
    } else {
      typ = x;  // an embedded type
    }
  } else {
    typ = x;
    if (tok_ == Token::kLbrack) typ = ParseTypeInstance(typ);
  }
  Field* f = New<Field>();
  f->doc = doc;
  f->names = Copy(idents);
  f->type = typ;
  return f;
}

Expr* Parser::EmbeddedElem(Expr* x) {
  if (x == nullptr) x = EmbeddedTerm();
  while (tok_ == Token::kOr) {
    BinaryExpr* t = New<BinaryExpr>();
    t->op_pos = pos_;
    t->op = Token::kOr;
    Next();
    t->x = x;
    t->y = EmbeddedTerm();
    x = t;
  }
  return x;
}

Expr* Parser::EmbeddedTerm() {
  if (tok_ == Token::kTilde) {
    UnaryExpr* t = New<UnaryExpr>();
    t->op_pos = pos_;
    t->op = Token::kTilde;
    Next();
    t->x = ParseType();
    return t;
  }
  Expr* t = TryIdentOrType();
  if (t == nullptr) {
    Pos pos = pos_;
    ErrorExpected(pos, "~ term or type");
    Advance(kExprEnd);
    return NewBadExpr(pos, pos_);
  }
  return t;
}

InterfaceType* Parser::ParseInterfaceType() {
  Pos pos = Expect(Token::kInterface);
  Pos lbrace = Expect(Token::kLbrace);
  std::vector<Field*> list;
  for (;;) {
    if (tok_ == Token::kIdent) {
      Field* f = ParseMethodSpec();
      if (f->names.empty()) f->type = EmbeddedElem(f->type);
      ExpectSemi();
      f->comment = line_comment_;
      list.push_back(f);
    } else if (tok_ == Token::kTilde) {
      Expr* typ = EmbeddedElem(nullptr);
      ExpectSemi();
      Field* f = New<Field>();
      f->type = typ;
      f->comment = line_comment_;
      list.push_back(f);
    } else if (Expr* t = TryIdentOrType()) {
      Expr* typ = EmbeddedElem(t);
      ExpectSemi();
      Field* f = New<Field>();
      f->type = typ;
      f->comment = line_comment_;
      list.push_back(f);
    } else {
      break;
    }
  }
  Pos rbrace = Expect(Token::kRbrace);
  InterfaceType* it = New<InterfaceType>();
  it->interface_pos = pos;
  FieldList* fl = New<FieldList>();
  fl->opening = lbrace;
  fl->list = Copy(list);
  fl->closing = rbrace;
  it->methods = fl;
  return it;
}

MapType* Parser::ParseMapType() {
  MapType* m = New<MapType>();
  m->map = Expect(Token::kMap);
  Expect(Token::kLbrack);
  m->key = ParseType();
  Expect(Token::kRbrack);
  m->value = ParseType();
  return m;
}

ChanType* Parser::ParseChanType() {
  ChanType* c = New<ChanType>();
  c->begin = pos_;
  c->dir = kSend | kRecv;
  if (tok_ == Token::kChan) {
    Next();
    if (tok_ == Token::kArrow) {
      c->arrow = pos_;
      Next();
      c->dir = kSend;
    }
  } else {
    c->arrow = Expect(Token::kArrow);
    Expect(Token::kChan);
    c->dir = kRecv;
  }
  c->value = ParseType();
  return c;
}

Expr* Parser::ParseTypeInstance(Expr* typ) {
  Pos opening = Expect(Token::kLbrack);
  ++expr_lev_;
  std::vector<Expr*> list;
  while (tok_ != Token::kRbrack && tok_ != Token::kEOF) {
    list.push_back(ParseType());
    if (!AtComma("type argument list", Token::kRbrack)) break;
    Next();
  }
  --expr_lev_;
  Pos closing = ExpectClosing(Token::kRbrack, "type argument list");
  if (list.empty()) {
    ErrorExpected(closing, "type argument list");
    IndexExpr* ix = New<IndexExpr>();
    ix->x = typ;
    ix->lbrack = opening;
    ix->index = NewBadExpr(opening + 1, closing);
    ix->rbrack = closing;
    return ix;
  }
  return PackIndexExpr(typ, opening, list, closing);
}

Expr* Parser::PackIndexExpr(Expr* x, Pos lbrack,
                            const std::vector<Expr*>& exprs, Pos rbrack) {
  if (exprs.size() == 1) {
    IndexExpr* ix = New<IndexExpr>();
    ix->x = x;
    ix->lbrack = lbrack;
    ix->index = exprs[0];
    ix->rbrack = rbrack;
    return ix;
  }
  IndexListExpr* ix = New<IndexListExpr>();
  ix->x = x;
  ix->lbrack = lbrack;
  ix->indices = Copy(exprs);
  ix->rbrack = rbrack;
  return ix;
}

Expr* Parser::TryIdentOrType() {
  Nest nest(this);
  switch (tok_) {
    case Token::kIdent: {
      Expr* typ = ParseTypeName(nullptr);
      if (tok_ == Token::kLbrack) typ = ParseTypeInstance(typ);
      return typ;
    }
    case Token::kLbrack: {
      Pos lbrack = Expect(Token::kLbrack);
      return ParseArrayType(lbrack, nullptr);
    }
    case Token::kStruct:
      return ParseStructType();
    case Token::kMul:
      return ParsePointerType();
    case Token::kFunc:
      return ParseFuncType();
    case Token::kInterface:
      return ParseInterfaceType();
    case Token::kMap:
      return ParseMapType();
    case Token::kChan:
    case Token::kArrow:
      return ParseChanType();
    case Token::kLparen: {
      ParenExpr* p = New<ParenExpr>();
      p->lparen = pos_;
      Next();
      p->x = ParseType();
      p->rparen = Expect(Token::kRparen);
      return p;
    }
    default:
      return nullptr;
  }
}

std::vector<Stmt*> Parser::ParseStmtList() {
  std::vector<Stmt*> list;
  while (tok_ != Token::kCase && tok_ != Token::kDefault &&
         tok_ != Token::kRbrace && tok_ != Token::kEOF) {
    list.push_back(ParseStmt());
  }
  return list;
}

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
  ++expr_lev_;
  BlockStmt* body = ParseBody();
  --expr_lev_;
  FuncLit* f = New<FuncLit>();
  f->type = typ;
  f->body = body;
  return f;
}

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
    Next();  // x.(type): only valid in a type switch
  } else {
    t->type = ParseType();
  }
  t->rparen = Expect(Token::kRparen);
  return t;
}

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

Expr* Parser::ParseValue() {
  if (tok_ == Token::kLbrace) return ParseLiteralValue(nullptr);
  return ParseExpr();
}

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

Expr* Parser::CheckExprOrType(Expr* x) {
  if (auto* a = As<ArrayType>(Unparen(x))) {
    if (auto* len = As<Ellipsis>(a->len)) {
      Error(len->ellipsis, "expected array length, found '...'");
      return NewBadExpr(NodePos(x), SafePos(NodeEnd(x)));
    }
  }
  return x;
}

Expr* Parser::ParsePrimaryExpr(Expr* x) {
  if (x == nullptr) x = ParseOperand();
  for (;;) {
    switch (tok_) {
      case Token::kPeriod:
        Next();
        if (tok_ == Token::kIdent) {
          x = ParseSelector(CheckExprOrType(x));
        } else if (tok_ == Token::kLparen) {
          x = ParseTypeAssertion((x));
        } else {
          Pos pos = pos_;
          ErrorExpected(pos, "selector or type assertion");
          if (tok_ != Token::kRbrace) Next();  // make progress
          SelectorExpr* s = New<SelectorExpr>();
          s->x = x;
          s->sel = NewIdent(pos, "_");
          x = s;
        }
        break;
      case Token::kLbrack:
        x = ParseIndexOrSliceOrInstance((x));
        break;
      case Token::kLparen:
        x = ParseCallOrConversion(CheckExprOrType(x));
        break;
      case Token::kLbrace: {
        // A composite literal, or the block of a control clause.
        Expr* t = Unparen(x);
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
      u->x = ParseUnaryExpr();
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
        if (dir == kSend) ErrorExpected(arrow, "channel type");
        return x;
      }
      UnaryExpr* u = New<UnaryExpr>();
      u->op_pos = arrow;
      u->op = Token::kArrow;
      u->x = x;
      return u;
    }
    case Token::kMul: {
      StarExpr* s = New<StarExpr>();
      s->star = pos_;
      Next();
      s->x = CheckExprOrType(ParseUnaryExpr());
      return s;
    }
    default:
      return ParsePrimaryExpr(nullptr);
  }
}

Expr* Parser::ParseBinaryExpr(Expr* x, int prec1) {
  if (x == nullptr) x = ParseUnaryExpr();
  for (;;) {
    Token op = tok_;
    // "=" in an expression is most likely a mistyped "==".
    if (in_rhs_ && op == Token::kAssign) op = Token::kEql;
    int oprec = Precedence(op);
    if (oprec < prec1) return x;
    BinaryExpr* b = New<BinaryExpr>();
    b->op_pos = Expect(op);
    b->op = op;
    Expr* y = ParseBinaryExpr(nullptr, oprec + 1);
    b->x = x;
    b->y = y;
    x = b;
  }
}

Expr* Parser::ParseRhs() {
  bool old = in_rhs_;
  in_rhs_ = true;
  Expr* x = ParseExpr();
  in_rhs_ = old;
  return x;
}

Expr* Parser::ParseRhsOrType() {
  bool old = in_rhs_;
  in_rhs_ = true;
  Expr* x = CheckExprOrType(ParseExpr());
  in_rhs_ = old;
  return x;
}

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
      if (as->tok == Token::kDefine) CheckAssignStmt(as);
      return as;
    }
    default:
      break;
  }
  if (x.size() > 1) ErrorExpected(NodePos(x[0]), "1 expression");
  switch (tok_) {
    case Token::kColon: {
      Pos colon = pos_;
      Next();
      if (Ident* label = As<Ident>(x[0]);
          label != nullptr && mode == SimpleMode::kLabelOk) {
        LabeledStmt* ls = New<LabeledStmt>();
        ls->label = label;
        ls->colon = colon;
        ls->stmt = ParseStmt();
        return ls;
      }
      Error(colon, "illegal label declaration");
      BadStmt* b = New<BadStmt>();
      b->from = NodePos(x[0]);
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

void Parser::CheckAssignStmt(const AssignStmt* as) {
  for (const Expr* x : as->lhs) {
    if (As<Ident>(x) == nullptr) {
      ErrorExpected(NodePos(x), "identifier on left side of :=");
    }
  }
}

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
  ExpectSemi();
  if (call == nullptr) {
    BadStmt* b = New<BadStmt>();
    b->from = pos;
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
  if (tok != Token::kFallthrough && tok_ == Token::kIdent) {
    s->label = ParseIdent();
  }
  ExpectSemi();
  return s;
}

Expr* Parser::MakeExpr(Stmt* s, std::string_view want) {
  if (s == nullptr) return nullptr;
  if (ExprStmt* es = As<ExprStmt>(s)) return es->x;
  std::string_view found =
      As<AssignStmt>(s) != nullptr ? "assignment" : "simple statement";
  Error(NodePos(s),
        fmt::format("expected {}, found {} (missing parentheses around "
                    "composite literal?)",
                    want, found));
  return NewBadExpr(NodePos(s), SafePos(NodeEnd(s)));
}

void Parser::ParseIfHeader(Stmt** init, Expr** cond) {
  *init = nullptr;
  *cond = nullptr;
  if (tok_ == Token::kLbrace) {
    Error(pos_, "missing condition in if statement");
    *cond = NewBadExpr(pos_, pos_);
    return;
  }
  int prev_lev = expr_lev_;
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
  Nest nest(this);
  IfStmt* s = New<IfStmt>();
  s->if_pos = Expect(Token::kIf);
  ParseIfHeader(&s->init, &s->cond);
  s->body = ParseBlockStmt();
  if (tok_ == Token::kElse) {
    Next();
    if (tok_ == Token::kIf) {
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

std::vector<Expr*> Parser::ParseTypeList() {
  std::vector<Expr*> list{ParseType()};
  while (tok_ == Token::kComma) {
    Next();
    list.push_back(ParseType());
  }
  return list;
}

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
  sw->tag = MakeExpr(s2, "switch expression");
  sw->body = body;
  return sw;
}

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
      if (tok_ != Token::kSemicolon) {
        s2 = ParseSimpleStmt(SimpleMode::kBasic, nullptr);
      }
      ExpectSemi();
      if (tok_ != Token::kLbrace) {
        s3 = ParseSimpleStmt(SimpleMode::kBasic, nullptr);
      }
    }
    expr_lev_ = prev_lev;
  }
  BlockStmt* body = ParseBlockStmt();
  ExpectSemi();
  if (is_range) {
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
        b->to = SafePos(NodeEnd(body));
        return b;
      }
    }
    auto* rx = static_cast<UnaryExpr*>(as->rhs[0]);
    r->tok_pos = as->tok_pos;
    r->tok = as->tok;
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
      Advance(kStmtStart);
      BadStmt* b = New<BadStmt>();
      b->from = pos;
      b->to = pos_;
      return b;
    }
  }
}

Spec* Parser::ParseImportSpec(CommentGroup* doc) {
  ImportSpec* s = New<ImportSpec>();
  s->doc = doc;
  if (tok_ == Token::kPeriod) {
    s->name = NewIdent(pos_, ".");
    Next();
  } else if (tok_ == Token::kIdent) {
    s->name = ParseIdent();
  }
  BasicLit* path = New<BasicLit>();
  path->value_pos = pos_;
  path->tok = Token::kString;
  if (tok_ == Token::kString) {
    path->value = lit_;
    if (!IsValidImport(lit_)) {
      Error(pos_, "invalid import path: " + std::string(lit_));
    }
    Next();
  } else {
    Expect(Token::kString);
  }
  s->path = path;
  ExpectSemi();  // before reading the line comment
  s->comment = line_comment_;
  imports_.push_back(s);
  return s;
}

Spec* Parser::ParseValueSpec(CommentGroup* doc, Token keyword, bool first) {
  ValueSpec* s = New<ValueSpec>();
  s->doc = doc;
  Pos pos = pos_;
  s->names = Copy(ParseIdentList());
  if (keyword == Token::kConst) {
    // Type and values are optional here, for a tolerant parse.
    if (tok_ != Token::kEOF && tok_ != Token::kSemicolon &&
        tok_ != Token::kRparen) {
      s->type = TryIdentOrType();
      if (tok_ == Token::kAssign) {
        Next();
        s->values = Copy(ParseList(true));
      }
    }
  } else {
    if (tok_ != Token::kAssign) s->type = TryIdentOrType();
    if (tok_ == Token::kAssign) {
      Next();
      s->values = Copy(ParseList(true));
    }
  }
  ExpectSemi();
  s->comment = line_comment_;
  if (keyword == Token::kConst) {
    // Only the first constant of a group may repeat the one before it.
    if (s->values.empty() && (first || s->type != nullptr)) {
      Error(pos, "missing constant value");
    }
  } else if (s->type == nullptr && s->values.empty()) {
    Error(pos, "missing variable type or initialization");
  }
  return s;
}

// Splits x into a name and the rest when x can be read as "name rest":
// P *E, P(E) or P *E|F. The split is made only when the rest is a type
// element or when force is set; x as a lone name gives (name, nullptr).
bool ExtractName(Arena& arena, Expr* x, bool force, Ident** name,
                 Expr** rest) {
  *name = nullptr;
  *rest = x;
  if (Ident* id = As<Ident>(x)) {
    *name = id;
    *rest = nullptr;
    return true;
  }
  if (BinaryExpr* b = As<BinaryExpr>(x)) {
    if (b->op == Token::kMul) {
      Ident* id = As<Ident>(b->x);
      if (id != nullptr && (force || IsTypeElem(b->y))) {
        StarExpr* s = arena.New<StarExpr>();
        s->star = b->op_pos;
        s->x = b->y;
        *name = id;
        *rest = s;
        return true;
      }
    } else if (b->op == Token::kOr) {
      Ident* n = nullptr;
      Expr* lhs = nullptr;
      if (ExtractName(arena, b->x, force || IsTypeElem(b->y), &n, &lhs) &&
          n != nullptr && lhs != nullptr) {
        BinaryExpr* op = arena.New<BinaryExpr>();
        *op = *b;
        op->x = lhs;
        *name = n;
        *rest = op;
        return true;
      }
    }
  } else if (CallExpr* c = As<CallExpr>(x)) {
    Ident* id = As<Ident>(c->fun);
    if (id != nullptr && c->args.size() == 1 && c->ellipsis == kNoPos &&
        (force || IsTypeElem(c->args[0]))) {
      *name = id;
      *rest = c->args[0];
      return true;
    }
  }
  *name = nullptr;
  *rest = x;
  return false;
}

Spec* Parser::ParseTypeSpec(CommentGroup* doc) {
  TypeSpec* s = New<TypeSpec>();
  s->doc = doc;
  s->name = ParseIdent();
  if (tok_ == Token::kLbrack) {
    // An array or slice type, or a type parameter list.
    Pos lbrack = pos_;
    Next();
    if (tok_ == Token::kIdent) {
      // Read an expression and look at it: "[P any]", "[P *C]" and "[P, Q
      // any]" are parameter lists, "[N]" and "[N * 2]" array lengths. A
      // name followed by "[" can only start a constraint such as "P []E".
      Expr* x = ParseIdent();
      if (tok_ != Token::kLbrack) {
        ++expr_lev_;
        Expr* lhs = ParsePrimaryExpr(x);
        x = ParseBinaryExpr(lhs, kLowestPrec + 1);
        --expr_lev_;
      }
      Ident* pname = nullptr;
      Expr* ptype = nullptr;
      ExtractName(arena_, x, tok_ == Token::kComma, &pname, &ptype);
      if (pname != nullptr && (ptype != nullptr || tok_ != Token::kRbrack)) {
        std::vector<Field*> list =
            ParseParameterList(pname, ptype, Token::kRbrack);
        Pos close = Expect(Token::kRbrack);
        FieldList* tp = New<FieldList>();
        tp->opening = lbrack;
        tp->list = Copy(list);
        tp->closing = close;
        s->type_params = tp;
        if (tok_ == Token::kAssign) {
          s->assign = pos_;
          Next();
        }
        s->type = ParseType();
      } else {
        s->type = ParseArrayType(lbrack, x);
      }
    } else {
      s->type = ParseArrayType(lbrack, nullptr);
    }
  } else {
    if (tok_ == Token::kAssign) {
      s->assign = pos_;
      Next();
    }
    s->type = ParseType();
  }
  ExpectSemi();
  s->comment = line_comment_;
  return s;
}

GenDecl* Parser::ParseGenDecl(Token keyword) {
  GenDecl* d = New<GenDecl>();
  d->doc = lead_comment_;
  d->tok_pos = Expect(keyword);
  d->tok = keyword;
  auto spec = [&](CommentGroup* doc, bool first) -> Spec* {
    switch (keyword) {
      case Token::kImport:
        return ParseImportSpec(doc);
      case Token::kType:
        return ParseTypeSpec(doc);
      default:
        return ParseValueSpec(doc, keyword, first);
    }
  };
  std::vector<Spec*> list;
  if (tok_ == Token::kLparen) {
    d->lparen = pos_;
    Next();
    while (tok_ != Token::kRparen && tok_ != Token::kEOF) {
      list.push_back(spec(lead_comment_, list.empty()));
    }
    d->rparen = Expect(Token::kRparen);
    ExpectSemi();
  } else {
    list.push_back(spec(nullptr, true));
  }
  d->specs = Copy(list);
  return d;
}

FuncDecl* Parser::ParseFuncDecl() {
  FuncDecl* d = New<FuncDecl>();
  d->doc = lead_comment_;
  Pos pos = Expect(Token::kFunc);
  if (tok_ == Token::kLparen) ParseParameters(false, nullptr, &d->recv);
  d->name = ParseIdent();
  FuncType* ft = New<FuncType>();
  ft->func = pos;
  ParseParameters(true, &ft->type_params, &ft->params);
  if (d->recv != nullptr && ft->type_params != nullptr) {
    Error(ft->type_params->opening, "method must have no type parameters");
    ft->type_params = nullptr;
  }
  ft->results = ParseResult();
  d->type = ft;
  if (tok_ == Token::kLbrace) {
    d->body = ParseBody();
    ExpectSemi();
  } else if (tok_ == Token::kSemicolon) {
    Next();
    if (tok_ == Token::kLbrace) {
      // The "{" of the body on the next line.
      Error(pos_, "unexpected semicolon or newline before {");
      d->body = ParseBody();
      ExpectSemi();
    }
  } else {
    ExpectSemi();
  }
  return d;
}

Decl* Parser::ParseDecl(const TokenSet& sync) {
  switch (tok_) {
    case Token::kConst:
    case Token::kVar:
    case Token::kType:
      return ParseGenDecl(tok_);
    case Token::kFunc:
      return ParseFuncDecl();
    default: {
      Pos pos = pos_;
      ErrorExpected(pos, "declaration");
      Advance(sync);
      BadDecl* b = New<BadDecl>();
      b->from = pos;
      b->to = pos_;
      return b;
    }
  }
}

File* Parser::ParseSourceFile() {
  File* f = New<File>();
  f->file_start = file_->PosAt(0);
  f->file_end = file_->PosAt(file_->Size());
  std::vector<Decl*> decls;
  try {
    Next();
    // A file whose first token is already broken is most likely no Go
    // source at all.
    if (errors_->empty()) {
      f->doc = lead_comment_;
      f->package = Expect(Token::kPackage);
      f->name = ParseIdent();
      ExpectSemi();
      if (errors_->empty()) {
        while (tok_ == Token::kImport) {
          decls.push_back(ParseGenDecl(Token::kImport));
        }
        while (tok_ != Token::kEOF) decls.push_back(ParseDecl(kDeclStart));
      }
    }
  } catch (const Bailout&) {
  }
  if (f->name == nullptr) f->name = NewIdent(kNoPos, "");
  f->decls = Copy(decls);
  f->imports = Copy(imports_);
  f->comments = Copy(comments_);
  return f;
}

}  // namespace

std::unique_ptr<ParsedFile> ParseFile(std::string filename,
                                      std::string content,
                                      const ParseOptions& options) {
  auto parsed = std::unique_ptr<ParsedFile>(new ParsedFile());
  parsed->source_ =
      std::make_unique<SourceFile>(std::move(filename), std::move(content));
  Parser parser(parsed->source_.get(), parsed->arena_, &parsed->strings_,
                options, &parsed->errors_);
  parsed->file_ = parser.ParseSourceFile();
  std::stable_sort(parsed->errors_.begin(), parsed->errors_.end(),
                   [](const SyntaxError& a, const SyntaxError& b) {
                     if (a.pos.filename != b.pos.filename) {
                       return a.pos.filename < b.pos.filename;
                     }
                     if (a.pos.line != b.pos.line) {
                       return a.pos.line < b.pos.line;
                     }
                     if (a.pos.column != b.pos.column) {
                       return a.pos.column < b.pos.column;
                     }
                     return a.msg < b.msg;
                   });
  return parsed;
}

}  // namespace vn::golang

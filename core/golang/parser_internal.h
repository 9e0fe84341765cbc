// The parser's state and its parts, shared by the files that hold them:
// tokens, comments, errors and the source file (parser.cc), declarations
// (parser_decls.cc), types (parser_types.cc), expressions (parser_exprs.cc)
// and statements (parser_stmts.cc).
#ifndef VN_CORE_GOLANG_PARSER_INTERNAL_H_
#define VN_CORE_GOLANG_PARSER_INTERNAL_H_

#include <array>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "core/golang/ast.h"
#include "core/golang/parser.h"
#include "core/golang/scanner.h"

namespace vn::golang::parser_internal {

// Thrown inside the parser to stop at once (too many errors, too deep); it
// never leaves ParseFile.
struct Bailout {};

using TokenSet = std::array<bool, static_cast<size_t>(Token::kCount)>;

// Builds a lookup table indexed by a token's number, so a membership test is one array read. It
// starts out all false, and a token listed twice sets the same slot again. Each token must be
// below kCount, the size of the array.
constexpr TokenSet MakeSet(std::initializer_list<Token> tokens) {
  TokenSet s{};
  for (Token t : tokens) s[static_cast<size_t>(t)] = true;
  return s;
}

// Holds keywords only. An identifier or "(" can start a statement too, but they also turn up
// inside expressions and would mark a poor place to resume after an error. ParseStmt passes this
// set to Advance and to ParseDecl.
inline constexpr TokenSet kStmtStart =
    MakeSet({Token::kBreak, Token::kConst, Token::kContinue, Token::kDefer,
             Token::kFallthrough, Token::kFor, Token::kGo, Token::kGoto,
             Token::kIf, Token::kReturn, Token::kSelect, Token::kSwitch,
             Token::kType, Token::kVar});
inline constexpr TokenSet kDeclStart =
    MakeSet({Token::kConst, Token::kType, Token::kVar, Token::kFunc});
// Tokens that can follow a finished type or expression. After an error the type parser advances to
// one of them instead of reading on from the bad token.
inline constexpr TokenSet kExprEnd =
    MakeSet({Token::kComma, Token::kColon, Token::kSemicolon, Token::kRparen,
             Token::kRbrack, Token::kRbrace});

// What ParseSimpleStmt accepts beyond a plain statement: kLabelOk lets "name:" open a labeled
// statement, kRangeOk lets "range" follow := or =. With kBasic, as in an if header, a label is
// reported.
enum class SimpleMode { kBasic, kLabelOk, kRangeOk };

// Strips every layer: ((a)) takes two rounds and gives a. An expression without parentheses comes
// back as it is.
inline Expr* Unparen(Expr* x) {
  while (auto* p = As<ParenExpr>(x)) x = p->x;
  return x;
}

// x.(type) is held as a type assertion whose type is null, while x.(int) has a type node; the null
// is what tells them apart.
inline bool IsTypeSwitchAssert(const Expr* x) {
  auto* a = As<TypeAssertExpr>(x);
  return a != nullptr && a->type == nullptr;
}

class Parser {
 public:
  // The parser keeps pointers and references to its arguments, so the file, arena, options and
  // error list must outlive it. The scanner's callback captures this and uses errors_ and file_;
  // they are declared before scanner_, so they are set by the time the scanner is built.
  Parser(SourceFile* file, Arena& arena, std::deque<std::string>* strings,
         const ParseOptions& options, std::vector<SyntaxError>* errors)
      : file_(file),
        arena_(arena),
        options_(options),
        errors_(errors),
        scanner_(
            file,
            [this](int offset, std::string msg) {
              // Scanner errors come as byte offsets and are appended here directly, without
              // passing through Error.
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
  // Nodes hold a List in the arena, while the vector that gathered the items dies with the method
  // that filled it.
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
  // Clamps a position to the end of the file. In a file of 40 bytes, PosAt(42) becomes PosAt(40).
  // Used for positions taken from the end of a node.
  Pos SafePos(Pos pos) const {
    Pos end = file_->PosAt(file_->Size());
    return pos > end ? end : pos;
  }

  // Holds one nesting level for as long as it is in scope, so early returns and exceptions give
  // the level back too. Methods that recurse create one as their first step.
  struct Nest {
    explicit Nest(Parser* p) : p(p) { p->IncNest(); }
    ~Nest() { --p->nest_; }
    Parser* p;
  };
  void IncNest() {
    // Counts first and tests afterwards, so kMaxNestingDepth levels are accepted and the next one
    // ends the parse.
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
  // Either part may be null. A lone identifier is stored as a name, although it may turn out to be
  // a type; ParseParameterList settles that once it has seen the whole list.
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
  Expr* CheckExpr(Expr* x);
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
  // A view that owns no text and is replaced with each token, so a method that needs it after Next
  // saves it first, as ParseIfHeader does.
  std::string_view lit_;

  std::vector<CommentGroup*> comments_;
  CommentGroup* lead_comment_ = nullptr;
  CommentGroup* line_comment_ = nullptr;

  Pos sync_pos_ = kNoPos;
  int sync_count_ = 0;
  // A control clause sets this to -1 and puts the old value back when done. Brackets and function
  // bodies add one, so a function literal in a for header is parsed at level 0.
  int expr_lev_ = 0;  // below 0 in a control clause
  bool in_rhs_ = false;
  int nest_ = 0;
  std::vector<ImportSpec*> imports_;
};

}  // namespace vn::golang::parser_internal

#endif  // VN_CORE_GOLANG_PARSER_INTERNAL_H_

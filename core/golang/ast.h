// The syntax tree of one Go source file. Nodes live in the Arena of the
// parsed file and hold only positions, pointers, token kinds and views of the
// source text, so that a whole tree is freed at once. The node kinds follow
// the grammar of the language: expressions and types, statements,
// import/value/type clauses, declarations, fields and comments.
#ifndef VN_CORE_GOLANG_AST_H_
#define VN_CORE_GOLANG_AST_H_

#include <cstdint>
#include <functional>
#include <string_view>

#include "core/golang/ast_base.h"
#include "core/golang/source.h"
#include "core/golang/token.h"

namespace vn::golang {

struct Ident;
struct BasicLit;
struct BlockStmt;
struct FuncType;
struct CallExpr;

struct Comment : NodeOf<NodeKind::kComment, Node> {
  Pos slash = kNoPos;
  std::string_view text;  // "//..." or "/*...*/"
};

struct CommentGroup : NodeOf<NodeKind::kCommentGroup, Node> {
  List<Comment*> list;
};

struct Field : NodeOf<NodeKind::kField, Node> {
  CommentGroup* doc = nullptr;
  List<Ident*> names;
  Expr* type = nullptr;
  BasicLit* tag = nullptr;
  CommentGroup* comment = nullptr;
};

struct FieldList : NodeOf<NodeKind::kFieldList, Node> {
  Pos opening = kNoPos;
  List<Field*> list;
  Pos closing = kNoPos;
  // The number of declared names, an unnamed field counting as one.
  int NumFields() const;
};

struct BadExpr : NodeOf<NodeKind::kBadExpr, Expr> {
  Pos from = kNoPos;
  Pos to = kNoPos;
};

struct Ident : NodeOf<NodeKind::kIdent, Expr> {
  Pos name_pos = kNoPos;
  std::string_view name;
};

struct Ellipsis : NodeOf<NodeKind::kEllipsis, Expr> {
  Pos ellipsis = kNoPos;
  Expr* elt = nullptr;
};

struct BasicLit : NodeOf<NodeKind::kBasicLit, Expr> {
  Pos value_pos = kNoPos;
  Token tok = Token::kInt;
  std::string_view value;
};

struct FuncLit : NodeOf<NodeKind::kFuncLit, Expr> {
  FuncType* type = nullptr;
  BlockStmt* body = nullptr;
};

struct CompositeLit : NodeOf<NodeKind::kCompositeLit, Expr> {
  Expr* type = nullptr;
  Pos lbrace = kNoPos;
  List<Expr*> elts;
  Pos rbrace = kNoPos;
  bool incomplete = false;
};

struct ParenExpr : NodeOf<NodeKind::kParenExpr, Expr> {
  Pos lparen = kNoPos;
  Expr* x = nullptr;
  Pos rparen = kNoPos;
};

struct SelectorExpr : NodeOf<NodeKind::kSelectorExpr, Expr> {
  Expr* x = nullptr;
  Ident* sel = nullptr;
};

struct IndexExpr : NodeOf<NodeKind::kIndexExpr, Expr> {
  Expr* x = nullptr;
  Pos lbrack = kNoPos;
  Expr* index = nullptr;
  Pos rbrack = kNoPos;
};

struct IndexListExpr : NodeOf<NodeKind::kIndexListExpr, Expr> {
  Expr* x = nullptr;
  Pos lbrack = kNoPos;
  List<Expr*> indices;
  Pos rbrack = kNoPos;
};

struct SliceExpr : NodeOf<NodeKind::kSliceExpr, Expr> {
  Expr* x = nullptr;
  Pos lbrack = kNoPos;
  Expr* low = nullptr;
  Expr* high = nullptr;
  Expr* max = nullptr;
  bool slice3 = false;
  Pos rbrack = kNoPos;
};

struct TypeAssertExpr : NodeOf<NodeKind::kTypeAssertExpr, Expr> {
  Expr* x = nullptr;
  Pos lparen = kNoPos;
  Expr* type = nullptr;  // nullptr for x.(type)
  Pos rparen = kNoPos;
};

struct CallExpr : NodeOf<NodeKind::kCallExpr, Expr> {
  Expr* fun = nullptr;
  Pos lparen = kNoPos;
  List<Expr*> args;
  Pos ellipsis = kNoPos;
  Pos rparen = kNoPos;
};

struct StarExpr : NodeOf<NodeKind::kStarExpr, Expr> {
  Pos star = kNoPos;
  Expr* x = nullptr;
};

struct UnaryExpr : NodeOf<NodeKind::kUnaryExpr, Expr> {
  Pos op_pos = kNoPos;
  Token op = Token::kIllegal;
  Expr* x = nullptr;
};

struct BinaryExpr : NodeOf<NodeKind::kBinaryExpr, Expr> {
  Expr* x = nullptr;
  Pos op_pos = kNoPos;
  Token op = Token::kIllegal;
  Expr* y = nullptr;
};

struct KeyValueExpr : NodeOf<NodeKind::kKeyValueExpr, Expr> {
  Expr* key = nullptr;
  Pos colon = kNoPos;
  Expr* value = nullptr;
};

struct ArrayType : NodeOf<NodeKind::kArrayType, Expr> {
  Pos lbrack = kNoPos;
  Expr* len = nullptr;  // nullptr for a slice type, an Ellipsis for [...]T
  Expr* elt = nullptr;
};

struct StructType : NodeOf<NodeKind::kStructType, Expr> {
  Pos struct_pos = kNoPos;
  FieldList* fields = nullptr;
  bool incomplete = false;
};

struct FuncType : NodeOf<NodeKind::kFuncType, Expr> {
  Pos func = kNoPos;  // kNoPos when the "func" keyword is not written
  FieldList* type_params = nullptr;
  FieldList* params = nullptr;
  FieldList* results = nullptr;
};

struct InterfaceType : NodeOf<NodeKind::kInterfaceType, Expr> {
  Pos interface_pos = kNoPos;
  FieldList* methods = nullptr;
  bool incomplete = false;
};

struct MapType : NodeOf<NodeKind::kMapType, Expr> {
  Pos map = kNoPos;
  Expr* key = nullptr;
  Expr* value = nullptr;
};

enum ChanDir : uint8_t { kSend = 1, kRecv = 2 };

struct ChanType : NodeOf<NodeKind::kChanType, Expr> {
  Pos begin = kNoPos;
  Pos arrow = kNoPos;
  uint8_t dir = kSend | kRecv;
  Expr* value = nullptr;
};

struct BadStmt : NodeOf<NodeKind::kBadStmt, Stmt> {
  Pos from = kNoPos;
  Pos to = kNoPos;
};

struct DeclStmt : NodeOf<NodeKind::kDeclStmt, Stmt> {
  Decl* decl = nullptr;
};

struct EmptyStmt : NodeOf<NodeKind::kEmptyStmt, Stmt> {
  Pos semicolon = kNoPos;
  bool implicit = false;
};

struct LabeledStmt : NodeOf<NodeKind::kLabeledStmt, Stmt> {
  Ident* label = nullptr;
  Pos colon = kNoPos;
  Stmt* stmt = nullptr;
};

struct ExprStmt : NodeOf<NodeKind::kExprStmt, Stmt> {
  Expr* x = nullptr;
};

struct SendStmt : NodeOf<NodeKind::kSendStmt, Stmt> {
  Expr* chan = nullptr;
  Pos arrow = kNoPos;
  Expr* value = nullptr;
};

struct IncDecStmt : NodeOf<NodeKind::kIncDecStmt, Stmt> {
  Expr* x = nullptr;
  Pos tok_pos = kNoPos;
  Token tok = Token::kInc;
};

struct AssignStmt : NodeOf<NodeKind::kAssignStmt, Stmt> {
  List<Expr*> lhs;
  Pos tok_pos = kNoPos;
  Token tok = Token::kAssign;
  List<Expr*> rhs;
};

struct GoStmt : NodeOf<NodeKind::kGoStmt, Stmt> {
  Pos go = kNoPos;
  CallExpr* call = nullptr;
};

struct DeferStmt : NodeOf<NodeKind::kDeferStmt, Stmt> {
  Pos defer = kNoPos;
  CallExpr* call = nullptr;
};

struct ReturnStmt : NodeOf<NodeKind::kReturnStmt, Stmt> {
  Pos return_pos = kNoPos;
  List<Expr*> results;
};

struct BranchStmt : NodeOf<NodeKind::kBranchStmt, Stmt> {
  Pos tok_pos = kNoPos;
  Token tok = Token::kBreak;
  Ident* label = nullptr;
};

struct BlockStmt : NodeOf<NodeKind::kBlockStmt, Stmt> {
  Pos lbrace = kNoPos;
  List<Stmt*> list;
  Pos rbrace = kNoPos;
};

struct IfStmt : NodeOf<NodeKind::kIfStmt, Stmt> {
  Pos if_pos = kNoPos;
  Stmt* init = nullptr;
  Expr* cond = nullptr;
  BlockStmt* body = nullptr;
  Stmt* else_stmt = nullptr;
};

struct CaseClause : NodeOf<NodeKind::kCaseClause, Stmt> {
  Pos case_pos = kNoPos;
  List<Expr*> list;  // empty for "default"
  Pos colon = kNoPos;
  List<Stmt*> body;
};

struct SwitchStmt : NodeOf<NodeKind::kSwitchStmt, Stmt> {
  Pos switch_pos = kNoPos;
  Stmt* init = nullptr;
  Expr* tag = nullptr;
  BlockStmt* body = nullptr;
};

struct TypeSwitchStmt : NodeOf<NodeKind::kTypeSwitchStmt, Stmt> {
  Pos switch_pos = kNoPos;
  Stmt* init = nullptr;
  Stmt* assign = nullptr;  // x := y.(type) or y.(type)
  BlockStmt* body = nullptr;
};

struct CommClause : NodeOf<NodeKind::kCommClause, Stmt> {
  Pos case_pos = kNoPos;
  Stmt* comm = nullptr;  // nullptr for "default"
  Pos colon = kNoPos;
  List<Stmt*> body;
};

struct SelectStmt : NodeOf<NodeKind::kSelectStmt, Stmt> {
  Pos select = kNoPos;
  BlockStmt* body = nullptr;
};

struct ForStmt : NodeOf<NodeKind::kForStmt, Stmt> {
  Pos for_pos = kNoPos;
  Stmt* init = nullptr;
  Expr* cond = nullptr;
  Stmt* post = nullptr;
  BlockStmt* body = nullptr;
};

struct RangeStmt : NodeOf<NodeKind::kRangeStmt, Stmt> {
  Pos for_pos = kNoPos;
  Expr* key = nullptr;
  Expr* value = nullptr;
  Pos tok_pos = kNoPos;
  Token tok = Token::kIllegal;  // kIllegal when there is no key
  Pos range = kNoPos;
  Expr* x = nullptr;
  BlockStmt* body = nullptr;
};

struct ImportSpec : NodeOf<NodeKind::kImportSpec, Spec> {
  CommentGroup* doc = nullptr;
  Ident* name = nullptr;
  BasicLit* path = nullptr;
  CommentGroup* comment = nullptr;
  Pos end_pos = kNoPos;
};

struct ValueSpec : NodeOf<NodeKind::kValueSpec, Spec> {
  CommentGroup* doc = nullptr;
  List<Ident*> names;
  Expr* type = nullptr;
  List<Expr*> values;
  CommentGroup* comment = nullptr;
};

struct TypeSpec : NodeOf<NodeKind::kTypeSpec, Spec> {
  CommentGroup* doc = nullptr;
  Ident* name = nullptr;
  FieldList* type_params = nullptr;
  Pos assign = kNoPos;
  Expr* type = nullptr;
  CommentGroup* comment = nullptr;
};

struct BadDecl : NodeOf<NodeKind::kBadDecl, Decl> {
  Pos from = kNoPos;
  Pos to = kNoPos;
};

struct GenDecl : NodeOf<NodeKind::kGenDecl, Decl> {
  CommentGroup* doc = nullptr;
  Pos tok_pos = kNoPos;
  Token tok = Token::kImport;  // import, const, type or var
  Pos lparen = kNoPos;
  List<Spec*> specs;
  Pos rparen = kNoPos;
};

struct FuncDecl : NodeOf<NodeKind::kFuncDecl, Decl> {
  CommentGroup* doc = nullptr;
  FieldList* recv = nullptr;
  Ident* name = nullptr;
  FuncType* type = nullptr;
  BlockStmt* body = nullptr;
};

struct File : NodeOf<NodeKind::kFile, Node> {
  CommentGroup* doc = nullptr;
  Pos package = kNoPos;
  Ident* name = nullptr;
  List<Decl*> decls;
  Pos file_start = kNoPos;
  Pos file_end = kNoPos;
  List<ImportSpec*> imports;
  List<CommentGroup*> comments;
};

// Whether x is a type element that cannot be an ordinary expression: a
// type literal, ~T, or an operand list with such an element (parentheses
// looked through).
bool IsTypeElem(const Expr* x);

// The first position of a node and the position just after it.
Pos NodePos(const Node* n);
Pos NodeEnd(const Node* n);

// The deepest nesting the recursive walkers (the printer) follow before they
// refuse. Trees are as deep as the parser's nesting limit allows, plus the
// length of chains of operators and of calls, selectors and indexes, which
// the parser reads in loops.
inline constexpr int kMaxWalkDepth = 4000;

// Calls visit on n and, when visit returns true, on each of its children in
// source order, depth first, a node before its children. It keeps its own
// stack, so any tree can be walked.
void Inspect(const Node* n, const std::function<bool(const Node*)>& visit);

// Calls fn on each direct child of n, in source order.
void ForEachChild(const Node* n, const std::function<void(const Node*)>& fn);

}  // namespace vn::golang

#endif  // VN_CORE_GOLANG_AST_H_

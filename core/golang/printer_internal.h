// The node printer's state, shared by its three files: output, expressions
// and lists (printer.cc), parameters, signatures and field lists
// (printer_fields.cc), statements and declarations (printer_decl.cc).
#ifndef VN_CORE_GOLANG_PRINTER_INTERNAL_H_
#define VN_CORE_GOLANG_PRINTER_INTERNAL_H_

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "core/golang/ast.h"
#include "core/golang/printer.h"

namespace vn::golang::printer_internal {

// Raised when the tree is deeper than the printer follows.
struct TooDeep {};

inline const Expr* StripParens(const Expr* x) {
  while (auto* p = As<ParenExpr>(x)) x = p->x;
  return x;
}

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
  void Cell() {
    if (config_.use_spaces) {
      Blank();
    } else {
      Write("\t");
    }
  }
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
  void Expr0(const golang::Expr* x, int depth) { Expr1(x, kLowestPrec, depth); }
  void Expr1(const golang::Expr* x, int prec1, int depth);
  void BinaryExpr(const golang::BinaryExpr* x, int prec1, int depth);
  void ExprList(Pos open, const List<golang::Expr*>& list, int depth, Pos close,
                bool comma_term);
  // Function parameters and results, a function's type parameters, or a
  // type declaration's type parameters.
  enum class ParamMode { kFunc, kFuncTypeParams, kTypeParams };
  void Parameters(const FieldList* fields, ParamMode mode);
  // A function body on one line when the source has it on one line and it
  // is short; header is the width of what precedes it.
  void FuncBody(size_t header, const BlockStmt* b);
  int BodySize(const BlockStmt* b, int max);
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

}  // namespace vn::golang::printer_internal

#endif  // VN_CORE_GOLANG_PRINTER_INTERNAL_H_

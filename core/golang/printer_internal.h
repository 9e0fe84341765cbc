// The printer's state, shared by its files: the output stream, white space
// and comment interleaving (printer.cc), comment text (printer_comments.cc),
// expressions and lists (printer_exprs.cc), statements (printer_stmts.cc),
// and declarations, fields and parameters (printer_decls.cc).
//
// The printer writes an intermediate stream: tokens and literals, white
// space that is kept pending until the next item shows whether a comment
// must go before it, '\t' for each level of indentation, '\v' between the
// cells of aligned columns, '\f' where a section of aligned lines ends, and
// literal and comment text between two kEscape bytes. The column aligner
// and the trimmer (columns.h) turn that stream into the final text.
#ifndef VN_CORE_GOLANG_PRINTER_INTERNAL_H_
#define VN_CORE_GOLANG_PRINTER_INTERNAL_H_

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/golang/ast.h"
#include "core/golang/printer.h"

namespace vn::golang::printer_internal {

// Raised when the tree is deeper than the printer follows.
struct TooDeep {};

// Where a line of the source begins, as the printer counts lines: physical
// lines (line directives do not count), some of which the import sorter
// may have merged with the line that follows.
class LineTable {
 public:
  explicit LineTable(const SourceFile& file);
  LineTable(const LineTable&) = delete;
  LineTable& operator=(const LineTable&) = delete;

  int Size() const { return size_; }
  int LineCount() const { return static_cast<int>(starts_->size()); }
  int LineStart(int line) const { return (*starts_)[line - 1]; }
  // The 1-based line of an offset in [0, Size()].
  int LineOf(int offset) const;
  // Joins a line with the one after it, as if its line feed were a blank.
  void MergeLine(int line);

 private:
  // The file's own table until a line is merged, then a copy.
  const std::vector<int>* starts_;
  std::vector<int> own_;
  int size_;
};

// A position in the source or in the output: offset, 1-based line and
// column. `file` is false for the positions that name no file (the
// printer's start, or a missing position).
struct PrintPos {
  int offset = 0;
  int line = 0;
  int column = 0;
  bool file = false;

  bool IsValid() const { return line > 0; }
  bool operator==(const PrintPos&) const = default;
};

enum WhiteSpace : char {
  kIgnore = 0,
  kBlank = ' ',
  kVtab = '\v',
  kNewline = '\n',
  kFormfeed = '\f',
  kIndent = '>',
  kUnindent = '<',
};

// Modes toggled around a part of the output.
enum Mode : int {
  kNoExtraBlank = 1,      // no blank after a /*-style comment
  kNoExtraLinebreak = 2,  // no line break after a /*-style comment
};

// How an expression list is laid out.
enum ListMode : int {
  kCommaTerm = 1,  // a trailing comma when the closing token is on a new line
  kNoIndent = 2,   // the list adds no indentation of its own
};

enum class ParamMode { kFunc, kFuncTypeParams, kTypeParams };

// The sizes of nodes printed on one line, shared by a printer and the
// printers it starts to measure nodes; the first answer for a node stands.
using NodeSizes = std::unordered_map<const Node*, int>;

inline constexpr int kInfinity = 1 << 30;
inline constexpr int kMaxNewlines = 2;

class Printer {
 public:
  Printer(const SourceFile& file, const LineTable& lines,
          const PrinterConfig& config, NodeSizes* sizes);

  // Prints a whole file with the comments of its comment list.
  void PrintFile(const File* f, const std::vector<CommentGroup*>& comments);
  // Prints one node with the comments attached to its parts.
  void PrintNode(const Node* n);
  // The final text: pending comments flushed, build constraints put in
  // order, columns aligned and lines trimmed.
  std::string Finish();

 private:
  // Positions.
  PrintPos PosFor(Pos p) const;
  int LineFor(Pos p);

  // The output stream (printer.cc).
  void PrintWS(WhiteSpace ws);
  void PrintPosition(Pos p);
  void PrintMode(int mode);
  void PrintToken(Token t);
  void PrintIdent(const Ident* x);
  void PrintLit(const BasicLit* x);
  void PrintText(std::string_view s);
  void Emit(std::string_view data, bool is_lit, bool implied_semi);
  void NotePrevOpen();
  void WriteByte(char ch, int n);
  void WriteIndent();
  void WriteString(PrintPos pos, std::string_view s, bool is_lit);
  void WriteWhitespace(size_t n);
  bool ContainsLinebreak() const;
  int Linebreak(int line, int min, WhiteSpace ws, bool new_section);
  // What flush returns: a line break was written after comments, a form
  // feed dropped.
  struct Flushed {
    bool wrote_newline = false;
    bool dropped_ff = false;
  };
  Flushed Flush(PrintPos next, Token tok);

  // Comments (printer_comments.cc).
  void NextComment();
  bool CommentsHaveNewline(const CommentGroup* g);
  bool CommentBefore(PrintPos next) const;
  int CommentSizeBefore(PrintPos next);
  Flushed IntersperseComments(PrintPos next, Token tok);
  void WriteCommentPrefix(PrintPos pos, PrintPos next, const Comment* prev,
                          Token tok);
  void WriteComment(const Comment* c);
  Flushed WriteCommentSuffix(bool needs_linebreak);
  void SetComment(const CommentGroup* g);
  void FixBuildLines();

  // Measuring.
  int NodeSize(const Node* n, int max_size);
  int BodySize(const BlockStmt* b, int max_size);
  int NumLines(const Node* n);
  int DistanceFrom(Pos start, int start_col);
  void RecordLine(int* line) { line_ptr_ = line; }
  int LinesFrom(int line) const { return out_.line - line; }

  // Expressions (printer_exprs.cc).
  void Expr(const golang::Expr* x) { Expr1(x, kLowestPrec, 1); }
  void Expr0(const golang::Expr* x, int depth) { Expr1(x, kLowestPrec, depth); }
  void Expr1(const golang::Expr* x, int prec1, int depth);
  void BinaryExpr(const golang::BinaryExpr* x, int prec1, int depth);
  bool SelectorExpr(const golang::SelectorExpr* x, int depth, bool is_method);
  bool PossibleSelectorExpr(const golang::Expr* x, int prec1, int depth);
  void ExprList(Pos pos0, const List<golang::Expr*>& list, int depth, int mode,
                Pos next0, bool incomplete);
  // One kind of expression each, called by Expr1 after its position.
  void PrintKeyValue(const KeyValueExpr* x);
  void PrintUnary(const golang::Expr* star_or_unary, int prec1, int depth);
  void PrintFuncLit(const FuncLit* x);
  void PrintParen(const ParenExpr* x, int depth);
  void PrintTypeAssert(const TypeAssertExpr* x, int depth);
  void PrintIndex(const golang::Expr* index_or_list, int depth);
  void PrintSlice(const SliceExpr* x, int depth);
  void PrintCall(const CallExpr* x, int depth);
  void PrintCompositeLit(const CompositeLit* x, int depth);
  // Array, struct, func, interface, map and channel types.
  void PrintTypeLiteral(const golang::Expr* x);
  void PrintChanType(const ChanType* x);
  void IdentList(const List<Ident*>& list, bool indent);

  // Statements (printer_stmts.cc).
  void Block(const BlockStmt* b, int nindent);
  void StmtList(const List<golang::Stmt*>& list, int nindent,
                bool next_is_rbrace);
  void Stmt(const golang::Stmt* s, bool next_is_rbrace);
  // The groups of statements Stmt hands on, after their position.
  void PrintLabeled(const LabeledStmt* s, bool next_is_rbrace);
  // Expression, send, increment and assignment statements.
  void PrintSimpleStmt(const golang::Stmt* s);
  // go, defer, return and branch statements.
  void PrintKeywordStmt(const golang::Stmt* s);
  void PrintIf(const IfStmt* s, bool next_is_rbrace);
  void PrintSwitchOrSelect(const golang::Stmt* s);
  // A case of a switch or a select.
  void PrintClause(const golang::Stmt* s, bool next_is_rbrace);
  // for and for-range statements.
  void PrintLoop(const golang::Stmt* s);
  void ControlClause(bool is_for, const golang::Stmt* init,
                     const golang::Expr* expr, const golang::Stmt* post);
  // The colon of a case or select clause and the statements after it.
  void ClauseBody(Pos colon, const List<golang::Stmt*>& body,
                  bool next_is_rbrace);
  bool IndentList(const List<golang::Expr*>& list);
  void FuncBody(int header_size, WhiteSpace sep, const BlockStmt* b);

  // Declarations, fields and parameters (printer_decls.cc).
  void Parameters(const FieldList* fields, ParamMode mode);
  void Signature(const FuncType* sig);
  bool IsOneLineFieldList(const FieldList* fields);
  void FieldListBody(const FieldList* fields, bool is_struct, bool incomplete);
  void ValueSpec(const golang::ValueSpec* s, bool keep_type);
  void Spec(const golang::Spec* s, size_t n, bool do_indent);
  void GenDecl(const golang::GenDecl* d);
  void FuncDecl(const golang::FuncDecl* d);
  void Decl(const golang::Decl* d);
  void DeclList(const List<golang::Decl*>& list);
  void FileBody(const File* f);

  struct DepthGuard {
    explicit DepthGuard(Printer* p) : p(p) {
      if (++p->depth_ > kMaxWalkDepth) throw TooDeep{};
    }
    ~DepthGuard() { --p->depth_; }
    Printer* p;
  };

  const SourceFile& file_;
  const LineTable& lines_;
  const PrinterConfig& config_;
  NodeSizes* sizes_;

  std::string output_;
  int indent_ = 0;
  int level_ = 0;  // composite literal nesting
  int mode_ = 0;
  bool implied_semi_ = false;
  Token last_tok_ = Token::kIllegal;
  Token prev_open_ = Token::kIllegal;
  std::vector<WhiteSpace> wsbuf_;
  std::vector<size_t> go_build_;
  std::vector<size_t> plus_build_;

  PrintPos pos_{0, 1, 1, false};  // in source coordinates
  PrintPos out_{0, 1, 1, false};  // in output coordinates
  PrintPos last_;                 // pos_ after the last text written
  int* line_ptr_ = nullptr;
  bool end_alignment_ = false;

  // Comments.
  std::vector<const CommentGroup*> comments_;
  bool use_node_comments_ = false;
  size_t cindex_ = 0;
  const CommentGroup* comment_ = nullptr;
  int comment_offset_ = kInfinity;
  bool comment_newline_ = false;

  Pos cached_pos_ = -1;
  int cached_line_ = 0;
  int depth_ = 0;
};

// Parentheses around x dropped, unless they hold a composite literal whose
// type is a name (which would read as a block).
const golang::Expr* StripParens(const golang::Expr* x);
const golang::Expr* StripParensAlways(const golang::Expr* x);

}  // namespace vn::golang::printer_internal

#endif  // VN_CORE_GOLANG_PRINTER_INTERNAL_H_

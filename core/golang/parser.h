// The Go parser: builds the syntax tree of one source file, recovering from
// syntax errors with a partial tree and a list of errors worded as Go's own
// tools word them ("x.go:3:1: expected declaration, found foo").
#ifndef VN_CORE_GOLANG_PARSER_H_
#define VN_CORE_GOLANG_PARSER_H_

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "core/golang/ast.h"
#include "core/golang/source.h"

namespace vn::golang {

struct SyntaxError {
  Position pos;
  std::string msg;

  // "file:line:col: msg".
  std::string String() const;
};

// The first error and, when there are more, " (and N more errors)"; empty
// for no errors.
std::string ErrorListText(const std::vector<SyntaxError>& errors);

struct ParseOptions {
  // Keep comments: comment groups in File::comments, doc and line comments
  // on declarations, spec clauses and fields.
  bool comments = false;
  // Report every error; otherwise an error on the line of the previous one
  // is dropped and parsing stops after ten.
  bool all_errors = false;
};

// The deepest nesting of expressions, types and statements the parser
// accepts; deeper input is refused with "exceeded max nesting depth" so that
// no walk over a tree can exhaust the stack.
inline constexpr int kMaxNestingDepth = 1000;

// One parsed file: the source, the tree (never null; a file that does not
// even begin with a package clause gives an empty File) and the errors.
class ParsedFile {
 public:
  const SourceFile& Source() const { return *source_; }
  const File* Tree() const { return file_; }
  // The tree for a caller that rearranges it (the import sorter).
  File* MutableTree() { return file_; }
  const std::vector<SyntaxError>& Errors() const { return errors_; }
  bool Ok() const { return errors_.empty(); }
  // The position of p with line directives applied.
  Position PositionOf(Pos p) const { return source_->PositionOf(p); }

 private:
  friend std::unique_ptr<ParsedFile> ParseFile(std::string filename,
                                               std::string content,
                                               const ParseOptions& options);
  std::unique_ptr<SourceFile> source_;
  Arena arena_;
  std::deque<std::string> strings_;
  File* file_ = nullptr;
  std::vector<SyntaxError> errors_;
};

std::unique_ptr<ParsedFile> ParseFile(std::string filename, std::string content,
                                      const ParseOptions& options = {});

}  // namespace vn::golang

#endif  // VN_CORE_GOLANG_PARSER_H_

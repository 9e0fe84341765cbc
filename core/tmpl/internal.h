// The template engine's phases: the lexer turns text into tokens, the parser
// turns tokens into a syntax tree, and the executor walks the tree over a JSON
// value. Only the engine's own files include this.
#ifndef VN_CORE_TMPL_INTERNAL_H_
#define VN_CORE_TMPL_INTERNAL_H_

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/encoding/json.h"
#include "core/tmpl/template.h"

namespace vn::tmpl::internal {

enum class Tok {
  kText,
  kLeftDelim,
  kRightDelim,
  kSpace,
  kField,
  kVariable,
  kIdentifier,
  kKeyword,
  kDot,
  kNil,
  kBool,
  kNumber,
  kChar,
  kString,
  kRawString,
  kLeftParen,
  kRightParen,
  kPipe,
  kDeclare,
  kAssign,
  kComma,
  kEOF,
  kError,
};

struct Token {
  Tok type;
  std::string val;  // as written; for kText the text after trimming
  size_t pos;       // byte offset in the template
  int line;
};

// The tokens of a template; a lexing error ends the list with a kError token.
std::vector<Token> Lex(std::string_view in);

struct PipeNode;

struct Operand {
  enum Kind {
    kField,
    kVariable,
    kDot,
    kNil,
    kBool,
    kNumber,
    kString,
    kFunc,
    kPipe
  } kind;
  size_t pos = 0;
  size_t end = 0;
  std::string name;                 // variable or function name
  std::vector<std::string> fields;  // field chain after the operand
  Json literal;                     // bool, number (int or float), string
  std::shared_ptr<PipeNode> pipe;   // parenthesized pipeline
};

struct Command {
  size_t pos = 0;
  size_t end = 0;
  std::vector<Operand> args;
};

struct PipeNode {
  size_t pos = 0;
  bool is_assign = false;
  std::vector<std::string> decl;
  std::vector<Command> cmds;
};

struct Node;
using List = std::vector<Node>;

struct Node {
  enum Kind { kText, kAction, kIf, kRange, kWith, kBreak, kContinue } kind;
  size_t pos = 0;
  std::string text;
  std::shared_ptr<PipeNode> pipe;
  std::shared_ptr<List> list;
  std::shared_ptr<List> else_list;
};

struct Tree {
  std::string name;
  std::string text;
  List root;
  FuncMap funcs;
  Options options;
};

// Whether a function name is one of the engine's own.
bool IsBuiltin(std::string_view name);

struct ParseFailure {
  std::string msg;
  int line;
};

// The syntax tree of the tokens; throws ParseFailure.
List Parse(std::vector<Token> toks, const FuncMap& funcs);

struct ExecFailure {
  Error err;
};

// Runs the tree over data, appending to out; throws ExecFailure.
void Execute(const Tree& tree, const Json& data, std::string& out);

}  // namespace vn::tmpl::internal

#endif  // VN_CORE_TMPL_INTERNAL_H_

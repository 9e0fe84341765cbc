// The Python merger's readers: the logical-line lexer, the file split into
// header, imports and keyed top-level items, the import statements, class
// bodies and the dict literals of function bodies. Token texts are views
// into the text they were read from.
#ifndef VN_CONTRACTS_MERGE_KINDS_GO_PYTHON_PROTO_PYTHON_H_
#define VN_CONTRACTS_MERGE_KINDS_GO_PYTHON_PROTO_PYTHON_H_

#include <array>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "contracts/merge/common/keyed_decls.h"

namespace vn::merge::py {

enum TokKind : int { kIdent = 0, kNumber = 1, kString = 2, kPunct = 3 };

struct Token {
  TokKind kind = kIdent;
  std::string_view val;
  int start = 0;
  int end = 0;
  int line = 0;
  int depth = 0;
};

inline bool IsPunct(const Token& t, std::string_view v) {
  return t.kind == kPunct && t.val == v;
}
inline bool IsIdent(const Token& t, std::string_view v) {
  return t.kind == kIdent && t.val == v;
}
inline std::string_view TrimTrailingLF(std::string_view s) {
  while (!s.empty() && s.back() == '\n') s.remove_suffix(1);
  return s;
}
// s without the line feeds, spaces and tabs that end it.
inline std::string_view TrimTrailingSpaceLF(std::string_view s) {
  while (!s.empty() &&
         (s.back() == '\n' || s.back() == ' ' || s.back() == '\t')) {
    s.remove_suffix(1);
  }
  return s;
}

struct LogicalLine {
  int startOff = 0;
  int endOff = 0;
  int startLine = 0;
  int endLine = 0;
  int indent = 0;
  bool isBlank = false;
  bool isComment = false;
  // A view of the tokens its file's LogicalLines holds.
  std::span<const Token> tokens;
  bool hasInnerComment = false;
  std::string_view trailingComment;  // a view of the text

  bool IsCode() const { return !isBlank && !isComment; }
};

// The logical lines of one text, with the tokens of all of them in one
// vector that the lines view (read per file: no vector per line). Moving it
// keeps the views; it is not copied.
struct LogicalLines : std::vector<LogicalLine> {
  LogicalLines() = default;
  LogicalLines(LogicalLines&&) = default;
  LogicalLines& operator=(LogicalLines&&) = default;
  LogicalLines(const LogicalLines&) = delete;
  LogicalLines& operator=(const LogicalLines&) = delete;

  std::vector<Token> tokens;
};

// The logical lines of a text, or nullopt when its line structure is
// uncertain (mixed indentation, an unterminated string, unbalanced
// brackets, a stray backslash).
std::optional<LogicalLines> LexLogicalLines(std::string_view text);
// What the language's tokenizer and parser say of the indentation of a
// text's logical lines ("unexpected indent", an indented block missing after
// a line ending with ":", or a dedent to a level no line above opened), or
// nullopt when it is sound.
std::optional<std::string_view> IndentationFault(
    const std::vector<LogicalLine>& lines);
// The comparison form of a token run: kind, ":", text, NUL-separated.
std::string NormalizeTokens(std::span<const Token> toks, size_t from,
                            size_t to);

struct ImportName {
  std::string name;
  std::string alias;
  bool operator==(const ImportName&) const = default;
  const std::string& Bound() const { return alias.empty() ? name : alias; }
};

struct ImportStmt {
  bool isFrom = false;
  std::string module;
  std::string raw;
  std::string leadingDoc;
  std::string trailingComment;
  bool hasInnerComment = false;
  std::string alias;
  std::vector<ImportName> names;
  bool hasParens = false;
  bool multiline = false;
  bool trailingComma = false;
  std::string indent;
  int start = 0;
  int end = 0;

  std::string Key() const { return (isFrom ? "from:" : "import:") + module; }
  bool Same(const ImportStmt& o) const {
    return isFrom == o.isFrom && module == o.module && alias == o.alias &&
           leadingDoc == o.leadingDoc && trailingComment == o.trailingComment &&
           names == o.names;
  }
};

std::string RenderImport(const ImportStmt& s);

enum DeclKind : int { kDef = 0, kAssign = 1, kMainGuard = 2 };

struct Decl {
  DeclKind kind = kDef;
  bool isClass = false;
  bool isOverload = false;
  std::string key;
  std::string src;
  std::string normSrc;
  int start = 0;
  int end = 0;
};

struct ParsedFile {
  std::string_view src;
  std::string_view header;
  int importStart = 0;
  int importEnd = 0;
  std::string_view importRaw;
  std::vector<ImportStmt> imports;
  bool hasStarImport = false;
  bool hasDupImpKeys = false;
  bool hasFloatImpCmt = false;
  int bodyOffset = 0;
  std::string_view postImport;
  std::vector<Decl> decls;
  bool hasUnattached = false;
  bool hasDupDeclKeys = false;
};

// The split of a text with line-feed line ends, or nullopt.
std::optional<ParsedFile> ParseFile(std::string_view text);
// The same from the text's logical lines, already lexed. With
// imports_anywhere, an import after other statements (which no merge by
// structure takes) is passed over, so that the file's declarations are read
// for their names.
std::optional<ParsedFile> ParseFileLines(std::string_view text,
                                         const std::vector<LogicalLine>& lines,
                                         bool imports_anywhere = false);
// Whether no name is bound twice by the imports.
bool ValidateImports(const std::vector<ImportStmt>& imports);
// The merged import text, or nullopt.
std::optional<std::string> MergeImports(const ParsedFile& base,
                                        const ParsedFile& ours,
                                        const ParsedFile& theirs);

struct MemberMeta {
  bool isMethod = false;
  bool isAssign = false;
  bool isControlFlow = false;
  bool isOverload = false;
};

// What the order of a class's assignments means: nothing; the fields of a
// dataclass-like class (a dataclass, attrs, NamedTuple, pydantic, a Django
// model), in that order, make its constructor or its columns; an enum's
// members that take auto() count up from the one above.
enum class FieldOrder { kFree, kFields, kEnumMembers };

struct ParsedClass {
  FieldOrder fieldOrder = FieldOrder::kFree;
  std::string headerRaw;
  std::string headerNorm;
  std::string docstringRaw;
  std::string docstringNorm;
  int bodyIndent = 0;
  std::vector<systemsDecl> members;
  bool hasUnattached = false;
  bool hasDupKeys = false;
  bool assignJoinLine = false;
};

std::optional<ParsedClass> ParseClassBody(std::string_view text);
// Where the items of one version of a list (top-level items, a class's
// members) stand in its text, to read the blank lines between two of them.
class ItemGaps {
 public:
  template <class T>
  ItemGaps(std::string_view text, const std::vector<T>& items) : text_(text) {
    for (const T& it : items) {
      index_.emplace(it.key, spans_.size());
      spans_.push_back({it.key, it.start, it.end});
    }
  }
  // The blank lines between prev and next where next stands right after
  // prev; nullopt when it does not.
  std::optional<int> Between(const std::string& prev,
                             const std::string& next) const;

 private:
  struct Span {
    std::string key;
    int start = 0;
    int end = 0;
  };
  std::string_view text_;
  std::unordered_map<std::string, size_t> index_;
  std::vector<Span> spans_;
};

// The blank lines a merge writes between two merged items that stand side
// by side in base (versions: base, ours, theirs): as base has them unless a
// side that keeps them together changed them, so that items neither side
// touched stand as base has them; -1 when base does not have them together
// (the merge's own layout stands), nullopt when the sides changed them two
// ways.
std::optional<int> BlankLinesBetween(const std::array<ItemGaps, 3>& versions,
                                     const std::string& prev,
                                     const std::string& next);

std::optional<Decl> MergeMatchingClass(const Decl& base, const Decl& ours,
                                       const Decl& theirs);
// The three texts of one function whose sides each changed the same one
// brace literal, merged entry by entry; nullopt otherwise.
std::optional<std::string> MergeFuncBodyLiterals(std::string_view base,
                                                 std::string_view ours,
                                                 std::string_view theirs);
std::optional<systemsDecl> MergeMethodLiterals(const systemsDecl& base,
                                               const systemsDecl& ours,
                                               const systemsDecl& theirs);

// Shared by the file split and the class-body reader.
// Where line i's attached comment lines begin (its own start without
// any), none beginning before bound; *doc gets their trimmed text.
int AttachedCommentStart(std::string_view text,
                         const std::vector<LogicalLine>& lines, int i,
                         int bound, std::string* doc = nullptr);
// The index of the block's last line and of the line after it.
std::optional<std::pair<int, int>> ScanCompoundBlock(
    const std::vector<LogicalLine>& lines, int i);
std::optional<std::string_view> MatchSimpleAssignment(
    std::span<const Token> toks);
bool IsMainGuard(std::span<const Token> toks);
struct DecoratorFlags {
  bool property = false, setter = false, deleter = false, overload = false;
};
DecoratorFlags ClassifyDecorator(std::span<const Token> toks);
bool IsOverloadDecorator(std::span<const Token> toks);

// The definition counts of the validator's duplicate check.
std::map<std::string, int> CollectDeclCounts(const ParsedFile& f);

}  // namespace vn::merge::py

#endif  // VN_CONTRACTS_MERGE_KINDS_GO_PYTHON_PROTO_PYTHON_H_

// The Protocol Buffers schema merger's pieces: the lexer (comments ride on
// the token after them), the item tree of a schema file, its parser, the
// naming and numbering checks a merge can break, and its writer.
#ifndef VN_CONTRACTS_MERGE_KINDS_GO_PYTHON_PROTO_PROTO_H_
#define VN_CONTRACTS_MERGE_KINDS_GO_PYTHON_PROTO_PROTO_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vn::merge::proto {

enum TokKind : int { kEOF, kIdent, kString, kInt, kFloat, kSymbol };

// A comment and a token view the text they were lexed from, which outlives
// them (a file is lexed per file: no string per token).
struct Comment {
  std::string_view text;
  int start = 0;
  int end = 0;
  int startLine = 0;
  int endLine = 0;
};

struct Token {
  TokKind kind = kEOF;
  std::string_view raw;
  std::string strVal;
  int start = 0;
  int end = 0;
  int line = 0;
  std::vector<Comment> leadingComments;
};

std::optional<std::vector<Token>> Lex(std::string_view text);

enum ItemKind : int {
  kSyntax,
  kPackage,
  kOption,
  kMessage,
  kEnum,
  kService,
  kExtend,
  kRPC,
  kField,
  kMapField,
  kOneof,
  kReserved,
  kExtensions,
  kEnumValue,
};

struct TagRange {
  int64_t lo = 0;
  int64_t hi = 0;
};

struct Item;
using ItemPtr = std::shared_ptr<const Item>;

struct Item {
  ItemKind kind = kOption;
  std::string key;
  std::string name;
  std::string raw;
  std::string normRaw;
  std::vector<std::string> headComments;
  std::string inlineComment;
  bool hasTag = false;
  int64_t tag = 0;
  std::vector<TagRange> reservedRanges;
  std::vector<std::string> reservedNames;
  bool isAllowAliasTrue = false;
  std::string headerPrefix;
  std::string openInlineComment;
  std::vector<ItemPtr> children;
  std::vector<std::string> trailingComments;
  bool hasFloating = false;
  std::string childIndent;
  bool rebuilt = false;
  // Where the statement stands in its file's text (the parsed side's);
  // 0 in rebuilt items.
  int start = 0;
  int end = 0;
};

struct Import {
  std::string modifier;
  std::string path;
  std::vector<std::string> headComments;
  std::string inlineComment;
  // Where the statement stands in its file's text, its head comments
  // included; 0 in merged imports.
  int start = 0;
  int end = 0;
};

struct File {
  std::vector<std::string> leadingComments;
  std::vector<std::string> trailingComments;
  std::string syntaxKind;
  ItemPtr syntaxItem;
  ItemPtr packageItem;
  std::vector<Import> imports;
  std::vector<ItemPtr> decls;
  bool hasFloatingTop = false;
  bool trailingNewline = false;
  // The text the offsets of the items refer to: line ends folded, a
  // byte-order mark dropped.
  std::string src;
};

// The parse without the semantic checks, and with them.
std::optional<File> ParseRaw(std::string_view bytes);
std::optional<File> Parse(std::string_view bytes);
bool ValidateFile(const File& f);
bool ValidateMessage(const Item& m);
bool ValidateEnum(const Item& e);
// The reason a file breaks a rule, or "" when it keeps them all.
std::string ValidateFileReason(const File& f);
// A text in double quotes with the escapes of a rendered import path.
std::string QuoteProto(std::string_view s);
std::string RenderFile(const File& f);
std::string RenderItem(const Item& it, std::string_view prefix);
// The merged file written into a side's own text: its statements the merge
// kept as they stand stay as written, the others are edited in place;
// nullopt when the side's file-level pieces differ from the merged ones, it
// has no declarations or keeps none of the merged ones, orders them
// otherwise, or an edit cannot be made.
std::optional<std::string> SpliceFile(const File& m, const File& side);
// Two items that read the same (both absent counts too), and two imports
// with the same modifier, path and comments.
bool SameItem(const ItemPtr& a, const ItemPtr& b);
bool SameImport(const Import& a, const Import& b);

}  // namespace vn::merge::proto

#endif  // VN_CONTRACTS_MERGE_KINDS_GO_PYTHON_PROTO_PROTO_H_

// One version of a brace-language file as the engine reads it: its import
// statements cut into keyed records (brace_imports.cc), the file split into
// header, imports, the text before the first declaration and the keyed
// declarations, and a container's body cut into members (brace_split.cc).
#ifndef VN_CONTRACTS_MERGE_KINDS_BRACE_BRACE_PARSE_H_
#define VN_CONTRACTS_MERGE_KINDS_BRACE_BRACE_PARSE_H_

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "contracts/merge/common/keyed_decls.h"
#include "contracts/merge/kinds/brace/brace_rules.h"
#include "contracts/merge/kinds/brace/brace_syntax.h"

namespace vn::merge::brace {

// One imported thing.
struct ImportSpec {
  int group = 0;
  std::string kind;
  std::string key;
  std::string modulePath;
  std::vector<std::string> selective;
  std::string alias;
  std::vector<std::string> localNames;
  std::string wildcardScope;
  std::string raw;
  std::string doc;
  std::string comment;
  // The empty lines its section sets above the statement, after the one
  // before it (0 for the first): a side's grouping, written again.
  int blankAbove = 0;
};

struct ImportParse {
  std::vector<ImportSpec> specs;
  int next = 0;  // first token after the statement (and its comment)
  int end = 0;   // byte offset just past the statement's line
};
enum class ImportAnswer { kNotImport, kImport, kMalformed };
ImportAnswer ParseImportStmt(std::string_view src, const Tokens& toks, int i,
                             int docFirst, const Profile& p, ImportParse& out);
std::string RenderSelectiveImport(Lang lang, const ImportSpec& s);

// One version of a file cut into the parts the driver merges apart.
struct ParsedFile {
  Profile prof;
  std::string_view src;
  // Null when src does not lex.
  std::shared_ptr<const Tokens> toks;
  std::string_view header;
  std::map<std::string, std::string> headerMeta;
  std::vector<std::string> headerPragmas;
  int importStart = 0;
  int importEnd = 0;
  std::string_view importRaw;
  std::vector<ImportSpec> imports;
  bool hasImports = false;
  int bodyOffset = 0;
  std::string_view postImport;
  std::vector<systemsDecl> decls;
  std::string_view trailingClose;
  bool hasUnattached = false;
  bool hasDupKeys = false;
  bool hasPreprocHazard = false;
};

enum class ParseStatus { kOk, kLexFailed, kParseFailed };
// Parses src (which must outlive the record) into out. Without texts the
// declarations' src and normSrc stay empty (a parse that only checks the
// file or counts its keys); FillDeclTexts fills them later. A tolerant parse
// (for the duplicate count alone) steps over a statement no recogniser takes
// instead of failing, so that it still sees every declaration after it.
ParseStatus ParseFile(std::string_view src, const Profile& p, ParsedFile& out,
                      bool withTexts = true, bool tolerant = false);
void FillDeclTexts(ParsedFile& f);

// Where a member stands in its container's body: the blanks before it on
// its line, whether it begins a line (not after the opener or another
// member), and the blank lines between it and what precedes it (the
// opener's line, the enum constants or the member before it).
struct MemberPlace {
  std::string_view indent;
  bool startsLine = false;
  int blankLinesBefore = 0;
};

// A container's body cut into members.
struct ParsedBody {
  // The body's tokens, offsets and lines counted from the body's start.
  std::shared_ptr<const Tokens> toks;
  std::string_view enumConsts;
  std::vector<systemsDecl> members;
  // A comment after the opener on its line ("{ /* u23 */"), with the
  // blanks before it: it belongs to the opening line, not to the first
  // member.
  std::string_view openComment;
  std::vector<MemberPlace> places;  // one for each member
  // The blank lines between the last member and the closer; -1 when the
  // closer stands on the last member's line.
  int blankLinesAfter = 0;
  bool hasUnattached = false;
  bool hasDupKeys = false;
  bool hasHazard = false;
};
std::optional<ParsedBody> ParseContainerBody(const ContainerMeta& m,
                                             const Profile& p);
// The tokens of a container's body as Lex reads the body alone under p (a
// PHP profile without its envelope), offsets and lines counted from the
// body's start; null when it does not lex. They are cut from m.toks where
// that reads the same, else lexed.
std::shared_ptr<const Tokens> BodyTokens(const ContainerMeta& m,
                                         const Profile& p);

}  // namespace vn::merge::brace

#endif  // VN_CONTRACTS_MERGE_KINDS_BRACE_BRACE_PARSE_H_

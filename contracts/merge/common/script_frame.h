// The one merge and validation road of the script and functional language
// mergers. Each language parses a text into a ScriptParsed (leading sections,
// keyed declarations, a footer and the flags of what the keyed merge cannot
// place) and describes itself in a ScriptLang; the frame then runs the same
// steps for all of them: check and normalise the three texts, parse them,
// merge the leading sections, try a line merge of the bodies, and when that
// conflicts merge the declarations by key.
#ifndef VN_CONTRACTS_MERGE_COMMON_SCRIPT_FRAME_H_
#define VN_CONTRACTS_MERGE_COMMON_SCRIPT_FRAME_H_

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "contracts/merge/common/keyed_decls.h"
#include "contracts/merge/common/script.h"

namespace vn::merge {

// A section before the body: plain lines merged line by line (a header, a
// module line) or a block of directives merged by its items.
struct ScriptPrefix {
  bool block = false;
  std::string text;  // the lines, or the block's raw text
  std::vector<systemsDecl> items;
};

// One side's text as the frame sees it.
struct ScriptParsed {
  std::vector<ScriptPrefix> prefix;  // in file order
  int bodyOffset = 0;                // where the body starts
  std::vector<systemsDecl> decls;
  std::string footer;
  // Statements that must stay as they are on all three sides (languages
  // whose keyed merge cannot move them).
  std::vector<std::string> imperative;
  bool refuse = false;        // the merge cannot go on at all
  bool noStructural = false;  // the keyed merge would lose or move text
  bool dupDecl = false;       // two declarations share a key
  unsigned langFlags = 0;     // what only the language's own checks read
};

using ScriptContainerFunc = std::optional<systemsDecl> (*)(
    const systemsDecl& base, const systemsDecl& ours,
    const systemsDecl& theirs);

struct ScriptLang {
  std::string_view name;  // "bash": the prefix of every reason
  // Whether the text balances; path is the file's (Fortran reads its form
  // from it).
  bool (*lex)(std::string_view text, std::string_view path);
  bool (*parse)(std::string_view text, std::string_view path,
                ScriptParsed& out);
  // The names that must be unique in a merged text (keys or symbols), once
  // per occurrence.
  void (*count)(const ScriptParsed& parsed, std::string_view text,
                std::vector<std::string>& names);
  // A check before the duplicate count: a reason, nullopt to go on, or ""
  // to accept at once.
  std::optional<std::string> (*precount)(const ScriptParsed& base,
                                         const ScriptParsed& merged,
                                         std::string_view baseText,
                                         std::string_view mergedText) = nullptr;
  ScriptContainerFunc container = nullptr;
  // The declarations of a container's body (an Elixir module, a Ruby
  // class), so that the line merge of the bodies is checked inside a
  // container both sides changed as well; false when it does not read.
  bool (*members)(const systemsDecl& container,
                  std::vector<systemsDecl>& out) = nullptr;
  // The item merge of directive blocks (Scheme's import groups).
  ScriptContainerFunc blockItems = nullptr;
  // Kinds of declaration whose key holds their text (a fixity, an
  // instance head): a change of one is a removal and an addition, so two
  // sides that both remove one while either adds one of that kind refuse
  // rather than keep both versions.
  std::span<const std::string_view> textKeyed = {};
  // The language's comment lines, and whether the lines attached above a
  // declaration name it (an Erlang -spec, a Haskell type signature): such
  // lines stay with their declaration when a side inserts new ones under
  // them; a comment among them, or any other attached line, refuses then.
  bool (*commentLine)(std::string_view line) = nullptr;
  bool (*namesOwner)(std::string_view lines,
                     const systemsDecl& owner) = nullptr;
  bool fastPath = true;
  bool sameImperative = false;
  // The validator checks the lexer before the parser, and rejects a merged
  // text that does not parse only when both sides parse; without the step
  // (Scheme) a merged text that does not parse is rejected whenever base
  // parses.
  bool lexStep = true;
  // Whether the validator refuses a merged text whose names it cannot
  // count: a base or a merged text the parser does not read (a construct it
  // does not know hides every name of the file), unless the merged text is
  // one of the sides as it stands.
  bool refuseUnread = false;
  std::string_view lexReason;
  std::string_view parseReason;
  std::string_view dupReason;  // followed by the quoted name
};

// What the frame reads of a merge's base, which its merger and its validator
// share: the text normalised (nullopt when it is no text the languages read)
// and, when there is one, whether it parses and its parse. It stays where it
// was read, since a parse may point into its text.
struct ScriptBase {
  std::optional<std::string> text;
  bool parses = false;
  ScriptParsed parsed;
};
// Reads base as it stands (a byte order mark left off) into read.
void ScriptReadBase(const ScriptLang& lang, std::string_view path,
                    std::string_view base, ScriptBase& read);

// The merged bytes, or nullopt (a refusal); base_read is what
// ScriptReadBase read of base.
std::optional<std::string> ScriptMerge(
    const ScriptLang& lang, std::string_view path, const ScriptBase& base_read,
    std::string_view base, std::string_view ours, std::string_view theirs);
// The three normalised texts of one merge.
struct ScriptSides {
  std::string_view base, ours, theirs;
};
// Merged declarations one after another: between two neighbours the white
// space base or a side set between them (a side's change wins; texts hold
// the declarations b, o and t at their offsets), else the separator base
// sets between its first two (ScriptDeclSep), or separator where one is
// given. nullopt where both sides set a gap apart.
std::optional<std::string> ScriptJoinDecls(
    const std::vector<systemsDecl>& merged, const ScriptSides& texts,
    const std::vector<systemsDecl>& b, const std::vector<systemsDecl>& o,
    const std::vector<systemsDecl>& t, std::string_view separator = {});
// A block of directives merged item by item, raw holding each version's
// block (container: the merge of an item both sides changed, null for
// none): between two directives the white space base or a side set between
// them, a side's blank line kept, else one line end.
std::optional<std::string> ScriptMergeBlockItems(
    const ScriptSides& raw, const std::vector<systemsDecl>& b,
    const std::vector<systemsDecl>& o, const std::vector<systemsDecl>& t,
    ScriptContainerFunc container = nullptr);
// Whether an assembled text may be the result: fast tells the line merge of
// the bodies from the keyed merge of the declarations.
using ScriptAccept =
    std::function<bool(const std::string& assembled, bool fast)>;
// The frame from the leading sections on, over three parsed texts: the
// merged text (line feeds only) or nullopt. Containers whose bodies are
// parsed like files (Elixir's modules) merge through it too.
std::optional<std::string> ScriptMergeParsed(const ScriptLang& lang,
                                             const ScriptSides& texts,
                                             const ScriptParsed& base,
                                             const ScriptParsed& ours,
                                             const ScriptParsed& theirs,
                                             const ScriptAccept& accept);

// Where a language's attached lines go (ScriptLang::commentLine and
// namesOwner), for mergeDeclsWithAttached.
AttachedPolicy ScriptAttachedPolicy(const ScriptLang& lang);

// The empty reason, or why merged lost its syntax or gained a duplicate.
std::string ScriptValidate(const ScriptLang& lang, std::string_view path,
                           const ScriptBase& base_read, std::string_view ours,
                           std::string_view theirs, std::string_view merged);

// Whether merging three declaration lists would keep two versions of a
// text-keyed declaration (see ScriptLang::textKeyed).
bool ScriptTextKeyedConflict(const std::vector<systemsDecl>& base,
                             const std::vector<systemsDecl>& ours,
                             const std::vector<systemsDecl>& theirs,
                             std::span<const std::string_view> prefixes);

// Keys of decls beginning with prefix (all when empty), for count.
void ScriptCountKeys(const std::vector<systemsDecl>& decls,
                     std::string_view prefix, std::vector<std::string>& out);
// The symbols of decls.
void ScriptCountSymbols(const std::vector<systemsDecl>& decls,
                        std::vector<std::string>& out);
// A keyed item of lines [first, last] of text (first after attached
// comments), its normal form computed.
systemsDecl ScriptItem(std::string_view text,
                       const std::vector<scriptLineSpan>& lines, int first,
                       int last, std::string key,
                       std::vector<std::string> symbols = {});
// The separator of merged declarations: "\n\n" when base's first two stand
// a blank line apart (or there are fewer than two), else "\n". Items end
// after their last line feed, so the count starts where the first item's
// text ends.
std::string ScriptDeclSep(std::string_view text,
                          const std::vector<systemsDecl>& decls);

// Counts one level of a recursive merge or count for as long as it lives.
struct ScriptDepth {
  explicit ScriptDepth(int& d) : depth(d) { ++depth; }
  ~ScriptDepth() { --depth; }
  ScriptDepth(const ScriptDepth&) = delete;
  ScriptDepth& operator=(const ScriptDepth&) = delete;
  int& depth;
};

// Every line feed as CR LF.
std::string ScriptToCRLF(std::string_view text);
// The smallest duplicate of merged against base ("" when none).
std::string ScriptSmallestDuplicate(std::vector<std::string> base,
                                    std::vector<std::string> merged);

}  // namespace vn::merge

#endif  // VN_CONTRACTS_MERGE_COMMON_SCRIPT_FRAME_H_

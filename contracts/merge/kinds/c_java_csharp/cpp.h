// The C and C++ merger's pieces: the strict lexer and its token walks
// (cpp_lex.cc), the declaration keys (cpp_decls.cc), the file split with its
// include guard and include region and the include merge (cpp_split.cc), and
// the driver, container merge, assembly and validator (cpp.cc).
//
// Every offset is a byte offset into the one text a side was read from;
// tokens view that text and are never copied.
#ifndef VN_CONTRACTS_MERGE_KINDS_C_JAVA_CSHARP_CPP_H_
#define VN_CONTRACTS_MERGE_KINDS_C_JAVA_CSHARP_CPP_H_

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "contracts/merge/common/keyed_decls.h"
#include "contracts/merge/kinds/c_java_csharp/c_family.h"
#include "contracts/merge/kinds/c_java_csharp/jc.h"

namespace vn::merge::cpp {

// The tokens and regions of the Java and C# lexer: a directive token is one
// whole preprocessor line, continuations included.
using jc::Region;
using jc::Tok;
using jc::Token;
using jc::Tokens;

// The tokens of a text, or nullopt for a text the lexer cannot read with
// certainty (a NUL, an unterminated literal or comment, a byte above 0x7f in
// code, unbalanced brackets).
std::optional<Tokens> Lex(std::string_view src);

// Token walks over toks[i, end): the index just past what closes the bracket
// (or template argument list) opened at i, or nullopt. A template argument
// list closes only where the brackets inside it do.
using jc::SkipBalanced;
std::optional<size_t> SkipTemplateArgs(const Tokens& toks, size_t i,
                                       size_t end);
// The compact text of toks[from, to): comments dropped, one blank only
// between a word (or ">") and a following word.
inline std::string Normalize(const Tokens& toks, size_t from, size_t to) {
  return jc::Normalize(toks, from, to, false);
}

// A namespace or linkage block ("namespace" or "extern").
using Container = cfamily::BraceBlock;

// One declaration of a body, as parsed: its text is text[start, end).
struct Decl {
  std::string key;
  std::vector<std::string> symbols;  // empty: the key alone
  int start = 0;
  int end = 0;
  std::optional<Container> container;
};

struct DeclList {
  std::vector<Decl> decls;
  std::string_view leading;  // the text before the first declaration
  bool unattached = false;
  bool dup_keys = false;
};

// The declarations of toks[first, last) over region r (the leading text
// starts at r.lo); nullopt when one cannot be delimited.
std::optional<DeclList> ParseDecls(const Region& r, const Tokens& toks,
                                   size_t first, size_t last);

struct IncludeSpec {
  bool is_system = false;
  std::string_view target;
  std::string_view doc;
  std::string_view comment;
  std::string Key() const;
};

// One side after the split (the inner text of a guarded file).
struct ParsedFile {
  std::string_view src;
  Tokens toks;  // offsets into src
  std::string_view header;
  int include_start = 0;
  int include_end = 0;
  std::string_view include_raw;
  std::vector<IncludeSpec> includes;
  bool has_includes = false;
  bool system_first = false;
  bool unsafe_includes = false;
  int body_offset = 0;
  std::string_view post_include;
  std::vector<Decl> decls;
  bool body_preproc = false;
  bool unattached = false;
  bool dup_keys = false;
  bool decls_failed = false;

  std::string_view Body() const { return src.substr(body_offset); }
};

// The split of a text whose tokens are toks (nullopt when an "#include"
// stands in the body or a stray directive among the includes).
std::optional<ParsedFile> ParseFile(std::string_view src, Tokens toks);
std::optional<ParsedFile> ParseFile(std::string_view src);

struct Guard {
  bool found = false;
  std::string_view name;
  std::string_view prefix;
  std::string_view inner;
  std::string_view suffix;
  Tokens inner_toks;  // the inner text's tokens, offsets into inner
};
// The include guard of a text; nullopt when the text does not lex or the
// conditionals inside a guard do not balance.
std::optional<Guard> UnwrapGuard(std::string_view src);

// The merged include region, or nullopt.
std::optional<std::string> MergeIncludes(const ParsedFile& b,
                                         const ParsedFile& o,
                                         const ParsedFile& t);

// The container record a keyed declaration carries as its meta: the side it
// was parsed from and where its braces stand.
struct ContainerRef {
  const ParsedFile* side = nullptr;
  const Container* container = nullptr;
};

// The types and functions a text defines at namespace scope, counted by
// qualified name from its tokens alone (cpp_count.cc): the validator's
// count for a text whose declarations the parser does not read.
std::unordered_map<std::string, int> CountDefinitions(const Tokens& toks);

// The types that the bodies of a text's functions define, and the names
// their bodies declare, counted from its tokens by the function, the block
// and the type that hold them ("fn:f()::type:S::member:x"): a local type's
// members are no declaration of the file.
std::unordered_map<std::string, int> CountLocalTypes(const Tokens& toks);

// The names the body of the class, struct, union or enum whose head is
// toks[from, brace) declares, counted under owner + "::member:": data
// members one each, a member function's name once however overloaded, a
// scoped enum's enumerators; a body holding directive lines is not read.
// Returns an unscoped enum's enumerators, which stand in the scope around
// it.
std::vector<std::string_view> CountBodyNames(
    const Tokens& toks, size_t from, size_t brace, const std::string& owner,
    std::unordered_map<std::string, int>& counts);

// A declaration as the keyed merge takes it; its container (if any) keeps a
// pointer to the side it came from, which outlives the merge.
systemsDecl ToSystemsDecl(const ParsedFile& side, const Decl& d);

}  // namespace vn::merge::cpp

#endif  // VN_CONTRACTS_MERGE_KINDS_C_JAVA_CSHARP_CPP_H_

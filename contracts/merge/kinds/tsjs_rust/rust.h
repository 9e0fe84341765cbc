// The Rust merger's pieces: the lexer (rust_lex.cc); the file split into
// header, use section (flattened into one leaf per imported path), the text
// before the first item and keyed top-level items (rust_split.cc), and the
// parser of impl and trait bodies (rust_body.cc), over the scanners both
// share (rust_scan.cc); the merge of the use sections (rust_uses.cc); the
// names a file declares (rust_names.cc). The block merge, the driver and the
// validator stand in rust.cc.
#ifndef VN_CONTRACTS_MERGE_KINDS_TSJS_RUST_RUST_H_
#define VN_CONTRACTS_MERGE_KINDS_TSJS_RUST_RUST_H_

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "contracts/merge/common/keyed_decls.h"

namespace vn::merge::rust {

enum class Tok : uint8_t {
  kIdent,
  kLifetime,
  kString,
  kChar,
  kNumber,
  kPunct,
  kComment,
};

struct Token {
  Tok kind = Tok::kPunct;
  std::string_view text;
  int start = 0;
  int end = 0;
  bool inner_doc = false;
  bool outer_doc = false;

  bool Punct(std::string_view p) const {
    return kind == Tok::kPunct && text == p;
  }
  bool Word(std::string_view w) const {
    return kind == Tok::kIdent && text == w;
  }
  bool Comment() const { return kind == Tok::kComment; }
};

using Tokens = std::vector<Token>;

// The tokens of a Rust text, or nullopt for a text the lexer cannot read
// with certainty (a NUL byte, non-ASCII code, an unterminated literal or
// comment, unbalanced brackets, brackets nested past kMaxNesting).
inline constexpr int kMaxNesting = 512;
std::optional<Tokens> Lex(std::string_view src);

// The texts of the non-comment tokens, one blank only where two words (or a
// comma and what follows) would otherwise run together.
std::string Normalize(const Tokens& t, size_t from, size_t to);

// ---- scanners shared by the file split and the body parser (rust_scan.cc)
// ----

// Just past the line feed at or after p, or hi (the text's end by default).
int LineEnd(std::string_view s, int p, int hi = -1);
// Whether a blank line stands between a and b.
bool BlankBetween(std::string_view s, int a, int b);
// The blanks that begin the line holding p, from no earlier than lo.
std::string LineIndent(std::string_view s, int p, int lo = 0);
// Just past the closer of the bracket at k (punctuation tokens only).
std::optional<size_t> MatchingClose(const Tokens& t, size_t k);
// The first token at or after i that is not a comment.
size_t SkipComments(const Tokens& t, size_t i);
bool Opener(const Token& t);
bool Closer(const Token& t);
// The first ";" at depth 0 from i.
std::optional<size_t> SemiAtDepth0(const Tokens& t, size_t i);
// Whether the attributes hold a #[cfg(...)] or #[cfg_attr(...)].
bool HasCfg(const std::vector<std::string>& attrs);
// A macro invocation path!(..); path![..]; path!{..} from i: its key and
// its last token.
std::optional<std::pair<std::string, size_t>> MacroCall(const Tokens& t,
                                                        size_t i);
// Outer attributes from p; p moves past them and the comments after.
std::optional<std::vector<std::string>> Attributes(const Tokens& t, size_t& p);
// Whether an inner attribute #![ starts at i.
bool InnerAttr(const Tokens& t, size_t i);
// The attached comments before token j, walking back to h: the index of
// the first attached one.
size_t AttachStart(std::string_view src, const Tokens& t, size_t h, size_t j);
// The end of an item that runs from `from` to its "{...}" body (whose
// opening token goes to *open) or, when semi_ok, to a ";" at depth 0.
std::optional<size_t> BodyOrSemi(const Tokens& t, size_t from, bool semi_ok,
                                 long* open);
// Reads the visibility ("pub", "pub(crate)", ...) at *p into *vis and moves
// *p past it; false when its parentheses do not close.
bool ReadVisibility(const Tokens& t, size_t* p, std::string* vis);
// The token after a declaration ending at `last` whose line ends at `end`:
// the comments that trail on that line and close there belong to the
// declaration. *whole tells whether nothing else stands on the line, so
// that a part of the file may end at `end`; else a cut there would split
// what follows (another declaration, a literal or comment running on).
size_t AfterTrailingComment(const Tokens& t, size_t last, int end, bool* whole);

struct UseLeaf {
  std::string vis;
  std::string attrs;
  std::string doc;
  bool leading_colon = false;
  std::vector<std::string> segments;
  std::string alias;
  bool glob = false;
  bool self = false;
  int stmt = 0;     // which declaration of its file it came from
  std::string raw;  // that declaration's text, attached comments included

  std::string FullPath() const;
  std::string ParentPath() const;
  std::string LocalName() const;
  std::string Key() const;
};

// What an impl or trait block carries for the block merge.
struct BlockMeta {
  std::string kind;  // "impl" or "trait"
  std::string header_raw;
  int open_brace = 0;
  int close_brace = 0;
  size_t open_tok = 0;  // the braces' indices in the file's tokens
  size_t close_tok = 0;
  std::string trailing;
  std::string_view file;
  std::string indent;
  bool cfg = false;
};

struct ItemMeta {
  bool cfg = false;
  bool macro = false;
  std::string kind;
};

struct ParsedFile {
  std::string_view src;
  Tokens toks;
  std::string_view header;
  std::string_view use_raw;
  std::vector<UseLeaf> uses;
  // A comment within a use declaration, which the leaf merge cannot write
  // again: the use section merges as text.
  bool uses_as_text = false;
  int body_offset = 0;
  std::string_view post_use;
  std::vector<systemsDecl> decls;  // meta: BlockMeta or ItemMeta
  bool unattached = false;
  bool dup_keys = false;

  std::string_view Body() const { return src.substr(body_offset); }
};

// The split of a file; nullopt when it cannot be merged by structure, with
// *lex_failed telling a text the lexer refused.
std::optional<ParsedFile> ParseFile(std::string_view src,
                                    bool* lex_failed = nullptr);
// The same for counting a file's names: use declarations may stand among
// its items (each read where it stands), which no merge by structure takes.
std::optional<ParsedFile> ParseNames(std::string_view src,
                                     bool* lex_failed = nullptr);

// ---- the use section merge (rust_uses.cc) ----

// The merged use section of three versions, or nullopt when their leaves
// cannot be merged as a set. A section holding a comment within a use
// declaration merges as text.
std::optional<std::string> MergeUses(const ParsedFile& b, const ParsedFile& o,
                                     const ParsedFile& t);

// ---- the names a file declares, for the validator (rust_names.cc) ----

// How often each name is declared where the compiler takes it once: items by
// key and by the names they define in each namespace, members of impl and
// trait blocks, variants and fields, use bindings, and the items of inline
// modules and extern blocks; items under a cfg attribute count under their
// predicate.
using Counts = std::map<std::string, int>;
Counts CountItems(const ParsedFile& f);
// A parameter name that one function's list binds twice, or nullopt.
std::optional<std::string> RepeatedParameter(const Tokens& t);

// ---- impl and trait bodies (rust_body.cc) ----

struct BlockBody {
  std::string prologue;
  std::vector<systemsDecl> items;  // meta: ItemMeta
  bool unattached = false;
  bool dup_keys = false;
  std::string member_indent;
  bool single_line_join = false;
};

std::optional<BlockBody> ParseBlockBody(std::string_view body);
// The body of a block of a parsed file, from the file's own tokens.
std::optional<BlockBody> ParseBlockBodyOf(const ParsedFile& f,
                                          const BlockMeta& m);

}  // namespace vn::merge::rust

#endif  // VN_CONTRACTS_MERGE_KINDS_TSJS_RUST_RUST_H_

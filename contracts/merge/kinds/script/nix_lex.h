// The Nix merger's lexer: its tokens, shared with the parser, and the
// readings of text it makes for the parser.
#ifndef VN_CONTRACTS_MERGE_KINDS_SCRIPT_NIX_LEX_H_
#define VN_CONTRACTS_MERGE_KINDS_SCRIPT_NIX_LEX_H_

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// Its own namespace: the unity build puts several kinds in one unit.
namespace vn::merge::nix_kind {

enum NixKind { kIdent, kNumber, kString, kPath, kPunct };

struct NixToken {
  NixKind kind = kIdent;
  std::string_view val;
  int start = 0, end = 0, line = 0, depth = 0;
};

// The tokens of a Nix text; nothing when a string, antiquotation, comment or
// bracket does not close, or nesting runs too deep.
std::optional<std::vector<NixToken>> NixLex(std::string_view s);

// The tokens NixLex gives for s.substr(from, to - from), a run of whole lines
// inside s, taken from the tokens t of all of s: t[first, last) must lie in
// it, and no block comment may open between t[first - 1] and t[first] nor
// after t[last - 1] before t[last] (it could run over an end of the run).
// Nothing when that is not so, and the run must be lexed by itself. lines
// is the number of line feeds before from, depth the nesting there.
std::optional<std::vector<NixToken>> NixTokensOfRun(
    std::string_view s, const std::vector<NixToken>& t, int first, int last,
    size_t from, size_t to, int lines, int depth);

// Whether the pieces, one after another, hold the bytes of text but for
// white space.
bool SameButSpace(std::initializer_list<std::string_view> pieces,
                  std::string_view text);

// The names the binding scopes of a text whose tokens are t bind twice,
// with how many scopes bind each so (nix_scopes.cc): every attribute set
// and let block at any depth, a path bound twice or whole and below at once
// ("a = 1; a.b = 2;"). A lambda's set pattern binds nothing here.
std::unordered_map<std::string, int> NixRepeatedNames(
    const std::vector<NixToken>& t);

inline bool Punct(const NixToken& t, std::string_view v) {
  return t.kind == kPunct && t.val == v;
}
inline bool Ident(const NixToken& t, std::string_view v) {
  return t.kind == kIdent && t.val == v;
}

}  // namespace vn::merge::nix_kind

#endif  // VN_CONTRACTS_MERGE_KINDS_SCRIPT_NIX_LEX_H_
